#pragma once
// The main window's view settings kept per user under HKEY_CURRENT_USER SOFTWARE\Corvantis\Quenbrook.
// Reads fall back to the defaults silently; writes ignore failures.
#include <cstdint>
#include <string>

inline constexpr const char* kViewSettingsKey = "SOFTWARE\\Corvantis\\Quenbrook";

struct sVIEWSETTINGS {
  double QueryDate = 0;  // days since 1899-12-30; 0 means today
  int FilterMark = 0;
  int ShowRecModel = 1;
  bool TimeAutoClose = true;

  // What FormCreate reads (a ShowRecModel outside 0..1 gives 0).
  void Read();
};

int ReadLastAgentId();
void WriteLastAgentId(int agentId);
void WriteQueryDate(double date);
void WriteFilterMark(int filterMark);
void WriteShowRecModel(int showRecModel);
bool WriteTimeAutoClose(bool on);

// Dates in the stored form: days since 30 December 1899, the time of day as the fraction.
double DateToStored(int year, int month, int day);
void StoredToDate(double stored, int& year, int& month, int& day);

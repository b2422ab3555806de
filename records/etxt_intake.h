#pragma once
// E-journal intake helpers: the bundle of one _e.txt file, the company match by VAT number and device
// serial, the file key of an e-line, the dates of the retail thresholds and the clock they read.
// sendEtxt and MoveFileBundle themselves are members of cSENDFILEOSTREL (records/intake_context.h).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class cMYAGENT;

// The _e.txt file a document came from, the import source's folder and whether the retail test may
// move the file's bundle into a month folder.
struct cBUNDLEINFO {
  std::string path;
  std::string root;
  bool moveAllowed = false;

  cBUNDLEINFO(std::string path, std::string root, bool moveAllowed)
      : path(std::move(path)), root(std::move(root)), moveAllowed(moveAllowed) {}
};

// Holds for a company whose CAFM equals the VAT number byte for byte and whose device set (any case)
// holds the serial; "ALL" as the serial matches a company that lists ALL among its devices.
struct cEqualAfmEafdss {
  std::string afm;
  std::string serial;

  cEqualAfmEafdss(std::string afm, std::string serial) : afm(std::move(afm)), serial(std::move(serial)) {}
  bool operator()(const cMYAGENT& agent) const;
};

// The file key of an e-line: "%s%04d%04d_e.txt" of the trimmed serial, the Z number and the daily counter.
std::string MakeEtxtKey(const std::string& serial, int z, int daily);

// The first day of the month after the year and month of "YYYY-MM[-DD]"; the zero time point when the
// text makes no valid date.
std::chrono::sys_days FirstDayOfNextMonth(const std::string& text);

// Why an e-line cannot be stored as the document it says it is: cut short, without its device serial or
// counters, an amount that is no number, or amounts that do not add up to its total; empty when it can.
// name is the device file's name, whose serial and counters the line must then carry; empty for a line
// that came without a file.
std::string ElineFault(const std::string& eline, std::string_view name);

// "YYYY-MM-DD" of a day.
std::string DayText(std::chrono::sys_days day);

// Today as the intake sees it: the day in Greece (DayInGreece) of the intake's clock, whatever the station's
// zone, so that the intakes, the check of every built document and the platform agree on "after today".
// Tests replace the clock; an empty function restores the system clock.
std::chrono::sys_days IntakeToday();
void SetIntakeClock(std::function<std::chrono::system_clock::time_point()> clock);
// The clock at noon (UTC) of the days the source gives, which are the same days in Greece.
void SetIntakeTodaySource(std::function<std::chrono::sys_days()> source);

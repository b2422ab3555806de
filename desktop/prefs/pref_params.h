#pragma once
// The general parameters of the preferences window without a screen: the 32 rows (caption, settings
// value, editor), the choice lists, and the conversions between a stored setting and the text a row
// shows. The window only shows these texts and hands them back; what a save writes is decided here.
#include <string>
#include <string_view>
#include <vector>

#include "data/settings.h"

namespace platform {
class RegistryKey;
}

enum class ePREFEDIT { ReadOnly, List, Mask, Button, Text };
enum class ePREFCHOICE { None, YesNo, ServiceModes, Cancellation, ClockSync, ImportModels, RetailMethods };

struct sPREFROW {
  const char* caption;
  const char* name;  // registry value and settings field
  ePREFEDIT edit;
  ePREFCHOICE choice;
  const char* mask;  // "999", "99999", "999999" (up to n digits) or "00:00" (a time); null otherwise
};

inline constexpr int kPrefRowCount = 32;
// Rows that the save and the edit buttons single out.
enum : int {
  kRowStationId = 0,
  kRowStopFolder = 5,
  kRowConnection = 6,
  kRowSenderExe = 7,
  kRowPhpExe = 8,
  kRowCurlExe = 14,
  kRowExportTime = 18,
  kRowExportPath = 19,
  kRowRelaxTime = 23,
  kRowProviderUrl = 25,
  kRowProviderDevUrl = 26,
  kRowExcludeFhm = 30,
};
extern const sPREFROW kPrefRows[kPrefRowCount];

// The entries of a choice list, index 0 first.
const std::vector<std::string>& PrefChoices(ePREFCHOICE list);
// The entry at the index; the first entry when the index is outside the list.
std::string ChoiceAt(ePREFCHOICE list, int index);
// The index of the entry equal to the text; 0 when none is.
int ChoiceIndex(ePREFCHOICE list, std::string_view text);

// The whole trimmed text as a signed decimal number, 0 when it is not one.
int IntegerOfText(std::string_view text);
// The digits at the start of the text (after blanks and an optional sign), 0 when there are none.
int LeadingNumber(std::string_view text);

// A time of day stored as HHMM, shown as "HH:MM".
std::string ShownTime(int hhmm);
// Reads "HH:MM" into HHMM; false when the hours exceed 23 or the minutes 59 (or either is negative).
bool ParseTimeText(std::string_view text, int& hhmm);

// The stop file's folder as shown, and the stored path made of a folder text.
std::string StopFileFolder(const std::string& storedPath);
std::string StopFilePath(const std::string& folderText);

// The excluded-device list: parts of the trimmed text split at ";", each trimmed, empty ones skipped,
// each exactly three characters, kept once without regard to case (the first one written), in
// case-insensitive order, joined by ";". False with the offending part when one is not three characters.
bool NormalizeExcludeFhm(std::string_view text, std::string& normalized, std::string& badPart);

// The texts of the 32 rows as the window shows them.
std::vector<std::string> ShownParamTexts(const cMYGLOBAL& settings, int stationId);

// Stores rows 1..29 and 31 of texts into settings and the open key, with row 30 (the excluded devices)
// checked first: a bad list there stops everything before anything is written (warning shown). A bad time
// skips only its row (warning shown). All values go to the store in one change, then into settings; the
// process's records database follows the connection row. Throws std::runtime_error when the store cannot
// be written, and then neither the store nor settings changed.
bool SaveGeneralParams(const std::vector<std::string>& texts, cMYGLOBAL& settings, platform::RegistryKey& key);

// Points the process's records database (cMYSQLITE3, the schema run) at the connection string.
void UseRecordsDb(const std::string& connectionString);

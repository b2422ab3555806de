#pragma once
// The CSV-profile editor's logic without widgets: the preview of a profile's file, the save of every
// profile to myascii, the sources that deleting a profile would re-target, and the import start.
#include <string>
#include <vector>

#include "records/code_lists.h"
#include "records/csv_profile.h"

class cSQLITE3;

// The field list of an e-journal line file S.TXT.
inline constexpr const char* kSTxtFieldList = "1;2;99;99;5;99;99;99;9;10;11;12;13;14;15;16;17;18;19;20;21;22;99";

// A value without its quotes: the text up to the closing quote, "" inside standing for one quote; an
// opening quote without a closing one goes with the last character; an empty result keeps the value.
std::string StripCsvQuotes(const std::string& value);
// The catalogue's description of the field key (exact code match), or "Ignore".
std::string ImportFieldDescription(const std::string& key, const std::vector<cIKEYDESC>& catalogue);
// t, "# " and ImportFieldDescription of t.
std::string CsvFieldCaption(const std::string& t, const std::vector<cIKEYDESC>& catalogue);
// The operator's pick of a field from the catalogue ("<key> <description>" lines), opened on the field
// currentKey; false when nothing was picked.
bool PickImportField(const std::vector<cIKEYDESC>& catalogue, const std::string& currentKey, cIKEYDESC& picked);
// The field numbers of column captions ("1# x", "5# y") as "1;5;".
std::string FieldListOfCaptions(const std::vector<std::string>& captions);
// Parts of a field list split at "," and ";".
int CountFieldListParts(const std::string& list);
// "<position + 1># <alias>".
std::string CsvTabCaption(int position, const std::string& alias);

// What the preview shows: the column captions and, per line, its image (0 header, 1 data) and cells.
struct sCSVPREVIEW {
  struct sROW {
    int image = 1;
    std::vector<std::string> cells;
  };
  std::vector<std::string> columns;
  std::vector<sROW> rows;
};
enum class ePREVIEW { NoFile, CannotOpen, Shown };
// Reads the profile's file as the preview lists it (every line, split at every delimiter).
ePREVIEW BuildCsvPreview(const cCSVPARAM& profile, sCSVPREVIEW& preview);

// Rewrites myascii with eight rows per profile (PROFILEID = position) in one transaction; a failed
// bind or statement raises and rolls the transaction back.
void SaveCsvProfiles(cSQLITE3& db, const std::vector<cCSVPARAM>& profiles);

// Import sources of CSV files whose profile is at the position or later: deleting that profile leaves
// them with another profile (or none), since a profile is named by its position.
std::vector<int> SourcesFromCsvProfile(int position);
// The question before such a delete, naming the sources as "#n" (source 0 is #1); empty when none.
std::string CsvProfileDeleteQuestion(int position);

// Imports the profile's file through the CSV intake for import source 0 and saves the retail summaries;
// the outcome in message boxes. False when the file is missing or the database failed. progress (when
// given) is sent a status text per line, and waits on each: it must be served by another thread.
bool StartCsvImport(const cCSVPARAM& profile, cCSVLOADCOUNTS* counts = nullptr,
                    const platform::WindowHandle* progress = nullptr);
// What an import stored and skipped, for the window's progress line.
std::string CsvImportCountsText(const cCSVLOADCOUNTS& counts);

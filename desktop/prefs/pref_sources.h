#pragma once
// The import-sources and TCP-rules tabs of the preferences window without a screen: a source as the cells
// of its grid column and back, the dates and the CSV profile cell, the registry values of the sources and
// of the rules, and the pattern of a new rule.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "data/settings.h"

class cSQLITE3;

// Rows of a source column (row 0 is the title row).
inline constexpr int kSourceRows = 12;
enum : int {
  kSrcModel = 1,
  kSrcFolder = 2,
  kSrcFilter = 3,
  kSrcMove = 4,
  kSrcStartDate = 5,
  kSrcRetail = 6,
  kSrcLastRetail = 7,
  kSrcIgnoreZero = 8,
  kSrcAfm = 9,
  kSrcBranch = 10,
  kSrcCsvProfile = 11,
};
using tSOURCECELLS = std::array<std::string, kSourceRows>;  // [0] is the column's title
using tCSVALIASES = std::map<int, std::string>;

const std::array<const char*, kSourceRows>& SourceRowTitles();

// The CSV profiles' aliases by id (myascii rows PNAME='MyCsvAlias'). Throws on a database failure.
tCSVALIASES ReadCsvAliases(cSQLITE3& db);

// A stored YYMMDD date as DD-MM-20YY (padded on the left with "0" to six characters first).
std::string ShownSourceDate(const std::string& stored);
// A date cell as the save checks it: three "-"-separated parts, each read by its leading number, naming
// a date that exists. True with the date as YYMMDD.
bool CheckDateText(const std::string& text, std::string& yymmdd);
// A date cell as the date picker reads it: out-of-range parts replaced; false when the date does not exist.
bool ParseDateText(const std::string& text, int& year, int& month, int& day);

// The CSV profile cell: id + 1, then a blank and the alias when the id has one; and back.
std::string CsvProfileCell(int id, const tCSVALIASES& aliases);
int CsvProfileOfCell(const std::string& cell);
// The cell after a click: the next profile in id order (see the tab's rules).
std::string NextCsvProfileCell(const std::string& cell, const tCSVALIASES& aliases);

// The column of a source (title "Πηγή #n"), and the next title after the existing ones.
tSOURCECELLS SourceColumn(const MYIMPORTSRC& source, int number, const tCSVALIASES& aliases);
std::string NextSourceTitle(const std::vector<std::string>& titles);

// The sources of the columns, in column order; a column with an empty model cell is dropped. False after
// the warning "Λάθος μορφή ημερομηνίας!" at the first bad date (out then holds the sources before it).
bool CollectSources(const std::vector<tSOURCECELLS>& columns, std::vector<MYIMPORTSRC>& out);
// Replaces every source value of the settings key by those of the sources (a default source when there is
// none), in one change of the store. False when the store could not be written.
bool WriteSources(std::vector<MYIMPORTSRC>& sources);

// A rule's pattern from the four boxes: from each the longest start made of "0123456789-,", else "0".
std::string BuildTcpPattern(const std::array<std::string, 4>& boxes);
// Replaces the rules of the subkey TcpSecurity by these, in list order, in one change of the store: the
// old rules stay whole until the new set is in place. False after a warning when that failed.
bool SaveTcpRules(const cTCPSECVECTOR& rules);

#pragma once
// The import-profile editor's logic without widgets: the profiles of myprofile as key maps, the
// document-type grid as a plain cell model, showing a profile into the general values and the grid,
// collecting them back, and the load and save of the whole table.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/case_fold.h"
#include "records/code_lists.h"
#include "records/fiscal_vocab.h"

class cSQLITE3;

// One profile's rows: key to value, keys compared without regard to case.
using tPROFILEKEYS = std::map<std::string, std::string, NoCaseCompare>;
// Every profile by number, ascending.
using tIMPORTPROFILES = std::map<int, tPROFILEKEYS>;

// The general keys in the order of the editor's rows 1 to 12, and their row labels.
inline constexpr int kGeneralRows = 12;
extern const std::array<const char*, kGeneralRows> kGeneralKeys;
extern const std::array<const char*, kGeneralRows> kGeneralLabels;
inline constexpr int kCountryRow = 6;  // 0-based: row 7 of the editor

// The document-type grid: row 0 holds the titles, rows 1.. the entries; 14 columns.
// The selection is a rectangle of cells; top < 1 means no selection.
struct cDOCGRID {
  static constexpr int kColumns = 14;
  std::vector<std::vector<std::string>> cells;
  int selLeft = 0, selTop = -1, selRight = 0, selBottom = -1;

  cDOCGRID();  // the title row only
  int RowCount() const { return static_cast<int>(cells.size()); }
  std::string& At(int row, int col) { return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]; }
  const std::string& At(int row, int col) const {
    return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  void SetDataRows(int count);
  bool HasSelection() const { return selTop >= 1 && selBottom >= selTop; }
  void ClearSelection() { selTop = selBottom = -1; }
  void Select(int left, int top, int right, int bottom);
};

// Column titles of the grid and the key prefixes of columns 5 to 13.
extern const std::array<const char*, cDOCGRID::kColumns> kGridTitles;
extern const std::array<const char*, 9> kCodePrefixes;

// k, then "-" and the series when there is one.
std::string ProfileKeySuffix(const std::string& k, const std::string& series);
// The line whose first blank-separated word is the code; empty for an empty or unknown code.
std::string FindCodeLine(const std::string& code, const std::vector<std::string>& lines);
// The label of a type number: its name with the retail and sign marks, or "User defined".
std::string DocTypeLabel(int k);
// The first blank-separated word of the trimmed text.
std::string FirstWord(const std::string& text);
// The line list of the code list behind grid column 5..13.
const std::vector<std::string>& ColumnCodeLines(int column);
// The first country line whose first word equals the code without regard to case; empty when none.
std::string FindCountryLine(const std::string& code, const std::vector<std::string>& countries);

// What the editor holds besides its widgets.
class cIMPORTPROFILEEDITOR {
 public:
  cIMPORTPROFILEEDITOR();

  // Reads every row of myprofile into the map; on a raising connection a failure leaves the rows read.
  void Load(cSQLITE3& db);
  // Rewrites the whole table in one transaction; every bind is checked, so a failed bind raises and
  // the transaction is rolled back instead of writing a row without its values.
  void Save(cSQLITE3& db, const char* insertSql = kInsertSql) const;
  static constexpr const char* kInsertSql = "INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (?, ?, ?)";

  // Fills general and grid from profile number (none: -1 gives the empty editor and the bare types).
  void ShowProfile(int number);
  // Collects general and grid into the profile; false (and the map untouched) when the country is not
  // in the country list, after the warning.
  bool StoreProfile(int number);
  // Rows 2, 7 and 8 of a new profile.
  void SetNewProfileDefaults();
  // The copy a new profile starts from: the source's keys with an empty name, when source is a profile
  // of the map between 1 and the tab count.
  void CopyForNewProfile(int source, int tabCount, int newNumber);

  tIMPORTPROFILES profiles;
  std::array<std::string, kGeneralRows> general;
  cDOCGRID grid;
  std::vector<std::string> countries;  // "GR Ελλάδα" lines
};

// Number after the first "#" of a tab caption; -1 without "#".
int ProfileNumberOfCaption(const std::string& caption);

// The grid commands. Each returns whether the Save button is to be enabled.
// Column value on each selected row that has processing; false without a selection.
bool ApplyToSelectedRows(cDOCGRID& grid, int column, const std::string& value);
// Column 3 := value on the selected rows.
bool SetProcessing(cDOCGRID& grid, const std::string& value);
// Columns 3 to 13 emptied on the selected rows.
bool ClearProcessing(cDOCGRID& grid);
// Delete mapping: a series row, a base row that has series rows and a user-defined row lose columns
// 0 to 2 too; columns 3 to 13 always. The selection moves to (1, 1).
bool DeleteMapping(cDOCGRID& grid);
// Rows whose series reads "Λιανική" get an empty series.
bool ClearRetail(cDOCGRID& grid);
// Empty cells of known types get the defaults of their sign and retail flag.
bool FillKnownTypes(cDOCGRID& grid);
// The cell pick list's result applied to one cell; true when the cell changed.
bool PickCellValue(cDOCGRID& grid, int row, int column, const std::string& picked);
// Clears the only profile's grid (delete with one tab); true when something was emptied.
bool ClearFirstFilter(cDOCGRID& grid);

enum class eSERIESRESULT { Done, Unchanged, Exists };
// The selected single data row, or 0 when the selection is not exactly one row.
int SelectedSingleRow(const cDOCGRID& grid);
// Adds a series row above the row (a copy of it) or changes the row's series.
eSERIESRESULT EditSeries(cDOCGRID& grid, int row, bool edit, const std::string& answer);
void SelectAllRows(cDOCGRID& grid);
// "a;b;\r\nc;d;" for the selected rectangle; empty without a selection.
std::string CopySelection(const cDOCGRID& grid);
// Stable sort of the data rows by the column's key.
void SortRows(cDOCGRID& grid, int column);

// Pairs of a pick list: "(κενό)" first, then the column's code pairs (column 3, 5..13).
std::vector<cIKEYDESC> ColumnPickPairs(int column);
// The text a chosen pair gives back: "code description", the code alone when both are the same, the
// description alone for the empty code.
std::string PairText(const cIKEYDESC& pair);
// "(κενό)" stands for the empty text; the rest trimmed.
std::string PickedText(const std::string& picked);

// The profile grid as a UTF-8 CSV text: twelve fields a row (type, label, processing, codes 5 to 13), CR LF.
std::string ExportGridCsv(const cDOCGRID& grid);
// Reads such a text into the base rows of the grid (a BOM is the caller's); columns 3 and 5 to 13.
void ImportGridCsv(const std::string& content, cDOCGRID& grid);
// The same through files; an empty result, or the message of the failure (the grid is then unchanged).
std::string ExportGridCsvFile(const std::string& path, const cDOCGRID& grid);
std::string ImportGridCsvFile(const std::string& path, cDOCGRID& grid);
// "eafdss_profile_<n>.csv" for the tab's caption (n 0 without "#").
std::string ProfileCsvFileName(const std::string& caption);

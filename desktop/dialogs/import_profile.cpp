/*
 * Keeps import profiles as key/value maps and turns one at a time into editable form state: a list
 * of general values and a grid with one row per document type and series. Load fills the maps from
 * the database, ShowProfile spreads one map over the general values and the grid, the grid
 * functions change cells, StoreProfile folds everything back into the map, and Save writes the
 * maps out. Grid edits therefore reach the database only after StoreProfile and then Save. Grid
 * row 0 holds the titles, so data rows count from 1. Code cells hold "code description" text, of
 * which only the first word is stored.
 */
#include "desktop/dialogs/import_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "records/profiles.h"

// Position ties each key to its label and to its slot in the general values. StoreProfile and
// SetNewProfileDefaults also address rows by number (0 to 5, 7 onwards, 1 and 7), so inserting or
// moving a key means changing them too.
const std::array<const char*, kGeneralRows> kGeneralKeys = {
    "PROFINAME",      "ISSUEBRANCH",       "LOADINGADDRSTREET",  "LOADINGADDRNUMBER", "LOADINGADDRZIP",
    "LOADINGADDRCITY", "CPARTCOUNTRY",     "CPARTBRANCH",        "EFTEXCLUDEPAYTYPE", "DRTRANSMISSIONTYPE",
    "DRPRINTPROFILE", "DRTEMPLATEID"};

const std::array<const char*, kGeneralRows> kGeneralLabels = {
    "Ονομασία προφίλ",
    "Αριθμός υποκαταστήματος εκδότη",
    "Διεύθυνση Φόρτωσης - Οδός",
    "Διεύθυνση Φόρτωσης - Αριθμός",
    "Διεύθυνση Φόρτωσης - Τ.Κ.",
    "Διεύθυνση Φόρτωσης - Πόλη",
    "Χώρα παραλήπτη",
    "Αριθμός υποκαταστήματος παραλήπτη",
    "Rowanmart Εξαίρεση τύπων πληρωμής EFT (λίστα)",
    "Rowanmart Τύπος διαβίβασης POS",
    "Προφίλ εκτύπωσης παρόχου (POS)",
    "Πρότυπο email παρόχου (POS)"};

const std::array<const char*, cDOCGRID::kColumns> kGridTitles = {
    "Παρ/κό Ε.ΤΧΤ",         "Ονομασία",           "Σειρά",           "Επεξεργασία",
    "Ένδειξη",              "Παραστατικό Ostrel", "Μέθοδος πληρωμής", "Κωδικός Χαρ. Εσόδου",
    "Κατηγορία Χαρ. Εσόδου", "Αιτία Εξαίρεσης ΦΠΑ", "Παρακράτηση φόρου", "Μονάδα μέτρησης",
    "Κωδικός Χαρ. Εξόδου",  "Κατηγορία Χαρ. Εξόδου"};

// Columns 5 to 13 in order.
const std::array<const char*, 9> kCodePrefixes = {"MYDOCID",       "MYPAYTYPE",     "MYCLASSTYPE",
                                                  "MYCLASSCTG",    "MYVATEXEMPT",   "MYWITHHELDCTG",
                                                  "MYMEASUREUNIT", "MYEXPCLASSTYPE", "MYEXPCLASSCTG"};

namespace {

// These texts are cell contents as well as captions: StoreProfile, FillKnownTypes and the CSV
// import compare or write them literally, so all of them have to go through the same constants.
constexpr const char* kNai = "NAI";
constexpr const char* kRetail = "Λιανική";
constexpr const char* kEmptyChoice = "(κενό)";
// Columns from here on hold codes; column minus 5 indexes the prefix, list and getter arrays, so
// column 7 uses entry 2, "MYCLASSTYPE".
constexpr int kFirstCode = 5;

std::string Trimmed(const std::string& s) { return std::string(Trim(s)); }

struct sGRIDENTRY {
  // 1 is shown as NAI, 2 as Λιανική, and any other number as an empty cell.
  int proc = 0;
  // Bare codes as stored, in the order of kCodePrefixes.
  std::array<std::string, 9> codes;
};

using tENTRIES = std::map<cMYPROFKEY, sGRIDENTRY, cMyCompar>;

// Built on first use and then shared, so the type list is filled once per run.
const std::vector<sANSIDOCINFO>& KnownTypes() {
  static const std::vector<sANSIDOCINFO> types = [] {
    std::vector<sANSIDOCINFO> rows;
    FillDocTypeList(rows);
    return rows;
  }();
  return types;
}

// Builds the same "code description" text a pick from the list would give. A code absent from the
// list yields an empty string, which SetIfEmpty then ignores.
std::string CodePairText(void (*getter)(std::vector<cIKEYDESC>&), const std::string& code) {
  std::vector<cIKEYDESC> pairs;
  getter(pairs);
  for (const cIKEYDESC& p : pairs) {
    if (p.key == code) return p.key + " " + p.desc;
  }
  return {};
}

void SetIfEmpty(std::string& cell, const std::string& value) {
  if (cell.empty() && !value.empty()) cell = value;
}

// Left-pads with spaces so that text comparison orders numbers of up to three digits by value: "
// 9" sorts before " 11", and " 11" before "173". The width is counted in bytes; longer strings
// pass unchanged.
std::string Pad3(const std::string& s) { return s.size() >= 3 ? s : std::string(3 - s.size(), ' ') + s; }

std::string ErrnoText(const char* what, int error) { return std::string(what) + std::to_string(error); }

}  // namespace

// The title row goes in first and stays at index 0, which is why loops over the data start at 1.
cDOCGRID::cDOCGRID() { cells.emplace_back(kGridTitles.begin(), kGridTitles.end()); }

// The extra row is the title. Growing adds rows of empty cells, while rows already present keep
// their content.
void cDOCGRID::SetDataRows(int count) {
  cells.resize(static_cast<std::size_t>(count + 1), std::vector<std::string>(kColumns));
}

// Stores the bounds unchecked; the functions that walk the selection stop at the last row
// themselves.
void cDOCGRID::Select(int left, int top, int right, int bottom) {
  selLeft = left;
  selTop = top;
  selRight = right;
  selBottom = bottom;
}

// Type 11 with series A gives "11-A", without series just "11". ShowProfile parses the same form
// back after the prefix.
std::string ProfileKeySuffix(const std::string& k, const std::string& series) {
  return series.empty() ? k : k + "-" + series;
}

// Without a space, find returns npos and substr yields the whole text, so a bare code passes
// through unchanged.
std::string FirstWord(const std::string& text) {
  const std::string t = Trimmed(text);
  return t.substr(0, t.find(' '));
}

// Compares the whole first word, so "1.1" does not match a line starting with "1.10". An empty or
// unlisted code gives an empty cell text.
std::string FindCodeLine(const std::string& code, const std::vector<std::string>& lines) {
  if (code.empty()) return {};
  for (const std::string& line : lines) {
    if (line.substr(0, line.find(' ')) == code) return line;
  }
  return {};
}

// Ignores case, unlike FindCodeLine, so a stored "gr" still finds the line that starts with "GR".
std::string FindCountryLine(const std::string& code, const std::vector<std::string>& countries) {
  for (const std::string& line : countries) {
    if (EqualsNoCase(line.substr(0, line.find(' ')), code)) return line;
  }
  return {};
}

// The suffixes show retail and then sign: 1 gives (χ), -1 gives (π), and any other sign is printed
// as a number, such as " (0)". The text for an unknown type doubles as a marker that DeleteMapping
// and ClearFirstFilter compare against.
std::string DocTypeLabel(int k) {
  const sANSIDOCINFO* info = FindDocType(k);
  if (info == nullptr) return "Ορισμένο από τον χρήστη";
  std::string label = info->name;
  if (info->retail == 1) label += " (Λιανική)";
  if (info->sign == -1) label += " (π)";
  else if (info->sign == 1) label += " (χ)";
  else label += " (" + std::to_string(info->sign) + ")";
  return label;
}

const std::vector<std::string>& ColumnCodeLines(int column) {
  // Filled once, in the column order of kCodePrefixes; a list out of place would make cells of
  // that column come up empty, because their codes would be looked up in the wrong list.
  static const std::array<std::vector<std::string>, 9> lists = [] {
    std::array<std::vector<std::string>, 9> l;
    ListInvoiceTypes(l[0]);
    ListPaymentTypes(l[1]);
    ListIncomeClassificationTypes(l[2]);
    ListIncomeClassificationCategories(l[3]);
    ListVatExemptionCategories(l[4]);
    ListWithheldPercentCategories(l[5]);
    ListMeasurementUnits(l[6]);
    ListExpenseClassificationTypes(l[7]);
    ListExpenseClassificationCategories(l[8]);
    return l;
  }();
  // A static empty list lets the function return a reference for columns without codes too.
  static const std::vector<std::string> none;
  if (column < kFirstCode || column >= cDOCGRID::kColumns) return none;
  return lists[static_cast<std::size_t>(column - kFirstCode)];
}

std::vector<cIKEYDESC> ColumnPickPairs(int column) {
  std::vector<cIKEYDESC> pairs;
  using tGETTER = void (*)(std::vector<cIKEYDESC>&);
  static const std::array<tGETTER, 9> getters = {
      GetInvoiceTypes,           GetPaymentTypes,              GetIncomeClassificationTypes,
      GetIncomeClassificationCategories, GetVatExemptionCategories, GetWithheldPercentCategories,
      GetMeasurementUnits,       GetExpenseClassificationTypes, GetExpenseClassificationCategories};
  // Processing has two fixed choices instead of a code list. Key and description are equal, so
  // PairText shows the word once.
  if (column == 3) {
    pairs = {{kNai, kNai}, {kRetail, kRetail}};
  } else if (column >= kFirstCode && column < cDOCGRID::kColumns) {
    getters[static_cast<std::size_t>(column - kFirstCode)](pairs);
  }
  // The blank choice comes first for every column, and is the only one for columns without a list.
  pairs.insert(pairs.begin(), cIKEYDESC("", kEmptyChoice));
  return pairs;
}

std::string PairText(const cIKEYDESC& pair) {
  if (pair.key.empty()) return pair.desc;
  if (pair.desc.empty() || pair.desc == pair.key) return pair.key;
  return pair.key + " " + pair.desc;
}

// Reverses PairText for the blank choice: "(κενό)" becomes an empty cell, while other text is only
// trimmed.
std::string PickedText(const std::string& picked) {
  std::string t = Trimmed(picked);
  return t == kEmptyChoice ? std::string() : t;
}

// Reads the number after the first '#', so "#3" gives 3; a caption without '#' gives -1, which
// ShowProfile and StoreProfile treat as no profile.
int ProfileNumberOfCaption(const std::string& caption) {
  const auto hash = caption.find('#');
  if (hash == std::string::npos) return -1;
  return LeadingInt(caption.substr(hash + 1));
}

std::string ProfileCsvFileName(const std::string& caption) {
  const int n = ProfileNumberOfCaption(caption);
  return "eafdss_profile_" + std::to_string(n < 0 ? 0 : n) + ".csv";
}

// ---------------------------------------------------------------------------------------------------

cIMPORTPROFILEEDITOR::cIMPORTPROFILEEDITOR() { ListCountries(countries); }

// The maps are emptied before the query, so a failed prepare throws with no profiles loaded. If a
// name occurs twice in one profile, the row read last wins.
void cIMPORTPROFILEEDITOR::Load(cSQLITE3& db) {
  profiles.clear();
  if (!db.prepare("SELECT PROFILEID, PNAME, PVALUE FROM myprofile")) throw std::runtime_error(db.lastError);
  while (db.stepQuery()) {
    const int number = IntOrZero(db.getColumnText("PROFILEID"));
    profiles[number][db.getColumnText("PNAME")] = db.getColumnText("PVALUE");
  }
}

// Replaces the whole table inside one transaction: any failing step throws, the catch block rolls
// back, and the old rows survive. The statement passed in must take profile number, key and value
// in that order.
void cIMPORTPROFILEEDITOR::Save(cSQLITE3& db, const char* insertSql) const {
  auto check = [&db](bool ok) {
    if (!ok) throw std::runtime_error(db.lastError.empty() ? "η εντολή απέτυχε" : db.lastError);
  };
  try {
    check(db.startTrans());
    check(db.prepare("DELETE FROM myprofile"));
    check(db.stepDo());
    for (const auto& [number, keys] : profiles) {
      check(db.prepare(insertSql));
      for (const auto& [key, value] : keys) {
        // Empty values get no row. ShowProfile treats a missing key as empty, so nothing changes
        // on reload.
        if (value.empty()) continue;
        const std::vector<cPARAMDB2> items{cPARAMDB2(number), cPARAMDB2(key), cPARAMDB2(value)};
        // The insert is prepared once per profile and reused, so it has to be reset before new
        // values are bound.
        check(db.reset());
        check(db.bindParams(items));
        check(db.stepDo());
      }
    }
    check(db.completeTrans());
  } catch (...) {
    if (db.inTransaction()) db.abortTrans();
    throw;
  }
}

void cIMPORTPROFILEEDITOR::ShowProfile(int number) {
  for (std::string& value : general) value.clear();
  tENTRIES entries;
  // Seeds a row without series for every known type, so types the profile never mentions still
  // appear in the grid. Stored keys then fill these entries or add new ones for other types and
  // series.
  for (const sANSIDOCINFO& t : KnownTypes()) entries[cMYPROFKEY(t.code, "")];
  if (number < 0) return;
  const auto found = profiles.find(number);
  if (found != profiles.end()) {
    const tPROFILEKEYS& keys = found->second;
    for (int row = 0; row < kGeneralRows; ++row) {
      const auto it = keys.find(kGeneralKeys[static_cast<std::size_t>(row)]);
      if (it == keys.end()) continue;
      std::string value = it->second;
      if (row == kCountryRow) {
        // Shows the full country line for a stored code; a code not in the list stays visible as
        // it is.
        const std::string line = FindCountryLine(value, countries);
        if (!line.empty()) value = line;
      }
      general[static_cast<std::size_t>(row)] = value;
    }
    for (const auto& [key, value] : keys) {
      // "PROC11-A" sets the processing of type 11, series A, the number starting after the four
      // prefix letters. PROFINAME does not match, as it differs in the fourth letter.
      if (key.rfind("PROC", 0) == 0) {
        entries[cMYPROFKEY::Parse(key, 4)].proc = IntOrZero(value);
        continue;
      }
      for (std::size_t c = 0; c < kCodePrefixes.size(); ++c) {
        const std::string prefix = kCodePrefixes[c];
        if (key.rfind(prefix, 0) == 0) {
          entries[cMYPROFKEY::Parse(key, prefix.size())].codes[c] = value;
          // No prefix is the beginning of another, so the first match is the only one.
          break;
        }
      }
    }
  }
  // Cutting back to the title row first matters because SetDataRows keeps existing rows; this way
  // each data row starts empty.
  grid.cells.resize(1);
  grid.SetDataRows(static_cast<int>(entries.size()));
  int row = 1;
  for (const auto& [k, e] : entries) {
    grid.At(row, 0) = std::to_string(k.DocType);
    grid.At(row, 1) = DocTypeLabel(k.DocType);
    grid.At(row, 2) = k.SubKey;
    grid.At(row, 3) = e.proc == 1 ? kNai : e.proc == 2 ? kRetail : "";
    const sANSIDOCINFO* info = FindDocType(k.DocType);
    grid.At(row, 4) = info != nullptr && info->goods ? "Δ/κ" : "";
    for (int c = kFirstCode; c < cDOCGRID::kColumns; ++c) {
      grid.At(row, c) = FindCodeLine(e.codes[static_cast<std::size_t>(c - kFirstCode)], ColumnCodeLines(c));
    }
    ++row;
  }
  grid.ClearSelection();
}

// Builds a fresh map and swaps it in only at the end, so a refused country leaves the stored
// profile untouched, and keys of rows no longer in the grid vanish. Returns false for a negative
// number or a country outside the list.
bool cIMPORTPROFILEEDITOR::StoreProfile(int number) {
  if (number < 0) return false;
  tPROFILEKEYS keys;
  for (int row = 0; row < 6; ++row) keys[kGeneralKeys[static_cast<std::size_t>(row)]] = general[static_cast<std::size_t>(row)];
  std::string code = FirstWord(general[kCountryRow]);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of Greek text can be. Input such as "gr" is stored as "GR".
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string line = FindCountryLine(code, countries);
  if (line.empty()) {
    ShowMsgBox("Το πεδίο «" + std::string(kGeneralLabels[kCountryRow]) + "» του προφίλ #" + std::to_string(number) +
                   " δεν έχει χώρα της λίστας: επιλέξτε χώρα. Δεν αποθηκεύτηκε τίποτα.",
               kWarningBox);
    return false;
  }
  // The field is rewritten with the full list line, while the profile keeps only the code.
  general[kCountryRow] = line;
  keys["CPARTCOUNTRY"] = code;
  for (int row = 7; row < kGeneralRows; ++row) keys[kGeneralKeys[static_cast<std::size_t>(row)]] = general[static_cast<std::size_t>(row)];
  for (int r = 1; r < grid.RowCount(); ++r) {
    // Rows whose type was blanked by DeleteMapping or ClearFirstFilter stay in the grid but are
    // not stored.
    if (grid.At(r, 0).empty()) continue;
    const std::string suffix = ProfileKeySuffix(grid.At(r, 0), Trimmed(grid.At(r, 2)));
    const std::string proc = Trimmed(grid.At(r, 3));
    // An unset row stores "0" rather than nothing, so Save keeps a row for it and its type and
    // series return on the next load.
    keys["PROC" + suffix] = proc == kNai ? "1" : proc == kRetail ? "2" : "0";
    for (int c = kFirstCode; c < cDOCGRID::kColumns; ++c) {
      keys[std::string(kCodePrefixes[static_cast<std::size_t>(c - kFirstCode)]) + suffix] = FirstWord(grid.At(r, c));
    }
  }
  profiles[number] = std::move(keys);
  return true;
}

// The country has to be preset because StoreProfile refuses a profile without a listed one; rows 1
// and 7 are the two branch numbers.
void cIMPORTPROFILEEDITOR::SetNewProfileDefaults() {
  general[1] = "0";
  const std::string gr = FindCountryLine("GR", countries);
  general[kCountryRow] = gr.empty() ? "GR" : gr;
  general[7] = "0";
}

// Copies everything but the name, from the stored map and not from the form, so edits on screen
// must go through StoreProfile first to be included. A source outside 1 to tabCount, or without
// stored values, copies nothing.
void cIMPORTPROFILEEDITOR::CopyForNewProfile(int source, int tabCount, int newNumber) {
  if (source < 1 || source > tabCount) return;
  const auto found = profiles.find(source);
  if (found == profiles.end()) return;
  tPROFILEKEYS copy = found->second;
  copy["PROFINAME"] = "";
  profiles[newNumber] = std::move(copy);
}

// ---------------------------------------------------------------------------------------------------

bool ApplyToSelectedRows(cDOCGRID& grid, int column, const std::string& value) {
  if (!grid.HasSelection()) return false;
  for (int r = grid.selTop; r <= grid.selBottom && r < grid.RowCount(); ++r) {
    // Rows without a processing value are skipped, so codes land only on types that are processed.
    // False tells the caller that nothing was selected.
    if (!Trim(grid.At(r, 3)).empty()) grid.At(r, column) = value;
  }
  return true;
}

bool SetProcessing(cDOCGRID& grid, const std::string& value) {
  if (grid.HasSelection()) {
    for (int r = grid.selTop; r <= grid.selBottom && r < grid.RowCount(); ++r) grid.At(r, 3) = value;
  }
  return true;
}

bool ClearProcessing(cDOCGRID& grid) {
  if (grid.HasSelection()) {
    for (int r = grid.selTop; r <= grid.selBottom && r < grid.RowCount(); ++r) {
      // Clears from processing to the last column, the indication in column 4 included; type, name
      // and series stay.
      for (int c = 3; c < cDOCGRID::kColumns; ++c) grid.At(r, c).clear();
    }
  }
  return true;
}

// Blanks cells and never removes rows. A row loses type, name and series only if its type is
// user-defined or another row still has the same type; otherwise just columns 3 onwards are
// cleared. With type 11 on two selected rows, the first is blanked fully, after which the second
// is the last one of its type and keeps its identity.
bool DeleteMapping(cDOCGRID& grid) {
  if (grid.HasSelection()) {
    for (int r = grid.selTop; r <= grid.selBottom && r < grid.RowCount(); ++r) {
      bool loseIdentity = grid.At(r, 1) == "Ορισμένο από τον χρήστη";
      const int type = IntOrZero(grid.At(r, 0));
      for (int o = 1; o < grid.RowCount() && !loseIdentity; ++o) {
        loseIdentity = o != r && IntOrZero(grid.At(o, 0)) == type;
      }
      for (int c = loseIdentity ? 0 : 3; c < cDOCGRID::kColumns; ++c) grid.At(r, c).clear();
    }
  }
  grid.Select(1, 1, 1, 1);
  return true;
}

bool ClearRetail(cDOCGRID& grid) {
  for (int r = 1; r < grid.RowCount(); ++r) {
    if (grid.At(r, 2) == kRetail) grid.At(r, 2).clear();
  }
  return true;
}

// Proposes values from the properties of each type and writes only to empty cells, so existing
// choices survive. Rows with no type or an unknown one are skipped.
bool FillKnownTypes(cDOCGRID& grid) {
  grid.ClearSelection();
  for (int r = 1; r < grid.RowCount(); ++r) {
    const int type = IntOrZero(grid.At(r, 0));
    const sANSIDOCINFO* info = type > 0 ? FindDocType(type) : nullptr;
    if (info == nullptr) continue;
    SetIfEmpty(grid.At(r, 3), info->retail == 0 ? kNai : info->retail == 1 ? kRetail : "");
    SetIfEmpty(grid.At(r, 4), info->goods ? "Δ/κ" : "");
    // Sign and retail choose the document code: sign 1 with retail gives "11.1", sign -1 without
    // retail "5.2". Sign 0 yields "9.3" only for goods, and gets no payment or income codes below.
    std::string docCode;
    if (info->sign == 1) docCode = info->retail == 1 ? "11.1" : "1.1";
    else if (info->sign == -1) docCode = info->retail == 1 ? "11.4" : "5.2";
    else if (info->sign == 0 && info->goods) docCode = "9.3";
    if (!docCode.empty()) SetIfEmpty(grid.At(r, 5), CodePairText(GetInvoiceTypes, docCode));
    if (info->sign == 1 || info->sign == -1) {
      SetIfEmpty(grid.At(r, 6), CodePairText(GetPaymentTypes, "3"));
      SetIfEmpty(grid.At(r, 7),
                 CodePairText(GetIncomeClassificationTypes, info->retail == 1 ? "E3_561_003" : "E3_561_001"));
      SetIfEmpty(grid.At(r, 8),
                 CodePairText(GetIncomeClassificationCategories, info->services ? "category1_3" : "category1_1"));
    }
  }
  return true;
}

bool PickCellValue(cDOCGRID& grid, int row, int column, const std::string& picked) {
  const std::string text = PickedText(picked);
  // False means the cell already held this text, so a caller can tell a real change from a
  // repeated pick.
  if (text == grid.At(row, column)) return false;
  grid.At(row, column) = text;
  return true;
}

// Returns whether anything was actually emptied. Known types keep number and name, while
// user-defined ones lose both and so drop out of StoreProfile.
bool ClearFirstFilter(cDOCGRID& grid) {
  bool emptied = false;
  for (int r = 1; r < grid.RowCount(); ++r) {
    if (grid.At(r, 1) == "Ορισμένο από τον χρήστη") {
      grid.At(r, 0).clear();
      grid.At(r, 1).clear();
      emptied = true;
    }
    for (int c = 2; c < cDOCGRID::kColumns; ++c) {
      if (c == 4) continue;  // the indication is shown, never mapped
      if (!grid.At(r, c).empty()) {
        grid.At(r, c).clear();
        emptied = true;
      }
    }
  }
  grid.Select(1, 1, 1, 1);
  return emptied;
}

// 0 can stand for "no single row" because row 0 is the title.
int SelectedSingleRow(const cDOCGRID& grid) {
  return grid.HasSelection() && grid.selTop == grid.selBottom && grid.selTop < grid.RowCount() ? grid.selTop : 0;
}

// Renames the series of a row, or adds a copy of the row under a new series, keeping type plus
// series unique without regard to case. When adding, the source row takes part in the check, so
// repeating its own series gives Exists. When editing, changing "a" to "A" counts as Unchanged.
eSERIESRESULT EditSeries(cDOCGRID& grid, int row, bool edit, const std::string& answer) {
  const std::string series = Trimmed(answer);
  if (edit && EqualsNoCase(series, grid.At(row, 2))) return eSERIESRESULT::Unchanged;
  const int type = IntOrZero(grid.At(row, 0));
  for (int r = 1; r < grid.RowCount(); ++r) {
    if (IntOrZero(grid.At(r, 0)) == type && EqualsNoCase(grid.At(r, 2), series)) return eSERIESRESULT::Exists;
  }
  if (!edit) {
    const std::vector<std::string> copy = grid.cells[static_cast<std::size_t>(row)];
    // The copy goes in at the row's own index and pushes the original down one, so the assignment
    // below names the copy and leaves the original's series alone.
    grid.cells.insert(grid.cells.begin() + row, copy);
  }
  grid.At(row, 2) = series;
  return eSERIESRESULT::Done;
}

void SelectAllRows(cDOCGRID& grid) { grid.Select(1, 1, 1, grid.RowCount() - 1); }

std::string CopySelection(const cDOCGRID& grid) {
  if (!grid.HasSelection()) return {};
  std::string text;
  for (int r = grid.selTop; r <= grid.selBottom && r < grid.RowCount(); ++r) {
    if (r > grid.selTop) text += "\r\n";
    // Each cell ends with ';', the last included, while line breaks stand only between rows.
    for (int c = grid.selLeft; c <= grid.selRight && c < cDOCGRID::kColumns; ++c) text += grid.At(r, c) + ";";
  }
  return text;
}

// Sorts by the chosen column, with type and series as tie-breakers. Equal keys keep their current
// order, and the title row stays in place because only indices from 1 are rewritten.
void SortRows(cDOCGRID& grid, int column) {
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  for (int r = 1; r < grid.RowCount(); ++r) {
    const auto& cells = grid.cells[static_cast<std::size_t>(r)];
    std::string key;
    if (column == 0) key = Pad3(cells[0]) + "-" + cells[2];
    else if (column == 2) key = Pad3(cells[2]) + "-" + cells[0];
    else key = cells[static_cast<std::size_t>(column)] + "-" + Pad3(cells[0]) + "-" + cells[2];
    rows.emplace_back(std::move(key), cells);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
  for (std::size_t i = 0; i < rows.size(); ++i) grid.cells[i + 1] = std::move(rows[i].second);
}

// ---------------------------------------------------------------------------------------------------

std::string ExportGridCsv(const cDOCGRID& grid) {
  // Columns 2 and 4, series and indication, are left out. From the fourth field on, field index
  // plus 2 is the grid column, which ImportGridCsv relies on.
  static constexpr int kFields[] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  std::string text;
  for (int r = 1; r < grid.RowCount(); ++r) {
    std::vector<std::string> fields;
    for (int c : kFields) fields.push_back(grid.At(r, c));
    text += JoinStrings(fields, ';') + "\r\n";
  }
  return text;
}

void ImportGridCsv(const std::string& content, cDOCGRID& grid) {
  std::map<int, int> baseRows;
  for (int r = 1; r < grid.RowCount(); ++r) {
    const int type = IntOrZero(grid.At(r, 0));
    // Only rows without series can receive imported values; if a type has several such rows,
    // emplace keeps the first.
    if (type > 0 && grid.At(r, 2).empty()) baseRows.emplace(type, r);
  }
  std::vector<std::string> lines;
  SplitLines(lines, content);
  for (const std::string& line : lines) {
    const cANSISTRSPLIT fields(line, ";", 12);
    const auto base = baseRows.find(LeadingInt(fields.Item(0)));
    // Lines whose type has no such row are ignored, so an import never adds rows.
    if (base == baseRows.end()) continue;
    const int r = base->second;
    const std::string& proc = fields.Item(2);
    // Any other processing text is read as empty. The codes below are taken over without a check
    // against the lists.
    grid.At(r, 3) = proc == kNai || proc == kRetail ? proc : "";
    // Field 12 is read back too: a round trip keeps the expense category.
    for (int c = kFirstCode; c < cDOCGRID::kColumns; ++c) grid.At(r, c) = fields.Item(c - 2);
  }
}

// Returns an empty string on success, otherwise a message ending in the errno number. An existing
// file is truncated on opening, so a failed write leaves it incomplete.
std::string ExportGridCsvFile(const std::string& path, const cDOCGRID& grid) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return ErrnoText("Σφάλμα ανοίγματος αρχείου ", errno);
  const std::string text = ExportGridCsv(grid);
  std::size_t done = 0;
  std::string error;
  // write may accept fewer bytes than asked, so the loop continues from the count already written;
  // an interrupted call is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = ErrnoText("Σφάλμα εγγραφής ", errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return error;
}

std::string ImportGridCsvFile(const std::string& path, cDOCGRID& grid) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ErrnoText("Σφάλμα ανοίγματος αρχείου ", errno);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return ErrnoText("Σφάλμα ανάγνωσης αρχείου ", errno);
  std::string content = buffer.str();
  // The size is tested before the byte order mark is removed, so an empty file or one with little
  // more than the mark is refused with the grid unchanged.
  if (content.size() <= 4) return "Το αρχείο είναι πολύ μικρό!";
  // Left in place, the UTF-8 mark would sit before the type number in the first line, and that
  // line would match no row.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  ImportGridCsv(content, grid);
  return {};
}

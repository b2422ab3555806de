/*
 * Converts import sources between their settings form and the text columns of the sources grid,
 * and writes them and the TCP rules to the store. SourceColumn turns a source into cells, and
 * CollectSources turns the cells back, checking the dates on the way. WriteSources then replaces
 * the whole stored set. Dates are stored as yymmdd and shown as dd/mm/yyyy, and CSV profile ids
 * count from 0 in the settings but from 1 in the grid.
 */
#include "desktop/prefs/pref_sources.h"

#include <algorithm>
#include <cstdio>

#include "data/sqlite3_wrapper.h"
#include "desktop/prefs/pref_params.h"
#include "desktop/prefs/pref_store.h"
#include "foundation/calendar.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/registry.h"
#include "qtcommon/ui_prompts.h"

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;
using platform::RegValue;

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

std::string YesNo(bool set) { return set ? "Ναι" : "Όχι"; }

// The eleven names whose suffixed values make up the sources, in the order a source is written.
const char* const kSourceValueNames[] = {"EafdssImportModel", "CsvProfile",      "EafdssImportPath",
                                         "MyAsciiFilesFilter", "ImportMoveFiles", "IssuerBranchForce",
                                         "EafdssImportDate1",  "LianSendMethod",  "LianLastImportDate",
                                         "IgnoreZeroValue",    "MyResetAfm9"};

// A match at position 0 is enough, so "CsvProfile" also covers "CsvProfile1" and "CsvProfile12".
// Any other setting whose name begins with one of these prefixes would be erased by WriteSources
// as well.
bool IsSourceValue(const std::string& name) {
  for (const char* prefix : kSourceValueNames) {
    if (name.rfind(prefix, 0) == 0) return true;  // case significant, as the loader reads them
  }
  return false;
}

}  // namespace

const std::array<const char*, kSourceRows>& SourceRowTitles() {
  // Entry 0 is blank because row 0 of a source column holds that source's own heading, such as
  // "Πηγή #1".
  static const std::array<const char*, kSourceRows> kTitles = {"",
                                                               "Μοντέλο εισαγωγής εγγραφών",
                                                               "Κατάλογος πηγαίων αρχείων",
                                                               "Φίλτρο αρχείων κειμένου (με * και ?)",
                                                               "Μετακίνηση πηγαίων αρχείων",
                                                               "Ημερομηνία έναρξης",
                                                               "Αποστολή λιανικής",
                                                               "Τελευταία ημ/νία Λιανικής",
                                                               "Αγνόηση μηδενικής αξίας",
                                                               "AI επεξεργασία ΑΦΜ",
                                                               "Υποκ/μα εκδότη (αντικατάσταση)",
                                                               "Προφίλ CSV (κείμενο)"};
  return kTitles;
}

tCSVALIASES ReadCsvAliases(cSQLITE3& db) {
  return ReadIdTexts(db, "SELECT PROFILEID, PVALUE FROM myascii WHERE PNAME='MyCsvAlias' ");
}

// Pads on the left to six digits before cutting, so that substr stays within the text: "50107"
// becomes "050107" and shows as 07/01/2005. The century shown is fixed at 20.
std::string ShownSourceDate(const std::string& stored) {
  std::string s = stored;
  if (s.size() < 6) s.insert(0, 6 - s.size(), '0');
  return s.substr(4, 2) + "/" + s.substr(2, 2) + "/20" + s.substr(0, 2);
}

// Takes exactly three parts and accepts them only if encoding and decoding the date gives back the
// same day, month and year. "15-03-2024" yields "240315". On a refusal yymmdd keeps its earlier
// value.
bool CheckDateText(const std::string& text, std::string& yymmdd) {
  // Shown dd/mm/yyyy; typed with dashes it reads the same.
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  const cANSISTRSPLIT parts(slashed, "/");
  if (parts.Count() != 3) return false;
  const int day = LeadingNumber(parts.Item(0));
  const int month = LeadingNumber(parts.Item(1));
  const int year = LeadingNumber(parts.Item(2));
  const double date = EncodeDate(year, month, day);
  if (date == 0) return false;
  const sDATETIMEPARTS back = DecodeDateTime(date);
  if (back.year != year || back.month != month || back.day != day) return false;
  char out[16];
  std::snprintf(out, sizeof out, "%02d%02d%02d", year % 100, month, day);
  yymmdd = out;
  return true;
}

// More lenient than CheckDateText: each part out of range is replaced separately, so "45/13/1999"
// becomes day 1, month 1, year 2000. A true result therefore doesn't mean that the text was a
// valid date. When the parts still form no date together, the outputs are set to 30/12/1899 and
// the result is false.
bool ParseDateText(const std::string& text, int& year, int& month, int& day) {
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  const cANSISTRSPLIT parts(slashed, "/", 3);
  day = LeadingNumber(parts.Item(0));
  month = LeadingNumber(parts.Item(1));
  year = LeadingNumber(parts.Item(2));
  if (day < 1 || day > 31) day = 1;
  if (month < 1 || month > 12) month = 1;
  if (year < 2000 || year > 2099) year = 2000;
  if (EncodeDate(year, month, day) != 0) return true;
  year = 1899, month = 12, day = 30;  // day 0 of the calendar
  return false;
}

// Id 2 with the alias "Shop" is shown as "3 Shop", and as "3" when it has no alias.
std::string CsvProfileCell(int id, const tCSVALIASES& aliases) {
  const auto it = aliases.find(id);
  return std::to_string(id + 1) + (it == aliases.end() ? "" : " " + it->second);
}

// Reverses CsvProfileCell by reading only the number in front, so the alias text has no effect. A
// blank cell or "0" would give -1 and is raised to 0, the first profile.
int CsvProfileOfCell(const std::string& cell) {
  const int id = LeadingNumber(cell) - 1;
  return id < 0 ? 0 : id;
}

// Steps to the next profile that has an alias and wraps after the last. With ids 0 and 2, "1 A"
// moves to the cell for id 2, and the next step returns to id 0. A blank cell or an id without an
// alias starts at the first entry. A single alias stays where it is, and with none the cell is
// returned unchanged.
std::string NextCsvProfileCell(const std::string& cell, const tCSVALIASES& aliases) {
  if (aliases.empty()) return cell;
  const int id = LeadingNumber(cell) - 1;
  auto it = Trim(cell).empty() ? aliases.end() : aliases.find(id);
  if (it == aliases.end()) it = aliases.begin();
  else if (aliases.size() >= 2 && ++it == aliases.end()) it = aliases.begin();
  return CsvProfileCell(it->first, aliases);
}

// CollectSources reads these same cells back, so a change in how a cell is written here needs the
// matching change there. The number goes only into the heading and isn't read back by it.
tSOURCECELLS SourceColumn(const MYIMPORTSRC& s, int number, const tCSVALIASES& aliases) {
  tSOURCECELLS c;
  c[0] = "Πηγή #" + std::to_string(number);
  c[kSrcModel] = ChoiceAt(ePREFCHOICE::ImportModels, s.EafdssImportModel);
  c[kSrcFolder] = s.EafdssImportPath;
  c[kSrcFilter] = s.MyAsciiFilesFilter;
  c[kSrcMove] = YesNo(s.ImportMoveFiles);
  c[kSrcStartDate] = ShownSourceDate(s.EafdssImportDate1);
  c[kSrcRetail] = ChoiceAt(ePREFCHOICE::RetailMethods, s.LianSendMethod);
  c[kSrcLastRetail] = ShownSourceDate(s.LianLastImportDate);
  c[kSrcIgnoreZero] = YesNo(s.IgnoreZeroValue);
  c[kSrcAfm] = YesNo(s.MyResetAfm9);
  c[kSrcBranch] = s.IssuerBranchForce;
  c[kSrcCsvProfile] = CsvProfileCell(s.CsvProfile, aliases);
  return c;
}

// Continues from the highest number in use and doesn't fill gaps: after #1 and #3 comes #4, so a
// new title can't repeat an existing one. With no numbered titles the result is #1.
std::string NextSourceTitle(const std::vector<std::string>& titles) {
  int highest = 0;
  for (const std::string& t : titles) {
    const auto hash = t.find('#');
    if (hash != std::string::npos) highest = std::max(highest, LeadingNumber(t.substr(hash + 1)));
  }
  return "Πηγή #" + std::to_string(highest + 1);
}

// Stops at the first bad date, and out then holds just the sources from the columns before it.
bool CollectSources(const std::vector<tSOURCECELLS>& columns, std::vector<MYIMPORTSRC>& out) {
  out.clear();
  for (const tSOURCECELLS& c : columns) {
    // A column without a model counts as unused and is skipped before its dates are looked at.
    if (c[kSrcModel].empty()) continue;
    MYIMPORTSRC s;
    s.EafdssImportModel = ChoiceIndex(ePREFCHOICE::ImportModels, c[kSrcModel]);
    s.EafdssImportPath = c[kSrcFolder];
    s.MyAsciiFilesFilter = c[kSrcFilter];
    // Only the exact text "Ναι" means yes; anything else, an empty cell included, is stored as no.
    s.ImportMoveFiles = c[kSrcMove] == "Ναι";
    s.LianSendMethod = ChoiceIndex(ePREFCHOICE::RetailMethods, c[kSrcRetail]);
    s.IgnoreZeroValue = c[kSrcIgnoreZero] == "Ναι";
    s.MyResetAfm9 = c[kSrcAfm] == "Ναι";
    s.IssuerBranchForce = c[kSrcBranch];
    s.CsvProfile = CsvProfileOfCell(c[kSrcCsvProfile]);
    // Pairs each date row with the field it fills, so both dates go through the same default and
    // the same check.
    for (const auto& [row, field] : {std::pair{kSrcStartDate, &MYIMPORTSRC::EafdssImportDate1},
                                     std::pair{kSrcLastRetail, &MYIMPORTSRC::LianLastImportDate}}) {
      std::string text(Trim(c[row]));
      // A blank date isn't an error: it is stored as "000101".
      if (text.empty()) text = "01-01-2000";
      if (!CheckDateText(text, s.*field)) {
        Warn("Λάθος μορφή ημερομηνίας!");
        return false;
      }
    }
    out.push_back(s);
  }
  return true;
}

bool WriteSources(std::vector<MYIMPORTSRC>& sources) {
  // At least one source is always written. The default one is added to the caller's own vector,
  // which lets the caller keep its settings in step with the store.
  if (sources.empty()) sources.emplace_back();
  RegistryKey key;
  if (!key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true)) return false;
  return key.EditValues([&sources](std::vector<RegValue>& values) {
    // Removes the old set first. After going from three sources to two, the values with suffix 2
    // would otherwise remain in the store.
    std::erase_if(values, [](const RegValue& v) { return IsSourceValue(v.name); });
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const MYIMPORTSRC& s = sources[i];
      // The first source has no suffix and the second gets 1, so the names run "CsvProfile",
      // "CsvProfile1", "CsvProfile2".
      const std::string n = i == 0 ? std::string() : std::to_string(i);
      SetRegValueIn(values, RegNumber("EafdssImportModel" + n, s.EafdssImportModel));
      SetRegValueIn(values, RegNumber("CsvProfile" + n, s.CsvProfile));
      SetRegValueIn(values, RegText("EafdssImportPath" + n, s.EafdssImportPath));
      SetRegValueIn(values, RegText("MyAsciiFilesFilter" + n, s.MyAsciiFilesFilter));
      SetRegValueIn(values, RegNumber("ImportMoveFiles" + n, s.ImportMoveFiles ? 1 : 0));
      SetRegValueIn(values, RegText("IssuerBranchForce" + n, s.IssuerBranchForce));
      SetRegValueIn(values, RegText("EafdssImportDate1" + n, s.EafdssImportDate1));
      SetRegValueIn(values, RegNumber("LianSendMethod" + n, s.LianSendMethod));
      SetRegValueIn(values, RegText("LianLastImportDate" + n, s.LianLastImportDate));
      SetRegValueIn(values, RegNumber("IgnoreZeroValue" + n, s.IgnoreZeroValue ? 1 : 0));
      SetRegValueIn(values, RegNumber("MyResetAfm9" + n, s.MyResetAfm9 ? 1 : 0));
    }
  });
}

std::string BuildTcpPattern(const std::array<std::string, 4>& boxes) {
  std::string pattern;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::string& b = boxes[i];
    const std::size_t end = b.find_first_not_of("0123456789-,");
    std::string part = b.substr(0, end);
    if (part.empty()) part = "0";
    pattern += (i ? "." : "") + part;
  }
  return pattern;
}

bool SaveTcpRules(const cTCPSECVECTOR& rules) {
  // The new set replaces the old one in a single change of the store; nothing is deleted beforehand, so a
  // store that cannot be written keeps every old rule.
  RegistryKey key;
  if (!key.Open(RegHive::LocalMachine, std::string(kSettingsKey) + "\\TcpSecurity", RegAccess::ReadWrite, true)) {
    Warn("Δεν μπόρεσα να ανοίξω το registry (subkey) για ενημέρωση!");
    return false;
  }
  const bool ok = key.EditValues([&rules](std::vector<RegValue>& values) {
    values.clear();
    for (std::size_t i = 0; i < rules.size(); ++i)
      values.push_back(RegText(std::to_string(i + 1), std::to_string(rules[i].Allowed ? 1 : 0) + "#" + rules[i].Pattern));
  });
  // A failed write is shown here and reported as false, not thrown.
  if (!ok) Warn("Δεν μπόρεσα να ενημερώσω τους κανόνες TCP: " + SystemErrorText(key.LastError()));
  return ok;
}

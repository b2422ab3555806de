/*
 * Turns the general settings into the texts of a two-column grid and back. The row number ties
 * everything together: kPrefRows gives a row its caption, stored name and editor, and FieldOf
 * gives the member of cMYGLOBAL behind it. ShownParamTexts formats the settings row by row, and
 * SaveGeneralParams expects the texts in the same order, parses them into a copy, writes the store
 * and only then replaces the settings and switches the records database. The parsing helpers also
 * serve the companies tab, which keeps numbers in front of names in its cells.
 */
#include "desktop/prefs/pref_params.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/prefs/pref_store.h"
#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/registry.h"
#include "platform/utf8.h"
#include "qtcommon/ui_prompts.h"

namespace {

using E = ePREFEDIT;
using C = ePREFCHOICE;

}  // namespace

// A row's position is its identity: FieldOf, ShownText and SaveGeneralParams switch on it, partly
// by bare number. Inserting or moving a row means renumbering those cases as well. The second text
// is the name under which the value is stored, so changing it would orphan values already saved.
const sPREFROW kPrefRows[kPrefRowCount] = {
    {"Αριθμός σταθμού", "StationId", E::ReadOnly, C::None, nullptr},
    {"Ενεργοποίηση υπηρεσίας", "MyEnableService", E::List, C::ServiceModes, nullptr},
    {"Υπηρεσία/ συλλογή δεδομένων κάθε (λεπτά)", "MyServiceCollect", E::Mask, C::None, "999"},
    {"Υπηρεσία/ αποστολή δεδομένων κάθε (λεπτά)", "MyServiceSend", E::Mask, C::None, "999"},
    {"Υπηρεσία/ επανάληψη αποστολής κάθε (λεπτά)", "MyServRepeatSend", E::Mask, C::None, "999"},
    {"Φάκελος αρχείου διακοπής", "OstrelInterruptFile", E::Button, C::None, nullptr},
    {"Σύνδεση βάσης δεδομένων", "OstrelConnectionString", E::Button, C::None, nullptr},
    {"Εκτελέσιμο αποστολής", "OstrelCmd", E::Button, C::None, nullptr},
    {"Εκτελέσιμο διακομιστή PHP", "PhpExePath", E::Button, C::None, nullptr},
    {"PHP: έλεγχος SSL του διακομιστή", "SslVerifyHost", E::List, C::YesNo, nullptr},
    {"PHP: έλεγχος SSL του ομότιμου", "SslVerifyPeer", E::List, C::YesNo, nullptr},
    {"Χρονικό όριο POST (δευτερόλεπτα)", "PostTimeout", E::Text, C::None, nullptr},
    {"Χρήση Curl για τον πάροχο", "ProvUseCurl", E::List, C::YesNo, nullptr},
    {"Χρήση Curl για την Corvantis", "MetaUseCurl", E::List, C::YesNo, nullptr},
    {"Εκτελέσιμο Curl", "CurlExePath", E::Button, C::None, nullptr},
    {"Ειδοποίηση για μη μετακίνηση πηγαίων", "ImportMoveCheck", E::List, C::YesNo, nullptr},
    {"Αυτόματη επεξεργασία ακυρωτικών", "AutoProcessCan", E::List, C::Cancellation, nullptr},
    {"Διατήρηση αρχείων καταγραφής για (ημέρες)", "MyKeepLogsFor", E::Text, C::None, nullptr},
    {"Αυτόματη εξαγωγή στις (πχ. 23:45)", "AutoExportTime", E::Mask, C::None, "00:00"},
    {"Κατάλογος αυτόματης εξαγωγής", "AutoExportPath", E::Button, C::None, nullptr},
    {"Θύρα TCP/IP για αιτήματα", "ListenPort", E::Mask, C::None, "99999"},
    {"Αναμονή socket (χιλιοστά δευτερολέπτου)", "SocketWaitTime", E::Mask, C::None, "999999"},
    {"Άμεση επεξεργασία αιτημάτων TCP/IP", "TcpOnlineProc", E::List, C::YesNo, nullptr},
    {"Διάλειμμα επεξεργασίας TCP/IP", "TcpRelaxTime", E::Mask, C::None, "00:00"},
    {"Λεκτικό αυτόματης συμπλήρωσης", "AutoMoreText", E::Text, C::None, nullptr},
    {"URL παρόχου", "ParochosUrl", E::Button, C::None, nullptr},
    {"URL παρόχου (δοκιμαστικό)", "ParochosDevUrl", E::Button, C::None, nullptr},
    {"Συγχρονισμός ώρας O/S κάθε", "SyncOsTime", E::List, C::ClockSync, nullptr},
    {"Αποθήκευση JSON αποστολής (διάγνωση)", "SaveJsonToSend", E::List, C::YesNo, nullptr},
    {"Σήμανση καθυστέρησης (Ostrel)", "UseDelayFlag", E::List, C::YesNo, nullptr},
    {"Εξαιρούμενοι ΦΗΜ (λίστα τριών γραμμάτων)", "ExcludeFhm", E::Text, C::None, nullptr},
    {"Να μένει ανοιχτό το πρόγραμμα μηνυμάτων", "KeepPellory", E::List, C::YesNo, nullptr},
};

// For most number rows with a list the position of the entry is what gets stored, so entries may
// be reworded but not reordered. The lists are static, so the returned reference stays valid.
const std::vector<std::string>& PrefChoices(ePREFCHOICE list) {
  static const std::vector<std::string> kNone;
  // "Ναι" is at position 0 although a set flag is stored as 1. Flags must therefore go through
  // YesNo and the comparison in SaveGeneralParams, not through ChoiceIndex.
  static const std::vector<std::string> kYesNo = {"Ναι", "Όχι"};
  static const std::vector<std::string> kService = {"Χωρίς", "Μόνο συγκέντρωση στοιχείων", "Συγκέντρωση και αποστολή",
                                                    "Μόνο αποστολή"};
  static const std::vector<std::string> kCancel = {"Όχι", "Δημιουργία εγγραφών ΑΚΥΡΩΣΗΣ",
                                                   "Δημιουργία εγγραφών (ΑΚ) + διαγραφή εκκρεμών"};
  // Here the number in front of the entry is stored, not its position: "60 λεπτά" is at position 4
  // but is saved as 60. "Ποτέ" has no number and so gives 0.
  static const std::vector<std::string> kClock = {"Ποτέ",     "10 λεπτά",  "20 λεπτά",  "30 λεπτά",
                                                  "60 λεπτά", "120 λεπτά", "240 λεπτά", "720 λεπτά"};
  static const std::vector<std::string> kModels = {"Εσωτερική βάση Dunmark", "Κατάλογος δίσκου Dunmark",
                                                   "Κατάλογος αρχείων κειμένου", "Διακομιστής SQL Saltmere"};
  static const std::vector<std::string> kRetail = {"Αναλυτικά, ανά παραστατικό", "Συγκεντρωτικά, ανά ημέρα",
                                                   "Συγκεντρωτικά, ανά μήνα"};
  switch (list) {
    case C::YesNo: return kYesNo;
    case C::ServiceModes: return kService;
    case C::Cancellation: return kCancel;
    case C::ClockSync: return kClock;
    case C::ImportModels: return kModels;
    case C::RetailMethods: return kRetail;
    case C::None: break;
  }
  return kNone;
}

// An index outside the list falls back to the first entry, so a stored 9 for the four service
// modes shows "Χωρίς". An empty list gives an empty text.
std::string ChoiceAt(ePREFCHOICE list, int index) {
  const auto& entries = PrefChoices(list);
  if (entries.empty()) return std::string();
  return index >= 0 && index < static_cast<int>(entries.size()) ? entries[index] : entries.front();
}

// The text must match an entry exactly. An unknown text gives 0, the first entry, which is the
// same fallback as in ChoiceAt.
int ChoiceIndex(ePREFCHOICE list, std::string_view text) {
  const auto& entries = PrefChoices(list);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == text) return static_cast<int>(i);
  }
  return 0;
}

int IntegerOfText(std::string_view text) { return TextToInt(text); }

// Reads the number at the start of a text and ignores what follows: "60 λεπτά" gives 60, "4
// Λιανική" gives 4, and "Ποτέ" or an empty text gives 0.
int LeadingNumber(std::string_view text) {
  // Control characters count as blanks too. The cast in the loop matters where char is signed: the
  // bytes of Greek letters would be negative there and would be skipped as blanks.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The wider type leaves room for one digit beyond the int range, and the test after each digit
  // stops the loop before more can be added. So 2147483647 is accepted and 2147483648 gives 0.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483647LL) return 0;  // not a number an integer setting can hold
  }
  return static_cast<int>(negative ? -value : value);
}

// The time is held as hours times 100 plus minutes. Padding to four digits keeps the two cuts
// right for early hours: 905 becomes "0905" and then "09:05", and 5 becomes "00:05".
std::string ShownTime(int hhmm) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.4d", hhmm);
  const std::string s = digits;
  return s.substr(0, 2) + ":" + s.substr(s.size() - 2);
}

// The reverse of ShownTime: "23:45" gives 2345 and "9:05" gives 905, while "24:00" is refused.
// hhmm is written only on success, so the caller's value survives a wrong text.
bool ParseTimeText(std::string_view text, int& hhmm) {
  const cANSISTRSPLIT parts(text, ":", 2);
  const int hours = IntegerOfText(parts.Item(0));
  const int minutes = IntegerOfText(parts.Item(1));
  if (hours > 23 || minutes > 59 || hours < 0 || minutes < 0) return false;
  hhmm = hours * 100 + minutes;
  return true;
}

// The setting holds the full path of the file while the grid shows only its folder; StopFilePath
// adds the name again on saving. Both kinds of slash are accepted as separator.
std::string StopFileFolder(const std::string& storedPath) {
  const auto sep = storedPath.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : storedPath.substr(0, sep);
}

// A separator is added only where the folder does not already end in one: "/var/run" and
// "/var/run/" both give "/var/run/ostrel.stop".
std::string StopFilePath(const std::string& folderText) {
  std::string path = folderText;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path + "ostrel.stop";
}

// Reduces the list to distinct entries in the order of the set, ignoring case: "abc;;ABC" becomes
// "abc". On a part of the wrong length, badPart receives it and normalized keeps its former
// content.
bool NormalizeExcludeFhm(std::string_view text, std::string& normalized, std::string& badPart) {
  std::set<std::string, NoCaseCompare> devices;
  for (const std::string& raw : cANSISTRSPLIT(Trim(text), ";")) {
    const std::string part(Trim(raw));
    if (part.empty()) continue;
    // Counts characters, not bytes, since a Greek letter takes two bytes in UTF-8 and three of
    // them would measure six.
    if (utf8::Length(part) != 3) {
      badPart = part;
      return false;
    }
    devices.insert(part);  // a later spelling in another case does not replace the first
  }
  normalized.clear();
  for (const std::string& d : devices) normalized += (normalized.empty() ? "" : ";") + d;
  return true;
}

namespace {

std::string YesNo(bool set) { return set ? "Ναι" : "Όχι"; }

// Pointers to the settings fields behind the rows, by kind.
struct sFIELD {
  // At most one of the three pointers is set, and which one it is decides how the row is shown,
  // parsed and stored. The order number, flag, text matters, because FieldOf fills the members by
  // position.
  int cMYGLOBAL::*number = nullptr;
  bool cMYGLOBAL::*flag = nullptr;
  std::string cMYGLOBAL::*text = nullptr;
};

// The case numbers are positions in kPrefRows. Row 0, the station number, has no field and gets
// three null pointers. ShownText answers that row before using a pointer and SaveGeneralParams
// starts at row 1; any other row without a case here would make them use a null number pointer.
sFIELD FieldOf(int row) {
  switch (row) {
    case 1: return {&cMYGLOBAL::MyEnableService};
    case 2: return {&cMYGLOBAL::MyServiceCollect};
    case 3: return {&cMYGLOBAL::MyServiceSend};
    case 4: return {&cMYGLOBAL::MyServRepeatSend};
    case 5: return {nullptr, nullptr, &cMYGLOBAL::OstrelInterruptFile};
    case 6: return {nullptr, nullptr, &cMYGLOBAL::OstrelConnectionString};
    case 7: return {nullptr, nullptr, &cMYGLOBAL::OstrelCmd};
    case 8: return {nullptr, nullptr, &cMYGLOBAL::PhpExePath};
    case 9: return {nullptr, &cMYGLOBAL::SslVerifyHost};
    case 10: return {nullptr, &cMYGLOBAL::SslVerifyPeer};
    case 11: return {&cMYGLOBAL::PostTimeout};
    case 12: return {nullptr, &cMYGLOBAL::ProvUseCurl};
    case 13: return {nullptr, &cMYGLOBAL::MetaUseCurl};
    case 14: return {nullptr, nullptr, &cMYGLOBAL::CurlExePath};
    case 15: return {nullptr, &cMYGLOBAL::ImportMoveCheck};
    case 16: return {&cMYGLOBAL::AutoProcessCan};
    case 17: return {&cMYGLOBAL::MyKeepLogsFor};
    case 18: return {&cMYGLOBAL::AutoExportTime};
    case 19: return {nullptr, nullptr, &cMYGLOBAL::AutoExportPath};
    case 20: return {&cMYGLOBAL::ListenPort};
    case 21: return {&cMYGLOBAL::SocketWaitTime};
    case 22: return {nullptr, &cMYGLOBAL::TcpOnlineProc};
    case 23: return {&cMYGLOBAL::TcpRelaxTime};
    case 24: return {nullptr, nullptr, &cMYGLOBAL::AutoMoreText};
    case 25: return {nullptr, nullptr, &cMYGLOBAL::ParochosUrl};
    case 26: return {nullptr, nullptr, &cMYGLOBAL::ParochosDevUrl};
    case 27: return {&cMYGLOBAL::SyncOsTime};
    case 28: return {nullptr, &cMYGLOBAL::SaveJsonToSend};
    case 29: return {nullptr, &cMYGLOBAL::UseDelayFlag};
    case 30: return {nullptr, nullptr, &cMYGLOBAL::ExcludeFhm};
    case 31: return {nullptr, &cMYGLOBAL::KeepPellory};
    default: return {};
  }
}

// Looks for the entry whose leading number equals the minutes: 60 finds "60 λεπτά". Both 0 and a
// value not in the list, such as 45, show "Ποτέ".
std::string ShownClockSync(int minutes) {
  for (const std::string& entry : PrefChoices(C::ClockSync)) {
    if (LeadingNumber(entry) == minutes) return entry;
  }
  return PrefChoices(C::ClockSync).front();
}

std::string ShownText(int row, const cMYGLOBAL& g, int stationId) {
  const sPREFROW& r = kPrefRows[row];
  const sFIELD f = FieldOf(row);
  // These rows must be answered before the general rules below, which would show the whole path of
  // the stop file, 2345 instead of "23:45", and the minutes of the clock row used as a list
  // position.
  switch (row) {
    case kRowStationId: return std::to_string(stationId);
    case kRowStopFolder: return StopFileFolder(g.OstrelInterruptFile);
    // Values below 1 mean that logs are kept without limit. The word has no leading digits, so it
    // is read back as 0 on saving.
    case 17: return g.MyKeepLogsFor < 1 ? "Απεριόριστα" : std::to_string(g.MyKeepLogsFor);
    case kRowExportTime:
    case kRowRelaxTime: return ShownTime(g.*f.number);
    case 27: return ShownClockSync(g.SyncOsTime);
    default: break;
  }
  if (f.flag) return YesNo(g.*f.flag);
  if (f.text) return g.*f.text;
  if (r.choice != C::None) return ChoiceAt(r.choice, g.*f.number);
  return std::to_string(g.*f.number);
}

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

}  // namespace

std::vector<std::string> ShownParamTexts(const cMYGLOBAL& settings, int stationId) {
  std::vector<std::string> texts;
  texts.reserve(kPrefRowCount);
  for (int row = 0; row < kPrefRowCount; ++row) texts.push_back(ShownText(row, settings, stationId));
  return texts;
}

// Returns false only for a bad exclusion list, before anything is changed. A wrong time just warns
// and leaves that one setting as it was, while the others are still saved. A store that cannot be
// written raises an exception.
bool SaveGeneralParams(const std::vector<std::string>& texts, cMYGLOBAL& settings, platform::RegistryKey& key) {
  // A row missing at the end of texts reads as empty, which is not the same as unchanged: a flag
  // would be switched off and a plain number set from empty text.
  auto text = [&texts](int row) { return row < static_cast<int>(texts.size()) ? texts[row] : std::string(); };
  std::string excluded, bad;
  if (!NormalizeExcludeFhm(text(kRowExcludeFhm), excluded, bad)) {
    Warn("Μόνο αρχικά με 3 γράμματα επιτρέπονται για τους εξαιρούμενους ΦΗΜ!");
    return false;
  }
  // The values go to the store in one change, and to the settings object once they are there, so a
  // store that cannot be written leaves both as they were.
  cMYGLOBAL g = settings;
  std::vector<platform::RegValue> values;
  g.ExcludeFhm = excluded;
  values.push_back(RegText("ExcludeFhm", excluded));
  // Row 0 is read-only and has no field. The exclusion list was already normalized and queued
  // above, so the loop passes over it rather than store the raw text.
  for (int row = 1; row < kPrefRowCount; ++row) {
    if (row == kRowExcludeFhm) continue;
    const sPREFROW& r = kPrefRows[row];
    const sFIELD f = FieldOf(row);
    const std::string t = text(row);
    if (f.flag) {
      // Only the exact text "Ναι" switches a flag on; anything else, an empty cell included,
      // switches it off.
      g.*f.flag = t == "Ναι";
      values.push_back(RegNumber(r.name, g.*f.flag ? 1 : 0));
      continue;
    }
    if (f.text) {
      switch (row) {
        case kRowStopFolder: g.*f.text = StopFilePath(t); break;
        case kRowConnection:
        case kRowSenderExe:
        // The connection text and these two program paths are kept exactly as entered, with blanks
        // at either end; texts that reach the default are trimmed.
        case kRowPhpExe: g.*f.text = t; break;
        default: g.*f.text = std::string(Trim(t)); break;
      }
      values.push_back(RegText(r.name, g.*f.text));
      continue;
    }
    int value = 0;
    switch (row) {
      // A negative time limit is raised to 0.
      case 11: value = IntegerOfText(t) < 0 ? 0 : IntegerOfText(t); break;
      case 17: value = LeadingNumber(t); break;
      // Goes from text to position to entry to minutes, so that a text outside the list ends at
      // "Ποτέ" and 0 instead of storing a number that the list does not offer.
      case 27: value = LeadingNumber(PrefChoices(C::ClockSync)[ChoiceIndex(C::ClockSync, t)]); break;
      case kRowExportTime:
      case kRowRelaxTime:
        if (!ParseTimeText(t, value)) {
          Warn(std::string("Λάθος ώρα ") + r.caption);
          // Continues the loop over the rows, not the switch: the copy keeps the old time and
          // nothing is queued for this row.
          continue;
        }
        break;
      // Rows with a list store the position of the entry; the remaining ones store the number
      // typed.
      default: value = r.choice != C::None ? ChoiceIndex(r.choice, t) : IntegerOfText(t); break;
    }
    g.*f.number = value;
    values.push_back(RegNumber(r.name, value));
  }
  // Hands over all queued values in a single edit. They are moved out of values, which must not be
  // read afterwards.
  const bool written = key.EditValues([&values](std::vector<platform::RegValue>& stored) {
    for (platform::RegValue& v : values) SetRegValueIn(stored, std::move(v));
  });
  // Thrown before the assignment below, so the caller's settings still match what is stored.
  if (!written) throw std::runtime_error("Δεν γράφτηκαν οι ρυθμίσεις: " + SystemErrorText(key.LastError()));
  // The rest of the program, and the records database it uses, follow at once.
  settings = g;
  UseRecordsDb(settings.OstrelConnectionString);
  return true;
}

// The connection is kept in two places, the environment and the record layer. Both are set from
// the same object here so that they cannot point to different databases.
void UseRecordsDb(const std::string& connectionString) {
  const cDBCONNECTION records(connectionString);
  Env().RecordsDb = records;
  SetRecordDbConnection(records);  // the main window pins the database it started with here
}

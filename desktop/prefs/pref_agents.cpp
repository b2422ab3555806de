/*
 * Carries companies between the myagent table, the grid's text rows and cMYAGENT objects.
 * ReadAgentRows fills the rows, FillNewAgentRows completes freshly added ones, and SaveAgents has
 * CollectAgents check and convert them before it opens its transaction. The row texts are the
 * shared state: CollectAgents may correct an id in them, and UpdateSpoolerParamFile reads the same
 * rows afterwards, so it has to run after the check. Deleting goes its own way through
 * DeleteAgent, because a save inserts or updates companies but removes none.
 */
#include "desktop/prefs/pref_agents.h"

#include <sys/stat.h>

#include <exception>

#include "data/sqlite3_wrapper.h"
#include "desktop/prefs/pref_params.h"
#include "desktop/prefs/pref_store.h"
#include "foundation/case_fold.h"
#include "foundation/companion_settings.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/utf8.h"
#include "qtcommon/ui_prompts.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

std::string Trimmed(const std::string& text) { return std::string(Trim(text)); }

// Compares whole entries of the semicolon list, so "Anna;bob" names ANNA but not "ann".
bool NamesUser(const std::string& users, const std::string& userName) {
  for (const std::string& part : cANSISTRSPLIT(users, ";")) {
    if (EqualsNoCase(part, userName)) return true;
  }
  return false;
}

// dunmark.xml now carries subscription keys: no user outside the installation may read it or its backups.
void CloseToOthers(const std::string& path) {
  struct stat st {};
  // The mask 07 picks the read, write and execute bits of others; 07770 clears just these and
  // keeps owner, group and special bits. A mode of 0644 becomes 0640, while 0640 needs no chmod. A
  // path that cannot be stat'ed is passed over silently.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07) != 0) ::chmod(path.c_str(), st.st_mode & 07770);
}

}  // namespace

// The order must follow the kAg column numbers, for example index 8 (kAgChannel) is "Τύπος". With
// fewer than kAgentColumns strings the array would still compile and end in null pointers.
const std::array<const char*, kAgentColumns>& AgentColumnTitles() {
  static const std::array<const char*, kAgentColumns> kTitles = {
      "Κωδ. εταιρίας",  "ΑΦΜ",          "Επωνυμία",       "Χρήστες συστήματος",
      "ΦΗΜ",            "Προφίλ ΕΣΟΔΑ", "Προφίλ ΕΞΟΔΑ",   "Υπαγωγή ΦΠΑ",
      "Τύπος",          "Saltmere χρήση", "Κωδικός χρήστη Ostrel", "Κλειδί συνδρομής Ostrel",
      "Χρήστης παρόχου (email)", "Κλειδί συνδρομής παρόχου", "Συνθηματικό παρόχου", "Συνθηματικό λογαριασμού"};
  return kTitles;
}

tPROFILENAMES ReadProfileNames(cSQLITE3& db) {
  return ReadIdTexts(db, "SELECT PROFILEID, PVALUE FROM myprofile WHERE PNAME='PROFINAME' ");
}

// The id stays in front so that LeadingNumber can read it back in CollectAgents: 2 with a known
// name becomes "2 Χονδρική" and is saved as 2 again. An id without a name shows as the bare
// number.
std::string ProfileCellText(int id, const tPROFILENAMES& names) {
  const auto it = names.find(id);
  return it == names.end() ? std::to_string(id) : std::to_string(id) + " " + it->second;
}

// Appends to out without clearing it, so a caller that reloads must empty the vector first. The
// user filter runs here and not in the SQL because USERS holds a list of names in one column.
void ReadAgentRows(cSQLITE3& db, bool isAdmin, const std::string& userName, const tPROFILENAMES& names,
                   std::vector<tAGENTROW>& out) {
  db.prepare("SELECT * from myagent ORDER BY AGENTID");
  while (db.stepQuery()) {
    if (!isAdmin && !NamesUser(db.getColumnText("USERS"), userName)) continue;
    tAGENTROW row;
    row[kAgId] = db.getColumnText("AGENTID");
    row[kAgCafm] = db.getColumnText("CAFM");
    row[kAgName] = db.getColumnText("CNAME");
    row[kAgUsers] = db.getColumnText("USERS");
    row[kAgDevices] = db.getColumnText("EAFDSS");
    row[kAgProfile] = ProfileCellText(IntegerOfText(db.getColumnText("PROFILEID")), names);
    row[kAgProfExp] = ProfileCellText(IntegerOfText(db.getColumnText("PROFEXPID")), names);
    row[kAgVatClass] = GetVatClassName(static_cast<unsigned>(IntegerOfText(db.getColumnText("VATCLASS"))));
    row[kAgChannel] = GetOstrelDevName(static_cast<unsigned>(IntegerOfText(db.getColumnText("OSTRELDEV"))));
    // Any stored number from 1 up shows as set. CollectAgents only asks whether the cell is empty,
    // so a stored 2 comes back as 1 after a save.
    row[kAgSaltmere] = IntegerOfText(db.getColumnText("USESALTMERE")) >= 1 ? "NAI" : "";
    row[kAgUserId] = db.getColumnText("MYUSERID");
    row[kAgSubKey] = db.getColumnText("MYSUBKEY");
    row[kAgProvId] = db.getColumnText("MYPROVID");
    row[kAgProvSubKey] = db.getColumnText("MYPROVSUBK");
    row[kAgProvPassword] = db.getColumnText("MYPASSWD");
    row[kAgAccountPassword] = db.getColumnText("AGENTPWD");
    out.push_back(row);
  }
  db.finalize();
}

// Works in two passes: the highest id must be known before the first new one is given out. With
// ids 1 and 2 and two blank rows, the blank ones get 3 and 4; gaps lower down are not filled. The
// VAT number is left empty, and until one is entered CollectAgents skips the row.
void FillNewAgentRows(std::vector<tAGENTROW>& rows, const std::string& userName) {
  int highest = 0;
  for (const tAGENTROW& row : rows) highest = std::max(highest, IntegerOfText(row[kAgId]));
  for (tAGENTROW& row : rows) {
    if (!row[kAgId].empty()) continue;
    row[kAgId] = std::to_string(++highest);
    row[kAgName] = "Νέα εταιρία";
    row[kAgUsers] = userName;
    row[kAgDevices] = "ALL";
    row[kAgProfile] = "1";
    row[kAgProfExp] = "";
    row[kAgVatClass] = GetVatClassName(0);
    row[kAgChannel] = GetOstrelDevName(1);
  }
}

// An equal id decides at once, even when the VAT numbers differ.
bool cEqualAgent::operator()(const cMYAGENT& other) const {
  if (other.AgentId == agent_.AgentId) return true;
  // The equal sizes checked here let the loop below advance both iterators while testing only one
  // of them for its end.
  if (other.Cafm != agent_.Cafm || other.Devices.size() != agent_.Devices.size()) return false;
  auto a = agent_.Devices.begin();
  for (auto b = other.Devices.begin(); b != other.Devices.end(); ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}

// passwords runs parallel to out, not to rows: passwords[i] belongs to out[i]. Skipped rows shift
// the positions, so the two vectors must be appended to together. After a false return both hold
// only the companies before the refused one.
bool CollectAgents(std::vector<tAGENTROW>& rows, std::vector<cMYAGENT>& out, std::vector<std::string>& passwords) {
  out.clear();
  passwords.clear();
  for (tAGENTROW& row : rows) {
    cMYAGENT a;
    a.Cafm = Trimmed(row[kAgCafm]);
    if (a.Cafm.empty()) continue;
    a.AgentId = IntegerOfText(row[kAgId]);
    // An empty id cell counts as 0 too. The 1 is also put into the row because
    // UpdateSpoolerParamFile derives its element name from the row, and must arrive at the same id
    // as the table.
    if (a.AgentId == 0) {
      a.AgentId = 1;
      row[kAgId] = "1";
    }
    a.Cname = Trimmed(row[kAgName]);
    a.Users = Trimmed(row[kAgUsers]);
    a.SetDevices(Trimmed(row[kAgDevices]));
    a.ProfileId = LeadingNumber(row[kAgProfile]);
    a.ProfExpId = LeadingNumber(row[kAgProfExp]);
    a.VatClass = GetVatClassIndex(row[kAgVatClass]);
    a.OstrelDev = GetOstrelDevIndex(row[kAgChannel]);
    a.UseSaltmere = !row[kAgSaltmere].empty();
    a.MyUserId = Trimmed(row[kAgUserId]);
    a.MySubKey = Trimmed(row[kAgSubKey]);
    a.MyProvId = Trimmed(row[kAgProvId]);
    a.MyProvSubK = Trimmed(row[kAgProvSubKey]);
    a.MyPasswd = Trimmed(row[kAgProvPassword]);
    if (utf8::Length(a.Cafm) != 9) {
      Warn("Ακατάλληλο ΑΦΜ: " + a.Cafm);
      return false;
    }
    // Each company is compared with the accepted ones before it, so the warning names the later of
    // the pair. Rows with ids 1 and 0 clash here as well, since the 0 has already become 1.
    for (const cMYAGENT& before : out) {
      if (cEqualAgent(before)(a)) {
        Warn("Ο ίδιος κωδικός σε περισσότερες εταιρίες: " + std::to_string(a.AgentId));
        return false;
      }
    }
    out.push_back(a);
    passwords.push_back(Trimmed(row[kAgAccountPassword]));
  }
  return true;
}

namespace {

// Writes the devices in the set's own order, so the stored text can differ from what was typed:
// "B1;a1 x;B1" is stored as "a1 x;B1".
std::string JoinDevices(const cMYAGENT& a) {
  std::string joined;
  for (const std::string& d : a.Devices) joined += (joined.empty() ? "" : ";") + d;
  return joined;
}

// Serves both the INSERT and the UPDATE of SaveAgents, which use the same sixteen parameter names.
// A column added to one statement needs its parameter in the other and a bind here.
void BindAgent(cSQLITE3& db, const cMYAGENT& a, const std::string& accountPassword) {
  db.bind(":AGENTID", a.AgentId);
  db.bind(":CAFM", a.Cafm);
  db.bind(":CNAME", a.Cname);
  db.bind(":USERS", a.Users);
  db.bind(":EAFDSS", JoinDevices(a));
  db.bind(":PROFILEID", a.ProfileId);
  db.bind(":PROFEXPID", a.ProfExpId);
  db.bind(":VATCLASS", a.VatClass);
  db.bind(":MYUSERID", a.MyUserId);
  db.bind(":MYSUBKEY", a.MySubKey);
  db.bind(":OSTRELDEV", a.OstrelDev);
  db.bind(":USESALTMERE", a.UseSaltmere ? 1 : 0);
  db.bind(":MYPROVID", a.MyProvId);
  db.bind(":MYPROVSUBK", a.MyProvSubK);
  db.bind(":MYPASSWD", a.MyPasswd);
  db.bind(":AGENTPWD", accountPassword);
}

}  // namespace

bool SaveAgents(std::vector<tAGENTROW>& rows) {
  try {
    cMYSQLITE3 db;
    std::vector<cMYAGENT> agents;
    std::vector<std::string> passwords;
    // Checking all rows before startTrans means that a refused row ends the save with no statement
    // run.
    if (!CollectAgents(rows, agents, passwords)) return false;
    db.startTrans();
    for (std::size_t i = 0; i < agents.size(); ++i) {
      const cMYAGENT& a = agents[i];
      // The count chooses between INSERT and UPDATE, so an existing company is changed in place.
      // Companies in the table that the rows do not mention are not touched.
      db.prepare("SELECT COUNT(*) FROM myagent  WHERE AGENTID=:AGENTID");
      db.bind(":AGENTID", a.AgentId);
      if (!db.stepQuery()) {
        Warn("Αποτυχία ανάγνωσης των εταιριών!");
        return false;  // the open transaction is rolled back with the connection
      }
      const int count = IntegerOfText(db.getColumnTextAt(0));
      db.finalize();
      if (count == 0) {
        db.prepare(
            "INSERT INTO myagent(AGENTID, CAFM, CNAME, USERS, EAFDSS, PROFILEID,  PROFEXPID, VATCLASS, MYUSERID, "
            "MYSUBKEY, OSTRELDEV, USESALTMERE, MYPROVID, MYPROVSUBK, MYPASSWD, AGENTPWD)  VALUES(:AGENTID, :CAFM, "
            ":CNAME, :USERS, :EAFDSS, :PROFILEID,  :PROFEXPID, :VATCLASS, :MYUSERID, :MYSUBKEY, :OSTRELDEV, "
            ":USESALTMERE, :MYPROVID, :MYPROVSUBK, :MYPASSWD, :AGENTPWD)");
      } else {
        db.prepare(
            "UPDATE myagent SET CAFM=:CAFM, CNAME=:CNAME, USERS=:USERS, EAFDSS=:EAFDSS,  PROFILEID=:PROFILEID, "
            "PROFEXPID=:PROFEXPID, VATCLASS=:VATCLASS, MYUSERID=:MYUSERID,  MYSUBKEY=:MYSUBKEY, OSTRELDEV=:OSTRELDEV, "
            "USESALTMERE=:USESALTMERE, MYPROVID=:MYPROVID, MYPROVSUBK=:MYPROVSUBK,  MYPASSWD=:MYPASSWD, "
            "AGENTPWD=:AGENTPWD  WHERE AGENTID=:AGENTID");
      }
      BindAgent(db, a, passwords[i]);
      db.stepDo();
    }
    UpdateSpoolerParamFile(rows);  // optional for the companies: its failure is shown, the save goes on
    if (!db.completeTrans()) {
      Warn("Σφάλμα βάσης δεδομένων: οι εταιρίες δεν αποθηκεύτηκαν");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    // The connection left its scope before this handler runs, so a transaction still open has
    // already been rolled back when the message appears.
    Warn(e.what());
    return false;
  }
}

bool UpdateSpoolerParamFile(const std::vector<tAGENTROW>& rows) {
  cPARAM2 param;
  if (!param.Root) {
    Warn("Σφάλμα ανάγνωσης του αρχείου παραμέτρων: " + param.ErrorText);
    return false;
  }
  pugi::xml_node users = param.FindPath("OstrelUser", true);
  pugi::xml_node keys = param.FindPath("OstrelSubKey", true);
  // Both lists are emptied and rebuilt, so an element whose company is not among the rows does not
  // linger.
  XmlRemoveChildren(users, nullptr);
  XmlRemoveChildren(keys, nullptr);
  for (const tAGENTROW& row : rows) {
    if (Trimmed(row[kAgCafm]).empty()) continue;
    // The underscore is needed because an XML element name cannot begin with a digit: company 12
    // is written as "_12".
    const std::string child = "_" + std::to_string(IntegerOfText(row[kAgId]));
    XmlSetChildText(users, child, Trimmed(row[kAgUserId]));
    XmlSetChildText(keys, child, Trimmed(row[kAgSubKey]));
  }
  const std::string file = Env().SettingsFile;
  CloseToOthers(file);  // before the backup copy is taken of it
  const bool saved = param.Save(file, true);
  // Runs before the result is tested, so the mode is also narrowed after a failed save.
  CloseToOthers(file);
  if (!saved) {
    Warn("Σφάλμα αποθήκευσης του αρχείου παραμέτρων: " + param.ErrorText);
    return false;
  }
  return true;
}

// Counts, asks and deletes in separate steps. Each try block has its own connection, so none is
// held open while the question waits for an answer.
bool DeleteAgent(int agentId) {
  // Starts as true so that the company counts as having records until a query proves otherwise; an
  // exception or a missing result row therefore refuses the deletion.
  bool hasData = true;
  try {
    cMYSQLITE3 db;
    db.prepare("SELECT COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID");
    db.bind(":AGENTID", agentId);
    hasData = !db.stepQuery() || IntegerOfText(db.getColumnTextAt(0)) > 0;
  } catch (const std::exception& e) {
    Warn(e.what());
  }
  if (hasData) {
    Warn("Η εταιρία #" + std::to_string(agentId) + " έχει εγγραφές και δεν μπορεί να διαγραφεί!");
    return false;
  }
  if (ShowMsgBox("Διαγραφή της εταιρίας #" + std::to_string(agentId) + "?", kDataQuestion) != IDYES) return false;
  try {
    cMYSQLITE3 db;
    db.prepare("DELETE FROM myagent WHERE AGENTID=:AGENTID");
    db.bind(":AGENTID", agentId);
    db.stepDo();
    return true;
  } catch (const std::exception& e) {
    Warn(e.what());
    return false;
  }
}

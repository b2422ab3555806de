/*
 * Supplies the company list of the main window, the choice of the company to start with and the
 * details shown for one company. CheckAndSelect loads the rows through LoadAgentGrid, warns about
 * tax numbers of the wrong length and then picks a row; the other row methods work on the list
 * that was loaded last. An empty list gets a placeholder row for a new company, which is kept out
 * of the listed ids. Database errors while reading are shown in a box and not passed on to the
 * caller.
 */
#include "desktop/mainwindow/agent_selection.h"

#include <exception>

#include "data/agent.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/utf8.h"

bool UserAllowed(const std::string& users, const std::string& userName) {
  const cANSISTRSPLIT parts(users, ";");
  for (int i = 0; i < parts.Count(); ++i) {
    if (EqualsNoCase(parts.Item(i), userName)) return true;
  }
  return false;
}

// One star per character and not per byte: "κλειδί" takes 12 bytes in UTF-8 but gives 6 stars. An
// empty secret stays empty, so the user can see that none is set.
std::string MaskSecret(const std::string& text) { return std::string(utf8::Length(text), '*'); }

// The order must match the values filled in ReadAgentDetails, as the two lists are paired by
// position alone. There are 15 in each.
const std::vector<std::string>& AgentDetailCaptions() {
  static const std::vector<std::string> captions = {
      "Χρήστες συστήματος", "ΦΗΜ", "Προφίλ ΕΣΟΔΑ", "Προφίλ ΕΞΟΔΑ", "Υπαγωγή ΦΠΑ",
      "Χρήση Saltmere", "Κωδικός χρήστη Ostrel", "Κλειδί συνδρομής Ostrel", "Χρήστης παρόχου (email)",
      "Κλειδί συνδρομής παρόχου", "Συνθηματικό παρόχου", "Δ/νση Οδός", "Δ/νση Αριθμός", "Δ/νση Τ.Κ.",
      "Δ/νση Πόλη"};
  return captions;
}

void cAGENTSELECTION::LoadAgentGrid(cSQLITE3& db, bool isAdmin, const std::string& userName) {
  Rows.clear();
  try {
    db.prepare("SELECT AGENTID, CAFM, CNAME, OSTRELDEV, USERS from myagent ORDER BY AGENTID");
    while (db.stepQuery()) {
      // An administrator sees each company; others see just those whose user list names them,
      // without regard to case.
      if (!isAdmin && !UserAllowed(db.getColumnText("USERS"), userName)) continue;
      Rows.push_back({db.getColumnText("AGENTID"), db.getColumnText("CAFM"), db.getColumnText("CNAME"),
                      GetOstrelDevName(static_cast<unsigned>(TextToInt(db.getColumnText("OSTRELDEV"))))});
    }
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
  }
  // This row carries the id 1 without standing for a stored company, so code that looks up ids
  // must test its placeholder flag.
  if (Rows.empty()) Rows.push_back({"1", "", "Νέα εταιρία", GetOstrelDevName(1), true});
}

// Gives 0 for a row outside the list, the same value CheckAndSelect returns when it selects
// nothing.
int cAGENTSELECTION::RowAgentId(int row) const {
  if (row < 0 || row >= static_cast<int>(Rows.size())) return 0;
  return TextToInt(Rows[row].id);
}

int cAGENTSELECTION::CheckAndSelect(cSQLITE3& db, bool isAdmin, const std::string& userName, int preferredAgentId,
                                    int& selectedRow) {
  selectedRow = -1;
  LoadAgentGrid(db, isAdmin, userName);
  while (Rows.size() > 1 && Trim(Rows.back().cafm).empty()) Rows.pop_back();
  for (const sAGENTROW& row : Rows) {
    const std::string vat(Trim(row.cafm));
    // Only the length is tested, and the row stays in the list and can still be selected after the
    // warning.
    if (!vat.empty() && vat.size() != 9) ShowMsgBox("Λάθος στον ΑΦΜ (όχι 9 ψηφία): " + vat, kWarningBox);
  }
  int agentId = 0;
  // The preferred company wins even when its tax number is blank, provided it is among the rows
  // this user may see.
  if (preferredAgentId > 0) {
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      if (!Rows[i].placeholder && RowAgentId(static_cast<int>(i)) == preferredAgentId) {
        selectedRow = static_cast<int>(i);
        agentId = preferredAgentId;
        break;
      }
    }
  }
  // Otherwise the first row with a tax number is taken. If there is none, the result is 0 and
  // selectedRow stays -1.
  if (agentId == 0) {
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      if (!Trim(Rows[i].cafm).empty()) {
        selectedRow = static_cast<int>(i);
        agentId = RowAgentId(selectedRow);
        break;
      }
    }
  }
  return agentId;
}

std::set<int> cAGENTSELECTION::ListedAgentIds() const {
  std::set<int> ids;
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    if (!Rows[i].placeholder) ids.insert(RowAgentId(static_cast<int>(i)));
  }
  return ids;
}

bool cAGENTSELECTION::ReadAgentDetails(cSQLITE3& db, int agentId, std::vector<std::string>& values) {
  try {
    // The left joins keep the company's row when a profile has no PROFINAME entry; only the name
    // after the profile's number is then blank.
    db.prepare(
        "SELECT T1.*, T2.PVALUE AS PROINCOME, T3.PVALUE AS PROEXPENSES FROM myagent T1  LEFT JOIN myprofile T2 ON "
        "(T2.PROFILEID=T1.PROFILEID AND T2.PNAME='PROFINAME')  LEFT JOIN myprofile T3 ON "
        "(T3.PROFILEID=T1.PROFEXPID AND T3.PNAME='PROFINAME')  WHERE T1.AGENTID=:AGENTID");
    db.bind(":AGENTID", agentId);
    if (!db.stepQuery()) return false;
    auto col = [&](const char* name) { return db.getColumnText(name); };
    values = {
        col("USERS"),
        col("EAFDSS"),
        col("PROFILEID") + " " + col("PROINCOME"),
        col("PROFEXPID") + " " + col("PROEXPENSES"),
        GetVatClassName(static_cast<unsigned>(TextToInt(col("VATCLASS")))),
        TextToInt(col("USESALTMERE")) > 0 ? "NAI" : "",
        col("MYUSERID"),
        MaskSecret(col("MYSUBKEY")),
        col("MYPROVID"),
        MaskSecret(col("MYPROVSUBK")),
        MaskSecret(col("MYPASSWD")),
        col("CADDRSTREET"),
        col("CADDRNUMBER"),
        col("CADDRZIP"),
        col("CADDRCITY"),
    };
    // Steps the statement to its end, though only the first row is used.
    while (db.stepQuery()) {
    }
    return true;
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    return false;
  }
}

// An empty result means the connection works. A failure without a text of its own gets a fixed
// one, so it cannot be mistaken for success.
std::string TestDatabaseConnection() {
  cSQLITE3 probe("TForm1::CheckDatabaseAndSelectAgent", GetRecordDbConnection(), false);
  if (!probe.prepare("SELECT 1") || !probe.stepQuery()) {
    return probe.lastError.empty() ? std::string("χωρίς σύνδεση") : probe.lastError;
  }
  return {};
}

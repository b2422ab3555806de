// The helper of the demo script: prepares the demo's records database with the companies of a demo data
// folder, reports the records the processor took in, and posts the processor its close message.
#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "data/agent.h"
#include "data/json_reader.h"
#include "data/db_connection.h"
#include "data/schema.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/utf8.h"
#include "platform/window_messages.h"
#include "records/device_cancel.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "tests/tools/manifest_companies.h"

namespace {

void Usage() {
  std::cerr << "usage: brindle_demo seed DBFILE MANIFEST   create the tables and the manifest's companies\n"
               "       brindle_demo report DBFILE            print the records per company and type\n"
               "       brindle_demo channels DBFILE          first company direct (sender command), the others\n"
               "                                             through the provider stand-in\n"
               "       brindle_demo pending DBFILE           print the number of documents still waiting for their mark\n"
               "       brindle_demo marks DBFILE             list every document with its channel and mark, or why\n"
               "                                             it was refused\n"
               "       brindle_demo check DBFILE             count the records, those marked and those left without a\n"
               "                                             mark; exit code 1 when a document or cancellation that\n"
               "                                             is sent has no mark\n"
               "       brindle_demo close                    post WM_CLOSE to the running processor\n";
}

// Creates the tables first, as the companies go into them. A failing step returns 1 and undoes
// nothing: with an unreadable manifest the tables stay, without companies.
int Seed(const std::string& dbFile, const std::string& manifest) {
  const cDBCONNECTION records(dbFile);
  std::string error;
  if (!CreateOstrelDbTables(records, error)) {
    std::cerr << "brindle_demo: cannot create the tables in " << dbFile << ": " << error << "\n";
    return 1;
  }
  std::ifstream in(manifest);
  if (!in) {
    std::cerr << "brindle_demo: cannot read " << manifest << "\n";
    return 1;
  }
  cSQLITE3 db("brindle_demo", records, false);
  const tPROFILERULES profile = DemoDocumentsProfile();
  const int companies = StoreManifestCompanies(db, in, profile, error);
  if (companies < 0) {
    std::cerr << "brindle_demo: " << error << "\n";
    return 1;
  }
  std::cout << "Companies: " << companies << ", import profile rules: " << profile.size() << "\n";
  return 0;
}

// Pads to a width in characters, not bytes: the names are Greek.
std::string Pad(const std::string& text, std::size_t width) {
  // printf's own %-36s would count bytes: a name of 3 Greek letters takes 6 bytes in UTF-8 and
  // would get 3 spaces too few. Here width 5 gives it 2 spaces. Longer text comes back uncut and
  // pushes the later columns right.
  const std::size_t chars = utf8::Length(text);
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

int Report(const std::string& dbFile) {
  cSQLITE3 db("brindle_demo", cDBCONNECTION(dbFile), false);
  // The LEFT JOIN keeps records whose AGENTID has no row in myagent, so the total covers the whole
  // ostrel table.
  if (!db.prepare("SELECT o.AGENTID AS AGENTID, a.CAFM AS CAFM, a.CNAME AS CNAME, o.RECTYPE AS RECTYPE, "
                  "COUNT(*) AS N FROM ostrel o LEFT JOIN myagent a ON a.AGENTID = o.AGENTID "
                  "GROUP BY o.AGENTID, a.CAFM, a.CNAME, o.RECTYPE ORDER BY o.AGENTID, o.RECTYPE")) {
    std::cerr << "brindle_demo: " << db.lastError << "\n";
    return 1;
  }
  std::printf("%-10s %-36s %-24s %7s\n", "VAT no.", "Company", "Record type", "Records");
  int total = 0;
  while (db.stepQuery()) {
    const int n = std::stoi(db.getColumnText("N"));
    total += n;
    std::printf("%-10s %s %s %7d\n", db.getColumnText("CAFM").c_str(), Pad(db.getColumnText("CNAME"), 36).c_str(),
                Pad(GetRecTypeName(std::stoi(db.getColumnText("RECTYPE"))), 24).c_str(), n);
  }
  std::printf("Total: %d records\n", total);
  return 0;
}

// The first company sends directly through the sender command (platform credentials filled); the others
// through the provider, with the account the provider stand-in knows.
int Channels(const std::string& dbFile) {
  cSQLITE3 db("brindle_demo", cDBCONNECTION(dbFile), false);
  // The smallest AGENTID splits the table: of companies 3, 5 and 9, company 3 gets OSTRELDEV 0 and
  // the other two get 4. A failed first update skips the second. With no companies MIN is NULL,
  // neither update matches a row and the result is still 0.
  const bool ok =
      db.exec("UPDATE myagent SET OSTRELDEV=0, MYUSERID='demo-user', MYSUBKEY='demo-key', AGENTPWD='demo-pw' "
              "WHERE AGENTID=(SELECT MIN(AGENTID) FROM myagent)") &&
      db.exec("UPDATE myagent SET OSTRELDEV=4, MYPROVID='demo@quenbrook.test', MYPROVSUBK='sub-key-7781-secret', "
              "MYPASSWD='pw-5512-secret' WHERE AGENTID>(SELECT MIN(AGENTID) FROM myagent)");
  if (!ok) {
    std::cerr << "brindle_demo: " << db.lastError << "\n";
    return 1;
  }
  return 0;
}

// What is still waiting: documents without a mark that are still due (not tried yet, held by a sender, tried
// in passing and due again after a pause, or accepted and waiting until the answer has become the mark; a
// refused document, or one tried without an answer, waits for nobody but the operator), device cancellations
// not yet paired or whose cancellation is not made yet, and cancellations without a mark that are still due.
int Pending(const std::string& dbFile) {
  // Shared by the first and last counts below. The alternatives stay inside one pair of
  // parentheses because AND binds tighter than OR; without them a row that already has its mark,
  // or one of another type, could be counted.
  const std::string waiting = "(MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='' OR ISREADY IS NOT NULL OR "
                              "(RETVAL=0 AND RETDATA LIKE '%<statusCode>Success</statusCode>%') OR " +
                              DueAfterPause() + ")";
  cSQLITE3 db("brindle_demo", cDBCONNECTION(dbFile), false);
  // Four counts added inside SQL give one number: 2 due documents, 0 unpaired and 1 paired device
  // cancellation and 1 due cancellation print 4. A paired one counts until a RECTYPE 6 record of
  // the same company holds the linked document's mark in XMLTOSEND. It drops out when the linked
  // document S has an answer but a NULL mark, as there is then no mark to cancel.
  if (!db.prepare("SELECT (SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND OWNOTHER=1 AND XFLAG IS NULL AND " +
                  waiting + ")"
                  " + (SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND XFLAG=" + std::to_string(kXFlagUnexamined) + ")"
                  " + (SELECT COUNT(*) FROM ostrel T1 JOIN ostrel S ON S.RID=T1.XFLAG WHERE T1.RECTYPE=1 AND "
                  "T1.XFLAG > 0 AND (S.RETDATA IS NULL OR S.MARK IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM ostrel C "
                  "WHERE C.RECTYPE=6 AND C.AGENTID=S.AGENTID AND C.XMLTOSEND=S.MARK))"
                  " + (SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6 AND " + waiting + ")") ||
      !db.stepQuery()) {
    std::cerr << "brindle_demo: " << db.lastError << "\n";
    return 1;
  }
  std::printf("%s\n", db.getColumnTextAt(0).c_str());
  return 0;
}

// Why a document has no mark: the messages of the platform's error answer, the provider's error message,
// or the stored text as it is.
std::string RefusalText(const std::string& answer) {
  pugi::xml_document xml;
  // Errors with the messages A and B come out as "A; B". XML without any message falls through to
  // the JSON attempt.
  if (xml.load_string(answer.c_str())) {
    std::string text;
    for (pugi::xml_node error : xml.document_element().child("response").child("errors").children("error"))
      text += (text.empty() ? "" : "; ") + std::string(error.child_value("message"));
    if (!text.empty()) return text;
  }
  // An exception from parsing or decoding is dropped, so an answer in neither format is returned
  // as stored.
  try {
    const json::jobject root = json::jobject::ParseString(answer);
    if (root.HasKey("errorMessage")) return json::DecodeJsonString(root.Get("errorMessage"));
  } catch (const std::exception&) {
  }
  return answer;
}

int Marks(const std::string& dbFile) {
  cSQLITE3 db("brindle_demo", cDBCONNECTION(dbFile), false);
  if (!db.prepare("SELECT o.RID AS RID, o.RECTYPE AS RECTYPE, a.CAFM AS CAFM, a.OSTRELDEV AS DEV, o.MARK AS MARK, "
                  "o.AUTHCODE AS AUTHCODE, o.RETDATA AS RETDATA, o.XFLAG AS XFLAG, o.XMLTOSEND AS XMLTOSEND "
                  "FROM ostrel o LEFT JOIN myagent a ON a.AGENTID = o.AGENTID WHERE o.RECTYPE IN (1, 6) ORDER BY o.RID")) {
    std::cerr << "brindle_demo: " << db.lastError << "\n";
    return 1;
  }
  std::printf("%5s %-10s %-21s %-16s %s\n", "RID", "VAT no.", "Channel", "MARK", "Provider auth. code");
  while (db.stepQuery()) {
    const std::string mark = db.getColumnText("MARK");
    const std::string answer = db.getColumnText("RETDATA");
    const std::string xflag = db.getColumnText("XFLAG");
    const bool cancelling = !xflag.empty();
    const bool tried = mark.empty() && answer == kTriedNoAnswer;
    const bool refused = mark.empty() && !answer.empty() && !tried;
    // The order of the tests matters: a device cancellation with a stored refusal shows
    // "(refused)" and still gets its link line below. XFLAG is tested before the mark, so a mark
    // on such a record is not shown.
    const char* shown = tried ? "(tried, no answer)" : refused ? "(refused)" : cancelling ? "(device cancel)"
                        : mark.empty() ? "(none yet)" : mark.c_str();
    // The leading 0 keeps stoi from throwing on an empty DEV: "" becomes "0", and "4" becomes
    // "04", read in decimal as 4. An empty DEV therefore shows the name for 0.
    std::printf("%5s %-10s %s %-16s %s\n", db.getColumnText("RID").c_str(), db.getColumnText("CAFM").c_str(),
                Pad(GetOstrelDevName(static_cast<unsigned>(std::stoi("0" + db.getColumnText("DEV")))), 21).c_str(),
                shown, db.getColumnText("AUTHCODE").c_str());
    if (refused) std::printf("      refused: %s\n", RefusalText(answer).c_str());
    if (cancelling) {
      const long long link = std::stoll(xflag);
      // XFLAG holds either the RID of the document to cancel or a state value, so it is classified
      // first. The joined string is a temporary that lives until the printf call ends, which keeps
      // its c_str() valid there.
      std::printf("      %s\n", IsCancelLink(link) ? ("cancels the document of RID " + xflag).c_str()
                                   : link == kXFlagUnexamined ? "not paired yet"
                                                              : "its document was not found");
    }
    // A cancellation keeps the mark of the document it cancels in XMLTOSEND, the field Pending
    // also matches on.
    if (db.getColumnText("RECTYPE") == "6")
      std::printf("      cancellation of the document with MARK %s\n", db.getColumnText("XMLTOSEND").c_str());
  }
  return 0;
}

int Close() {
  const platform::WindowHandle window = platform::FindWindowSocket("Brindle");
  if (!window) {
    std::cerr << "brindle_demo: no running processor found\n";
    return 1;
  }
  platform::WindowMessage message;
  message.message = platform::WM_CLOSE;
  int error = 0;
  // Success means only that the message was posted. Nothing here waits for the processor to stop,
  // so a caller that needs it gone must wait itself.
  if (!platform::PostWindowMessage(window, message, &error)) {
    std::cerr << "brindle_demo: the close message could not be posted, error " << error << "\n";
    return 1;
  }
  return 0;
}

// The demo's end: every record that is sent (all but a device's cancelling documents) carries its mark.
int Check(const std::string& dbFile) {
  cSQLITE3 db("brindle_demo", cDBCONNECTION(dbFile), false);
  // The third sum covers only types 1 and 6 and leaves out records with an XFLAG; the second
  // counts marks on records of every type.
  if (!db.prepare("SELECT COUNT(*), SUM(CASE WHEN LEN(MARK) > 0 THEN 1 ELSE 0 END), SUM(CASE WHEN (MARK IS NULL OR "
                  "MARK='') AND XFLAG IS NULL AND RECTYPE IN (1, 6) THEN 1 ELSE 0 END) FROM ostrel") ||
      !db.stepQuery()) {
    std::cerr << "brindle_demo: " << db.lastError << "\n";
    // Exit code 1 is kept for unmarked records, so a database error returns 2 here, unlike in the
    // other commands.
    return 2;
  }
  // SUM over an empty table is NULL where COUNT gives 0. Turning the empty text into "0" makes an
  // empty database print three zeros and return 0.
  const std::string unmarked = db.getColumnTextAt(2).empty() ? "0" : db.getColumnTextAt(2);
  std::printf("%s records, %s documents marked, %s sent without a mark\n", db.getColumnTextAt(0).c_str(),
              db.getColumnTextAt(1).empty() ? "0" : db.getColumnTextAt(1).c_str(), unmarked.c_str());
  return unmarked == "0" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  PrepareAppDataDirs();  // lines the wrapper logs go to the demo's data folder
  // A command needs its exact number of words: seed takes 3 with its own name, close takes 1.
  // Anything else, such as report without a file, ends in the usage text and exit code 2.
  if (args.size() == 3 && args[0] == "seed") return Seed(args[1], args[2]);
  if (args.size() == 2 && args[0] == "report") return Report(args[1]);
  if (args.size() == 2 && args[0] == "channels") return Channels(args[1]);
  if (args.size() == 2 && args[0] == "pending") return Pending(args[1]);
  if (args.size() == 2 && args[0] == "marks") return Marks(args[1]);
  if (args.size() == 2 && args[0] == "check") return Check(args[1]);
  if (args.size() == 1 && args[0] == "close") return Close();
  Usage();
  return 2;
}

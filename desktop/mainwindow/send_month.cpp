#include "desktop/mainwindow/send_month.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/environ.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "transmission/local_proxy.h"

namespace {

const char* kMonthFilter = " AND DATEPART(year, SUBMISSION)=:YEAR AND DATEPART(month, SUBMISSION)=:MONTH ";
// An answer that says the document arrived, not yet read into its mark, is kept: it is not sent again.
const char* kNotArrived = " AND (RETVAL IS NULL OR RETVAL<>0 OR RETDATA IS NULL OR RETDATA='')";

void BindMonth(const sSENDMONTH& send) {
  DbCheck(*send.db, send.db->bind(":AGENTID", send.agentId));
  DbCheck(*send.db, send.db->bind(":YEAR", send.year));
  DbCheck(*send.db, send.db->bind(":MONTH", send.month));
}

// The condition "of the company's month" for the claim statements.
std::string MonthCondition(const sSENDMONTH& send) {
  return "AGENTID=" + std::to_string(send.agentId) + " AND DATEPART(year, SUBMISSION)=" + std::to_string(send.year) +
         " AND DATEPART(month, SUBMISSION)=" + std::to_string(send.month);
}

}  // namespace

std::string SenderCommandLine(int agentId, int year, int month) {
  char line[2048];
  std::snprintf(line, sizeof line, "\"%s\" /AGENTID=%d /RECTYPE=0 /ISREADY=%d /SUBMISSION=%04d%02d /TIMEOUT=%d",
                MyGlobal.OstrelCmd.c_str(), agentId, Env().StationId, year % 10000, month % 100, MyGlobal.PostTimeout);
  return line;
}

sCLAIMSELECTION MonthSelection(const sSENDMONTH& send) {
  sCLAIMSELECTION selection;
  selection.station = Env().StationId;
  selection.claim = Env().StationId;
  selection.agentId = send.agentId;
  selection.recType = 0;  // every type of the month, as the command line asks
  selection.year = send.year;
  selection.month = send.month;
  return selection;
}

bool CleanupRetval(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  try {
    // Only what this program holds: the answers of a record another process sends are that one's.
    DbCheck(db, db.prepare(std::string("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL  WHERE "
                                       "AGENTID=:AGENTID AND ISREADY=:ISREADY AND CLAIMBY=:ISREADY AND ") +
                           HeldByThisProcess() + kMonthFilter + kNotArrived));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", Env().StationId));
    DbCheck(db, db.stepDo());
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(std::string("TForm1::CleanupRetval: Prepare database error: ") + e.what(), kWarningBox);
    return false;
  }
}

void DoSendDirect(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  const int station = Env().StationId;
  std::map<int, int> byOrigin;
  try {
    // A record under this station's claim that only the provider may take stops the batch, as it always did.
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                           " AND ISREADY=:ISREADY AND TAXORIG=2"));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", station));
    const bool providerOnly = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) > 0;
    db.finalize();
    if (providerOnly) {
      ShowMsgBox("Βρέθηκαν απρόσμενα εγγραφές με TAXORIG=2 (αποστολή μέσω παρόχου) στον ονομαστικό σταθμό!", kWarningBox);
      return;
    }
    // This program sends only what it holds itself: of the month's records queued for this station, those
    // it holds, and those whose holder has ended, become its own; what a running process holds is left to it.
    TakeOverQueued(db, station, station, MonthCondition(send), MyGlobal.ClaimStaleSeconds);
    DbCheck(db, db.prepare(std::string("SELECT TAXORIG, COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                           " AND ISREADY=:ISREADY AND CLAIMBY=:ISREADY AND " + HeldByThisProcess() + kNotArrived +
                           " GROUP BY TAXORIG"));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", station));
    while (DbNextRow(db)) byOrigin[IntFromText(db.getColumnTextAt(0))] += IntFromText(db.getColumnTextAt(1));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    ReleaseHeldClaims(db, station, MonthCondition(send));
    return;
  }
  // Nothing held: no command runs.
  if (byOrigin.empty()) return;
  int records = 0;
  for (const auto& [origin, count] : byOrigin) records += count;
  if (CleanupRetval(send)) {
    cPROXYRUN proxy;
    bool ready = true;
    if (send.ostrelDev >= kDevProxy) {
      if (MyGlobal.PhpExePath.empty() || ::access(MyGlobal.PhpExePath.c_str(), F_OK) != 0)
        ShowMsgBox("Η διαδρομή του PHP δεν έχει οριστεί (σωστά)!", kWarningBox);
      ready = PrepareLocalProxy(proxy);
    }
    if (ready) send.show(0, {}, SenderCommandLine(send.agentId, send.year, send.month), records);
    if (proxy.Running()) proxy.End();
  }
  // What the command did not send (its lease handed it back) is free again for any station.
  ReleaseHeldClaims(db, station, MonthCondition(send));
}

void DoSendProvider(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  const int station = Env().StationId;
  // The month's records queued for the provider that no running process holds.
  const std::set<int> held = TakeOverQueued(db, station, kClaimProvider, MonthCondition(send), MyGlobal.ClaimStaleSeconds);
  if (held.empty()) return;
  send.show(1, std::vector<int>(held.begin(), held.end()), "", static_cast<int>(held.size()));
  ReleaseProviderClaims(db, station, held);
}

bool DoSendMonth(const sSENDMONTH& send) {
  const std::string question = "Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #" +
                               std::to_string(send.agentId) + " για τον μήνα " + std::to_string(send.month) + "/" +
                               std::to_string(send.year) + ".\r\nΣυνέχεια;";
  if (ShowMsgBox(question, kDataQuestion) != IDYES) return false;
  // Answers that say a document arrived become marks first: such a record is never sent again.
  RefreshMarkData(*send.db);
  if (RepairIsready(*send.db, std::nullopt) <= 0) return false;
  if (MakeAllXmlToSend(*send.db, send.agentId) <= 0) return false;
  DoSendDirect(send);
  DoSendProvider(send);
  return true;
}

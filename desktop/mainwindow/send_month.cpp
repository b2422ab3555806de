#include "desktop/mainwindow/send_month.h"

#include <unistd.h>

#include <cstdio>
#include <map>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/environ.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "transmission/local_proxy.h"

namespace {

const char* kMonthFilter = " AND DATEPART(year, SUBMISSION)=:YEAR AND DATEPART(month, SUBMISSION)=:MONTH ";

void BindMonth(const sSENDMONTH& send) {
  DbCheck(*send.db, send.db->bind(":AGENTID", send.agentId));
  DbCheck(*send.db, send.db->bind(":YEAR", send.year));
  DbCheck(*send.db, send.db->bind(":MONTH", send.month));
}

}  // namespace

std::string SenderCommandLine(int agentId, int year, int month) {
  char line[2048];
  std::snprintf(line, sizeof line, "\"%s\" /AGENTID=%d /RECTYPE=0 /ISREADY=%d /SUBMISSION=%04d%02d /TIMEOUT=%d",
                MyGlobal.OstrelCmd.c_str(), agentId, Env().StationId, year % 10000, month % 100, MyGlobal.PostTimeout);
  return line;
}

bool CleanupRetval(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  try {
    DbCheck(db, db.prepare(std::string("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL  WHERE "
                                       "AGENTID=:AGENTID AND ISREADY=:ISREADY ") + kMonthFilter));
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
  std::map<int, int> byOrigin;
  try {
    DbCheck(db, db.prepare(std::string("SELECT TAXORIG, COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                           " AND ISREADY=:ISREADY  GROUP BY TAXORIG"));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", Env().StationId));
    while (DbNextRow(db)) byOrigin[IntFromText(db.getColumnTextAt(0))] += IntFromText(db.getColumnTextAt(1));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return;
  }
  if (byOrigin.empty()) return;
  if (byOrigin.count(kOrigForceProvider)) {
    ShowMsgBox("Found unexpected TAXORIG=2 with nominal stationid!", kWarningBox);
    return;
  }
  int records = 0;
  for (const auto& [origin, count] : byOrigin) records += count;
  cPROXYRUN proxy;
  if (send.ostrelDev >= kDevProxy) {
    if (MyGlobal.PhpExePath.empty() || ::access(MyGlobal.PhpExePath.c_str(), F_OK) != 0)
      ShowMsgBox("Η διαδρομή του PHP δεν έχει οριστεί (σωστά)!", kWarningBox);
    if (!PrepareLocalProxy(proxy)) return;
  }
  send.show(0, {}, SenderCommandLine(send.agentId, send.year, send.month), records);
  if (proxy.Running()) proxy.End();
}

void DoSendProvider(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  std::vector<int> rids;
  try {
    DbCheck(db, db.prepare(std::string("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID AND MARK IS NULL ") + kMonthFilter +
                           " AND ISREADY=201"));
    BindMonth(send);
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return;
  }
  if (rids.empty()) return;
  send.show(1, rids, "", static_cast<int>(rids.size()));
}

bool DoSendMonth(const sSENDMONTH& send) {
  const std::string question = "Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #" +
                               std::to_string(send.agentId) + " για τον μήνα " + std::to_string(send.month) + "/" +
                               std::to_string(send.year) + ".\r\nΣυνέχεια;";
  if (ShowMsgBox(question, kDataQuestion) != IDYES) return false;
  if (RepairIsready(*send.db, std::nullopt) <= 0) return false;
  if (!CleanupRetval(send)) return false;
  if (MakeAllXmlToSend(*send.db, send.agentId) <= 0) return false;
  DoSendDirect(send);
  DoSendProvider(send);
  return true;
}

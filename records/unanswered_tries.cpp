#include "records/unanswered_tries.h"

#include "data/sqlite3_wrapper.h"
#include "records/record_model.h"

bool SetAsideUnansweredTries(cSQLITE3& db, const std::string& held, std::chrono::steady_clock::duration since,
                             const std::string& who, std::vector<int>* setAside) {
  // A second more than the command ran: the try's time is the database's, stamped a moment after it started.
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count() + 2;
  const std::string where = " WHERE (" + held + ") AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR "
                            "RETDATA='') AND LASTSENT IS NOT NULL AND LASTSENT >= DATEADD(SECOND, -" +
                            std::to_string(seconds) + ", GETDATE())";
  std::vector<int> rids;
  try {
    // Read and changed in one short transaction: an answer stored meanwhile is not set aside, nor said.
    DbCheck(db, db.startTrans());
    DbCheck(db, db.prepare("SELECT RID FROM ostrel" + where + " ORDER BY RID"));
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
    if (!rids.empty()) {
      DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + ", RETDATA='" +
                             kTriedNoAnswer + "', ISREADY=NULL, CLAIMBY=NULL, CLAIMTIME=NULL, CLAIMPID=NULL, "
                             "CLAIMSTART=NULL" + where));
      DbCheck(db, db.stepDo());
      db.finalize();
    }
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed(who.c_str(), std::string("the records the sender command tried without an answer could not be set "
                                      "aside: ") + e.what());
    return false;
  }
  for (int rid : rids) {
    LogNamed(who.c_str(), "RID=" + std::to_string(rid) + ": " + kTriedNoAnswer +
                              ": the sender command handed it over but stored no answer; not sent again until its "
                              "answer is stored or it is made ready again by hand");
  }
  if (setAside) *setAside = rids;
  return true;
}

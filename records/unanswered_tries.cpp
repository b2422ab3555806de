#include "records/unanswered_tries.h"

#include "data/sqlite3_wrapper.h"
#include "records/claims.h"
#include "records/record_model.h"

std::string TriedNoAnswerSet() {
  return "RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + ", RETDATA='" + kTriedNoAnswer + "', ONLINECUT=NULL, " +
         kClaimFreed;
}

std::string TriedNoAnswerLine(int rid, const std::string& whose) {
  return "RID=" + std::to_string(rid) + ": " + kTriedNoAnswer + ": " + whose +
         " handed it over but stored no answer, and nothing of it runs any more; not sent again until its answer is "
         "stored or it is made ready again by hand";
}

std::vector<int> SetAsideTriedUnderClaim(cSQLITE3& db, const std::string& held, const char* who,
                                         const std::string& whose) {
  const std::string where = " WHERE (" + held + ") AND " + kTriedUnderClaim;
  std::vector<int> rids;
  const bool own = !db.inTransaction();
  try {
    // Read and changed together: an answer stored meanwhile is neither set aside nor said.
    if (own) DbCheck(db, db.startTrans());
    DbCheck(db, db.prepare("SELECT RID FROM ostrel" + where + " ORDER BY RID"));
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
    if (!rids.empty()) {
      DbCheck(db, db.prepare("UPDATE ostrel SET " + TriedNoAnswerSet() + where));
      DbCheck(db, db.stepDo());
      db.finalize();
    }
    if (own) DbCheck(db, db.completeTrans());
  } catch (...) {
    db.finalize();
    if (own && db.inTransaction()) db.abortTrans();
    throw;
  }
  for (int rid : rids) LogNamed(who, TriedNoAnswerLine(rid, whose));
  return rids;
}

bool SetAsideUnansweredTries(cSQLITE3& db, const std::string& held, std::chrono::steady_clock::time_point handedAt,
                             const std::string& who, std::vector<int>* setAside) {
  // The try's time is the database's: the hand-over is placed that long before the database's time now, read
  // once the transaction holds the database (its wait for another writer must not shorten the window), with
  // two seconds more for the command's start.
  auto where = [&] {
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - handedAt).count() + 2;
    return " WHERE (" + held + ") AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='') AND LASTSENT IS "
           "NOT NULL AND LASTSENT >= DATEADD(SECOND, -" + std::to_string(seconds) + ", GETDATE())";
  };
  std::vector<int> rids;
  try {
    // Read and changed in one short transaction: an answer stored meanwhile is not set aside, nor said.
    DbCheck(db, db.startTrans());
    const std::string window = where();
    DbCheck(db, db.prepare("SELECT RID FROM ostrel" + window + " ORDER BY RID"));
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
    if (!rids.empty()) {
      DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + ", RETDATA='" +
                             kTriedNoAnswer + "', " + kClaimFreed + window));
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

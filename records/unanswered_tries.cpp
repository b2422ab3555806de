/*
 * Moves records tried without an answer into a state of their own: SetAsideTriedUnderClaim
 * collects their ids, updates them with the SET list of TriedNoAnswerSet and logs a
 * TriedNoAnswerLine for each, while RidRanges shortens id lists.
 */
#include "records/unanswered_tries.h"

#include <algorithm>

#include "data/sqlite3_wrapper.h"
#include "records/claims.h"
#include "records/record_model.h"

// The text put in RETDATA ends the match with kTriedUnderClaim, so a later pass does not pick the
// record up again.
std::string TriedNoAnswerSet() {
  return "RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + ", RETDATA='" + kTriedNoAnswer + "', ONLINECUT=NULL, " +
         kClaimFreed;
}

std::string TriedNoAnswerLine(int rid, const std::string& whose, bool mayRun) {
  return "RID=" + std::to_string(rid) + ": " + kTriedNoAnswer + ": " + whose +
         (mayRun ? std::string(" handed it over and has stored no answer yet (it may still do so)")
                 : std::string(" handed it over but stored no answer, and nothing of it runs any more")) +
         "; not sent again until its answer is stored or it is made ready again by hand";
}

std::vector<int> SetAsideTriedUnderClaim(cSQLITE3& db, const std::string& held, const char* who,
                                         const std::string& whose) {
  // The parentheses keep an OR inside held from bypassing the second condition.
  const std::string where = " WHERE (" + held + ") AND " + kTriedUnderClaim;
  std::vector<int> rids;
  const bool own = !db.inTransaction();
  try {
    // Read and changed together: an answer stored meanwhile is neither set aside nor said.
    if (own) DbCheck(db, db.startTrans());
    // The ids are read first: after the UPDATE the same condition no longer finds these records.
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
    // A caller's transaction is left for the caller to roll back.
    if (own && db.inTransaction()) db.abortTrans();
    throw;
  }
  // With a transaction of its own, nothing is logged until the commit has succeeded.
  for (int rid : rids) LogNamed(who, TriedNoAnswerLine(rid, whose));
  return rids;
}

std::string RidRanges(std::vector<int> rids) {
  std::sort(rids.begin(), rids.end());
  // A repeated id would split a run, which needs steps of exactly one.
  rids.erase(std::unique(rids.begin(), rids.end()), rids.end());
  std::string text = rids.size() == 1 ? "RID " : "RIDs ";
  int runs = 0;
  for (std::size_t i = 0; i < rids.size();) {
    std::size_t j = i;
    while (j + 1 < rids.size() && rids[j + 1] == rids[j] + 1) ++j;
    // The 31st run becomes the ellipsis.
    if (++runs > 30) return text + ", ...";
    if (runs > 1) text += ", ";
    text += std::to_string(rids[i]);
    if (j > i) text += "-" + std::to_string(rids[j]);
    i = j + 1;
  }
  return text;
}

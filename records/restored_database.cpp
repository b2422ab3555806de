#include "records/restored_database.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <vector>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

// Whether the database lacks the row that says it is in use as it stands; false when the table is missing.
bool CameBack(cSQLITE3& db) {
  try {
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ") + kStateTable + " WHERE PNAME=:PNAME"));
    DbCheck(db, db.bind(":PNAME", std::string(kInUseRow)));
    const bool missing = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) == 0;
    db.finalize();
    return missing;
  } catch (const std::exception&) {
    db.finalize();
    tTABLESET tables;
    if (!db.inTransaction() && db.getDatabaseTables(tables) && !tables.count(kStateTable)) return false;
    throw;
  }
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

void UpdateEach(cSQLITE3& db, const std::string& set, const std::vector<int>& rids) {
  // In slices, so that no statement carries thousands of ids.
  constexpr std::size_t kSlice = 500;
  for (std::size_t from = 0; from < rids.size(); from += kSlice) {
    std::string ids;
    for (std::size_t i = from; i < rids.size() && i < from + kSlice; ++i)
      ids += (ids.empty() ? "" : ",") + std::to_string(rids[i]);
    DbCheck(db, db.prepare("UPDATE ostrel SET " + set + " WHERE RID IN (" + ids + ") AND (MARK IS NULL OR MARK='')"));
    DbCheck(db, db.stepDo());
    db.finalize();
  }
}

}  // namespace

int SettleRestoredDatabase(cSQLITE3& db, const char* who) {
  try {
    if (!CameBack(db)) return 0;
  } catch (const std::exception& e) {
    LogNamed(who, std::string("the records database's state cannot be read: ") + e.what());
    return -1;
  }
  std::vector<int> setAside, askFirst;
  try {
    DbCheck(db, db.startTrans());
    // One process settles it: another that found the same waits here, then finds the row written.
    DbCheck(db, db.lockKey("restored-database"));
    if (!CameBack(db)) {
      DbCheck(db, db.completeTrans());
      return 0;
    }
    // Every document a send path could have sent since the copy was taken: unmarked, without an answer of the
    // platform, or with a failure in passing that a later run tries again. A device's cancelling document is
    // never sent itself.
    DbCheck(db, db.prepare(std::string("SELECT T1.RID, T1.TAXORIG, T2.OSTRELDEV FROM ostrel T1 LEFT JOIN myagent T2 ON "
                                       "T2.AGENTID=T1.AGENTID WHERE T1.RECTYPE IN (1, 6) AND T1.OWNOTHER=1 AND "
                                       "(T1.MARK IS NULL OR T1.MARK='') AND T1.XFLAG IS NULL AND (T1.TESTDOC IS NULL OR "
                                       "T1.TESTDOC=0) AND (T1.RETDATA IS NULL OR T1.RETDATA='' OR ") +
                           DueAfterPause() + ") ORDER BY T1.RID"));
    while (DbNextRow(db)) {
      int channel = IntFromText(db.getColumnTextAt(2));
      MapDevByOrigin(channel, IntFromText(db.getColumnTextAt(1)));
      (channel == kDevProvider || channel == kDevProviderTest ? askFirst : setAside)
          .push_back(IntFromText(db.getColumnTextAt(0)));
    }
    db.finalize();
    UpdateEach(db, TriedNoAnswerSet(), setAside);
    // The provider knows a document by its identifier: a try noted makes the send ask for it first.
    UpdateEach(db, "LASTSENT=COALESCE(LASTSENT, '1900-01-01 00:00:00'), " + std::string(kClaimFreed), askFirst);
    // What the copy still shows claimed was held by processes of the time of the backup.
    DbCheck(db, db.prepare("UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE ISREADY IS NOT NULL"));
    DbCheck(db, db.stepDo());
    db.finalize();
    DbCheck(db, db.prepare(std::string("INSERT INTO ") + kStateTable + " (PNAME, PVALUE) VALUES (:PNAME, :PVALUE)"));
    DbCheck(db, db.bind(":PNAME", std::string(kInUseRow)));
    DbCheck(db, db.bind(":PVALUE", UtcNow()));
    DbCheck(db, db.stepDo());
    db.finalize();
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed(who, std::string("the records database came back from a backup and could not be settled; nothing is "
                              "sent from it: ") + e.what());
    return -1;
  }
  LogNamed(who, "the records database came back from a backup: the documents not marked in it may have reached the "
                "platform since the backup was taken. " +
                    (setAside.empty() ? std::string("None of the sender command's")
                                      : std::to_string(setAside.size()) + " of the sender command's (" +
                                            RidRanges(setAside) + ") are") +
                    " set aside as \"" + kTriedNoAnswer + "\": settle each from the platform's list (the mark found, or "
                    "ready again); " +
                    (askFirst.empty() ? std::string("none of the provider's")
                                      : std::to_string(askFirst.size()) + " of the provider's (" + RidRanges(askFirst) +
                                            ") are") +
                    " asked for at the provider before they are sent");
  return static_cast<int>(setAside.size() + askFirst.size());
}

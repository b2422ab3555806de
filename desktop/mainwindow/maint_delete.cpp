/*
 * Deletes records together with their rows in the dependent tables, either the operator's
 * selection at once or a company's unsent records in batches. The ids are always collected first
 * and then handed to DeleteInOneTransaction, which can test the mark again in the DELETE itself,
 * since a record may be sent between the two steps. The two deletions of unsent records read
 * stored answers into marks before they collect. A failure rolls back only the transaction it
 * happens in.
 */
#include "desktop/mainwindow/maint_delete.h"

#include <algorithm>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "qtcommon/ui_prompts.h"
#include "records/answers.h"
#include "records/record_model.h"

namespace {

// Deletes the records of the ids from all four tables in one transaction. With unsentOnly a record that was
// sent since its id was collected (the processor sends meanwhile) keeps its row, and so its other rows: those
// go only where the record's row is gone. The ids are integers, so nothing from outside reaches the text.
void DeleteInOneTransaction(cSQLITE3& db, const std::vector<int>& ids, bool unsentOnly) {
  // The ids must not be empty, as IN () is not valid SQL on every back end. The callers see to it:
  // one returns when no work is left, the other runs no batch for an empty list.
  const std::string list = JoinInts(ids, ',');
  DbCheck(db, db.startTrans());
  DbCheck(db, db.exec("DELETE FROM ostrel WHERE RID IN (" + list + ")" +
                      (unsentOnly ? " AND (MARK IS NULL OR LEN(MARK)=0)" : "")));
  // Has to follow the delete from ostrel: while a record's row still exists, NOT EXISTS is false
  // and its rows here stay.
  for (const std::string table : {"myprop", "myb2g", "mylianiki"})
    DbCheck(db, db.exec("DELETE FROM " + table + " WHERE RID IN (" + list + ") AND NOT EXISTS (SELECT RID FROM ostrel "
                        "WHERE ostrel.RID=" + table + ".RID)"));
  DbCheck(db, db.completeTrans());
}

// Year 0 means no limit by month. AGENTID is bound after the branches because both statements have
// it, while YEAR and MONTH exist only in the second.
std::vector<int> UnsentIds(cSQLITE3& db, int agentId, int year, int month) {
  std::vector<int> ids;
  if (year == 0) {
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID AND (MARK IS NULL OR LEN(MARK)=0)"));
  } else {
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID  AND DATEPART(year, SUBMISSION)=:YEAR AND "
                           "DATEPART(month, SUBMISSION)=:MONTH  AND (MARK IS NULL OR LEN(MARK)=0)"));
    DbCheck(db, db.bind(":YEAR", year));
    DbCheck(db, db.bind(":MONTH", month));
  }
  DbCheck(db, db.bind(":AGENTID", agentId));
  for (const tMAINTROW& row : ReadAllRows(db, 1)) ids.push_back(IntFromText(row[0]));
  return ids;
}

int DeleteCollected(cSQLITE3& db, const std::vector<int>& ids, const tDELETEPROGRESS& progress) {
  if (ids.empty()) {
    MaintWarn("Δεν υπάρχουν εγγραφές για διαγραφή!");
    return 0;
  }
  if (!DeleteRecordBatches(db, ids, progress)) return -1;
  MaintInfo("Η διαδικασία ολοκληρώθηκε!");
  return static_cast<int>(ids.size());
}

}  // namespace

bool DeleteSelectedRecords(cSQLITE3& db, int agentId, const std::string& agentCafm, const std::vector<int>& ids) {
  if (ids.empty()) return false;
  if (!AskDataQuestion(ids.size() == 1 ? std::string("Να διαγραφεί 1 εγγραφή;")
                                       : "Να διαγραφούν " + std::to_string(ids.size()) + " εγγραφές;"))
    return false;
  try {
    // Stays empty for the test company, so that its marked records are not refused.
    std::function<std::string(int)> refusal;
    if (agentCafm != kDeleteMarkedCafm) {
      refusal = [](int rid) {
        return "Η εγγραφή " + std::to_string(rid) + " έχει ήδη υποβληθεί με επιτυχία, δεν μπορεί να γίνει διαγραφή!";
      };
    }
    const std::vector<int> work = CollectUnmarked(
        db, agentId,
        "SELECT RID, AGENTID, RECTYPE, MARK, RETVAL, RETDATA  FROM ostrel WHERE RID IN (" + JoinInts(ids, ',') + ")",
        refusal);
    if (work.empty()) return false;
    // The flag follows the same condition as refusal above. If the two differed, marked records of
    // the test company would be collected and then kept by the DELETE.
    DeleteInOneTransaction(db, work, agentCafm != kDeleteMarkedCafm);
    return true;
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return false;
  }
}

bool DeleteRecordBatches(cSQLITE3& db, const std::vector<int>& ids, const tDELETEPROGRESS& progress) {
  const std::size_t total = ids.size();
  // With 2500 ids the batches cover 0 to 999, 1000 to 1999 and 2000 to 2499, and progress, if
  // given, hears 1000, 2000 and 2500, each after its commit.
  for (std::size_t start = 0; start < total; start += kDeleteBatchSize) {
    const std::size_t end = std::min(start + kDeleteBatchSize, total);
    try {
      DeleteInOneTransaction(db, std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                  ids.begin() + static_cast<std::ptrdiff_t>(end)),
                             true);
    } catch (const std::exception& e) {
      MaintDatabaseError(db, e);
      return false;
    }
    if (progress) progress(static_cast<int>(end));
  }
  return true;
}

int DeleteUnsentAll(cSQLITE3& db, int agentId, const tDELETEPROGRESS& progress) {
  // Must come before the ids are collected: an accepted record whose answer has not been read yet
  // has no mark and would pass as unsent.
  RefreshMarkData(db);
  std::vector<int> ids;
  try {
    ids = UnsentIds(db, agentId, 0, 0);
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return -1;
  }
  return DeleteCollected(db, ids, progress);
}

int DeleteUnsentFirstMonth(cSQLITE3& db, int agentId, const tDELETEPROGRESS& progress) {
  RefreshMarkData(db);
  std::vector<int> ids;
  try {
    // The earliest month of all the company's records, marked or not.
    DbCheck(db, db.prepare("SELECT CONVERT(VARCHAR(7), MIN(SUBMISSION), 120) FROM ostrel WHERE AGENTID=:AGENTID"));
    DbCheck(db, db.bind(":AGENTID", agentId));
    const std::vector<tMAINTROW> rows = ReadAllRows(db, 1);
    const cANSISTRSPLIT parts(rows.empty() ? std::string() : rows.front()[0], "-", 2);
    const int year = IntFromText(parts.Item(0));
    const int month = IntFromText(parts.Item(1));
    // A company without records gives NULL and so year 0. Returning here matters, because
    // UnsentIds takes year 0 as every month.
    if (year == 0) return 0;
    ids = UnsentIds(db, agentId, year, month);
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return -1;
  }
  return DeleteCollected(db, ids, progress);
}

/*
 * Copies invoices of the target company into new, unsent type 1 records, together with their
 * property rows from myprop and myb2g. Each id has a transaction of its own that covers the new
 * row and both property tables. A record that fails a check is warned about and skipped, while a
 * database error or a missing new RID ends the run with -1. Copies completed before that stay.
 */
#include "desktop/mainwindow/maint_copy.h"

#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "records/answers.h"
#include "records/record_model.h"

namespace {

// Copies every row of the source record in a property table to the new record.
void CopyRows(cSQLITE3& db, const char* table, const char* nameColumn, const char* valueColumn, int newRid,
              int sourceRid) {
  // The rows are copied inside the database in one statement. Table and column names can't be
  // bound as parameters, so they are pasted in; the callers pass fixed literals.
  DbCheck(db, db.prepare(std::string("INSERT INTO ") + table + " (RID, " + nameColumn + ", " + valueColumn +
                         ") SELECT :NEWRID, " + nameColumn + ", " + valueColumn + " FROM " + table +
                         " WHERE RID=:EXRID"));
  DbCheck(db, db.bind(":NEWRID", newRid));
  DbCheck(db, db.bind(":EXRID", sourceRid));
  DbCheck(db, db.stepDo());
  db.finalize();
}

}  // namespace

int CopyRecords(cSQLITE3& db, const sNEWRECORD& target, const std::vector<int>& ids) {
  int last = 0;
  try {
    for (const int rid : ids) {
      const std::vector<tMAINTROW> rows = ReadRecordHead(db, rid);
      if (rows.empty()) {
        MaintWarn(Env().GetMessageText(256));
        continue;
      }
      const tMAINTROW& row = rows.front();
      const int recType = IntFromText(row[1]);
      if (IntFromText(row[0]) != target.agentId) {
        MaintWarn("Διαφορετική εταιρία!");
        continue;
      }
      // Type 7 may be copied too, but the insert below writes type 1 for either.
      if (recType != 1 && recType != 7) {
        MaintWarn("Μπορείτε να αντιγράψετε μόνο εγγραφή τύπου «Παραστατικό»!");
        continue;
      }
      // Done before the transaction, so the source keeps a mark found here even if its copy fails.
      // The copy goes ahead whatever the answer gives.
      if (Trim(row[2]).empty() && !Trim(row[5]).empty()) GetMarkAndUpdate(db, rid, recType, nullptr, nullptr, row[5]);

      DbCheck(db, db.startTrans());
      DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, CREDAYTIME, SUBMISSION)  "
                             "VALUES(:AGENTID, :OWNOTHER, 1, :FHMKEY, :CREDAYTIME, :SUBMISSION)"));
      DbCheck(db, db.bind(":AGENTID", target.agentId));
      DbCheck(db, db.bind(":OWNOTHER", target.ownOther));
      // The key is carried over from the source, while MARK, RETVAL and RETDATA are left out, so
      // the copy doesn't inherit the sent state.
      DbCheck(db, db.bind(":FHMKEY", row[3]));
      DbCheck(db, db.bind(":CREDAYTIME", target.creDayTime));
      DbCheck(db, db.bind(":SUBMISSION", target.submission));
      DbCheck(db, db.stepDo());
      db.finalize();
      const int copy = LastInsertedRid(db);
      if (copy == 0) {
        MaintCleanUp(db);
        MaintWarn("Σφάλμα ταυτότητας εγγραφής!");
        return -1;
      }
      CopyRows(db, "myprop", "PNAME", "PVALUE", copy, rid);
      CopyRows(db, "myb2g", "GNAME", "GVALUE", copy, rid);
      DbCheck(db, db.completeTrans());
      // Set only after the commit, so the result never names a copy that was rolled back.
      last = copy;
    }
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return -1;
  }
  return last;
}

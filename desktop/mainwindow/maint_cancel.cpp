/*
 * Makes cancellation records (RECTYPE 6, with the invoice's mark in XMLTOSEND) for a list of
 * selected ids or from one cancelling record, and runs the cancellation check on request. For a
 * list, each id must first pass the invoice check, which also yields the mark that the insert then
 * works with. Exceptions caught here become warnings to the user, so callers learn the outcome
 * from the returned count or RID.
 */
#include "desktop/mainwindow/maint_cancel.h"

#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "records/answers.h"
#include "records/device_cancel.h"
#include "records/record_model.h"
#include "foundation/string_helpers.h"

namespace {

const sINVOICECHECKTEXTS kCancelChecks{"Μπορείτε να ακυρώσετε μόνο εγγραφή τύπου «Παραστατικό»!",
                                       " Δεν έχει υποβληθεί (με επιτυχία), δεν μπορεί να γίνει ακύρωση!",
                                       " Δεν έχει υποβληθεί (με επιτυχία)!"};

// Looks for a cancellation of the mark and inserts one when there is none, as one step that a second
// station cancelling the same invoice waits for. The new RID, 0 when one existed already.
int InsertCancellation(cSQLITE3& db, const sNEWRECORD& target, const std::string& mark) {
  DbCheck(db, db.startTrans());
  // Locked before the lookup: otherwise two stations could both find no cancellation and both
  // insert one. The key uses the same text as FHMKEY, so mark 400001 gives CAN.400001.
  DbCheck(db, db.lockKey(RecordKeyLock(target.agentId, "CAN." + mark)));
  if (CancellationExists(db, target.agentId, mark)) {
    DbCheck(db, db.abortTrans());
    return 0;
  }
  DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, XMLTOSEND, CREDAYTIME, SUBMISSION)  "
                         "VALUES(:AGENTID, :OWNOTHER, 6, :FHMKEY, :XMLTOSEND, :CREDAYTIME, :SUBMISSION)"));
  DbCheck(db, db.bind(":AGENTID", target.agentId));
  DbCheck(db, db.bind(":OWNOTHER", target.ownOther));
  DbCheck(db, db.bind(":FHMKEY", "CAN." + mark));
  DbCheck(db, db.bind(":XMLTOSEND", mark));
  DbCheck(db, db.bind(":CREDAYTIME", target.creDayTime));
  DbCheck(db, db.bind(":SUBMISSION", target.submission));
  DbCheck(db, db.stepDo());
  db.finalize();
  const int rid = LastInsertedRid(db);
  DbCheck(db, db.completeTrans());
  // -1 keeps an unreadable id apart from 0, which means the cancellation existed already.
  return rid < 1 ? -1 : rid;
}

}  // namespace

int CancelSelectedDocuments(cSQLITE3& db, const sNEWRECORD& target, const std::vector<int>& ids) {
  int made = 0;
  try {
    // Each id has its own transaction, so an exception ends the loop but keeps earlier inserts: if
    // the third of five throws after two successes, 2 is returned and the last two are not tried.
    for (const int rid : ids) {
      const std::string head = "Εγγραφή " + std::to_string(rid) + ": ";
      std::string mark;
      const std::string refusal = AcceptedInvoiceRefusal(db, target.agentId, rid, kCancelChecks, mark);
      if (!refusal.empty()) {
        MaintWarn(head + std::string(Trim(refusal)));
        continue;
      }
      const int newRid = InsertCancellation(db, target, mark);
      if (newRid == 0) MaintWarn(head + "έχει ήδη δοθεί για ακύρωση!");
      else if (newRid < 0) MaintWarn("Σφάλμα ταυτότητας για την εγγραφή " + std::to_string(rid));
      else ++made;
    }
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
  }
  return made;
}

void CheckCancellationsNow(const std::function<void(const std::string&)>& progress) {
  try {
    // Works on a connection of its own, which lasts only for this call.
    cMYSQLITE3 own;
    RefreshMarkData(own);
    CheckCancelations(own, progress);
  } catch (const std::exception& e) {
    MaintWarn(e.what());
  }
}

// Returns 0 both when no cancellation was created and when its id could not be read; only the
// second case warns here.
int CancelFromCancellationsList(cSQLITE3& db, int cancellingRid) {
  if (!CreateCancellation(db, cancellingRid)) return 0;
  try {
    const int rid = LastInsertedRid(db);
    if (rid == 0) MaintWarn("Σφάλμα ταυτότητας εγγραφής!");
    return rid;
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(std::string("Σφάλμα ταυτότητας: ") + e.what());
    return 0;
  }
}

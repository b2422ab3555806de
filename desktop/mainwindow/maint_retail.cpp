/*
 * Moves unsent records to a fixed submission date and does two bulk jobs on retail documents: new
 * keys, and removal of the recipient's data. Quarantine judges each record by itself before
 * changing its date, while the bulk jobs ask first, gather their records and then change them in
 * one transaction. All of it shares the one connection passed in, so a result is read into memory
 * before the next statement is prepared. A failed database step ends in the catch of the running
 * function, which reports it and returns the failure value.
 */
#include "desktop/mainwindow/maint_retail.h"

#include <map>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "qtcommon/ui_prompts.h"
#include "records/answers.h"
#include "records/record_model.h"

namespace {

const char kContinue[] = "\r\nΣυνέχεια;";

}  // namespace

// Overwrites the date without looking at the record's mark or answer, so the caller must have
// ruled out a submitted record first, as QuarantineRecords does.
bool MoveToQuarantine(cSQLITE3& db, int rid) {
  try {
    DbCheck(db, db.prepare("UPDATE ostrel SET SUBMISSION=:SUBMISSION WHERE RID=:RID"));
    DbCheck(db, db.bind(":SUBMISSION", kQuarantineDate));
    DbCheck(db, db.bind(":RID", rid));
    DbCheck(db, db.stepDo());
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return false;
  }
}

// No transaction spans the list: a read error stops the loop, and the records handled before it
// are not put back.
bool QuarantineRecords(cSQLITE3& db, const std::vector<int>& ids) {
  for (const int rid : ids) {
    const std::string tail = " (εγγραφή " + std::to_string(rid) + ")";
    std::vector<tMAINTROW> rows;
    try {
      DbCheck(db, db.prepare("SELECT T1.RECTYPE, T1.RETVAL, T1.RETDATA, T1.MARK FROM ostrel T1  WHERE T1.RID=:RID "));
      DbCheck(db, db.bind(":RID", rid));
      rows = ReadAllRows(db, 4);
    } catch (const std::exception& e) {
      MaintDatabaseError(db, e);
      return false;
    }
    // An id with no row, such as one deleted since the list was loaded, is only warned about; the
    // remaining ids still get their turn.
    if (rows.empty()) {
      MaintWarn(Env().GetMessageText(256) + tail);
      continue;
    }
    const tMAINTROW& row = rows.front();
    // Both tests are needed: an accepted record may have its mark only inside the stored answer,
    // with the MARK column still empty.
    if (Trim(row[3]).empty() && !HasSuccessAnswer(IntFromText(row[0]), row[1], row[2])) MoveToQuarantine(db, rid);
    else MaintWarn("Η εγγραφή " + std::to_string(rid) + " έχει ήδη υποβληθεί και δεν μπαίνει σε καραντίνα.");
  }
  return true;
}

// The number is raised as an integer, so "K#9" gives "K#10". A missing or non-numeric part counts
// as 0 and gives 1.
std::string NextRetailKey(const std::string& key) {
  const cANSISTRSPLIT parts(key, "#", 2);
  return parts.Item(0) + "#" + std::to_string(IntFromText(parts.Item(1)) + 1);
}

int RenewRetailKeys(cSQLITE3& db) {
  if (!AskDataQuestion(std::string("Σε όλα τα παραστατικά Λιανικής (κωδ. 11.x), θα αλλάξει η ταυτότητα (FHMKEY).") + kContinue))
    return -1;
  try {
    DbCheck(db, db.startTrans());
    // The condition on T2.PVALUE drops records without an invoice type, despite the LEFT JOIN.
    // Neither AGENTID nor MARK is tested, so all companies and submitted documents are included.
    DbCheck(db, db.prepare("SELECT T1.RID, T1.FHMKEY FROM ostrel T1  LEFT JOIN MYPROP T2 ON (T2.RID=T1.RID AND "
                           "T2.PNAME='invoiceHeader/invoiceType')  WHERE T1.RECTYPE=1 AND OWNOTHER=1  AND T2.PVALUE "
                           "LIKE '11.%' "));
    // Keyed by RID, so a record that the join returns twice is still raised by one step and
    // counted once.
    std::map<int, std::string> keys;
    for (const tMAINTROW& row : ReadAllRows(db, 2)) keys[IntFromText(row[0])] = NextRetailKey(row[1]);
    DbCheck(db, db.prepare("UPDATE ostrel SET FHMKEY=:FHMKEY WHERE RID=:RID"));
    for (const auto& [rid, key] : keys) {
      // The one prepared UPDATE is run again for each record, so it has to be reset before new
      // values are bound.
      DbCheck(db, db.reset());
      DbCheck(db, db.bind(":RID", rid));
      DbCheck(db, db.bind(":FHMKEY", key));
      DbCheck(db, db.stepDo());
    }
    db.finalize();
    DbCheck(db, db.completeTrans());
    MaintInfo("Η εργασία ολοκληρώθηκε για " + CountText(static_cast<long long>(keys.size()), "εγγραφή", "εγγραφές") + "!");
    // 0 means the work ran but no record matched; -1 is kept for a refusal or an error.
    return static_cast<int>(keys.size());
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return -1;
  }
}

bool CleanRetail(cSQLITE3& db, const std::function<void(int done, int total)>& progress) {
  if (!AskDataQuestion(std::string("Από όλα τα παραστατικά Λιανικής (κωδ. 11.x) που δεν έχουν υποβληθεί, θα διαγραφούν τα "
                            "στοιχεία του αποδέκτη.") +
                kContinue))
    return false;
  try {
    DbCheck(db, db.prepare("SELECT T1.RID, T1.RETDATA FROM ostrel T1  LEFT JOIN MYPROP T2 ON (T2.RID=T1.RID AND "
                           "T2.PNAME='invoiceHeader/invoiceType')  WHERE T1.MARK IS NULL AND T1.RECTYPE=1 AND OWNOTHER=1 "
                           "AND T1.RETDATA IS NOT NULL  AND T2.PVALUE LIKE '11.%' "));
    // Must come before the ids are collected: a record whose stored answer yields a mark then
    // fails "MARK IS NULL" below and keeps its counterpart data.
    for (const tMAINTROW& row : ReadAllRows(db, 2)) {
      if (!Trim(row[1]).empty()) GetMarkAndUpdate(db, IntFromText(row[0]), 1, nullptr, nullptr, row[1]);
    }
    DbCheck(db, db.prepare("SELECT T1.RID FROM ostrel T1  LEFT JOIN MYPROP T2 ON (T2.RID=T1.RID AND "
                           "T2.PNAME='invoiceHeader/invoiceType')  WHERE T1.MARK IS NULL AND T1.RECTYPE=1 AND OWNOTHER=1 "
                           " AND T2.PVALUE LIKE '11.%' "));
    std::vector<int> ids;
    for (const tMAINTROW& row : ReadAllRows(db, 1)) ids.push_back(IntFromText(row[0]));
    const int total = static_cast<int>(ids.size());
    MaintInfo((total == 1 ? std::string("Συλλέχθηκε ") : std::string("Συλλέχθηκαν ")) + CountText(total, "εγγραφή", "εγγραφές") +
              ". Συνέχεια...");
    DbCheck(db, db.startTrans());
    for (int k = 1; k <= total; ++k) {
      const int rid = ids[static_cast<std::size_t>(k - 1)];
      // The properties go first because the XML is rebuilt from what is left of them.
      ExecForRecord(db, "DELETE FROM myprop WHERE RID=:RID AND PNAME LIKE 'counterpart/%' ", rid);
      if (!RebuildXmlToSend(db, rid, 1)) {
        // Nothing was changed: say so rather than report the work as completed.
        MaintCleanUp(db);
        MaintWarn("Εγγραφή " + std::to_string(rid) + ": το XML της δεν μπόρεσε να φτιαχτεί· δεν άλλαξε κανένα παραστατικό!");
        if (progress) progress(0, 0);
        return false;
      }
      if (progress) progress(k, total);
    }
    DbCheck(db, db.completeTrans());
    MaintInfo("Η εργασία ολοκληρώθηκε!");
    // (0, 0) tells the caller that the run is over; the failure paths after the start of the work
    // send it too.
    if (progress) progress(0, 0);
    return true;
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    if (progress) progress(0, 0);
    return false;
  }
}

/*
 * Corrects myprop rows of a company's selected records, and for the delivery note and the branch
 * also rebuilds the XML made from them. Each correction first reads and filters the records and
 * puts its questions, and only then opens one transaction for all its changes. An exception inside
 * that work goes to MaintDatabaseError and gives false. A failed XML build is no exception: it
 * rolls everything back through AbandonAfterXmlFailure, and the correction returns true, which
 * asks for a reload and does not mean success.
 */
#include "desktop/mainwindow/maint_corrections.h"

#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>

#include "data/settings.h"
#include "desktop/common/text_number.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "qtcommon/ui_prompts.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

// Rolls the open transaction back after a failed XML build; the action ends there.
void AbandonAfterXmlFailure(cSQLITE3& db, int rid) {
  // The clean-up comes before the box, so the transaction is not held open while the operator
  // reads the message.
  MaintCleanUp(db);
  MaintWarn("Εγγραφή " + std::to_string(rid) + ": το XML της δεν μπόρεσε να φτιαχτεί· δεν άλλαξε τίποτα!");
}

// Only updates: a record without an issuer/branch row does not get one. Call it before
// RebuildXmlToSend, or the XML is built with the old branch.
void SetBranchProperty(cSQLITE3& db, int rid, int branch) {
  DbCheck(db, db.prepare("UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME='issuer/branch' "));
  DbCheck(db, db.bind(":PVALUE", std::to_string(branch)));
  DbCheck(db, db.bind(":RID", rid));
  DbCheck(db, db.stepDo());
  db.finalize();
}

// The cancellation of an accepted record and its unsent copy with the company's branch; the copy's RID, 0
// when the copy's id could not be read or its XML not built (the caller rolls back).
int CancelAndCopy(cSQLITE3& db, int rid, const std::string& mark, int branch) {
  // The cancellation carries the mark twice, with a prefix in FHMKEY and bare in XMLTOSEND: mark
  // 400000000000555 gives the key CAN.400000000000555. Company, side and submission date come from
  // the accepted row.
  DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND)  "
                         "SELECT AGENTID, OWNOTHER, 6, :FHMKEY, GETDATE(), SUBMISSION, :XMLTOSEND FROM ostrel  WHERE "
                         "RID=:RID"));
  DbCheck(db, db.bind(":FHMKEY", "CAN." + mark));
  DbCheck(db, db.bind(":XMLTOSEND", mark));
  DbCheck(db, db.bind(":RID", rid));
  DbCheck(db, db.stepDo());
  db.finalize();
  // MARK, RETVAL, RETDATA and XMLTOSEND are not in the column list, so the copy does not inherit
  // the accepted record's answer. It keeps the same FHMKEY.
  ExecForRecord(db,
                "INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, CREDAYTIME, SUBMISSION)  SELECT AGENTID, "
                "OWNOTHER, RECTYPE, FHMKEY, GETDATE(), SUBMISSION FROM ostrel  WHERE RID=:RID",
                rid);
  // Has to be read directly after the copy's own insert; earlier it would be the cancellation's
  // id, and the insert into myprop comes next.
  const int copy = LastInsertedRid(db);
  if (copy == 0) {
    MaintCleanUp(db);
    MaintWarn("Σφάλμα ταυτότητας εγγραφής!");
    return 0;
  }
  // All properties are copied first, the old branch among them, and then the branch is overwritten
  // on the copy alone. The accepted record keeps the values it was sent with.
  DbCheck(db, db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE)  SELECT :NEWRID, PNAME, PVALUE FROM myprop WHERE "
                         "RID=:EXRID"));
  DbCheck(db, db.bind(":NEWRID", copy));
  DbCheck(db, db.bind(":EXRID", rid));
  DbCheck(db, db.stepDo());
  db.finalize();
  SetBranchProperty(db, copy, branch);
  if (!RebuildXmlToSend(db, copy, 1)) {
    AbandonAfterXmlFailure(db, copy);
    return 0;
  }
  return copy;
}

}  // namespace

std::optional<std::string> PositiveOfNegative(const std::string& value) {
  const std::string_view text = Trim(value);
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole trimmed text must be one number: "2024-03-05" stops parsing after 2024 and "-12,50"
  // after -12, so both give nothing. "-inf" and "-nan" do parse and need the finite check, and
  // "-0" is refused because negative zero is not less than zero.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number) || !(number < 0))
    return std::nullopt;
  char out[64];
  const auto written = std::to_chars(out, out + sizeof out, -number);
  return std::string(out, written.ptr);
}

bool SetPositiveSigns(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  if (ids.empty()) return false;
  if (!AskDataQuestion("Να εφαρμοστεί θετικό πρόσημο σε " + CountText(static_cast<long long>(ids.size()), "εγγραφή", "εγγραφές") + ";")) return false;
  try {
    const std::vector<int> unmarked = CollectUnmarked(
        db, agentId,
        "SELECT RID, AGENTID, RECTYPE, MARK, RETVAL, RETDATA  FROM ostrel WHERE RID IN (" + JoinInts(ids, ',') + ")",
        [](int rid) {
          return "Η εγγραφή " + std::to_string(rid) + " έχει ήδη υποβληθεί με επιτυχία, δεν μπορεί να γίνει μεταβολή!";
        });
    // Takes out records that were sent without an answer; like an empty selection, an empty rest
    // ends here before a transaction is opened.
    const std::vector<int> work = WithoutSetAside(db, unmarked);
    if (work.empty()) return false;
    DbCheck(db, db.startTrans());
    // The LIKE is a coarse filter that also brings dates and names such as "-A-";
    // PositiveOfNegative decides which of them are really negative numbers.
    DbCheck(db, db.prepare("SELECT RID, PNAME, PVALUE FROM myprop WHERE RID IN (" + JoinInts(work, ',') +
                           ") AND PVALUE LIKE '%-%'"));
    // The rows are read in full before the loop, because the updates are prepared on the same db
    // object as this SELECT.
    for (const tMAINTROW& row : ReadAllRows(db, 3)) {
      const std::optional<std::string> positive = PositiveOfNegative(row[2]);
      if (!positive) continue;
      DbCheck(db, db.prepare("UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME=:PNAME"));
      DbCheck(db, db.bind(":PVALUE", *positive));
      DbCheck(db, db.bind(":RID", IntFromText(row[0])));
      DbCheck(db, db.bind(":PNAME", row[1]));
      DbCheck(db, db.stepDo());
      db.finalize();
    }
    DbCheck(db, db.completeTrans());
    return true;
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return false;
  }
}

bool ResetDeliveryNote(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  if (ids.empty()) return false;
  try {
    // Rows that fail the SQL conditions drop out without a box of their own, while one whose
    // stored answer turns out to hold a mark is refused by CollectUnmarked with the text below.
    // The test for a NULL RETVAL is needed because NULL<>number is not true in SQL, and such rows
    // would be lost.
    const std::vector<int> work = CollectUnmarked(
        db, agentId,
        "SELECT T1.RID, T1.AGENTID, T1.RECTYPE, T1.MARK, T1.RETVAL, T1.RETDATA  FROM ostrel T1  WHERE T1.RID IN (" +
            JoinInts(ids, ',') + ") AND T1.RECTYPE=1 AND OWNOTHER=1  AND MARK IS NULL AND RETDATA IS NOT NULL" +
            // Sent without an answer, it may be at the platform: not corrected and sent again.
            " AND (T1.RETVAL IS NULL OR T1.RETVAL<>" + std::to_string(kRetvalTriedNoAnswer) + ")",
        [](int rid) { return "RID " + std::to_string(rid) + ": έχει ήδη ΜΑΡΚ!"; });
    if (work.empty()) return false;
    DbCheck(db, db.startTrans());
    // The order within a record matters: the XML is rebuilt from the properties left after the
    // delete, and the answer is cleared only once that has worked. One failed build also undoes
    // the records done before it.
    for (const int rid : work) {
      ExecForRecord(db,
                    "DELETE FROM myprop WHERE RID=:RID AND PNAME IN ('issuer/name', 'invoiceHeader/isDeliveryNote' )",
                    rid);
      if (!RebuildXmlToSend(db, rid, 1)) {
        AbandonAfterXmlFailure(db, rid);
        return true;
      }
      ExecForRecord(db, "UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RID=:RID", rid);
    }
    DbCheck(db, db.completeTrans());
    return true;
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return false;
  }
}

bool GetIssueBranch(cSQLITE3& db, int agentId, int& branch) {
  branch = 0;
  try {
    // The LEFT JOIN gives a company without an ISSUEBRANCH entry a row with a NULL value, which
    // reads as 0; an unknown company gives no row and branch keeps its 0.
    DbCheck(db, db.prepare("SELECT PVALUE FROM myagent T1  LEFT JOIN myprofile T2 ON (T2.PROFILEID=T1.PROFILEID AND "
                           "T2.PNAME='ISSUEBRANCH')  WHERE T1.AGENTID=:AGENTID"));
    DbCheck(db, db.bind(":AGENTID", agentId));
    const std::vector<tMAINTROW> rows = ReadAllRows(db, 1);
    if (!rows.empty()) branch = IntFromText(rows.front()[0]);
    return true;
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return false;
  }
}

bool ResetBranch(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  if (ids.empty()) {
    MaintWarn(Env().GetMessageText(159));
    return false;
  }
  if (!MyGlobal.ImportSources.empty() && MyGlobal.ImportSources.front().EafdssImportModel == 3) {
    MaintWarn("Η λειτουργία δεν υποστηρίζεται στο μοντέλο εισαγωγής από Saltmere!");
    return false;
  }
  int branch = 0;
  if (!GetIssueBranch(db, agentId, branch)) return false;
  std::vector<int> fixes;
  std::map<int, std::string> replacements;  // accepted record -> its mark, in ascending id order
  try {
    // The LEFT JOIN keeps records that have no issuer/branch property; their missing value counts
    // as branch 0 in the comparison below.
    DbCheck(db, db.prepare("SELECT T1.RID, T1.AGENTID, T1.MARK, T1.RETVAL, T1.RETDATA, T2.PVALUE  FROM ostrel T1  LEFT "
                           "JOIN MYPROP T2 ON (T2.RID=T1.RID AND T2.PNAME='issuer/branch')  WHERE T1.RID IN (" +
                           JoinInts(ids, ',') + ") AND T1.RECTYPE=1 AND OWNOTHER=1"));
    for (const tMAINTROW& row : ReadAllRows(db, 6)) {
      const int rid = IntFromText(row[0]);
      std::string mark = row[2];
      // This call can fill mark from the stored answer, so whether the record was accepted must be
      // judged from mark afterwards and not from row[2].
      if (!CheckRecordAndMark(db, agentId, rid, IntFromText(row[1]), 1, mark, row[4])) continue;
      if (IntFromText(row[5]) == branch) continue;
      if (mark.empty()) {
        fixes.push_back(rid);
      } else if (AskDataQuestion("Η εγγραφή " + std::to_string(rid) +
                          " έχει ήδη υποβληθεί με επιτυχία.\r\nθα δημιουργηθεί ακυρωτική εγγραφή και νέο αντίγραφο.")) {
        replacements[rid] = mark;
      }
    }
    // Only the unmarked records need this check; those in replacements have a mark and so were
    // answered.
    fixes = WithoutSetAside(db, fixes);
    if (fixes.empty() && replacements.empty()) {
      MaintWarn("Δεν βρέθηκαν (κατάλληλες) εγγραφές!");
      return false;
    }
    // No box is shown while the transaction holds the database.
    std::vector<std::string> warnings;
    DbCheck(db, db.startTrans());
    for (const int rid : fixes) {
      SetBranchProperty(db, rid, branch);
      if (!RebuildXmlToSend(db, rid, 1)) {
        AbandonAfterXmlFailure(db, rid);
        return true;
      }
    }
    for (const auto& [rid, mark] : replacements) {
      // The key is locked before CancellationExists looks. The other way round, another session
      // could add the same cancellation between the look and the insert.
      DbCheck(db, db.lockKey(RecordKeyLock(agentId, "CAN." + mark)));
      if (CancellationExists(db, agentId, mark)) {
        warnings.push_back("Η εγγραφή " + std::to_string(rid) + " έχει ήδη δοθεί για ακύρωση!");
        continue;
      }
      // A 0 means that CancelAndCopy has already rolled back and shown its box, so nothing may be
      // committed here. The warnings gathered so far are not shown.
      if (CancelAndCopy(db, rid, mark, branch) == 0) return true;
    }
    DbCheck(db, db.completeTrans());
    for (const std::string& text : warnings) MaintWarn(text);
    return true;
  } catch (const std::exception& e) {
    MaintDatabaseError(db, e);
    return false;
  }
}

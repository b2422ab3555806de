/*
 * Holds the steps that the maintenance actions build on: reading rows, checking a record's company
 * and mark, and reporting or rolling back on failure. A record without a mark but with a stored
 * answer gets that answer read first, so the decisions that follow rest on the mark found there.
 * The helpers work on the caller's connection and its single current statement, which is why rows
 * are copied out and the statement closed before the next one is prepared. None of them opens a
 * transaction; MaintCleanUp ends one that the caller left open.
 */
#include "desktop/mainwindow/maint_common.h"

#include <set>
#include <sstream>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/editor/edit_rules.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "records/answers.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

std::vector<tMAINTROW> ReadAllRows(cSQLITE3& db, int columns) {
  std::vector<tMAINTROW> rows;
  while (DbNextRow(db)) {
    tMAINTROW row;
    for (int c = 0; c < columns; ++c) row.push_back(db.getColumnTextAt(c));
    rows.push_back(std::move(row));
  }
  // Closing here lets the caller prepare another statement on the same db while it walks the
  // copied rows.
  db.finalize();
  return rows;
}

void ExecForRecord(cSQLITE3& db, const std::string& sql, int rid) {
  DbCheck(db, db.prepare(sql));
  DbCheck(db, db.bind(":RID", rid));
  DbCheck(db, db.stepDo());
  db.finalize();
}

std::vector<tMAINTROW> ReadRecordHead(cSQLITE3& db, int rid) {
  DbCheck(db, db.prepare("SELECT AGENTID, RECTYPE, MARK, FHMKEY, RETVAL, RETDATA FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  return ReadAllRows(db, 6);
}

bool CheckRecordAndMark(cSQLITE3& db, int agentId, int rid, int rowAgentId, int recType, std::string& mark,
                        const std::string& retdata) {
  if (rowAgentId != agentId) {
    MaintWarn("Διαφορετική εταιρία για την εγγραφή " + std::to_string(rid));
    return false;
  }
  mark = std::string(Trim(mark));
  // An answer that gives no mark is no failure: the result is still true and mark stays empty,
  // which callers take as not yet marked.
  if (mark.empty() && !Trim(retdata).empty()) {
    std::string found;
    if (GetMarkAndUpdate(db, rid, recType, nullptr, &found, retdata) == 1) mark = std::string(Trim(found));
  }
  return true;
}

std::vector<int> UnmarkedRecords(cSQLITE3& db, int agentId, const std::vector<tMAINTROW>& rows,
                                 const std::function<std::string(int rid)>& refusal) {
  std::vector<int> ids;
  for (const tMAINTROW& row : rows) {
    const int rid = IntFromText(row[0]);
    std::string mark = row[3];
    // The answer is read before the mark is tested, so a row that arrived without a mark can still
    // be refused as marked.
    if (!CheckRecordAndMark(db, agentId, rid, IntFromText(row[1]), IntFromText(row[2]), mark, row[5])) continue;
    if (!mark.empty() && refusal) {
      MaintWarn(refusal(rid));
      continue;
    }
    ids.push_back(rid);
  }
  return ids;
}

std::vector<int> CollectUnmarked(cSQLITE3& db, int agentId, const std::string& sql,
                                 const std::function<std::string(int rid)>& refusal) {
  DbCheck(db, db.prepare(sql));
  std::vector<int> ids = UnmarkedRecords(db, agentId, ReadAllRows(db, 6), refusal);
  // Also shown when rows were found but each was refused, after their own warnings.
  if (ids.empty()) MaintWarn("Δεν βρέθηκαν (κατάλληλες) εγγραφές!");
  return ids;
}

std::vector<int> WithoutSetAside(cSQLITE3& db, const std::vector<int>& ids) {
  // An empty list would leave "IN ()" in the query, which is not valid SQL.
  if (ids.empty()) return ids;
  DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE RID IN (" + JoinInts(ids, ',') + ") AND RETVAL=" +
                         std::to_string(kRetvalTriedNoAnswer) + " AND RETDATA='" + kTriedNoAnswer +
                         "' AND (MARK IS NULL OR MARK='') ORDER BY RID"));
  // The set names each record once in ascending order, however often it is in ids. With ids 7, 3,
  // 7, 9 and record 3 set aside, the warning names 3 and the result is 7, 7, 9.
  std::set<int> aside;
  for (const tMAINTROW& row : ReadAllRows(db, 1)) aside.insert(IntFromText(row[0]));
  if (aside.empty()) return ids;
  std::string named;
  for (const int rid : aside) named += (named.empty() ? "" : ", ") + std::to_string(rid);
  MaintWarn((aside.size() == 1 ? "Εγγραφή " : "Εγγραφές ") + named + ": " + RefusedChangeText(kStateTriedNoAnswer));
  std::vector<int> rest;
  for (const int rid : ids)
    if (!aside.count(rid)) rest.push_back(rid);
  return rest;
}

std::string AcceptedInvoiceRefusal(cSQLITE3& db, int agentId, int rid, const sINVOICECHECKTEXTS& texts,
                                   std::string& mark) {
  const std::vector<tMAINTROW> rows = ReadRecordHead(db, rid);
  if (rows.empty()) return Env().GetMessageText(256);
  const tMAINTROW& row = rows.front();
  // Company comes first, then type, then status, so the text shown names the first rule broken.
  if (IntFromText(row[0]) != agentId) return "Διαφορετική εταιρία!";
  if (IntFromText(row[1]) != 1) return texts.onlyInvoice;
  // Compared as text: a NULL RETVAL is read as "" and is refused like any other value but "0".
  if (row[4] != "0") return texts.notAccepted;
  mark = std::string(Trim(row[2]));
  if (mark.empty() && GetMarkAndUpdate(db, rid, 1, nullptr, &mark, row[5]) != 1) return texts.noMark;
  return std::string();
}

bool CancellationExists(cSQLITE3& db, int agentId, const std::string& mark) {
  DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID AND RECTYPE=6 AND XMLTOSEND=:MARK "));
  DbCheck(db, db.bind(":AGENTID", agentId));
  DbCheck(db, db.bind(":MARK", mark));
  const int count = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
  db.finalize();
  return count > 0;
}

int LastInsertedRid(cSQLITE3& db) {
  // @@IDENTITY gives the last identity value made on the connection, so this has to run before any
  // further insert on it.
  DbCheck(db, db.prepare("SELECT @@IDENTITY"));
  const int rid = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
  db.finalize();
  return rid < 1 ? 0 : rid;
}

bool RebuildXmlToSend(cSQLITE3& db, int rid, int recType) {
  std::ostringstream xml;
  // A failed build returns before the update, so the XMLTOSEND stored earlier stays as it was.
  if (!MakeRecordXml(db, rid, recType, std::nullopt, xml)) return false;
  DbCheck(db, db.prepare("UPDATE ostrel SET XMLTOSEND=:XMLTOSEND WHERE RID=:RID"));
  DbCheck(db, db.bind(":XMLTOSEND", xml.str()));
  DbCheck(db, db.bind(":RID", rid));
  DbCheck(db, db.stepDo());
  db.finalize();
  return true;
}

void MaintWarn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

void MaintInfo(const std::string& text) { ShowMsgBox(text, MB_OK | MB_ICONINFORMATION); }

void MaintCleanUp(cSQLITE3& db) {
  // The statement is closed before the rollback, and the check lets this be called when no
  // transaction is open.
  db.finalize();
  if (db.inTransaction()) db.abortTrans();
}

void MaintDatabaseError(cSQLITE3& db, const std::exception& e) {
  MaintCleanUp(db);
  MaintWarn(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
}

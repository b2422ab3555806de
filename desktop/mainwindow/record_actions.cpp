/*
 * Carries out the record list's actions on the ostrel table: queueing and un-queueing records,
 * writing a platform mark by hand, reading stored answers into marks, and choosing records for a
 * provider re-query. The helpers read a record's state, and the public functions turn it into a
 * change, a Greek message or both. They share the caller's connection, whose calls name no
 * statement, so one query is finalized before the next is prepared. SetReadyState and
 * WriteFoundMark check and write inside one transaction and show their own warnings after it has
 * ended. The state "sent without an answer" links the two: queueing asks about it first, and a
 * mark can be typed in while it lasts.
 */
#include "desktop/mainwindow/record_actions.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/mainwindow/record_list_state.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/code_lists.h"
#include "records/platform_rules.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// The ids joined for an IN list; they are integers, so nothing from outside reaches the statement text.
std::string JoinIds(const std::vector<int>& ids) {
  std::string text;
  // Ids 4 and 9 give "4,9". No ids would give an empty list, so the callers return before building
  // a statement when they have none.
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// A record set aside as sent without an answer that is still waiting for its fate (no mark yet).
std::string SetAsideCondition() {
  // Bare column names: this fits statements that read or update ostrel alone. ReadReadyRow makes
  // the same judgement in C++ for its joined query, so a change here belongs there too.
  return "RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + " AND RETDATA='" + kTriedNoAnswer +
         "' AND (MARK IS NULL OR MARK='')";
}

struct sTRIEDROW {
  int rid;
  std::string key;
  std::string document;  // DocumentLookupText
};

// The records of the ids, of the company, set aside as sent without an answer, with their keys and what a
// person looks them up by.
std::vector<sTRIEDROW> TriedAmong(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  std::vector<sTRIEDROW> rows;
  if (ids.empty()) return rows;
  // The key is KEY101 when it holds text; NULL or an empty string falls back to FHMKEY.
  DbCheck(db, db.prepare("SELECT RID, COALESCE(NULLIF(KEY101, ''), FHMKEY) FROM ostrel WHERE RID IN (" + JoinIds(ids) +
                         ") AND AGENTID=:AGENTID AND " + SetAsideCondition() + " ORDER BY RID"));
  DbCheck(db, db.bind(":AGENTID", agentId));
  while (DbNextRow(db)) rows.push_back({IntFromText(db.getColumnTextAt(0)), db.getColumnTextAt(1), std::string()});
  db.finalize();
  // DocumentLookupText prepares its own statement on the same connection, so the look-up texts are
  // filled in only after the rows above are read and their statement is finalized.
  for (sTRIEDROW& row : rows) row.document = DocumentLookupText(db, row.rid);
  return rows;
}

// One record as ReadyOne judges it. The defaults describe a record that was not found, so found
// has to be tested before the other fields mean anything.
struct sREADYROW {
  bool found = false;
  bool ownCompany = false;
  int recType = 0;
  bool queued = false;
  bool cancelling = false;  // a device's cancelling document (any XFLAG): no sale to send
  bool triedNoAnswer = false;  // set aside as sent without an answer
  std::string retval, retdata, mark, invoiceType;
};

sREADYROW ReadReadyRow(cSQLITE3& db, int rid, int agentId) {
  sREADYROW row;
  // The LEFT JOIN keeps a record that has no invoice type property: it still counts as found, with
  // an empty invoiceType, and ReadyOne can give the precise reason for refusing it.
  DbCheck(db, db.prepare(
                  "SELECT T1.RECTYPE, T1.ISREADY, T1.RETVAL, T1.RETDATA, T1.MARK, T2.PVALUE, T1.AGENTID, T1.XFLAG FROM ostrel T1 "
                  " LEFT JOIN myprop T2 ON (T2.RID = T1.RID AND T2.PNAME='invoiceHeader/invoiceType') "
                  " WHERE T1.RID=:RID "));
  DbCheck(db, db.bind(":RID", rid));
  if (DbNextRow(db)) {
    row.found = true;
    row.recType = IntFromText(db.getColumnTextAt(0));
    // A nonzero ISREADY of either sign counts as queued, so a claim of -40 does as well as 7.
    // Whether it may be released is decided later, in ClearReadyRaising.
    row.queued = IntFromText(db.getColumnTextAt(1)) != 0;
    row.retval = std::string(Trim(db.getColumnTextAt(2)));
    row.retdata = std::string(Trim(db.getColumnTextAt(3)));
    row.mark = std::string(Trim(db.getColumnTextAt(4)));
    row.invoiceType = std::string(Trim(db.getColumnTextAt(5)));
    row.ownCompany = IntFromText(db.getColumnTextAt(6)) == agentId;
    row.cancelling = !Trim(db.getColumnTextAt(7)).empty();
    // Counterpart of SetAsideCondition. RETDATA is compared as stored rather than through the
    // trimmed retdata, because the SQL condition also compares it exactly.
    row.triedNoAnswer = row.mark.empty() && row.retval == std::to_string(kRetvalTriedNoAnswer) &&
                        db.getColumnTextAt(3) == kTriedNoAnswer;
  }
  db.finalize();
  return row;
}

// Frees the record's claim unless another running process holds it; false (and the text why) then.
bool ClearReadyRaising(cSQLITE3& db, int rid, std::string* why) {
  const sHANDCHANGE read = ReadForHandChange(db, rid, MyGlobal.ClaimStaleSeconds);
  if (read.heldElsewhere) {
    if (why) *why = HeldElsewhereText(rid, read.station);
    return false;
  }
  // Releases on the strength of the same reading that was just judged; the claim is not read a
  // second time in between.
  FreeByHand(db, rid, read);
  return true;
}

// The records set aside as sent without an answer that the operator was asked about before the transaction,
// and those of them to be sent again.
struct sRESENDS {
  // Confirmed is a subset of asked. An id in neither set was not yet set aside when the questions
  // were put, and ReadyOne tells that apart from a No.
  std::set<int> asked, confirmed;
};

// One record's new state inside the transaction: the value for the list row, or -1 for none.
int ReadyOne(cSQLITE3& db, int rid, int agentId, bool ready, const sRESENDS& resends,
             std::vector<std::string>& warnings) {
  // Read again inside the transaction, because the operator may have spent a long time on the
  // questions and the record can have changed meanwhile.
  const sREADYROW row = ReadReadyRow(db, rid, agentId);
  const std::string tail = " (εγγραφή " + std::to_string(rid) + ")";
  if (!row.found) {
    warnings.push_back(Env().GetMessageText(256) + tail);
    return -1;
  }
  if (!row.ownCompany) return -1;
  if (!ready) {
    // Nothing to undo for a record that is not queued: -1 leaves its list row alone and gives no
    // warning.
    if (!row.queued) return -1;
    std::string why;
    if (!ClearReadyRaising(db, rid, &why)) {
      warnings.push_back(why);
      return -1;
    }
    // 0 is what the list row shows for a record off the queue, so it counts as a real new state,
    // unlike -1.
    return 0;
  }
  // Tested before the set-aside state, so a record that gained a mark or a success answer since
  // the question is refused even if the operator said Yes.
  if (!row.mark.empty() || HasSuccessAnswer(row.recType, row.retval, row.retdata)) {
    warnings.push_back("Η εγγραφή " + std::to_string(rid) + " έχει ήδη υποβληθεί και δεν μπαίνει ξανά σε αποστολή.");
    return -1;
  }
  if (row.recType == 1 && row.cancelling) {
    // Sent as a sale it would add to the books what it takes away: its cancellation is what goes out.
    warnings.push_back("Η εγγραφή είναι ακυρωτικό στοιχείο μηχανισμού και δεν αποστέλλεται· αποστέλλεται η ακύρωση "
                       "του παραστατικού που ακυρώνει!" + tail);
    return -1;
  }
  if (row.triedNoAnswer && !resends.confirmed.count(rid)) {
    // Declined, it stays set aside; set aside since the question, it was not asked about.
    if (!resends.asked.count(rid))
      warnings.push_back("Η εγγραφή στάλθηκε μόλις τώρα χωρίς να ληφθεί απάντηση και δεν μπήκε σε αποστολή!" + tail);
    return -1;
  }
  if ((row.recType == 1 || row.recType == 7) && row.invoiceType.empty()) {
    // Other record types pass without an invoice type: a record of type 6 goes on to
    // SetReadyToSend, while types 1 and 7 stop here.
    warnings.push_back("Η εγγραφή δεν έχει τύπο παραστατικού!" + tail);
    return -1;
  }
  // Its failure is its own to report; the savepoint undoes what it did before failing.
  DbCheck(db, db.savepoint("ready_one"));
  // A negative state is a failure. Rolling back to the savepoint drops this record's partial
  // writes and keeps those of the ids handled earlier in the same transaction.
  const int state = SetReadyToSend(db, rid, row.recType);
  DbCheck(db, state < 0 ? db.rollbackToSavepoint("ready_one") : db.releaseSavepoint("ready_one"));
  if (state == kReadyHeldElsewhere) {
    // SetReadyToSend returns only a state, so the holder's station is read afresh for the message.
    warnings.push_back(HeldElsewhereText(rid, ReadForHandChange(db, rid, MyGlobal.ClaimStaleSeconds).station));
    return -1;
  }
  return state;
}

}  // namespace

// Why a record another running process holds (a processor, a sender command's lease, another desktop) is
// left as it is: changed under it, it would be sent twice or freed while it is sent.
std::string HeldElsewhereText(int rid, int station) {
  return "Η εγγραφή " + std::to_string(rid) + " αποστέλλεται αυτή τη στιγμή από άλλο πρόγραμμα (σταθμός " +
         std::to_string(station) + ") και δεν άλλαξε!";
}

// Starts no transaction of its own. A database error ends here as a warning instead of reaching
// the caller, and the statement is finalized before the box opens.
bool ClearReady(cSQLITE3& db, int rid) {
  try {
    std::string why;
    if (!ClearReadyRaising(db, rid, &why)) {
      Warn(why);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    Warn(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
}

// Three stages: ask, change, report. Warnings and new states are gathered while the transaction
// runs and reach the operator and the list rows after it has ended. The result is true even when
// every id was refused, since each refusal has its own warning or is a silent pass.
bool SetReadyState(cSQLITE3& db, cRECORDLISTSTATE& list, const std::vector<int>& ids, bool ready) {
  if (ids.empty()) {
    Warn("Δεν έχετε επιλέξει εγγραφή(ές)!");
    return false;
  }
  std::vector<std::string> warnings;
  std::vector<std::pair<int, int>> states;
  std::string failure;
  sRESENDS resends;
  try {
    // The questions come before the transaction: a box that waits for the operator must not hold the database.
    if (ready) {
      // TriedAmong has returned its rows and closed its statement before the first box opens. The
      // questions come in RID order, whatever the order of the selection. Un-queueing asks
      // nothing.
      for (const sTRIEDROW& tried : TriedAmong(db, list.AgentId, ids)) {
        resends.asked.insert(tried.rid);
        if (AskDataQuestion(ResendTriedQuestion(tried.rid, tried.key, tried.document)))
          resends.confirmed.insert(tried.rid);
      }
    }
    DbCheck(db, db.startTrans());
    // Must precede the loop: ReadyOne takes any non-empty mark as proof of submission, so a
    // leftover '0' would make it refuse the record. The statement covers the whole table, not just
    // the ids.
    DbCheck(db, db.exec("UPDATE ostrel SET MARK = NULL WHERE MARK = '0' "));
    for (const int rid : ids) {
      const int state = ReadyOne(db, rid, list.AgentId, ready, resends, warnings);
      if (state >= 0) states.emplace_back(rid, state);
    }
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    // startTrans itself may have failed, so the abort depends on a transaction really being open.
    if (db.inTransaction()) db.abortTrans();
    failure = e.what();
    // The states collected so far were rolled back with the transaction and must not be painted
    // into the list.
    states.clear();
  }
  // Shown even when the transaction failed, ahead of the database error.
  for (const std::string& text : warnings) Warn(text);
  if (!failure.empty()) {
    Warn("Σφάλμα βάσης δεδομένων: " + failure);
    return false;
  }
  // No early exit from the inner loop: if a RID stands in several rows, each of them gets the new
  // state.
  for (const auto& [rid, state] : states) {
    for (cMYRECLIST& row : list.RecList)
      if (row.RID == rid) row.ISREADY = state;
  }
  return true;
}

std::string DocumentLookupText(cSQLITE3& db, int rid) {
  PropertyMap props;
  // The rows arrive in no particular order, so they go into a map first and the text is put
  // together in a fixed order below.
  DbCheck(db, db.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID AND PNAME IN ('invoiceHeader/invoiceType', "
                         "'invoiceHeader/series', 'invoiceHeader/aa', 'invoiceHeader/issueDate', "
                         "'invoiceHeader/currency', 'invoiceSummary/totalGrossValue')"));
  DbCheck(db, db.bind(":RID", rid));
  while (DbNextRow(db)) props[db.getColumnTextAt(0)] = std::string(Trim(db.getColumnTextAt(1)));
  db.finalize();
  // A missing property and an empty one both read as empty text, and the part is then left out
  // along with its comma.
  const auto value = [&](const char* path) {
    const auto it = props.find(path);
    return it == props.end() ? std::string() : it->second;
  };
  std::vector<std::string> parts;
  if (const std::string type = value("invoiceHeader/invoiceType"); !type.empty()) {
    std::vector<cIKEYDESC> types;
    GetInvoiceTypes(types);
    // Type 1.1 becomes "1.1 Τιμολόγιο Πώλησης"; a code the list does not know, or one without a
    // description, stays as the bare code.
    std::string named = type;
    for (const cIKEYDESC& t : types)
      if (t.key == type && !t.desc.empty()) named += " " + t.desc;
    parts.push_back(named);
  }
  if (const std::string series = value("invoiceHeader/series"); !series.empty()) parts.push_back("σειρά " + series);
  if (const std::string aa = value("invoiceHeader/aa"); !aa.empty()) parts.push_back("α/α " + aa);
  if (const std::string day = value("invoiceHeader/issueDate"); !day.empty()) parts.push_back(ShownDateText(day));
  if (const std::string gross = value("invoiceSummary/totalGrossValue"); !gross.empty()) {
    // The currency is named only when it is present and not EUR: 1395.74 reads "συνολική αξία
    // 1.395,74", and with USD the same text followed by " USD".
    const std::string currency = value("invoiceHeader/currency");
    parts.push_back("συνολική αξία " + ShownAmountText(gross) +
                    (currency.empty() || currency == "EUR" ? std::string() : " " + currency));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

namespace {

// The record as a person finds it: its number and key, then the document's own look-up values.
std::string NamedRecord(int rid, const std::string& key, const std::string& document) {
  std::string text = "Η εγγραφή " + std::to_string(rid) + " (" + key + ")";
  // Both callers continue with "στάλθηκε...", so the name must end in a line break or a space.
  // Without look-up values the sentence simply runs on.
  if (!document.empty()) text += "\r\nΠαραστατικό: " + document + "\r\n";
  else text += " ";
  return text;
}

}  // namespace

// The text quotes the caption kFoundMarkCaption word for word, written out here; if one is
// renamed, the other has to follow.
std::string ResendTriedQuestion(int rid, const std::string& key, const std::string& document) {
  return NamedRecord(rid, key, document) +
         "στάλθηκε στην πλατφόρμα, αλλά η απάντησή της δεν ελήφθη: η πλατφόρμα μπορεί να την έχει ήδη "
         "καταχωρίσει και, αν σταλεί ξανά, να την καταχωρίσει δεύτερη φορά.\r\nΑναζητήστε την πρώτα στην "
         "πλατφόρμα με αυτά τα στοιχεία· αν τη βρείτε, γράψτε το ΜΑΡΚ της με «Καταχώριση ΜΑΡΚ πλατφόρμας».\r\n\r\n"
         "Να σταλεί ξανά;";
}

std::string FoundMarkPrompt(int rid, const std::string& key, const std::string& document) {
  return NamedRecord(rid, key, document) +
         "στάλθηκε χωρίς να ληφθεί απάντηση.\r\nΤο ΜΑΡΚ με το οποίο την καταχώρισε η πλατφόρμα:";
}

std::vector<int> TriedNoAnswerIds(cSQLITE3& db, int agentId) {
  std::vector<int> rids;
  // A record queued again since has the operator's word already.
  DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID AND ISREADY IS NULL AND " +
                         SetAsideCondition() + " ORDER BY RID"));
  DbCheck(db, db.bind(":AGENTID", agentId));
  while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
  db.finalize();
  return rids;
}

// The form is judged first and the database is queried only for a well-formed mark. Within the
// form test, front() comes last because it needs a non-empty text, which the checks before it have
// to ensure. The search for another holder is not limited to one company.
std::string FoundMarkRefusal(cSQLITE3& db, int rid, const std::string& mark) {
  // A mark as the platform gives it (the schema's long, written without leading zeros); "0" is what the list
  // reads as no mark at all.
  if (!UsableMark(mark) || !IsPlatformMark(mark) || mark.front() == '0') {
    return "Το «" + LogSafe(mark, 40) +
           "» δεν είναι ΜΑΡΚ: το ΜΑΡΚ της πλατφόρμας είναι θετικός αριθμός έως 9223372036854775807, χωρίς μηδενικά "
           "στην αρχή, κενά ή άλλα σύμβολα.";
  }
  // Another record's mark as a number: one written with leading zeros before they were refused is the same.
  DbCheck(db, db.prepare("SELECT RID, MARK FROM ostrel WHERE (MARK=:MARK OR (MARK>='0' AND MARK<'1')) AND "
                         "RID<>:RID ORDER BY RID"));
  DbCheck(db, db.bind(":MARK", mark));
  DbCheck(db, db.bind(":RID", rid));
  std::string other;
  // Stops at the first match, so with several holders the message names the lowest RID.
  while (other.empty() && DbNextRow(db)) {
    const std::string text = db.getColumnTextAt(1);
    const std::string_view stored = Trim(text);
    // The text range in the query also brings in marks that begin with '0'; here their zeros are
    // dropped before comparing. A stored "0400000000000010" becomes "400000000000010" and matches
    // that mark. For a stored "000" nothing but zeros is found, min turns npos into the length,
    // and the empty rest matches no mark.
    if (stored.substr(std::min(stored.find_first_not_of('0'), stored.size())) == mark) other = db.getColumnTextAt(0);
  }
  db.finalize();
  if (!other.empty())
    return "Το ΜΑΡΚ " + mark + " το έχει ήδη η εγγραφή " + other + ": ένα ΜΑΡΚ ανήκει σε ένα μόνο παραστατικό.";
  return std::string();
}

// Works in one transaction: judge the mark, update under a strict condition, and if no row
// changed, read the record to learn why. A refusal also completes the transaction, with nothing
// written, and its box opens afterwards.
bool WriteFoundMark(cSQLITE3& db, int agentId, int rid, const std::string& typed) {
  const std::string mark(Trim(typed));
  const std::string tail = " (εγγραφή " + std::to_string(rid) + ")";
  std::string refusal;
  bool written = false;
  try {
    DbCheck(db, db.startTrans());
    refusal = FoundMarkRefusal(db, rid, mark);
    if (refusal.empty()) {
      // Only while the record still waits for its fate: once, and never over an answer or a new send. The
      // platform's mark is the document's that was sent: a record corrected since (its built document cleared)
      // holds another one.
      DbCheck(db, db.prepare("UPDATE ostrel SET MARK=:MARK, MARKBY=:MARKBY, RETDATA=:RETDATA WHERE RID=:RID AND "
                             "AGENTID=:AGENTID AND ISREADY IS NULL AND XMLTOSEND IS NOT NULL AND XMLTOSEND<>'' AND " +
                             SetAsideCondition()));
      DbCheck(db, db.bind(":MARK", mark));
      DbCheck(db, db.bind(":MARKBY", ThisProcessAsMarker()));
      // Replacing RETDATA ends the set-aside state along with the mark, so the record drops out of
      // TriedNoAnswerIds and a second attempt finds no row to update.
      DbCheck(db, db.bind(":RETDATA", kMarkWrittenByHand));
      DbCheck(db, db.bind(":RID", rid));
      DbCheck(db, db.bind(":AGENTID", agentId));
      DbCheck(db, db.stepDo());
      // An update that matches no row is not an error, so the count of changed rows is what tells
      // success; it is taken before the statement is finalized.
      written = db.rowsChanged() > 0;
      db.finalize();
      if (!written) {
        // Repeats the conditions of the update as separate columns, so that the one that failed
        // can be named. The branches go from the most decisive reason to the general one.
        DbCheck(db, db.prepare("SELECT MARK, ISREADY, AGENTID, CASE WHEN XMLTOSEND IS NULL OR XMLTOSEND='' THEN 1 "
                               "ELSE 0 END, CASE WHEN " + SetAsideCondition() + " THEN 1 ELSE 0 END FROM ostrel "
                               "WHERE RID=:RID"));
        DbCheck(db, db.bind(":RID", rid));
        if (!DbNextRow(db) || IntFromText(db.getColumnTextAt(2)) != agentId) {
          // A record that does not exist and one of another company get the same message.
          refusal = Env().GetMessageText(256) + tail;
        } else if (!Trim(db.getColumnTextAt(0)).empty()) {
          refusal = "Η εγγραφή έχει ήδη ΜΑΡΚ " + std::string(Trim(db.getColumnTextAt(0))) + "· δεν άλλαξε!" + tail;
        } else if (!db.getColumnTextAt(1).empty()) {
          refusal = "Η εγγραφή έχει μπει ξανά σε αποστολή· το ΜΑΡΚ δεν γράφτηκε!" + tail;
        } else if (IntFromText(db.getColumnTextAt(3)) != 0 && IntFromText(db.getColumnTextAt(4)) != 0) {
          // Needs both flags: still set aside, but its built document is gone. A record without a
          // document that was never set aside gets the general message below.
          refusal = "Η εγγραφή διορθώθηκε αφού στάλθηκε: το ΜΑΡΚ της πλατφόρμας ανήκει στο παραστατικό που στάλθηκε, "
                    "όχι στο διορθωμένο, και δεν γράφτηκε." + tail;
        } else {
          refusal =
              "Η εγγραφή δεν περιμένει ΜΑΡΚ: δεν στάλθηκε χωρίς απάντηση, ή η απάντησή της ήρθε στο μεταξύ!" + tail;
        }
        db.finalize();
      }
    }
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    Warn(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
  if (!written) {
    // Unwritten means refusal holds a text: either FoundMarkRefusal gave one or a branch above set
    // it.
    Warn(refusal);
    return false;
  }
  // Logged only after the transaction is completed, so the log does not report a mark that was
  // rolled back.
  LogNamed("WriteFoundMark", "RID=" + std::to_string(rid) + ": sent without an answer; the mark " + mark +
                                 " found on the platform was written to the record by hand");
  return true;
}

bool WriteFoundMarkAction(cSQLITE3& db, cRECORDLISTSTATE& list, const std::vector<int>& ids) {
  if (ids.empty()) {
    Warn(Env().GetMessageText(159));
    return false;
  }
  if (ids.size() > 1) {
    Warn(Env().GetMessageText(297));
    return false;
  }
  const int rid = ids.front();
  std::vector<sTRIEDROW> tried;
  try {
    // Checked before the box opens, so that nobody types a mark for a record that cannot take one.
    // It does not look at ISREADY: a set-aside record that is queued again passes here and is
    // refused by WriteFoundMark, which decides on the state at the time of writing.
    tried = TriedAmong(db, list.AgentId, ids);
  } catch (const std::exception& e) {
    db.finalize();
    Warn(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
  if (tried.empty()) {
    Warn("Μόνο για εγγραφή που στάλθηκε χωρίς να ληφθεί απάντηση: το ΜΑΡΚ των άλλων έρχεται με την απάντηση της "
         "πλατφόρμας (εγγραφή " + std::to_string(rid) + ")");
    return false;
  }
  std::string typed;
  if (!Prompts().InputBox(kFoundMarkCaption, FoundMarkPrompt(rid, tried.front().key, tried.front().document), typed))
    return false;
  if (!WriteFoundMark(db, list.AgentId, rid, typed)) return false;
  for (cMYRECLIST& row : list.RecList) {
    // Trimmed just as WriteFoundMark trims it, so the row shows what was stored.
    if (row.RID == rid) row.SetText(cMYRECLIST::MARK, Trim(typed));
  }
  return true;
}

// Two passes. The first looks at each id alone and warns about the unusable ones; the second
// fetches the answers of those left, this time within the company, and hands them to
// GetMarkAndUpdate.
int ShowMarks(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  if (ids.empty()) {
    Warn(Env().GetMessageText(159));
    return 0;
  }
  std::vector<int> work;
  for (const int rid : ids) {
    // The try is inside the loop, so an error on one record is reported and the others are still
    // examined.
    try {
      DbCheck(db, db.prepare("SELECT MARK, RETVAL FROM ostrel WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", rid));
      if (!DbNextRow(db)) {
        db.finalize();
        Warn("Η εγγραφή " + std::to_string(rid) + " δεν βρέθηκε!");
        continue;
      }
      const std::string mark(Trim(db.getColumnTextAt(0)));
      const std::string retval(Trim(db.getColumnTextAt(1)));
      db.finalize();
      // A record that already has its mark needs nothing and is skipped without a message.
      if (!mark.empty()) continue;
      if (retval != "0") {
        Warn("Η εγγραφή " + std::to_string(rid) + " δεν έχει υποβληθεί (με επιτυχία)!");
        continue;
      }
      work.push_back(rid);
    } catch (const std::exception& e) {
      db.finalize();
      Warn(e.what());
    }
  }
  if (work.empty()) {
    Prompts().Beep();
    return 0;
  }
  struct sENTRY {
    int rid, recType;
    std::string answer;
  };
  // The answers are copied out first because GetMarkAndUpdate works on the same connection, where
  // this query must be finished before it starts.
  std::vector<sENTRY> entries;
  try {
    DbCheck(db, db.prepare("SELECT RID, AGENTID, RECTYPE, MARK, RETVAL, RETDATA  FROM ostrel WHERE RID IN (" +
                           JoinIds(work) + ") AND AGENTID=:AGENTID"));
    DbCheck(db, db.bind(":AGENTID", agentId));
    while (DbNextRow(db)) {
      const std::string rid = db.getColumnTextAt(0);
      // Tested a second time, since another program may have changed the record after the first
      // pass. Records of other companies do not appear here at all: the query leaves them out.
      if (!Trim(db.getColumnTextAt(3)).empty()) {
        Warn("Η εγγραφή " + rid + " έχει ήδη ΜΑΡΚ, πατήστε [Ανανέωση]");
      } else if (Trim(db.getColumnTextAt(4)) != "0") {
        Warn("Η εγγραφή " + rid + " δεν έχει υποβληθεί (με επιτυχία)!");
      } else {
        entries.push_back({IntFromText(rid), IntFromText(db.getColumnTextAt(2)), db.getColumnTextAt(5)});
      }
    }
  } catch (const std::exception& e) {
    // The entries read before the error are kept and still processed below.
    Warn(e.what());
  }
  db.finalize();
  for (const sENTRY& entry : entries) GetMarkAndUpdate(db, entry.rid, entry.recType, nullptr, nullptr, entry.answer);
  // Counts the answers handed over, not the marks gained: an answer that yields no mark is
  // included.
  return static_cast<int>(entries.size());
}

std::vector<int> RegetMarkIds(cSQLITE3& db, int agentId, const std::vector<int>& ids) {
  std::vector<int> work;
  if (ids.empty()) {
    Warn(Env().GetMessageText(159));
    return work;
  }
  for (const int rid : ids) {
    try {
      DbCheck(db, db.prepare("SELECT MARK, TAXORIG, AGENTID FROM ostrel WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", rid));
      if (!DbNextRow(db)) {
        db.finalize();
        Warn("Η εγγραφή " + std::to_string(rid) + " δεν βρέθηκε!");
        continue;
      }
      // The three values are copied before finalize, after which the row can no longer be read.
      const bool marked = !Trim(db.getColumnTextAt(0)).empty();
      const int origin = IntFromText(db.getColumnTextAt(1));
      const bool own = IntFromText(db.getColumnTextAt(2)) == agentId;
      db.finalize();
      // Comes before the origin test, so the provider warning concerns only unmarked records of
      // the company.
      if (marked || !own) continue;
      if (origin != kOrigForceProvider) {
        Warn("Επιτρέπονται μόνο εγγραφές παρόχου!");
        continue;
      }
      work.push_back(rid);
    } catch (const std::exception& e) {
      db.finalize();
      Warn(e.what());
    }
  }
  // Added to any warnings from the loop: a single non-provider record brings two boxes, while a
  // selection of marked records brings just this one.
  if (work.empty()) Warn("Δεν υπάρχουν εγγραφές που να πληρούν τα κριτήρια!");
  return work;
}

/*
 * Keeps the state of an intake pass and the database steps its documents go through. A group is
 * one transaction with a savepoint for each document; outside a group, each document has a
 * transaction of its own. A search for a stored record leaves its findings in members, which the
 * later takeover of a refused record and the test for a known absent key rely on, so the search
 * must come first. Serials without an owner that turn up while a group is open wait until it has
 * ended. Statement failures travel as exceptions through IntakeCheck and IntakeRow, while the
 * calls that close a group or a document report through their result or a flag.
 */
#include "records/intake_context.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "records/device_cancel.h"
#include "records/etxt_intake.h"
#include "records/file_refusals.h"
#include "records/profiles.h"
#include "records/written_amount.h"

namespace {

// The register of device serials that no company owns, one for the process.
std::mutex gUnmatchedMutex;
// The reference leads to the shared set itself, so gUnmatchedMutex must be held for as long as it
// is used.
std::set<std::string, NoCaseCompare>& UnmatchedSerials() {
  static std::set<std::string, NoCaseCompare> serials;
  return serials;
}

// Reads the stored date as yymmdd: "240315" gives "2024-03-15". An index outside the list, or a
// text that is not six characters long, gives 2000-01-01. Only the length is tested, not the
// digits.
std::string LianLastDateOf(int sourceIndex) {
  std::string stored;
  if (sourceIndex >= 0 && sourceIndex < static_cast<int>(MyGlobal.ImportSources.size()))
    stored = MyGlobal.ImportSources[static_cast<std::size_t>(sourceIndex)].LianLastImportDate;
  if (stored.size() != 6) return "2000-01-01";
  return "20" + stored.substr(0, 2) + "-" + stored.substr(2, 2) + "-" + stored.substr(4, 2);
}

void Warn(const std::string& text) { ShowMsgBox(text, MB_ICONWARNING | MB_TOPMOST); }

}  // namespace

// Turns a false result into an exception, so that a run of statements needs no branch after each
// one. It reads lastError when it throws, so call it directly on the result, before anything else
// uses the connection.
void IntakeCheck(cSQLITE3& db, bool ok) {
  if (!ok) throw std::runtime_error(db.lastError.empty() ? std::string("database error") : db.lastError);
}

// Meant for error paths, where the transaction may already be gone: a second failure here must not
// replace the first one.
void AbortQuietly(cSQLITE3& db) {
  try {
    db.abortTrans();
  } catch (...) {
  }
}

bool IntakeRow(cSQLITE3& db) {
  // stepQuery returns false both at the end of the rows and on an error, and only lastError tells
  // them apart. A message left from an earlier statement would make a normal end look like a
  // failure.
  db.lastError.clear();
  if (db.stepQuery()) return true;
  if (!db.lastError.empty()) throw std::runtime_error(db.lastError);
  return false;
}

// "2024-03-15" becomes "15/03/2024"; a text of another shape comes back unchanged.
std::string ShownDay(const std::string& day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return day;
  return day.substr(8, 2) + "/" + day.substr(5, 2) + "/" + day.substr(0, 4);
}

cSENDFILEOSTREL::cSENDFILEOSTREL(cSQLITE3* database, int sourceIndex, int kind)
    : origin(kind), srcIndex(sourceIndex), db(database), lianLastDate(LianLastDateOf(sourceIndex)) {}

void cSENDFILEOSTREL::writeLog() {
  if (fileLines_ != nullptr) {
    // A line names an archive entry by the working folder of this pass: the same line on another pass.
    std::string line = logStream.str();
    // The guard matters: an empty folder name would be found at position 0 again and again, and
    // the loop would not end. With the folder "/tmp/p1/", the text "/tmp/p1/a.xml" is compared as
    // "a.xml".
    if (!extractedIn_.empty())
      for (auto at = line.find(extractedIn_); at != std::string::npos; at = line.find(extractedIn_, at))
        line.erase(at, extractedIn_.size());
    if (!fileLines_->ShouldWrite(line)) return;
  }
  // The log gets the text with its full paths; the shortened copy served only for the comparison.
  WriteLogStreamId(logId, logStream);
}

// Groups do not nest: a second call while one is open returns false and leaves the open group as
// it is.
bool cSENDFILEOSTREL::beginGroup() {
  if (db == nullptr || groupOpen_) return false;
  groupLost_ = false;
  // Its transaction begins with the first document's first write: reading, judging and building that
  // document do not hold the database (on SQLite every other writer of the file) meanwhile.
  groupBegun_ = false;
  groupOpen_ = true;
  return true;
}

// Without an open group there is nothing to do and the result is true. A group marked as lost is
// not committed, even if its last documents seemed to succeed.
bool cSENDFILEOSTREL::commitGroup() {
  if (!groupOpen_) return true;
  bool ok = !groupLost_;
  std::string error = "the transaction was lost";
  // A group none of whose documents came to write has nothing to commit.
  if (ok && groupBegun_) {
    try {
      ok = db->completeTrans();
      if (!ok) error = db->lastError;
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    }
  }
  // A full disk has its own message, so the general commit error is written only when sayNoRoom
  // does not claim the failure.
  if (!ok && !sayNoRoom(error)) {
    logStream << CLR() << "Commit of a group of documents error: " << error;
    writeLog();
  }
  if (!ok) AbortQuietly(*db);
  groupOpen_ = false;
  groupLost_ = false;
  std::vector<std::string> unmatched;
  // By now the transaction has ended, so the separate connection of writeUnmatchedSerial does not
  // wait for its lock. The serials are written even after a failed commit, since they do not
  // depend on the group's records.
  unmatched.swap(pendingUnmatched_);
  for (const std::string& serial : unmatched) writeUnmatchedSerial(serial);
  return ok;
}

// Returns true whenever the database reports no room, but logs it only the first time. Callers use
// the result to leave out their own error line.
bool cSENDFILEOSTREL::sayNoRoom(const std::string& error) {
  if (db == nullptr || !db->noRoom()) return false;
  if (!noRoom_) {
    noRoom_ = true;
    logStream << CLR() << "No room on the disk of " << db->place() << " (" << error
              << "): documents that cannot be stored there wait for the next run";
    WriteLogStreamId(logId, logStream);  // said for the run, whatever file is in hand
  }
  return true;
}

// Unlike commitGroup, this drops the waiting serials together with the documents.
void cSENDFILEOSTREL::abortGroup() {
  if (!groupOpen_) return;
  if (groupBegun_) AbortQuietly(*db);
  groupOpen_ = false;
  groupLost_ = false;
  pendingUnmatched_.clear();
}

bool cSENDFILEOSTREL::beginDocument() {
  if (groupOpen_ && !groupBegun_) {
    IntakeCheck(*db, db->startTrans());
    groupBegun_ = true;
  }
  if (groupOpen_) {
    // The back end may have ended the transaction by itself. Going on would store this document
    // without the earlier ones of its group, so the group is marked as lost and later documents
    // are refused too.
    if (groupLost_ || !db->inTransaction()) {
      groupLost_ = true;
      throw std::runtime_error("the group's transaction was lost");
    }
    // documentOpen_ is set only after this succeeds, so abortDocument does nothing for a document
    // that never got its savepoint.
    IntakeCheck(*db, db->savepoint("qb_document"));
  } else {
    IntakeCheck(*db, db->startTrans());
  }
  documentOpen_ = true;
  return true;
}

bool cSENDFILEOSTREL::endDocument() {
  documentOpen_ = false;
  if (groupOpen_) {
    bool released = false;
    // An exception counts as a plain false, so both kinds of failure reach the rollback below.
    try {
      released = db->releaseSavepoint("qb_document");
    } catch (const std::exception&) {
    }
    if (released) return true;
    // A statement of the document whose outcome the server gave late (pipelined) may fail only here:
    // while the savepoint stands, the document is undone alone and the group goes on.
    bool undone = false;
    try {
      undone = db->rollbackToSavepoint("qb_document");
    } catch (const std::exception&) {
    }
    // With neither release nor rollback possible, the state of the whole group is unknown:
    // beginDocument then throws and commitGroup returns false.
    if (!undone) groupLost_ = true;
    return false;
  }
  return db->completeTrans();
}

void cSENDFILEOSTREL::abortDocument() {
  // Lets an error path call this without knowing how far the document came: before beginDocument
  // succeeded, or after endDocument, it does nothing.
  if (!documentOpen_) return;
  documentOpen_ = false;
  if (!groupOpen_) {
    AbortQuietly(*db);
    return;
  }
  bool undone = false;
  try {
    undone = db->rollbackToSavepoint("qb_document");
  } catch (...) {
  }
  if (!undone) {
    // The back end ended the transaction (or cannot go back): the group's earlier documents are gone too.
    groupLost_ = true;
    AbortQuietly(*db);
  }
}

// Loads agents and profiles afresh and adds up the devices of all agents in deviceCount. After a
// failure midway the result is false, but the members and the count keep what was read so far, so
// they must not be used.
bool cSENDFILEOSTREL::prepare(int& deviceCount) {
  if (db == nullptr) {
    Warn("cSENDFILEOSTREL::prepare Database not initialized");
    return false;
  }
  deviceCount = 0;
  agents.clear();
  profiles.clear();
  // Goes in front of the logged error to show where it arose: "1: " for the agent query, "agent: "
  // while one agent is being read, "2: " for the profiles.
  const char* step = "1: ";
  try {
    IntakeCheck(*db, db->prepare("SELECT * FROM myagent ORDER BY AGENTID"));
    while (IntakeRow(*db)) {
      step = "agent: ";
      cMYAGENT a;
      a.Read(*db);
      deviceCount += static_cast<int>(a.Devices.size());
      // The first agent in AGENTID order whose Cafm is not blank supplies the default; a value
      // that is already set stays.
      if (defaultAfm.empty()) defaultAfm = std::string(Trim(a.Cafm));
      agents.push_back(std::move(a));
      step = "1: ";
    }
    step = "2: ";
    IntakeCheck(*db, db->prepare("SELECT PROFILEID, PNAME, PVALUE FROM myprofile"));
    while (IntakeRow(*db)) {
      const int id = IntOrZero(db->getColumnText("PROFILEID"));
      // A row carries one name and value, so a profile builds up over all rows with its PROFILEID;
      // the first of them creates the entry.
      profiles[id].SetValue(db->getColumnText("PNAME"), db->getColumnText("PVALUE"));
    }
    db->finalize();
  } catch (const std::exception& e) {
    if (sayNoRoom(e.what())) return false;  // a disk already full when the run starts
    logStream << CLR("cSENDFILEOSTREL::prepare") << step << e.what();
    writeLog();
    return false;
  }
  return true;
}

// Takes one serial, or exactly "ALL" for every serial; "all" would be looked up as a serial. Rows
// without a positive branch number are left out. branchData is not cleared first, so repeated
// calls add to it.
bool cSENDFILEOSTREL::readEafdssTaxInfo(const std::string& serialOrAll) {
  if (db == nullptr) {
    Warn("cSENDFILEOSTREL::readEafdssTaxInfo Database not initialized");
    return false;
  }
  try {
    std::string sql = "SELECT MS11, TAXISBRANCHID, MYSTREET, MYNUMBER, MYZIP, MYCITY FROM taxi_eafdss WHERE TAXISBRANCHID > 0";
    const bool one = serialOrAll != "ALL";
    if (one) sql += " AND MS11=:MS11";
    IntakeCheck(*db, db->prepare(sql));
    if (one) IntakeCheck(*db, db->bind(":MS11", serialOrAll));
    while (IntakeRow(*db)) {
      cBRANCHDATA b;
      b.BranchId = LeadingInt(db->getColumnText("TAXISBRANCHID"));
      b.Street = db->getColumnText("MYSTREET");
      b.Number = db->getColumnText("MYNUMBER");
      b.Zip = db->getColumnText("MYZIP");
      b.City = db->getColumnText("MYCITY");
      branchData.emplace(db->getColumnText("MS11"), std::move(b));  // an earlier entry stays
    }
    db->finalize();
  } catch (const std::exception& e) {
    Warn(std::string("Database error ") + e.what());
    return false;
  }
  return true;
}

// Adds to what the set already holds; a serial that several agents list appears once.
void cSENDFILEOSTREL::collectEafdssSerials(std::set<std::string, NoCaseCompare>& serials) const {
  for (const cMYAGENT& a : agents) serials.insert(a.Devices.begin(), a.Devices.end());
}

void cSENDFILEOSTREL::addUnmatchedSerial(const std::string& unmatched) {
  // The note goes through a connection of its own, which would wait for the open group's write lock.
  if (groupOpen_) {
    pendingUnmatched_.push_back(unmatched);
    return;
  }
  writeUnmatchedSerial(unmatched);
}

void cSENDFILEOSTREL::writeUnmatchedSerial(const std::string& unmatched) {
  // Held through the database work as well, so that two threads cannot both find the same serial
  // missing and both go on to insert it.
  std::lock_guard<std::mutex> lock(gUnmatchedMutex);
  if (UnmatchedSerials().count(unmatched)) return;
  // A connection of its own: the caller's may be inside a transaction.
  cSQLITE3 own("addUnmatchedSerial", GetRecordDbConnection(), false);
  // Another process may note the same serial at once: its test waits until this insert is committed.
  const bool ok = own.startTrans() && own.lockKey("taxi_unmatch:" + FoldCase(unmatched)) &&
                  own.prepare(
                      "INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (VALUES (:MS11, "
                      ":CREDAYTIME)) V (MS11, CREDAYTIME)  WHERE NOT EXISTS (SELECT 1 FROM taxi_unmatch T1 WHERE "
                      "T1.MS11 = V.MS11)") &&
                  own.bind(":MS11", unmatched) && BindDateTime(own, ":CREDAYTIME", std::chrono::system_clock::now()) &&
                  own.stepDo() && own.completeTrans();
  // The chain stops at the first step that fails, so lastError belongs to that step. It may have
  // stopped before the transaction began, hence the test before the abort.
  if (!ok) {
    // Not registered, so a later document tries again.
    WriteLog("Update taxi_unmatch error: " + own.lastError);
    if (own.inTransaction()) own.abortTrans();
    return;
  }
  // Also reached when the table already had the serial and the insert added no row. From then on
  // this process skips the database for it.
  UnmatchedSerials().insert(unmatched);
}

// The warning key holds the type but not the file: type 173 gives "Doctype_not_configured_173",
// however many files bring it.
void cSENDFILEOSTREL::reportDocNotConfigured(int docType, const std::string& file) {
  logStream << CLR() << "Δεν υπάρχουν οδηγίες για το παραστατικό (" << docType << "), αρχείο " << file;
  writeLog();
  warnKeys.insert("Doctype_not_configured_" + std::to_string(docType));
}

// The match may lie anywhere in the subject unless the pattern has anchors, and case counts, as no
// options are set. A pattern that does not compile is logged and then counts as no match, so the
// caller cannot tell the two apart.
bool RegexMatch(const std::string& subject, const std::string& pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED, 0, &errorCode,
                                 &errorOffset, nullptr);
  if (re == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    char line[400];
    std::snprintf(line, sizeof line, "PCRE compilation failed at expression offset %d: %s\n",
                  static_cast<int>(errorOffset), reinterpret_cast<const char*>(message));
    WriteLog(line);
    return false;
  }
  pcre2_match_data* match = pcre2_match_data_create(15, nullptr);
  const int rc = match == nullptr ? -1
                                  : pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                                match, nullptr);
  pcre2_match_data_free(match);
  pcre2_code_free(re);
  return rc > 0;
}

// Reads from the row the query stands on, so it must run before finalize.
void cSENDFILEOSTREL::takeFoundRecord() {
  RID = IntOrZero(db->getColumnText("RID"));
  MARK = db->getColumnText("MARK");
  QRURL = db->getColumnText("QRURL");
  AUTHCODE = db->getColumnText("AUTHCODE");
  RETUID = db->getColumnText("RETUID");
}

// Compares the stored net and VAT totals of record rid with those of the incoming line. An empty
// result means that they agree or cannot be compared; otherwise it is a text for the user with
// both pairs of figures.
std::string cSENDFILEOSTREL::otherFiguresThan(int rid, const cEDATA& line) {
  std::string net, vat, type;
  try {
    IntakeCheck(*db, db->prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID AND PNAME IN "
                                 "('invoiceSummary/totalNetValue', 'invoiceSummary/totalVatAmount', "
                                 "'invoiceHeader/invoiceType')"));
    IntakeCheck(*db, db->bind(":RID", rid));
    while (IntakeRow(*db)) {
      const std::string name = db->getColumnTextAt(0);
      (name == "invoiceSummary/totalNetValue" ? net : name == "invoiceSummary/totalVatAmount" ? vat : type) =
          std::string(Trim(db->getColumnTextAt(1)));
    }
    db->finalize();
  } catch (...) {
    db->finalize();
    throw;
  }
  // Delivery documents are not compared, nor are records whose stored totals are missing or
  // unreadable: without two figures to hold against the line, no difference can be claimed.
  sWRITTENAMOUNT storedNet, storedVat;
  if (IsDeliveryDocType(type) || !ReadWrittenAmount(net, storedNet) || !ReadWrittenAmount(vat, storedVat))
    return std::string();
  // Each amount in cents as the record stores it, without its sign.
  const auto cents = [&](int from, int to) {
    // Signs are dropped for each field, not for the sum: 100.00 and -50.00 give 15000 cents, not
    // 5000. Empty and unreadable fields add nothing. Whole cents make the comparison below exact.
    __int128 sum = 0;
    for (int n = from; n <= to; ++n) {
      sWRITTENAMOUNT a;
      if (line.pos(n).empty() || !ReadWrittenAmount(line.pos(n), a)) continue;
      const __int128 c = AmountAt(a, 2);
      sum += c < 0 ? -c : c;
    }
    return sum;
  };
  // Fields 12 to 16 hold the net amounts and 17 to 20 the VAT amounts; both ends are included.
  const __int128 lineNet = cents(12, 16), lineVat = cents(17, 20);
  if (AmountAt(storedNet, 2) == lineNet && AmountAt(storedVat, 2) == lineVat) return std::string();
  // The stored pair comes first, the line's pair after it. Stored 100.00 and 24.00 against 100.00
  // and 13.00 reads "καθαρό 100,00, ΦΠΑ 24,00· εδώ: καθαρό 100,00, ΦΠΑ 13,00".
  return "καθαρό " + UnitsText(AmountAt(storedNet, 2), 2, ',') + ", ΦΠΑ " + UnitsText(AmountAt(storedVat, 2), 2, ',') +
         "· εδώ: καθαρό " + UnitsText(lineNet, 2, ',') + ", ΦΠΑ " + UnitsText(lineVat, 2, ',');
}

bool cSENDFILEOSTREL::findStoredRecord(int agentId, const std::string& fhmkey, const std::string& key101Text) {
  const bool byKey101 = !key101Text.empty();
  // Forgotten before the query, so that a search that throws leaves no old absence behind for
  // knownAbsent.
  absentIn_ = 0;
  try {
    IntakeCheck(*db, db->prepare(byKey101 ? kRecordByKey101Sql : kRecordByKeySql));
    IntakeCheck(*db, db->bind(":AGENTID", agentId));
    IntakeCheck(*db, db->bind(byKey101 ? ":KEY101" : ":FHMKEY", byKey101 ? key101Text : fhmkey));
    const bool found = IntakeRow(*db);
    // An absence is worth remembering only while no other connection can write; otherwise the
    // record could appear a moment later. The transaction number limits it to the present
    // transaction.
    if (!found && db->othersKeptOut()) {
      absentKey_ = LookupKey(agentId, fhmkey, key101Text);
      absentIn_ = db->transactionNumber();
    }
    // Cleared on every search, so that a refused record from an earlier document is not taken for
    // this one. Only a search by key101 can set it again.
    refusedRid = 0;
    if (found) {
      takeFoundRecord();
      if (byKey101) {
        PSTATUS = std::string(Trim(db->getColumnText("PSTATUS")));
        PERRCODE = std::string(Trim(db->getColumnText("PERRCODE")));
        // Kept as read, without trimming, because takeRefusedRecord compares them with the columns
        // to see whether the record has changed since.
        refusedPstatus_ = db->getColumnText("PSTATUS");
        refusedPerrcode_ = db->getColumnText("PERRCODE");
        refusedTest_ = IntOrZero(db->getColumnText("TESTDOC")) != 0 ? 1 : 0;
        // A test document may take over only a test record, and a real one only a real record;
        // forceAgentId above 0 marks the test case.
        if (RefusedAndFree(MARK, db->getColumnText("RETVAL"), db->getColumnText("ISREADY"), PSTATUS, PERRCODE) &&
            refusedTest_ == (forceAgentId > 0 ? 1 : 0))
          refusedRid = RID;
      }
    }
    db->finalize();
    return found;
  } catch (...) {
    db->finalize();
    throw;
  }
}

// True when a record was refused and its place may be used again. It needs RETVAL 1, no mark and a
// blank ISREADY. With a blank state that is enough. State 2 with error 10030 gives false, state 2
// with another error such as 10050 gives true, and state 1 gives false whatever the error.
bool RefusedAndFree(const std::string& mark, const std::string& retval, const std::string& isready,
                    const std::string& pstatus, const std::string& perrcode) {
  if (!Trim(mark).empty() || !Trim(isready).empty() || Trim(retval) != "1") return false;
  if (Trim(pstatus).empty()) return true;
  // The provider's states 0 and 1 say that it holds the document; its errors 10030, 10032 and 10040 that
  // it issued the document and passes it on later (the client was given its address).
  const int state = IntOrZero(std::string(Trim(pstatus)));
  const long code = std::strtol(std::string(Trim(perrcode)).c_str(), nullptr, 10);
  return state != 0 && state != 1 && !(state == 2 && (code == 10030 || code == 10032 || code == 10040));
}

// Reuses the row of a refused record for the new document, keeping its RID. It needs a
// findStoredRecord by key101 that set refusedRid, since the WHERE clause repeats the values seen
// there. False means that the record has changed meanwhile and nothing was written.
bool cSENDFILEOSTREL::takeRefusedRecord(const cEDATA& line) {
  // Only while the record stands as it was found: a send that took it since, or an answer that came,
  // leaves it alone. The answers go; the first and last send times stay, so that the provider is asked
  // about the record before it gets the document again.
  const std::optional<int> xflag = InitialXFlag(line.OWNOTHER, LeadingInt(line.pos(9)), line.FHMKEY);
  IntakeCheck(*db, db->prepare(
                       "UPDATE ostrel SET FHMKEY=:FHMKEY, CREDAYTIME=:CREDAYTIME, CREUTC=GETUTCDATE(), "
                       "OWNOTHER=:OWNOTHER, "
                       "SUBMISSION=:SUBMISSION, TAXORIG=" +
                       (TAXORIG >= 1 ? std::to_string(TAXORIG) : std::string("NULL")) +
                       ", XFLAG=" + (xflag ? std::to_string(*xflag) : std::string("NULL")) +
                       ", XMLTOSEND=NULL, XMLSENT=NULL, JSONTOSEND=NULL, RETVAL=NULL, RETDATA=NULL, PSTATUS=NULL, "
                       "PERRCODE=NULL, QRURL=NULL, AUTHCODE=NULL, RETUID=NULL, SENDTRIES=NULL WHERE RID=:RID AND "
                       "RETVAL=1 AND ISREADY IS NULL AND (MARK IS NULL OR MARK='') AND COALESCE(TESTDOC, 0)=:TESTDOC "
                       "AND COALESCE(PSTATUS, -1)=:PSTATUS AND COALESCE(PERRCODE, '')=:PERRCODE"));
  IntakeCheck(*db, db->bind(":FHMKEY", line.FHMKEY));
  IntakeCheck(*db, BindDateTime(*db, ":CREDAYTIME", std::chrono::system_clock::now()));
  IntakeCheck(*db, db->bind(":OWNOTHER", line.OWNOTHER));
  IntakeCheck(*db, db->bind(":SUBMISSION", line.DocDate));
  IntakeCheck(*db, db->bind(":TESTDOC", refusedTest_));
  // An empty state is bound as -1 to match the COALESCE in the statement, since a comparison with
  // NULL would never be true and the row would not be found.
  IntakeCheck(*db, db->bind(":PSTATUS", refusedPstatus_.empty() ? -1 : IntOrZero(refusedPstatus_)));
  IntakeCheck(*db, db->bind(":PERRCODE", refusedPerrcode_));
  IntakeCheck(*db, db->bind(":RID", refusedRid));
  IntakeCheck(*db, db->stepDo());
  const bool taken = db->rowsChanged() > 0;
  db->finalize();
  if (!taken) return false;
  // Done only once the row is surely taken: the properties describe the refused document, and
  // deleting them earlier would strip a record that someone else has moved on.
  IntakeCheck(*db, db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(refusedRid)));
  return true;
}

// The word in the middle keeps the two kinds of key apart: for agent 7 the text ABC gives "7",
// "key", "ABC" in one case and "7", "key101", "ABC" in the other, joined by line breaks.
std::string cSENDFILEOSTREL::LookupKey(int agentId, const std::string& fhmkey, const std::string& key101Text) {
  return std::to_string(agentId) + (key101Text.empty() ? "\nkey\n" + fhmkey : "\nkey101\n" + key101Text);
}

// Tells a caller that the last search already found this key missing and that the answer still
// holds. Only one key is remembered, and a new transaction ends its validity; 0 in absentIn_ means
// that there is none.
bool cSENDFILEOSTREL::knownAbsent(int agentId, const std::string& fhmkey, const std::string& key101Text) const {
  return absentIn_ != 0 && db->othersKeptOut() && db->transactionNumber() == absentIn_ &&
         absentKey_ == LookupKey(agentId, fhmkey, key101Text);
}

bool BindDateTime(cSQLITE3& database, const std::string& name, std::chrono::system_clock::time_point when) {
  return database.bind(name, when);
}

// The comparison is exact, so surrounding blanks must be trimmed first, as otherFiguresThan does.
bool IsDeliveryDocType(const std::string& docType) {
  return docType == "9.1" || docType == "9.2" || docType == "9.3" || docType == "10.1" || docType == "10.2";
}

// Takes what stands before the first "[" or "#": "A [12" gives "A". Without either sign the whole
// field is used, trimmed.
std::string SeriesOf(const std::string& field) {
  return std::string(Trim(std::string_view(field).substr(0, field.find_first_of("[#"))));
}

// Accepts exactly eight digits, yyyymmdd: "20240229" gives "2024-02-29". On false, date keeps its
// old value.
bool DateOfDigits(std::string_view digits, std::string& date) {
  if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (char c : digits.substr(from, count)) value = value * 10 + (c - '0');
    return value;
  };
  const int y = number(0, 4), m = number(4, 2), d = number(6, 2);
  // The calendar test rejects what the digit test lets through, such as month 13 or "20230229", a
  // day that 2023 does not have.
  if (!std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                   std::chrono::day(static_cast<unsigned>(d))}
           .ok())
    return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  date = buf;
  return true;
}

// A negative number goes back in time: -1 gives yesterday.
std::string TodayText(int daysFromToday) {
  // The intake's clock, so that both intakes and their tests agree on the day.
  return DayText(IntakeToday() + std::chrono::days(daysFromToday));
}

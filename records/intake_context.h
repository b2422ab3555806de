#pragma once
// cSENDFILEOSTREL: the working context of the intake. One object serves one import run, one CSV
// import, one re-read of a device file or one document submitted over TCP: it holds the connection
// it was given (not owned), the companies and import profiles loaded by prepare, the caches used
// while documents come in, and the values of the document in hand.
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "data/agent.h"
#include "foundation/case_fold.h"
#include "foundation/text_stream.h"
#include "platform/read_ahead.h"
#include "records/edata.h"
#include "records/profiles.h"
#include "records/record_model.h"
#include "records/retail_cache.h"

class cSQLITE3;
struct cBUNDLEINFO;

// A string stream that can be copied with its text, so the whole context can be copied.
class cLOGSTREAM : public std::ostringstream {
 public:
  cLOGSTREAM() = default;
  cLOGSTREAM(const cLOGSTREAM& other) : std::basic_ios<char>(), std::ostringstream(other.str()) { seekp(0, std::ios_base::end); }
  cLOGSTREAM& operator=(const cLOGSTREAM& other) {
    if (this != &other) {
      str(other.str());
      seekp(0, std::ios_base::end);
    }
    return *this;
  }
};

// What became of one CSV line.
enum class eCSVLINE {
  Taken,     // dealt with: stored, already stored, or passed over by a rule or a date
  Gathered,  // added to the retail summary cache, which the caller saves after the pass
  Skipped,   // can never be taken in as it stands (a damaged amount, total, date or text): logged with
             // its file and line, nothing stored; the rest of the file goes on, the file waits for the mend
  PassedOver,  // passed over by a rule (a company this database does not hold, a type without a rule):
               // logged with its file and line, nothing stored; the file counts as handled
  Stop,      // cannot be taken now (a failed store or count, a retail line of today): stop reading the
             // file, which waits for a later run
  Waits,     // a retail receipt of a month still open (monthly summaries): the rest of the file goes on,
             // and the file waits for a run after the month's end
};

class cFILELINES;

// A day YYYY-MM-DD as a person reads it, dd/mm/yyyy; any other text as it is.
std::string ShownDay(const std::string& day);

class cSENDFILEOSTREL {
 public:
  // origin: the import thread's mode 0 to 3, 1 for a device file re-read, 2 for a CSV import from
  // the desktop program, 4 for a document submitted over TCP.
  cSENDFILEOSTREL(cSQLITE3* database, int sourceIndex, int origin);

  // Loads the companies and the profiles; deviceCount is the number of device serials of all companies.
  bool prepare(int& deviceCount);
  // Adds the tax branch and address of one serial (or of every serial for "ALL") from taxi_eafdss.
  bool readEafdssTaxInfo(const std::string& serial);
  // Adds every device serial of every loaded company.
  void collectEafdssSerials(std::set<std::string, NoCaseCompare>& serials) const;
  // Notes a device serial that no company owns in taxi_unmatch, at most once per serial and process.
  void addUnmatchedSerial(const std::string& serial);
  void RecordUnmatchedSerial(const std::string& serial) { addUnmatchedSerial(serial); }
  // Logs that no rule exists for a document type and remembers the warning.
  void reportDocNotConfigured(int docType, const std::string& file);
  void WarnDoctypeNotConfigured(int docType, const std::string& file) { reportDocNotConfigured(docType, file); }

  // E-journal intake (defined with the e-journal intake). The file form reads an _e.txt file and
  // hands it to the document form as the tax_eline of an invoice document; a file whose serial, Z or
  // daily number is missing, no number or not the one its name carries is refused (false, logged).
  // found counts documents found stored already, newCount the records stored.
  bool sendEtxt(const std::string& root, const std::string& path, int& found, int& newCount, bool moveAllowed);
  bool sendEtxt(pugi::xml_node document, int& found, int& newCount, const cBUNDLEINFO* bundle);
  // Moves the files of a document's bundle into the month folder "yyyy-mm" under the root.
  void MoveFileBundle(const std::string& root, const std::string& path, const std::string& month);
  // The date of a text YYYY-MM-DD; the zero time point when the parts make no valid date.
  static std::chrono::sys_days dateOfText(const std::string& text);

  // One CSV line. True when the loader may go on with the next line.
  bool sendCsvLine(cEDATA& line, int lineIndex, bool makeKey, int& found, int& newCount);
  // The same with the full outcome; file names the file in log lines.
  eCSVLINE takeCsvLine(cEDATA& line, int lineIndex, bool makeKey, int& newCount, const std::string& file);
  // Whether the CSV line, as read, is a retail receipt of a company and rule of this database; nothing is
  // logged or stored.
  bool csvLineIsRetail(const cEDATA& line) const;

  // Record insertion (record_insert.cpp). Before the first call: a connection, prepare() (companies
  // and profiles), and per document `agent` set to the company's row. The caller gives a line record
  // with AGENTID, OWNOTHER, VATCLASS, FHMKEY, DocDate (YYYY-MM-DD), the positions, the rule `doc`, the
  // branch and the profile's counterpart values, plus the document's XML element or an empty node.
  // True: one ostrel row of type 1 (or, with replaceRid, the properties of that row) and all its
  // properties are stored in one transaction, RID names the row, props holds the property set,
  // newCount has grown by 1 and, with buildXml, XMLTOSEND holds the platform XML (left empty when
  // the XML cannot be built). False: nothing of this call is in the database (a replaced record
  // keeps its old properties) and the reason is in the daily log. Position 10 comes back cut at its
  // "#" and "[" markers. The caller refuses duplicates before the call.
  // The look-up by key is repeated inside the insert's transaction, under a lock on the key, so that
  // two intakes at once never store one document twice: when the key turns out to be stored, nothing
  // is written, foundStored is set, RID names that record and the result is true.
  bool updateDB(cEDATA& line, pugi::xml_node document, int& newCount);
  // Group commits. Between beginGroup and commitGroup the documents that updateDB stores share one
  // transaction, each inside a savepoint of its own: a failing document is undone alone and the others
  // stay. The transaction begins with the first document's first write, not before its file is read. Nothing of a group is durable before commitGroup returns true; a false (logged) means nothing
  // of it is stored, also when the group was lost on the way (groupLost: the back end ended the
  // transaction, e.g. on a full disk). Unmatched serials noted during a group are written after it.
  bool beginGroup();
  bool commitGroup();
  void abortGroup();
  bool inGroup() const { return groupOpen_; }
  bool groupLost() const { return groupOpen_ && groupLost_; }
  // The database's disk was found full by this intake: said once, with its place, by the first failure;
  // what failed for it (a document, a group) is not named again.
  bool noRoom() const { return noRoom_; }
  // Builds the property set of the line into props. Throws on out-of-memory and the like.
  void FillProperties(cEDATA& line, pugi::xml_node document);
  // A delivery document's issuer name and address, from the company's settings, and its loading address,
  // from the device's branch or the import profile, into into.
  void AddSettingsTexts(PropertyMap& into, const cEDATA& line) const;
  // Why the texts a delivery document of line takes from the settings would be refused by the platform
  // (a name or address longer than it takes); empty when they fit or the document is no delivery document.
  std::string settingsTextFault(const cEDATA& line) const;
  // Why a document built from line alone (no client's document) would be refused: its e-line values
  // (ElineValuesFault) or its texts from the settings; empty when it can be stored.
  std::string lineFault(const cEDATA& line) const;
  // Stores the platform XML of props into XMLTOSEND of RID; nothing when the XML cannot be built.
  // A database error raises.
  void updateXmlToSend();
  // Stores the given XML into XMLTOSEND of RID; a database error raises.
  void storeXmlToSend(const std::string& xml);
  // Message and UBL code properties for the provider channels.
  void AddUblCodes(const cMYPROFDOC& doc);
  // The UBL value of (group, value) in PeppolMap; empty when none.
  static std::string FindUblValue(int group, const std::string& value);

  // Record lines: the VAT table the slot lines are guessed in, and one slot line.
  static int ChooseVatTable(const cEDATA& line, int vatClassArg);
  void AddSlotLine(int lineNumber, int vatClassArg, int table, double net, double vat, double withheld,
                   const cMYPROFDOC& doc);

  // Retail summaries (retail_cache.cpp), for receipts whose rule has PROC 2 and whose source's
  // LianSendMethod is 1 (daily) or 2 (monthly); the caller applies the date thresholds first.
  // addToLianikiCache sums the receipt (positions 1, 12 to 21, DocDate, AGENTID, VATCLASS, branch and
  // the rule's MYDOCID, MYPAYTYPE, MYCLASSCTG, MYCLASSTYPE, MYVATEXEMPT) into lianikiCache. True when
  // the receipt is dealt with: gathered, taken already in this run, or the method is unknown (logged).
  // A receipt whose period's summary is stored already is gathered too: it goes into a further summary.
  // False when the stored summaries could not be counted (the receipt must be offered again), or when
  // the stored summary does not list its receipts (stored by an earlier version) and the source may offer
  // a receipt it holds again (offeredOnce off: whether it holds this one cannot be told): then *unlisted
  // (when given) is set, and the log names the receipt with where (its file and line, as the caller words
  // it) and says what to do. With offeredOnce on such a receipt goes into a further summary, named in the
  // log. The receipt is judged before (RetailReceiptFault).
  bool addToLianikiCache(const cEDATA& line, int method, const std::string& where = std::string(),
                         bool* unlisted = nullptr);
  // Whether every summary of the cache is stored (or found stored with all its receipts), leaving out only
  // receipts held by the last save (see saveLianikiCache).
  bool lianikiCacheSaved() const;
  // The keys of the gathered receipts that no stored summary holds after the last save: their summary
  // failed, or they were held out of it.
  std::set<std::string> waitingReceipts() const;
  // Writes each cached summary as one ostrel row of type 1 (FHMKEY the summary key) with its properties
  // and the keys of its receipts in mylianiki, each in its own transaction. When the period's summary is
  // stored already, its receipts that no stored summary lists go into a further summary (FHMKEY the
  // summary key and "-N", number N). A summary has one line per category and exemption when the rule of
  // a summary line's VAT against its rate (LineVatRateFault) takes it; else lines that each keep it, a
  // receipt's part that leans one way balanced by others, no two of them making one it takes. A part that
  // none balances stands on a line of its own, as its source gave it; when the platform would refuse that
  // line (judged as any document), its receipt is held out of the summary (named in the log once a day,
  // it waits with its source: waitingReceipts) and holds nothing else. Receipts past the platform's
  // digits go into further summaries; each summary is judged as any document before it is
  // stored (DocumentFault), and one that would be refused is not stored and says why. found counts
  // summaries whose every receipt is stored already, written the ones stored now. A summary that failed,
  // or whose existence could not be counted, stays in the cache and the next save tries it again. Run it
  // after the import run.
  void saveLianikiCache(int& found, int& written);
  // The key of the receipt the last addToLianikiCache gathered or found gathered in this run; empty when
  // it gathered none.
  std::string gatheredReceipt;
  // Whether the last CSV line taken was a receipt an earlier version summed, known by the bytes of its line.
  bool receiptTakenAsWritten = false;
  // Numbers of type-1 ostrel records with either key / of mylianiki rows for a receipt key; 0 on an
  // error (logged), and then *failed (when given) is true.
  int countExisting(const std::string& key, const std::string& oldKey, bool* failed = nullptr);
  int countLianiki(const std::string& key, bool* failed = nullptr);
  // Of mylianiki rows whose receipt key begins so (a receipt's document, whatever its amounts).
  int countLianikiOfDocument(const std::string& keyStart, bool* failed = nullptr);
  // Takes RID, MARK, QRURL, AUTHCODE and RETUID from the row in hand of a stored-record query.
  void takeFoundRecord();
  // The company's stored document record with the submitter's key (when key101Text is not empty) or
  // with the file key: true with the found columns taken (PSTATUS and PERRCODE too, by KEY101).
  // A database error raises.
  bool findStoredRecord(int agentId, const std::string& fhmkey, const std::string& key101Text);
  // How the stored record rid's net and VAT totals differ from those the line (positions 12 to 16 and
  // 17 to 20, without their signs) adds up to, as a person reads it; empty when they agree, or when the
  // record holds no such totals or is a delivery, whose totals are its own lines'. A database error raises.
  std::string otherFiguresThan(int rid, const cEDATA& line);

  // What the context was made for and with.
  int origin = 0;
  int srcIndex = 0;
  cSQLITE3* db = nullptr;  // not owned; null means no database

  std::string defaultAfm;    // the first company's CAFM, trimmed
  std::string lianLastDate;  // YYYY-MM-DD from the source's LianLastImportDate
  std::string key101;        // KEY101 of a document submitted over TCP
  std::string issuerAfm;     // of the document in hand
  std::string issuerBranch;  // of the document in hand
  PropertyMap props;
  cLOGSTREAM logStream;
  std::set<std::string, NoCaseCompare> warnKeys;
  std::vector<cMYAGENT> agents;          // myagent rows in AGENTID order
  std::map<int, cMYPROFILE> profiles;    // by PROFILEID
  tLIANIKICACHE lianikiCache;
  std::map<std::string, bool, NoCaseCompare> existingKeys;  // summary key text -> a record exists
  std::set<std::string, NoCaseCompare> unlistedSummaries;  // stored ones that list no receipts
  std::map<std::string, cBRANCHDATA, NoCaseCompare> branchData;  // by device serial
  // The keys of the retail documents passed over as dated after lianLastDate, in the order met.
  std::vector<std::string> afterLianLastDate;

  // Set by the owner.
  bool buildXml = false;
  int replaceRid = 0;
  int TAXORIG = 0;       // 1 direct, 2 through the provider, 0 imports
  int forceAgentId = 0;  // when above 0, the company is the one with this AGENTID
  // The source offers a document only until it is taken in (a data folder whose taken files leave for Done,
  // tax-centre rows marked as read): a retail receipt of a day whose summary an earlier version stored
  // without the list of its receipts cannot be in that summary, and goes into a further one.
  bool offeredOnce = false;
  long logId = 0;        // the request number the intake's log lines carry (a TCP submission's own)

  // While set, the lines about the documents taken in are said once a day for this file (a CSV file, or an
  // archive whose entries are extracted anew on every pass, into extractedIn) instead of for each
  // document's own file.
  // archive: the archive whose entries lie there, which the lines about an entry name.
  void SetArchiveLines(cFILELINES* lines, std::string extractedIn = std::string(), std::string archive = std::string()) {
    fileLines_ = lines;
    extractedIn_ = std::move(extractedIn);
    archive_ = std::move(archive);
  }

  // While set, the e-journal files are taken from it, read ahead in the order they are handed in.
  void SetReadAhead(platform::cREADAHEAD* files) { readAhead_ = files; }

  // Writes one log line with its origin, through the lines of the file in hand when they are set.
  void logLine(const std::string& origin, const std::string& text) {
    logStream << CLR(origin) << text;
    writeLog();
  }

  // The state of the e-journal file that the last sendEtxt read, as it was read: a file that is no
  // longer so when it would move has changed since, and waits for the next run.
  platform::sFILESTAMP readStamp;

  // The record found or made for the document in hand, and its company.
  int RID = 0;
  bool foundStored = false;  // the last updateDB found the document stored by another intake
  cMYAGENT agent;
  std::string serial;
  std::string MARK, QRURL, AUTHCODE, RETUID, PSTATUS, PERRCODE;
  // Why the last submitted document (request 101) was refused before anything was stored; empty otherwise.
  std::string refusal;
  // Why the document the last updateDB built was not stored: the platform would refuse it as built
  // (DocumentFault); empty otherwise. Nothing of it was stored.
  std::string builtRefusal;
  // The record that findStoredRecord found by KEY101 when its document was refused (by the platform, the
  // provider, or before it was sent) and no send holds it: the platform holds nothing of it, so the
  // client's corrected document under the same key is stored in its place and sent. 0: none.
  int refusedRid = 0;

 private:
  void writeLog();  // writes the log stream as one daily-log line (once a day for a file refused again)
  bool sendEtxtFile(const std::string& root, const std::string& path, int& found, int& newCount,
                    bool moveAllowed);
  cFILELINES* fileLines_ = nullptr;  // the lines of the file in hand, while sendEtxt reads one
  std::string extractedIn_;          // the working folder an archive's entries lie in this pass
  std::string archive_;              // and the archive they came from
  platform::cREADAHEAD* readAhead_ = nullptr;
  // The unit of one document: its own transaction, or a savepoint of the open group.
  bool beginDocument();
  bool endDocument();
  void abortDocument();
  void writeUnmatchedSerial(const std::string& serial);
  // True when the database's last failure was a full disk; says so the first time.
  bool sayNoRoom(const std::string& error);

  bool groupOpen_ = false;
  bool groupBegun_ = false;  // the open group's transaction has begun (at its first document's first write)
  bool noRoom_ = false;
  bool groupLost_ = false;
  bool documentOpen_ = false;
  std::vector<std::string> pendingUnmatched_;
  // The last look-up that found no record, when it ran in a transaction that kept every other writer
  // out: its key and that transaction's number (0: none). Storing the document in the same transaction
  // need not look again.
  std::string absentKey_;
  unsigned long long absentIn_ = 0;
  // The found refused record's provider state and test mark, as read: it is taken only while they stand.
  std::string refusedPstatus_, refusedPerrcode_;
  int refusedTest_ = 0;
  // Stores the line's record in the refused record refusedRid in the open document unit: true when it
  // was still refused and free (its answers are cleared and its properties deleted), false when a send
  // took it or an answer came meanwhile.
  bool takeRefusedRecord(const cEDATA& line);
  static std::string LookupKey(int agentId, const std::string& fhmkey, const std::string& key101Text);
  bool knownAbsent(int agentId, const std::string& fhmkey, const std::string& key101Text) const;
};

// The company's stored document record with a content key (:AGENTID, :FHMKEY), the intake's duplicate
// test. "+AGENTID" keeps SQLite on K1 (RECTYPE, FHMKEY): without statistics its planner takes K7, which
// starts with AGENTID, and reads every record of the company for each document. Same meaning everywhere.
inline constexpr const char* kRecordByKeySql =
    "SELECT RID, MARK, QRURL, AUTHCODE, RETUID FROM ostrel  WHERE +AGENTID=:AGENTID AND RECTYPE=1 AND "
    "FHMKEY=:FHMKEY";
// The company's stored document record with a submitter's key (:AGENTID, :KEY101).
// RETVAL, ISREADY and TESTDOC tell whether the record was refused and is held by no send.
inline constexpr const char* kRecordByKey101Sql =
    "SELECT RID, TAXORIG, MARK, QRURL, RETUID, AUTHCODE, PSTATUS, PERRCODE, RETVAL, ISREADY, TESTDOC  FROM ostrel  "
    "WHERE AGENTID=:AGENTID AND RECTYPE=1 AND KEY101=:KEY101";

// Whether a document record's state (its columns as read) is a refusal that no send holds: RETVAL 1 (the
// platform's or the provider's refusal, or one made before sending), no claim, no mark, and no provider
// state that says the provider holds the document or issued it to pass it on later.
bool RefusedAndFree(const std::string& mark, const std::string& retval, const std::string& isready,
                    const std::string& pstatus, const std::string& perrcode);

// Whether the pattern (PCRE syntax) matches the subject; a pattern that does not compile is logged.
bool RegexMatch(const std::string& subject, const std::string& pattern);
// Binds a date-time to a named parameter.
bool BindDateTime(cSQLITE3& db, const std::string& name, std::chrono::system_clock::time_point when);
// True exactly for the platform's delivery document types 9.1, 9.2, 9.3, 10.1 and 10.2.
bool IsDeliveryDocType(const std::string& docType);
// The series of a document number field (position 10): the text before its first "[" or "#", trimmed.
std::string SeriesOf(const std::string& field);
// The day of eight digits YYYYMMDD as "YYYY-MM-DD" into date; false, date untouched, when the text is
// not eight digits or names no day of the calendar.
bool DateOfDigits(std::string_view digits, std::string& date);
// Today of the intake clock (IntakeToday; days from today added) as "yyyy-mm-dd".
std::string TodayText(int daysFromToday = 0);

// For connections made without raising: raises the connection's last error when a call failed.
void IntakeCheck(cSQLITE3& db, bool ok);
// stepQuery that raises when the step failed rather than ran out of rows.
bool IntakeRow(cSQLITE3& db);
// Rolls back the open transaction; a failing rollback is ignored (the caller is already failing).
void AbortQuietly(cSQLITE3& db);

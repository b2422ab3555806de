/*
 * Prepares stored records for sending: works out a record's channel, builds its XML and writes its
 * claim. XML is built either for one record as it is claimed or for a batch beforehand; both ways
 * read the properties, let the delay rule mark a late document and hand the map to BuildRecordXml.
 * The claim is a conditional UPDATE, so a record that changed after it was read is left alone. The
 * functions work on one database handle, whose statement is finalized before the next piece of
 * work.
 */
#include "records/queueing.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/text_stream.h"
#include "records/claims.h"
#include "records/xml_builder.h"

namespace {

constexpr const char* kDelayPath = "transmissionFailure";
constexpr const char* kDelayCode = "3";

bool IsProviderChannel(int channel) { return channel == kDevProvider || channel == kDevProviderTest; }

}  // namespace

// Live stays live and test stays test: channel 5 with origin 1 becomes 1, channel 3 with origin 2
// becomes 5. Forcing direct leaves the proxy channels 2 and 3 as they are, and other origins
// change nothing.
void MapDevByOrigin(int& channel, int origin) {
  if (origin == kOrigForceDirect) {
    if (channel == kDevProvider) channel = kDevDirect;
    else if (channel == kDevProviderTest) channel = kDevDirectTest;
  } else if (origin == kOrigForceProvider) {
    if (channel == kDevDirect || channel == kDevProxy) channel = kDevProvider;
    else if (channel == kDevDirectTest || channel == kDevProxyTest) channel = kDevProviderTest;
  }
}

std::string DueAfterPause() {
  // The outer parentheses hold the OR terms together when a caller joins the condition to others
  // with AND.
  return std::string("((RETVAL=101 AND PSTATUS IS NOT NULL) OR RETDATA LIKE '%Rate limit is exceeded%' OR ") +
         kPassingFailure + ")";
}

bool IsTestDocument(cSQLITE3& db, int rid) {
  DbCheck(db, db.prepare("SELECT TESTDOC FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  // A record that does not exist gives no row and so answers false.
  const bool test = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) != 0;
  db.finalize();
  return test;
}

int ReadOstrelDev(cSQLITE3& db, int rid) {
  try {
    // The LEFT JOIN keeps a record whose company row is missing; no row at all therefore means
    // that the record itself is gone.
    DbCheck(db, db.prepare("SELECT T1.TAXORIG, T2.OSTRELDEV FROM ostrel T1  LEFT JOIN myagent T2 ON "
                           "T2.AGENTID=T1.AGENTID  WHERE T1.RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    if (!DbNextRow(db)) {
      db.finalize();
      WriteLog("Record disappeared for record Id " + std::to_string(rid));
      return -1;
    }
    const int origin = IntFromText(db.getColumnText("TAXORIG"));
    int channel = IntFromText(db.getColumnText("OSTRELDEV"));
    db.finalize();
    MapDevByOrigin(channel, origin);
    return channel;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("ReadOstrelDev", std::string("Database error: ") + e.what());
    return -1;
  }
}

bool AddDelayProperty(cSQLITE3& db, int rid, PropertyMap& props, std::optional<int> channel) {
  if (!MyGlobal.UseDelayFlag) return true;
  const int dev = channel ? *channel : ReadOstrelDev(db, rid);
  // An unknown channel gets no mark. The answer is still true, because false is kept for a failed
  // write.
  if (dev < 0 || IsProviderChannel(dev)) return true;

  auto issue = props.find("invoiceHeader/issueDate");
  if (issue == props.end()) {
    LogNamed("AddDelayProperty", "Issue date not found for rid=" + std::to_string(rid));
    return true;
  }
  // The dates are compared as text, which follows the calendar only while both are written year,
  // month, day with leading zeros: "2024-03-06" is greater than "2024-03-05".
  if (!(LocalDateText(0) > issue->second)) return true;  // issued today or later

  const char* sql = nullptr;
  auto flag = props.find(kDelayPath);
  // A missing flag is inserted, another code is overwritten, and a flag already at 3 leaves the
  // database alone, so building the XML again adds no second row.
  if (flag == props.end()) {
    sql = "INSERT INTO MYPROP (RID, PNAME, PVALUE) VALUES(:RID, :PNAME, :PVALUE)";
  } else if (flag->second != kDelayCode) {
    sql = "UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME=:PNAME";
  } else {
    return true;
  }
  // The map is marked before the write, so the XML carries the mark even when the write below
  // fails.
  props[kDelayPath] = kDelayCode;
  try {
    DbCheck(db, db.prepare(sql));
    DbCheck(db, db.bind(":RID", rid));
    DbCheck(db, db.bind(":PNAME", std::string(kDelayPath)));
    DbCheck(db, db.bind(":PVALUE", std::string(kDelayCode)));
    DbCheck(db, db.stepDo());
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("AddDelayProperty", std::string("Database error: ") + e.what());
    return false;
  }
}

bool MakeRecordXml(cSQLITE3& db, int rid, int recType, std::optional<int> channel, std::ostream& out) {
  PropertyMap props;
  if (!ReadProperties(db, rid, props)) return false;
  // The result is not needed here: false means that only the write to myprop failed, and the map
  // already holds the mark for the XML.
  AddDelayProperty(db, rid, props, channel);
  return BuildRecordXml(recType, props, out);
}

int SetReadyToSend(cSQLITE3& db, int rid, int recType) {
  const int channel = ReadOstrelDev(db, rid);
  // This must come before the claim is chosen, because -1 is no provider channel and would
  // otherwise get the station's number.
  if (channel < 0) return -1;
  const int claim = IsProviderChannel(channel) ? kClaimProvider : Env().StationId;

  try {
    // A record another running process holds is that process's to send or to let go: taken from it, it
    // would be sent twice.
    const sHANDCHANGE read = ReadForHandChange(db, rid, MyGlobal.ClaimStaleSeconds);
    if (read.heldElsewhere) {
      LogNamed("SetReadyToSend", "RID=" + std::to_string(rid) + " is held (claim " + std::to_string(read.claim) +
                                     ") by process " + read.pid + " of station " + std::to_string(read.station) +
                                     ", which runs; left to it");
      return kReadyHeldElsewhere;
    }
    // Claimed anew it would be handed over as untried: a try its holder's command left without an answer
    // may be at the platform, so the record is set aside as such instead, to be settled as any of them.
    if (read.tried) {
      SetAsideByHand(db, rid, read);
      return -1;
    }
    switch (recType) {
      case kRecDocument:
      case kRecIncomeClassification:
      case kRecExpenseClassification:
      case kRecDocumentLike: {
        // XML and claim go into one UPDATE, so the record does not become ready without its text.
        // A failed build returns before that UPDATE and leaves both columns as they were.
        std::ostringstream xml;
        if (!MakeRecordXml(db, rid, recType, channel, xml)) return -1;
        // The stream holds UTF-8, the system's text, and the document says so in its declaration.
        DbCheck(db, db.prepare("UPDATE ostrel SET XMLTOSEND=:XMLTOSEND, ISREADY=:ISREADY" + ClaimStamp(Env().StationId) +
                               " WHERE RID=:RID" + kNoTestDocument + AsRead(read)));
        DbCheck(db, db.bind(":XMLTOSEND", xml.str()));
        break;
      }
      case kRecRequestReceived:
      case kRecRequestSent:
      case kRecCancellation:
        // These types get their claim alone; XMLTOSEND keeps what was stored in it before.
        DbCheck(db, db.prepare("UPDATE ostrel SET ISREADY=:ISREADY" + ClaimStamp(Env().StationId) + " WHERE RID=:RID" +
                               kNoTestDocument + AsRead(read)));
        break;
      default: {
        std::ostringstream s;
        s << CLR("SetReadyToSend") << "Unexpected rectype=" << recType;
        WarnMsgBox(s.str());
        return -1;
      }
    }
    DbCheck(db, db.bind(":ISREADY", claim));
    DbCheck(db, db.bind(":RID", rid));
    BindAsRead(db, read);
    DbCheck(db, db.stepDo());
    // The UPDATE can succeed without touching a row, since its WHERE also shuts out test documents
    // and asks for the state read above. The row count tells whether the claim took hold.
    const bool claimed = db.rowsChanged() > 0;
    db.finalize();
    if (!claimed) {
      LogNamed("SetReadyToSend", "RID=" + std::to_string(rid) +
                                     " is a test document, gone, or was claimed meanwhile; not sent");
      return -1;
    }
    return claim;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("SetReadyToSend", std::string("Database error: ") + e.what());
    return -1;
  }
}

int MakeAllXmlToSend(cSQLITE3& db, int agentId) {
  // The ids are gathered and the query closed first, because building needs the same handle for
  // other statements and changes XMLTOSEND, which the query filters on.
  std::vector<int> rids;
  try {
    cPROFILER profiler("MakeAllXmlToSend (query");
    DbCheck(db, db.prepare("SELECT T1.RID FROM ostrel T1  WHERE CREDAYTIME >= :CREDAYTIME AND T1.MARK IS NULL "
                           " AND AGENTID=:AGENTID AND RECTYPE IN (1, 7) AND XMLTOSEND IS NULL"));
    // A bare date sorts before the same date with a time, so the day 90 days back is included from
    // midnight on.
    DbCheck(db, db.bind(":CREDAYTIME", LocalDateText(-90)));
    DbCheck(db, db.bind(":AGENTID", agentId));
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("MakeAllXmlToSend", std::string("query: ") + e.what());
    return 0;
  }

  return MakeXmlOf(db, rids);
}

int MakeXmlOf(cSQLITE3& db, const std::vector<int>& rids, std::chrono::milliseconds chunkTime) {
  // One record that cannot be built must not keep every later record from getting its XML.
  cPROFILER profiler("MakeAllXmlToSend (update");
  // An empty list leaves this at 1 and starts no transaction.
  int result = 1;
  PropertyMap props;
  std::string xml;
  // Reads, delay marks and stored XML go a chunk of records per transaction rather than one durable
  // write per record; each record has its own savepoint, so one that fails is undone alone. A chunk
  // whose commit fails is made again record by record.
  constexpr std::size_t kChunk = 500;
  // With inChunk the record runs under a savepoint inside the transaction opened by the loop
  // below. Without it there is no savepoint, and undo does nothing.
  const auto makeOne = [&](int rid, bool inChunk) -> bool {
    constexpr const char* kSavepoint = "qb_xml_record";
    const auto undo = [&]() {
      if (inChunk) db.rollbackToSavepoint(kSavepoint);
    };
    try {
      if (inChunk) DbCheck(db, db.savepoint(kSavepoint));
      // The map is reused from record to record, so it is emptied lest properties of the previous
      // one get into this XML.
      props.clear();
      if (!ReadProperties(db, rid, props)) {
        LogNamed("MakeAllXmlToSend", "properties of RID=" + std::to_string(rid) + " not read");
        undo();
        return false;
      }
      // After an error PostgreSQL refuses further statements until a rollback, so the failed write
      // is taken back first and the XML update then runs under a savepoint set afresh.
      if (!AddDelayProperty(db, rid, props, std::nullopt) && inChunk) {
        // The mark stays in the map and goes into the XML; the failed write must not sink the chunk.
        DbCheck(db, db.rollbackToSavepoint(kSavepoint));
        DbCheck(db, db.savepoint(kSavepoint));
      }
      std::ostringstream out;
      if (!BuildRecordXml(kRecDocument, props, out)) {
        LogNamed("MakeAllXmlToSend", "XML of RID=" + std::to_string(rid) + " not built");
        undo();
        return false;
      }
      xml = std::move(out).str();
      DbCheck(db, db.prepare("UPDATE ostrel SET XMLTOSEND=:XMLTOSEND WHERE RID=:RID"));
      DbCheck(db, db.bind(":XMLTOSEND", xml));
      DbCheck(db, db.bind(":RID", rid));
      DbCheck(db, db.stepDo());
      db.finalize();
      if (inChunk) DbCheck(db, db.releaseSavepoint(kSavepoint));
      return true;
    } catch (const std::exception& e) {
      db.finalize();
      LogNamed("MakeAllXmlToSend", std::string("update: ") + e.what());
      try {
        // An undo that throws is swallowed so that the caller gets false and not an exception;
        // whether the chunk can be kept shows at its commit.
        undo();
      } catch (const std::exception&) {
      }
      return false;
    }
  };
  // The next chunk starts where the inner loop stopped, so ending early skips no record. With time
  // to spare, 1200 records go as 0 to 499, 500 to 999 and 1000 to 1199.
  for (std::size_t start = 0, end = 0; start < rids.size(); start = end) {
    const std::size_t last = std::min(rids.size(), start + kChunk);
    bool chunk = false;
    // Inside a caller's transaction, or when none can be started, the records are made without a
    // chunk and nothing is committed here.
    if (!db.inTransaction()) {
      try {
        chunk = db.startTrans();
      } catch (const std::exception&) {
      }
    }
    // Building the XML of a record reads its properties: at a busy time a chunk of them may take long.
    const auto chunkStart = std::chrono::steady_clock::now();
    int chunkResult = 1;
    // The test end == start lets one record through whatever the time. Without it a chunkTime of 0
    // would leave end at start and the outer loop would not finish.
    for (end = start; end < last && (end == start || std::chrono::steady_clock::now() - chunkStart < chunkTime); ++end)
      if (!makeOne(rids[end], chunk)) chunkResult = 0;
    if (chunk) {
      bool committed = false;
      try {
        // A database error may already have ended the transaction, so it is checked before the
        // commit.
        committed = db.inTransaction() && db.completeTrans();
      } catch (const std::exception& e) {
        LogNamed("MakeAllXmlToSend", std::string("update: ") + e.what());
      }
      if (!committed) {
        try {
          if (db.inTransaction()) db.abortTrans();
        } catch (const std::exception&) {
        }
        // The results of the lost chunk no longer count, as its writes are gone. The second pass
        // starts from 1 and decides alone.
        chunkResult = 1;
        for (std::size_t k = start; k < end; ++k)
          if (!makeOne(rids[k], false)) chunkResult = 0;
      }
    }
    if (!chunkResult) result = 0;
  }
  return result;
}

#pragma once
// Preparing and claiming records for transmission: the channel of a record, its platform XML in
// XMLTOSEND and its claim in ISREADY.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "records/record_model.h"

class cSQLITE3;

// Company channels (myagent.OSTRELDEV).
enum : int {
  kDevDirect = 0,
  kDevDirectTest = 1,
  kDevProxy = 2,
  kDevProxyTest = 3,
  kDevProvider = 4,
  kDevProviderTest = 5,
};

// Record origins (TAXORIG) that force a channel.
enum : int { kOrigForceDirect = 1, kOrigForceProvider = 2 };

// The answers of a try that failed in passing: the platform or the provider did not take the document. A
// send run tries it again MyServRepeatSend minutes later.
inline constexpr const char* kPassingFailure =
    "(RETDATA='An error occurred while sending the request.'   OR RETDATA='A task was canceled.'   OR RETDATA LIKE "
    "'%technical error%'   OR RETDATA LIKE '%InternalServerError%' )";

// The condition of an unmarked document whose try failed in passing and that a send run tries again after its
// pause: a passing answer, the platform's rate limit, or the provider's send that got no answer (RETVAL 101
// with the provider's state).
std::string DueAfterPause();

// The condition that keeps test documents (TESTDOC 1) out of every claim for the platform.
inline constexpr const char* kNoTestDocument = " AND (TESTDOC IS NULL OR TESTDOC=0)";

// Whether the record is a test document; raises on a database error.
bool IsTestDocument(cSQLITE3& db, int rid);

// Adjusts a company channel in place for the record's origin.
void MapDevByOrigin(int& channel, int origin);

// The record's channel after its origin, or -1 when the record is missing or the read failed.
int ReadOstrelDev(cSQLITE3& db, int rid);

// Reads the properties, applies the delay property and builds the XML of the given type.
bool MakeRecordXml(cSQLITE3& db, int rid, int recType, std::optional<int> channel, std::ostream& out);

// Builds and stores the XML (types 1, 2, 3, 7) and claims the record; the claim value, -1, or
// kReadyHeldElsewhere (nothing changed) when another running process holds the record. A record whose holder
// has ended is taken over; one its holder's sender command tried without an answer is set aside instead (-1).
inline constexpr int kReadyHeldElsewhere = -2;
int SetReadyToSend(cSQLITE3& db, int rid, int recType);

// With UseDelayFlag on, marks a direct record issued before today with transmissionFailure = 3,
// in the map and in myprop. False only when writing myprop failed (logged; the map holds the mark).
bool AddDelayProperty(cSQLITE3& db, int rid, PropertyMap& props, std::optional<int> channel);

// Builds and stores the XML of every recent unsent document of a company that has none yet.
// A record that fails is logged and passed over; 1 when every record was built and stored.
int MakeAllXmlToSend(cSQLITE3& db, int agentId);
// The same for the given documents, whatever their age; 1 when every one was built and stored.
// Records go a chunk per transaction; a chunk ends once its work has taken chunkTime, so that the
// database's other writers (on a file every one of them) never wait long for it.
inline constexpr std::chrono::milliseconds kXmlChunkTime{1000};
int MakeXmlOf(cSQLITE3& db, const std::vector<int>& rids, std::chrono::milliseconds chunkTime = kXmlChunkTime);

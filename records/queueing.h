#pragma once
// Preparing and claiming records for transmission: the channel of a record, its platform XML in
// XMLTOSEND and its claim in ISREADY.
#include <sys/types.h>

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

// Builds and stores the XML (types 1, 2, 3, 7) and claims the record; the claim value or -1.
int SetReadyToSend(cSQLITE3& db, int rid, int recType);

// With UseDelayFlag on, marks a direct record issued before today with transmissionFailure = 3,
// in the map and in myprop. False only when writing myprop failed (logged; the map holds the mark).
bool AddDelayProperty(cSQLITE3& db, int rid, PropertyMap& props, std::optional<int> channel);

// Builds and stores the XML of every recent unsent document of a company that has none yet.
// A record that fails is logged and passed over; 1 when every record was built and stored.
int MakeAllXmlToSend(cSQLITE3& db, int agentId);
// The same for the given documents, whatever their age; 1 when every one was built and stored.
int MakeXmlOf(cSQLITE3& db, const std::vector<int>& rids);

// Claims own documents of the given ids for a sender (this station's StationId, or the provider's
// claim): only those that nobody holds yet and whose XML is built, so that stations sharing the database
// never take the same record and nothing goes out empty. The ids that carry the claim afterwards; nothing when the database failed (logged).
std::set<int> ClaimForSending(cSQLITE3& db, const std::set<int>& rids, int claim);

// Releases the claim of every claimed record that already carries a mark (or of the one given).
int RepairIsready(cSQLITE3& db, std::optional<int> rid);

// What every claim statement sets besides ISREADY: the station that holds the record and since when,
// so that a claim whose station died can be told from one in use.
std::string ClaimStamp(int station);

// The value under which a station first takes a provider claim before it becomes kClaimProvider.
inline int OwnProviderClaim(int station) { return -1000 - station; }

// Renews the time of every claim the station holds; a station that goes on working keeps its claims.
void TouchClaims(cSQLITE3& db, int station);

// Before a run claims anything: the station takes back its own provider claims (and, with withOnline,
// its single-record claims whose claiming process has ended) on records without a mark, and releases
// the claims of any station that were not renewed for staleSeconds, unless the process that holds them
// still runs on this machine (a sender command's lease, a processor alive). Its own direct claims stay: the
// run's direct batch sends them. A record taken back keeps its answer; each one is logged. The number
// of records released.
int TakeBackClaims(cSQLITE3& db, int station, int staleSeconds, bool withOnline);

// The claimant text of a running process (this machine's boot id and the process's start time), stored
// in CLAIMSTART with its pid in CLAIMPID; "" when the process does not run.
std::string ClaimantOf(pid_t pid);

// Whether the process named in a claim (CLAIMPID, CLAIMSTART as read) still runs on this machine. A claim
// of another machine, of this one before it was started again, or of a build that named no process cannot
// be shown to be held: false.
bool ClaimantRuns(const std::string& pid, const std::string& started);

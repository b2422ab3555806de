#pragma once
// Who holds a record for sending, and the only code that changes it.
//
// A record's claim is its ISREADY value, stamped with the station that took it (CLAIMBY), when it was last
// renewed (CLAIMTIME, local time), until when its holder holds it (CLAIMUNTIL, in UTC by the database's clock,
// by the holder's own stale time, signed with the holder in CLAIMUNTILBY: the one time every process judges a
// claim by) and the process that holds it (CLAIMPID and CLAIMSTART: the pid, with this machine's boot id and
// the process's start time, which tell it from a later process of the same pid):
//   NULL               free: any station's run may claim it;
//   a StationId        held by that station's processor (the process named) for its direct batch;
//   below 0            held by one sender command's lease: the value is that lease's alone, and its command is
//                      given it (/ISREADY=), so a command sends only what its own lease holds;
//   201                held by a processor for the provider (CLAIMBY and CLAIMPID say which);
//   101                held by the single-record post of a document submitted over TCP;
//   301                held back, unsent, by the station that took it from another machine's claim that had
//                      handed it to a sender command and was not renewed in time (kClaimHeldBack).
// A claim is taken only from a free record, or handed from the process that holds it to another, each by
// one statement that names both: no two processes hold a record at once, and a record that carries a mark
// or an answer is never claimed.
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class cSQLITE3;

// The claimant text of a running process (this machine's boot id and the process's start time), stored
// in CLAIMSTART with its pid in CLAIMPID; "" when the process does not run.
std::string ClaimantOf(pid_t pid);

// Whether the process named in a claim (CLAIMPID, CLAIMSTART as read) still runs on this machine, or has
// ended while its process group runs on (a lease killed alone, its command's supervisor still ending the
// command). A claim of another machine, of this one before it was started again, or of a build that named
// no process cannot be shown to be held: false.
bool ClaimantRuns(const std::string& pid, const std::string& started);

// ClaimantRuns for a pass over many claims, each claimant looked at once: the thousands of claims an ended
// processor left cost one look at the process table, not one per claim.
class cCLAIMANTS {
 public:
  bool Runs(const std::string& pid, const std::string& started);
  // Of this machine since its start, and no longer running.
  bool Ended(const std::string& pid, const std::string& started);

 private:
  std::map<std::string, bool> runs_;
};

// What every claim statement sets besides ISREADY: the station that holds the record, since when, and
// this process, so that a claim whose holder died can be told from one in use. toCommand: the record goes
// straight to a sender command, and the try's time is noted as it stands (the hand-over's note).
std::string ClaimStamp(int station, bool toCommand = false);

// The condition "held by this process" (its pid and start time).
std::string HeldByThisProcess();

// This process as it stores a mark (MARKBY): its pid and claimant text.
std::string ThisProcessAsMarker();

// What frees a record's claim, in an UPDATE's SET list: the claim with everything that says who holds it,
// until when and since which try, so that a free record carries no holder's word.
inline constexpr const char* kClaimFreed =
    "ISREADY=NULL, CLAIMBY=NULL, CLAIMTIME=NULL, CLAIMUNTIL=NULL, CLAIMUNTILBY=NULL, CLAIMPID=NULL, CLAIMSTART=NULL, "
    "CLAIMLASTSENT=NULL";

// A single-record post (claim 101) that a kill or a close cut short leaves its record, if unanswered, due at
// the next send run rather than after the wait a request's document leaves to its own post; kept in the
// record (ONLINECUT), so that a restart or a close does not lose it. In an UPDATE's SET list.
inline constexpr const char* kOnlineCutShort =
    "ONLINECUT=CASE WHEN RETDATA IS NULL OR RETDATA='' THEN 1 ELSE ONLINECUT END";

// The condition of a record that may be claimed: no mark and no answer stored. Read at the claim itself,
// so a record another station marked after it was selected is not taken.
inline constexpr const char* kUnansweredRecord =
    " AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='')";

// Claims own documents of the given ids for a sender (this station's StationId, or the provider's claim):
// only those that nobody holds, that carry no mark and no answer, and whose XML is built, so that
// stations sharing the database never take the same record, nothing marked goes out again and nothing goes
// out empty. The ids this process holds under the claim afterwards; nothing when the database failed
// (logged).
std::set<int> ClaimForSending(cSQLITE3& db, const std::set<int>& rids, int claim);

// Releases the claim of every claimed record that already carries a mark (or of the one given).
int RepairIsready(cSQLITE3& db, std::optional<int> rid);

// Renews the claims of the station that this process or a process it started (its leases) holds; a station
// that goes on working keeps its claims, and a claim of one of its processes that has ended ages.
void TouchClaims(cSQLITE3& db, int station);

// Before a run claims anything: the station takes back its own provider claims (and, with withOnline,
// its single-record claims whose claiming process has ended) on records without a mark, takes over its own
// direct claims whose processor has ended (this run's batch sends them), releases at once its leases' claims
// whose lease has ended on this machine with nothing of its group left, and releases the claims of any
// station that were not renewed in time (past the time their holder gave; a claim that gives none after
// staleSeconds), unless the process that holds them still runs on this machine (a sender command's lease, a
// processor alive, the desktop), whatever program it is. A record taken back keeps its answer; each one is
// logged. A record whose sender command tried it under the claim and left it without an answer (the command
// died with its holder) is set aside as tried without an answer instead: the platform may hold it. Another
// machine's claim that handed the record to a sender command is not freed but held back by this process for a
// further staleSeconds (of its own clock) before it is let go to be sent: its holder may only have stood still,
// and should its command try the record meanwhile, the record is set aside. The number of records released,
// taken over, held back, let go or set aside.
int TakeBackClaims(cSQLITE3& db, int station, int staleSeconds, bool withOnline);

// The unmarked records this process holds under a station's direct claim, ordered.
std::vector<int> OwnDirectClaims(cSQLITE3& db, int station);

// Gives up the unmarked records this process holds under the station's direct claim that meet condition
// (a plain condition on the record; empty: all of them): they are free for any station. One a sender command
// tried under the claim without an answer is set aside instead (logged). The records released; nothing after
// a database error (logged).
std::vector<int> ReleaseHeldClaims(cSQLITE3& db, int station, const std::string& condition);

// Gives up this process's provider claims on the given records that are still unmarked; the records
// released, nothing after a database error (logged).
std::vector<int> ReleaseProviderClaims(cSQLITE3& db, int station, const std::set<int>& rids);

// The records queued under claim (this station's StationId, or the provider's 201) that meet condition and
// that the desktop's month send may send itself: those this process holds, and those whose holder has ended,
// names no process, or (on another machine) was not renewed for staleSeconds, become this process's. A
// record a running process holds is left to it, as is one that carries a mark or an answer of the platform
// not yet read into its mark (RETVAL 0). One of them that a sender command tried under its claim without an
// answer is set aside instead (logged). The records this process holds afterwards; nothing after a database
// error (logged).
std::set<int> TakeOverQueued(cSQLITE3& db, int station, int claim, const std::string& condition, int staleSeconds);

// What a sender command's lease holds for its command: a single record (rid) or the batch selection of a
// company, record type (0: every type) and month; in both cases records claimed with claim by station.
struct sCLAIMSELECTION {
  int station = 0;
  int claim = 0;
  int rid = 0;  // 0: the batch selection
  int agentId = 0;
  int recType = 0;
  int year = 0;
  int month = 0;
};

// The records of a selection that the process that started the lease (starter, its claimant text) holds
// become the lease's (this process's), under a claim value of the lease's own for a batch (the value its
// command is given) and the same claim for a single record. Nothing held elsewhere, marked or answered is
// taken. The number taken (0 after a database error, logged) and the claim value.
struct sLEASECLAIM {
  int taken = 0;
  int claim = 0;
};
sLEASECLAIM HandToLease(cSQLITE3& db, const sCLAIMSELECTION& selection, pid_t starter, const std::string& starterClaimant);

// Renews the lease's claims: this process's, or (holder given) those of the lease holder, which has died while
// its command's supervisor, this process, still runs the command. The number renewed, -1 after a database
// error (logged).
int RenewLease(cSQLITE3& db, const sLEASECLAIM& lease, pid_t holder = 0, const std::string& holderClaimant = "");

// The records the lease holds (holder given: those of the lease holder, as for RenewLease); empty after a
// database error (logged).
std::set<int> LeaseRecords(cSQLITE3& db, const sLEASECLAIM& lease, pid_t holder = 0,
                           const std::string& holderClaimant = "");

// Of the records the lease was handed, those no longer its own that carry no mark: another station took them
// back (its claim looked abandoned), and its command must not send them. Empty after a database error (logged).
std::set<int> LostFromLease(cSQLITE3& db, const sLEASECLAIM& lease, const std::set<int>& handed, pid_t holder = 0,
                            const std::string& holderClaimant = "");

// At the lease's end, once nothing of its command runs: what its command tried without an answer is set aside
// (logged); the rest goes back to its starter under the selection's claim while the starter runs, else it is
// free at once for any station. Marked records lose the claim. A tried record is never let go otherwise: one
// that cannot be set aside keeps the lease's claim for whoever takes it back. The number of records changed,
// -1 after a database error (logged).
int EndLease(cSQLITE3& db, const sCLAIMSELECTION& selection, const sLEASECLAIM& lease, pid_t starter,
             const std::string& starterClaimant);

// The processor's side of a lease that ended (killed, or run to its end) once nothing of its command runs:
// whatever it still holds of the station's direct claims comes back to this process under the StationId, but
// for what its command tried without an answer, which is set aside (logged). The records that came back.
std::vector<int> TakeBackFromLease(cSQLITE3& db, int station, pid_t lease);

// A record's claim as read before the desktop changes it by hand (its ready and not-ready actions). Such a
// change may be made to a free record, to one this process holds, and to one whose holder is gone (ended,
// named no process, or on another machine not renewed for the stale time), as the month send takes such a
// record over; a record another running process holds (a processor, a sender command's lease, another
// desktop) is left to it: changed under it, it would be sent twice or freed while it is sent.
struct sHANDCHANGE {
  bool found = false;
  bool free = false;           // no claim (ISREADY NULL)
  bool heldElsewhere = false;  // another running process holds it: no change by hand
  bool tried = false;          // its sender command tried it under the claim and stored no answer
  int claim = 0;               // ISREADY
  int station = 0;             // CLAIMBY
  std::string pid, started;    // CLAIMPID, CLAIMSTART
};
// Reads the record's claim; raises on a database error.
sHANDCHANGE ReadForHandChange(cSQLITE3& db, int rid, int staleSeconds);
// The condition that keeps a statement to the claim as it was read (a claim taken or handed on meanwhile is
// left alone), and its parameters, bound once the statement is prepared.
std::string AsRead(const sHANDCHANGE& read);
void BindAsRead(cSQLITE3& db, const sHANDCHANGE& read);
// "Not ready": frees the record's claim as it was read, unless another running process holds it; one its
// sender command tried under the claim without an answer is set aside instead (SetAsideByHand). Whether it
// changed. Raises on a database error.
bool FreeByHand(cSQLITE3& db, int rid, const sHANDCHANGE& read);
// A record read as tried under its claim (its holder gone or this process) may be at the platform: set aside
// as tried without an answer (logged), not let go or claimed anew to be sent blindly. Whether it was set
// aside. Raises on a database error.
bool SetAsideByHand(cSQLITE3& db, int rid, const sHANDCHANGE& read);

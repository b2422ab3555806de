#include "records/claims.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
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
#include "platform/child_process.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/restored_database.h"
#include "records/unanswered_tries.h"

namespace {

// This machine since its last start: a process named in a claim is looked for only where it was started.
const std::string& BootId() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string text;
    std::getline(in, text);
    return std::string(Trim(text));
  }();
  return id;
}

// This process's pid and claimant text; asked again in a child made by fork.
struct sSELF {
  pid_t pid;
  std::string claimant;
};
sSELF Self() {
  static std::mutex mutex;
  static sSELF self{0, std::string()};
  std::lock_guard<std::mutex> lock(mutex);
  if (self.pid != ::getpid()) self = {::getpid(), ClaimantOf(::getpid())};
  return self;
}

// The claimant text and the boot id are hexadecimal digits, dashes and a slash: safe to stand in a statement.
std::string HeldBy(pid_t pid, const std::string& claimant) {
  return "CLAIMPID=" + std::to_string(pid) + " AND CLAIMSTART='" + claimant + "'";
}
// The holder says until when it holds the claim, by its own stale time, in UTC by the database's clock
// (the server's on a server), and signs it with its claimant text: the other stations judge by that,
// whatever their own stale time, their time zone or a change of summer time. by is the holder's claimant
// text as a statement value; a renewal keeps the holder (CLAIMSTART as it stands).
std::string Renewed(const std::string& by = "CLAIMSTART") {
  return "CLAIMTIME=GETDATE(), CLAIMUNTIL=DATEADD(SECOND, " + std::to_string(std::max(MyGlobal.ClaimStaleSeconds, 1)) +
         ", GETUTCDATE()), CLAIMUNTILBY=" + by;
}
std::string SetHolder(pid_t pid, const std::string& claimant) {
  return Renewed("'" + claimant + "'") + ", CLAIMPID=" + std::to_string(pid) + ", CLAIMSTART='" + claimant + "'";
}

// A claim not renewed in time: past the time its holder gave, or, where its holder gave none (a program
// that gives none holds it, or took it over from one that did), older than staleSeconds by the local clock.
std::string StaleClaim(int staleSeconds) {
  const std::string given =
      "(CLAIMUNTIL IS NOT NULL AND CLAIMUNTILBY IS NOT NULL AND CLAIMSTART IS NOT NULL AND CLAIMUNTILBY=CLAIMSTART)";
  return "((" + given + " AND CLAIMUNTIL < GETUTCDATE()) OR (NOT " + given +
         " AND (CLAIMTIME IS NULL OR CLAIMTIME < DATEADD(SECOND, -" + std::to_string(std::max(staleSeconds, 0)) +
         ", GETDATE()))))";
}

constexpr const char* kUnmarked = " AND (MARK IS NULL OR MARK='')";

// Whether a claim's holder is gone, so that the claim may be taken over: it ended on this machine, named no
// process, or (on another machine, or before this one was started again) was not renewed for the stale time.
bool HolderGone(cCLAIMANTS& claimants, const std::string& pid, const std::string& started, bool stale) {
  return !claimants.Runs(pid, started) && (pid.empty() || stale || claimants.Ended(pid, started));
}

int Changed(cSQLITE3& db, const std::string& sql) {
  DbCheck(db, db.prepare(sql));
  DbCheck(db, db.stepDo());
  const int changed = static_cast<int>(db.rowsChanged());
  db.finalize();
  return changed;
}

std::vector<int> Ids(cSQLITE3& db, const std::string& sql) {
  std::vector<int> ids;
  DbCheck(db, db.prepare(sql));
  while (DbNextRow(db)) ids.push_back(IntFromText(db.getColumnTextAt(0)));
  db.finalize();
  return ids;
}

// The records of a lease's selection still under the selection's claim.
std::string SelectionWhere(const sCLAIMSELECTION& s) {
  std::string where = " WHERE CLAIMBY=" + std::to_string(s.station) + " AND ISREADY=" + std::to_string(s.claim) +
                      kUnansweredRecord;
  if (s.rid > 0) return where + " AND RID=" + std::to_string(s.rid);
  // Record type 0: every type of the month (the desktop's month send).
  if (s.recType != 0) where += " AND RECTYPE=" + std::to_string(s.recType);
  return where + " AND AGENTID=" + std::to_string(s.agentId) + " AND DATEPART(year, SUBMISSION)=" + std::to_string(s.year) +
         " AND DATEPART(month, SUBMISSION)=" + std::to_string(s.month);
}

}  // namespace

std::string ClaimantOf(pid_t pid) {
  const std::string started = platform::ProcessStartTime(pid);
  return started.empty() ? std::string() : BootId() + "/" + started;
}

bool ClaimantRuns(const std::string& pid, const std::string& started) {
  const auto slash = started.find('/');
  if (pid.empty() || slash == std::string::npos || started.substr(0, slash) != BootId()) return false;
  // Only looked at, never signalled: the same pid with the same start time is the claimant, whoever runs it
  // (a station's process of another account still holds its claims).
  const pid_t claimant = static_cast<pid_t>(IntFromText(pid));
  if (claimant <= 1) return false;
  const std::string now = platform::ProcessStartTime(claimant);
  if (now == started.substr(slash + 1)) return true;
  // A lease killed alone leaves its command's supervisor in its process group, ending the command: the group
  // holds the claims until it is empty (its pid is not given to another process while the group exists).
  return now.empty() && !platform::ProcessGroupMembers(claimant).empty();
}

bool cCLAIMANTS::Runs(const std::string& pid, const std::string& started) {
  const auto [at, fresh] = runs_.emplace(pid + " " + started, false);
  if (fresh) at->second = ClaimantRuns(pid, started);
  return at->second;
}

bool cCLAIMANTS::Ended(const std::string& pid, const std::string& started) {
  const auto slash = started.find('/');
  return !pid.empty() && slash != std::string::npos && started.substr(0, slash) == BootId() && !Runs(pid, started);
}

std::string ClaimStamp(int station, bool toCommand) {
  const sSELF self = Self();
  // A claim taken anew has handed nothing to a command yet; one taken for a command notes the try's time.
  return ", CLAIMBY=" + std::to_string(station) + ", " + SetHolder(self.pid, self.claimant) + ", " +
         (toCommand ? std::string(kHandedToCommand) : std::string("CLAIMLASTSENT=NULL"));
}

std::string HeldByThisProcess() {
  const sSELF self = Self();
  return HeldBy(self.pid, self.claimant);
}

std::string ThisProcessAsMarker() {
  const sSELF self = Self();
  return std::to_string(self.pid) + " " + self.claimant;
}

std::set<int> ClaimForSending(cSQLITE3& db, const std::set<int>& rids, int claim) {
  std::set<int> claimed;
  if (rids.empty()) return claimed;
  const int station = Env().StationId;
  const std::string ids = JoinIntSet(rids, ',');
  try {
    // One statement decides: a record another station claimed, marked or answered since it was selected is
    // left alone (the server reads the row again once a writer holding it has finished). Only what can be
    // sent: a document without its XML would go out empty.
    DbCheck(db, db.prepare("UPDATE ostrel SET ISREADY=:ISREADY" + ClaimStamp(station) + " FROM ostrel T1  WHERE RID IN (" +
                           ids + ") AND RECTYPE=1 AND OWNOTHER=1 AND ISREADY IS NULL AND XMLTOSEND IS NOT NULL" +
                           kUnansweredRecord + kNoTestDocument));
    DbCheck(db, db.bind(":ISREADY", claim));
    DbCheck(db, db.stepDo());
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE RID IN (" + ids + ") AND ISREADY=:ISREADY AND CLAIMBY=" +
                           std::to_string(station) + " AND " + HeldByThisProcess() + kUnmarked));
    DbCheck(db, db.bind(":ISREADY", claim));
    while (DbNextRow(db)) claimed.insert(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("ClaimForSending", std::string("Database error: ") + e.what());
    claimed.clear();
  }
  return claimed;
}

int RepairIsready(cSQLITE3& db, std::optional<int> rid) {
  cPROFILER profiler("RepairIsready");
  std::string sql = "UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE ";
  if (rid) sql += " RID=" + std::to_string(*rid) + " AND ";
  sql += " LEN(MARK)>0 AND ISREADY IS NOT NULL";
  try {
    DbCheck(db, db.prepare(sql));
    DbCheck(db, db.stepDo());
    db.finalize();
    return 1;
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(std::string("Could not repair ISREADY, error: ") + e.what());
    return 0;
  }
}

void TouchClaims(cSQLITE3& db, int station) {
  // Only what this process or a lease it started holds: a claim of an ended process of this station (a
  // lease that died with its processor) must age, so that it is taken back.
  std::string holders = HeldByThisProcess();
  for (pid_t child : platform::ProcessDescendants(::getpid())) {
    const std::string claimant = ClaimantOf(child);
    if (!claimant.empty()) holders += " OR " + HeldBy(child, claimant);
  }
  try {
    DbCheck(db, db.prepare("UPDATE ostrel SET " + Renewed() + " WHERE CLAIMBY=:ST AND ISREADY IS NOT NULL AND (" +
                           holders + ")"));
    DbCheck(db, db.bind(":ST", station));
    DbCheck(db, db.stepDo());
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("TouchClaims", std::string("Database error: ") + e.what());
  }
}

namespace {

// The records this process holds back (kClaimHeldBack), each since when by its own monotonic clock: the time
// it waits is its own, so that a step of the database's clock does not end it early.
std::mutex gHeldBackMutex;
std::map<int, std::chrono::steady_clock::time_point> gHeldBackSince;

void NoteHeldBack(int rid) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  gHeldBackSince[rid] = std::chrono::steady_clock::now();
}

// Whether this process has held the record back for the stale time; one it holds back without a note (it
// was never noted here) is noted now and waits from now.
bool HeldBackLongEnough(int rid, int staleSeconds) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  const auto now = std::chrono::steady_clock::now();
  const auto [at, fresh] = gHeldBackSince.emplace(rid, now);
  return !fresh && now - at->second >= std::chrono::seconds(std::max(staleSeconds, 1));
}

void ForgetHeldBack(int rid) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  gHeldBackSince.erase(rid);
}

}  // namespace

int TakeBackClaims(cSQLITE3& db, int station, int staleSeconds, bool withOnline) {
  // What becomes of a claim taken back.
  enum class eACTION { kFree, kTakeOver, kSetAside, kHoldBack, kLetGo };
  struct sCLAIM {
    int rid, claim, by;
    bool answered;
    eACTION action;
    std::string pid;
    bool tried;
    bool unseen = false;  // its holder is of another machine (or unknown here): it may only stand still
  };
  std::vector<sCLAIM> found;
  int count = 0;
  const std::string st = std::to_string(station);
  const sSELF self = Self();
  cCLAIMANTS claimants;
  // Own claims: the provider's (201 names no station, CLAIMBY does); a claim of anyone that nobody renewed
  // is stale. This station's single-record claims are looked at apart: only those whose process has ended
  // are free, however old they are. Its direct claims whose processor has ended become this process's.
  const std::string online = "(ISREADY=" + std::to_string(kClaimOnlineTcp) + " AND CLAIMBY=" + st + ")";
  std::string own = "(ISREADY=" + std::to_string(kClaimProvider) + " AND CLAIMBY=" + st + ")";
  if (withOnline) own += " OR " + online;
  const std::string ownDirect = "(ISREADY=" + st + " AND CLAIMBY=" + st + ")";
  const std::string staleTime = StaleClaim(staleSeconds);
  const std::string stale = "(" + staleTime + " AND NOT " + online + ")";
  // This station's leases: one that ended is looked at in the pass below.
  const std::string ownLease = "(ISREADY<0 AND CLAIMBY=" + st + ")";
  // What this station holds back, this process or an ended one.
  const std::string heldBack = "(ISREADY=" + std::to_string(kClaimHeldBack) + " AND CLAIMBY=" + st + ")";
  const std::string claims = "(" + own + " OR " + ownDirect + " OR " + ownLease + " OR " + heldBack + " OR " + stale + ")";
  const std::string where = " WHERE ISREADY IS NOT NULL" + std::string(kUnmarked) + " AND " + claims;
  try {
    DbCheck(db, db.prepare("SELECT RID, ISREADY, CLAIMBY, LEN(RETDATA) AS ANSWERED, CLAIMPID, CLAIMSTART, CASE WHEN " +
                           staleTime + " THEN 1 ELSE 0 END AS STALE, CASE WHEN " + kTriedUnderClaim +
                           " THEN 1 ELSE 0 END AS TRIED, CASE WHEN CLAIMLASTSENT IS NOT NULL OR ISREADY<0 THEN 1 ELSE "
                           "0 END AS HANDED FROM ostrel" + where + " ORDER BY RID"));
    while (DbNextRow(db)) {
      sCLAIM c{IntFromText(db.getColumnTextAt(0)), IntFromText(db.getColumnTextAt(1)),
               IntFromText(db.getColumnTextAt(2)), IntFromText(db.getColumnTextAt(3)) > 0, eACTION::kFree,
               db.getColumnTextAt(4), IntFromText(db.getColumnTextAt(7)) != 0};
      const std::string started = db.getColumnTextAt(5);
      const bool isStale = IntFromText(db.getColumnTextAt(6)) != 0;
      const bool handed = IntFromText(db.getColumnTextAt(8)) != 0;
      if (c.pid == std::to_string(self.pid) && started == self.claimant) {
        // This process holds it. What it holds back goes once it has waited the stale time with nobody trying
        // it; tried meanwhile (the command it was taken from woke up), it may be at the platform: set aside.
        if (c.claim != kClaimHeldBack) continue;
        if (c.tried) c.action = eACTION::kSetAside;
        else if (HeldBackLongEnough(c.rid, staleSeconds)) c.action = eACTION::kLetGo;
        else continue;
        found.push_back(std::move(c));
        continue;
      }
      // A process of this machine that still runs holds it (a post thread, a sender command's lease, a
      // processor between its runs, the desktop's month send), whatever program it is: it ends the claim
      // itself. Own provider claims are left by a run that has ended.
      const bool ownProvider = c.by == station && c.claim == kClaimProvider;
      if (claimants.Runs(c.pid, started)) continue;
      c.unseen = !claimants.Ended(c.pid, started);
      if (c.by == station && c.claim == station) {
        // A direct claim of an ended processor of this station, or of one that named no process: nothing can
        // be sending it (a command sends only what its lease holds), so this run's batch sends it now.
        if (!isStale && !c.pid.empty() && !claimants.Ended(c.pid, started)) continue;
        c.action = eACTION::kTakeOver;
      } else if (c.claim == kClaimHeldBack) {
        // Held back by a process that is gone (this station's, or another's not renewed in time): the machine it
        // was taken from may still sleep, so it is held back anew, for the whole time.
        if (c.by != station && !isStale) continue;
        c.action = eACTION::kHoldBack;
      } else if (c.by == station && c.claim < 0 && claimants.Ended(c.pid, started)) {
        // A lease of this station that ended on this machine with nothing of its group left (it died with its
        // processor): nothing sends its records any more, so they are free at once.
      } else if (!ownProvider && !(withOnline && c.by == station && c.claim == kClaimOnlineTcp) && !isStale) {
        continue;
      } else if (c.by != station && handed && !claimants.Ended(c.pid, started)) {
        // Another machine's claim that handed the record to a sender command, not renewed in time: its holder
        // may be dead, or only stood still (asleep, paused, or the database's clock stepped forward). Sent now,
        // the record could go out twice should that command wake up; held back, its lease finds it gone and
        // stops the command, and a try the command makes meanwhile shows (LASTSENT moves).
        c.action = eACTION::kHoldBack;
      }
      if (c.tried) c.action = eACTION::kSetAside;
      found.push_back(std::move(c));
    }
    db.finalize();
    if (found.empty()) return 0;
    // A few transactions for all: after a crash there may be thousands, and each statement alone would be a
    // write of its own; but one transaction for thousands keeps every other writer (the sender command
    // storing an answer too) waiting for seconds. Each ends after a short while. Only what was read and is
    // still claimed as read is changed: a claim renewed or made anew meanwhile stays.
    constexpr std::chrono::milliseconds kChunkTime{200};
    std::vector<std::string> lines;
    std::vector<int> heldBackNow;
    auto commit = [&] {
      DbCheck(db, db.completeTrans());
      for (const std::string& line : lines) LogNamed("TakeBackClaims", line);
      for (int rid : heldBackNow) NoteHeldBack(rid);
      lines.clear();
      heldBackNow.clear();
    };
    DbCheck(db, db.startTrans());
    auto begun = std::chrono::steady_clock::now();
    for (const sCLAIM& c : found) {
      if (std::chrono::steady_clock::now() - begun > kChunkTime) {
        commit();
        DbCheck(db, db.startTrans());
        begun = std::chrono::steady_clock::now();
      }
      // A record its command handed over and never answered may be at the platform: set aside, neither sent
      // again by this station's runs nor made due at once as a cut-short online send.
      const std::string cutShort =
          c.claim == kClaimOnlineTcp ? ", " + std::string(kOnlineCutShort) : std::string();
      std::string set;
      switch (c.action) {
        case eACTION::kSetAside: set = TriedNoAnswerSet(); break;
        case eACTION::kTakeOver: set = SetHolder(self.pid, self.claimant); break;
        case eACTION::kHoldBack:
          // Its try's time as it stands: one stored while it is held back is the try of the command it was
          // taken from.
          set = "ISREADY=" + std::to_string(kClaimHeldBack) + ", CLAIMBY=" + st + ", " +
                SetHolder(self.pid, self.claimant) +
                ", CLAIMLASTSENT=COALESCE(CLAIMLASTSENT, LASTSENT, '1900-01-01 00:00:00')" + cutShort;
          break;
        case eACTION::kLetGo: set = kClaimFreed; break;
        case eACTION::kFree: set = std::string(kClaimFreed) + cutShort; break;
      }
      DbCheck(db, db.prepare("UPDATE ostrel SET " + set + " WHERE RID=:RID AND ISREADY=:ISREADY AND " +
                             "COALESCE(CLAIMPID, 0)=:PID" + kUnmarked + " AND " + claims + " AND " +
                             (c.tried ? "" : "NOT ") + kTriedUnderClaim));
      DbCheck(db, db.bind(":RID", c.rid));
      DbCheck(db, db.bind(":ISREADY", c.claim));
      DbCheck(db, db.bind(":PID", IntFromText(c.pid)));
      DbCheck(db, db.stepDo());
      const bool changed = db.rowsChanged() > 0;
      db.finalize();
      if (!changed) continue;
      ++count;
      const std::string whose = c.by == station ? std::string("this station's") :
                                c.by == 0 ? std::string("an unnamed station's") : "station " + std::to_string(c.by) + "'s";
      const std::string rid = "RID=" + std::to_string(c.rid) + ": ";
      const std::string holder = c.pid.empty() ? std::string("?") : c.pid;
      const std::string wait = std::to_string(std::max(staleSeconds, 1)) + " s";
      switch (c.action) {
        case eACTION::kSetAside:
          if (c.claim == kClaimHeldBack) ForgetHeldBack(c.rid);
          lines.push_back(TriedNoAnswerLine(
              c.rid,
              c.claim == kClaimHeldBack ? std::string("the sender command it was held back from")
                                        : "the sender command of " + whose + " claim " + std::to_string(c.claim) +
                                              (c.unseen ? " (its holder " + holder + " did not renew it in time)"
                                                        : " (its holder " + holder + " is gone)"),
              c.claim == kClaimHeldBack || c.unseen));
          break;
        case eACTION::kHoldBack:
          heldBackNow.push_back(c.rid);
          lines.push_back(rid + (c.claim == kClaimHeldBack
                                     ? whose + " holding back (its holder " + holder + " is gone) taken up again"
                                     : whose + " claim " + std::to_string(c.claim) + " of another machine, handed to "
                                       "its sender command, looks abandoned (not renewed in the time its holder gave)") +
                          "; held back unsent for " + wait + ", in case that machine only stood still");
          break;
        case eACTION::kLetGo:
          ForgetHeldBack(c.rid);
          lines.push_back(rid + "held back for " + wait + ", and no sender command tried it: free to be sent");
          break;
        case eACTION::kTakeOver:
        case eACTION::kFree:
          lines.push_back(rid + whose + " claim " + std::to_string(c.claim) +
                          (c.action == eACTION::kTakeOver ? " taken over from the ended process " + holder
                                                          : std::string(" taken back")) +
                          (c.answered ? " (the record keeps its answer)" : " (not answered)") +
                          (c.claim == kClaimOnlineTcp && !c.answered
                               ? std::string("; its online send was cut short: due now, not after the wait for its "
                                             "online send")
                               : std::string()));
          break;
      }
    }
    commit();
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed("TakeBackClaims", std::string("Database error: ") + e.what());
    return 0;
  }
  return count;
}

std::set<int> TakeOverQueued(cSQLITE3& db, int station, int claim, const std::string& condition, int staleSeconds) {
  std::set<int> held;
  // Nothing is taken to be sent from a database put back from a backup before what it may have sent since is
  // settled.
  if (SettleRestoredDatabase(db, "TakeOverQueued") < 0) return held;
  const sSELF self = Self();
  const std::string st = std::to_string(station);
  // An answer that says the document arrived is read into its mark first; until then it is nobody's to send.
  const std::string where = " WHERE ISREADY=" + std::to_string(claim) +
                            (claim == kClaimProvider ? std::string() : " AND (CLAIMBY=" + st + " OR CLAIMBY IS NULL)") +
                            kUnmarked + " AND (RETVAL IS NULL OR RETVAL<>0 OR RETDATA IS NULL OR RETDATA='') AND (" +
                            condition + ")";
  struct sFOUND {
    int rid;
    std::string pid, started;
    bool tried;
  };
  std::vector<sFOUND> free;
  cCLAIMANTS claimants;
  std::vector<std::string> lines;
  try {
    DbCheck(db, db.prepare("SELECT RID, CLAIMPID, CLAIMSTART, CASE WHEN " + StaleClaim(staleSeconds) +
                           " THEN 1 ELSE 0 END, CASE WHEN " + kTriedUnderClaim + " THEN 1 ELSE 0 END FROM ostrel" +
                           where + " ORDER BY RID"));
    while (DbNextRow(db)) {
      sFOUND f{IntFromText(db.getColumnTextAt(0)), db.getColumnTextAt(1), db.getColumnTextAt(2),
               IntFromText(db.getColumnTextAt(4)) != 0};
      const bool stale = IntFromText(db.getColumnTextAt(3)) != 0;
      const bool mine = f.pid == std::to_string(self.pid) && f.started == self.claimant;
      if (mine && !f.tried) {
        held.insert(f.rid);
      } else if (mine || HolderGone(claimants, f.pid, f.started, stale)) {
        free.push_back(std::move(f));
      }
    }
    db.finalize();
    for (const sFOUND& f : free) {
      // Taken only as it was read: a holder that renewed or took it meanwhile keeps it. One its sender command
      // tried under the claim without an answer may be at the platform: set aside, not taken to be sent again
      // (a new hand-over would note its try as untried).
      DbCheck(db, db.prepare("UPDATE ostrel SET " +
                             (f.tried ? TriedNoAnswerSet() : "CLAIMBY=" + st + ", " + SetHolder(self.pid, self.claimant)) +
                             where + " AND RID=:RID AND COALESCE(CLAIMPID, 0)=:PID AND COALESCE(CLAIMSTART, '')=:STARTED AND " +
                             (f.tried ? "" : "NOT ") + kTriedUnderClaim));
      DbCheck(db, db.bind(":RID", f.rid));
      DbCheck(db, db.bind(":PID", IntFromText(f.pid)));
      DbCheck(db, db.bind(":STARTED", f.started));
      DbCheck(db, db.stepDo());
      const bool changed = db.rowsChanged() > 0;
      db.finalize();
      if (changed && f.tried) {
        lines.push_back(TriedNoAnswerLine(f.rid, "the sender command of claim " + std::to_string(claim) + " (its holder " +
                                                     (f.pid.empty() ? std::string("?") : f.pid) + ")"));
      } else if (changed) {
        held.insert(f.rid);
      }
    }
    for (const std::string& line : lines) LogNamed("TakeOverQueued", line);
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("TakeOverQueued", std::string("Database error: ") + e.what());
    held.clear();
  }
  return held;
}

std::vector<int> OwnDirectClaims(cSQLITE3& db, int station) {
  const std::string st = std::to_string(station);
  return Ids(db, "SELECT RID FROM ostrel WHERE ISREADY=" + st + " AND CLAIMBY=" + st + " AND " + HeldByThisProcess() +
                     kUnmarked + " ORDER BY RID");
}

namespace {

// Frees the records that meet where (read first, so that the caller can say which); nothing after a database
// error (logged under name).
std::vector<int> FreeWhere(cSQLITE3& db, const std::string& where, const char* name) {
  try {
    const std::vector<int> rids = Ids(db, "SELECT RID FROM ostrel" + where + " ORDER BY RID");
    if (!rids.empty()) Changed(db, "UPDATE ostrel SET " + std::string(kClaimFreed) + where);
    return rids;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed(name, std::string("Database error: ") + e.what());
    return {};
  }
}

}  // namespace

std::vector<int> ReleaseHeldClaims(cSQLITE3& db, int station, const std::string& condition) {
  const std::string st = std::to_string(station);
  const std::string held = "ISREADY=" + st + " AND CLAIMBY=" + st + " AND " + HeldByThisProcess() + kUnmarked +
                           (condition.empty() ? std::string() : " AND (" + condition + ")");
  try {
    // What came back from a command that tried it without an answer is not let go to be sent again.
    SetAsideTriedUnderClaim(db, held, "ReleaseHeldClaims", "its sender command");
  } catch (const std::exception& e) {
    LogNamed("ReleaseHeldClaims", std::string("Database error: ") + e.what());
    return {};
  }
  // One that could not be set aside keeps the claim: it is not let go to be sent again.
  return FreeWhere(db, " WHERE " + held + " AND NOT " + kTriedUnderClaim, "ReleaseHeldClaims");
}

std::vector<int> ReleaseProviderClaims(cSQLITE3& db, int station, const std::set<int>& rids) {
  if (rids.empty()) return {};
  return FreeWhere(db,
                   " WHERE RID IN (" + JoinIntSet(rids, ',') + ") AND ISREADY=" + std::to_string(kClaimProvider) +
                       " AND CLAIMBY=" + std::to_string(station) + " AND " + HeldByThisProcess() + kUnmarked,
                   "ReleaseProviderClaims");
}

sLEASECLAIM HandToLease(cSQLITE3& db, const sCLAIMSELECTION& selection, pid_t starter,
                        const std::string& starterClaimant) {
  sLEASECLAIM lease;
  if (starterClaimant.empty()) return lease;
  const sSELF self = Self();
  const std::string mine = " AND " + HeldBy(self.pid, self.claimant);
  const std::string underClaim = " WHERE CLAIMBY=" + std::to_string(selection.station) +
                                 " AND ISREADY=" + std::to_string(selection.claim);
  try {
    DbCheck(db, db.startTrans());
    // Lease values are handed out one at a time across every station: the value chosen below is checked
    // and taken in one step.
    DbCheck(db, db.lockKey("sender-lease-claim"));
    // The try's time as it stands at the hand-over: one stored later is the command's. A record an earlier
    // command tried under the starter's claim is not handed over: the note would call that try untried.
    lease.taken = Changed(db, "UPDATE ostrel SET " + SetHolder(self.pid, self.claimant) + ", " + kHandedToCommand +
                                  SelectionWhere(selection) + " AND " + HeldBy(starter, starterClaimant) + " AND NOT " +
                                  kTriedUnderClaim);
    lease.claim = selection.claim;
    if (lease.taken > 0 && selection.rid == 0) {
      // The value of the lowest record it holds, negated: no other live lease can hold that record, so none
      // has the value; a marked record a lease left under it loses it first.
      const std::vector<int> held = Ids(db, "SELECT MIN(RID) FROM ostrel" + underClaim + mine);
      const int value = held.empty() ? 0 : -held.front();
      if (value < 0) {
        Changed(db, "UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE ISREADY=" + std::to_string(value) + " AND LEN(MARK)>0");
        const std::vector<int> others = Ids(db, "SELECT COUNT(*) FROM ostrel WHERE ISREADY=" + std::to_string(value));
        if (!others.empty() && others.front() == 0) {
          lease.taken = Changed(db, "UPDATE ostrel SET ISREADY=" + std::to_string(value) + underClaim + mine + kUnmarked);
          lease.claim = value;
        }
      }
      if (lease.claim == selection.claim) {
        // No value of its own: it holds nothing, and its command is not run.
        LogNamed("HandToLease", "no claim value of its own for the records of process " + std::to_string(starter) +
                                    "; they stay with it");
        Changed(db, "UPDATE ostrel SET " + SetHolder(starter, starterClaimant) + underClaim + mine);
        lease.taken = 0;
      }
    }
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed("HandToLease", std::string("Database error: ") + e.what());
    lease = sLEASECLAIM{};
  }
  return lease;
}

int RenewLease(cSQLITE3& db, const sLEASECLAIM& lease, pid_t holder, const std::string& holderClaimant) {
  if (holder > 0 && holderClaimant.empty()) return 0;
  try {
    return Changed(db, "UPDATE ostrel SET " + Renewed() + " WHERE ISREADY=" + std::to_string(lease.claim) + " AND " +
                           (holder > 0 ? HeldBy(holder, holderClaimant) : HeldByThisProcess()));
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("RenewLease", std::string("Database error: ") + e.what());
    return -1;
  }
}

std::set<int> LeaseRecords(cSQLITE3& db, const sLEASECLAIM& lease, pid_t holder, const std::string& holderClaimant) {
  std::set<int> rids;
  if (holder > 0 && holderClaimant.empty()) return rids;
  try {
    for (int rid : Ids(db, "SELECT RID FROM ostrel WHERE ISREADY=" + std::to_string(lease.claim) + " AND " +
                               (holder > 0 ? HeldBy(holder, holderClaimant) : HeldByThisProcess())))
      rids.insert(rid);
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("LeaseRecords", std::string("Database error: ") + e.what());
    rids.clear();
  }
  return rids;
}

std::set<int> LostFromLease(cSQLITE3& db, const sLEASECLAIM& lease, const std::set<int>& handed, pid_t holder,
                            const std::string& holderClaimant) {
  std::set<int> lost;
  if (handed.empty() || (holder > 0 && holderClaimant.empty())) return lost;
  try {
    // A mark read from the command's answer frees the record's claim: that one is answered, not lost.
    for (int rid : Ids(db, "SELECT RID FROM ostrel WHERE RID IN (" + JoinIntSet(handed, ',') + ")" + kUnmarked +
                               " AND NOT (COALESCE(ISREADY, 0)=" + std::to_string(lease.claim) + " AND " +
                               (holder > 0 ? HeldBy(holder, holderClaimant) : HeldByThisProcess()) + ")"))
      lost.insert(rid);
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("LostFromLease", std::string("Database error: ") + e.what());
    lost.clear();
  }
  return lost;
}

int EndLease(cSQLITE3& db, const sCLAIMSELECTION& selection, const sLEASECLAIM& lease, pid_t starter,
             const std::string& starterClaimant) {
  const std::string mine = "ISREADY=" + std::to_string(lease.claim) + " AND " + HeldByThisProcess();
  const std::string held = " WHERE " + mine;
  try {
    // What the command answered keeps its answer; what carries a mark needs no claim.
    int changed = Changed(db, "UPDATE ostrel SET " + std::string(kClaimFreed) + held + " AND LEN(MARK)>0");
    // What the command handed over without an answer may be at the platform: set aside before anything is let
    // go, so that neither the processor nor another station sends it blindly, whatever the clock did meanwhile.
    changed += static_cast<int>(SetAsideTriedUnderClaim(db, mine, "EndLease", "its sender command").size());
    const bool starterRuns = !starterClaimant.empty() && ClaimantOf(starter) == starterClaimant;
    // A single-record post whose processor has ended was cut short: no one answers its client any more.
    const bool postCutShort = !starterRuns && selection.rid > 0 && selection.claim == kClaimOnlineTcp;
    // Never one tried under the claim: such a record keeps its claim (and its evidence) for whoever takes it back.
    const std::string untried = held + kUnmarked + " AND NOT " + kTriedUnderClaim;
    const std::vector<int> cutShort =
        postCutShort ? Ids(db, "SELECT RID FROM ostrel" + untried + kUnansweredRecord) : std::vector<int>{};
    changed += Changed(db, "UPDATE ostrel SET " +
                               (starterRuns ? "ISREADY=" + std::to_string(selection.claim) + ", " +
                                                  SetHolder(starter, starterClaimant)
                                            : std::string(kClaimFreed)) +
                               (postCutShort ? ", " + std::string(kOnlineCutShort) : std::string()) + untried);
    for (int rid : cutShort) {
      LogNamed("EndLease", "RID=" + std::to_string(rid) + ": its online send was cut short (its processor " +
                               std::to_string(starter) + " ended); due at the next send run");
    }
    return changed;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("EndLease", std::string("Database error: ") + e.what());
    return -1;
  }
}

std::vector<int> TakeBackFromLease(cSQLITE3& db, int station, pid_t lease) {
  const sSELF self = Self();
  const std::string st = std::to_string(station);
  // Its own value, or the StationId when it died in the hand-over; the single-record claim stays with the
  // post that waits for it.
  const std::string held = "CLAIMPID=" + std::to_string(lease) + " AND CLAIMBY=" + st + " AND (ISREADY=" + st +
                           " OR ISREADY<0)" + kUnmarked;
  const std::string where = " WHERE " + held;
  try {
    // What its command handed over without an answer may be at the platform: set aside, not sent again.
    SetAsideTriedUnderClaim(db, held, "TakeBackFromLease", "the sender command of the lease " + std::to_string(lease));
    const std::vector<int> rids = Ids(db, "SELECT RID FROM ostrel" + where + " ORDER BY RID");
    if (rids.empty()) return rids;
    Changed(db, "UPDATE ostrel SET ISREADY=" + st + ", " + SetHolder(self.pid, self.claimant) + where);
    return rids;
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("TakeBackFromLease", std::string("Database error: ") + e.what());
    return {};
  }
}

sHANDCHANGE ReadForHandChange(cSQLITE3& db, int rid, int staleSeconds) {
  sHANDCHANGE read;
  DbCheck(db, db.prepare("SELECT ISREADY, CLAIMBY, CLAIMPID, CLAIMSTART, CASE WHEN " + StaleClaim(staleSeconds) +
                         " THEN 1 ELSE 0 END, CASE WHEN " + kTriedUnderClaim + " THEN 1 ELSE 0 END FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  if (DbNextRow(db)) {
    read.found = true;
    read.free = db.getColumnTextAt(0).empty();
    read.claim = IntFromText(db.getColumnTextAt(0));
    read.station = IntFromText(db.getColumnTextAt(1));
    read.pid = db.getColumnTextAt(2);
    read.started = db.getColumnTextAt(3);
    const bool stale = IntFromText(db.getColumnTextAt(4)) != 0;
    const sSELF self = Self();
    const bool mine = read.pid == std::to_string(self.pid) && read.started == self.claimant;
    cCLAIMANTS claimants;
    read.heldElsewhere = !read.free && !mine && !HolderGone(claimants, read.pid, read.started, stale);
    read.tried = !read.free && IntFromText(db.getColumnTextAt(5)) != 0;
  }
  db.finalize();
  return read;
}

std::string AsRead(const sHANDCHANGE& read) {
  if (read.free) return " AND ISREADY IS NULL";
  return " AND ISREADY=" + std::to_string(read.claim) +
         " AND COALESCE(CLAIMPID, 0)=:HOLDERPID AND COALESCE(CLAIMSTART, '')=:HOLDERSTART";
}

void BindAsRead(cSQLITE3& db, const sHANDCHANGE& read) {
  if (read.free) return;
  DbCheck(db, db.bind(":HOLDERPID", IntFromText(read.pid)));
  DbCheck(db, db.bind(":HOLDERSTART", read.started));
}

bool FreeByHand(cSQLITE3& db, int rid, const sHANDCHANGE& read) {
  if (!read.found || read.heldElsewhere) return false;
  if (read.tried) return SetAsideByHand(db, rid, read);
  DbCheck(db, db.prepare("UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE RID=:RID" + AsRead(read) +
                         " AND NOT " + kTriedUnderClaim));
  DbCheck(db, db.bind(":RID", rid));
  BindAsRead(db, read);
  DbCheck(db, db.stepDo());
  const bool freed = db.rowsChanged() > 0;
  db.finalize();
  return freed;
}

bool SetAsideByHand(cSQLITE3& db, int rid, const sHANDCHANGE& read) {
  if (!read.found || read.heldElsewhere || !read.tried) return false;
  DbCheck(db, db.prepare("UPDATE ostrel SET " + TriedNoAnswerSet() + " WHERE RID=:RID" + AsRead(read) + " AND " +
                         kTriedUnderClaim));
  DbCheck(db, db.bind(":RID", rid));
  BindAsRead(db, read);
  DbCheck(db, db.stepDo());
  const bool setAside = db.rowsChanged() > 0;
  db.finalize();
  if (setAside) {
    LogNamed("SetAsideByHand",
             TriedNoAnswerLine(rid, "the sender command of claim " + std::to_string(read.claim) + " (its holder " +
                                        (read.pid.empty() ? std::string("?") : read.pid) + ")"));
  }
  return setAside;
}

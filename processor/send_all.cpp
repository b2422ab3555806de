// The processor's batch sender.
#include "processor/send_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/special_folders.h"
#include "processor/run_counts.h"
#include "processor/sender_lease.h"
#include "processor/watchdog.h"
#include "records/answer_files.h"
#include "records/answers.h"
#include "records/device_cancel.h"
#include "records/file_refusals.h"
#include "records/fiscal_vocab.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/restored_database.h"
#include "records/unanswered_tries.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_client.h"
#include "transmission/provider_transport.h"
#include "transmission/sender_command.h"

namespace {

std::string TrimmedText(const std::string& text) { return std::string(Trim(text)); }

// Saltmere companies read each record's device model with the record.
std::string DeviceJoin() { return " LEFT JOIN taxi_eafdss T3 ON (T3.MS11=SUBSTRING(T1.FHMKEY,1,11) ) "; }

void DirectToProvider(int& channel) {
  if (channel == kDevDirect || channel == kDevProxy) channel = kDevProvider;
  else if (channel == kDevDirectTest || channel == kDevProxyTest) channel = kDevProviderTest;
}

// The channel a document goes by: its company's, moved by its device's model (Saltmere companies) and by
// the origin it asked for (request 101).
int RecordChannel(const cMYAGENT& agent, int model, int origin) {
  int channel = agent.OstrelDev;
  if (agent.UseSaltmere) ToggleProviderDev(model, channel);
  if (origin == kOrigForceDirect) {
    if (channel == kDevProvider) channel = agent.OstrelDev == kDevProxy ? kDevProxy : kDevDirect;
    else if (channel == kDevProviderTest) channel = agent.OstrelDev == kDevProxyTest ? kDevProxyTest : kDevDirectTest;
  } else if (origin == kOrigForceProvider) {
    DirectToProvider(channel);
  }
  return channel;
}

// Runs one statement, with :ISREADY bound when a claim is given; raises on a database error.
void RunStatement(cSQLITE3& db, const std::string& sql, std::optional<int> claim = std::nullopt) {
  DbCheck(db, db.prepare(sql));
  if (claim) DbCheck(db, db.bind(":ISREADY", *claim));
  DbCheck(db, db.stepDo());
  db.finalize();
}

// The unmarked records a process holds under the given claim condition.
std::vector<int> HeldRecords(cSQLITE3& db, const std::string& condition) {
  std::vector<int> rids;
  DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE ISREADY IS NOT NULL AND (MARK IS NULL OR MARK='') AND " +
                         condition + " ORDER BY RID"));
  while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
  db.finalize();
  return rids;
}

// Months whose command this process had to end at its limit: their next commands come after the others'.
std::mutex gHungMutex;
std::map<std::tuple<int, int, int>, std::chrono::steady_clock::time_point> gHungMonths;

// Claim holders of other processes already told in the log, so that each is said once.
std::mutex gToldMutex;
std::set<std::string> gToldHolders;

bool FirstTimeForHolder(const std::string& holder) {
  std::lock_guard<std::mutex> lock(gToldMutex);
  // Each of another station's commands is a holder of its own: the oldest are forgotten, not the memory.
  if (gToldHolders.size() > 10000) gToldHolders.clear();
  return gToldHolders.insert(holder).second;
}

// This station's claims held by a running process that is neither this processor nor a lease it started,
// by the holder's pid and claimant text: since when it was first seen holding them.
std::map<std::string, std::chrono::steady_clock::time_point> gStrangeHolders;

// The direct claims this process holds with no command sending them; the number released. Only what holds
// no answer is said not to be sent: a stored answer becomes its mark at the next read of the answers.
int ReleaseOwnClaims(cSQLITE3& db, const char* method) {
  // Claims a sender command still holds carry its lease's pid, not this one; the commands of this run have
  // ended by now (awaited or killed), and what they left unanswered came back to this process.
  const std::vector<int> released = ReleaseHeldClaims(db, Env().StationId, "RETDATA IS NULL OR RETDATA=''");
  if (!released.empty()) {
    WriteLog(std::string("TSendAllThread::") + method + ": " + std::to_string(released.size()) +
             " document(s) not sent before the close; claims released (" + RidRanges(released) + ")");
  }
  const std::vector<int> answered = ReleaseHeldClaims(db, Env().StationId, "");
  if (!answered.empty()) {
    WriteLog(std::string("TSendAllThread::") + method + ": " + std::to_string(answered.size()) +
             " document(s) answered, their answers not yet read; claims released, the answers are read at the next "
             "start (" + RidRanges(answered) + ")");
  }
  return static_cast<int>(released.size() + answered.size());
}

// How long a close reads stored answers into marks before it gives up its claims.
constexpr std::chrono::milliseconds kCloseAnswerReading{1500};

// Before a close gives up this process's claims: the answers its commands stored become marks, for as long
// as the close allows (each is a write of its own), so that what was sent is said and counted as sent.
void ReadHeldAnswers(cSQLITE3& db, std::chrono::milliseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  const int station = Env().StationId;
  std::vector<cFORMARKRUPDATE> answered;
  try {
    answered = ReadAnsweredUnmarked(db, "ISREADY=:ST AND CLAIMBY=:ST AND " + HeldByThisProcess() + " ORDER BY RID",
                                    [station](cSQLITE3& d) { DbCheck(d, d.bind(":ST", station)); });
  } catch (const std::exception& e) {
    db.finalize();
    WriteLog(std::string("TSendAllThread::ReleaseClaimsAtClose: ") + e.what());
    return;
  }
  for (const cFORMARKRUPDATE& record : answered) {
    if (std::chrono::steady_clock::now() > until) break;
    GetMarkAndUpdate(db, record.rid, record.recType, nullptr, nullptr, record.answer, &record.key);
  }
  RepairIsready(db, std::nullopt);
}

}  // namespace

bool TSendAllThread::TryStatement(cSQLITE3& db, const char* method, const std::string& prefix, const std::string& sql,
                                  std::optional<int> claim) {
  try {
    RunStatement(db, sql, claim);
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    Log(method, prefix + e.what());
    return false;
  }
}

bool TSendAllThread::ReadIds(cSQLITE3& db, const char* method, const std::string& sql, std::optional<int> claim,
                             std::vector<int>& ids) {
  try {
    DbCheck(db, db.prepare(sql));
    if (claim) DbCheck(db, db.bind(":ISREADY", *claim));
    while (DbNextRow(db)) ids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    Log(method, e.what());
    return false;
  }
}

int TSendAllThread::StopGraceMs = 5000;

std::chrono::milliseconds TSendAllThread::CommandCloseWait() {
  const auto perDocument = std::chrono::seconds(std::clamp<long long>(MyGlobal.PostTimeout, 0, kMaxCommandCloseWait.count()));
  return perDocument + std::chrono::milliseconds(std::max(StopGraceMs, 0));
}

std::chrono::milliseconds TSendAllThread::CloseWatchdogDelay() { return kWatchdogDelay + CommandCloseWait(); }

void ToggleProviderDev(int model, int& channel) {
  if (model == 0) {
    if (channel == kDevProvider) channel = kDevDirect;
    else if (channel == kDevProviderTest) channel = kDevDirectTest;
  } else {
    DirectToProvider(channel);
  }
}

TSendAllThread::sCLOSESTEPS TSendAllThread::CloseSteps(std::chrono::steady_clock::time_point stopSeen, bool leased) {
  // The close must be over before the watchdog ends the process, with room for what it does once the
  // command has ended (answers read into marks, claims, the run's summary, the other workers), also on a
  // loaded machine.
  constexpr std::chrono::milliseconds kAfterTheCommand{3500};
  // From the kill to the lease's end: it reaps what it started and hands back what was not answered.
  constexpr std::chrono::milliseconds kLeaseEnds{500};
  const auto requested = CloseRequestedAt();
  const auto closeAt = requested && *requested < stopSeen ? *requested : stopSeen;
  const auto goneBy = closeAt + CloseWatchdogDelay() - kAfterTheCommand;
  // The STOP file's time: the command stops after the document in hand, which the platform may take its
  // whole per-document time to answer. Cut short, that document would go out again with the next run.
  const auto stopFile = CommandCloseWait();
  const auto grace = leased ? std::chrono::milliseconds(std::max(StopGraceMs, 0)) : std::chrono::milliseconds(0);
  sCLOSESTEPS steps;
  // The STOP file has its time, shortened so that SIGTERM and the lease's whole grace still fit: a command
  // with a record in hand is killed no sooner than the grace after it was asked, unless this run heard of
  // the close too late for that (the workers before it took their time), and then only as late as the
  // watchdog leaves room for.
  steps.askLease = std::max(stopSeen, std::min(stopSeen + stopFile, goneBy - grace - kLeaseEnds));
  const auto allowance = leased ? LeaseEndAllowance(StopGraceMs) : std::chrono::milliseconds(0);
  steps.giveUp = std::max(steps.askLease, std::min(stopSeen + stopFile + allowance, goneBy));
  return steps;
}

TSendAllThread::~TSendAllThread() {
  Terminate();
  WaitFor();
}

void TSendAllThread::Log(const char* method, const std::string& text) {
  WriteLog(std::string("TSendAllThread::") + method + ": " + text);
}

const cMYAGENT* TSendAllThread::FindAgent(int agentId) const {
  for (const cMYAGENT& agent : agents)
    if (agent.AgentId == agentId) return &agent;
  return nullptr;
}

void TSendAllThread::Execute() {
  [[maybe_unused]] cCOINIT com;
  cCOUNTSENDS counting(tally);
  cKEPTCOUNTS::SayCutCounts();
  cKEPTCOUNTS kept(tally, cKEPTCOUNTS::eKIND::kSendRun);
  try {
    cSQLITE3 db("TSendAllThread", Env().RecordsDb, true);
    WriteLog("Starting TSendAllThread...");
    if (ReadAgents(db)) {
      try {
        // A sender command of an earlier run may still be answering: nothing is claimed until it has ended,
        // and its answers become marks before anything could be sent again.
        // Nothing is sent from a database put back from a backup before what it may have sent since is settled.
        if (AwaitEarlierSenders(db) && SettleRestoredDatabase(db, "TSendAllThread::Execute") >= 0) {
          RefreshMarkData(db, [this] { return Terminated(); });
          if (RepairIsready(db, std::nullopt)) {
            TakeBackClaims(db, Env().StationId, MyGlobal.ClaimStaleSeconds, true);
            // Before anything is claimed: a record whose answer waits in a file is answered, not due.
            if (StoreLeftAnswers(db)) {
              RefreshMarkData(db, [this] { return Terminated(); });
              RepairIsready(db, std::nullopt);
            }
            SetMissingCountry(db);
            CheckCancelations(db);
            for (const cMYAGENT& agent : agents) {
              if (!MakeAllXmlToSend(db, agent.AgentId)) break;
            }
            if (MyGlobal.AutoProcessCan != 0) ProcessCancelations(db);
            PreprocessForGet(db);
            LogForeignClaims(db);
            if (!Terminated()) {
              MakeReady(db);
              // The provider's documents go beside the sender commands, on a connection of their own: a
              // command that hangs holds its own month, not the provider channel.
              std::thread provider;
              if (!claimedProvider.empty()) {
                provider = std::thread([this] {
                  cCOUNTSENDS counting(tally);
                  try {
                    cSQLITE3 providerDb("TSendAllThread", Env().RecordsDb, true);
                    PostDataParochos(providerDb);
                  } catch (const std::exception& e) {
                    Log("PostDataParochos", e.what());
                  }
                });
              }
              // Also without new candidates: direct claims an earlier run left are sent now.
              try {
                PostDataPlatform(db);
              } catch (...) {
                if (provider.joinable()) provider.join();
                throw;
              }
              if (provider.joinable()) provider.join();
            }
            if (Terminated()) ReleaseClaimsAtClose(db);
          }
        }
      } catch (const std::exception& e) {
        Log("Execute", e.what());
      }
    }
  } catch (const std::exception& e) {
    Log("Execute", e.what());
  }
  LogRunSummary(kept);
  WriteLog("Ending TSendAllThread...");
  if (NotifyFinished) NotifyFinished();
}

void TSendAllThread::SayProgress(bool now) {
  std::lock_guard<std::mutex> lock(sayMutex_);
  const sSENDCOUNTS counts = tally.Counts();
  const auto at = std::chrono::steady_clock::now();
  if (counts == said_ || (!now && at - saidAt_ < std::chrono::minutes(1))) return;
  said_ = counts;
  saidAt_ = at;
  WriteLog("Send run so far: sent " + std::to_string(counts.sent) + ", refused " + std::to_string(counts.refused));
}

namespace {

// The single-record posts' counts since the last send run said them, kept from the first post on.
struct sPOSTCOUNTS {
  sSENDTALLY tally;
  cKEPTCOUNTS kept{tally, cKEPTCOUNTS::eKIND::kPosts};
};

sPOSTCOUNTS& PostCounts() {
  static sPOSTCOUNTS counts;
  return counts;
}

}  // namespace

sSENDTALLY& TSendAllThread::SingleRecordTally() { return PostCounts().tally; }

void TSendAllThread::SaySingleRecordCounts() {
  PostCounts().kept.SaySummary([](const sSENDCOUNTS& counts) {
    if (counts.sent == 0 && counts.refused == 0) return std::string();
    return "Single-record posts since the last send run: sent " + std::to_string(counts.sent) + ", refused " +
           std::to_string(counts.refused);
  });
}

void TSendAllThread::LogRunSummary(cKEPTCOUNTS& kept) {
  // Said first: the run's own counts follow, and the two add up to what was sent meanwhile.
  SaySingleRecordCounts();
  // What the provider was asked meanwhile (this run's and the single-record posts'): a client that asks too
  // often shows here, long before the provider's own limit says so.
  SayProviderRequests();
  if (Terminated()) {
    // A close gives the processor seconds to end: the counts are said at once, the waiting ones next time.
    kept.SaySummary([](const sSENDCOUNTS& counts) {
      return "Send run: sent " + std::to_string(counts.sent) + ", refused " + std::to_string(counts.refused) +
             ", ended by the close request";
    });
    return;
  }
  std::string waiting = "?";
  try {
    cSQLITE3 db("TSendAllThread", Env().RecordsDb, true);
    // A cancelling document of a device (any XFLAG) is never sent itself: it does not wait.
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ostrel WHERE RECTYPE IN (1, 6) AND OWNOTHER=1 AND "
                                       "(MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='') AND "
                                       "XFLAG IS NULL") + kNoTestDocument));
    if (DbNextRow(db)) waiting = db.getColumnTextAt(0);
    db.finalize();
  } catch (const std::exception& e) {
    Log("Execute", e.what());
  }
  kept.SaySummary([&waiting](const sSENDCOUNTS& counts) {
    return "Send run: sent " + std::to_string(counts.sent) + ", refused " + std::to_string(counts.refused) +
           ", still waiting " + waiting;
  });
}

std::string TSendAllThread::SenderPidPrefix() { return "sender-" + std::to_string(Env().StationId) + "-"; }

bool TSendAllThread::AwaitEarlierSenders(cSQLITE3& db) {
  const int station = Env().StationId;
  std::vector<platform::NotedProcess> running;
  for (const platform::NotedProcess& noted : platform::NotedProcesses(platform::RunFolder(), SenderPidPrefix())) {
    // The online post's command of this very process is its thread's to wait for, and its note to remove,
    // also when its lease was killed and the post waits for what is left of its group.
    if (platform::NotedProcessIsOwnChild(noted) || platform::NotedHere(noted)) continue;
    if (!platform::NotedGroupRuns(noted)) {
      // What a lease that died with its processor still holds is taken back at once (TakeBackClaims: its
      // claimant has ended); one whose program was replaced since the note runs on and keeps its records.
      ::unlink(noted.path.c_str());
      continue;
    }
    std::string held;
    try {
      const std::vector<int> rids = HeldRecords(db, "CLAIMPID=" + std::to_string(noted.pid));
      held = rids.empty() ? std::string("no document") : std::to_string(rids.size()) + " document(s), " + RidRanges(rids);
    } catch (const std::exception& e) {
      db.finalize();
      held = std::string("its documents could not be read: ") + e.what();
    }
    Log("AwaitEarlierSenders", "sender command " + std::to_string(noted.pid) + " of an earlier run still runs after its " +
                                   "processor ended; it holds " + held + "; nothing is claimed until it ends");
    running.push_back(noted);
  }
  // All are waited for at once: each lease ends its command at the limit counted from the command's start,
  // so none needs longer than the limit from now.
  const int limit = SenderCommandLimitSeconds();
  const auto started = std::chrono::steady_clock::now();
  auto touched = started;
  while (!running.empty()) {
    if (Terminated()) return false;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = running.begin(); it != running.end();) {
      if (platform::NotedGroupRuns(*it) && now - started <= std::chrono::seconds(limit) + ClaimTouchInterval()) {
        ++it;
        continue;
      }
      if (platform::NotedGroupRuns(*it)) {
        platform::KillNotedProcess(*it);
        if (!platform::EndProcessGroup(it->pid, std::chrono::seconds(5))) {
          ++it;
          continue;
        }
        Log("AwaitEarlierSenders", "sender command " + std::to_string(it->pid) + " did not end within " +
                                       std::to_string(limit) + " s; killed");
      }
      // Nothing of it runs: what its lease still holds (it was killed) is this process's to send.
      TakeBackFromLease(db, station, it->pid);
      ::unlink(it->path.c_str());
      it = running.erase(it);
    }
    if (now - touched > ClaimTouchInterval()) {
      TouchClaims(db, station);
      touched = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void TSendAllThread::LogForeignClaims(cSQLITE3& db) {
  const int station = Env().StationId;
  std::map<std::string, std::vector<int>> holders;
  std::map<std::string, std::string> renewed, until;
  try {
    DbCheck(db, db.prepare("SELECT CLAIMBY, CLAIMPID, CLAIMSTART, ISREADY, CLAIMTIME, RID, CLAIMUNTIL FROM ostrel WHERE "
                           "ISREADY IS NOT NULL AND (MARK IS NULL OR MARK='') AND (CLAIMBY IS NULL OR CLAIMBY<>:ST) "
                           "ORDER BY RID"));
    DbCheck(db, db.bind(":ST", station));
    while (DbNextRow(db)) {
      const std::string by = db.getColumnTextAt(0);
      const std::string holder = (by.empty() ? std::string("an unnamed station") : "station " + by) + "'s process " +
                                 (db.getColumnTextAt(1).empty() ? std::string("?") : db.getColumnTextAt(1)) +
                                 " (" + db.getColumnTextAt(2) + ", claim " + db.getColumnTextAt(3) + ")";
      holders[holder].push_back(IntFromText(db.getColumnTextAt(5)));
      std::string& last = renewed[holder];
      last = std::max(last, db.getColumnTextAt(4));
      std::string& latest = until[holder];
      latest = std::max(latest, db.getColumnTextAt(6));
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("LogForeignClaims", e.what());
    return;
  }
  for (const auto& [holder, rids] : holders) {
    if (!FirstTimeForHolder(holder)) continue;
    Log("LogForeignClaims", std::to_string(rids.size()) + " document(s) are held by " + holder +
                                ", claim last renewed " + renewed[holder] + ": " + RidRanges(rids) +
                                (until[holder].empty()
                                     ? "; this station sends them once that claim is not renewed for " +
                                           std::to_string(MyGlobal.ClaimStaleSeconds) + " s"
                                     : "; this station sends them once that claim is past the time its holder gave, " +
                                           until[holder] + " UTC, without a renewal"));
  }
  LogStrangeHolders(db);
}

void TSendAllThread::LogStrangeHolders(cSQLITE3& db) {
  // This station's claims are this process's, or of a lease it started; an earlier run's leases have been
  // waited for. Any other running process that holds one (a lease run by hand, a process a hand-made claim
  // names) keeps it while it runs, as it may be sending: said once it has held it for ClaimStaleSeconds.
  const pid_t self = ::getpid();
  std::map<std::string, std::vector<int>> held;
  std::map<std::string, pid_t> pids;
  cCLAIMANTS claimants;
  try {
    DbCheck(db, db.prepare("SELECT CLAIMPID, CLAIMSTART, RID FROM ostrel WHERE ISREADY IS NOT NULL AND "
                           "(MARK IS NULL OR MARK='') AND CLAIMBY=:ST AND CLAIMPID IS NOT NULL AND CLAIMPID<>:SELF "
                           "ORDER BY RID"));
    DbCheck(db, db.bind(":ST", Env().StationId));
    DbCheck(db, db.bind(":SELF", static_cast<int>(self)));
    while (DbNextRow(db)) {
      const std::string pid = db.getColumnTextAt(0), started = db.getColumnTextAt(1);
      if (!claimants.Runs(pid, started)) continue;  // taken back as any ended claimant's
      const pid_t holder = static_cast<pid_t>(IntFromText(pid));
      if (platform::ProcessParent(holder) == self) continue;
      held[pid + "/" + started].push_back(IntFromText(db.getColumnTextAt(2)));
      pids[pid + "/" + started] = holder;
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("LogStrangeHolders", e.what());
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> tell;
  {
    std::lock_guard<std::mutex> lock(gToldMutex);
    // A holder that no longer holds anything is forgotten: the memory stays as small as what is held now.
    for (auto it = gStrangeHolders.begin(); it != gStrangeHolders.end();)
      it = held.count(it->first) ? std::next(it) : gStrangeHolders.erase(it);
    for (const auto& [key, rids] : held) {
      const auto since = gStrangeHolders.emplace(key, now).first->second;
      if (now - since >= std::chrono::seconds(std::max(MyGlobal.ClaimStaleSeconds, 0)) &&
          gToldHolders.insert("strange " + key).second)
        tell.push_back(key);
    }
  }
  for (const std::string& key : tell) {
    Log("LogStrangeHolders", std::to_string(held[key].size()) + " document(s) of this station are held by process " +
                                 platform::DescribeProcess(pids[key]) +
                                 ", which is neither this processor nor a sender command it started, for " +
                                 std::to_string(MyGlobal.ClaimStaleSeconds) + " s or more: " + RidRanges(held[key]) +
                                 "; they stay held while that process runs");
  }
}

std::chrono::milliseconds TSendAllThread::ClaimTouchInterval() {
  return std::chrono::milliseconds(std::max(1000LL, MyGlobal.ClaimStaleSeconds * 1000LL / 4));
}

bool TSendAllThread::ReadAgents(cSQLITE3& db) {
  agents.clear();
  cPROFILER profiler("TSendAllThread::ReadAgentsqagent", 1000);
  try {
    DbCheck(db, db.prepare("SELECT AGENTID, OSTRELDEV, MYPROVID, MYPROVSUBK, MYPASSWD, USESALTMERE FROM myagent"));
    while (DbNextRow(db)) {
      cMYAGENT agent;
      agent.Read(db);
      agents.push_back(agent);
    }
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    Log("ReadAgents", std::string("298: ") + e.what());
    return false;
  }
}

void TSendAllThread::SetMissingCountry(cSQLITE3& db) {
  std::map<int, cMYMATCH> found;
  try {
    cPROFILER profiler("TSendAllThread::SetMissingCountry (query)", 1000);
    DbCheck(db, db.prepare(
                    "SELECT t1.RID, t3.VALUE1, t3.VALUE2, t3.VALUE3, t3.VALUE4 FROM ostrel t1  JOIN myprop t2 ON "
                    "(t2.RID=T1.RID AND t2.PNAME='counterpart/vatNumber')  JOIN mymatch t3 ON (t3.AGENTID=t1.AGENTID "
                    "AND t3.MYMODEL=0 AND t3.MATCHSRC=t2.PVALUE)  JOIN myprop t4 ON (t4.RID=T1.RID AND "
                    "t4.PNAME='counterpart/country')  WHERE t1.RID IN ( SELECT RID FROM ostrel WHERE MARK IS NULL AND "
                    "RECTYPE=1 AND OWNOTHER=1 AND RETDATA LIKE '%Invalid Greek VAT number%')  AND t4.PVALUE ='GR' "));
    while (DbNextRow(db)) {
      cMYMATCH& match = found[IntFromText(db.getColumnTextAt(0))];
      match = {db.getColumnTextAt(1), db.getColumnTextAt(2), db.getColumnTextAt(3), db.getColumnTextAt(4)};
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("SetMissingCountry", e.what());
    return;
  }
  if (found.empty()) return;
  cPROFILER profiler("TSendAllThread::SetMissingCountry (update)", 1000);
  try {
    db.startTrans();
    for (const auto& [rid, match] : found) {
      auto setProp = [&](const std::string& sql, const std::string& name, const std::string& value) {
        DbCheck(db, db.prepare(sql));
        if (!name.empty()) DbCheck(db, db.bind(":PNAME", name));
        DbCheck(db, db.bind(":PVALUE", value));
        DbCheck(db, db.bind(":RID", rid));
        DbCheck(db, db.stepDo());
      };
      setProp("UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME='counterpart/country' ", "", match.VALUE1);
      DbCheck(db, db.prepare("SELECT COUNT(*) FROM myprop WHERE RID=:RID AND PNAME=:PNAME "));
      DbCheck(db, db.bind(":RID", rid));
      DbCheck(db, db.bind(":PNAME", "counterpart/name"));
      if (!DbNextRow(db)) continue;
      const int count = IntFromText(db.getColumnTextAt(0));
      db.finalize();
      WriteLog("rid=" + std::to_string(rid) + " pvalue=" + match.VALUE2 + " nc=" + std::to_string(count));
      setProp(count == 0 ? "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(:RID, :PNAME, :PVALUE)"
                         : "UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME=:PNAME ",
              "counterpart/name", match.VALUE2);
      if (!match.VALUE3.empty())
        setProp("UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME LIKE :PNAME",
                "%/incomeClassification%/N1:classificationType", match.VALUE3);
      if (!match.VALUE4.empty())
        setProp("UPDATE myprop SET PVALUE=:PVALUE WHERE RID=:RID AND PNAME LIKE :PNAME",
                "%/incomeClassification%/N1:classificationCategory", match.VALUE4);
      DbCheck(db, db.prepare("UPDATE ostrel SET XMLTOSEND=NULL, RETDATA=NULL WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", rid));
      DbCheck(db, db.stepDo());
    }
    db.finalize();
    db.completeTrans();
  } catch (const std::exception& e) {
    db.finalize();
    Log("SetMissingCountry", e.what());
    if (db.inTransaction()) db.abortTrans();
  }
}

void TSendAllThread::ProcessCancelations(cSQLITE3& db) {
  cPROFILER profiler("TSendAllThread::ProcessCancelations", 1000);
  std::vector<int> rids;
  try {
    // XFLAG holds a link only above 0; the negative values are markers of the cancellation check. A sale
    // still waiting for its mark is passed over quietly until a later run.
    DbCheck(db, db.prepare("SELECT T1.RID FROM ostrel T1  LEFT JOIN ostrel C2 ON C2.RID=T1.XFLAG  LEFT JOIN ostrel C3 "
                           "ON (C3.AGENTID=C2.AGENTID AND C3.RECTYPE=6 AND C3.OWNOTHER=1 AND C3.XMLTOSEND=C2.MARK)  "
                           "WHERE T1.OWNOTHER=1 AND T1.MARK IS NULL AND T1.XFLAG > 0 AND C3.RID IS NULL  "
                           "AND C2.MARK IS NOT NULL AND C2.MARK<>''  "
                           "ORDER BY T1.RID"));
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("ProcessCancelations", std::string("Get collection error: ") + e.what());
    return;
  }
  for (int rid : rids) CreateCancellation(db, rid);
}

void TSendAllThread::LogUnsendableCancellations(cSQLITE3& db, const std::set<int>& credentialed) {
  // Most installations give every company its credentials: nothing to look for then.
  if (std::all_of(agents.begin(), agents.end(), [&](const cMYAGENT& a) { return credentialed.count(a.AgentId) > 0; }))
    return;
  std::map<int, int> waiting;
  try {
    DbCheck(db, db.prepare("SELECT AGENTID, COUNT(*) FROM ostrel WHERE RECTYPE=6 AND OWNOTHER=1 AND ISREADY IS NULL "
                           "AND MARK IS NULL AND RETDATA IS NULL GROUP BY AGENTID"));
    while (DbNextRow(db)) {
      const int agentId = IntFromText(db.getColumnTextAt(0));
      if (!credentialed.count(agentId)) waiting[agentId] = IntFromText(db.getColumnTextAt(1));
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("MakeReady", e.what());
    return;
  }
  for (const auto& [agentId, count] : waiting) {
    if (!FirstTimeToday("unsendable cancellations of company " + std::to_string(agentId))) continue;
    Log("MakeReady", "Company " + std::to_string(agentId) + " has no platform credentials (MYUSERID, MYSUBKEY, "
                     "AGENTPWD): " + std::to_string(count) + " cancellation(s) left unclaimed; cancellations are "
                     "sent through the sender command only");
  }
}

void TSendAllThread::PreprocessForGet(cSQLITE3& db) {
  std::map<int, cDATAREADY> pending;
  try {
    for (const cMYAGENT& agent : agents) {
      cPROFILER profiler("TSendAllThread::PreprocessForGetqueryRid", 1000);
      const std::string sql = (agent.UseSaltmere ? "SELECT T1.RID, T3.MYMODEL FROM ostrel T1 " + DeviceJoin()
                                                 : std::string("SELECT T1.RID FROM ostrel T1 ")) +
                              "WHERE T1.AGENTID=:AGENTID AND T1.RECTYPE=1 AND T1.OWNOTHER=1  AND MARK IS NULL AND "
                              "TAXORIG=2 AND FIRSTSENT IS NOT NULL" +
                              // Another sender holds it, or the provider refused it: nothing to ask.
                              std::string(" AND T1.ISREADY IS NULL AND (T1.RETVAL IS NULL OR T1.RETVAL<>1)") +
                              // A failed try is asked for by the retry once its pause is over (it asks
                              // before it sends): not here on every run.
                              " AND (T1.RETVAL IS NULL OR T1.RETVAL<>101 OR T1.PSTATUS IS NULL)";
      DbCheck(db, db.prepare(sql));
      DbCheck(db, db.bind(":AGENTID", agent.AgentId));
      while (DbNextRow(db)) {
        int channel = agent.OstrelDev;
        if (agent.UseSaltmere) ToggleProviderDev(IntFromText(db.getColumnTextAt(1)), channel);
        DirectToProvider(channel);
        pending.emplace(IntFromText(db.getColumnTextAt(0)), cDATAREADY{agent.AgentId, channel});
      }
      db.finalize();
    }
  } catch (const std::exception& e) {
    db.finalize();
    Log("PreprocessForGet", std::string("356: ") + e.what());
    return;
  }
  if (Terminated() || pending.empty()) return;
  for (const auto& [rid, entry] : pending) {
    if (Terminated()) break;
    SayProgress(false);
    if (entry.channel <= kDevProxyTest) continue;
    const cMYAGENT* agent = FindAgent(entry.agentId);
    if (!agent) {
      Log("PreprocessForGet", "Could not find agent Id " + std::to_string(entry.agentId));
      continue;
    }
    cPAROCHOS client(&db);
    client.Email = agent->MyProvId;
    client.subscriptionKey = agent->MyProvSubK;
    client.password = agent->MyPasswd;
    if (entry.channel == kDevProvider) client.SetUrl(MyGlobal.ParochosUrl);
    else if (entry.channel == kDevProviderTest) client.SetUrl(MyGlobal.ParochosDevUrl);
    client.useSentJson = true;
    client.askFirst = true;
    client.Get(rid);
    if (client.noToken) {
      Log("PreprocessForGet", "the provider login failed; the other documents are asked for in a later run");
      break;
    }
  }
}

std::vector<cMYAGENT> TSendAllThread::ReadDirectAgents(cSQLITE3& db) {
  std::vector<cMYAGENT> direct;
  DbCheck(db, db.prepare("SELECT T1.AGENTID, T1.PROFILEID, T1.PROFEXPID, T1.CAFM, T1.AGENTPWD,  T1.OSTRELDEV, "
                         "T2.PVALUE FROM myagent T1  LEFT JOIN myprofile T2 ON (T2.PROFILEID=T1.PROFILEID AND "
                         "T2.PNAME='ISSUEBRANCH')  WHERE LEN(T1.MYUSERID)>0 AND LEN(T1.MYSUBKEY)>0 AND "
                         "LEN(T1.AGENTPWD)>0  ORDER BY T1.AGENTID"));
  while (DbNextRow(db)) {
    cMYAGENT agent;
    agent.Read(db);
    direct.push_back(agent);
  }
  db.finalize();
  return direct;
}

void TSendAllThread::MakeReady(cSQLITE3& db) {
  ready.clear();
  claimedDirect.clear();
  claimedProvider.clear();
  const int station = Env().StationId;

  // Documents refused for the rate limit get a new chance ten minutes after the try. Looked for first and
  // changed by their ids: the look reads every unmarked record's answer, and a write that did so would keep
  // every other writer of the records (the sender command storing an answer too) waiting meanwhile.
  {
    cPROFILER profiler("TSendAllThread::MakeReadyquery429", 1000);
    const std::string limited =
        " WHERE MARK IS NULL AND RETDATA LIKE '%Rate limit is exceeded%'  AND LASTSENT < DATEADD(MINUTE, -10, GETDATE()) ";
    std::vector<int> rids;
    if (ReadIds(db, "MakeReady", "SELECT RID FROM ostrel" + limited, std::nullopt, rids) && !rids.empty()) {
      TryStatement(db, "MakeReady", "423: ",
                   "UPDATE ostrel SET RETVAL=0, RETDATA=NULL " + limited + " AND RID IN (" + JoinInts(rids, ',') + ")");
    }
  }

  RetryProviderFailures(db);
  const std::set<int> retryDirect = RetryPassingFailures(db);

  // An early end claims nothing, and nothing unclaimed may be sent: the ready set is emptied.
  auto endEarly = [&](const char* number, const std::exception& e) {
    db.finalize();
    Log("MakeReady", std::string(number) + ": " + e.what());
    ready.clear();
  };

  try {
    for (const cMYAGENT& agent : agents) {
      cPROFILER profiler("TSendAllThread::MakeReadyqueryRid", 1000);
      const std::string join = " LEFT JOIN myprop T2 ON (T2.RID = T1.RID AND T2.PNAME='invoiceHeader/invoiceType') ";
      const std::string sql =
          (agent.UseSaltmere ? "SELECT T1.RID, T1.TAXORIG, T3.MYMODEL FROM ostrel T1 " + join + DeviceJoin()
                             : "SELECT T1.RID, T1.TAXORIG FROM ostrel T1 " + join) +
          "WHERE T1.AGENTID=:AGENTID AND T1.RECTYPE=1 AND T1.OWNOTHER=1  AND ISREADY IS NULL AND MARK IS NULL AND "
          "T1.XFLAG IS NULL AND (TAXORIG IS NULL OR T1.FIRSTSENT IS NOT NULL OR DATEDIFF(second, T1.CREUTC, "
          "GETUTCDATE())>1200 OR (T1.CREUTC IS NULL AND DATEDIFF(second, CREDAYTIME, getdate())>1200) OR "
          "T1.ONLINECUT=1)  AND (      RETDATA IS NULL OR "
          "LEN(RETDATA) = 0  ) AND LEN(RTRIM(T2.PVALUE)) > 0" + std::string(kNoTestDocument);
      DbCheck(db, db.prepare(sql));
      DbCheck(db, db.bind(":AGENTID", agent.AgentId));
      while (DbNextRow(db)) {
        const int rid = IntFromText(db.getColumnTextAt(0));
        const int origin = IntFromText(db.getColumnTextAt(1));
        const int model = agent.UseSaltmere ? IntFromText(db.getColumnTextAt(2)) : 0;
        ready.emplace(rid, cDATAREADY{agent.AgentId, RecordChannel(agent, model, origin)});
      }
      db.finalize();
    }
  } catch (const std::exception& e) {
    return endEarly("503", e);
  }

  // A close request ends the run here: nothing is claimed.
  if (Terminated()) {
    ready.clear();
    return;
  }

  // Greek counterparts with an impossible VAT number are refused before anything is claimed. The
  // counterparts of all candidates are read at once, a slice of ids at a time: one round trip per
  // candidate made a month's run spend most of its time here.
  std::set<int> refused;
  try {
    cPROFILER profiler("TSendAllThread::MakeReadyqueryRid", 1000);
    std::map<int, std::pair<std::string, std::string>> counterparts;  // RID -> country, VAT number
    std::vector<int> ids;
    for (const auto& entry : ready) ids.push_back(entry.first);
    constexpr std::size_t kSlice = 500;
    for (std::size_t from = 0; from < ids.size(); from += kSlice) {
      if (Terminated()) {
        ready.clear();
        return;
      }
      const std::vector<int> slice(ids.begin() + from, ids.begin() + std::min(ids.size(), from + kSlice));
      DbCheck(db, db.prepare("SELECT RID, PNAME, PVALUE FROM myprop WHERE RID IN (" + JoinInts(slice, ',') +
                             ") AND  PNAME IN ('counterpart/country', 'counterpart/vatNumber')"));
      while (DbNextRow(db)) {
        auto& [country, vat] = counterparts[IntFromText(db.getColumnTextAt(0))];
        const std::string name = TrimmedText(db.getColumnTextAt(1));
        const std::string value = TrimmedText(db.getColumnTextAt(2));
        if (name.size() >= 7 && EqualsNoCase(name.substr(name.size() - 7), "country")) country = value;
        else vat = value;
      }
      db.finalize();
    }
    for (const auto& [rid, counterpart] : counterparts) {
      const auto& [country, vat] = counterpart;
      if (EqualsNoCase(country, "GR") && !vat.empty() && (vat.size() != 9 || !IsValidAfm(vat))) {
        refused.insert(rid);
        ready.erase(rid);
      }
    }
  } catch (const std::exception& e) {
    return endEarly("552", e);
  }
  if (!refused.empty()) {
    // The lines are noted before the refusals are stored: a kill between the two has them said at the next start.
    std::deque<cNOTEDLINE> said;
    for (int rid : refused)
      said.emplace_back(rid,
                        "TSendAllThread::MakeReady: RID=" + std::to_string(rid) +
                            ": refused before sending: the counterpart's Greek VAT number is not valid (Λάθος ΑΦΜ)",
                        true, sSTOREDAS{{"RETDATA", "Λάθος ΑΦΜ"}});
    if (!TryStatement(db, "MakeReady", "568: ",
                      "UPDATE ostrel SET RETDATA='Λάθος ΑΦΜ' WHERE RID IN(" + JoinIntSet(refused, ',') + ")")) {
      ready.clear();
      return;
    }
    for (cNOTEDLINE& line : said) line.Say();
  }

  // A document another writer committed after this run built the XML (another station's import, the
  // desktop program, any intake) has none yet: it is built now, and only documents with their XML are
  // claimed, so that nothing is sent empty.
  if (!ready.empty()) {
    std::vector<int> unbuilt;
    std::set<int> candidates;
    for (const auto& entry : ready) candidates.insert(entry.first);
    if (ReadIds(db, "MakeReady", "SELECT RID FROM ostrel WHERE RID IN (" + JoinIntSet(candidates, ',') +
                                     ") AND XMLTOSEND IS NULL ORDER BY RID",
                std::nullopt, unbuilt) &&
        !unbuilt.empty())
      MakeXmlOf(db, unbuilt);
  }
  if (Terminated()) {
    ready.clear();
    return;
  }

  cPROFILER profiler("TSendAllThread::MakeReadyquery6xx", 1000);
  // The sender command can only send for companies with platform credentials: the documents of the
  // others stay unclaimed, so that they are not held by a claim that nothing would ever end.
  std::set<int> credentialed;
  try {
    for (const cMYAGENT& agent : ReadDirectAgents(db)) credentialed.insert(agent.AgentId);
  } catch (const std::exception& e) {
    return endEarly("DirectAgents", e);
  }
  std::set<int> direct, provider;
  std::map<int, int> uncredentialed;
  for (const auto& [rid, entry] : ready) {
    if (entry.channel >= kDevProvider) provider.insert(rid);
    else if (credentialed.count(entry.agentId)) direct.insert(rid);
    else ++uncredentialed[entry.agentId];
  }
  for (const auto& [agentId, count] : uncredentialed) {
    Log("MakeReady", "Company " + std::to_string(agentId) + " has no platform credentials (MYUSERID, MYSUBKEY, "
                     "AGENTPWD): " + std::to_string(count) + " document(s) left unclaimed");
  }

  if (!direct.empty()) claimedDirect = ClaimForSending(db, direct, station);
  if (!credentialed.empty()) {
    const std::string companies = " AND AGENTID IN (" + JoinIntSet(credentialed, ',') + ")";
    // Cancellations are made in runs of their own, after their sale's mark came back: they are claimed
    // whether or not this run has new documents.
    const bool cancellations = TryStatement(db, "MakeReady", "",
                                            "UPDATE ostrel SET ISREADY=:ISREADY" + ClaimStamp(station) +
                                                " FROM ostrel  WHERE RECTYPE=6 AND OWNOTHER=1  AND ISREADY IS NULL AND "
                                                "MARK IS NULL AND RETDATA IS NULL " + companies,
                                            station);
    // A passing failure is tried again after the pause whether or not anything new came since: a document
    // whose try failed when nothing else was left to send would otherwise wait for ever. Only the direct
    // channel's documents go to the sender command; the provider's are tried again through the provider.
    bool retried = true;
    if (!retryDirect.empty()) {
      const std::string retry =
          "UPDATE ostrel SET ISREADY=:ISREADY" + ClaimStamp(station) + " FROM ostrel T1  WHERE RECTYPE=1 AND OWNOTHER=1  AND ISREADY IS NULL AND "
          "MARK IS NULL AND LASTSENT < DATEADD(MINUTE, -" + std::to_string(MyGlobal.MyServRepeatSend) +
          ", GETDATE())  AND " + kPassingFailure + std::string(kNoTestDocument) + " AND RID IN (" +
          JoinIntSet(retryDirect, ',') + ")";
      retried = TryStatement(db, "MakeReady", "", retry + companies, station);
    }
    if (cancellations && retried && !claimedDirect.empty()) {
      TryStatement(db, "MakeReady", "",
                   "UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE (RECTYPE=1 OR RECTYPE=6)  AND OWNOTHER=2 AND "
                   "ISREADY=:ISREADY",
                   station);
    }
  }
  LogUnsendableCancellations(db, credentialed);
  if (!provider.empty()) {
    // 201 does not name the station: what this process took is read back by the holder the claim names.
    claimedProvider = ClaimForSending(db, provider, kClaimProvider);
  }
  // The ready set keeps only what this station now holds.
  for (auto it = ready.begin(); it != ready.end();) {
    if (claimedDirect.count(it->first) || claimedProvider.count(it->first)) ++it;
    else it = ready.erase(it);
  }
}

bool TSendAllThread::RunSenderCommand(cSQLITE3& db, int agentId, int recType, int year, int month) {
  const int station = Env().StationId;
  char line[1024];
  std::snprintf(line, sizeof line, "\"%s\" /AGENTID=%d /RECTYPE=%d /ISREADY=%d /SUBMISSION=%04d%02d /TIMEOUT=%d",
                MyGlobal.OstrelCmd.c_str(), agentId, recType, station, year, month, MyGlobal.PostTimeout);
  char submission[32], argAgent[32], argType[32], argClaim[32], argTimeout[32];
  std::snprintf(argAgent, sizeof argAgent, "/AGENTID=%d", agentId);
  std::snprintf(argType, sizeof argType, "/RECTYPE=%d", recType);
  std::snprintf(argClaim, sizeof argClaim, "/ISREADY=%d", station);
  std::snprintf(submission, sizeof submission, "/SUBMISSION=%04d%02d", year % 10000, month % 100);
  std::snprintf(argTimeout, sizeof argTimeout, "/TIMEOUT=%d", MyGlobal.PostTimeout);

  // Only what this process holds: a record another process holds (a lease of an earlier run that outlived
  // its processor) is that one's to send.
  const std::string monthFilter =
      " AGENTID=:AGENTID AND RECTYPE=:RECTYPE AND ISREADY=:ISREADY AND DATEPART(year, SUBMISSION)=:Y AND "
      "DATEPART(month, SUBMISSION)=:M AND CLAIMBY=" + std::to_string(station) + " AND " + HeldByThisProcess();
  auto bindKey = [&] {
    DbCheck(db, db.bind(":AGENTID", agentId));
    DbCheck(db, db.bind(":RECTYPE", recType));
    DbCheck(db, db.bind(":ISREADY", station));
    DbCheck(db, db.bind(":Y", year));
    DbCheck(db, db.bind(":M", month));
  };
  DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE " + monthFilter));
  bindKey();
  const int records = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
  db.finalize();
  // The command would find nothing to send: a month without cancellations runs no command for them.
  if (records == 0) return true;
  const int limitSeconds = SenderCommandLimitSeconds();
  char monthText[16];
  std::snprintf(monthText, sizeof monthText, "%02d/%04d", month % 100, year % 10000);
  const std::string what = "company " + std::to_string(agentId) + ", type " + std::to_string(recType) + ", month " +
                           monthText;
  // The month's unanswered records, for the lines that tell the operator what a failing command left.
  auto unanswered = [&](const std::string& also) {
    std::vector<int> rids;
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE (MARK IS NULL OR MARK='') AND" + monthFilter + also +
                           " ORDER BY RID"));
    bindKey();
    while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
    return rids;
  };

  platform::ChildProcess child;
  sSENDERLEASE lease;
  lease.station = station;
  lease.claim = station;
  lease.agentId = agentId;
  lease.recType = recType;
  lease.year = year;
  lease.month = month;
  lease.graceMs = StopGraceMs;
  int error = 0;
  bool leased = false;
  if (!StartLeasedCommand(child, lease, {MyGlobal.OstrelCmd, argAgent, argType, argClaim, submission, argTimeout},
                          &error, &leased)) {
    Log("PostDataPlatform", std::string("CreateProcess(") + line + ") failed, error " + std::to_string(error));
    return true;
  }
  // Noted in the run folder: should this process die, its next run waits for the command to end.
  const std::string pidName = SenderPidPrefix() + std::to_string(child.Pid()) + ".pid";
  const std::string runFolder = platform::RunFolder();
  int noteError = 0;
  if (!platform::NoteProcess(runFolder, pidName, child.Pid(), &noteError))
    Log("PostDataPlatform", "pid file " + pidName + " not written, error " + std::to_string(noteError));
  struct sUNNOTE {
    std::string path;
    bool keep = false;
    ~sUNNOTE() {
      if (!keep) ::unlink(path.c_str());
    }
  } unnote{runFolder + "/" + pidName};
  const auto started = std::chrono::steady_clock::now();
  auto touched = started;
  std::optional<std::chrono::steady_clock::time_point> stopAsked;
  bool leaseAsked = false;
  std::string why;
  auto touch = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - touched > ClaimTouchInterval()) {
      TouchClaims(db, station);
      touched = now;
    }
  };
  while (!child.CheckEnded()) {
    touch();
    const auto now = std::chrono::steady_clock::now();
    // The lease ends the command at the limit itself (asked first, then killed after the grace); this is
    // for a command started without a lease, or a lease that does not end.
    const auto allowance = leased ? LeaseEndAllowance(StopGraceMs) : std::chrono::milliseconds(0);
    if (now - started > std::chrono::seconds(limitSeconds) + allowance + std::chrono::seconds(5)) {
      why = "did not end within " + std::to_string(limitSeconds) + " s";
    } else if (Terminated()) {
      if (!stopAsked) stopAsked = now;
      const sCLOSESTEPS steps = CloseSteps(*stopAsked, leased);
      // Past the STOP file's time the lease is asked to end its command (it passes SIGTERM on to all of it
      // and kills what is left after its grace), and given time for that before it is killed itself.
      if (leased && now >= steps.askLease && !leaseAsked) {
        leaseAsked = true;
        ::kill(child.Pid(), SIGTERM);
        Log("PostDataPlatform", std::string("Sender command ") + line +
                                    " still runs after the close request: its lease asks it to end (SIGTERM) and kills "
                                    "what still runs " + std::to_string(StopGraceMs) + " ms later");
      }
      if (now >= steps.giveUp)
        why = "did not stop within " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(steps.giveUp - *stopAsked).count()) +
              " ms of the close request";
    }
    if (!why.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const pid_t leasePid = child.Pid();
  int left = 0;
  if (why.empty()) {
    // The lease has ended; a command that outlived it (the lease was killed alone) is awaited, its claims
    // renewed meanwhile: its records stay claimed until nothing of it can send any more.
    const eLEASEGROUPWAIT waited = AwaitLeaseGroup(
        leasePid, LeaseDeadline(started, limitSeconds, StopGraceMs), touch, [this] { return Terminated(); }, &left);
    if (waited == eLEASEGROUPWAIT::kStopped) {
      // The next start waits for the group (the pid file stays) before anything is claimed.
      unnote.keep = true;
      Log("PostDataPlatform", "the process group of sender command " + std::string(line) +
                                  " did not end before the close; its records stay claimed");
      return false;
    }
    if (waited == eLEASEGROUPWAIT::kDeadline) why = "did not end within " + std::to_string(limitSeconds) + " s";
  }
  // A record of the month the command handed over without storing its answer is set aside, not sent again.
  const std::string monthHeld = "CLAIMBY=" + std::to_string(station) + " AND ISREADY=" + std::to_string(station) +
                                " AND AGENTID=" + std::to_string(agentId) + " AND RECTYPE=" + std::to_string(recType) +
                                " AND DATEPART(year, SUBMISSION)=" + std::to_string(year) +
                                " AND DATEPART(month, SUBMISSION)=" + std::to_string(month) + " AND " + HeldByThisProcess();
  auto setAsideTries = [&] {
    try {
      SetAsideTriedUnderClaim(db, monthHeld, "TSendAllThread::PostDataPlatform", "its sender command");
    } catch (const std::exception& e) {
      // Left claimed: a tried record is let go by nothing but a set-aside (the next run's, or the next start's).
      db.finalize();
      Log("PostDataPlatform", std::string("the records its sender command tried without an answer could not be "
                                          "set aside: ") + e.what());
    }
  };
  if (why.empty()) {
    // What the lease still holds (it was killed, or died in the hand-over) comes back to this process, as a
    // lease that ends in order hands it back.
    const std::vector<int> held = TakeBackFromLease(db, station, leasePid);
    setAsideTries();
    if (WIFSIGNALED(child.Status()) || left > 0) {
      Log("PostDataPlatform", "the lease " + std::to_string(leasePid) + " of sender command " + line + " ended" +
                                  (WIFSIGNALED(child.Status()) ? " by signal " + std::to_string(WTERMSIG(child.Status()))
                                                               : std::string()) +
                                  (left > 0 ? "; its command still ran, was asked to end and was waited for" : std::string()) +
                                  "; it held " + std::to_string(held.size()) + " unanswered document(s)" +
                                  (held.empty() ? std::string() : " (" + RidRanges(held) + ")"));
    }
    const int code = child.ExitCode();
    if (code == kLeaseCommandKilled) {
      why = "did not end within " + std::to_string(limitSeconds) + " s";
    } else if (code == kLeaseHeldNothing || code == kLeaseRefused) {
      Log("PostDataPlatform", std::string("Sender command ") + line + " not run (" + what +
                                  "): its lease held none of the records");
      return true;
    } else if (code == kLeaseStopped) {
      // Its lease said why (it stood still, or another station took records back); what came back is sent by a
      // later run, what another station took is that station's.
      Log("PostDataPlatform", std::string("Sender command ") + line + " (" + what +
                                  ") was stopped by its lease: its records may have gone to another station");
      return true;
    } else {
      if (code != 0 && !WIFSIGNALED(child.Status())) {
        const std::vector<int> rids = unanswered(" AND (RETDATA IS NULL OR RETDATA='')");
        Log("PostDataPlatform", std::string("Sender command ") + line + " ended with exit code " + std::to_string(code) +
                                    " (" + what + "): " + std::to_string(rids.size()) + " document(s) without an answer" +
                                    (rids.empty() ? std::string() : " (" + RidRanges(rids) + ")"));
      }
      // Failures in passing (the platform did not answer): said with the month and its records.
      std::map<std::string, std::vector<int>> failed;
      DbCheck(db, db.prepare("SELECT RID, RETDATA FROM ostrel WHERE (MARK IS NULL OR MARK='') AND RETVAL=101 AND" +
                             monthFilter + " ORDER BY RID"));
      bindKey();
      while (DbNextRow(db)) failed[db.getColumnTextAt(1)].push_back(IntFromText(db.getColumnTextAt(0)));
      db.finalize();
      for (const auto& [answer, rids] : failed) {
        Log("PostDataPlatform", std::to_string(rids.size()) + " document(s) of " + what +
                                    " got no answer from the platform (\"" + answer.substr(0, 200) + "\"): " +
                                    RidRanges(rids) + "; sent again in a later run");
      }
      return true;
    }
  }

  child.Kill();
  EndLeaseGroup(leasePid, std::chrono::milliseconds(0), std::chrono::seconds(5));
  // What the command did not answer is free for the next run, here or at another station; what it tried
  // without an answer is set aside first.
  TakeBackFromLease(db, station, leasePid);
  setAsideTries();
  const std::vector<int> released =
      ReleaseHeldClaims(db, station, "AGENTID=" + std::to_string(agentId) + " AND RECTYPE=" + std::to_string(recType) +
                                         " AND DATEPART(year, SUBMISSION)=" + std::to_string(year) +
                                         " AND DATEPART(month, SUBMISSION)=" + std::to_string(month));
  Log("PostDataPlatform", std::string("Sender command ") + line + " " + why + "; killed, its claims released (" +
                              what + ", " + std::to_string(released.size()) + " document(s)" +
                              (released.empty() ? std::string() : ": " + RidRanges(released)) + ")");
  if (!Terminated()) {
    std::lock_guard<std::mutex> lock(gHungMutex);
    gHungMonths[{agentId, year, month}] = std::chrono::steady_clock::now();
  }
  return false;
}

void TSendAllThread::PostDataPlatform(cSQLITE3& db) {
  const int station = Env().StationId;
  std::vector<cMYAGENT> direct;
  try {
    direct = ReadDirectAgents(db);
  } catch (const std::exception& e) {
    db.finalize();
    Log("PostDataPlatform", e.what());
    return;
  }
  if (Terminated() || direct.empty()) return;

  {
    cPROFILER profiler("TSendAllThread::PostDataPlatform (prepare)", 1000);
    // Stored answers were read into marks at the start of the run; a claimed record the platform has
    // answered without a mark (it refused it) is not sent again, and keeps its answer.
    // An answer stored since then (a command of an earlier process still ran) is read now: only an answer
    // that holds no mark is said to be one. Only what this process holds.
    std::vector<cFORMARKRUPDATE> answered;
    try {
      DbCheck(db, db.prepare("SELECT RID, RECTYPE, RETDATA FROM ostrel WHERE RECTYPE IN (1, 6) AND ISREADY=:ISREADY AND "
                             "(MARK IS NULL OR MARK='') AND RETVAL=0 AND LEN(RETDATA) > 0 AND CLAIMBY=" +
                             std::to_string(station) + " AND " + HeldByThisProcess() + " ORDER BY RID"));
      DbCheck(db, db.bind(":ISREADY", station));
      while (DbNextRow(db))
        answered.push_back({IntFromText(db.getColumnTextAt(0)), IntFromText(db.getColumnTextAt(1)), db.getColumnTextAt(2), ""});
      db.finalize();
    } catch (const std::exception& e) {
      db.finalize();
      Log("PostDataPlatform", e.what());
      return;
    }
    for (const cFORMARKRUPDATE& record : answered) {
      std::string mark;
      GetMarkAndUpdate(db, record.rid, record.recType, nullptr, &mark, record.answer);
      if (!mark.empty()) continue;  // marked now; its claim went with it
      for (int rid : ReleaseHeldClaims(db, station, "RID=" + std::to_string(record.rid))) {
        Log("PostDataPlatform", "RID=" + std::to_string(rid) +
                                    ": the platform answered without a mark; claim released, not sent again");
      }
    }
    // What came back from a command that tried it without an answer may be at the platform: set aside.
    try {
      SetAsideTriedUnderClaim(db, "ISREADY=" + std::to_string(station) + " AND CLAIMBY=" + std::to_string(station) +
                                      " AND " + HeldByThisProcess(),
                              "TSendAllThread::PostDataPlatform", "its sender command");
    } catch (const std::exception& e) {
      Log("PostDataPlatform", e.what());
      return;
    }
    // The others hold no answer or a failure: their month is sent again. Only what this process holds; an
    // answer cleared here was the answer of the try the record's last hand-over saw. The try's time is noted
    // as it stands now: a command that runs without a lease tries them under this claim.
    if (!TryStatement(db, "PostDataPlatform", "",
                      "UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL, " + std::string(kHandedToCommand) +
                      "  WHERE RECTYPE IN "
                      "(1, 6) AND (ISREADY=:ISREADY) AND (MARK IS NULL OR MARK='') AND CLAIMBY=" +
                          std::to_string(station) + " AND " + HeldByThisProcess(),
                      station))
      return;
  }
  if (Terminated()) return;

  struct cPOSTDATA {
    int agentId, year, month;
  };
  std::vector<cPOSTDATA> keys;
  try {
    cPROFILER profiler("TSendAllThread::PostDataPlatform (select)", 1000);
    std::vector<int> ids;
    for (const cMYAGENT& agent : direct) ids.push_back(agent.AgentId);
    DbCheck(db, db.prepare("SELECT DISTINCT AGENTID, DATEPART(year, SUBMISSION) AS YEAR,  DATEPART(month, "
                           "SUBMISSION) AS MONTH FROM ostrel  WHERE AGENTID IN (" + JoinInts(ids, ',') +
                           ") AND RECTYPE IN (1, 6) AND ISREADY=:ISREADY AND CLAIMBY=" + std::to_string(station) + " AND " +
                           HeldByThisProcess() + "  ORDER BY AGENTID, YEAR, MONTH"));
    DbCheck(db, db.bind(":ISREADY", station));
    while (DbNextRow(db)) {
      keys.push_back({IntFromText(db.getColumnText("AGENTID")), IntFromText(db.getColumnText("YEAR")),
                      IntFromText(db.getColumnText("MONTH"))});
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("PostDataPlatform", e.what());
    return;
  }
  if (Terminated()) return;

  if (keys.empty()) return;
  {
    // A month whose command hung before goes after the others, so that it does not hold them again.
    std::lock_guard<std::mutex> lock(gHungMutex);
    std::stable_sort(keys.begin(), keys.end(), [](const cPOSTDATA& a, const cPOSTDATA& b) {
      const auto hungA = gHungMonths.find({a.agentId, a.year, a.month});
      const auto hungB = gHungMonths.find({b.agentId, b.year, b.month});
      if (hungB == gHungMonths.end()) return false;
      return hungA == gHungMonths.end() || hungA->second < hungB->second;
    });
  }
  if (!MyGlobal.OstrelInterruptFile.empty()) ::unlink(MyGlobal.OstrelInterruptFile.c_str());
  cPROXYRUN proxy;
  for (const cPOSTDATA& key : keys) {
    if (Terminated()) break;
    const cMYAGENT* agent = nullptr;
    for (const cMYAGENT& a : direct)
      if (a.AgentId == key.agentId) agent = &a;
    if (!agent) {
      Log("PostDataPlatform", "Agent Id " + std::to_string(key.agentId) + " not found in agents!");
      continue;
    }
    const bool viaProxy = agent->OstrelDev == kDevProxy || agent->OstrelDev == kDevProxyTest;
    if (viaProxy && !proxy.process &&
        (MyGlobal.PhpExePath.empty() || ::access(MyGlobal.PhpExePath.c_str(), X_OK) != 0)) {
      Log("PostDataPlatform", "PHP path not set (correctly)!");
      return;
    }
    for (int recType : {1, 6}) {
      // Started for the first company that needs it, and checked before every command: a server that ended
      // meanwhile leaves the port to whoever binds it next.
      if (viaProxy && !LocalProxyForUse(proxy)) return;
      cPROFILER profiler("TSendAllThread::PostDataPlatform (CMD)", 1000);
      RunSenderCommand(db, key.agentId, recType, key.year, key.month);
      StoreLeftAnswers(db);
      // The answers the command stored become marks, and marked records lose their claim.
      RefreshMarkData(db, [this] { return Terminated(); });
      RepairIsready(db, std::nullopt);
      SayProgress(true);
    }
  }
  proxy.End();
}

void TSendAllThread::ReleaseProviderClaims(cSQLITE3& db, const std::set<int>& rids, const std::string& why) {
  for (int rid : ::ReleaseProviderClaims(db, Env().StationId, rids))
    Log("PostDataParochos", "RID=" + std::to_string(rid) + ": claim released, " + why);
}

bool TSendAllThread::StoreLeftAnswers(cSQLITE3& db) {
  // Records set aside as tried without an answer, and those this processor holds itself (a command sends only
  // what its lease holds) that their commands tried: the answers those received but could not store, which the
  // lease could not store either.
  const std::string st = std::to_string(Env().StationId);
  return StoreAnswerFiles(db, "CLAIMBY=" + st + " AND ISREADY IN (" + st + ", " + std::to_string(kClaimOnlineTcp) +
                                  ") AND " + HeldByThisProcess(),
                          eANSWERWORKER::kSendRun, "TSendAllThread::StoreLeftAnswers") > 0;
}

void TSendAllThread::ReleaseClaimsAtClose(cSQLITE3& db) {
  ReadHeldAnswers(db, kCloseAnswerReading);
  ReleaseOwnClaims(db, "ReleaseClaimsAtClose");
}

void TSendAllThread::ReleaseClaimsAfterRuns() {
  try {
    // The answers read into marks here are said with the single-record posts' counts, which follow.
    cCOUNTSENDS counting(SingleRecordTally());
    cSQLITE3 db("TSendAllThread", Env().RecordsDb, true);
    ReleaseOwnClaims(db, "ReleaseClaimsAfterRuns");
  } catch (const std::exception& e) {
    WriteLog(std::string("TSendAllThread::ReleaseClaimsAfterRuns: ") + e.what());
  }
  SaySingleRecordCounts();
}

void TSendAllThread::RetryProviderFailures(cSQLITE3& db) {
  // RETVAL 101 with a provider state: the provider's answer never came (an HTTP failure, an unreadable
  // body, a dropped connection, a time-out). The pause doubles with each failed try, up to an hour.
  std::set<int> due;
  try {
    DbCheck(db, db.prepare("SELECT RID, SENDTRIES, DATEDIFF(second, LASTSENT, GETDATE()) AS AGE FROM ostrel WHERE "
                           "RECTYPE=1 AND OWNOTHER=1 AND ISREADY IS NULL AND (MARK IS NULL OR MARK='') AND RETVAL=101 "
                           "AND PSTATUS IS NOT NULL"));
    while (DbNextRow(db)) {
      const int tries = std::clamp(IntFromText(db.getColumnTextAt(1)), 1, 13);
      const long long pause = std::min<long long>(3600, static_cast<long long>(std::max(MyGlobal.ProvRetryPause, 0))
                                                            << (tries - 1));
      const std::string age = db.getColumnTextAt(2);
      if (age.empty() || IntFromText(age) >= pause) due.insert(IntFromText(db.getColumnTextAt(0)));
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("MakeReady", std::string("retry: ") + e.what());
    return;
  }
  if (due.empty()) return;
  if (TryStatement(db, "MakeReady", "retry: ",
                   "UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RID IN (" + JoinIntSet(due, ',') +
                       ") AND RETVAL=101 AND ISREADY IS NULL")) {
    for (int rid : due) Log("MakeReady", "RID=" + std::to_string(rid) + ": provider send failed earlier; tried again");
  }
}

std::set<int> TSendAllThread::RetryPassingFailures(cSQLITE3& db) {
  std::set<int> direct, provider;
  try {
    for (const cMYAGENT& agent : agents) {
      if (Terminated()) break;
      const std::string sql =
          (agent.UseSaltmere ? "SELECT T1.RID, T1.TAXORIG, T3.MYMODEL FROM ostrel T1 " + DeviceJoin()
                             : std::string("SELECT T1.RID, T1.TAXORIG FROM ostrel T1 ")) +
          "WHERE T1.AGENTID=:AGENTID AND T1.RECTYPE=1 AND T1.OWNOTHER=1 AND T1.ISREADY IS NULL AND T1.MARK IS NULL AND "
          "T1.LASTSENT < DATEADD(MINUTE, -" + std::to_string(MyGlobal.MyServRepeatSend) + ", GETDATE()) AND " +
          kPassingFailure + kNoTestDocument;
      DbCheck(db, db.prepare(sql));
      DbCheck(db, db.bind(":AGENTID", agent.AgentId));
      while (DbNextRow(db)) {
        const int rid = IntFromText(db.getColumnTextAt(0));
        const int model = agent.UseSaltmere ? IntFromText(db.getColumnTextAt(2)) : 0;
        (RecordChannel(agent, model, IntFromText(db.getColumnTextAt(1))) >= kDevProvider ? provider : direct).insert(rid);
      }
      db.finalize();
    }
  } catch (const std::exception& e) {
    db.finalize();
    Log("MakeReady", std::string("retry: ") + e.what());
    return {};
  }
  // The provider's documents become candidates of the provider channel again (a try that may have reached
  // the provider is asked for first).
  if (!provider.empty() &&
      TryStatement(db, "MakeReady", "retry: ",
                   "UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RID IN (" + JoinIntSet(provider, ',') +
                       ") AND ISREADY IS NULL AND (MARK IS NULL OR MARK='') AND " + kPassingFailure)) {
    for (int rid : provider)
      Log("MakeReady", "RID=" + std::to_string(rid) + ": the provider's try failed in passing; tried again through the provider");
  }
  return direct;
}

void TSendAllThread::PostDataParochos(cSQLITE3& db) {
  if (Terminated() || agents.empty() || claimedProvider.empty()) {
    ReleaseProviderClaims(db, claimedProvider, Terminated() ? "the run was asked to end" : "no company");
    return;
  }
  const std::string ids = JoinIntSet(claimedProvider, ',');
  // Only this run's entries: other stations' provider claims carry the same 201.
  if (!TryStatement(db, "PostDataParochos", "",
                    "UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL  WHERE RECTYPE IN (1, 6) AND "
                    "ISREADY=201 AND RID IN (" + ids + ")"))
    return ReleaseProviderClaims(db, claimedProvider, "its answer could not be cleared");
  const int station = Env().StationId;
  const auto started = std::chrono::steady_clock::now();
  const auto budget = std::chrono::seconds(std::max(MyGlobal.SendRunBudget, 1));
  auto touched = started;
  std::set<int> left = claimedProvider;
  std::set<int> noted;  // companies whose earlier identifiers this run noted
  std::string stopped;
  for (int rid : claimedProvider) {
    // Between two records: a close request, the run's time budget and a failed login end the walk;
    // what is left waits for the next run.
    const auto now = std::chrono::steady_clock::now();
    if (Terminated()) stopped = "the run was asked to end";
    else if (now - started > budget) stopped = "the run's time budget of " + std::to_string(budget.count()) + " s is spent";
    if (!stopped.empty()) break;
    if (now - touched > ClaimTouchInterval()) {
      TouchClaims(db, station);
      touched = now;
    }
    SayProgress(false);
    left.erase(rid);
    const auto entry = ready.find(rid);
    if (entry == ready.end() || entry->second.channel <= kDevProxyTest) continue;
    const cMYAGENT* agent = FindAgent(entry->second.agentId);
    if (!agent) {
      Log("PostDataParochos", "Could not find agent Id " + std::to_string(entry->second.agentId));
      ReleaseProviderClaims(db, {rid}, "its company is missing");
      continue;
    }
    cPAROCHOS client(&db);
    client.Email = agent->MyProvId;
    client.subscriptionKey = agent->MyProvSubK;
    client.password = agent->MyPasswd;
    client.SetUrl(entry->second.channel == kDevProvider ? MyGlobal.ParochosUrl : MyGlobal.ParochosDevUrl);
    client.stopRequested = [this] { return Terminated(); };
    // The company's records sent before identifiers were noted are looked through once a run, not before
    // every document.
    if (noted.insert(agent->AgentId).second) {
      try {
        client.NoteIdentifiersSentBefore(agent->AgentId);
      } catch (const std::exception& e) {
        db.finalize();
        noted.erase(agent->AgentId);
        Log("PostDataParochos", e.what());
      }
    }
    client.identifiersNoted = noted.count(agent->AgentId) > 0;
    // A run that stood still (the machine asleep) may find a record taken back by another station, which sends it.
    try {
      DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE RID=:RID AND ISREADY=" + std::to_string(kClaimProvider) +
                             " AND CLAIMBY=" + std::to_string(station) + " AND " + HeldByThisProcess()));
      DbCheck(db, db.bind(":RID", rid));
      const bool held = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) > 0;
      db.finalize();
      if (!held) {
        Log("PostDataParochos", "RID=" + std::to_string(rid) + ": no longer claimed by this run; not posted");
        continue;
      }
    } catch (const std::exception& e) {
      db.finalize();
      Log("PostDataParochos", e.what());
      ReleaseProviderClaims(db, {rid}, "its claim could not be read");
      continue;
    }
    client.Post(rid);
    // A post that ended before it reached the provider leaves the claim: it is given up here.
    ReleaseProviderClaims(db, {rid}, "not posted");
    if (client.noToken) {
      // One login per run: a provider that refuses or does not answer it is not asked again per record.
      stopped = "the provider login failed";
      break;
    }
  }
  if (!stopped.empty()) ReleaseProviderClaims(db, left, "not posted in this run: " + stopped);
}

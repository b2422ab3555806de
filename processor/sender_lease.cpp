#include "processor/sender_lease.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "data/db_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "records/answer_files.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "transmission/sender_command.h"

extern char** environ;

namespace {

constexpr int kLeaseFields = 10;
// How often the lease tries to give up its records at its end before it leaves them to whoever takes them back.
constexpr int kLeaseEndAttempts = 4;
constexpr const char* kSupervise = "--supervise";
constexpr std::string_view kClaimArgument = "/ISREADY=";

bool ReadNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  bool negative = text[0] == '-';
  if (negative && text.size() == 1) return false;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (v > INT_MAX) return false;
  value = static_cast<int>(negative ? -v : v);
  return true;
}

volatile std::sig_atomic_t gAskedToEnd = 0;
void OnAskedToEnd(int) { gAskedToEnd = 1; }

void Pause(std::chrono::milliseconds ms) {
  timespec t{static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);  // a signal ends it early, as it should
}

// Asks every process below this one to end (SIGTERM), gives them grace to store the answer in hand, kills
// what is left and reaps the children; returns once none is left. Only this process's own line of
// descendants is touched: never its caller's group. With askFirst false they are killed at once.
void EndDescendants(std::chrono::milliseconds grace, bool askFirst) {
  const pid_t self = ::getpid();
  const auto until = std::chrono::steady_clock::now() + grace;
  bool asked = false;
  for (;;) {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    const std::vector<pid_t> left = platform::ProcessDescendants(self);
    if (left.empty()) break;
    const bool kill = !askFirst || std::chrono::steady_clock::now() > until;
    if (kill || !asked) {
      for (pid_t pid : left) ::kill(pid, kill ? SIGKILL : SIGTERM);
      asked = true;
    }
    Pause(std::chrono::milliseconds(20));
  }
}

// The processor's settings and its records database, for the lease and for the command's supervisor.
std::unique_ptr<cSQLITE3> OpenRecords() {
  // The log sender posts over HTTP from a thread of its own: the library is set up here, on the main
  // thread, before that thread starts. Set up lazily by that thread, it races the exit's clean-up, and a
  // checked build then ends the lease with an exit code of its own in place of the command's.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  cENVIRON& env = Env();
  env.SetLogAppName("quenbrook");
  PrepareAppDataDirs();
  SetRecordsDbFolder(env.DataDir);
  LoadRegistrySettings(false);
  env.RecordsDb = cDBCONNECTION(MyGlobal.OstrelConnectionString);
  SetRecordDbConnection(env.RecordsDb);
  return std::make_unique<cSQLITE3>("brindle_lease", env.RecordsDb, true);
}

std::chrono::milliseconds RenewInterval() {
  return std::chrono::milliseconds(std::max(1000LL, MyGlobal.ClaimStaleSeconds * 1000LL / 4));
}

// The time since this machine started, a sleep counted (CLOCK_BOOTTIME); with the monotonic clock, which stands
// still while the machine sleeps, it tells a sleep from a stop.
struct sCLOCKS {
  std::chrono::nanoseconds boot, awake;
  static sCLOCKS Now() {
    timespec b{}, m{};
    ::clock_gettime(CLOCK_BOOTTIME, &b);
    ::clock_gettime(CLOCK_MONOTONIC, &m);
    return {std::chrono::seconds(b.tv_sec) + std::chrono::nanoseconds(b.tv_nsec),
            std::chrono::seconds(m.tv_sec) + std::chrono::nanoseconds(m.tv_nsec)};
  }
};

// How long a holder may go without renewing its claims before another station may have taken them: it renews
// every quarter of the stale time, so twice that, or three quarters of the stale time, is no delay of a working
// process but a stop (the machine asleep, the process paused) or a database that stayed busy that long.
std::chrono::nanoseconds StoodStillLimit() {
  return std::max<std::chrono::nanoseconds>(2 * RenewInterval(),
                                            std::chrono::milliseconds(MyGlobal.ClaimStaleSeconds * 750LL));
}

// What a lease says when it stood still past its renewals: how long, and how much of it the machine slept.
std::string StoodStillText(const sCLOCKS& since, const sCLOCKS& now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto stood = duration_cast<seconds>(now.boot - since.boot).count();
  const auto slept = duration_cast<seconds>((now.boot - since.boot) - (now.awake - since.awake)).count();
  return "its claims were not renewed for " + std::to_string(stood) + " s" +
         (slept > 0 ? " (the machine slept " + std::to_string(slept) + " s of them)" : std::string()) +
         ", longer than another station waits before it takes them back";
}

std::string RidList(const std::set<int>& rids) {
  std::string text;
  for (int rid : rids) text += (text.empty() ? "" : ", ") + std::to_string(rid);
  return text;
}

// The command's own supervisor, the lease's child: it starts the command, and as a child subreaper it
// stays the parent of all the command starts, also of what leaves the command's process group or session.
// It ends once nothing of the command runs. Asked to end by the lease (its limit, or a close), it passes
// SIGTERM on to the command, then to what the command left, and kills what is left after the grace.
// Asked by the lease's death alone (the parent-death signal), it asks the same, but a command that goes
// on is killed only at the lease's limit: killed while a record is in hand, that record would go out
// again. Meanwhile it renews the dead lease's claims, so that no station takes them while the command runs.
// Its exit code is the command's.
int Supervise(int argc, char** argv) {
  int lease = 0, graceMs = 0, limitSeconds = 0, claim = 0;
  if (argc < 9 || !ReadNumber(argv[2], lease) || !ReadNumber(argv[3], graceMs) ||
      !ReadNumber(argv[4], limitSeconds) || !ReadNumber(argv[5], claim) || std::string_view(argv[7]) != "--")
    return 2;
  // The command's environment: this one's, and the answer folder (when the lease has one) where it may leave
  // an answer it cannot store.
  const std::string answers = argv[6];
  const std::string named = std::string(kAnswerFolderVariable) + "=";
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind(named, 0) != 0) envText.emplace_back(*e);
  if (!answers.empty()) envText.push_back(named + answers);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  struct sigaction action {};
  action.sa_handler = OnAskedToEnd;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != lease) return kLeaseNotStarted;  // the lease ended before the signal was asked for
  const std::string leaseClaimant = ClaimantOf(lease);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const auto started = std::chrono::steady_clock::now();

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t command = -1;
  const int rc = posix_spawnp(&command, argv[8], nullptr, &attr, argv + 8, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return kLeaseNotStarted;

  int commandStatus = 0;
  bool commandEnded = false;
  bool passedOn = false;
  bool restAsked = false;
  bool stopped = false;
  std::unique_ptr<cSQLITE3> db;
  std::chrono::steady_clock::time_point askedAt, renewed;
  // What the dead lease held when this process took over its renewals, and when it last renewed them.
  std::set<int> handed;
  sCLOCKS lastRenewal = sCLOCKS::Now();
  for (;;) {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended == command) {
        commandStatus = status;
        commandEnded = true;
      }
    }
    // No child left: nothing of the command runs (what its processes started came to this one).
    if (ended < 0 && errno == ECHILD) break;
    if (gAskedToEnd) {
      const auto now = std::chrono::steady_clock::now();
      // Looked at each time: the parent-death signal may come while the lease is still ending (its thread
      // that started this process ended first), before this process is given to another parent.
      const bool orphaned = ::getppid() != lease;
      // The command is asked first: the helpers it runs (a client storing the answer in hand) are its own to
      // end, and a helper asked at the same moment would lose that answer. What it leaves behind is asked
      // once it has ended; whatever still runs after the grace is killed.
      if (!passedOn) {
        passedOn = true;
        askedAt = now;
        if (!commandEnded) ::kill(command, SIGTERM);
      }
      if (commandEnded && !restAsked) {
        restAsked = true;
        for (pid_t pid : platform::ProcessDescendants(::getpid())) ::kill(pid, SIGTERM);
      }
      if (orphaned ? now - started > std::chrono::seconds(limitSeconds)
                   : now - askedAt > std::chrono::milliseconds(graceMs)) {
        for (pid_t pid : platform::ProcessDescendants(::getpid())) ::kill(pid, SIGKILL);
      }
      if (orphaned && !stopped && db && sCLOCKS::Now().boot - lastRenewal.boot > StoodStillLimit()) {
        // Stood still with the records of a lease that is gone: another station may have taken them. The command
        // is not let go on with them.
        stopped = true;
        for (pid_t pid : platform::ProcessDescendants(::getpid())) ::kill(pid, SIGKILL);
        WriteLog("brindle_lease --supervise: " + StoodStillText(lastRenewal, sCLOCKS::Now()) +
                 "; the sender command of the ended lease " + std::to_string(lease) + " is killed");
      }
      if (orphaned && !stopped && (!db || now - renewed > RenewInterval())) {
        renewed = now;
        try {
          const bool first = !db;
          if (!db) db = OpenRecords();
          const sLEASECLAIM held{0, claim};
          // The claims hold from when the renewal was asked: an answer that comes after a stop is no later renewal.
          const sCLOCKS asked = sCLOCKS::Now();
          if (RenewLease(*db, held, lease, leaseClaimant) >= 0) lastRenewal = asked;
          if (first) handed = LeaseRecords(*db, held, lease, leaseClaimant);
          const std::set<int> lost = LostFromLease(*db, held, handed, lease, leaseClaimant);
          if (!lost.empty()) {
            stopped = true;
            for (pid_t pid : platform::ProcessDescendants(::getpid())) ::kill(pid, SIGKILL);
            WriteLog("brindle_lease --supervise: RID " + RidList(lost) + " of the ended lease " + std::to_string(lease) +
                     " are no longer its own (another station took them back); its sender command is killed");
          }
        } catch (const std::exception& e) {
          WriteLog(std::string("brindle_lease --supervise: ") + e.what());
        }
      }
    }
    Pause(std::chrono::milliseconds(20));
  }
  if (!commandEnded) return kLeaseNotStarted;
  if (WIFEXITED(commandStatus)) return WEXITSTATUS(commandStatus);
  return WIFSIGNALED(commandStatus) ? 128 + WTERMSIG(commandStatus) : kLeaseNotStarted;
}

}  // namespace

int SenderLeaseMain(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == kSupervise) return Supervise(argc, argv);
  // Asked first: the processor that started the lease, while it still is the parent.
  const pid_t parent = ::getppid();
  const std::string parentClaimant = ClaimantOf(parent);
  sSENDERLEASE lease;
  int* fields[kLeaseFields - 1] = {&lease.station, &lease.claim, &lease.rid,          &lease.agentId, &lease.recType,
                                   &lease.year,    &lease.month, &lease.limitSeconds, &lease.graceMs};
  bool ok = argc > kLeaseFields + 2 && std::string_view(argv[kLeaseFields + 1]) == "--";
  for (int i = 0; ok && i < kLeaseFields - 1; ++i) ok = ReadNumber(argv[i + 1], *fields[i]);
  if (!ok) {
    std::fputs("Usage: brindle_lease station claim rid agent rectype year month limit grace starter -- command "
               "[arguments]\nStarted by the processor only: runs the sender command over the records the processor "
               "hands it and holds their claims while it runs.\n",
               stderr);
    return 2;
  }
  const std::string starter = argv[kLeaseFields];
  // Only a processor starts a lease: it names itself, and gives the lease a process group of its own. Run by
  // hand (or by anything else) the lease takes nothing and runs nothing.
  if (parentClaimant.empty() || starter != parentClaimant || ::getpgrp() != ::getpid()) {
    std::fprintf(stderr,
                 "brindle_lease: not started by a processor (its parent %d is not the process it names, or the "
                 "lease has no process group of its own); nothing is taken and no command is run\n",
                 static_cast<int>(parent));
    return kLeaseRefused;
  }
  std::vector<std::string> command(argv + kLeaseFields + 2, argv + argc);

  // The processor's own settings name the records database.
  const sCLAIMSELECTION& selection = lease;
  std::unique_ptr<cSQLITE3> db;
  sLEASECLAIM held;
  try {
    db = OpenRecords();
    held = HandToLease(*db, selection, parent, parentClaimant);
  } catch (const std::exception& e) {
    WriteLog(std::string("brindle_lease: ") + e.what());
  }
  if (held.taken == 0) {
    WriteLog("brindle_lease: the processor " + std::to_string(parent) +
             " holds none of the records of its sender command; the command is not run");
    return kLeaseHeldNothing;
  }
  // What it was handed: a record of these that is no longer its own was taken back by another station.
  const std::set<int> handed = LeaseRecords(*db, held);
  // The command sends what carries the claim it is given: the lease's own.
  if (selection.rid == 0) {
    for (std::string& arg : command)
      if (arg.rfind(kClaimArgument, 0) == 0) arg = std::string(kClaimArgument) + std::to_string(held.claim);
  }
  // Whatever the command starts comes to the lease should the command's supervisor die: it ends it all
  // before any record is let go. SIGTERM (the processor's close) ends the command as the limit does.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction action {};
  action.sa_handler = OnAskedToEnd;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  const pid_t self = ::getpid();
  // The lease applies the command's limit itself: a command whose processor died must not hold its
  // records for longer than one that the processor waits for. Never longer than the setting allows.
  const int limitSeconds = lease.limitSeconds > 0 ? std::min(lease.limitSeconds, SenderCommandLimitSeconds())
                                                  : SenderCommandLimitSeconds();
  platform::ChildProcess supervisor;
  platform::SpawnRequest request;
  request.argv = {SenderLeaseProgram(),          kSupervise,
                  std::to_string(self),          std::to_string(lease.graceMs),
                  std::to_string(limitSeconds),  std::to_string(held.claim),
                  MakeAnswerFolder("brindle_lease") ? AnswerFolder() : std::string(),
                  "--"};
  request.argv.insert(request.argv.end(), command.begin(), command.end());
  request.capture = false;
  // In this program's group: whoever ends the lease's group ends the command with it.
  request.ownGroup = false;
  int error = 0;
  if (!supervisor.Start(request, &error)) {
    WriteLog("brindle_lease: " + command[0] + " could not be started, error " + std::to_string(error));
    EndLease(*db, selection, held, parent, parentClaimant);
    return kLeaseNotStarted;
  }
  const auto interval = RenewInterval();
  const auto grace = std::chrono::milliseconds(lease.graceMs);
  const auto started = std::chrono::steady_clock::now();
  auto renewed = started;
  sCLOCKS lastRenewal = sCLOCKS::Now();
  std::optional<std::chrono::steady_clock::time_point> askedAt;
  bool atLimit = false;
  bool orphaned = false;
  bool stopped = false;
  // Asks the command to end at once, as at a close (it stores the answer in hand): it must not go on with records
  // another station may send.
  auto stop = [&](const std::string& why) {
    stopped = true;
    if (!askedAt) {
      askedAt = std::chrono::steady_clock::now();
      ::kill(supervisor.Pid(), SIGTERM);
    }
    WriteLog("brindle_lease: " + why + "; sender command " + std::to_string(supervisor.Pid()) +
             " is stopped before it sends anything more");
  };
  while (!supervisor.CheckEnded()) {
    Pause(std::chrono::milliseconds(50));
    // Before anything else: a lease that stood still past its renewals may have lost its records to another
    // station, and its command, woken with it, would send them beside that station's.
    if (!stopped && sCLOCKS::Now().boot - lastRenewal.boot > StoodStillLimit()) {
      stop(StoodStillText(lastRenewal, sCLOCKS::Now()));
      renewed = std::chrono::steady_clock::time_point{};
    }
    const auto now = std::chrono::steady_clock::now();
    const bool overLimit = now - started > std::chrono::seconds(limitSeconds);
    if (!askedAt && (overLimit || gAskedToEnd)) {
      // As at a close: the command is asked to end and stores the answer in hand; a document it had sent
      // would otherwise go out again with the next run.
      askedAt = now;
      atLimit = overLimit;
      ::kill(supervisor.Pid(), SIGTERM);
      if (overLimit) {
        WriteLog("brindle_lease: the sender command did not end within " + std::to_string(limitSeconds) +
                 " s; asked to end (SIGTERM), killed if still running after " + std::to_string(lease.graceMs) + " ms");
      }
    } else if (askedAt && now - *askedAt > LeaseEndAllowance(lease.graceMs)) {
      ::kill(supervisor.Pid(), SIGKILL);
    }
    if (now - renewed < interval) continue;
    if (!orphaned && ClaimantOf(parent) != parentClaimant) {
      orphaned = true;
      WriteLog("brindle_lease: the processor " + std::to_string(parent) + " of sender command " +
               std::to_string(supervisor.Pid()) + " has ended; its records stay held while the command runs, at most " +
               std::to_string(limitSeconds) + " s from its start");
    }
    // The claims hold from when the renewal was asked: an answer that comes after a stop is no later renewal.
    const sCLOCKS asked = sCLOCKS::Now();
    if (RenewLease(*db, held) >= 0) lastRenewal = asked;
    if (!stopped && sCLOCKS::Now().boot - lastRenewal.boot > StoodStillLimit()) {
      stop(StoodStillText(lastRenewal, sCLOCKS::Now()));
    }
    renewed = now;
    const std::set<int> lost = LostFromLease(*db, held, handed);
    if (!lost.empty() && !stopped) {
      stop("RID " + RidList(lost) + " of its claim " + std::to_string(held.claim) +
           " are no longer its own (another station took them back: its claims looked abandoned)");
    }
  }
  // Nothing of the command may run once a record is let go: what its supervisor left (it was killed) came
  // to this process.
  EndDescendants(grace, true);
  // An answer the command received but could not store (the database was busy too long) comes first: it
  // is the record's answer, and the record is then no unanswered try.
  StoreAnswerFiles(*db, "ISREADY=" + std::to_string(held.claim) + " AND " + HeldByThisProcess(), eANSWERWORKER::kLease,
                   "brindle_lease");
  // What the command handed over without an answer is set aside (by what the record shows, never by a clock),
  // and the rest goes back to the processor that started it while that one runs, or is free at once for any
  // station. Tried again a few times: the database may be busy with the very writer that kept the command from
  // storing its answer. What is still held after that stays under the lease's claim for whoever takes it back
  // (the processor that awaits this lease, or the station's next start), which sets a tried record aside too.
  for (int attempt = 0; attempt < kLeaseEndAttempts; ++attempt) {
    if (attempt > 0) Pause(std::chrono::milliseconds(500 * attempt));
    if (EndLease(*db, selection, held, parent, parentClaimant) >= 0) break;
  }
  if (stopped) return kLeaseStopped;
  return atLimit ? kLeaseCommandKilled : supervisor.ExitCode();
}

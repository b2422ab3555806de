#include "processor/sender_lease.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "data/db_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "transmission/sender_command.h"

namespace {

constexpr int kLeaseFields = 8;

// Only records still claimed as the command was given them: nothing of another claim is touched.
std::string SelectionWhere(const sSENDERLEASE& lease) {
  std::string where = " WHERE CLAIMBY=" + std::to_string(lease.station) + " AND ISREADY=" + std::to_string(lease.claim) +
                      " AND (MARK IS NULL OR MARK='')";
  if (lease.rid > 0) return where + " AND RID=" + std::to_string(lease.rid);
  return where + " AND AGENTID=" + std::to_string(lease.agentId) + " AND RECTYPE=" + std::to_string(lease.recType) +
         " AND DATEPART(year, SUBMISSION)=" + std::to_string(lease.year) +
         " AND DATEPART(month, SUBMISSION)=" + std::to_string(lease.month);
}

bool ReadNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  bool negative = text[0] == '-';
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

std::string ClaimantSet(pid_t pid, const std::string& claimant) {
  return "CLAIMPID=" + std::to_string(pid) + ", CLAIMSTART='" + claimant + "'";
}

constexpr const char* kDieWithParent = "--die-with-parent";

// The first step of the command's own process: it is to end with the lease (a lease killed alone must not
// leave its command sending), then it becomes the command. SIGTERM lets a command finish storing the
// answer in hand; the processor kills what is left of the group soon after.
int ExecDyingWithParent(int argc, char** argv) {
  int parent = 0;
  if (argc < 5 || !ReadNumber(argv[2], parent) || std::string_view(argv[3]) != "--") return 2;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return kLeaseNotStarted;  // the lease ended before the signal was asked for
  ::execvp(argv[4], argv + 4);
  return kLeaseNotStarted;
}

// Ends every other process of the lease's group (the command and what it started), and waits for them.
void EndCommandGroup(platform::ChildProcess& child) {
  const pid_t self = ::getpid();
  for (;;) {
    bool others = false;
    for (pid_t pid : platform::ProcessGroupMembers(::getpgrp())) {
      if (pid == self) continue;
      others = true;
      ::kill(pid, SIGKILL);
    }
    child.CheckEnded();
    if (!others) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  child.Kill();
}

}  // namespace

std::string& SenderLeaseProgram() {
  static std::string path = [] {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    const std::string program(self, static_cast<std::size_t>(n));
    return program.substr(0, program.rfind('/') + 1) + "brindle_lease";
  }();
  return path;
}

bool StartLeasedCommand(platform::ChildProcess& child, const sSENDERLEASE& lease, const std::vector<std::string>& argv,
                        int* error) {
  platform::SpawnRequest request;
  request.capture = false;
  const std::string& program = SenderLeaseProgram();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    static bool told = false;
    if (!told) WriteLog("The sender command runs without a lease: " + program + " cannot be run");
    told = true;
    request.argv = argv;
    return child.Start(request, error);
  }
  request.argv = {program,
                  std::to_string(lease.station),
                  std::to_string(lease.claim),
                  std::to_string(lease.rid),
                  std::to_string(lease.agentId),
                  std::to_string(lease.recType),
                  std::to_string(lease.year),
                  std::to_string(lease.month),
                  std::to_string(lease.limitSeconds > 0 ? lease.limitSeconds : SenderCommandLimitSeconds()),
                  "--"};
  request.argv.insert(request.argv.end(), argv.begin(), argv.end());
  return child.Start(request, error);
}

int SenderLeaseMain(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == kDieWithParent) return ExecDyingWithParent(argc, argv);
  // Asked first: the processor that started the lease, while it still is the parent.
  const pid_t parent = ::getppid();
  const std::string parentClaimant = ClaimantOf(parent);
  sSENDERLEASE lease;
  int* fields[kLeaseFields] = {&lease.station, &lease.claim, &lease.rid,   &lease.agentId,
                               &lease.recType, &lease.year,  &lease.month, &lease.limitSeconds};
  bool ok = argc > kLeaseFields + 2 && std::string_view(argv[kLeaseFields + 1]) == "--";
  for (int i = 0; ok && i < kLeaseFields; ++i) ok = ReadNumber(argv[i + 1], *fields[i]);
  if (!ok) {
    std::fputs("Usage: brindle_lease station claim rid agent rectype year month limit -- command [arguments]\n"
               "Started by the processor: runs the sender command and holds its records' claims while it runs.\n",
               stderr);
    return 2;
  }
  const std::vector<std::string> command(argv + kLeaseFields + 2, argv + argc);

  // The log sender posts over HTTP from a thread of its own: the library is set up here, on the main
  // thread, before that thread starts. Set up lazily by that thread, it races the exit's clean-up, and a
  // checked build then ends the lease with an exit code of its own in place of the command's.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The processor's own settings name the records database.
  cENVIRON& env = Env();
  env.SetLogAppName("quenbrook");
  PrepareAppDataDirs();
  SetRecordsDbFolder(env.DataDir);
  LoadRegistrySettings(false);
  env.RecordsDb = cDBCONNECTION(MyGlobal.OstrelConnectionString);
  SetRecordDbConnection(env.RecordsDb);

  const std::string where = SelectionWhere(lease);
  const pid_t self = ::getpid();
  std::unique_ptr<cSQLITE3> db;
  // A failed write is logged and tried again at the next renewal; the command runs in any case. The
  // number of records changed, -1 after an error.
  auto update = [&](const std::string& set, const std::string& also) {
    try {
      if (!db) db = std::make_unique<cSQLITE3>("brindle_lease", env.RecordsDb, true);
      DbCheck(*db, db->prepare("UPDATE ostrel SET " + set + where + also));
      DbCheck(*db, db->stepDo());
      const int changed = static_cast<int>(db->rowsChanged());
      db->finalize();
      return changed;
    } catch (const std::exception& e) {
      if (db) db->finalize();
      WriteLog(std::string("brindle_lease: ") + e.what());
      return -1;
    }
  };
  const std::string mine = " AND CLAIMPID=" + std::to_string(self);
  // The selection's claims become the lease's where the process that started it holds them, or a process
  // that has ended (the processor may die before the lease begins); never where another running process
  // does: a lease run by hand takes over nothing a running sender command holds.
  int taken = 0;
  int fromParent = 0;
  try {
    db = std::make_unique<cSQLITE3>("brindle_lease", env.RecordsDb, true);
    std::vector<std::pair<std::string, std::string>> holders;
    DbCheck(*db, db->prepare("SELECT DISTINCT CLAIMPID, CLAIMSTART FROM ostrel" + where));
    while (DbNextRow(*db)) holders.emplace_back(db->getColumnTextAt(0), db->getColumnTextAt(1));
    db->finalize();
    const std::string own = ClaimantOf(self);
    for (const auto& [pid, started] : holders) {
      const bool starter = !parentClaimant.empty() && pid == std::to_string(parent) && started == parentClaimant;
      if (!starter && ClaimantRuns(pid, started)) continue;
      DbCheck(*db, db->prepare("UPDATE ostrel SET CLAIMTIME=GETDATE(), " + ClaimantSet(self, own) + where +
                               " AND COALESCE(CLAIMPID, 0)=:PID AND COALESCE(CLAIMSTART, '')=:STARTED"));
      DbCheck(*db, db->bind(":PID", IntFromText(pid)));
      DbCheck(*db, db->bind(":STARTED", started));
      DbCheck(*db, db->stepDo());
      const int changed = static_cast<int>(db->rowsChanged());
      db->finalize();
      taken += changed;
      if (starter) fromParent += changed;
    }
  } catch (const std::exception& e) {
    if (db) db->finalize();
    WriteLog(std::string("brindle_lease: ") + e.what());
  }
  if (taken == 0)
    std::fprintf(stderr, "brindle_lease: none of these records is held by the process that started it (%d); "
                         "none is held\n", static_cast<int>(parent));
  // Handed back at the end only to a starter that held them: a lease whose processor had died before it
  // began has no one to hand them to.
  const bool handBack = fromParent > 0;

  platform::ChildProcess child;
  platform::SpawnRequest request;
  request.argv = {SenderLeaseProgram(), kDieWithParent, std::to_string(self), "--"};
  request.argv.insert(request.argv.end(), command.begin(), command.end());
  request.capture = false;
  // In this program's group: whoever ends the lease's group ends the command with it.
  request.ownGroup = false;
  int error = 0;
  if (!child.Start(request, &error)) {
    WriteLog("brindle_lease: " + command[0] + " could not be started, error " + std::to_string(error));
    if (handBack) update(ClaimantSet(parent, parentClaimant), mine);
    else update("ISREADY=NULL, CLAIMBY=NULL, CLAIMTIME=NULL, CLAIMPID=NULL, CLAIMSTART=NULL", mine);
    return kLeaseNotStarted;
  }
  // The lease applies the command's limit itself: a command whose processor died must not hold its
  // records for longer than one that the processor waits for.
  // Never longer than the setting allows, whatever the arguments say.
  const int limitSeconds = lease.limitSeconds > 0 ? std::min(lease.limitSeconds, SenderCommandLimitSeconds())
                                                  : SenderCommandLimitSeconds();
  const auto interval = std::chrono::milliseconds(std::max(1000LL, MyGlobal.ClaimStaleSeconds * 1000LL / 4));
  const auto started = std::chrono::steady_clock::now();
  auto renewed = started;
  bool orphaned = false;
  bool killed = false;
  while (!child.CheckEnded()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = std::chrono::steady_clock::now();
    if (now - started > std::chrono::seconds(limitSeconds)) {
      EndCommandGroup(child);
      killed = true;
      WriteLog("brindle_lease: the sender command " + std::to_string(child.Pid()) + " did not end within " +
               std::to_string(limitSeconds) + " s; killed");
      break;
    }
    if (now - renewed < interval) continue;
    if (!orphaned && handBack && ClaimantOf(parent) != parentClaimant) {
      orphaned = true;
      WriteLog("brindle_lease: the processor " + std::to_string(parent) + " of sender command " +
               std::to_string(child.Pid()) + " has ended; its records stay held while the command runs, at most " +
               std::to_string(limitSeconds) + " s from its start");
    }
    update("CLAIMTIME=GETDATE()", mine);
    renewed = now;
  }
  // What the command left unanswered goes back to the processor that started it, while that one runs;
  // without it, the records are free at once for any station.
  if (handBack && ClaimantOf(parent) == parentClaimant)
    update("CLAIMTIME=GETDATE(), " + ClaimantSet(parent, parentClaimant), mine);
  else
    update("ISREADY=NULL, CLAIMBY=NULL, CLAIMTIME=NULL, CLAIMPID=NULL, CLAIMSTART=NULL", mine);
  return killed ? kLeaseCommandKilled : child.ExitCode();
}

bool EndLeaseGroup(pid_t lease, std::chrono::milliseconds grace, std::chrono::milliseconds limit, int* left) {
  const std::size_t found = platform::ProcessGroupMembers(lease).size();
  if (left) *left = static_cast<int>(found);
  if (found == 0) return true;
  // Asked first, as the STOP file asks: a command that stores the answer in hand before it ends sends
  // nothing twice.
  ::kill(-lease, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::ProcessGroupMembers(lease).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return platform::EndProcessGroup(lease, limit);
}

#include "processor/sender_lease.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "data/db_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "records/queueing.h"
#include "records/record_model.h"

namespace {

constexpr int kLeaseFields = 7;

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
                  "--"};
  request.argv.insert(request.argv.end(), argv.begin(), argv.end());
  return child.Start(request, error);
}

int SenderLeaseMain(int argc, char** argv) {
  sSENDERLEASE lease;
  int* fields[kLeaseFields] = {&lease.station, &lease.claim, &lease.rid,  &lease.agentId,
                               &lease.recType, &lease.year,  &lease.month};
  bool ok = argc > kLeaseFields + 2 && std::string_view(argv[kLeaseFields + 1]) == "--";
  for (int i = 0; ok && i < kLeaseFields; ++i) ok = ReadNumber(argv[i + 1], *fields[i]);
  if (!ok) {
    std::fputs("Usage: brindle_lease station claim rid agent rectype year month -- command [arguments]\n"
               "Started by the processor: runs the sender command and holds its records' claims while it runs.\n",
               stderr);
    return 2;
  }
  const std::vector<std::string> command(argv + kLeaseFields + 2, argv + argc);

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
  const pid_t parent = ::getppid();
  const std::string parentClaimant = ClaimantOf(parent);
  std::unique_ptr<cSQLITE3> db;
  // A failed write is logged and tried again at the next renewal; the command runs in any case.
  auto update = [&](const std::string& set, const std::string& also) {
    try {
      if (!db) db = std::make_unique<cSQLITE3>("brindle_lease", env.RecordsDb, true);
      DbCheck(*db, db->prepare("UPDATE ostrel SET " + set + where + also));
      DbCheck(*db, db->stepDo());
      db->finalize();
      return true;
    } catch (const std::exception& e) {
      if (db) db->finalize();
      WriteLog(std::string("brindle_lease: ") + e.what());
      return false;
    }
  };
  const std::string mine = " AND CLAIMPID=" + std::to_string(self);
  update("CLAIMTIME=GETDATE(), " + ClaimantSet(self, ClaimantOf(self)), "");

  platform::ChildProcess child;
  platform::SpawnRequest request;
  request.argv = command;
  request.capture = false;
  // In this program's group: whoever ends the lease ends the command with it.
  request.ownGroup = false;
  int error = 0;
  if (!child.Start(request, &error)) {
    WriteLog("brindle_lease: " + command[0] + " could not be started, error " + std::to_string(error));
    if (!parentClaimant.empty()) update(ClaimantSet(parent, parentClaimant), mine);
    return 70;
  }
  const auto interval = std::chrono::milliseconds(std::max(1000LL, MyGlobal.ClaimStaleSeconds * 1000LL / 4));
  auto renewed = std::chrono::steady_clock::now();
  while (!child.CheckEnded()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::chrono::steady_clock::now() - renewed < interval) continue;
    update("CLAIMTIME=GETDATE()", mine);
    renewed = std::chrono::steady_clock::now();
  }
  // What the command left unanswered goes back to the processor that started it, while that one runs.
  if (!parentClaimant.empty() && ClaimantOf(parent) == parentClaimant)
    update("CLAIMTIME=GETDATE(), " + ClaimantSet(parent, parentClaimant), mine);
  return child.ExitCode();
}

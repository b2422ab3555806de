/*
 * Runs a command under a separate lease program, or directly when that program cannot be executed,
 * and deals with processes that outlive the lease. The lease's pid doubles as its process group
 * id, so both waiting functions signal and count the whole group through it. AwaitLeaseGroup asks
 * once and waits without killing, while EndLeaseGroup asks, waits and then has the group killed.
 * Their time limits rest on LeaseEndAllowance.
 */
#include "transmission/sender_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "data/settings.h"
#include "foundation/daily_log.h"

int SenderCommandLimitSeconds() {
  return MyGlobal.SenderCommandLimit > 0 ? MyGlobal.SenderCommandLimit : cMYGLOBAL().SenderCommandLimit;
}

// The path is worked out on the first call and kept; the reference lets a caller replace it for
// later starts.
std::string& SenderLeaseProgram() {
  static std::string path = [] {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    const std::string program(self, static_cast<std::size_t>(n));
    // Keeps the directory with its slash: /opt/app/server gives /opt/app/brindle_lease.
    return program.substr(0, program.rfind('/') + 1) + "brindle_lease";
  }();
  return path;
}

std::chrono::milliseconds LeaseEndAllowance(int graceMs) {
  // A negative grace counts as zero; 5000 ms gives 10 s.
  return std::chrono::milliseconds(std::max(graceMs, 0)) + std::chrono::seconds(5);
}

std::chrono::steady_clock::time_point LeaseDeadline(std::chrono::steady_clock::time_point started, int limitSeconds,
                                                    int graceMs) {
  // With a limit of 600 s and a grace of 5000 ms this is 600 + 10 + 5 = 615 s after the start.
  return started + std::chrono::seconds(std::max(limitSeconds, 0)) + LeaseEndAllowance(graceMs) + std::chrono::seconds(5);
}

eLEASEGROUPWAIT AwaitLeaseGroup(pid_t lease, std::chrono::steady_clock::time_point deadline,
                                const std::function<void()>& tick, const std::function<bool()>& stop, int* left) {
  const std::size_t found = platform::ProcessGroupMembers(lease).size();
  if (left) *left = static_cast<int>(found);
  if (found == 0) return eLEASEGROUPWAIT::kEmpty;
  ::kill(-lease, SIGTERM);
  // Emptiness is tested first, so a group that has just ended is reported as kEmpty even when stop
  // or the deadline would also apply.
  for (;;) {
    if (platform::ProcessGroupMembers(lease).empty()) return eLEASEGROUPWAIT::kEmpty;
    if (tick) tick();
    if (stop && stop()) return eLEASEGROUPWAIT::kStopped;
    if (std::chrono::steady_clock::now() > deadline) return eLEASEGROUPWAIT::kDeadline;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool StartLeasedCommand(platform::ChildProcess& child, const sSENDERLEASE& lease, const std::vector<std::string>& argv,
                        int* error, bool* leased) {
  platform::SpawnRequest request;
  request.capture = false;
  const std::string& program = SenderLeaseProgram();
  const bool usable = !program.empty() && ::access(program.c_str(), X_OK) == 0;
  if (leased) *leased = usable;
  if (!usable) {
    // Static, so the missing lease is logged once per process and not at each start.
    static bool told = false;
    if (!told) WriteLog("The sender command runs without a lease: " + program + " cannot be run");
    told = true;
    request.argv = argv;
    return child.Start(request, error);
  }
  // The lease checks that it was started by the process that holds the records: this one.
  request.argv = {program,
                  std::to_string(lease.station),
                  std::to_string(lease.claim),
                  std::to_string(lease.rid),
                  std::to_string(lease.agentId),
                  std::to_string(lease.recType),
                  std::to_string(lease.year),
                  std::to_string(lease.month),
                  std::to_string(lease.limitSeconds > 0 ? lease.limitSeconds : SenderCommandLimitSeconds()),
                  std::to_string(std::max(lease.graceMs, 0)),
                  ClaimantOf(::getpid()),
                  "--"};
  // The command follows the "--", which keeps its own arguments apart from the lease's positional
  // ones.
  request.argv.insert(request.argv.end(), argv.begin(), argv.end());
  return child.Start(request, error);
}

bool EndLeaseGroup(pid_t lease, std::chrono::milliseconds grace, std::chrono::milliseconds limit, int* left) {
  const std::size_t found = platform::ProcessGroupMembers(lease).size();
  if (left) *left = static_cast<int>(found);
  if (found == 0) return true;
  // Asked first, as the STOP file asks: a command that stores the answer in hand before it ends sends
  // nothing twice. The command's supervisor passes it on to all the command started and ends it within the
  // grace: it is given that long and a margin before the group is killed.
  ::kill(-lease, SIGTERM);
  // A grace of zero must skip the wait entirely, as LeaseEndAllowance alone would still give 5 s.
  const auto until = std::chrono::steady_clock::now() + (grace.count() > 0 ? LeaseEndAllowance(static_cast<int>(grace.count()))
                                                                           : std::chrono::milliseconds(0));
  while (std::chrono::steady_clock::now() < until) {
    if (platform::ProcessGroupMembers(lease).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // limit starts to count here, on top of the time already spent waiting above.
  return platform::EndProcessGroup(lease, limit);
}

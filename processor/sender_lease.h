#pragma once
// The sender command under a lease. A small program of the system starts the outside command and, while
// the command runs, holds the claims of the command's selection that the process starting it held, in its
// own name (CLAIMPID, CLAIMSTART), and renews their time. Should the processor die, the records the
// command may still send stay held for as long as it runs: no station takes them over and sends them a
// second time.
#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.h"

// What one command run sends: a single record (rid) or the batch selection of a company, record type and
// month; in both cases only records claimed with claim by station.
struct sSENDERLEASE {
  int station = 0;
  int claim = 0;
  int rid = 0;  // 0: the batch selection
  int agentId = 0;
  int recType = 0;
  int year = 0;
  int month = 0;
  int limitSeconds = 0;  // how long the command may run; 0: the setting SenderCommandLimit
};

// The lease program's path; empty or missing: the command is started without a lease. By default the
// program next to the running one.
std::string& SenderLeaseProgram();

// Starts the command (argv) under its lease (or, without the lease program, directly); false with errno.
bool StartLeasedCommand(platform::ChildProcess& child, const sSENDERLEASE& lease, const std::vector<std::string>& argv,
                        int* error);

// The lease's exit code when the command could not be started, and when the lease ended it at its limit.
constexpr int kLeaseNotStarted = 70;
constexpr int kLeaseCommandKilled = 71;

// After the lease ended: a command that outlived it (the lease was killed alone) is asked to end (SIGTERM),
// given grace to store the answer in hand, then killed with the rest of the lease's process group and
// waited for until the group is empty or limit passed; true once it is empty. left gets how many
// processes were still in the group.
bool EndLeaseGroup(pid_t lease, std::chrono::milliseconds grace, std::chrono::milliseconds limit,
                   int* left = nullptr);

// The lease program's body: its arguments, as StartLeasedCommand writes them; its exit code is the
// command's, or one of the two above.
int SenderLeaseMain(int argc, char** argv);

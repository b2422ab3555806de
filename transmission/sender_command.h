#pragma once
// The outside sender command as the programs run it: under the lease that holds its records, and how long one
// run may take before it is ended.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "records/claims.h"

// The setting SenderCommandLimit (s): a wall-clock bound for one run of the command, however many records
// it sends, so that a command that hangs holds its records and the sending after it for a known time.
// Whoever starts the command ends it after this.
int SenderCommandLimitSeconds();

// What one command run sends (a single record, or the batch selection of a company, record type and month,
// of records claimed with claim by station and held by the process starting it), and for how long.
struct sSENDERLEASE : sCLAIMSELECTION {
  int limitSeconds = 0;  // how long the command may run; 0: the setting SenderCommandLimit
  int graceMs = 5000;    // how long a command asked to end (SIGTERM) has to store the answer in hand
};

// The lease program's path; empty or missing: the command is started without a lease. By default the
// program next to the running one.
std::string& SenderLeaseProgram();

// Starts the command (argv) under its lease (or, without the lease program, directly); false with errno.
// The batch command's "/ISREADY=" argument is given the lease's own claim value.
// leased (when given) tells whether the lease runs it.
bool StartLeasedCommand(platform::ChildProcess& child, const sSENDERLEASE& lease, const std::vector<std::string>& argv,
                        int* error, bool* leased = nullptr);

// The lease's exit codes of its own: the command could not be started; the lease ended it at its limit;
// none of the selection's records was held by the process that started it, so no command ran; it was not
// started by a processor and ran nothing; it stopped the command because it stood still past its renewals or
// another station took back records it held.
constexpr int kLeaseNotStarted = 70;
constexpr int kLeaseCommandKilled = 71;
constexpr int kLeaseHeldNothing = 72;
constexpr int kLeaseRefused = 73;
constexpr int kLeaseStopped = 74;

// After the lease ended: a command that outlived it (the lease was killed alone) is asked to end (SIGTERM),
// given grace to store the answer in hand (and the command's own supervisor time to end what it started),
// then killed with the rest of the lease's process group and waited for until the group is empty or limit
// passed; true once it is empty. left gets how many processes were still in the group.
bool EndLeaseGroup(pid_t lease, std::chrono::milliseconds grace, std::chrono::milliseconds limit,
                   int* left = nullptr);

// The longest a close waits for a sender command to finish the document in hand (its per-document time,
// the setting PostTimeout, is cut to this), so that a close, and a service stop, end in a known time.
inline constexpr std::chrono::seconds kMaxCommandCloseWait{120};

// How long beyond its limit a lease may take to end its command (the command's grace and a margin): the
// processor waits that long before it ends the lease itself.
std::chrono::milliseconds LeaseEndAllowance(int graceMs);

// When whoever started a lease at started gives up on it: the lease's limit, its allowance and a margin.
std::chrono::steady_clock::time_point LeaseDeadline(std::chrono::steady_clock::time_point started, int limitSeconds,
                                                    int graceMs);

// After a lease ended on its own (killed alone, or it died): a command that outlived it is asked to end
// (SIGTERM to the lease's process group) and awaited until nothing of the group runs. One that does not end
// when asked is not killed before deadline, as its lease would not have killed it before its limit: killed
// with a record sent and its answer not yet stored, that record would go out again. Its supervisor renews
// the dead lease's claims meanwhile. Each turn calls tick (when given) and then stop (when given), which
// ends the wait with the group left running (a close: the caller keeps its note of the lease). Nothing is
// killed here; left gets how many processes were in the group when the wait began.
enum class eLEASEGROUPWAIT { kEmpty, kStopped, kDeadline };
eLEASEGROUPWAIT AwaitLeaseGroup(pid_t lease, std::chrono::steady_clock::time_point deadline,
                                const std::function<void()>& tick = {}, const std::function<bool()>& stop = {},
                                int* left = nullptr);

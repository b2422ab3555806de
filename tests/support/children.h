#pragma once
// Jobs run at once in forked child processes, as separate programs sharing a database would.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {
class ChildProcess;
}

// Each job runs in a child of its own, which ends with the job's result; the children's exit codes
// in the order of the jobs (-1 for a child that did not exit normally).
std::vector<int> RunInChildren(const std::vector<std::function<int()>>& jobs);

// The other local user of a test: only a test running as root can become one ("nobody" in a child).
// Empty when it can, else why not (the test skips with that text).
std::string WhyNoOtherUser();
// Runs job in a child process that dropped every right to "nobody" (with group as its only group when
// given: a member of an installation's group); the child's exit code, -1 when it did not end normally, -2
// when the drop failed.
int RunAsOtherUser(const std::function<int()>& job, gid_t group = static_cast<gid_t>(-1));
// Drops the calling process's rights to "nobody" with group as its only group; false when it could not.
bool BecomeOtherUser(gid_t group);

// As root: makes the test folder the installation of a group of its own, of which "nobody" can be made a
// member (RunAsOtherUser with that group): the config root gets the group and the folder lets others
// through. The group.
gid_t MakeGroupInstallation(const std::string& root);

// Binds and listens on [::]:port for IPv6 alone, as another program would to take the IPv6 side of a port
// held for IPv4 only; in a child process, as "nobody" when this one can become it (RunAsOtherUser). 0 when
// it got the port, else the error (EADDRINUSE when the port is held on both sides).
int TakeIpv6Side(int port);

// Starts a child that only sleeps for seconds: a live process of this machine to hold a claim or a lease
// in a test. False when it could not be started.
bool StartSleeper(platform::ChildProcess& child, int seconds);

// Kills every process below root at once, the deepest first, as a power cut or the kill of a service's whole
// group does (SIGKILL: none of them acts on another's end); processes of the program file spared run on. Root
// itself is its parent's to kill and reap. The processes of spared found below root.
std::vector<pid_t> KillBelow(pid_t root, const std::string& spared = "");

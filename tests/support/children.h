#pragma once
// Jobs run at once in forked child processes, as separate programs sharing a database would.
#include <functional>
#include <string>
#include <vector>

// Each job runs in a child of its own, which ends with the job's result; the children's exit codes
// in the order of the jobs (-1 for a child that did not exit normally).
std::vector<int> RunInChildren(const std::vector<std::function<int()>>& jobs);

// The other local user of a test: only a test running as root can become one ("nobody" in a child).
// Empty when it can, else why not (the test skips with that text).
std::string WhyNoOtherUser();
// Runs job in a child process that dropped every right to "nobody"; the child's exit code, -1 when it did
// not end normally, -2 when the drop failed.
int RunAsOtherUser(const std::function<int()>& job);

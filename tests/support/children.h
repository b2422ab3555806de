#pragma once
// Jobs run at once in forked child processes, as separate programs sharing a database would.
#include <functional>
#include <vector>

// Each job runs in a child of its own, which ends with the job's result; the children's exit codes
// in the order of the jobs (-1 for a child that did not exit normally).
std::vector<int> RunInChildren(const std::vector<std::function<int()>>& jobs);

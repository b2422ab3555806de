#pragma once
// The processor's own memory check.
#include <cstdint>
#include <functional>
#include <string>

// The resident set of the process described by a /proc status file, in bytes. Returns 0, or an error
// number when the file cannot be read or has no VmRSS line.
int ReadWorkingSet(std::uint64_t& bytes, const std::string& statusPath = "/proc/self/status");

// 0 when the working set is at most the limit, 8 when it is above (postClose has then been called so
// that the processor closes itself), or the error number of ReadWorkingSet.
int CheckWorkingMemory(std::uint64_t& workingSet, const std::function<void()>& postClose,
                       const std::string& statusPath = "/proc/self/status");

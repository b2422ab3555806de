// The processor's own memory check, from the kernel's status file of the process.
#include "processor/working_memory.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "processor/form_x.h"

int ReadWorkingSet(std::uint64_t& bytes, const std::string& statusPath) {
  bytes = 0;
  std::ifstream in(statusPath);
  // The stream need not set errno, so ENOENT stands in: a failed open must not return 0, which
  // means success.
  if (!in) return errno != 0 ? errno : ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    // Extraction skips the tab and blanks after the six characters of the label.
    std::istringstream fields(line.substr(6));
    std::uint64_t kb = 0;
    std::string unit;
    if (!(fields >> kb >> unit) || unit != "kB") return EINVAL;
    // With the unit checked above, 488282 kB gives 500,000,768 bytes.
    bytes = kb * 1024;
    return 0;
  }
  return ENODATA;
}

int CheckWorkingMemory(std::uint64_t& workingSet, const std::function<void()>& postClose,
                       const std::string& statusPath) {
  workingSet = 0;
  const int error = ReadWorkingSet(workingSet, statusPath);
  if (error != 0) return error;
  if (workingSet <= kWorkingSetLimit) return 0;
  // The callback may be empty; the result is 8 either way, and a working set equal to the limit
  // passes.
  if (postClose) postClose();
  return 8;
}

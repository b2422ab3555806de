/*
 * Checks the memory reading against the running process and the limit decision against a small
 * status file, rewritten for each case. The cases lie on either side of the limit or lack a usable
 * VmRSS line, and the close callback is counted in each.
 */
#include "processor/working_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(WorkingMemory, ReadsTheOwnResidentSet) {
  std::uint64_t bytes = 0;
  ASSERT_EQ(ReadWorkingSet(bytes), 0);
  EXPECT_GT(bytes, 0u);
}

TEST(WorkingMemory, ClosesOnlyAboveTheLimit) {
  const fs::path status = fs::temp_directory_path() / ("brindle_status_" + std::to_string(::getpid()));
  struct Case {
    const char* vmRss;
    int result;
    std::uint64_t bytes;
  };
  // 488281 kB is just below 500,000,000 bytes, 488282 kB just above.
  const Case cases[] = {{"VmRSS:\t  488281 kB", 0, 488281ull * 1024},
                        {"VmRSS:\t  488282 kB", 8, 488282ull * 1024},
                        {"VmSize:\t 10 kB", ENODATA, 0},
                        {"VmRSS:\t lots", EINVAL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vmRss);
    // The temporary stream closes at the end of this statement, so the check reads a complete
    // file.
    std::ofstream(status) << "Name:\tbrindle\n" << c.vmRss << "\nThreads:\t3\n";
    int posted = 0;
    // Starts at 1, so the zero expected of the failing cases shows that the check resets it.
    std::uint64_t bytes = 1;
    EXPECT_EQ(CheckWorkingMemory(bytes, [&] { ++posted; }, status.string()), c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(posted, c.result == 8 ? 1 : 0);
  }
  fs::remove(status);
  std::uint64_t bytes = 1;
  EXPECT_EQ(CheckWorkingMemory(bytes, nullptr, status.string()), ENOENT);
}

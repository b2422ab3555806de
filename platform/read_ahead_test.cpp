#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(ReadAhead, GivesEachFileAsReadWhateverTheOrderAndSaysFailuresAsTheyStandNow) {
  TempRoot dir;
  // A window of two files and a few bytes: most files wait for the one before them to be taken.
  cREADAHEAD files(100, 2, 8);
  std::string expected[6];
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    expected[i] = std::string(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i));
    paths.push_back(dir / std::to_string(i));
    WriteWholeFile(paths.back(), expected[i]);
  }
  files.Add(paths);
  std::string data;
  int error = -1;
  for (int i : {0, 1, 2}) {
    ASSERT_TRUE(files.Read(dir / std::to_string(i), data, &error)) << i;
    EXPECT_EQ(data, expected[i]);
    EXPECT_EQ(error, 0);
  }
  // One never added is read where it lies; one passed over is let go, and the next ones still come.
  ASSERT_TRUE(files.Read(dir / "0", data, &error));
  EXPECT_EQ(data, expected[0]);
  ASSERT_TRUE(files.Read(dir / "4", data, &error));
  EXPECT_EQ(data, expected[4]);
  ASSERT_TRUE(files.Read(dir / "5", data, &error));
  EXPECT_EQ(data, expected[5]);

  // A file that is not there fails, and is read again once it is; one over the limit is refused.
  files.Add({dir / "later"});
  EXPECT_FALSE(files.Read(dir / "later", data, &error));
  EXPECT_EQ(error, ENOENT);
  WriteWholeFile(dir / "later", "now");
  files.Add({dir / "later"});
  ASSERT_TRUE(files.Read(dir / "later", data, &error));
  EXPECT_EQ(data, "now");
  WriteWholeFile(dir / "large", std::string(101, 'x'));
  files.Add({dir / "large"});
  EXPECT_FALSE(files.Read(dir / "large", data, &error));
  EXPECT_EQ(error, EFBIG);

  // Files added and never taken do not hold up the end.
  files.Add(paths);
}

}  // namespace
}  // namespace platform

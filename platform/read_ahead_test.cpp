#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// What is no plain file is refused at once, with its own error, read ahead or not: a FIFO without a
// writer would hold the reader for good. A file read gives its state as read, which tells it from the
// same path once the file was rewritten or replaced.
TEST(ReadAhead, RefusesWhatIsNoPlainFileAndGivesTheStateOfWhatItRead) {
  TempRoot dir;
  const std::string fifo = dir / "fifo_e.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir((dir / "folder").c_str(), 0700);
  WriteWholeFile(dir / "plain", "12.40");
  // A link at a file's name is not followed: whoever put it there would have the reader read any file
  // it may read, and take it in as that file.
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link_e.txt").c_str()), 0);
  cREADAHEAD files(100);
  files.Add({fifo, dir / "link_e.txt", dir / "folder", dir / "plain"});
  std::string data;
  int error = 0;
  EXPECT_FALSE(files.Read(fifo, data, &error));
  EXPECT_EQ(error, kNotPlainFile);
  EXPECT_EQ(ReadErrorText(error), "not a plain file (a FIFO, a device or a socket)");
  EXPECT_FALSE(files.Read(dir / "link_e.txt", data, &error));
  EXPECT_EQ(error, kLinkNotFollowed);
  EXPECT_EQ(ReadErrorText(error), "a symbolic link, which is not followed");
  EXPECT_EQ(data, "");
  EXPECT_FALSE(files.Read(dir / "folder", data, &error));
  EXPECT_EQ(error, EISDIR);
  sFILESTAMP read, now;
  ASSERT_TRUE(files.Read(dir / "plain", data, &error, &read));
  ASSERT_TRUE(StampOf(dir / "plain", now));
  EXPECT_EQ(read, now);
  EXPECT_EQ(read.size, 5);

  WriteWholeFile(dir / "other", "13.40");
  ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "plain").c_str()), 0);
  ASSERT_TRUE(StampOf(dir / "plain", now));
  EXPECT_NE(read, now);
  EXPECT_FALSE(ReadPlainFile(fifo, data, &error));
  EXPECT_EQ(error, kNotPlainFile);
}

}  // namespace
}  // namespace platform

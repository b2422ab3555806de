/*
 * Runs the real clean-up thread over files with back-dated modification times and checks which of
 * them are left. The fixture gives each test its own folder under the system's temporary one, and
 * Touch creates a file there and passes it to SetAge. Each test then builds a thread, resumes it
 * and waits for its end before looking at the folder, since the deletions happen on that thread.
 */
#include "processor/clean_thread.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CleanThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("brindle_clean_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file last written at noon, local time, the given number of calendar days ago.
  static void Touch(const fs::path& path, int daysAgo) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "line\n";
    SetAge(path, daysAgo);
  }
  static void SetAge(const fs::path& path, int daysAgo) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The day may drop to zero or below; mktime carries it into earlier months. On 3 March, five
    // days back gives day -2, which becomes 26 February in a year of 365 days.
    local.tm_mday -= daysAgo;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out daylight saving for the target date instead of keeping today's flag,
    // which could shift the hour.
    local.tm_isdst = -1;
    const std::time_t then = std::mktime(&local);
    struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  fs::path root_;
};

TEST_F(CleanThreadTest, RetentionCountsCalendarDays) {
  struct Case {
    int keep;
    int age;
    bool deleted;
  };
  // The pairs lie on both sides of the limit: an age equal to the retention stays, one day more
  // goes. Zero and negative retentions delete nothing.
  const Case cases[] = {{120, 121, true}, {120, 120, false}, {1, 2, true}, {1, 1, false}, {1, 0, false},
                        {0, 400, false},  {-5, 400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep) + " age " + std::to_string(c.age));
    const fs::path file = root_ / "xlog20240101.txt";
    Touch(file, c.age);
    TCleanThread thread({root_.string()}, c.keep);
    ASSERT_TRUE(thread.Resume());
    thread.WaitFor();
    EXPECT_EQ(!fs::exists(file), c.deleted);
    fs::remove(file);
  }
}

TEST_F(CleanThreadTest, OnlyTextFilesDirectlyInEachFolderGo) {
  const fs::path data = root_ / "Quenbrook";
  const fs::path platform = root_ / "Ostrel";
  const fs::path proxy = root_ / "MyProxy";
  Touch(data / "xlog20200101.txt", 200);
  Touch(data / "notes.TXT", 200);         // not a log, but old text: goes too
  Touch(data / "catalog.db3", 200);       // not text
  Touch(data / "today.txt", 0);
  Touch(data / "sub" / "old.txt", 200);   // inside a subfolder
  fs::create_directories(data / "folder.txt");
  // Old and ending in .txt, this folder passes the name and age tests, so the directory check
  // alone keeps it.
  SetAge(data / "folder.txt", 200);
  Touch(platform / "sql3log20200101.txt", 300);
  Touch(proxy / "proxy.txt", 300);

  TCleanThread thread({data.string(), platform.string(), proxy.string(), (root_ / "missing").string()}, 120);
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();

  EXPECT_FALSE(fs::exists(data / "xlog20200101.txt"));
  EXPECT_FALSE(fs::exists(data / "notes.TXT"));
  EXPECT_TRUE(fs::exists(data / "catalog.db3"));
  EXPECT_TRUE(fs::exists(data / "today.txt"));
  EXPECT_TRUE(fs::exists(data / "sub" / "old.txt"));
  EXPECT_TRUE(fs::is_directory(data / "folder.txt"));
  EXPECT_FALSE(fs::exists(platform / "sql3log20200101.txt"));
  EXPECT_FALSE(fs::exists(proxy / "proxy.txt"));
}

TEST_F(CleanThreadTest, TerminateRequestStopsBeforeAnyDeletion) {
  Touch(root_ / "a" / "old1.txt", 200);
  Touch(root_ / "b" / "old2.txt", 200);
  TCleanThread thread({(root_ / "a").string(), (root_ / "b").string()}, 10);
  // The request is made before the thread runs, so it already stands when Execute begins and the
  // loop in CleanupLogs ends before reading an entry.
  thread.Terminate();
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();
  EXPECT_TRUE(fs::exists(root_ / "a" / "old1.txt"));
  EXPECT_TRUE(fs::exists(root_ / "b" / "old2.txt"));
}

}  // namespace

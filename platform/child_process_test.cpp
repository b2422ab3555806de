// The pid files through which a restarted program finds a child an earlier run of it left running.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class NotedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qnp" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(NotedProcessTest, ARunningChildIsFoundUntilItEndsOrIsKilled) {
  platform::ChildProcess child;
  platform::SpawnRequest request;
  request.argv = {"sleep", "30"};
  request.capture = false;
  ASSERT_TRUE(child.Start(request, nullptr));
  ASSERT_TRUE(platform::NoteProcess(folder.string(), "sender-1-a.pid", child.Pid()));
  EXPECT_EQ(fs::status(folder / "sender-1-a.pid").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  // A pid that names some other process now (its start time differs) is not the child.
  std::ofstream(folder / "sender-1-b.pid") << ::getpid() << " 1\n";
  std::ofstream(folder / "other-1-c.pid") << child.Pid() << "\n";

  const auto noted = platform::NotedProcesses(folder.string(), "sender-1-");
  ASSERT_EQ(noted.size(), 2u);
  for (const auto& p : noted) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(platform::NotedProcessRuns(p), p.pid == child.Pid());
  }
  for (const auto& p : noted) platform::KillNotedProcess(p);
  EXPECT_TRUE(platform::ProcessStartTime(::getpid()).size() > 0);  // this process was not touched
  child.CheckEnded();
  while (!child.CheckEnded()) ::usleep(10000);
  for (const auto& p : noted) EXPECT_FALSE(platform::NotedProcessRuns(p));
}

TEST_F(NotedProcessTest, APlantedLinkIsNeitherWrittenThroughNorRead) {
  const fs::path target = folder / "target";
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, folder / "sender-1-x.pid");
  int error = 0;
  EXPECT_FALSE(platform::NoteProcess(folder.string(), "sender-1-x.pid", ::getpid(), &error));
  EXPECT_EQ(error, ELOOP);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "untouched");
  EXPECT_TRUE(platform::NotedProcesses(folder.string(), "sender-1-").empty());
}

}  // namespace

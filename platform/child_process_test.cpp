// The pid files through which a restarted program finds a child an earlier run of it left running.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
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

// The run folder is the installation group's: what another member plants there names no process to wait for
// or kill, and no file of theirs is emptied or opened for writing through a second name.
TEST_F(NotedProcessTest, PlantedNotesNameNoProcess) {
  const std::string initStart = platform::ProcessStartTime(1);
  std::ofstream(folder / "sender-1-init.pid") << "1 " << initStart << "\n";
  std::ofstream(folder / "sender-1-nostart.pid") << ::getpid() << "\n";
  ASSERT_EQ(::mkfifo((folder / "sender-1-fifo.pid").c_str(), 0660), 0);  // would block a plain open
  if (::geteuid() == 0) {
    std::ofstream(folder / "sender-1-other.pid") << ::getpid() << " " << platform::ProcessStartTime(::getpid()) << "\n";
    ASSERT_EQ(::chown((folder / "sender-1-other.pid").c_str(), 65534, 65534), 0);
  }
  const auto noted = platform::NotedProcesses(folder.string(), "sender-1-");
  for (const auto& p : noted) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(p.path.find("fifo"), std::string::npos);
    EXPECT_EQ(p.path.find("other"), std::string::npos);
    EXPECT_FALSE(platform::NotedProcessRuns(p));
    EXPECT_FALSE(platform::NotedProcessIsOwnChild(p));
    platform::KillNotedProcess(p);
  }
  EXPECT_EQ(noted.size(), 2u);
  EXPECT_FALSE(platform::ProcessStartTime(::getpid()).empty());  // still here

  // A second name of someone's file is neither emptied nor written.
  const fs::path theirs = folder / "theirs";
  std::ofstream(theirs) << "kept";
  fs::create_hard_link(theirs, folder / "sender-1-link.pid");
  EXPECT_FALSE(platform::NoteProcess(folder.string(), "sender-1-link.pid", ::getpid()));
  std::ifstream in(theirs);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

// A command this process started itself is told from one an earlier run left behind.
TEST_F(NotedProcessTest, OwnChildIsToldFromAnEarlierRunsCommand) {
  platform::ChildProcess child;
  platform::SpawnRequest request;
  request.argv = {"sleep", "30"};
  request.capture = false;
  ASSERT_TRUE(child.Start(request, nullptr));
  ASSERT_TRUE(platform::NoteProcess(folder.string(), "sender-1-own.pid", child.Pid()));
  // An orphan of an earlier run: a grandchild, whose parent is not this process.
  std::string out, err;
  int code = 0;
  platform::SpawnRequest orphan;
  orphan.argv = {"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"};
  ASSERT_TRUE(platform::RunAndCapture(orphan, 10000, out, err, code, nullptr));
  const pid_t orphanPid = static_cast<pid_t>(std::stol(out));
  ASSERT_TRUE(platform::NoteProcess(folder.string(), "sender-1-orphan.pid", orphanPid));

  for (const auto& p : platform::NotedProcesses(folder.string(), "sender-1-")) {
    SCOPED_TRACE(p.path);
    EXPECT_TRUE(platform::NotedProcessRuns(p));
    EXPECT_EQ(platform::NotedProcessIsOwnChild(p), p.pid == child.Pid());
    platform::KillNotedProcess(p);
  }
  while (!child.CheckEnded()) ::usleep(10000);
}

}  // namespace

// The pid files through which a restarted program finds a child an earlier run of it left running.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/children.h"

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

// Until the process runs the program (a background job of a shell is noted before its exec, else).
void AwaitProgram(pid_t pid, const std::string& program) {
  for (int i = 0; i < 500; ++i) {
    const std::string exe = platform::ProcessExecutable(pid);
    if (exe.size() >= program.size() && exe.compare(exe.size() - program.size(), program.size(), program) == 0) return;
    ::usleep(10000);
  }
  ADD_FAILURE() << pid << " does not run " << program;
}

// A sleep that is not this process's child to wait for: of another user when one can be had.
pid_t StartVictim(bool otherUser) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (otherUser && !BecomeOtherUser(static_cast<gid_t>(-1))) _exit(1);
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(1);
  }
  AwaitProgram(pid, "sleep");
  return pid;
}

TEST_F(NotedProcessTest, ARunningChildIsFoundUntilItEndsOrIsKilled) {
  platform::ChildProcess child;
  platform::SpawnRequest request;
  request.argv = {"sleep", "30"};
  request.capture = false;
  ASSERT_TRUE(child.Start(request, nullptr));
  ASSERT_TRUE(platform::NoteProcess(folder.string(), "sender-1-a.pid", child.Pid()));
  // Nobody else may write it: a member of the group could otherwise name a process of their choice.
  EXPECT_EQ(fs::status(folder / "sender-1-a.pid").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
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
  AwaitProgram(orphanPid, "sleep");
  ASSERT_TRUE(platform::NoteProcess(folder.string(), "sender-1-orphan.pid", orphanPid));

  for (const auto& p : platform::NotedProcesses(folder.string(), "sender-1-")) {
    SCOPED_TRACE(p.path);
    EXPECT_TRUE(platform::NotedProcessRuns(p));
    EXPECT_EQ(platform::NotedProcessIsOwnChild(p), p.pid == child.Pid());
    platform::KillNotedProcess(p);
  }
  while (!child.CheckEnded()) ::usleep(10000);
}

// A second name of one of our notes, or a note naming a process that is not the command it noted (another
// user's, another program), never gets a process signalled; a member of the group cannot rewrite a note.
TEST_F(NotedProcessTest, ASecondNameOrAnotherProcessIsNeverSignalled) {
  const bool asRoot = WhyNoOtherUser().empty();
  const pid_t theirs = StartVictim(asRoot);
  const pid_t ours = StartVictim(false);
  const fs::path noteA = folder / "sender-1-a.pid";
  const fs::path noteB = folder / "sender-1-b.pid";
  auto write = [](const fs::path& note, pid_t pid, const std::string& program) {
    std::ofstream(note, std::ios::trunc) << pid << " " << platform::ProcessStartTime(pid) << " " << program << "\n";
  };
  struct Case {
    const char* what;
    pid_t pid;
    bool secondName;
    bool groupWritable;
    std::string program;  // empty: the process's own
  } cases[] = {
      {"a second name naming another's process", theirs, true, false, ""},
      {"a second name naming a process of ours", ours, true, false, ""},
      {"a note others may write", ours, false, true, ""},
      {"a note naming another program", ours, false, false, "/usr/bin/other"},
      {"a note naming another user's process", theirs, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pid == theirs && !asRoot && !c.secondName) continue;  // no other user: it would be ours
    ASSERT_TRUE(platform::NoteProcess(folder.string(), noteA.filename().string(), c.pid));
    if (c.secondName) fs::create_hard_link(noteA, noteB);
    write(c.secondName ? noteB : noteA, c.pid, c.program.empty() ? platform::ProcessExecutable(c.pid) : c.program);
    if (c.groupWritable) ::chmod(noteA.c_str(), 0660);
    for (const auto& p : platform::NotedProcesses(folder.string(), "sender-1-")) {
      EXPECT_FALSE(platform::NotedProcessRuns(p)) << p.path;
      platform::KillNotedProcess(p);
    }
    fs::remove(noteA);
    fs::remove(noteB);
    ::usleep(20000);
    EXPECT_EQ(::kill(theirs, 0), 0);
    EXPECT_EQ(::waitpid(ours, nullptr, WNOHANG), 0);
  }
  if (asRoot) {
    // A member of the installation's group may not write a note of the processor's.
    const gid_t group = 47047;
    ASSERT_TRUE(platform::NoteProcess(folder.string(), noteA.filename().string(), ours));
    ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01770), 0);
    ASSERT_EQ(::chown(noteA.c_str(), 0, group), 0);
    const std::string path = noteA.string();
    EXPECT_EQ(RunAsOtherUser([path] { return ::open(path.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1; }, group), 0);
  }
  for (const pid_t pid : {theirs, ours}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

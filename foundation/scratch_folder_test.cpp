#include "foundation/scratch_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "platform/special_folders.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// A run's scratch folder is private and stays while the run lives, whoever sweeps; one a killed run left
// (no longer locked) goes with the next sweep, and a link with a scratch folder's name is not followed.
TEST(ScratchFolder, PrivateWhileItsRunLivesAndSweptAfter) {
  TempRoot root;
  const std::string temp = platform::TempFolder();
  fs::create_directories(temp);
  fs::create_directories(root / "elsewhere");
  WriteWholeFile(root / "elsewhere/kept.txt", "kept");
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (temp + "/qb-999999999-link12").c_str()), 0);
  // As a killed run leaves it: a folder with the job's data and nobody holding it.
  const std::string dead = temp + "/qb-999999999-dead12";
  fs::create_directories(dead);
  ::chmod(dead.c_str(), 0700);
  WriteWholeFile(dead + "/1.pr2", "print data");
  std::string first, second;
  {
    cSCRATCHDIR live;
    first = live.NewFile("pr2");
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(fs::exists(dead)) << "made after a sweep";
    struct stat folder {};
    ASSERT_EQ(::stat(live.Path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::path(first).parent_path().string(), live.Path());
    EXPECT_EQ(fs::path(live.Path()).filename().string().rfind("qb-" + std::to_string(::getpid()) + "-", 0), 0u);
    {
      cSCRATCHDIR other;
      second = other.NewFile("xmp");
      ASSERT_FALSE(second.empty());
      EXPECT_NE(fs::path(second).parent_path(), fs::path(first).parent_path());
      EXPECT_EQ(SweepScratchFolders(temp), 0);
      EXPECT_TRUE(fs::exists(first)) << "a live run's folder is never swept";
      EXPECT_EQ(live.NewFile("pr2"), live.Path() + "/2.pr2");
      EXPECT_FALSE(live.Create("2.pr2")) << "a name already there is not opened again";
    }
    EXPECT_FALSE(fs::exists(fs::path(second).parent_path()));
    EXPECT_TRUE(fs::exists(first));
  }
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));
  EXPECT_EQ(ReadWholeFile(root / "elsewhere/kept.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(temp + "/qb-999999999-link12"));
}

// The temporary folder may be the machine's shared one: the sweep takes only the caller's private folders
// named as scratch folders are, whose maker has ended, and leaves everything else there as it is.
TEST(ScratchFolder, TheSweepTakesOnlyWhatEndedProcessesLeft) {
  TempRoot root;
  const std::string temp = platform::TempFolder();
  fs::create_directories(temp);
  auto folder = [&](const std::string& name, unsigned mode) {
    fs::create_directories(temp + "/" + name);
    WriteWholeFile(temp + "/" + name + "/data", "data");
    ::chmod((temp + "/" + name).c_str(), mode);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool swept;
  } cases[] = {
      {"qb-999999999-dead12", [&] { folder("qb-999999999-dead12", 0700); }, true},
      {"qb-conv-dead12", [&] { folder("qb-conv-dead12", 0700); }, true},  // a conversion's, of earlier versions
      // A live process that holds no lock (an earlier version's): its being alive keeps its folder.
      {"qb-<this process>-nolock", [&] { folder("qb-" + std::to_string(::getpid()) + "-nolck1", 0700); }, false},
      {"qb-82 (not a scratch name)", [&] { folder("qb-82", 0700); }, false},
      {"qb-review", [&] { folder("qb-review", 0700); }, false},
      {"qb-999999999-short", [&] { folder("qb-999999999-abc", 0700); }, false},
      {"qb-12x-abcdef", [&] { folder("qb-12x-abcdef", 0700); }, false},
      {"a folder others may enter", [&] { folder("qb-999999999-open12", 0755); }, false},
      {"a plain file", [&] { WriteWholeFile(temp + "/qb-999999999-file12", "data"); }, false},
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directories(root / "elsewhere");
         WriteWholeFile(root / "elsewhere/data", "data");
         ::chmod((root / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root / "elsewhere", temp + "/qb-999999999-link12");
       },
       false},
      {"another user's folder",
       [&] {
         folder("qb-999999999-their1", 0700);
         ::chown((temp + "/qb-999999999-their1").c_str(), ::geteuid() + 4711, static_cast<gid_t>(-1));
       },
       ::geteuid() != 0},  // a test not run as root cannot give a folder away: then it is its own
  };
  for (const Case& c : cases) c.make();
  const auto before = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  const int removed = SweepScratchFolders(temp);
  int expected = 0;
  for (const Case& c : cases) expected += c.swept;
  EXPECT_EQ(removed, expected);
  for (const std::string& name : before) {
    const bool swept = name == "qb-999999999-dead12" || name == "qb-conv-dead12" ||
                       (name == "qb-999999999-their1" && ::geteuid() != 0);
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::exists(fs::symlink_status(temp + "/" + name)), !swept);
  }
  EXPECT_EQ(ReadWholeFile(root / "elsewhere/data"), "data");
  EXPECT_EQ(ReadWholeFile(temp + "/qb-82/data"), "data");
}

// A process killed with its scratch files made: what it made goes with the other kind's next folder, either
// way round (the folder of a process's scratch files, and a conversion's own).
TEST(ScratchFolder, WhatAKilledProcessLeftGoesWithTheNextFolderOfEitherKind) {
  struct Case {
    const char* what;
    bool childPerProcess;  // the killed child made its files with MakeTempFileName, else in its own cSCRATCHDIR
  } cases[] = {{"the process's scratch folder, swept by a conversion's", true},
               {"a conversion's folder, swept by the process's scratch folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      std::string made;
      if (c.childPerProcess) {
        made = MakeTempFileName("txt");
      } else {
        auto* scratch = new cSCRATCHDIR;  // never ended: the process is killed with it
        made = scratch->NewFile("pr2");
      }
      made += "\n";
      if (::write(pipeFds[1], made.data(), made.size()) < 0) _exit(1);
      for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    std::string made;
    char byte;
    while (::read(pipeFds[0], &byte, 1) == 1 && byte != '\n') made += byte;
    ::close(pipeFds[0]);
    ASSERT_FALSE(made.empty());
    WriteWholeFile(made, "the job's data");
    const std::string left = fs::path(made).parent_path().string();
    EXPECT_EQ(fs::path(left).filename().string().rfind("qb-" + std::to_string(child) + "-", 0), 0u) << left;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(made));
    std::string mine;
    cSCRATCHDIR conversion;
    if (c.childPerProcess) {
      mine = conversion.NewFile("pr2");
    } else {
      mine = MakeTempFileName("txt");
    }
    ASSERT_FALSE(mine.empty());
    EXPECT_FALSE(fs::exists(left)) << "left by the killed process";
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_NE(fs::path(mine).parent_path().string(), left);
    if (!c.childPerProcess) ::unlink(mine.c_str());
  }
}

}  // namespace

#include "printconv/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/special_folders.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

// A run's scratch folder is private and stays while the run lives, whoever sweeps; one a killed run left
// (no longer locked) goes with the next sweep, and a link with a scratch folder's name is not followed.
TEST(ScratchFolder, PrivateWhileItsRunLivesAndSweptAfter) {
  TempRoot root;
  const std::string temp = platform::TempFolder();
  fs::create_directories(temp);
  fs::create_directories(root / "elsewhere");
  WriteWholeFile(root / "elsewhere/kept.txt", "kept");
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (temp + "/" + kScratchPrefix + "link").c_str()), 0);
  // As a killed run leaves it: a folder with the job's data and nobody holding it.
  fs::create_directories(temp + "/" + kScratchPrefix + "dead12");
  WriteWholeFile(temp + "/" + kScratchPrefix + "dead12/1.pr2", "print data");
  std::string first, second;
  {
    cSCRATCHDIR live;
    first = live.NewFile("pr2");
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(fs::exists(temp + "/" + kScratchPrefix + "dead12")) << "made after a sweep";
    struct stat folder {};
    ASSERT_EQ(::stat(live.Path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::path(first).parent_path().string(), live.Path());
    {
      cSCRATCHDIR other;
      second = other.NewFile("xmp");
      ASSERT_FALSE(second.empty());
      EXPECT_NE(fs::path(second).parent_path(), fs::path(first).parent_path());
      EXPECT_EQ(SweepScratchFolders(temp), 0);
      EXPECT_TRUE(fs::exists(first)) << "a live run's folder is never swept";
      EXPECT_EQ(live.NewFile("pr2"), live.Path() + "/2.pr2");
    }
    EXPECT_FALSE(fs::exists(fs::path(second).parent_path()));
    EXPECT_TRUE(fs::exists(first));
  }
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));
  EXPECT_EQ(ReadWholeFile(root / "elsewhere/kept.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(temp + "/" + kScratchPrefix + "link"));
}

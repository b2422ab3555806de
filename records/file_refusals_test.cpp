#include "records/file_refusals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/special_folders.h"
#include "records/etxt_intake.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

struct DayFor {
  explicit DayFor(std::chrono::sys_days day) {
    SetIntakeTodaySource([day] { return day; });
  }
  ~DayFor() { SetIntakeTodaySource(nullptr); }
};

std::string SaidFile() { return platform::RunFolder() + "/said_today"; }

std::string Read(const std::string& path) {
  std::string text;
  platform::ReadWholeFile(path, text);
  return text;
}

// Makes the process look at its run folder's memory anew, as another process would: a look at another
// root's memory, then back.
void LookAgain() {
  TempRoot other;
  fs::create_directories(platform::RunFolder());
  (void)FirstTimeToday("a look elsewhere");
}

}  // namespace

// The once-a-day memory that the processes of an installation share believes only a file of today in the
// installation's hands: a day later than today (written while the clock was ahead) or garbage starts it
// anew, a line written after an unfinished one is never joined to it, and a file of another owner is
// replaced, never read.
TEST(SaidToday, OnlyTodaysMemoryOfTheInstallationIsBelieved) {
  using namespace std::chrono;
  const DayFor day(sys_days{year{2024} / 6 / 1});
  const TempRoot root;
  fs::create_directories(platform::RunFolder());
  struct Case {
    const char* name;
    std::string planted;
  };
  const Case cases[] = {
      {"a day later than today", "D 2099-12-31\n"},
      {"garbage", std::string("\x01\xFFgarbage") + '\0' + " without a line end"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ReplaceFileAtomically(SaidFile(), c.planted);
    LookAgain();
    const std::string what = "said once " + std::to_string(++n);
    EXPECT_TRUE(FirstTimeToday(what));
    const std::string text = Read(SaidFile());
    EXPECT_EQ(text.rfind("D 2024-06-01\n", 0), 0u) << text;
    // Another process (a fresh look) knows it was said.
    LookAgain();
    EXPECT_FALSE(FirstTimeToday(what));
  }

  // Today's header with an unfinished last line: what is written next is a line of its own.
  platform::ReplaceFileAtomically(SaidFile(), "D 2024-06-01\nW unfinished");
  LookAgain();
  EXPECT_TRUE(FirstTimeToday("after an unfinished line"));
  LookAgain();
  EXPECT_FALSE(FirstTimeToday("after an unfinished line"));
  const std::string text = Read(SaidFile());
  EXPECT_EQ(text.rfind("D 2024-06-01\nW unfinished\nW ", 0), 0u) << text;

  // A file of a user outside the installation, saying it was said: not believed, and replaced.
  if (::geteuid() != 0) return;  // only root can give a file away
  EXPECT_TRUE(FirstTimeToday("planted"));
  ASSERT_EQ(::chown(SaidFile().c_str(), 65534, 65534), 0);
  LookAgain();
  EXPECT_TRUE(FirstTimeToday("planted"));
  struct stat st {};
  ASSERT_EQ(::stat(SaidFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(Read(SaidFile()).find("W unfinished"), std::string::npos);
}

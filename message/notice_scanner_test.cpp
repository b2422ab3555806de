// The notice scanner on real files in a temporary data folder.
#include "message/notice_scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <limits>

#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// A fixed local time that every notice of a test is stamped with.
std::time_t Stamp() {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 30;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
const std::string kCreated = "Δημιουργήθηκε στις 05/03/2024 10:20:30";

class NoticeScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = root / "data";
    fs::create_directories(dir);
  }
  std::string Notice(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    WriteWholeFile(path, bytes);
    const struct utimbuf times {Stamp(), Stamp()};
    ::utime(path.c_str(), &times);
    return path;
  }
  // Scans with a presenter that records each text and confirms by the answers given (then not).
  eSCANRESULT Scan(std::vector<bool> answers = {}) {
    return ScanMessages(dir, [this, answers](const std::string& text) {
      shown.push_back(text);
      return shown.size() <= answers.size() && answers[shown.size() - 1];
    });
  }

  TempRoot root;
  std::string dir;
  std::vector<std::string> shown;
};

TEST(NoticeLines, SplitAsATextListLoadsThem) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
      {"\r\n", {""}},
      {"a\n\n", {"a", ""}},
      {"a\n\rb", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitNoticeLines(c.text), c.lines) << c.text;
}

TEST(NoticeLines, CreatedLineInLocalTime) {
  EXPECT_EQ(NoticeCreatedLine(Stamp()), kCreated);
  // A time that no calendar holds gives no line.
  EXPECT_EQ(NoticeCreatedLine(std::numeric_limits<std::time_t>::max()), "");
}

// Which first lines ask the program to end and which are ordinary notices.
TEST_F(NoticeScannerTest, CloseMarkerVariants) {
  const struct {
    std::string bytes;
    bool closes;
  } cases[] = {
      {"_PELLORY_CLOSE_", true},
      {"_PELLORY_CLOSE_\r\nmore lines\r\n", true},
      {"_PELLORY_CLOSE_\n", true},
      {"_PELLORY_CLOSE_\rrest", true},
      {"_pellory_close_", false},
      {"_PELLORY_CLOSE_ ", false},
      {" _PELLORY_CLOSE_", false},
      {"_PELLORY_CLOSE", false},
      {"first\r\n_PELLORY_CLOSE_", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    shown.clear();
    const std::string path = Notice("myclose.msg", c.bytes);
    EXPECT_EQ(Scan({true}), c.closes ? eSCANRESULT::CloseRequested : eSCANRESULT::Scanned);
    // The marker is deleted when found, an ordinary notice once confirmed.
    EXPECT_FALSE(fs::exists(path));
    if (c.closes) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      std::string expected;
      for (const std::string& line : SplitNoticeLines(c.bytes)) expected += line + "\r\n";
      EXPECT_EQ(shown[0], expected + "\r\n" + kCreated + "\r\n");
    }
  }
}

TEST_F(NoticeScannerTest, EmptyNoticeShowsOnlyItsTime) {
  Notice("empty.msg", "");
  EXPECT_EQ(Scan(), eSCANRESULT::Scanned);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "\r\n" + kCreated + "\r\n");
}

TEST_F(NoticeScannerTest, UnconfirmedNoticeComesBackUntilConfirmed) {
  const std::string path = Notice("note.msg", "Η βάση δεδομένων γέμισε\r\nΚαλέστε τον τεχνικό");
  Scan({false});
  Scan({false});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0], "Η βάση δεδομένων γέμισε\r\nΚαλέστε τον τεχνικό\r\n\r\n" + kCreated + "\r\n");
  EXPECT_TRUE(fs::exists(path));
  shown.clear();
  Scan({true});
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(fs::exists(path));
  shown.clear();
  Scan();
  EXPECT_TRUE(shown.empty());
}

TEST_F(NoticeScannerTest, OnlyMsgFilesAndNoFolders) {
  Notice("a.msg", "a");
  Notice("B.MSG", "b");
  Notice("c.msg.txt", "c");
  Notice("d.txt", "d");
  fs::create_directories(dir + "/folder.msg");
  EXPECT_EQ(Scan({true, true}), eSCANRESULT::Scanned);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].substr(0, 3), "a\r\n");
  EXPECT_EQ(shown[1].substr(0, 3), "b\r\n");
  EXPECT_TRUE(fs::exists(dir + "/c.msg.txt") && fs::exists(dir + "/d.txt") && fs::is_directory(dir + "/folder.msg"));
}

// Notices before the marker are shown; those after it wait for the next start.
TEST_F(NoticeScannerTest, CloseMarkerAfterOtherNotices) {
  Notice("a.msg", "first");
  Notice("b.msg", "_PELLORY_CLOSE_");
  const std::string later = Notice("c.msg", "later");
  EXPECT_EQ(Scan({false}), eSCANRESULT::CloseRequested);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].substr(0, 7), "first\r\n");
  EXPECT_TRUE(fs::exists(dir + "/a.msg"));
  EXPECT_FALSE(fs::exists(dir + "/b.msg"));
  EXPECT_TRUE(fs::exists(later));
}

// A pipe named like a notice is skipped without blocking the scan; the notices after it are shown.
TEST_F(NoticeScannerTest, NoticeThatIsNoFileIsSkipped) {
  ASSERT_EQ(::mkfifo((dir + "/a_pipe.msg").c_str(), 0600), 0);
  Notice("b.msg", "after the pipe");
  EXPECT_EQ(Scan({true}), eSCANRESULT::Scanned);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].substr(0, 16), "after the pipe\r\n");
  EXPECT_TRUE(fs::exists(dir + "/a_pipe.msg"));
}

// A notice the user may not read stays for a later scan; the others are shown.
TEST_F(NoticeScannerTest, NoticeThatCannotBeReadIsSkipped) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(root.Path().c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  const std::string secret = Notice("a_secret.msg", "not for everyone");
  ::chmod(secret.c_str(), 0600);
  ::chmod(Notice("b.msg", "for all").c_str(), 0644);
  const int code = RunAsOtherUser([this] {
    shown.clear();
    if (Scan({true}) != eSCANRESULT::Scanned) return 10;
    if (shown.size() != 1 || shown[0].rfind("for all\r\n", 0) != 0) return 11;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(secret));
  EXPECT_FALSE(fs::exists(dir + "/b.msg"));
}

TEST_F(NoticeScannerTest, GreekCodePageAndUtf8Text) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xC3\xE5\xE9\xDC \xF3\xEF\xF5", "Γειά σου"},  // Windows-1253
      {"Γειά σου", "Γειά σου"},                           // UTF-8 as it is
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    const std::string path = Notice("n.msg", c.bytes);
    std::string text;
    std::time_t written = 0;
    ASSERT_TRUE(ReadNotice(path, text, written));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(written, Stamp());
  }
}

TEST_F(NoticeScannerTest, LongNoticeIsCutAtTheBound) {
  const std::string greek = "α";  // two bytes in UTF-8
  const struct {
    std::string bytes;
    std::size_t size;
  } cases[] = {
      {std::string(kMaxNoticeBytes - 1, 'x'), kMaxNoticeBytes - 1},
      {std::string(kMaxNoticeBytes, 'x'), kMaxNoticeBytes},
      {std::string(kMaxNoticeBytes + 1, 'x'), kMaxNoticeBytes},
      // A character across the bound is left out whole, and the text stays UTF-8.
      {std::string(kMaxNoticeBytes - 1, 'x') + greek + "tail", kMaxNoticeBytes - 1},
  };
  for (const auto& c : cases) {
    const std::string path = Notice("long.msg", c.bytes);
    std::string text;
    std::time_t written = 0;
    ASSERT_TRUE(ReadNotice(path, text, written));
    EXPECT_EQ(text.size(), c.size);
    EXPECT_EQ(text, c.bytes.substr(0, c.size));
  }
  int error = 0;
  std::string text;
  std::time_t written = 0;
  EXPECT_FALSE(ReadNotice(dir + "/missing.msg", text, written, &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace

// The live log viewer: the file tail read on from where it stopped, with its cap and day rollover; the
// polling thread against the stand-in log service; the daily version check; and the window offscreen.
#include "desktop/monitor/log_live_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/log_service.h"
#include "desktop/monitor/monitor_test_support.h"
#include "platform/registry.h"
#include "tests/support/peer_process.h"

namespace {

void Append(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << text;
}

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// Puts lines into the stand-in's store for "quenbrook".
void Feed(int port, const std::vector<std::string>& lines) {
  cLOGQUEUE queue;
  for (const std::string& l : lines) queue.Append(l);
  ASSERT_TRUE(AppendToTcpLog("quenbrook", port, queue));
}

class LiveLogTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    TMslotThread::LastCheckTick = 0;
  }
  // A thread that talks to the stand-in and never checks versions unless a test says so.
  static void Quiet(TMslotThread& t, int port) {
    t.Port = [port] { return port; };
    t.TickCount = [] { return 1000u; };
    t.QueryVersion = [](std::string&) { return false; };
  }
};

TEST_F(LiveLogTest, FileTailReadsOnFromItsPositionKeepsTheLast200AndStartsAfreshOnANewDay) {
  const std::string day1 = *root / "xlog20240305.txt", day2 = *root / "xlog20240306.txt";
  WriteWholeFile(day1, Lines(1, 250));
  cFILETAIL tail;
  ASSERT_TRUE(tail.Refresh(day1));
  ASSERT_EQ(tail.Lines().size(), 200u);
  EXPECT_EQ(tail.Lines().front(), "line 51");
  EXPECT_EQ(tail.Lines().back(), "line 250");
  EXPECT_EQ(tail.Position(), std::filesystem::file_size(day1));

  // Only what was added is read; a line without its end waits for it.
  Append(day1, "line 251\r\nline 2");
  ASSERT_TRUE(tail.Refresh(day1));
  EXPECT_EQ(tail.Lines().back(), "line 251");
  EXPECT_EQ(tail.Lines().front(), "line 52");
  EXPECT_EQ(tail.Position(), std::filesystem::file_size(day1) - 6);
  Append(day1, "52\r\n");
  ASSERT_TRUE(tail.Refresh(day1));
  EXPECT_EQ(tail.Lines().back(), "line 252");
  EXPECT_EQ(tail.Lines().size(), 200u);
  EXPECT_EQ(tail.Text().substr(0, 9), "line 53\r\n");

  // Midnight: the new day's file starts afresh, or shows nothing while it does not exist yet.
  EXPECT_FALSE(tail.Refresh(day2));
  EXPECT_TRUE(tail.Lines().empty());
  WriteWholeFile(day2, Lines(1, 3));
  ASSERT_TRUE(tail.Refresh(day2));
  EXPECT_EQ(tail.Text(), Lines(1, 3));

  // A file cut back is read from its start; Erase reads the whole file again.
  WriteWholeFile(day2, "x\r\n");
  ASSERT_TRUE(tail.Refresh(day2));
  EXPECT_EQ(tail.Text(), "x\r\n");
  tail.Erase();
  ASSERT_TRUE(tail.Refresh(day2));
  EXPECT_EQ(tail.Text(), "x\r\n");
  EXPECT_EQ(tail.Reads(), 7);
}

// The data folder is the group's: a FIFO at a log's name (a day not yet begun) is refused at once (a
// reader that waited for a writer held the window for good), and a link there is not followed.
TEST_F(LiveLogTest, FileTailRefusesAFifoOrALinkAtTheLogsName) {
  const std::string fifo = *root / "xlog20240307.txt", link = *root / "xlog20240308.txt";
  const std::string other = *root / "private.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  WriteWholeFile(other, Lines(1, 2));
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  cFILETAIL tail;
  std::atomic<bool> done{false};
  bool read = true;
  std::thread reader([&] {
    read = tail.Refresh(fifo);
    done = true;
  });
  // A reader stuck on the FIFO is let go, so that the test fails instead of hanging.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!done) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  EXPECT_FALSE(read);
  EXPECT_FALSE(tail.Refresh(link));
  EXPECT_TRUE(tail.Lines().empty());
}

TEST_F(LiveLogTest, LogFilePathsOfEachKind) {
  EXPECT_EQ(LogFilePathFor(1, "20240305"), Env().DataDir + "/xlog20240305.txt");
  EXPECT_EQ(LogFilePathFor(2, "20240305"), Env().DataDir + "/sql3log20240305.txt");
  EXPECT_EQ(LogFilePathFor(3, "20240305"), MyGlobal.OstrelDataPath + "/log20240305.txt");
  EXPECT_EQ(LogFilePathFor(0, "20240305"), "");
  EXPECT_EQ(TodayYyyymmdd().size(), 8u);
}

TEST_F(LiveLogTest, PollsTheLogServiceFromTheLastSequence) {
  PeerProcess peer("log_service", {});
  ASSERT_GT(peer.Port(), 0);
  TMslotThread t;
  Quiet(t, peer.Port());
  std::vector<std::string> got;
  t.onLine = [&](const std::string& l) { got.push_back(l); };
  EXPECT_FALSE(t.PollLogService());  // nothing logged yet: the answer is the sequence alone
  Feed(peer.Port(), {"a", "Ελληνική γραμμή", "c"});
  ASSERT_TRUE(t.PollLogService());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "Ελληνική γραμμή", "c"}));
  EXPECT_EQ(t.lastSeq, 3);
  EXPECT_FALSE(t.PollLogService());
  Feed(peer.Port(), {"d"});
  ASSERT_TRUE(t.PollLogService());
  EXPECT_EQ(got.back(), "d");
  EXPECT_EQ(t.lastSeq, 4);
  t.lastSeq = 2;  // a tab switch starts at 0; any sequence gives the lines after it
  got.clear();
  ASSERT_TRUE(t.PollLogService());
  EXPECT_EQ(got, (std::vector<std::string>{"c", "d"}));

  PeerProcess failing("log_service", {"--mode", "fail"});
  Quiet(t, failing.Port());
  EXPECT_FALSE(t.PollLogService());
  EXPECT_EQ(t.lastSeq, 4);
  Quiet(t, 0);  // the log service switched off
  EXPECT_FALSE(t.PollLogService());
}

TEST_F(LiveLogTest, VersionCheckOnceADaySharedWithTheCompanion) {
  env->Version = "1.2.0";
  TMslotThread t;
  std::uint32_t tick = 1000;
  int queries = 0;
  std::string newest = "1.3.0";
  t.TickCount = [&] { return tick; };
  t.QueryVersion = [&](std::string& v) {
    ++queries;
    v = newest;
    return true;
  };
  std::vector<std::string> notices;
  t.OnNotice = [&](const std::string& n) { notices.push_back(n); };
  auto stored = [] {
    platform::RegistryKey key;
    std::uint32_t v = 0;
    key.Open(platform::RegHive::CurrentUser, "SOFTWARE\\Varnel Hellas\\Dunmark", platform::RegAccess::Read);
    return key.ReadDword("LastVersionCheck", v) ? v : 0u;
  };

  t.DailyVersionCheck();  // the machine has been up for a second only
  EXPECT_EQ(queries, 0);
  tick = kVersionCheckPeriodMs + 5000;
  t.DailyVersionCheck();
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(stored(), tick);
  EXPECT_EQ(notices, (std::vector<std::string>{"Υπάρχει νεότερη έκδοση: 1.3.0"}));
  tick += 1000;
  t.DailyVersionCheck();
  EXPECT_EQ(queries, 1);

  // Another program checked recently (the stored tick), even across the wrap of the 32-bit count.
  struct Case {
    std::uint32_t stored, now;
    bool asks;
  } cases[] = {{100000000u, 150000000u, false},
               {100000000u, 100000000u + kVersionCheckPeriodMs, true},
               {4294000000u, 1000000u, false},
               {4294000000u, 4294000000u + kVersionCheckPeriodMs + 2000000u, true}};
  newest = "1.2.0";  // not newer: no notice
  for (const Case& c : cases) {
    TMslotThread::LastCheckTick = 0;
    platform::RegistryKey key;
    ASSERT_TRUE(key.Open(platform::RegHive::CurrentUser, "SOFTWARE\\Varnel Hellas\\Dunmark",
                         platform::RegAccess::ReadWrite, true));
    key.WriteDword("LastVersionCheck", c.stored);
    tick = c.now;
    const int before = queries;
    t.DailyVersionCheck();
    EXPECT_EQ(queries - before, c.asks ? 1 : 0) << c.stored << " " << c.now;
    EXPECT_EQ(stored(), c.asks ? c.now : c.stored);
  }
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(LiveLogTest, ViewerShowsTheNewest200LiveLinesAndFollowsTheFileTabs) {
  PeerProcess peer("log_service", {});
  ASSERT_GT(peer.Port(), 0);
  std::vector<std::string> lines;
  for (int i = 1; i <= 205; ++i) lines.push_back(i == 205 ? "γραμμή 205" : "line " + std::to_string(i));
  Feed(peer.Port(), lines);

  TMyLogLiveForm form(nullptr, false);
  Quiet(*form.slotThread(), peer.Port());
  form.SetupTabs();
  ASSERT_EQ(form.TabControl1->count(), 3);
  form.StartThread();
  // Hidden, the thread does not poll.
  QTest::qWait(300);
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Memo1->toPlainText().endsWith(QString::fromUtf8("γραμμή 205")); }, 10000));
  EXPECT_EQ(form.Memo1->document()->blockCount(), 200);
  EXPECT_EQ(form.Memo1->document()->firstBlock().text(), "line 6");
  EXPECT_EQ(form.Memo1->textCursor().position(), form.Memo1->document()->characterCount() - 1);
  Feed(peer.Port(), {"line 206"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Memo1->document()->lastBlock().text() == "line 206"; }, 5000));
  EXPECT_EQ(form.Memo1->document()->firstBlock().text(), "line 7");
  SaveWindowPicture(form, "ostrel_live_log");

  // The SQL tab shows the tail of the file of the day; the day changes at midnight.
  std::string day = "20240305";
  form.logFileName = [&](int kind) { return kind == 2 ? *root / ("sql3log" + day + ".txt") : std::string(); };
  WriteWholeFile(*root / "sql3log20240305.txt", Lines(1, 3));
  form.TabControl1->setCurrentIndex(1);
  EXPECT_FALSE(form.slotThread()->active);
  EXPECT_EQ(form.slotThread()->lastSeq, 0);
  form.Timer1Timer();
  EXPECT_EQ(form.Memo1->toPlainText(), "line 1\nline 2\nline 3");
  EXPECT_EQ(form.Label1->text(), QString::fromUtf8(" τέλος 1"));
  // Paused: the file tab stands still.
  form.TbPause->setChecked(true);
  Append(*root / "sql3log20240305.txt", Lines(4, 4));
  form.Timer1Timer();
  EXPECT_EQ(form.Memo1->document()->blockCount(), 3);
  form.TbPause->setChecked(false);
  form.Timer1Timer();
  EXPECT_EQ(form.Memo1->document()->lastBlock().text(), "line 4");
  day = "20240306";
  form.Timer1Timer();
  // The memo says in Greek why it is empty: the new day's file is not there yet, then it holds no line.
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
            "(το αρχείο καταγραφής " + *root / "sql3log20240306.txt" + " δεν υπάρχει ή δεν ανοίγει)");
  EXPECT_EQ(form.Label1->text(), QString::fromUtf8(" κλειστό 3"));
  WriteWholeFile(*root / "sql3log20240306.txt", "");
  form.Timer1Timer();
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
            "(το αρχείο καταγραφής " + *root / "sql3log20240306.txt" + " δεν έχει ακόμη γραμμές)");
  SaveWindowPicture(form, "ostrel_live_log_empty_file");
  WriteWholeFile(*root / "sql3log20240306.txt", Lines(10, 10));
  form.Timer1Timer();
  EXPECT_EQ(form.Memo1->toPlainText(), "line 10");

  // Back on the live tab the sequence starts at 0 again.
  form.TabControl1->setCurrentIndex(0);
  EXPECT_TRUE(form.slotThread()->active);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Memo1->document()->lastBlock().text() == "line 206"; }, 15000))
      << "last line: " << form.Memo1->document()->lastBlock().text().toStdString() << ", sequence "
      << form.slotThread()->lastSeq << ", active " << form.slotThread()->active;
  form.hide();
  EXPECT_FALSE(form.slotThread()->active);
}

}  // namespace

/*
 * Checks the daily log by writing lines through its front-ends and reading the day's files back.
 * The fixture builds an environment on a temporary root, stops the sender of the log queue and
 * collects event-log texts, so one test can look at file, queue and failure reports together. Its
 * clock can be fixed, which fixes both the file name and the line prefix. Clock, hook and main
 * window are process-wide, so TearDown resets them after each test. The two process tests at the
 * end build their own environment and run on the real clock, so they read whatever files the
 * folder holds.
 */
#include "foundation/daily_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/calendar.h"
#include "foundation/environ.h"
#include "foundation/local_time.h"
#include "foundation/string_helpers.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Leaves it to mktime to find out whether daylight time applies on that date; a fixed 0 would
  // move summer times by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Cuts at CR LF, so a whole file gives no empty last element and an empty one gives no lines. A
// tail without CR LF is kept and marked: "a\r\nb" gives "a" and "b<no CR LF>", which fails a
// comparison instead of passing for a whole line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<cENVIRON>(false, root_ / "bin/brindle", true);
    // Each logger reads DataDir when it is made, so this and later changes hold from the next line
    // on.
    env_->DataDir = root_ / "data";
    fs::create_directories(env_->DataDir);
    // The sender drains (or, with no application name, discards) the queue that these tests look at.
    env_->StopLogSender();
    // The hook keeps a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed.
    SetEventLogHook([this](const std::string& text) { events_.push_back(text); });
  }
  void TearDown() override {
    SetLogClock({});
    SetEventLogHook({});
    SetLogMainWindow(platform::WindowHandle{});
    env_.reset();
  }
  // Time stands still until the next call, so all lines between two calls share one prefix and can
  // be compared whole.
  void FixClock(std::chrono::system_clock::time_point t) {
    SetLogClock([t] { return t; });
  }
  std::string LogFile(const char* date) const { return env_->DataDir + "/xlog" + date + ".txt"; }

  // Declared before env_ and so destroyed after it, since the environment's folders lie under this
  // root.
  TempRoot root_;
  std::unique_ptr<cENVIRON> env_;
  std::vector<std::string> events_;
};

TEST_F(DailyLogTest, LineFormatAndCleaning) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  // The front-ends without an id write 0. The letter depends on the name of the test program, so
  // it is asked for and not written out.
  const std::string prefix = std::string("0 2024-01-31 09:05:07.042 ") + ProgramLetter() + " ";
  struct Case {
    const char* text;
    std::string expected;
  };
  // CR, LF and tab are each replaced by one blank, so "\r\n" becomes two. An escaped byte grows to
  // four characters. 0xCE opens a two-byte letter; at the end of the text its second byte is
  // absent, so it is escaped alone. A null text gives a line that is only the prefix.
  const Case cases[] = {
      {"Program already running", "Program already running"},
      {"a\r\nb", "a  b"},
      {"ends\r\n", "ends  "},
      {"tab\there", "tab here"},
      {"Ελληνικά κείμενα", "Ελληνικά κείμενα"},
      // Bytes that are no UTF-8 (a damaged name, a Greek letter cut in half) are written escaped.
      {"entry QBX\xF3_e.tx\xF3: damaged", "entry QBX\\xF3_e.tx\\xF3: damaged"},
      {"cut Ελ\xCE", "cut Ελ\\xCE"},
      {nullptr, ""},
      {"", ""},
  };
  for (const Case& c : cases) WriteLogText(c.text);
  WriteLogId(-7, "with id");
  std::ostringstream stream;
  stream << "stream " << 5;
  WriteLogStreamId(123, stream);
  LogWinError("GetUserName", 2);

  const std::vector<std::string> lines = SplitLines(ReadWholeFile(LogFile("20240131")));
  ASSERT_EQ(lines.size(), std::size(cases) + 3);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], prefix + cases[i].expected);
  const std::size_t after = std::size(cases);
  // The letter is made a string first, because adding a char to a literal would move the pointer
  // instead of joining text.
  EXPECT_EQ(lines[after], "-7 2024-01-31 09:05:07.042 " + std::string(1, ProgramLetter()) + " with id");
  EXPECT_EQ(lines[after + 1], "123 2024-01-31 09:05:07.042 " + std::string(1, ProgramLetter()) + " stream 5");
  EXPECT_EQ(lines[after + 2], prefix + "GetUserName error 2: " + SystemErrorText(2));
  EXPECT_TRUE(events_.empty());
}

TEST_F(DailyLogTest, MidnightStartsTheNextFile) {
  // One millisecond before the second clock value: file name and prefix come from one clock
  // reading, so the two lines must part cleanly.
  FixClock(LocalTime(2024, 12, 31, 23, 59, 59, 999));
  WriteLog("last of the year");
  FixClock(LocalTime(2025, 1, 1, 0, 0, 0, 0));
  WriteLog("first of the year");
  EXPECT_EQ(SplitLines(ReadWholeFile(LogFile("20241231"))).size(), 1u);
  const std::vector<std::string> next = SplitLines(ReadWholeFile(LogFile("20250101")));
  ASSERT_EQ(next.size(), 1u);
  // The 26 characters are id and blank (2), date and blank (11), time with milliseconds and blank
  // (13); the program letter after them is left out.
  EXPECT_EQ(next[0].substr(0, 26), "0 2025-01-01 00:00:00.000 ");
}

TEST_F(DailyLogTest, QueueFollowsThePort) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  env_->LogPort = 0;
  WriteLog("file only");
  EXPECT_EQ(env_->LogQueue.Size(), 0u);
  // Any port above 0 turns queueing on; with the sender stopped, the line stays in the queue to be
  // looked at.
  env_->LogPort = 20110;
  WriteLog("line\r\none");
  WriteLogLocal("never queued");
  const std::vector<std::string> queued = env_->LogQueue.Snapshot();
  ASSERT_EQ(queued.size(), 1u);
  // The queue gets the same cleaned text and prefix as the file, but no CR LF.
  EXPECT_EQ(queued[0], std::string("0 2024-01-31 09:05:07.042 ") + ProgramLetter() + " line  one");
  EXPECT_EQ(SplitLines(ReadWholeFile(LogFile("20240131"))).size(), 3u);
}

TEST_F(DailyLogTest, FailuresGoToTheEventLogAndQueueingGoesOn) {
  env_->LogPort = 20110;
  // The folder is not created, so opening the day's file fails with ENOENT, error 2.
  env_->DataDir = root_ / "missing/folder";
  ::testing::internal::CaptureStderr();
  WriteLog("lost line");
  // Not lost without a trace: the line is on standard error.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(" lost line\n"), std::string::npos);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "Failed to open XLogbook, error 2");
  // The line is queued whether or not the file took it, because the result of Write does not
  // decide about the queue.
  EXPECT_EQ(env_->LogQueue.Size(), 1u);
}

TEST_F(DailyLogTest, LockHeldTooLongLosesTheLine) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  const std::string file = LogFile("20240131");
  const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0664);
  ASSERT_GE(fd, 0);
  // Zero-filled because the kernel refuses an open-file-description lock whose l_pid is not 0;
  // l_start 0 with l_len 8 covers bytes 0 to 7. Such a lock belongs to this open file, so it also
  // holds back a writer in the same process that opened the file by itself.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 8;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);

  // Released soon: the writer waits for it and the line arrives whole.
  std::thread releaser([fd] {
    // Must stay shorter than the time the writer goes on trying, or the first line would be given
    // up as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct flock un {};
    un.l_type = F_UNLCK;
    un.l_whence = SEEK_SET;
    un.l_len = 8;
    fcntl(fd, F_OFD_SETLK, &un);
  });
  WriteLog("waited for the lock");
  releaser.join();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(SplitLines(ReadWholeFile(file)).size(), 1u);

  // Never released: the line is given up after the retries and the failure reported.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  // Nobody unlocks this time, so the call returns only after its last retry; error 11 below is
  // EAGAIN, a lock held by another.
  WriteLog("gives up");
  close(fd);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "Failed to lock XLogbook, error 11");
  EXPECT_EQ(SplitLines(ReadWholeFile(file)).size(), 1u);
}

// A full disk (here the file-size limit) takes a line in part: the part is taken back, so the file holds
// whole lines only, and the failure is reported.
TEST_F(DailyLogTest, LineThatDoesNotFitIsNotLeftCut) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  const std::string file = LogFile("20240131");
  WriteLog("first line");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The prefix takes 28 bytes, so of the 130 bytes of the long line (28 + 100 + CR LF) only 40 fit
  // and the write stops among the x's. Only the soft limit is lowered, so it can be raised again
  // without privilege.
  small.rlim_cur = fs::file_size(file) + 40;
  // SIGXFSZ would by default end the test program; ignored, it lets the write fail with EFBIG
  // instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteLog(std::string(100, 'x'));
  // The limit holds for the whole process, so it is lifted before anything else is written or
  // checked.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  WriteLog("after");
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(file));
  ASSERT_EQ(lines.size(), 2u) << ReadWholeFile(file);
  EXPECT_NE(lines[0].find("first line"), std::string::npos);
  EXPECT_NE(lines[1].find("after"), std::string::npos);
  // Neither the prefix nor "after" has a small x, so one found here would be a rest of the line
  // that did not fit.
  EXPECT_EQ(lines[1].find("x"), std::string::npos);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "Faile to update XLogbook, error " + std::to_string(EFBIG));
}

TEST_F(DailyLogTest, AccessViolationTextPostsToTheMainWindow) {
  WriteLog("EAccessViolation without a window is only a line");
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create("QbLogTestWindow"));
  std::vector<platform::WindowMessage> got;
  window.SetHandler([&got](const platform::WindowMessage& m) {
    got.push_back(m);
    return 0;
  });
  SetLogMainWindow(window.Handle());
  WriteLog("plain line");
  WriteLog("caught EAccessViolation in worker");
  // The text is searched with regard to case, so this line is written but posts nothing.
  WriteLog("eaccessviolation in lower case");
  window.ProcessMessages(1000);
  ASSERT_EQ(got.size(), 1u);
  // WM_APP is 32768, and 3 is added to it.
  EXPECT_EQ(got[0].message, 32771u);
  EXPECT_EQ(got[0].wParam, 17u);
  EXPECT_EQ(got[0].lParam, 0);
  // The clock is not fixed here, so a run across midnight leaves two files; the lines of all files
  // are added up.
  std::size_t lines = 0;
  for (const auto& f : fs::directory_iterator(env_->DataDir)) lines += SplitLines(ReadWholeFile(f.path().string())).size();
  EXPECT_EQ(lines, 4u);  // every line is written like any other
}

// Threads log at once: every line arrives whole and once, each thread's lines in the order it wrote them,
// lines of calls that follow one another (here under a shared lock) in that order, and every line is in
// the file when its call returns.
TEST_F(DailyLogTest, ConcurrentLinesKeepTheirOrderAndAreWrittenOnReturn) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  const std::string file = LogFile("20240131");
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::mutex turn;
  int sequence = 0;
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread 0 gets 40 times 'a', thread 7 gets 131 times 'h'; with a letter and length per
      // thread, a mixed or cut line shows.
      const std::string filler(40 + t * 13, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        const std::string body = "t" + std::to_string(t) + " n" + std::to_string(i) + " " + filler;
        // Even threads draw their number and write under one lock, so the file must show these
        // numbers in rising order. Odd threads write without it and compete with them for the
        // file.
        if (t % 2 == 0) {
          std::lock_guard<std::mutex> guard(turn);
          WriteLog(body + " s" + std::to_string(sequence++));
        } else {
          WriteLog(body);
        }
        if (i % 60 == 59 && ReadWholeFile(file).find(body) == std::string::npos) ++missing;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);

  std::vector<int> next(kThreads, 0);
  int lastSequence = -1;
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    int t = -1, n = -1, consumed = 0;
    const std::size_t at = line.find(" t");
    ASSERT_NE(at, std::string::npos) << line;
    // The %n stores how many characters were read and is not counted in the result, hence 2. The
    // blank before it takes in the separator, so consumed ends where the filler starts.
    ASSERT_EQ(std::sscanf(line.c_str() + at, " t%d n%d %n", &t, &n, &consumed), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's numbers must come as 0, 1, 2 and so on; a lost, doubled or swapped line breaks
    // the row.
    EXPECT_EQ(n, next[t]++) << line;
    const std::string rest = line.substr(at + static_cast<std::size_t>(consumed));
    const std::string filler(40 + t * 13, static_cast<char>('a' + t));
    ASSERT_EQ(rest.substr(0, filler.size()), filler) << line;
    if (t % 2 == 0) {
      // Skips the filler and the two characters " s" to reach the digits.
      const int s = std::atoi(rest.c_str() + filler.size() + 2);
      EXPECT_EQ(s, lastSequence + 1) << line;
      lastSequence = s;
    } else {
      EXPECT_EQ(rest.size(), filler.size()) << line;
    }
  }
  EXPECT_TRUE(events_.empty());
}

// The day's file stays open between lines; one deleted meanwhile is made again, no line is lost in it.
TEST_F(DailyLogTest, DeletedFileIsMadeAgain) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  WriteLog("before");
  ASSERT_TRUE(fs::remove(LogFile("20240131")));
  WriteLog("after");
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(LogFile("20240131")));
  // Only one line is expected, because "before" went with the deleted file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("after"), std::string::npos);
}

// The data folder is the installation group's: a member who swaps the deleted log for a link must not get
// the processor (root) to append a line of the attacker's choosing to another file.
TEST_F(DailyLogTest, ALinkPlantedForTheDeletedFileIsNotWrittenThrough) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  WriteLog("before");
  const std::string victim = root_ / "secret.conf";
  WriteWholeFile(victim, "root only\n");
  ASSERT_TRUE(fs::remove(LogFile("20240131")));
  // The link bears the very name the next line is written to, and its target exists, so a writer
  // that followed it would append there.
  fs::create_symlink(victim, LogFile("20240131"));
  WriteLog("HTTP model: GET /echo-GROUP-SYMLINK-TEST HTTP/1.1");
  EXPECT_EQ(ReadWholeFile(victim), "root only\n");
  ASSERT_FALSE(events_.empty());
}

TEST_F(DailyLogTest, TheFileIsSharedWithTheGroupWhateverTheUmask) {
  FixClock(LocalTime(2024, 1, 31, 9, 5, 7, 42));
  // This umask takes group write away from a newly created file, yet the file must end up as 0660:
  // read and write for owner and group, nothing for others.
  const mode_t old = umask(022);
  WriteLog("first line");
  umask(old);
  EXPECT_EQ(fs::status(LogFile("20240131")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
}

// Local time in the lines and the file names across both daylight-saving changes and midnight.
TEST_F(DailyLogTest, DaylightSavingAndMidnight) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate what getenv returned; afterwards old is only tested for
  // null.
  const std::string previous = old ? old : "";
  // In this notation EET-2 means two hours ahead of UTC. Summer time runs from the last Sunday of
  // March at 3:00 to the last Sunday of October at 4:00, with no need for installed zone files.
  setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
  tzset();
  ForgetLocalOffset();
  const auto utc = [](int mo, int d, int h, int mi, int s, int ms) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(DaysFromCivil(2026, mo, d) * 86400L +
                                                                      h * 3600 + mi * 60 + s)) +
           std::chrono::milliseconds(ms);
  };
  struct Case {
    std::chrono::system_clock::time_point at;
    const char* file;
    const char* stamp;
  };
  // In March 00:59:59.999 UTC is 02:59:59.999 local, and a millisecond later the offset of three
  // hours gives 04:00. In October the clock goes from 03:59:59.999 back to 03:00, so local stamps
  // in one file may run backwards. In winter midnight falls at 22:00 UTC.
  const Case cases[] = {
      {utc(3, 29, 0, 59, 59, 999), "20260329", "2026-03-29 02:59:59.999"},
      {utc(3, 29, 1, 0, 0, 0), "20260329", "2026-03-29 04:00:00.000"},
      {utc(10, 25, 0, 59, 59, 999), "20261025", "2026-10-25 03:59:59.999"},
      {utc(10, 25, 1, 0, 0, 0), "20261025", "2026-10-25 03:00:00.000"},
      {utc(12, 31, 21, 59, 59, 999), "20261231", "2026-12-31 23:59:59.999"},
      {utc(12, 31, 22, 0, 0, 0), "20270101", "2027-01-01 00:00:00.000"},
  };
  for (const Case& c : cases) {
    FixClock(c.at);
    // The logged text is the expected stamp, so a right line holds it twice: once from the prefix
    // and once from the text.
    WriteLog(c.stamp);
  }
  if (old) setenv("TZ", previous.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  ForgetLocalOffset();
  for (const Case& c : cases) {
    const std::string text = ReadWholeFile(LogFile(c.file));
    EXPECT_NE(text.find(std::string("0 ") + c.stamp + " " + ProgramLetter() + " " + c.stamp), std::string::npos)
        << c.file << ": " << text;
  }
}

TEST(ProgramLetter, FromTheProgramFileName) {
  // Names are compared without regard to case and with ".exe" cut off. A name starting with "Tax"
  // gives its fourth character in upper case, so "taxiService.exe" gives I, while "Tax" alone has
  // no fourth character and gives '?'.
  const std::map<std::string, char> cases = {
      {"Hollarth.exe", 'R'}, {"hollarth", 'R'}, {"Taxq.exe", 'Q'}, {"taxiService.exe", 'I'},
      {"Tax", '?'},          {"ostrel.exe", 'M'}, {"OSTREL", 'M'},    {"quillon", 'N'},
      {"brindle", 'X'},      {"Brindle.EXE", 'X'}, {"pellory", '?'},  {"", '?'},
  };
  for (const auto& [name, letter] : cases) EXPECT_EQ(ProgramLetterFor(name), letter) << name;
}

// Several processes, each with two threads, append to one daily file at once: every line arrives whole.
TEST(DailyLogProcesses, WholeLinesFromSeveralProcesses) {
  TempRoot root;
  const std::string data = root / "shared";
  fs::create_directories(data);
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kLines = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Built after the fork, so each process has an environment of its own and shares only the
      // data folder.
      cENVIRON env(false, root / "bin/brindle", true);
      env.DataDir = data;
      env.LogPort = 0;
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([p, t] {
          // p * 2 + t gives the eight threads the letters a to h; process 3, thread 1 gets 'h'.
          const std::string filler(300, static_cast<char>('a' + p * kThreads + t));
          for (int i = 0; i < kLines; ++i) {
            WriteLog("p" + std::to_string(p) + " t" + std::to_string(t) + " n" + std::to_string(i) + " " + filler);
          }
        });
      }
      for (std::thread& th : threads) th.join();
      // Ends the child at once, without exit handlers or destructors, so it neither runs on into
      // the parent's checks nor destroys its copy of root. Its lines must therefore be in the file
      // already when WriteLog returns.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data)) files.push_back(entry.path());
  ASSERT_GE(files.size(), 1u);
  std::set<std::string> seen;
  for (const fs::path& file : files) {
    for (const std::string& line : SplitLines(ReadWholeFile(file.string()))) {
      const std::size_t start = line.find(" p");
      ASSERT_NE(start, std::string::npos) << line;
      const std::string body = line.substr(start + 1);
      // The filler has no blanks, so the last blank parts it from the key, such as "p3 t1 n199".
      const std::size_t lastSpace = body.rfind(' ');
      const std::string filler = body.substr(lastSpace + 1);
      ASSERT_EQ(filler.size(), 300u) << line;
      ASSERT_EQ(filler.find_first_not_of(filler[0]), std::string::npos) << line;
      EXPECT_TRUE(seen.insert(body.substr(0, lastSpace)).second) << "duplicate " << line;
    }
  }
  // No key came twice, so 4 * 2 * 200 = 1600 different keys mean that no line is missing.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
}

// Children forked while other threads of the parent log: no child hangs on the log, every line of parent
// and children arrives whole, and each child writes through a file of its own.
TEST(DailyLogProcesses, ForkWhileThreadsLog) {
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's address sanitizer carries its allocator's lock into a child forked while another thread
  // allocates, and the child then waits on it for ever (seen in about one whole run in two).
  GTEST_SKIP() << "the address sanitizer's allocator is not safe to use in a child of a threaded parent";
#endif
  TempRoot root;
  const std::string data = root / "shared";
  fs::create_directories(data);
  // Built before the forks, so here the children log through the environment they inherit.
  cENVIRON env(false, root / "bin/brindle", true);
  env.DataDir = data;
  env.LogPort = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  std::atomic<int> parentLines{0};
  for (int t = 0; t < 2; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        WriteLog("parent t" + std::to_string(t) + " n" + std::to_string(i) + " " + std::string(200, 'p'));
        // Counted after the write and before stop is looked at again, so once the threads are
        // joined the count equals the lines written.
        ++parentLines;
      }
    });
  }
  constexpr int kChildren = 3;
  constexpr int kLines = 50;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only the thread that called fork goes on in the child; the two logging threads do not
      // exist there.
      for (int i = 0; i < kLines; ++i) WriteLog("child c" + std::to_string(c) + " n" + std::to_string(i) + " " + std::string(200, 'c'));
      _exit(0);
    }
    int status = 0;
    // Each child is awaited before the next is forked, so a child competes with the parent's
    // threads and not with its siblings.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  stop = true;
  for (std::thread& thread : loggers) thread.join();
  int children = 0, parents = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    for (const std::string& line : SplitLines(ReadWholeFile(entry.path().string()))) {
      const bool child = line.find(" child c") != std::string::npos;
      const std::string filler(200, child ? 'c' : 'p');
      // A line must end in a blank and exactly 200 filler letters, so one that is cut or has
      // another writer's text in its tail fails.
      ASSERT_EQ(line.substr(line.size() - filler.size() - 1), " " + filler) << line;
      ++(child ? children : parents);
    }
  }
  EXPECT_EQ(children, kChildren * kLines);
  EXPECT_EQ(parents, parentLines.load());
}

}  // namespace

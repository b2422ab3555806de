/*
 * Checks the device alarm from the raised error to its page, its table entry and its serial bytes.
 * The DeviceAlarm fixture clears the alarm settings in the shared environment, collects pages in a
 * vector and supplies a clock that moves only when a test changes it. A pseudo-terminal takes the
 * place of the serial device, and a script named lp that of the print command. The alarm handler
 * and the replaced devices are global to the process, so they are put back after use.
 */
#include "printconv/alarm.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/environ.h"
#include "tests/support/temp_root.h"

namespace {

struct Page {
  std::string printer;
  std::vector<std::string> lines;
};

// The alarm code owns the printer, so the pages go into a vector of the fixture, which the test
// can still read. That vector must outlive the printer.
class CapturingPrinter : public cAlarmPrinter {
 public:
  explicit CapturingPrinter(std::vector<Page>& pages) : pages_(pages) {}
  bool PrintPage(const std::string& printer, const std::vector<std::string>& lines, std::string&) override {
    pages_.push_back({printer, lines});
    return true;
  }

 private:
  std::vector<Page>& pages_;
};

// Alarm settings, a printer that keeps its pages and a clock the test moves.
class DeviceAlarm : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    SetAlarmPrinter(std::make_unique<CapturingPrinter>(pages));
    SetAlarmClock([this] { return now; });
  }
  // The printer and the clock refer to members of this fixture, so they have to be removed before
  // it is destroyed.
  void TearDown() override {
    Reset();
    SetAlarmPrinter(nullptr);
    SetAlarmClock(nullptr);
    SetAlarmPort(nullptr);
  }
  static void Reset() {
    cCONVTABLES& env = Env().Conv;
    env.Alarms.clear();
    env.AlarmPort.clear();
    env.AlarmPortSettings.clear();
    env.AlarmPrinter1.clear();
    env.AlarmPrinter2.clear();
    env.AlarmInterval = 0;
    env.AlarmRaised = false;
  }

  TempRoot root;
  std::vector<Page> pages;
  // Whole seconds keep the interval sums exact, and the value is far above the intervals used, so
  // a first alarm is due.
  double now = 1'700'000'000.0;
};

}  // namespace

TEST(DeviceErrorTexts, ByCode) {
  EXPECT_EQ(DeviceErrorText(1), "Wrong number of fields");
  EXPECT_EQ(DeviceErrorText(7), "Unknown error");
  EXPECT_EQ(DeviceErrorText(25), "ΤΕΛΟΣ ΧΑΡΤΙΟΥ");
  EXPECT_EQ(DeviceErrorText(37), "Bad character in stream");
  // One past the end of the table.
  EXPECT_EQ(DeviceErrorText(38), "Unknown error");
}

TEST_F(DeviceAlarm, PagesAtMostOncePerIntervalAndText) {
  Env().Conv.AlarmInterval = 60;
  Env().Conv.AlarmPrinter1 = "P1";
  Env().Conv.AlarmPrinter2 = "P2";
  RaiseDeviceAlarm("SIGN", "paper out", 25, 3);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].printer, "P1");
  EXPECT_EQ(pages[1].printer, "P2");
  EXPECT_EQ(pages[0].lines[1], "ΠΡΟΣΟΧΗ!!!");
  EXPECT_EQ(pages[0].lines[3], "paper out error 25: ΤΕΛΟΣ ΧΑΡΤΙΟΥ");
  now += 59;
  // Code 0 adds no text, so the error part is written out here. The table finds the same entry
  // although the case differs, in the Greek letters too.
  RaiseDeviceAlarm("SIGN", "PAPER OUT error 25: τελος χαρτιου", 0, 3);  // same text in another case
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(Env().Conv.Alarms.size(), 1u);
  // Now exactly 60 seconds after the first page, and the limit is inclusive. The raise one second
  // ago does not count, because the interval runs from the last page and not from the last alarm.
  now += 1;
  RaiseDeviceAlarm("SIGN", "paper out", 25, 3);
  EXPECT_EQ(pages.size(), 4u);
  // Another text has its own interval and is due at once; a negative code adds no error text.
  RaiseDeviceAlarm("OTHER", "another", -1, 0);
  EXPECT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages.back().lines[3], "another");
  EXPECT_TRUE(Env().Conv.AlarmRaised);
}

TEST_F(DeviceAlarm, NoIntervalNeverPrintsAndNoPrinterStillCountsAsPrinted) {
  Env().Conv.AlarmPrinter1 = "P1";
  RaiseDeviceAlarm("SIGN", "x", 0, 0);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(Env().Conv.Alarms["x"].LastPrinted, 0.0);
  // Looking up a missing key would add an empty entry, so this time is what shows that the alarm
  // was stored without a page.
  EXPECT_EQ(Env().Conv.Alarms["x"].LastRaised, now);

  Env().Conv.AlarmPrinter1.clear();
  Env().Conv.AlarmInterval = 10;
  RaiseDeviceAlarm("SIGN", "y", 0, 0);
  EXPECT_TRUE(pages.empty());
  // With nobody to print to, the page still counts as printed, so a printer named within the next
  // 10 seconds gets none for this text.
  EXPECT_EQ(Env().Conv.Alarms["y"].LastPrinted, now);
}

TEST_F(DeviceAlarm, SerialBytesOnAPseudoTerminalAtEveryAlarm) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The alarm opens the terminal's other end by name like a real port; what it writes there can be
  // read from master.
  Env().Conv.AlarmPort = ptsname(master);
  Env().Conv.AlarmPortSettings = "9600,n,8,1";
  Env().Conv.AlarmInterval = 0;
  auto readBytes = [master] {
    std::string got;
    pollfd p{master, POLLIN, 0};
    // The bytes may arrive in pieces, so reading goes on until three are there. When nothing was
    // written, the loop ends by the 500 ms limit or by a failed read once the other end is closed.
    while (::poll(&p, 1, 500) > 0) {
      char buffer[16];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.size() >= 3) break;
    }
    return got;
  };
  RaiseDeviceAlarm("SIGN", "a", 0, 0);
  EXPECT_EQ(readBytes(), std::string("\xFF\x01\x01", 3));
  // The same text again at the same time: the port gets its bytes at each alarm, even with pages
  // turned off.
  RaiseDeviceAlarm("SIGN", "a", 0, 0);
  EXPECT_EQ(readBytes(), std::string("\xFF\x01\x01", 3));

  // The unknown parity letter makes Configure answer EINVAL, and the port is closed before the
  // write.
  Env().Conv.AlarmPortSettings = "9600,q,8,1";  // refused settings: nothing is written
  RaiseDeviceAlarm("SIGN", "a", 0, 0);
  EXPECT_EQ(readBytes(), "");
  ::close(master);

  Env().Conv.AlarmPort = root / "no-such-port";
  RaiseDeviceAlarm("SIGN", "b", 0, 0);  // logged, no exception
  EXPECT_TRUE(Env().Conv.AlarmRaised);
}

TEST_F(DeviceAlarm, StartUpAlarmReachesTheDeviceAlarmOnceInstalled) {
  Env().Conv.AlarmInterval = 60;
  Env().Conv.AlarmPrinter1 = "P1";
  SetAlarmHandler(nullptr);
  RaiseAlarm("INITIALIZE", "Failed to create dir. /x", 25, 0);  // nothing installed: a log line only
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(Env().Conv.Alarms.empty());

  InstallDeviceAlarm();
  RaiseAlarm("INITIALIZE", "Failed to create dir. /x", 25, 0);
  // Removed before the checks, since a failing ASSERT leaves the test and the handler would stay
  // for later ones.
  SetAlarmHandler(nullptr);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].lines[3], "Failed to create dir. /x error 25: ΤΕΛΟΣ ΧΑΡΤΙΟΥ");
  ASSERT_EQ(Env().Conv.Alarms.size(), 1u);
  EXPECT_EQ(Env().Conv.Alarms.begin()->second.Source, "INITIALIZE");
  EXPECT_TRUE(Env().Conv.AlarmRaised);
}

// A spooler host (process kind 1) whose data folder cannot be made: its start-up check raises the
// device alarm, which lands in that environment's alarm table.
TEST(StartUpAlarm, FailedDataFolderCheckRaisesTheDeviceAlarm) {
  TempRoot root;
  std::filesystem::create_directories(root / "var");
  // A plain file in the way makes creating the folder fail for root as well, whom folder
  // permissions would not stop.
  WriteWholeFile(root / "var/lib", "a file where the data folder's parent should be");
  // Must come before the environment is built, because the check runs in its constructor.
  InstallDeviceAlarm();
  {
    cENVIRON host(false, root / "bin/Harbrin", true);
    SetAlarmHandler(nullptr);
    EXPECT_TRUE(host.StartupAlarm);
    ASSERT_EQ(host.Conv.Alarms.size(), 1u);
    EXPECT_EQ(host.Conv.Alarms.begin()->second.Source, "INITIALIZE");
    EXPECT_NE(host.Conv.Alarms.begin()->first.find(host.DataDir), std::string::npos);
    EXPECT_TRUE(host.Conv.AlarmRaised);
  }
  SetAlarmHandler(nullptr);
}

// The real default printer, with a stand-in lp first in PATH.
TEST_F(DeviceAlarm, SystemPrinterRunsLp) {
  LogInto log{root.Path()};
  const std::string bin = root / "bin";
  std::filesystem::create_directories(bin);
  // The copy is named lp because the printer starts the command by that bare name, found through
  // PATH.
  std::filesystem::copy_file(QB_SOURCE_DIR "/tests/peers/lp.sh", bin + "/lp");
  std::filesystem::permissions(bin + "/lp", std::filesystem::perms::owner_all);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  setenv("LP_RECORD", (root / "lp.log").c_str(), 1);
  // Drops the fixture's printer, so the next page creates the system one.
  SetAlarmPrinter(nullptr);

  Env().Conv.AlarmInterval = 60;
  // The space and the quotes would split or change the name if a shell read the command line.
  Env().Conv.AlarmPrinter1 = "front desk \"A\"";
  Env().Conv.AlarmPrinter2 = "missing";
  RaiseDeviceAlarm("SIGN", "paper out", 25, 0);
  // Restored right after the alarm, as the environment variables belong to the whole test process.
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("LP_RECORD");

  const std::string calls = ReadWholeFile(root / "lp.log");
  // The printer name is one argument however it is written; the page holds the alarm.
  EXPECT_EQ(calls.find("call\n-d\nfront desk \"A\"\n/"), 0u) << calls;
  EXPECT_NE(calls.find("ΠΡΟΣΟΧΗ!!!\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("paper out error 25: ΤΕΛΟΣ ΧΑΡΤΙΟΥ\n"), std::string::npos) << calls;
  // The second printer gets its own lp call; its refusal must show in the log with both exit code
  // and error output.
  EXPECT_NE(calls.find("call\n-d\nmissing\n"), std::string::npos) << calls;
  EXPECT_EQ(log.Text().find("PrintAlarmPage(front desk"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("PrintAlarmPage(missing) error: lp ended with 1: lp: The printer or class does not exist."),
            std::string::npos)
      << log.Text();
  // The page file is gone once printed.
  const std::size_t from = calls.find("\n/") + 1;
  const std::string page = calls.substr(from, calls.find('\n', from) - from);
  EXPECT_TRUE(page.ends_with(".txt")) << page;
  EXPECT_FALSE(std::filesystem::exists(page)) << page;
}

// Service and message-program control: the information box and its start-type table, the service
// manager's own refusal shown to the operator (a stand-in systemctl on PATH), quillon's own words for
// /install, the bounded restart, and the message program's restart.
#include "desktop/control/service_control.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "desktop/common/service_restart.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/startup.h"
#include "foundation/environ.h"
#include "platform/named_mutex.h"
#include "platform/service_control.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An executable shell script.
void Script(const std::string& path, const std::string& body) {
  // The #!/bin/sh line and the execute bits set below let the code under test start the file like
  // a real program. body goes in unchanged and may span several lines.
  WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Base for the tests that touch the service manager. SetServiceControl replaces the control that
// DefaultServiceControl() hands to the code under test, so TearDown takes it out again; the boxes
// that code shows are collected in prompts.boxes.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    platform::SetServiceControl(platform::MakeLocalServiceControl());
  }
  void TearDown() override { platform::SetServiceControl(nullptr); }
  TempRoot root;
  cSCRIPTEDPROMPTS prompts;
};

TEST(ServiceInfoText, StartTypeTableAndLayout) {
  const char* const expected[] = {"Εκκίνηση κατά την εκκίνηση (οδηγός)", "Εκκίνηση από το σύστημα (οδηγός)", "Αυτόματη εκκίνηση", "Κατ' απαίτηση", "Ανενεργή"};
  for (int type = 0; type < 5; ++type) EXPECT_EQ(StartTypeText(type), expected[type]);
  // 5 and -1 lie just outside the table on either side, and both must give empty text instead of
  // reading past it.
  EXPECT_EQ(StartTypeText(5), "");
  EXPECT_EQ(StartTypeText(-1), "");
  platform::ServiceConfig config;
  config.startType = platform::kStartOnDemand;
  config.binaryPath = "/opt/quenbrook/quillon";
  config.accountName = "qb";
  config.displayName = "Quenbrook service";
  EXPECT_EQ(FormatServiceInfo(config),
            "Εκκίνηση: Κατ' απαίτηση\r\nΔιαδρομή: /opt/quenbrook/quillon\r\nΛογαριασμός εκκίνησης: qb\r\nΕμφανιζόμενο όνομα: Quenbrook service\r\n"
            "Λογαριασμός σύνδεσης: qb");
  config.startType = 9;
  // rfind with position 0 is a starts-with test. An unknown type such as 9 leaves the value empty
  // but keeps its row, so the path still follows on the second line.
  EXPECT_EQ(FormatServiceInfo(config).rfind("Εκκίνηση: \r\nΔιαδρομή: ", 0), 0u);
}

TEST_F(ServiceControlTest, InformationOnTheLocalBackEnd) {
  ServiceInfoClick();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Η υπηρεσία δεν είναι εγκατεστημένη."}));
  // The folder "q b" holds a space, so the test also shows that the path comes back whole and not
  // cut at the blank.
  ASSERT_EQ(platform::DefaultServiceControl().Install(kOstrelServiceName, "Quenbrook service", {"/opt/q b/quillon"}), 0);
  prompts.boxes.clear();
  ServiceInfoClick();
  // The local back end reports the user running the test as the account, so the name is looked up
  // here. It shows the service's own name as display name, not the "Quenbrook service" given to
  // Install.
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Εκκίνηση: Κατ' απαίτηση\r\nΔιαδρομή: /opt/q b/quillon\r\nΛογαριασμός εκκίνησης: " + me +
                                                     "\r\nΕμφανιζόμενο όνομα: OstrelService\r\nΛογαριασμός σύνδεσης: " + me}));
}

// systemd's answers come from a stand-in systemctl first on PATH: a policy that refuses every change.
class SystemdRefusalTest : public ServiceControlTest {
 protected:
  void SetUp() override {
    ServiceControlTest::SetUp();
    fs::create_directories(bin_);
    // "show" describes a loaded, enabled and active unit with an empty User. Any other verb is
    // refused on stderr with exit code 4, and $1 puts the verb into the text, so a refused stop
    // and a refused start can be told apart.
    Systemctl("show) printf 'LoadState=loaded\\nUnitFileState=enabled\\nExecStart={ path=/opt/quenbrook/quillon ; "
              "argv[]=/opt/quenbrook/quillon ; ignore_errors=no }\\nUser=\\nDescription=Quenbrook service\\n'"
              " ; printf 'ActiveState=active\\n' ;;\n"
              "*) echo \"Failed to $1 OstrelService.service: Access denied\" >&2; exit 4 ;;");
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
    platform::SetServiceControl(platform::MakeSystemdServiceControl());
  }
  // The stand-in's answers: the cases of a shell "case" on the first argument.
  void Systemctl(const std::string& cases) { Script(bin_ + "/systemctl", "case \"$1\" in\n" + cases + "\nesac"); }
  // root belongs to the base class and is therefore built before this initializer uses it.
  std::string bin_ = root / "bin";
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ServiceControlTest::TearDown();
  }
  std::string oldPath_;
};

TEST_F(SystemdRefusalTest, TheOperatorSeesTheCommandsOwnReason) {
  int refreshes = 0;
  ServiceStopClick([&] { ++refreshes; });
  ServiceStartClick([&] { ++refreshes; });
  // One refresh from each click, although both were refused.
  EXPECT_EQ(refreshes, 2);
  // The boxes hold the command's stderr without the newline that echo adds. No code text appears,
  // because ServiceFailureText puts the manager's own message first.
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Failed to stop OstrelService.service: Access denied",
                                                     "Failed to start OstrelService.service: Access denied"}));
  std::string why;
  EXPECT_FALSE(StopOstrelService(why));
  EXPECT_EQ(why, "Failed to stop OstrelService.service: Access denied");

  prompts.boxes.clear();
  // The refused stop does not end the restart: the start is still tried, so two boxes appear, each
  // with its own reason. The null refresh must be tolerated.
  EXPECT_FALSE(RestartOstrelService(nullptr));
  EXPECT_EQ(prompts.boxes,
            (std::vector<std::string>{"Η υπηρεσία OstrelService δεν σταμάτησε: Failed to stop OstrelService.service: Access denied",
                                      "Η υπηρεσία OstrelService δεν ξεκίνησε: Failed to start OstrelService.service: Access "
                                      "denied"}));

  prompts.boxes.clear();
  ServiceInfoClick();
  // Here "enabled" becomes "Αυτόματη εκκίνηση", the empty User becomes root, and Description
  // becomes the display name.
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Εκκίνηση: Αυτόματη εκκίνηση\r\nΔιαδρομή: /opt/quenbrook/quillon\r\nΛογαριασμός εκκίνησης: "
                                                     "root\r\nΕμφανιζόμενο όνομα: Quenbrook service\r\nΛογαριασμός σύνδεσης: root"}));
}

TEST_F(SystemdRefusalTest, AUnitThatIsNotLoadedIsNotInstalled) {
  // LoadState=not-found is what marks the unit as not installed. The other verbs now fail with
  // exit code 5 in place of 4.
  Systemctl("show) printf 'LoadState=not-found\\nActiveState=inactive\\n' ;;\n"
            "*) echo \"Failed to $1 OstrelService.service: Unit OstrelService.service not loaded.\" >&2; exit 5 ;;");
  ServiceInfoClick();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Η υπηρεσία δεν είναι εγκατεστημένη."}));
  std::string why;
  // The same failure has two meanings: for a stop there is nothing left to do, so it succeeds,
  // while the start below fails and passes on systemctl's words rather than the built-in "not
  // installed" text.
  EXPECT_TRUE(StopOstrelService(why)) << "nothing to stop";
  EXPECT_FALSE(StartOstrelService(why));
  EXPECT_EQ(why, "Failed to start OstrelService.service: Unit OstrelService.service not loaded.");
  platform::ServiceConfig config;
  EXPECT_EQ(platform::DefaultServiceControl().QueryConfig(kOstrelServiceName, config),
            platform::kErrorServiceDoesNotExist);
}

// The service list and the process viewer open in the desktop's terminal, which a stand-in on PATH plays;
// without a terminal the operator is told the start failed.
TEST_F(SystemdRefusalTest, ServiceListAndTaskManagerOpenInATerminal) {
  const std::string said = root / "terminal.txt";
  Script(bin_ + "/x-terminal-emulator", "echo \"$*\" >> '" + said + "'");
  ServiceListClick();
  // The click returns without waiting for the terminal, so the file is polled. The first line must
  // be there before the second click, or the two processes could write in either order and upset
  // the exact comparison below.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(said) && !ReadWholeFile(said).empty(); }));
  TaskManagerClick();
  ASSERT_TRUE(WaitUntil([&] { const std::string text = ReadWholeFile(said);
    // The file is already non-empty from the first click, so this waits for two complete lines.
    return std::count(text.begin(), text.end(), '\n') == 2; }));
  EXPECT_EQ(ReadWholeFile(said), "-e systemctl list-units --type=service --all\n-e top\n");
  EXPECT_TRUE(prompts.boxes.empty());

  ::setenv("PATH", (root / "nowhere").c_str(), 1);
  // PATH now leads to a folder that does not exist, so the start fails with error 2 (ENOENT).
  // TearDown puts the old PATH back.
  TaskManagerClick();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Η διεργασία δεν ξεκίνησε, σφάλμα 2"}));
}

TEST_F(ServiceControlTest, ContactShowsTheMakersAddresses) {
  ContactClick();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Ιστότοπος: https://www.corvantis.example\r\nEmail: "
                                                     "support@corvantis.example"}));
}

// A service manager whose service never finishes stopping.
class cSTUCKSERVICE : public platform::ServiceControl {
 public:
  platform::ServiceQuery Query(const std::string&) override {
    platform::ServiceQuery q;
    // After a stop request the state stays at stop-pending and never reaches stopped, so a caller
    // waiting for the stop has to run into its own time limit.
    q.state = stopped ? platform::kServiceStopPending : platform::kServiceRunning;
    return q;
  }
  int Start(const std::string&) override {
    ++starts;
    return 0;
  }
  int Stop(const std::string&) override {
    stopped = true;
    return 0;
  }
  int Pause(const std::string&) override { return 0; }
  int Continue(const std::string&) override { return 0; }
  int Install(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
  int Uninstall(const std::string&) override { return 0; }
  bool stopped = false;
  int starts = 0;
};

TEST_F(ServiceControlTest, RestartGivesUpWaitingForTheStopAndSaysSo) {
  auto stuck = std::make_unique<cSTUCKSERVICE>();
  // Ownership moves to SetServiceControl on the next line. The raw pointer stays usable until
  // TearDown replaces the control, which lets the test read starts afterwards.
  cSTUCKSERVICE* service = stuck.get();
  platform::SetServiceControl(std::move(stuck));
  int refreshes = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(RestartOstrelService([&] { ++refreshes; }, 1000ms));
  // A loose bound on a 1 second limit: it shows that the wait ends, without failing on a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The box names the limit in seconds, so 1000ms reads as 1.
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Η υπηρεσία OstrelService δεν σταμάτησε μέσα σε 1 δευτ.!"}));
  EXPECT_EQ(service->starts, 1) << "the start is still asked for";
  // refresh is called twice although the service never reported itself stopped.
  EXPECT_EQ(refreshes, 2);
}

TEST_F(ServiceControlTest, InstallAndUninstallShowWhatQuillonSaid) {
  const std::string bin = root / "opt";
  fs::create_directories(bin);
  // "/install" fails on stderr with code 1, and any other switch succeeds on stdout, which covers
  // both sources RunQuillon picks its text from. pwd in the answer proves that the command ran in
  // the install folder.
  Script(bin + "/quillon",
         "if [ \"$1\" = /install ]; then echo 'quillon: cannot write /etc/systemd/system/OstrelService.service: "
         "Permission denied (run it as root)' >&2; exit 1; fi\necho \"Removed it from $(pwd).\"");
  EXPECT_FALSE(ServiceInstallClick(bin));
  // Nothing was installed in this test, yet "/uninstall" still runs, because the outcome of the
  // stop request before it is not looked at. A null refresh is skipped.
  EXPECT_TRUE(ServiceUninstallClick(bin, nullptr));
  EXPECT_EQ(prompts.boxes,
            (std::vector<std::string>{"quillon: cannot write /etc/systemd/system/OstrelService.service: Permission "
                                      "denied (run it as root)",
                                      "Removed it from " + bin + "."}));
  prompts.boxes.clear();
  EXPECT_FALSE(ServiceInstallClick(root / "nowhere"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  // Only the start of the text is compared, since the path that was tried follows in parentheses.
  EXPECT_EQ(prompts.boxes[0].rfind("Η διεργασία δεν ξεκίνησε, σφάλμα 2", 0), 0u) << prompts.boxes[0];
}

class PelloryRestartTest : public ServiceControlTest {
 protected:
  void SetUp() override {
    ServiceControlTest::SetUp();
    Env().DataDir = root / "data";
    fs::create_directories(Env().DataDir);
    fs::create_directories(bin);
    Script(bin + "/pellory", "echo started > \"" + marker + "\"");
  }
  std::string bin = root / "bin";
  std::string marker = root / "started";
};

TEST_F(PelloryRestartTest, AnOldCopyThatStaysStillGetsANewStartAfterFifteenLooks) {
  int error = 0;
  // The test itself holds the lock, which makes PelloryRuns() see a running program for as long as
  // held lives.
  auto held = platform::NamedMutex::Create("Global\\OstrelMessage", &error);  // the old copy, never closing
  ASSERT_TRUE(held && held->Held());
  int sleeps = 0;
  // runs is left null, so the real lock check is used; only the sleep is replaced, which turns 15
  // seconds of waiting into a counter.
  PelloryRestartClick(bin, Env().DataDir, {nullptr, [&](std::chrono::milliseconds ms) {
                                             EXPECT_EQ(ms, 1000ms);
                                             ++sleeps;
                                           }});
  EXPECT_EQ(sleeps, 15);
  // With no real program to read it, the close request is still in the data folder and can be
  // checked.
  EXPECT_EQ(ReadWholeFile(Env().DataDir + "/myclose.msg"), "_PELLORY_CLOSE_");
  // The first box comes from StopPellory and its text is not checked here; the second is the
  // restart's own.
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1], "Η εργασία ολοκληρώθηκε!");
  // The program is started detached, so its marker may appear some time after the click has
  // returned.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
}

TEST_F(PelloryRestartTest, NotRunningIsReportedAndStartedAtOnce) {
  int sleeps = 0;
  PelloryRestartClick(bin, Env().DataDir, {nullptr, [&](std::chrono::milliseconds) { ++sleeps; }});
  // With no lock held there is nothing to wait for, so the start follows without a single look's
  // delay, and no close request may be left behind for the new copy to find.
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{kPelloryNotRunningText, "Η εργασία ολοκληρώθηκε!"}));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
  EXPECT_FALSE(fs::exists(Env().DataDir + "/myclose.msg"));

  prompts.boxes.clear();
  PelloryRestartClick(root / "nowhere", Env().DataDir, {nullptr, [&](std::chrono::milliseconds) { ++sleeps; }});
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[0], kPelloryNotRunningText);
  // The slash binds tighter than the plus, so the path is joined to root first. "(#2 " is the
  // opening of the system's text for error 2, a program file that does not exist.
  EXPECT_EQ(prompts.boxes[1].rfind("Το πρόγραμμα μηνυμάτων δεν ξεκίνησε: " + root / "nowhere/pellory" + " (#2 ", 0), 0u)
      << prompts.boxes[1];
}

// A service manager whose stop takes the processor away, and Pellory with it (which ends on finding the
// processor gone), and whose start brings the processor back.
class cRESTARTINGSERVICE : public platform::ServiceControl {
 public:
  platform::ServiceQuery Query(const std::string&) override {
    platform::ServiceQuery q;
    // The state is derived from whether the processor's lock is held, so the reported state and
    // the lock cannot disagree.
    q.state = processor ? platform::kServiceRunning : platform::kServiceStopped;
    return q;
  }
  int Start(const std::string&) override {
    int error = 0;
    // Taking the lock again is what makes the processor count as running. pellory is deliberately
    // not brought back here, so a new start of it can only come from the code under test.
    processor = platform::NamedMutex::Create("Global\\Brindle", &error);
    return 0;
  }
  int Stop(const std::string&) override {
    // Both locks go within the one call, so the stop is complete by the time it returns and Query
    // says stopped at once.
    processor.reset();
    pellory.reset();
    return 0;
  }
  int Pause(const std::string&) override { return 0; }
  int Continue(const std::string&) override { return 0; }
  int Install(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
  int Uninstall(const std::string&) override { return 0; }
  std::unique_ptr<platform::NamedMutex> processor, pellory;
};

TEST_F(PelloryRestartTest, ARestartStartsPelloryAgainOnceTheProcessorRuns) {
  const std::string oldInstall = Env().InstallDir;
  Env().InstallDir = bin;
  auto service = std::make_unique<cRESTARTINGSERVICE>();
  int error = 0;
  // Both locks are held before the restart begins, so the stop has a running Pellory to take away.
  service->processor = platform::NamedMutex::Create("Global\\Brindle", &error);
  service->pellory = platform::NamedMutex::Create("Global\\OstrelMessage", &error);
  ASSERT_TRUE(service->processor && service->pellory);
  platform::SetServiceControl(std::move(service));
  EXPECT_TRUE(RestartOstrelService(nullptr, 1000ms));
  // A restart that goes through stays silent; the marker alone shows that Pellory came back.
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
  Env().InstallDir = oldInstall;
}

}  // namespace

// The automation switch on the machine's parts: a real quillon, started by the local service back end,
// keeps a real brindle running; the desktop's control code switches automation off (the processor ends),
// restores it (the service starts the processor again), and gives up in time on a processor started by hand.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/control/automation_switch.h"
#include "desktop/control/service_control.h"
#include "desktop/desktop_test_support.h"
#include "platform/admin.h"
#include "platform/child_process.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "tests/support/loopback.h"
#include "tests/support/service_account_for_tests.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs copies of both programs from a bin folder under a temporary root, so the process lists and
// the kills in TearDown go by the paths of these copies. SetUp also replaces the service control
// and the administrator check for the whole test process, and TearDown has to undo both.
class AutomationProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    platform::SetServiceControl(platform::MakeLocalServiceControl());
    platform::SetAdministratorOverride(true);
    fs::create_directories(bin);
    fs::copy_file(std::string(QB_BINARY_DIR) + "/service/quillon", Quillon());
    fs::copy_file(std::string(QB_BINARY_DIR) + "/processor/brindle", Brindle());
    // No clock step (no network in tests) and a free loopback port for the processor's listener (a 0 would
    // mean the fixed default port, which another processor on the machine may hold); both automations on.
    const fs::path config = root / "etc/Corvantis/Quenbrook";
    fs::create_directories(config);
    listenPort = FreeLoopbackPort();
    char port[16];
    // A dword in the settings file is written as eight hexadecimal digits: port 40000 becomes
    // 00009c40.
    std::snprintf(port, sizeof port, "%08x", static_cast<unsigned>(listenPort));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a program can read it.
    std::ofstream(config / "machine.reg") << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
                                          << "\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:" << port << "\r\n"
                                          << "\"MyEnableService\"=dword:00000002\r\n";
    // /install makes the service's user: never the real one, which a later installation would find.
    ASSERT_TRUE(account.Use(root.Path())) << account.Error();
  }
  void TearDown() override {
    // The service goes first, because it keeps the processor running and could start another one
    // after the kill.
    for (const std::string& program : {Quillon(), Brindle()}) {
      for (pid_t pid : ProcessesOf(program)) ::kill(pid, SIGKILL);
    }
    // The killed processes need a moment to vanish. The wait, at most 5 s, gives them that before
    // the fixture's members, the temporary root among them, are destroyed.
    WaitUntil([this] { return ProcessesOf(Brindle()).empty() && ProcessesOf(Quillon()).empty(); }, 5s);
    platform::SetAdministratorOverride(std::nullopt);
    platform::SetServiceControl(nullptr);
    ::unsetenv("QUENBROOK_SERVICE_USER");
  }

  std::string Quillon() const { return bin + "/quillon"; }
  std::string Brindle() const { return bin + "/brindle"; }
  static bool ProcessorUp() { return platform::NamedMutex::Exists("Global\\Brindle"); }
  // -1 stands for a key or value that could not be read, so it cannot be mistaken for a setting of
  // 0.
  static int Enable() {
    platform::RegistryKey key;
    uint32_t value = 99;
    if (!key.Open(platform::RegHive::LocalMachine, "SOFTWARE\\Corvantis\\Quenbrook", platform::RegAccess::Read) ||
        !key.ReadDword("MyEnableService", value)) {
      return -1;
    }
    return static_cast<int>(value);
  }
  static int ServiceState() { return platform::DefaultServiceControl().Query(kOstrelServiceName).state; }

  // Whether something accepts connections on the loopback port.
  static bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If no socket could be made, fd is -1, connect fails as well and the answer is false.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  // The last lines of the processor's and the service's logs, for a failure's message.
  std::string LogTails() const {
    std::string text;
    std::error_code ec;
    // The error_code forms keep the walk from throwing while the programs may still be making or
    // removing files; an error ends it with the text gathered so far.
    for (fs::recursive_directory_iterator it(root.Path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!it->is_regular_file(ec) || name.find("log") == std::string::npos || it->path().extension() != ".txt") {
        continue;
      }
      const std::string all = ReadWholeFile(it->path().string());
      // At most the last 6000 bytes of a log are taken: of 10000 bytes the first 4000 are left
      // out.
      text += "--- " + it->path().string() + "\n" + all.substr(all.size() > 6000 ? all.size() - 6000 : 0) + "\n";
    }
    return text;
  }

  // bin is built from root, so root has to be declared before it. Being first, it is also
  // destroyed last, after account and prompts.
  TempRoot root;
  cSERVICEACCOUNTFORTESTS account;
  int listenPort = 0;
  std::string bin = root / "bin";
  cSCRIPTEDPROMPTS prompts;
};

TEST_F(AutomationProcessTest, SuspendStopsTheServiceAndItsProcessorAndResumeBringsThemBack) {
  platform::SpawnRequest install;
  install.argv = {Quillon(), "/install"};
  std::string out, err;
  int code = -1, error = 0;
  ASSERT_TRUE(platform::RunAndCapture(install, 30000, out, err, code, &error)) << error;
  ASSERT_EQ(code, 0) << err;
  std::string why;
  ASSERT_TRUE(StartOstrelService(why)) << why;
  // The service starts the processor on its own, so the lock may appear some time after
  // StartOstrelService returns.
  ASSERT_TRUE(WaitUntil(ProcessorUp)) << "the service did not start the processor";
  // Kept for the comparison after the resume, where a different process id shows that a new
  // processor was started.
  const std::vector<pid_t> before = ProcessesOf(Brindle());
  ASSERT_EQ(before.size(), 1u);

  prompts.answers = {IDYES};
  int saved = -1;
  ASSERT_TRUE(SuspendAutomation(saved)) << (prompts.boxes.empty() ? "" : prompts.boxes.back()) << LogTails();
  // The 2 is the value SetUp put in machine.reg; Suspend reads it before it writes the 0.
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(Enable(), 0);
  // Needs no wait, because Suspend returns true only after a probe found the lock gone.
  EXPECT_FALSE(ProcessorUp());
  // Suspend watches the lock and not the processes, so the service and the processor may still be
  // on their way out here.
  EXPECT_TRUE(WaitUntil([] { return ServiceState() == platform::kServiceStopped; }, 30s));
  EXPECT_TRUE(WaitUntil([this] { return ProcessesOf(Brindle()).empty(); }, 10s));
  EXPECT_EQ(prompts.boxes.size(), 1u) << "only the question";

  ASSERT_TRUE(ResumeAutomation(saved)) << prompts.boxes.back();
  EXPECT_EQ(Enable(), 2);
  ASSERT_TRUE(WaitUntil(ProcessorUp)) << "the service did not start the processor again";
  EXPECT_EQ(ServiceState(), platform::kServiceRunning);
  const std::vector<pid_t> after = ProcessesOf(Brindle());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);

  ASSERT_TRUE(StopOstrelService(why)) << why;
  EXPECT_TRUE(WaitUntil([this] { return ProcessesOf(Quillon()).empty() && ProcessesOf(Brindle()).empty(); }, 40s));
}

TEST_F(AutomationProcessTest, AProcessorStartedByHandIsWaitedForInTimeAndTheSettingComesBack) {
  platform::ChildProcess brindle;
  platform::SpawnRequest request;
  request.argv = {Brindle()};
  request.capture = false;
  int error = 0;
  ASSERT_TRUE(brindle.Start(request, &error)) << error;
  ASSERT_TRUE(WaitUntil(ProcessorUp));
  EXPECT_TRUE(WaitUntil([this] { return Listening(listenPort); }, 10s)) << "the processor listens on the test's port";

  auto store = MakeMachineEnableStore();
  auto service = MakeOstrelServiceController();
  auto lock = MakeProcessorLockProbe();
  cAUTOMATIONSWITCH automation(*store, *service, *lock);
  // Replaces the 60 s default. With a probe each second the switch gives up after about 3 s, and
  // the 3 also appears in the message checked below.
  automation.StopLimit = 3s;
  prompts.answers = {IDYES};
  int saved = -1;
  const auto started = std::chrono::steady_clock::now();
  // Stop has to succeed here although there is no service to act on, so that the failure comes
  // from the time limit; the second box confirms it.
  EXPECT_FALSE(automation.Suspend(saved)) << "no service to stop it: the processor stays";
  // Well above the 3 s limit to allow for a slow machine, yet far below the 60 s default, so it
  // shows that StopLimit was used.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(Enable(), 2) << "the saved value is back";
  // The question and the time-out message. A third box may follow, since Restore then asks for a
  // service start that can be refused.
  ASSERT_GE(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].rfind("Ο επεξεργαστής Brindle δεν τερματίστηκε μέσα σε 3 δευτερόλεπτα!", 0), 0u)
      << prompts.boxes[1];
  // Giving up does nothing to the processor: it still holds the lock, and the test has to end it
  // itself.
  EXPECT_TRUE(ProcessorUp());
  ::kill(brindle.Pid(), SIGTERM);
}

}  // namespace

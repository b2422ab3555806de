// quillon as a real process on a temp root: it starts a real brindle beside it, keeps it running and closes it
// in order; its unit file and its command line.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <string>
#include <thread>
#include <vector>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/sha1.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "platform/listen_socket.h"
#include "platform/named_mutex.h"
#include "platform/service_control.h"
#include "platform/window_messages.h"
#include "records/answer_files.h"
#include "records/csv_notes.h"
#include "service/ostrel_service.h"
#include "service/service_unit.h"
#include "tests/support/children.h"
#include "tests/support/loopback.h"
#include "tests/support/service_account_for_tests.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"
#include "transmission/spooler_codec.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBuiltQuillon = std::string(QB_BINARY_DIR) + "/service/quillon";
const std::string kBuiltBrindle = std::string(QB_BINARY_DIR) + "/processor/brindle";

// The IPv6 side of the port alone, as a program that wants the clients coming that way would take it: the
// listening socket, or -1.
int ListenOnIpv6Side(int port, int backlog) {
  const int six = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(six, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_port = htons(static_cast<std::uint16_t>(port));
  any6.sin6_addr = in6addr_any;
  if (six >= 0 && ::bind(six, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0 && ::listen(six, backlog) == 0)
    return six;
  if (six >= 0) ::close(six);
  return -1;
}

// The port for IPv4 alone, on every address, as the socket unit of an earlier installation had systemd hold
// it: the listening socket, or -1.
int ListenOnIpv4Side(int port, int backlog) {
  const int four = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(four, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_port = htons(static_cast<std::uint16_t>(port));
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  if (four >= 0 && ::bind(four, reinterpret_cast<sockaddr*>(&any4), sizeof any4) == 0 && ::listen(four, backlog) == 0)
    return four;
  if (four >= 0) ::close(four);
  return -1;
}

struct Ran {
  bool started = false;
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end (QUENBROOK_ROOT as the test set it).
Ran RunToEnd(const std::string& program, const std::vector<std::string>& args) {
  platform::SpawnRequest request;
  request.argv = {program};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  Ran ran;
  int error = 0;
  ran.started = platform::RunAndCapture(request, 30000, ran.out, ran.err, ran.code, &error);
  return ran;
}

// An installation made by /install, with a member of its group, alice ("nobody" stands for another member).
struct sMEMBERS {
  uid_t service = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  std::unique_ptr<cTHROWAWAYMEMBER> alice;
  std::string data;
};

class QuillonProcessTest : public ::testing::Test {
 protected:
  // One folder with copies of both programs, as an installation has them side by side.
  static void SetUpTestSuite() {
    // /install makes the service's user: the test's own account, or as root an account of this process's
    // own, removed at the end.
    account_ = new cSERVICEACCOUNTFORTESTS;
    bin_ = new std::string(fs::temp_directory_path() / ("qbsvc_" + std::to_string(::getpid())));
    fs::create_directories(*bin_);
    fs::copy_file(kBuiltQuillon, *bin_ + "/quillon", fs::copy_options::overwrite_existing);
    fs::copy_file(kBuiltBrindle, *bin_ + "/brindle", fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() {
    ::unsetenv("QUENBROOK_SERVICE_USER");
    fs::remove_all(*bin_);
    delete bin_;
    bin_ = nullptr;
    delete account_;
    account_ = nullptr;
  }

  // The processor's clock step stays off: it would ask the provider's host for the time (no network in
  // tests, and a loaded machine can keep brindle in that request past the stop the test waits for).
  void SetUp() override {
    const fs::path config = root_ / "etc/Corvantis/Quenbrook";
    // The installation's group is the test account's (outside root the test's own, so /install needs no
    // privilege).
    ASSERT_TRUE(account_->Use(root_.Path())) << account_->Error();
    std::ofstream(config / "machine.reg") << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
                                          << "\"SyncOsTime\"=dword:00000000\r\n";
  }

  void TearDown() override {
    // Whatever a failed test left running.
    for (const std::string& program : {Quillon(), Brindle()}) {
      for (pid_t pid : ProcessesOf(program)) ::kill(pid, SIGKILL);
    }
    WaitUntil([this] { return ProcessesOf(Brindle()).empty(); }, 5s);
  }

  static std::string Quillon() { return *bin_ + "/quillon"; }
  static std::string Brindle() { return *bin_ + "/brindle"; }

  std::string DataFolder() const { return root_ / "var/lib/Corvantis/Quenbrook"; }
  // Today's daily log of the data folder.
  std::string Log() const {
    cTEXTLOG today;
    today.Init(DataFolder(), 0, 'N');
    return ReadWholeFile(today.FileName);
  }
  int Occurrences(const std::string& text) const { return ::Occurrences(Log(), text); }
  // The texts stand in the log in this order.
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    const std::string log = Log();
    std::size_t at = 0;
    for (const std::string& text : texts) {
      const auto found = log.find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
      at = found + text.size();
    }
  }
  bool ProcessorUp() const { return platform::NamedMutex::Exists("Global\\Brindle") && Occurrences("Brindle says Hello") > 0; }

  // A quillon of the test's own.
  std::unique_ptr<platform::ChildProcess> StartQuillon() {
    auto child = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    request.argv = {Quillon()};
    int error = 0;
    EXPECT_TRUE(child->Start(request, &error)) << error;
    return child;
  }
  static int WaitEnd(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    if (!WaitUntil([&] { return child.CheckEnded(); }, limit)) return -1000;
    return child.ExitCode();
  }
  static std::string Output(platform::ChildProcess& child) {
    std::string text;
    child.ReadAvailableStdout(text);
    child.ReadAvailableStderr(text);
    return text;
  }

  // The machine settings with the processor's port (and no clock step, as SetUp writes them).
  void SetListenPort(int port) {
    std::ofstream(root_ / "etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
        << "\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:" << std::hex << std::setw(8) << std::setfill('0')
        << port << std::dec << "\r\n";
  }

  static std::string ServiceAccount() { return account_->User(); }
  // /install, alice, and the records database set up by the service's user.
  void InstallWithAMember(sMEMBERS& m);

  static cSERVICEACCOUNTFORTESTS* account_;
  static std::string* bin_;
  TempRoot root_;
};

std::string* QuillonProcessTest::bin_ = nullptr;
cSERVICEACCOUNTFORTESTS* QuillonProcessTest::account_ = nullptr;

TEST_F(QuillonProcessTest, KeepsTheProcessorRunningAndStopsItInOrder) {
  auto quillon = StartQuillon();
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); })) << Output(*quillon) << Log();
  const std::vector<pid_t> first = ProcessesOf(Brindle());
  ASSERT_EQ(first.size(), 1u);
  // The processor has made the notes' folder of the CSV loads its own, before any member's load could.
  struct stat notes {};
  ASSERT_EQ(::lstat((DataFolder() + "/" + kCsvNoteFolderName).c_str(), &notes), 0) << Log();
  EXPECT_EQ(notes.st_uid, ::geteuid());
  EXPECT_EQ(notes.st_mode & 07777, kCsvNoteFolderMode);

  // A second service on the same machine refuses to run.
  const Ran second = RunToEnd(Quillon(), {});
  EXPECT_EQ(second.code, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("runs already"), std::string::npos) << second.err;

  // A processor killed outright is started again.
  ::kill(first[0], SIGKILL);
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = ProcessesOf(Brindle());
    return now.size() == 1 && now[0] != first[0] && platform::NamedMutex::Exists("Global\\Brindle");
  })) << Log();
  EXPECT_EQ(Occurrences("Did start Brindle.exe"), 2);

  // SIGTERM, as systemd stops it: the processor closes in order before the service ends.
  ::kill(quillon->Pid(), SIGTERM);
  EXPECT_EQ(WaitEnd(*quillon, 40s), 0) << Output(*quillon);
  EXPECT_TRUE(ProcessesOf(Brindle()).empty());
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\Brindle"));
  ExpectInOrder({"Service create", "Service start", "Did start Brindle.exe", "Brindle says Hello",
                 "Did start Brindle.exe", "Service stop", "Got a CLOSE request", "Service destroy"});
  EXPECT_EQ(Occurrences("FindWindowByProp() failed"), 0) << Log();
}

// The processor's port is held by the service (its own socket, or the one systemd hands over) and handed to
// every processor it starts: another process that tries to bind the port, as an account that wants to stand
// in for the processor would, never gets it, neither while a processor runs nor between a killed or closed
// one and the next; and each processor answers on it.
// Also on an installation that took the new programs but kept the socket unit an earlier /install wrote,
// which holds the port for IPv4 alone: the service holds the IPv6 side itself, so no other account can take
// it and answer the clients that come that way.
TEST_F(QuillonProcessTest, ThePortIsNeverFreeAcrossProcessorRestarts) {
  enum eHOLDER { kService, kSystemd, kSystemdIpv4 };
  for (const eHOLDER holder : {kService, kSystemd, kSystemdIpv4}) {
    const bool systemd = holder != kService;
    SCOPED_TRACE(holder == kService   ? "the service binds the port"
                 : holder == kSystemd ? "the socket systemd hands over"
                                      : "the IPv4 socket of an earlier installation's unit");
    const int port = FreeLoopbackPort();
    const std::size_t logStart = Log().size();
    auto since = [&](const std::string& text) { return ::Occurrences(Log().substr(logStart), text); };
    std::ofstream(root_ / "etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
        << "\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:" << std::hex << std::setw(8) << std::setfill('0')
        << port << std::dec << "\r\n";
    auto quillon = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    int error = 0;
    int firstClient = -1;
    if (systemd) {
      // systemd's own socket activation binds the address that the socket unit names, as the unit's
      // ListenStream= reads it, and starts the service on the first connection: the socket as descriptor 3,
      // LISTEN_PID the service's.
      ServiceUnitOptions unitOptions;
      unitOptions.listenPort = port;
      const std::string unit = SocketUnitText(unitOptions);
      ASSERT_NE(unit.find("\nBindIPv6Only=both\n"), std::string::npos) << unit;
      const auto at = unit.find("\nListenStream=") + 14;
      const std::string listen =
          holder == kSystemdIpv4 ? "0.0.0.0:" + std::to_string(port) : unit.substr(at, unit.find('\n', at) - at);
      // It hands the service a fresh environment: this one's is passed on whole (the test root above all).
      request.argv = {"/usr/bin/systemd-socket-activate", "-l", listen};
      for (char** variable = environ; *variable; ++variable) {
        const std::string variableText = *variable;
        if (variableText.rfind("LISTEN_", 0) == 0 || variableText.rfind("QUENBROOK_LISTEN_FD=", 0) == 0) continue;
        request.argv.insert(request.argv.end(), {"-E", *variable});
      }
      request.argv.push_back(Quillon());
      ASSERT_TRUE(quillon->Start(request, &error)) << error;
      ASSERT_TRUE(WaitUntil([&] { return (firstClient = ConnectLoopback(port)) >= 0; })) << Output(*quillon);
    } else {
      request.argv = {Quillon()};
      ASSERT_TRUE(quillon->Start(request, &error)) << error;
    }
    ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); })) << Output(*quillon) << Log();
    if (firstClient >= 0) ::close(firstClient);

    std::atomic<bool> stop{false};
    std::atomic<int> tries{0}, taken{0};
    std::thread squatter([&] {
      while (!stop) {
        if (const int six = ListenOnIpv6Side(port, 1); six >= 0) {
          ++taken;
          ::close(six);
        }
        for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
          const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int yes = 1;
          ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
          sockaddr_in at{};
          at.sin_family = AF_INET;
          at.sin_port = htons(static_cast<std::uint16_t>(port));
          ::inet_pton(AF_INET, address, &at.sin_addr);
          if (::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(sock, 1) == 0) ++taken;
          ++tries;
          ::close(sock);
        }
      }
    });
    const spooler::RequestHeader header = spooler::EncodeRequestHeader(100, 0, "t", 5, 0, 0);
    const std::string ok = spooler::EncodeAnswer(0, "OK");
    const std::string test(header.begin(), header.end());
    EXPECT_EQ(LoopbackExchange(port, test), ok);
    // Killed outright, then closed in order (as for the half-day restart): each time the service starts
    // the next one.
    for (const bool kill : {true, false}) {
      const std::vector<pid_t> before = ProcessesOf(Brindle());
      ASSERT_EQ(before.size(), 1u) << Log();
      if (kill) {
        ::kill(before[0], SIGKILL);
      } else {
        platform::WindowMessage close;
        close.message = platform::WM_CLOSE;
        ASSERT_TRUE(platform::PostWindowMessage(FindWindowByProp("Brindle"), close));
      }
      ASSERT_TRUE(WaitUntil([&] {
        const auto now = ProcessesOf(Brindle());
        return now.size() == 1 && now[0] != before[0] && platform::NamedMutex::Exists("Global\\Brindle");
      })) << Log();
      EXPECT_TRUE(WaitUntil([&] { return LoopbackExchange(port, test) == ok; })) << Log();
      EXPECT_EQ(Loopback6Exchange(port, test), ok) << "a client over IPv6";
    }
    EXPECT_EQ(TakeIpv6Side(port), EADDRINUSE) << "as another account";
    // A document over IPv6 reaches the processor (which has no company yet to file it under, and says so).
    const std::string document = "<invoice><tax_key101>K-6</tax_key101></invoice>";
    const spooler::RequestHeader submit =
        spooler::EncodeRequestHeader(101, static_cast<int>(document.size()), "t", 5, 0, 0);
    EXPECT_EQ(Loopback6Exchange(port, std::string(submit.begin(), submit.end()) + document),
              spooler::EncodeAnswer(100139, ""));
    stop = true;
    squatter.join();
    EXPECT_GT(tries.load(), 100);
    EXPECT_EQ(taken.load(), 0) << "another process bound the processor's port";
    EXPECT_EQ(since("Serving the port " + std::to_string(port) + " that the service holds"), 3) << Log();
    EXPECT_EQ(since(systemd ? "which systemd handed over" : "Holding the processor's port " + std::to_string(port) +
                                                              " between"), 1) << Log();
    // The service says what an earlier installation's unit leaves to it, and what makes it right.
    EXPECT_EQ(since("holds the port " + std::to_string(port) + " for IPv4 only (a socket unit of an earlier "
                    "installation): the service holds its IPv6 side itself. Run quillon /install again"),
              holder == kSystemdIpv4 ? 1 : 0) << Log();
    ::kill(quillon->Pid(), SIGTERM);
    EXPECT_EQ(WaitEnd(*quillon, 40s), 0) << Output(*quillon);
    EXPECT_TRUE(ProcessesOf(Brindle()).empty());
    // Once the service has ended, the port is free again.
    const int after = platform::ListenOnPort(port, 1);
    EXPECT_GE(after, 0) << std::strerror(errno);
    if (after >= 0) ::close(after);
  }
}

// A processor drops its lock a little before its process ends, and the process holds the port it was handed
// until then: the service ends only after it, so that a stop reported clean leaves the port free. The stand-in
// beside a copy of quillon runs the real processor, then lives on (with the port) until the test lets it go.
TEST_F(QuillonProcessTest, AStopEndsOnlyOnceTheProcessorsProcessHasEnded) {
  const fs::path folder = root_ / "lingering";
  fs::create_directories(folder);
  fs::copy_file(Quillon(), folder / "quillon");
  {
    std::ofstream script(folder / "brindle");
    script << "#!/bin/sh\n\"" << Brindle() << "\"\n: > \"" << (folder / "ended").string() << "\"\n"
           << "while [ -d \"" << folder.string() << "\" ] && [ ! -e \"" << (folder / "release").string()
           << "\" ]; do sleep 0.05; done\n";
  }
  fs::permissions(folder / "brindle", fs::perms::owner_all);
  const int port = FreeLoopbackPort();
  std::ofstream(root_ / "etc/Corvantis/Quenbrook/machine.reg")
      << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
      << "\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:" << std::hex << std::setw(8) << std::setfill('0')
      << port << std::dec << "\r\n";
  platform::ChildProcess quillon;
  platform::SpawnRequest request;
  request.argv = {(folder / "quillon").string()};
  int error = 0;
  ASSERT_TRUE(quillon.Start(request, &error)) << error;
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); })) << Output(quillon) << Log();

  ::kill(quillon.Pid(), SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "ended"); }, 40s)) << Log();
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\Brindle"));
  EXPECT_EQ(WaitEnd(quillon, 3s), -1000) << "the service ended while its processor's process still ran";
  const int early = platform::ListenOnPort(port, 1);
  EXPECT_LT(early, 0);
  if (early >= 0) ::close(early);

  std::ofstream(folder / "release").flush();
  EXPECT_EQ(WaitEnd(quillon, 40s), 0) << Output(quillon);
  const int after = platform::ListenOnPort(port, 1);
  EXPECT_GE(after, 0) << std::strerror(errno);
  if (after >= 0) ::close(after);
}

namespace {

// A child process of the test's own that does its part (job), says whether it succeeded, and keeps what it
// holds (a socket, an open database) until released. The job calls hold with its outcome (0: done) where it
// is to wait, and returns what it gives; a job that returns without calling it fails.
class cHOLDINGCHILD {
 public:
  using Hold = std::function<char(char outcome)>;
  explicit cHOLDINGCHILD(const std::function<char(const Hold& hold)>& job) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      bool said = false;
      const Hold hold = [&](char outcome) {
        said = true;
        if (::write(ready[1], &outcome, 1) != 1) _exit(3);
        char byte = 0;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return outcome;
      };
      char outcome = 1;
      try {
        outcome = job(hold);
      } catch (const std::exception&) {
        outcome = 1;
      }
      if (!said) hold(outcome ? outcome : 1);
      _exit(outcome);
    }
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
  }
  ~cHOLDINGCHILD() { Release(); }
  // Whether its part is done (waits for it to say).
  bool Done() {
    pollfd wait{ready_, POLLIN, 0};
    char outcome = 1;
    return ready_ >= 0 && ::poll(&wait, 1, 150000) == 1 && ::read(ready_, &outcome, 1) == 1 && outcome == 0;
  }
  // Lets go of what it holds: the child has ended when this returns.
  void Release() {
    if (release_ >= 0) ::close(release_);
    if (ready_ >= 0) ::close(ready_);
    release_ = ready_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int release_ = -1;
};

// Another program that binds the IPv6 side of a port (IPv6 only) as soon as it is free, as an account that
// wants the clients coming that way would loop on it, and holds it until released: a child process of the
// test's own (as "nobody" when the test can become it).
class cSIDESQUATTER {
 public:
  explicit cSIDESQUATTER(int port)
      : child_([port, other = WhyNoOtherUser().empty()](const cHOLDINGCHILD::Hold& hold) -> char {
          if (other && !BecomeOtherUser(static_cast<gid_t>(-1))) return 2;
          for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
            if (ListenOnIpv6Side(port, 16) >= 0) return hold(0);
            ::usleep(200);
          }
          return 1;
        }) {}
  // Whether it holds the side (waits for it to say).
  bool Holds() { return child_.Done(); }
  // Lets go of the side: the program has ended when this returns.
  void Release() { child_.Release(); }

 private:
  cHOLDINGCHILD child_;
};

}  // namespace

// On an installation that kept the socket unit an earlier /install wrote (IPv4 alone), the IPv6 side the
// service holds itself is free while the service restarts, and another program may take it then. The new
// service says so, tries again every second, and takes the side the moment it is free; the processor it
// started without that side is closed in order and the next one serves both, so a client over IPv6 reaches
// the processor again.
TEST_F(QuillonProcessTest, TheIpv6SideTakenWhileTheServiceRestartedIsTakenBackOnceFree) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  SetListenPort(port);
  // The socket unit's IPv4 socket, held across the service's restarts as systemd holds it.
  const int four = ListenOnIpv4Side(port, 64);
  ASSERT_GE(four, 0) << std::strerror(errno);
  const auto startService = [&] {
    auto child = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    request.argv = {Quillon()};
    request.listenFds = {four};
    int error = 0;
    EXPECT_TRUE(child->Start(request, &error)) << error;
    return child;
  };
  const std::string test = [] {
    const spooler::RequestHeader header = spooler::EncodeRequestHeader(100, 0, "t", 5, 0, 0);
    return std::string(header.begin(), header.end());
  }();
  const std::string ok = spooler::EncodeAnswer(0, "OK");
  const std::string portText = std::to_string(port);

  auto first = startService();
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); }, 60s)) << Output(*first) << Log();
  EXPECT_EQ(Loopback6Exchange(port, test), ok);
  // The other program loops on the side; the service restarts (SIGTERM, as systemctl restart ends it).
  cSIDESQUATTER squatter(port);
  ::kill(first->Pid(), SIGTERM);
  ASSERT_EQ(WaitEnd(*first, 60s), 0) << Output(*first);
  ASSERT_TRUE(squatter.Holds()) << "the other program never got the side";
  const std::vector<pid_t> none = ProcessesOf(Brindle());
  EXPECT_TRUE(none.empty());

  auto second = startService();
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp() && !ProcessesOf(Brindle()).empty(); }, 60s)) << Log();
  const std::vector<pid_t> without = ProcessesOf(Brindle());
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(Occurrences("holds the port " + portText + " for IPv4 only, and its IPv6 side cannot be held (Address "
                        "already in use): another account may answer the processor's clients there; the service "
                        "tries again every second. Run quillon /install again"),
            1)
      << Log();
  EXPECT_EQ(LoopbackExchange(port, test), ok) << "IPv4 clients are served meanwhile";

  squatter.Release();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences("The IPv6 side of the port " + portText + " is free again") == 1; },
                        30s))
      << Log();
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = ProcessesOf(Brindle());
    return now.size() == 1 && now[0] != without[0] && platform::NamedMutex::Exists("Global\\Brindle");
  }, 60s)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Loopback6Exchange(port, test) == ok; }, 30s)) << "a client over IPv6" << Log();
  EXPECT_EQ(TakeIpv6Side(port), EADDRINUSE) << "as another account";
  const std::string document = "<invoice><tax_key101>K-6</tax_key101></invoice>";
  const spooler::RequestHeader submit = spooler::EncodeRequestHeader(101, static_cast<int>(document.size()), "t", 5, 0, 0);
  EXPECT_EQ(Loopback6Exchange(port, std::string(submit.begin(), submit.end()) + document),
            spooler::EncodeAnswer(100139, ""))
      << "a document over IPv6 reaches the processor";

  ::kill(second->Pid(), SIGTERM);
  EXPECT_EQ(WaitEnd(*second, 60s), 0) << Output(*second);
  ::close(four);
}

// Pause and continue as systemd passes them on (systemctl kill --signal=SIGUSR1 / SIGUSR2).
TEST_F(QuillonProcessTest, SignalsPauseAndContinue) {
  auto quillon = StartQuillon();
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); })) << Output(*quillon) << Log();
  ::kill(quillon->Pid(), SIGUSR1);
  ASSERT_TRUE(WaitUntil([this] { return ProcessesOf(Brindle()).empty(); })) << Log();
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(ProcessesOf(Brindle()).empty()) << "a paused service started the processor";
  ::kill(quillon->Pid(), SIGUSR2);
  ASSERT_TRUE(WaitUntil([this] { return Occurrences("Did start Brindle.exe") == 2 && !ProcessesOf(Brindle()).empty(); }))
      << Log();
  ::kill(quillon->Pid(), SIGINT);
  EXPECT_EQ(WaitEnd(*quillon, 40s), 0) << Output(*quillon);
  EXPECT_TRUE(ProcessesOf(Brindle()).empty());
  EXPECT_EQ(Occurrences("Got a CLOSE request"), 2) << Log();
}

TEST_F(QuillonProcessTest, LocalBackEndInstallsStartsPausesContinuesAndStops) {
  auto control = platform::MakeLocalServiceControl();
  const Ran install = RunToEnd(Quillon(), {"/install"});
  ASSERT_EQ(install.code, 0) << install.err;
  EXPECT_NE(install.out.find("systemctl enable --now OstrelService.service"), std::string::npos) << install.out;
  EXPECT_EQ(control->Query(kServiceName).state, platform::kServiceStopped);

  ASSERT_EQ(control->Start(kServiceName), 0);
  ASSERT_TRUE(WaitUntil([this] { return ProcessorUp(); })) << Log();
  EXPECT_EQ(control->Query(kServiceName).state, platform::kServiceRunning);

  ASSERT_EQ(control->Pause(kServiceName), 0);
  EXPECT_TRUE(WaitUntil([&] { return control->Query(kServiceName).state == platform::kServicePaused; }));
  ASSERT_TRUE(WaitUntil([this] { return ProcessesOf(Brindle()).empty(); })) << Log();
  std::this_thread::sleep_for(2500ms);  // ticks pass; none starts the processor while paused
  EXPECT_TRUE(ProcessesOf(Brindle()).empty()) << Log();
  EXPECT_EQ(Occurrences("Did start Brindle.exe"), 1);

  ASSERT_EQ(control->Continue(kServiceName), 0);
  ASSERT_TRUE(WaitUntil([this] { return Occurrences("Did start Brindle.exe") == 2 && !ProcessesOf(Brindle()).empty(); }))
      << Log();
  EXPECT_EQ(control->Query(kServiceName).state, platform::kServiceRunning);

  ASSERT_EQ(control->Stop(kServiceName), 0);
  ASSERT_TRUE(WaitUntil([this] { return ProcessesOf(Quillon()).empty(); }, 40s)) << Log();
  EXPECT_TRUE(ProcessesOf(Brindle()).empty());
  EXPECT_EQ(control->Query(kServiceName).state, platform::kServiceStopped);
  EXPECT_EQ(control->Stop(kServiceName), platform::kErrorServiceNotActive);
  EXPECT_EQ(Occurrences("Got a CLOSE request"), 2) << Log();

  const Ran uninstall = RunToEnd(Quillon(), {"/uninstall"});
  EXPECT_EQ(uninstall.code, 0) << uninstall.err;
  EXPECT_EQ(control->Query(kServiceName).openError, platform::kErrorServiceDoesNotExist);
}

TEST_F(QuillonProcessTest, AMissingProcessorIsReportedAndRetriedEverySecond) {
  const std::string lone = root_ / "lone";
  fs::create_directories(lone);
  fs::copy_file(Quillon(), lone + "/quillon");
  auto quillon = std::make_unique<platform::ChildProcess>();
  platform::SpawnRequest request;
  request.argv = {lone + "/quillon"};
  int error = 0;
  ASSERT_TRUE(quillon->Start(request, &error));
  ASSERT_TRUE(WaitUntil([this] { return Occurrences("Could not start Brindle.exe, error 2") >= 2; })) << Log();
  ::kill(quillon->Pid(), SIGTERM);
  EXPECT_EQ(WaitEnd(*quillon, 20s), 0);
  const std::string output = Output(*quillon);
  EXPECT_NE(output.find("the processor program " + lone + "/brindle is missing"), std::string::npos) << output;
  ExpectInOrder({"Service stop", "FindWindowByProp() failed", "Service destroy"});

  const Ran install = RunToEnd(lone + "/quillon", {"/install"});
  EXPECT_EQ(install.code, 1);
  EXPECT_NE(install.err.find("is missing"), std::string::npos) << install.err;
  EXPECT_FALSE(fs::exists(ServiceUnitFolder() + "/" + kUnitFileName));
}

// As root the service does not run where a member of the installation's group may change the settings: the
// processor it would start refuses the same.
TEST_F(QuillonProcessTest, AsRootItRefusesSettingsOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only";
  const std::string config = root_ / "etc/Corvantis/Quenbrook";
  ASSERT_EQ(::chmod(root_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(config.c_str(), 0, 47047), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0770), 0);
  const Ran ran = RunToEnd(Quillon(), {});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("does not run as root here: " + config + " can be changed by the group"), std::string::npos)
      << ran.err;
  EXPECT_TRUE(ProcessesOf(Brindle()).empty());
}

TEST_F(QuillonProcessTest, ADataFolderThatCannotBeMadeEndsTheStart) {
  WriteWholeFile(root_ / "var", "not a folder");
  const Ran ran = RunToEnd(Quillon(), {});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("cannot start: the data folder"), std::string::npos) << ran.err;
  EXPECT_TRUE(ProcessesOf(Brindle()).empty());
}

TEST_F(QuillonProcessTest, CommandLine) {
  const Ran help = RunToEnd(Quillon(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: quillon", 0), 0u) << help.out;
  const Ran version = RunToEnd(Quillon(), {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("quillon ") + QB_VERSION + "\n");
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"}, {"/install", "/uninstall"}}) {
    const Ran ran = RunToEnd(Quillon(), bad);
    EXPECT_EQ(ran.code, 2) << bad[0];
    EXPECT_NE(ran.err.find("Usage: quillon"), std::string::npos);
  }
  const Ran uninstall = RunToEnd(Quillon(), {"/uninstall"});
  EXPECT_EQ(uninstall.code, 1);
  EXPECT_NE(uninstall.err.find("is not installed"), std::string::npos) << uninstall.err;
}

// The exposure score systemd-analyze gives a unit file; -1 when it could not be read.
double ExposureScore(const std::string& unit, std::string& output) {
  const Ran ran = RunToEnd("systemd-analyze", {"security", "--offline=true", unit});
  output = ran.out + ran.err;
  const std::string marker = "Overall exposure level for ";
  const auto at = output.find(marker);
  if (at == std::string::npos) return -1;
  const auto colon = output.find(": ", at);
  return colon == std::string::npos ? -1 : std::atof(output.c_str() + colon + 2);
}

TEST_F(QuillonProcessTest, InstallMakesTheServiceAccountAndAHardenedVerifiedUnit) {
  const Ran install = RunToEnd(Quillon(), {"/install"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  const passwd* user = ::getpwnam(ServiceAccount().c_str());
  ASSERT_NE(user, nullptr) << install.out;
  const std::string unit = ServiceUnitFolder() + "/" + kUnitFileName;
  const std::string text = ReadWholeFile(unit);
  EXPECT_NE(text.find("\nExecStart=" + Quillon() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=simple\n"), std::string::npos);
  EXPECT_NE(text.find("\nUser=" + ServiceAccount() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nReadWritePaths=" + DataFolder() + " " + root_.Path() + "/etc/Corvantis/Quenbrook -" +
                      root_.Path() + "/var/lib/Corvantis/MyProxy -" + root_.Path() + "/var/lib/Corvantis/Ostrel\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(unit.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "no one but root may change what the service runs";

  // The service's folders are its own and its group's, never every user's; the run folder is sticky.
  const std::string group = text.substr(text.find("\nGroup=") + 7, text.find('\n', text.find("\nGroup=") + 1) -
                                                                         text.find("\nGroup=") - 7);
  const struct group* installation = ::getgrnam(group.c_str());
  ASSERT_NE(installation, nullptr) << group;
  for (const auto& [folder, mode] : {std::pair<std::string, mode_t>{DataFolder(), 03770},
                                     {DataFolder() + "/run", 01770},
                                     {DataFolder() + "/" + kCsvNoteFolderName, 01770},
                                     {DataFolder() + "/" + kAnswerFolderName, 03770},
                                     {root_.Path() + "/var/lib/Corvantis/MyProxy", 0770},
                                     {root_.Path() + "/var/lib/Corvantis/Ostrel", 0770}}) {
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, user->pw_uid) << folder;
    EXPECT_EQ(st.st_gid, installation->gr_gid) << folder;
    EXPECT_EQ(st.st_mode & 07777, mode) << folder;
  }

  const std::string socketUnit = ServiceUnitFolder() + "/" + kSocketUnitFileName;
  EXPECT_NE(ReadWholeFile(socketUnit).find("\nListenStream=20104\nBindIPv6Only=both\n"), std::string::npos)
      << ReadWholeFile(socketUnit);
  EXPECT_NE(text.find("\nRequires=" + std::string(kSocketUnitFileName) + "\n"), std::string::npos) << text;
  const Ran verify = RunToEnd("systemd-analyze", {"verify", unit, socketUnit});
  if (verify.started) {
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err.find(kUnitFileName), std::string::npos) << "warnings about the unit: " << verify.err;
    std::string output;
    const double score = ExposureScore(unit, output);
    EXPECT_GE(score, 0) << output;
    EXPECT_LE(score, 2.5) << output;
  }

  const Ran uninstall = RunToEnd(Quillon(), {"/uninstall"});
  EXPECT_EQ(uninstall.code, 0) << uninstall.err;
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(socketUnit));
  EXPECT_NE(uninstall.out.find("are kept"), std::string::npos) << uninstall.out;
  if (!verify.started) GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
}

// An account that an earlier installation or a removed temporary root left, its home gone: /install makes
// the data folder its home again, where the service reads its .pgpass and user settings.
TEST_F(QuillonProcessTest, InstallGivesALeftAccountTheDataFolderAsItsHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account";
  const std::string gone = root_ / "gone/var/lib/Corvantis/Quenbrook";
  ASSERT_TRUE(account_->MakeUser(gone)) << account_->Error();
  const Ran install = RunToEnd(Quillon(), {"/install"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("The home of " + ServiceAccount() + " was " + gone + " (gone); it is now the data folder."),
            std::string::npos)
      << install.out;
  const passwd* user = ::getpwnam(ServiceAccount().c_str());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(std::string(user->pw_dir), DataFolder());

  const Ran again = RunToEnd(Quillon(), {"/install"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out.find("The home of"), std::string::npos) << "nothing left to repair: " << again.out;
  RunToEnd(Quillon(), {"/uninstall"});
}

// Under the unit the rest of the machine is read-only: every import source's folder and the stop file's folder
// are writable too. The local proxy's folder is not: PHP runs its pages with the rights of whoever starts the
// proxy, so they stay root's alone, and a lock an earlier installation gave the service there goes.
TEST_F(QuillonProcessTest, InstallMakesEveryFolderOfTheSettingsWritableAndKeepsTheProxyPagesRoots) {
  const std::string web = *bin_ + "/web";
  fs::create_directories(web);
  ::chmod(web.c_str(), 0775);  // as an earlier installation left it
  std::ofstream(web + "/myproxy.lock") << "";
  ASSERT_EQ(::chown((web + "/myproxy.lock").c_str(), 65534, 65534), 0);
  std::ofstream(root_ / "etc/Corvantis/Quenbrook/machine.reg", std::ios::app)
      << "\"EafdssImportPath\"=\"/srv/in0\"\r\n\"EafdssImportPath2\"=\"/srv/in two/\"\r\n"
      << "\"EafdssImportPath100\"=\"/srv/in100\"\r\n\"OstrelInterruptFile\"=\"/srv/stop/ostrel.stop\"\r\n";
  const Ran install = RunToEnd(Quillon(), {"/install"});
  const std::string text = ReadWholeFile(ServiceUnitFolder() + "/" + kUnitFileName);
  RunToEnd(Quillon(), {"/uninstall"});
  struct stat folder {};
  const bool found = ::stat(web.c_str(), &folder) == 0;
  const bool lockLeft = fs::exists(web + "/myproxy.lock");
  fs::remove_all(web);
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  const std::size_t begin = text.find("\nReadWritePaths=");
  ASSERT_NE(begin, std::string::npos) << text;
  const std::string paths = text.substr(begin, text.find('\n', begin + 1) - begin) + " ";
  EXPECT_EQ(paths.find(web), std::string::npos) << paths;
  for (const std::string& path : std::vector<std::string>{"-/srv/in0 ", "\"-/srv/in two\" ", "-/srv/stop ",
                                  "-" + root_.Path() + "/var/lib/Corvantis/MyProxy ",
                                  "-" + root_.Path() + "/var/lib/Corvantis/Ostrel "}) {
    EXPECT_NE(paths.find(" " + path), std::string::npos) << path << " missing in " << paths;
  }
  EXPECT_EQ(paths.find("in100"), std::string::npos) << "no import source above 99: " << paths;

  // Only its owner writes in the proxy's folder, every user still reads its pages; the old lock is gone.
  ASSERT_TRUE(found);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_FALSE(lockLeft);
  EXPECT_NE(install.out.find("The local proxy's folder " + web + " is writable by its owner alone."), std::string::npos)
      << install.out;
}

// A member of the group who plants a link where the run folder belongs gets nothing of the installer.
TEST_F(QuillonProcessTest, InstallRefusesALinkPlantedForAFolder) {
  const std::string target = root_ / "elsewhere";
  fs::create_directories(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directories(DataFolder());
  fs::create_directory_symlink(target, DataFolder() + "/run");
  const Ran install = RunToEnd(Quillon(), {"/install"});
  EXPECT_EQ(install.code, 1) << install.out;
  EXPECT_NE(install.err.find(DataFolder() + "/run"), std::string::npos) << install.err;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_FALSE(fs::exists(ServiceUnitFolder() + "/" + kUnitFileName));
}

// csv_run (a load of one CSV file as the desktop and the CSV import make it) as the user (with the
// installation's group), or as this process for root; the database and the notes in the data folder.
Ran CsvRunAs(uid_t uid, gid_t group, const std::string& data, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (uid != 0) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(group), "--init-groups",
            "--"};
  }
  argv.insert(argv.end(), {std::string(QB_TOOLS_DIR) + "/csv_run", "--db", data + "/ostrel.db3", "--data", data});
  argv.insert(argv.end(), args.begin(), args.end());
  // As the service's unit has it: what the programs make is for the installation's group.
  const mode_t before = ::umask(0007);
  Ran ran = RunToEnd(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
  ::umask(before);
  return ran;
}

std::string CsvLines(const std::string& tag, int count) {
  std::string text = "1;2;5;9;10;11;12;17;21;33;34;37\r\n";
  for (int i = 1; i <= count; ++i) {
    text += "099999999;123456783;2024-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ";173;A;" + tag +
            std::to_string(i) + ";10.00;2.40;12.40;\"Πελάτης " + std::to_string(i) + "\";Οδός 1;Αθήνα\r\n";
  }
  return text;
}

void QuillonProcessTest::InstallWithAMember(sMEMBERS& m) {
  const Ran install = RunToEnd(Quillon(), {"/install"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  const passwd* service = ::getpwnam(ServiceAccount().c_str());
  ASSERT_NE(service, nullptr);
  m.service = service->pw_uid;
  m.group = account_->Group();
  m.alice = std::make_unique<cTHROWAWAYMEMBER>(m.group);
  ASSERT_EQ(m.alice->Error(), "");
  ::chmod(root_.Path().c_str(), 0755);
  m.data = DataFolder();
  ASSERT_EQ(CsvRunAs(m.service, m.group, m.data, {"--setup"}).code, 0);
}

int RecordCount(const std::string& data) {
  cSQLITE3 db("records", cDBCONNECTION(data + "/ostrel.db3"), true);
  db.prepare("SELECT COUNT(*) FROM ostrel");
  db.stepQuery();
  return std::stoi(db.getColumnTextAt(0));
}

// The name of the note a load of the file keeps (the digest of its full path).
std::string NoteOf(const std::string& data, const std::string& file) {
  std::uint8_t digest[SHA1HashSize];
  makeSHA1(file.data(), static_cast<long long>(file.size()), digest);
  return data + "/" + kCsvNoteFolderName + "/" + BytesToHex(digest, SHA1HashSize) + ".txt";
}

// The notes of the lines taken from CSV files lie in a folder the installation's group writes. In a data
// folder made by /install, a member (another account of the group) plants a link, a FIFO and a note of
// his own at the names of another member's notes: each of her loads refuses what it finds there with its
// reason and stores nothing (no link followed, its target unchanged; no wait on the FIFO), and once the
// planted entries are gone her lines are stored, each once. Nor can he remove her note to have them
// stored again. A root load refuses his link the same way.
TEST_F(QuillonProcessTest, AMembersLinkFifoAndNoteAtAnotherUsersNoteNameAreRefused) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) {
    if (OnCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  sMEMBERS m;
  ASSERT_NO_FATAL_FAILURE(InstallWithAMember(m));
  const uid_t serviceUid = m.service;
  const gid_t group = m.group;
  const cTHROWAWAYMEMBER& alice = *m.alice;
  const std::string& data = m.data;
  const std::string notes = data + "/" + kCsvNoteFolderName;
  struct stat st {};
  ASSERT_EQ(::stat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, serviceUid);
  EXPECT_EQ(st.st_mode & 07777, 01770u);
  const auto records = [&] { return RecordCount(data); };
  // Alice's own folder, which nobody else may enter, with a private file and her sales.
  const std::string home = root_ / "alice";
  fs::create_directories(home);
  const std::string victim = home + "/victim.txt";
  WriteWholeFile(victim, "alice private text\n");
  const struct {
    const char* name;
    std::function<int(const std::string& note)> plant;
    std::string why;
  } attacks[] = {
      {"a link to her private file", [&](const std::string& note) { return ::symlink(victim.c_str(), note.c_str()); },
       "a symbolic link, which is not followed"},
      {"a FIFO", [](const std::string& note) { return ::mkfifo(note.c_str(), 0666); },
       "not a plain file (a FIFO, a device or a socket)"},
      {"a note of his own that has her lines taken",
       [](const std::string& note) {
         const std::string forged = "A9993E364706816ABA3E25717850C26C9CD0D89D#0\n";
         const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         const bool written = fd >= 0 && ::write(fd, forged.data(), forged.size()) == static_cast<ssize_t>(forged.size());
         if (fd >= 0) ::close(fd);
         return written ? 0 : -1;
       },
       "a file of the user nobody, whose notes this user does not take"},
  };
  std::vector<std::string> files;
  for (const auto& attack : attacks) {
    const std::string file = home + "/sales" + std::to_string(files.size() + 1) + ".csv";
    WriteWholeFile(file, CsvLines("S" + std::to_string(files.size() + 1) + "-", 3));
    files.push_back(file);
    const std::string note = NoteOf(data, file);
    ASSERT_EQ(RunAsOtherUser([&] { return attack.plant(note) == 0 ? 0 : 1; }, group), 0) << attack.name;
  }
  ASSERT_EQ(::chown(home.c_str(), alice.Uid(), group), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  for (const std::string& file : files) ::chown(file.c_str(), alice.Uid(), group);
  ::chown(victim.c_str(), alice.Uid(), group);
  ::chmod(victim.c_str(), 0600);

  const int before = records();
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(attacks[i].name);
    const Ran load = CsvRunAs(alice.Uid(), group, data, {"--csv", files[i]});
    EXPECT_EQ(load.code, 1) << load.out << load.err;
    EXPECT_NE(load.out.find("stored=0 whole=0\nkept: the note " + NoteOf(data, files[i]) + " is refused: " +
                            attacks[i].why + "\n"),
              std::string::npos)
        << load.out << load.err;
  }
  EXPECT_EQ(records(), before);
  EXPECT_EQ(ReadWholeFile(victim), "alice private text\n");

  // Root loading a file of its own, with his link at its note's name.
  const std::string rootFile = root_ / "root-sales.csv";
  WriteWholeFile(rootFile, CsvLines("R-", 1));
  ASSERT_EQ(RunAsOtherUser([&] { return ::symlink(victim.c_str(), NoteOf(data, rootFile).c_str()); }, group), 0);
  const Ran rootLoad = CsvRunAs(0, 0, data, {"--csv", rootFile});
  EXPECT_NE(rootLoad.out.find("stored=0 whole=0\nkept: the note " + NoteOf(data, rootFile) +
                              " is refused: a symbolic link, which is not followed\n"),
            std::string::npos)
      << rootLoad.out << rootLoad.err;
  EXPECT_EQ(ReadWholeFile(victim), "alice private text\n");
  EXPECT_EQ(records(), before);

  // The administrator removes what he planted: her lines are stored, each once, however often she loads.
  for (const std::string& file : files) ASSERT_EQ(::unlink(NoteOf(data, file).c_str()), 0) << file;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& file : files) {
      const Ran load = CsvRunAs(alice.Uid(), group, data, {"--csv", file});
      EXPECT_EQ(load.out, round == 0 ? "stored=3 whole=1\n" : "stored=0 whole=1\n") << file << load.err;
    }
  }
  EXPECT_EQ(records(), before + 9);
  ASSERT_EQ(::lstat(NoteOf(data, files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, alice.Uid());
  EXPECT_EQ(st.st_mode & 07777, kCsvNoteMode);
  // He can neither remove her note nor write to it.
  EXPECT_EQ(RunAsOtherUser([&] {
              const int fd = ::open(NoteOf(data, files[0]).c_str(), O_WRONLY | O_APPEND);
              return ::unlink(NoteOf(data, files[0]).c_str()) != 0 && errno == EPERM && fd < 0 ? 0 : 1;
            }, group),
            0);
  EXPECT_EQ(CsvRunAs(alice.Uid(), group, data, {"--csv", files[0]}).out, "stored=0 whole=1\n");
  EXPECT_EQ(records(), before + 9);
}

// An installation upgraded without /install had no notes' folder yet: a member who made it would own it,
// and could remove the service's and the other members' notes to have their lines stored again. Such a
// folder is refused by every load with its reason, and nothing is stored; a member's load makes none (the
// service makes it as its own), and /install gives a member's to the service's user. The service takes a
// member's note only for a file she owns: another member's note at that file's note name, which would have
// its lines passed over, is refused.
TEST_F(QuillonProcessTest, AMembersNotesFolderAndANoteOfAnotherThanTheFilesOwnerAreRefused) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) {
    if (OnCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  sMEMBERS m;
  ASSERT_NO_FATAL_FAILURE(InstallWithAMember(m));
  const std::string notes = m.data + "/" + kCsvNoteFolderName;
  // Her sales, in a folder the service reads too.
  const std::string shared = root_ / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  const auto salesOf = [&](const std::string& name, const std::string& tag) {
    const std::string file = shared + "/" + name;
    WriteWholeFile(file, CsvLines(tag, 3));
    EXPECT_EQ(::chown(file.c_str(), m.alice->Uid(), m.group), 0);
    ::chmod(file.c_str(), 0640);
    return file;
  };
  const std::string sales = salesOf("sales1.csv", "N1-");
  const int before = RecordCount(m.data);

  // As an earlier /install left the data folder: no notes' folder. Her load makes none.
  fs::remove_all(notes);
  Ran load = CsvRunAs(m.alice->Uid(), m.group, m.data, {"--csv", sales});
  EXPECT_EQ(load.out, "stored=0 whole=0\nkept: the notes' folder " + notes + " does not exist: the service makes it "
                      "when it starts, and so does quillon /install\n") << load.err;
  EXPECT_FALSE(fs::exists(notes));
  // Another member makes it, sticky as /install would: every load refuses it, the service's too.
  ASSERT_EQ(RunAsOtherUser([&] { return ::mkdir(notes.c_str(), 01770) == 0 && ::chmod(notes.c_str(), 01770) == 0 ? 0 : 1; },
                           m.group),
            0);
  const std::string refused = "stored=0 whole=0\nkept: the notes' folder " + notes + " belongs to nobody, not to " +
                              ServiceAccount() + ", whose data folder it lies in: quillon /install gives it to the "
                              "service's user\n";
  EXPECT_EQ(CsvRunAs(m.alice->Uid(), m.group, m.data, {"--csv", sales}).out, refused);
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", sales}).out, refused);
  EXPECT_EQ(RecordCount(m.data), before);
  // /install makes it the service's: her lines are stored, each once.
  ASSERT_EQ(RunToEnd(Quillon(), {"/install"}).code, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, m.service);
  EXPECT_EQ(st.st_mode & 07777, 01770u);
  EXPECT_EQ(CsvRunAs(m.alice->Uid(), m.group, m.data, {"--csv", sales}).out, "stored=3 whole=1\n");
  EXPECT_EQ(CsvRunAs(m.alice->Uid(), m.group, m.data, {"--csv", sales}).out, "stored=0 whole=1\n");
  EXPECT_EQ(RecordCount(m.data), before + 3);
  // Gone and made again by the service's own load: its own.
  fs::remove_all(notes);
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", salesOf("sales2.csv", "N2-")}).out, "stored=3 whole=1\n");
  ASSERT_EQ(::lstat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, m.service);
  EXPECT_EQ(st.st_mode & 07777, 01770u);

  // Another member's note at the note name of her file, which has its first line taken: the service does not
  // pass that line over on his word.
  const std::string third = salesOf("sales3.csv", "N3-");
  std::string firstLine = CsvLines("N3-", 1);
  firstLine = firstLine.substr(firstLine.find("\r\n") + 2);
  firstLine.resize(firstLine.size() - 2);
  std::uint8_t digest[SHA1HashSize];
  makeSHA1(firstLine.data(), static_cast<long long>(firstLine.size()), digest);
  const std::string forged = BytesToHex(digest, SHA1HashSize) + "#0\n";
  ASSERT_EQ(RunAsOtherUser([&] {
              const int fd = ::open(NoteOf(m.data, third).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
              const bool written = fd >= 0 && ::write(fd, forged.data(), forged.size()) == static_cast<ssize_t>(forged.size());
              if (fd >= 0) ::close(fd);
              return written ? 0 : 1;
            }, m.group),
            0);
  const int planted = RecordCount(m.data);
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", third}).out,
            "stored=0 whole=0\nkept: the note " + NoteOf(m.data, third) +
                " is refused: a file of the user nobody, whose notes this user does not take\n");
  EXPECT_EQ(RecordCount(m.data), planted);
  // Without it, her own load from the desktop stores the file, and the service takes her note of her file.
  ASSERT_EQ(::unlink(NoteOf(m.data, third).c_str()), 0);
  EXPECT_EQ(CsvRunAs(m.alice->Uid(), m.group, m.data, {"--csv", third}).out, "stored=3 whole=1\n");
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", third}).out, "stored=0 whole=1\n");
  EXPECT_EQ(RecordCount(m.data), planted + 3);
}

// Drops this process's rights to the member's: her own primary group, the installation's beside it, and the
// usual umask. False when it could not.
bool BecomeMember(const std::string& user) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw || ::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
    return false;
  ::umask(0022);
  return true;
}

// Runs job in a child process as the member. The child's exit code; -1 when it did not end normally, -2 when
// it could not become her.
int RunAsMember(const cTHROWAWAYMEMBER& member, const std::function<int()>& job) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeMember(member.User())) _exit(254);
    _exit(job());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

// A look at the records database as the sqlite3 command gives it (-readonly), not through this system's
// programs.
int ReadOnlyLook(const std::string& database) {
  sqlite3* db = nullptr;
  const bool read = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return read ? 0 : 1;
}

// The member's own program (this system's, as her desktop opens the database) holding the records database
// open until released.
std::unique_ptr<cHOLDINGCHILD> MembersConnection(const cTHROWAWAYMEMBER& member, const std::string& database) {
  const std::string user = member.User();
  return std::make_unique<cHOLDINGCHILD>([user, database](const cHOLDINGCHILD::Hold& hold) -> char {
    if (!BecomeMember(user)) return 2;
    cSQLITE3 db("member", cDBCONNECTION(database), true);
    const bool opened = db.prepare("SELECT COUNT(*) FROM ostrel") && db.stepQuery();
    db.finalize();
    return hold(opened ? 0 : 1);
  });
}

// SQLite makes the records database's WAL and SHM files in the group of whoever opens it first. A member whose
// program came first while no program of the service had the database open (her desktop opened while the
// processor restarts, a read-only look with sqlite3) would leave them in her own group, which the service's
// account is not in, and the service could open the database no more. In the data folder /install makes
// (set-group-id) they are the installation's group whoever makes them; in one an earlier /install left
// without it, this system's programs give those they make to the group themselves. Either way the service
// then opens the database and stores.
TEST_F(QuillonProcessTest, AMembersConnectionFirstLeavesTheDatabaseToTheService) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) {
    if (OnCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  sMEMBERS m;
  ASSERT_NO_FATAL_FAILURE(InstallWithAMember(m));
  const cTHROWAWAYMEMBER bob(m.group, true);
  ASSERT_EQ(bob.Error(), "");
  const std::string database = m.data + "/ostrel.db3";
  const std::string shared = root_ / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  const auto groupOf = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
  };
  struct stat folder {};
  ASSERT_EQ(::stat(m.data.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 03770u);
  const int before = RecordCount(m.data);

  // A read-only look, which leaves its files behind, in the folder /install made.
  ASSERT_EQ(RunAsMember(bob, [&] { return ReadOnlyLook(database); }), 0);
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_EQ(groupOf(database + suffix), m.group) << suffix;
  WriteWholeFile(shared + "/look.csv", CsvLines("L-", 3));
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", shared + "/look.csv"}).out, "stored=3 whole=1\n");

  // Her own program holding the database, in a folder as an earlier /install left it. Nothing holds the
  // database now: whatever is left of the look goes, so that her program makes the files anew.
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((database + suffix).c_str());
  ASSERT_EQ(::chmod(m.data.c_str(), 01770), 0);
  const auto held = MembersConnection(bob, database);
  ASSERT_TRUE(held->Done());
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_EQ(groupOf(database + suffix), m.group) << suffix;
  WriteWholeFile(shared + "/held.csv", CsvLines("H-", 3));
  EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", shared + "/held.csv"}).out, "stored=3 whole=1\n");
  held->Release();
  EXPECT_EQ(RecordCount(m.data), before + 6);
}

// Where a member's program that is not ours shut the service out all the same (a folder an earlier /install
// left without set-group-id, her read-only look with sqlite3), the processor says so at once in its log,
// naming the file and its owner, and waits: it ends as soon as it is told to, and goes on by itself once the
// file is gone.
TEST_F(QuillonProcessTest, AProcessorShutOutOfItsDatabaseSaysWhoseFileAndEndsWhenTold) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) {
    if (OnCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  SetListenPort(FreeLoopbackPort());
  sMEMBERS m;
  ASSERT_NO_FATAL_FAILURE(InstallWithAMember(m));
  const cTHROWAWAYMEMBER bob(m.group, true);
  ASSERT_EQ(bob.Error(), "");
  const std::string database = m.data + "/ostrel.db3";
  ASSERT_EQ(::chmod(m.data.c_str(), 01770), 0);
  // The companion spooler's folder, where the programs keep their timing statistics, as it is the service's.
  const std::string spooler = root_ / "var/lib/Varnel Hellas/dunmark";
  fs::create_directories(spooler);
  for (const std::string& folder : {spooler, fs::path(spooler).parent_path().string()})
    ASSERT_EQ(::chown(folder.c_str(), m.service, m.group), 0);
  const auto look = [&] { ASSERT_EQ(RunAsMember(bob, [&] { return ReadOnlyLook(database); }), 0); };
  const auto startProcessor = [&] {
    auto child = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    request.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(m.service), "--regid=" + std::to_string(m.group),
                    "--init-groups", "--", Brindle()};
    const mode_t umask = ::umask(0007);
    int error = 0;
    EXPECT_TRUE(child->Start(request, &error)) << error;
    ::umask(umask);
    return child;
  };
  const std::string said = "The records database cannot be opened: " + database + "-wal belongs to the user " +
                           bob.User() + " and the group " + bob.User() + " (mode 0660), which this account (" +
                           ServiceAccount() + ") may not open";

  ASSERT_NO_FATAL_FAILURE(look());
  auto first = startProcessor();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(said) == 1; }, 60s)) << Output(*first) << Log();
  ::kill(first->Pid(), SIGTERM);
  EXPECT_EQ(WaitEnd(*first, 60s), 0) << Output(*first) << Log();
  EXPECT_EQ(Occurrences("Got a CLOSE request while waiting for the records database"), 1) << Log();
  EXPECT_NE(Output(*first).find(said), std::string::npos);

  // The administrator removes what the look left while no program has the database open.
  auto second = startProcessor();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(said) == 2; }, 60s)) << Output(*second) << Log();
  for (const char* suffix : {"-wal", "-shm"}) ASSERT_EQ(::unlink((database + suffix).c_str()), 0) << suffix;
  ASSERT_TRUE(WaitUntil([&] { return Occurrences("Records database: ") == 1; }, 60s)) << Output(*second) << Log();
  ExpectInOrder({"The records database can be opened again", "Records database: "});
  ::kill(second->Pid(), SIGTERM);
  EXPECT_EQ(WaitEnd(*second, 60s), 0) << Output(*second) << Log();
}

// A member's note at the note name of her own CSV file, a sparse file up to the bound (it costs her nothing on
// the disk): the service, which must add to it, takes it over with the lines a note holds only, and stores
// the file, instead of writing out its whole length on the disk.
TEST_F(QuillonProcessTest, AMembersNoteOfHolesIsTakenOverWithItsLinesOnly) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) {
    if (OnCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  sMEMBERS m;
  ASSERT_NO_FATAL_FAILURE(InstallWithAMember(m));
  const std::string shared = root_ / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  const int before = RecordCount(m.data);
  int files = 0;
  for (const std::size_t size : {kMaxCsvNoteBytes - 1, kMaxCsvNoteBytes}) {
    SCOPED_TRACE(size);
    const std::string sales = shared + "/sales" + std::to_string(++files) + ".csv";
    WriteWholeFile(sales, CsvLines("Z" + std::to_string(files) + "-", 3));
    ASSERT_EQ(::chown(sales.c_str(), m.alice->Uid(), m.group), 0);
    const std::string note = NoteOf(m.data, sales);
    const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    ASSERT_EQ(::chown(note.c_str(), m.alice->Uid(), m.group), 0);
    EXPECT_EQ(CsvRunAs(m.service, m.group, m.data, {"--csv", sales}).out, "stored=3 whole=1\n");
    struct stat st {};
    ASSERT_EQ(::lstat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, m.service);
    EXPECT_LT(st.st_size, 4096);
    EXPECT_LT(st.st_blocks, 64);  // 512-byte blocks
  }
  EXPECT_EQ(RecordCount(m.data), before + 6);
}

// An upgrade ("cmake --install" runs quillon /upgrade last) over what an earlier version wrote: where the
// unit runs this quillon, by whatever path it names it, or one that is gone, /install runs again for the
// unit's user, so the socket unit holds both sides again and the data folder is set-group-id again. A unit of
// another installation's quillon is left alone, and without a unit there is nothing to do.
TEST_F(QuillonProcessTest, AnUpgradeBringsWhatThisQuillonInstalledUpToDate) {
  const std::string unitPath = ServiceUnitFolder() + "/" + kUnitFileName;
  const std::string socketPath = ServiceUnitFolder() + "/" + kSocketUnitFileName;
  const Ran none = RunToEnd(Quillon(), {"/upgrade"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_NE(none.out.find("nothing to upgrade"), std::string::npos) << none.out;
  EXPECT_FALSE(fs::exists(unitPath));

  const std::string other = root_ / "other";
  fs::create_directories(other);
  fs::copy_file(Quillon(), other + "/quillon");
  const std::string earlierSocket = "[Socket]\nListenStream=0.0.0.0:20104\n";
  const struct {
    const char* name;
    std::string program;
    bool ours;
  } cases[] = {
      {"this quillon by another path", *bin_ + "/./quillon", true},
      {"a quillon that is gone", root_ / "gone/quillon", true},
      {"another installation's quillon", other + "/quillon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunToEnd(Quillon(), {"/install"}).code, 0);
    // As an earlier version left it.
    std::string unit = ReadWholeFile(unitPath);
    const std::string exec = "\nExecStart=" + Quillon() + "\n";
    ASSERT_NE(unit.find(exec), std::string::npos) << unit;
    unit.replace(unit.find(exec), exec.size(), "\nExecStart=" + c.program + "\n");
    WriteWholeFile(unitPath, unit);
    WriteWholeFile(socketPath, earlierSocket);
    ASSERT_EQ(::chmod(DataFolder().c_str(), 01770), 0);

    const Ran up = RunToEnd(Quillon(), {"/upgrade"});
    EXPECT_EQ(up.code, 0) << up.out << up.err;
    struct stat folder {};
    ASSERT_EQ(::stat(DataFolder().c_str(), &folder), 0);
    if (c.ours) {
      EXPECT_NE(up.out.find("The units were written anew"), std::string::npos) << up.out;
      EXPECT_NE(ReadWholeFile(unitPath).find(exec), std::string::npos) << ReadWholeFile(unitPath);
      EXPECT_TRUE(SocketUnitHoldsBothSides(ReadWholeFile(socketPath), 20104)) << ReadWholeFile(socketPath);
      EXPECT_EQ(folder.st_mode & 07777, 03770u);
      EXPECT_NE(up.out.find("the service is not restarted by the upgrade"), std::string::npos) << up.out;
    } else {
      EXPECT_NE(up.out.find("runs " + c.program + ", the quillon of another installation: left as it is"),
                std::string::npos)
          << up.out;
      EXPECT_EQ(ReadWholeFile(unitPath), unit);
      EXPECT_EQ(ReadWholeFile(socketPath), earlierSocket);
      EXPECT_EQ(folder.st_mode & 07777, 01770u);
    }
  }
  ASSERT_EQ(RunToEnd(Quillon(), {"/install"}).code, 0);
  const Ran current = RunToEnd(Quillon(), {"/upgrade"});
  EXPECT_EQ(current.code, 0) << current.err;
  EXPECT_NE(current.out.find("The units are as this version writes them"), std::string::npos) << current.out;
  RunToEnd(Quillon(), {"/uninstall"});
}

// The socket systemd hands over holds the port for IPv4 alone: the service says what gives systemd both
// sides. Once /install has written the socket unit anew only the socket unit's restart is missing (systemd
// keeps the socket it made from the earlier unit until then), and that is what the log asks for.
TEST_F(QuillonProcessTest, TheLogAsksForWhatAnEarlierSocketStillLacks) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  SetListenPort(port);
  const int four = ListenOnIpv4Side(port, 64);
  ASSERT_GE(four, 0) << std::strerror(errno);
  const std::string socketPath = ServiceUnitFolder() + "/" + kSocketUnitFileName;
  const std::string held = "for IPv4 only (a socket unit of an earlier installation): the service holds its IPv6 "
                           "side itself. ";
  const struct {
    const char* name;
    bool written;
    std::string asked;
  } cases[] = {
      {"the earlier socket unit on the disk", false,
       "Run quillon /install again, then systemctl daemon-reload and systemctl restart OstrelService.socket "
       "OstrelService.service, so that systemd holds both"},
      {"the socket unit /install writes now on the disk", true,
       "The socket unit " + socketPath + " holds both sides already (quillon /install wrote it): systemctl "
       "daemon-reload and systemctl restart OstrelService.socket OstrelService.service have systemd hold both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(ServiceUnitFolder());
    ServiceUnitOptions options;
    options.listenPort = port;
    WriteWholeFile(socketPath, c.written ? SocketUnitText(options)
                                         : "[Socket]\nListenStream=0.0.0.0:" + std::to_string(port) + "\n");
    const std::size_t logStart = Log().size();
    auto quillon = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    request.argv = {Quillon()};
    request.listenFds = {four};
    int error = 0;
    ASSERT_TRUE(quillon->Start(request, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return Log().find(held, logStart) != std::string::npos; }, 60s)) << Log();
    ::kill(quillon->Pid(), SIGTERM);
    EXPECT_EQ(WaitEnd(*quillon, 60s), 0) << Output(*quillon);
    const std::string log = Log().substr(logStart);
    EXPECT_NE(log.find(held + c.asked), std::string::npos) << log;
    EXPECT_EQ(::Occurrences(log, "Run quillon /install again"), c.written ? 0 : 1) << log;
  }
  ::close(four);
}

TEST(ServiceUnit, PathsAndNamesAreWrittenLiterallyOrRefused) {
  struct Case {
    const char* program;
    const char* folder;
    const char* user;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"/opt/quenbrook/quillon", "/var/lib/q", "quenbrook", "ExecStart=/opt/quenbrook/quillon\n"},
      {"/opt/Quen brook/quillon", "/var/lib/q", "quenbrook", "ExecStart=\"/opt/Quen brook/quillon\"\n"},
      {"/opt/100%/$HOME/quillon", "/var/lib/q", "quenbrook", "ExecStart=/opt/100%%/$$HOME/quillon\n"},
      {"/opt/a\"b\\c/quillon", "/var/lib/q", "quenbrook", "ExecStart=\"/opt/a\\\"b\\\\c/quillon\"\n"},
      {"/opt/q/quillon", "/srv/data 1", "quenbrook", "ReadWritePaths=\"/srv/data 1\" \"-/srv/in box\"\n"},
      {"/opt/q/quillon", "/srv/100%/$x", "quenbrook", "ReadWritePaths=/srv/100%%/$x \"-/srv/in box\"\n"},
      {"/opt/q/quillon", "/var/lib/q", "svc-1", "User=svc-1\n"},
      {"quillon", "/var/lib/q", "quenbrook", nullptr},
      {"/opt/a\nExecStartPre=/bin/false/quillon", "/var/lib/q", "quenbrook", nullptr},
      {"/opt/q/quillon", "relative", "quenbrook", nullptr},
      {"/opt/q/quillon", "/srv/a\"b", "quenbrook", nullptr},
      {"/opt/q/quillon", "/srv/a\nUser=root", "quenbrook", nullptr},
      {"/opt/q/quillon", "/var/lib/q", "root\nUser=x", nullptr},
      {"/opt/q/quillon", "/var/lib/q", "Quen brook", nullptr},
  };
  for (const Case& c : cases) {
    ServiceUnitOptions options;
    options.program = c.program;
    options.user = c.user;
    options.writable = {c.folder};
    options.writableIfPresent = {"/srv/in box"};
    std::string text, error;
    const bool ok = ServiceUnitText(options, text, error);
    if (!c.expected) {
      EXPECT_FALSE(ok) << c.program << " " << c.folder << " " << c.user;
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(ok) << c.program << ": " << error;
    EXPECT_NE(text.find(std::string("\n") + c.expected), std::string::npos) << text;
  }
}

TEST(ServiceUnit, RunsAsItsOwnUserWithoutPrivilege) {
  std::string text, error;
  ASSERT_TRUE(ServiceUnitText(PackagedUnitOptions(), text, error)) << error;
  for (const char* line : {"User=quenbrook", "Group=quenbrook", "NoNewPrivileges=yes", "CapabilityBoundingSet=",
                           "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "PrivateDevices=yes",
                           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "SystemCallFilter=@system-service",
                           "SystemCallErrorNumber=EPERM", "UMask=0007",
                           "ReadWritePaths=/var/lib/Corvantis/Quenbrook /etc/Corvantis/Quenbrook "
                           "-/var/lib/Corvantis/MyProxy -/var/lib/Corvantis/Ostrel"}) {
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("QUENBROOK_ROOT"), std::string::npos) << "the machine's unit names no test root";
}

TEST(ServiceUnit, CommittedUnitIsTheInstalledOneForThePackagedPath) {
  std::string text, error;
  ASSERT_TRUE(ServiceUnitText(PackagedUnitOptions(), text, error));
  EXPECT_EQ(ReadWholeFile(std::string(QB_SOURCE_DIR) + "/service/" + kUnitFileName), text)
      << "service/OstrelService.service is out of date";
  EXPECT_EQ(ReadWholeFile(std::string(QB_SOURCE_DIR) + "/service/" + kSocketUnitFileName),
            SocketUnitText(PackagedUnitOptions()))
      << "service/OstrelService.socket is out of date";
}

}  // namespace

// The program's entry: arguments, /install and /uninstall, and the service's run with its control loop.
#include "service/quillon_main.h"

#include <curl/curl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/named_mutex.h"
#include "platform/service_control.h"
#include "platform/special_folders.h"
#include "service/ostrel_service.h"
#include "service/service_account.h"
#include "transmission/sender_command.h"
#include "service/service_unit.h"

namespace {

const char kUsage[] =
    "Usage: quillon [/install | /upgrade | /uninstall | --help | --version]\n"
    "The Quenbrook service OstrelService: keeps the background processor brindle, which lies beside it,\n"
    "running, and closes it for a restart every half day. Started without arguments it runs in the\n"
    "foreground as a systemd service (Type=simple) until SIGTERM, SIGINT or SIGHUP stops it; SIGUSR1 pauses it\n"
    "and SIGUSR2 lets it go on. Where systemd does not run the machine (or QUENBROOK_ROOT is set) the local\n"
    "service back end controls it through its socket in the run folder.\n"
    "  /install    create the service's system user quenbrook and its group when missing, give it the data\n"
    "              folder, write the systemd units OstrelService.service and OstrelService.socket (which\n"
    "              holds the processor's TCP port) and tell the systemctl commands\n"
    "  /upgrade    where the installed unit runs this quillon (or one that is gone): /install again for the\n"
    "              unit's user, then restart the service with its socket (the install step runs it)\n"
    "  /uninstall  remove the unit again\n"
    "QUENBROOK_ROOT, when set, puts its folders under that folder; QUENBROOK_SERVICE_USER names another user\n"
    "for the service. It logs to the daily log in its data folder.\n";

// How long a stop waits for the processor to end after asking it to close: a running sender command is let
// finish the document in hand (at most kMaxCommandCloseWait and its grace), and the processor's watchdog
// ends it about 10 s after that.
constexpr std::chrono::milliseconds kStopWait = kMaxCommandCloseWait + std::chrono::seconds(20);
constexpr std::chrono::milliseconds kTick{1000};

bool IsSwitch(const std::string& arg, const char* name) {
  for (const char* prefix : {"/", "-", "--"}) {
    if (arg == std::string(prefix) + name) return true;
  }
  return false;
}

std::string ProcessorBeside(const std::string& program) {
  const auto slash = program.rfind('/');
  return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/brindle";
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "quillon: %s\n", text.c_str());
  return 1;
}

// upgrading: the service is restarted by the caller, so the commands that start it are not told.
int Install(bool upgrading = false) {
  const std::string program = platform::ProgramPath();
  const std::string processor = ProcessorBeside(program);
  if (::access(processor.c_str(), X_OK) != 0) {
    return Fail("the processor program " + processor + " is missing or cannot be run (" + std::strerror(errno) +
                "); it must lie beside quillon");
  }
  const std::string user = ServiceUserName();
  const std::string group = ServiceGroupName();
  std::string unit, error, report;
  const ServiceUnitOptions options = MachineUnitOptions(program, user, group);
  // The text first: nothing is made on the machine for a unit that cannot be written.
  if (!ServiceUnitText(options, unit, error)) {
    return Fail("cannot write the unit: " + error);
  }
  const std::string socketUnit = SocketUnitText(options);
  if (!PrepareServiceAccount(user, group, report, error)) return Fail("cannot prepare the service's user: " + error);
  if (!KeepLocalProxyFolderPrivate(LocalProxyFolder(program), report, error)) return Fail(error);
  std::fputs(report.c_str(), stdout);
  const std::string folder = ServiceUnitFolder();
  const std::string path = folder + "/" + kUnitFileName;
  int e = 0;
  // Unit files carry no secret, and systemd shows their contents to every user anyway.
  const std::string socketPath = folder + "/" + kSocketUnitFileName;
  if (!platform::MakeFolders(folder, &e)) {
    return Fail("cannot write " + path + ": " + std::strerror(e) + (e == EACCES ? " (run it as root)" : ""));
  }
  // The socket unit first: the service unit requires it.
  if (!socketUnit.empty() && !platform::ReplaceFileAtomically(socketPath, socketUnit, 0644, &e)) {
    return Fail("cannot write " + socketPath + ": " + std::strerror(e) + (e == EACCES ? " (run it as root)" : ""));
  }
  if (socketUnit.empty() && ::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
    return Fail("cannot remove " + socketPath + ": " + std::strerror(errno));
  }
  if (!platform::ReplaceFileAtomically(path, unit, 0644, &e)) {
    return Fail("cannot write " + path + ": " + std::strerror(e) + (e == EACCES ? " (run it as root)" : ""));
  }
  std::printf("Wrote %s: the service runs as %s in the group %s.\n"
              "Desktop users join the group to use the installation: usermod -a -G %s USER\n",
              path.c_str(), user.c_str(), group.c_str(), group.c_str());
  if (!socketUnit.empty()) {
    std::printf("Wrote %s: systemd holds the processor's TCP port %d for the service, also while the processor\n"
                "restarts.\n",
                socketPath.c_str(), options.listenPort);
  }
  if (platform::SystemdRunsServices()) {
    if (!upgrading) {
      std::printf("To start the service now and at every boot, run:\n"
                  "  systemctl daemon-reload\n  systemctl enable --now %s\n",
                  kUnitFileName);
    }
    return 0;
  }
  // Without systemd the local back end starts and controls the service.
  e = platform::DefaultServiceControl().Install(kServiceName, "Quenbrook service", {program});
  if (e != 0) return Fail(std::string("cannot register the service with the local back end: ") + std::strerror(e));
  std::printf("systemd does not run this machine: the local service back end starts and stops %s.\n"
              "Under systemd the commands would be:\n  systemctl daemon-reload\n  systemctl enable --now %s\n",
              kServiceName, kUnitFileName);
  return 0;
}

// The value of a unit's "Name=" line, empty when it has none.
std::string UnitValue(const std::string& text, const std::string& name) {
  const std::string head = name + "=";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, head.size(), head) == 0) return text.substr(at + head.size(), end - at - head.size());
    at = end + 1;
  }
  return std::string();
}

// The program of an ExecStart= line as /install writes it: quoted when it holds blanks, with specifiers and
// variables doubled and quotes and backslashes escaped.
std::string UnitProgram(std::string word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  std::string path;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if ((c == '\\' || ((c == '%' || c == '$') && i + 1 < word.size() && word[i + 1] == c)) && i + 1 < word.size()) ++i;
    path += word[i];
  }
  return path;
}

std::string WholeFileOrEmpty(const std::string& path) {
  std::string text;
  return platform::ReadWholeFile(path, text, nullptr, 1 << 20) ? text : std::string();
}

// The install step of an upgrade. Where the machine's unit runs this very quillon (by whatever path) or one
// that is gone (the installation moved here), /install runs again for the unit's user, so that what an
// earlier version made (its units, the modes of its folders) is what this one makes, and then systemd is
// told and the service restarted with its socket: the socket systemd holds is the one its unit said when
// systemd made it, so a unit written anew counts only from that restart, and the new programs run from
// then on. A unit that runs another installation's quillon is left alone.
int Upgrade() {
  const std::string folder = ServiceUnitFolder();
  const std::string unitPath = folder + "/" + kUnitFileName;
  const std::string socketPath = folder + "/" + kSocketUnitFileName;
  const std::string unit = WholeFileOrEmpty(unitPath);
  if (unit.empty()) {
    std::printf("No service unit at %s: nothing to upgrade (quillon /install installs the service).\n",
                unitPath.c_str());
    return 0;
  }
  const std::string program = UnitProgram(UnitValue(unit, "ExecStart"));
  const std::string self = platform::ProgramPath();
  struct stat theirs {}, mine {};
  const bool gone = ::stat(program.c_str(), &theirs) != 0 && errno == ENOENT;
  const bool same = !gone && ::stat(self.c_str(), &mine) == 0 && theirs.st_dev == mine.st_dev &&
                    theirs.st_ino == mine.st_ino;
  if (!gone && !same) {
    std::printf("The service's unit %s runs %s, the quillon of another installation: left as it is (%s /install "
                "has the service run this one).\n",
                unitPath.c_str(), program.c_str(), self.c_str());
    return 0;
  }
  // The unit's own user, as the earlier /install was told it.
  const std::string user = UnitValue(unit, "User");
  if (!user.empty()) ::setenv("QUENBROOK_SERVICE_USER", user.c_str(), 1);
  const std::string socket = WholeFileOrEmpty(socketPath);
  std::printf("The service's unit %s runs %s%s: quillon /install runs again for the user %s.\n", unitPath.c_str(),
              program.c_str(), gone ? ", which is gone" : "", ServiceUserName().c_str());
  if (const int rc = Install(true); rc != 0) return rc;
  const bool changed = WholeFileOrEmpty(unitPath) != unit || WholeFileOrEmpty(socketPath) != socket;
  std::printf(changed ? "The units were written anew: they differed from what this version writes.\n"
                      : "The units are as this version writes them.\n");
  if (!platform::SystemdRunsServices()) {
    std::printf("systemd does not run the services here: the service is not restarted by the upgrade.\n");
    return 0;
  }
  // The service restarts with its socket (it requires it); neither starts when it was not running.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"systemctl", "daemon-reload"},
        std::vector<std::string>{"systemctl", "try-restart", kSocketUnitFileName, kUnitFileName}}) {
    platform::SpawnRequest request;
    request.argv = argv;
    std::string out, err;
    int code = -1, error = 0;
    const bool ran = platform::RunAndCapture(request, 300000, out, err, code, &error);
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
    if (!ran || code != 0) {
      return Fail(line + " failed (" + (ran ? "exit " + std::to_string(code) + ": " + err : std::strerror(error)) +
                  "); run it by hand: systemctl daemon-reload && systemctl restart " + kSocketUnitFileName + " " +
                  kUnitFileName);
    }
    std::printf("Ran %s.\n", line.c_str());
  }
  return 0;
}

int Uninstall() {
  const std::string folder = ServiceUnitFolder();
  const std::string path = folder + "/" + kUnitFileName;
  bool removed = false;
  for (const std::string& file : {folder + "/multi-user.target.wants/" + kUnitFileName, path,
                                  folder + "/sockets.target.wants/" + kSocketUnitFileName,
                                  folder + "/" + kSocketUnitFileName}) {
    if (::unlink(file.c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      return Fail("cannot remove " + file + ": " + std::strerror(errno) + (errno == EACCES ? " (run it as root)" : ""));
    }
  }
  if (!platform::SystemdRunsServices()) {
    const int e = platform::DefaultServiceControl().Uninstall(kServiceName);
    if (e == 0) removed = true;
    else if (e != platform::kErrorServiceDoesNotExist) return Fail(std::string("cannot unregister: ") + std::strerror(e));
  }
  if (!removed) return Fail(std::string("the service ") + kServiceName + " is not installed (" + path + ")");
  std::printf("Removed %s.\n", path.c_str());
  if (platform::SystemdRunsServices()) {
    std::printf("To stop a running service and let systemd forget it, run:\n"
                "  systemctl stop %s %s\n  systemctl daemon-reload\n",
                kUnitFileName, kSocketUnitFileName);
  }
  std::printf("The user %s, its group and the data folder %s are kept (userdel %s removes the user).\n",
              ServiceUserName().c_str(), platform::DataFolder().c_str(), ServiceUserName().c_str());
  return 0;
}

// The data folder that holds the daily log: <common app data>/Corvantis/Quenbrook, or beside the program
// when there is no common folder.
bool PrepareDataFolder(std::string& error) {
  cENVIRON& env = Env();
  std::string base;
  if (!GetCommonAppDataW(base) || base.empty()) base = env.GetInstallDir();
  const std::string data = base + "/Corvantis/Quenbrook";
  int e = 0;
  if (!platform::MakeInstallationFolder(data, kDataFolderMode, &e)) {
    error = "the data folder " + data + " does not exist and could not be created: " + std::strerror(e);
    return false;
  }
  if (::access(data.c_str(), W_OK | X_OK) != 0) {
    error = "the data folder " + data + " cannot be written: " + std::strerror(errno);
    return false;
  }
  env.DataDir = data;
  return true;
}

// The service's run: the control requests and the one-second tick on this thread until a stop.
class cSERVICERUN {
 public:
  cSERVICERUN(TOstrelService& service, iSERVICEHOST& host, int signalFd)
      : service_(service), host_(host), signalFd_(signalFd) {}

  int Run() {
    if (!platform::SystemdRunsServices()) {
      int e = 0;
      if (!local_.Open(kServiceName, &e)) {
        return Fail(e == EADDRINUSE ? std::string("the service ") + kServiceName + " runs already"
                                    : std::string("cannot open the service's control socket: ") + std::strerror(e));
      }
    }
    host_.HoldProcessorPort();
    service_.ServiceCreate();
    bool started = true;
    service_.ServiceStart(started);
    SetState(platform::kServiceRunning);
    auto nextTick = std::chrono::steady_clock::now() + kTick;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextTick) {
        service_.Timer1Timer();
        // A tick that waited for a new processor does not make up the ticks it missed.
        nextTick = std::max(nextTick + kTick, std::chrono::steady_clock::now());
        continue;
      }
      WaitForRequest(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count() + 1);
    }
    SetState(platform::kServiceStopPending);
    WaitForProcessorEnd();
    service_.ServiceDestroy();
    SetState(platform::kServiceStopped);
    local_.Close();
    return 0;
  }

 private:
  void SetState(int state) { local_.SetState(state); }

  void WaitForRequest(long ms) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {local_.Fd(), POLLIN, 0}};
    const int count = local_.Fd() >= 0 ? 2 : 1;
    if (::poll(fds, count, static_cast<int>(ms)) <= 0) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGUSR1) Handle(platform::LocalServiceHost::kPause);
        else if (info.ssi_signo == SIGUSR2) Handle(platform::LocalServiceHost::kContinue);
        else Handle(platform::LocalServiceHost::kStop);
      }
    }
    if (count == 2 && (fds[1].revents & POLLIN)) {
      local_.Poll(0, [this](platform::LocalServiceHost::Command c) { Handle(c); });
    }
  }

  void Handle(platform::LocalServiceHost::Command command) {
    if (stop_) return;
    bool done = true;
    switch (command) {
      case platform::LocalServiceHost::kStop:
        SetState(platform::kServiceStopPending);
        service_.ServiceStop(done);
        stop_ = true;
        break;
      case platform::LocalServiceHost::kPause:
        if (service_.Stopped()) return;
        SetState(platform::kServicePausePending);
        service_.ServicePause(done);
        SetState(platform::kServicePaused);
        break;
      case platform::LocalServiceHost::kContinue:
        if (!service_.Stopped()) return;
        SetState(platform::kServiceContinuePending);
        service_.ServiceContinue(done);
        SetState(platform::kServiceRunning);
        break;
    }
  }

  // Stopping leaves no processor behind: it was asked to close; its watchdog ends it soon. Its lock is free
  // before its process has ended, and the process holds the port until then.
  void WaitForProcessorEnd() {
    const auto until = std::chrono::steady_clock::now() + kStopWait;
    while (host_.ProcessorRunning() || host_.StartedProcessorAlive()) {
      if (std::chrono::steady_clock::now() >= until) {
        host_.Log("Brindle.exe still runs " + std::to_string(kStopWait.count() / 1000) + " s after the close request");
        return;
      }
      service_.RepostUnpostedClose();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  TOstrelService& service_;
  iSERVICEHOST& host_;
  int signalFd_;
  platform::LocalServiceHost local_;
  bool stop_ = false;
};

int RunService() {
  // The service starts the processor, which would refuse the same: said once here, not at every tick.
  // The settings are read from the folder that was judged (the processor it starts reads the same one).
  if (const std::string why = platform::WhyThisRootRunIsRefused(); !why.empty()) {
    return Fail("does not run as root here: " + why +
                ", and the settings name the programs the processor runs. Run the service as its user " +
                ServiceUserName() + " (the systemd unit does).");
  }
  // Control signals are read from a descriptor by the loop; they are blocked before any thread exists, so
  // every later thread inherits the mask (the processor gets a clean one from the spawn).
  sigset_t controls;
  sigemptyset(&controls);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&controls, sig);
  pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &controls, SFD_CLOEXEC);
  if (signalFd < 0) return Fail(std::string("signalfd: ") + std::strerror(errno));

  // The log sender posts to the log service over HTTP: the library is set up here, on the main thread,
  // before that thread starts (set up lazily by the thread it races the exit's clean-up).
  curl_global_init(CURL_GLOBAL_DEFAULT);
  WriteEventLog("TOstrelService::TOstrelService");
  cENVIRON& env = Env();
  env.SetLogAppName("quenbrook");
  SetApplicationTitle("Quenbrook");
  std::string error;
  if (!PrepareDataFolder(error)) {
    ::close(signalFd);
    return Fail("cannot start: " + error);
  }
  auto host = MakeMachineServiceHost();
  TOstrelService service(*host, env.GetInstallDir());
  if (::access(service.ProcessorPath().c_str(), X_OK) != 0) {
    // The service still runs and tries every second: the processor may be installed later.
    std::fprintf(stderr, "quillon: the processor program %s is missing or cannot be run (%s); every start will fail "
                 "until it lies beside quillon\n", service.ProcessorPath().c_str(), std::strerror(errno));
  }
  cSERVICERUN run(service, *host, signalFd);
  const int code = run.Run();
  ::close(signalFd);
  return code;
}

}  // namespace

int QuillonMain(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "quillon: too many arguments\n%s", kUsage);
    return 2;
  }
  if (argc == 2) {
    const std::string arg = argv[1];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("quillon %s\n", QB_VERSION);
      return 0;
    }
    if (IsSwitch(arg, "install")) return Install();
    if (IsSwitch(arg, "upgrade")) return Upgrade();
    if (IsSwitch(arg, "uninstall")) return Uninstall();
    std::fprintf(stderr, "quillon: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }
  try {
    return RunService();
  } catch (const std::exception& e) {
    return Fail(std::string("fatal error: ") + e.what());
  }
}

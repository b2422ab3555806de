/*
 * Controls services through one of two back ends: one runs systemctl and reads its text, the other
 * keeps unit files in a folder and talks to the running service over a socket.
 * DefaultServiceControl makes the back end on first use and keeps it in a global under a mutex. In
 * the local one, Install writes a command line that Start reads back and runs; a service that has
 * opened a LocalServiceHost then answers Query and takes Stop, Pause and Continue. The host only
 * queues those commands, so its owner must keep calling Poll.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/admin.h"
#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/named_mutex.h"
#include "platform/special_folders.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

constexpr int kSystemctlLimitMs = 30000;
constexpr uint32_t kInterrogate = WM_APP + 100;  // control requests on the service's socket
constexpr uint32_t kControl = WM_APP + 101;

// What systemctl wrote to standard error when the last call of this thread failed.
thread_local std::string t_lastMessage;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes "quillon" and "quillon.service" for the same unit. The name must be longer than the
// suffix's 8 characters, so a bare ".service" still gets one added.
std::string UnitName(const std::string& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0 ? name : name + ".service";
}

// ---- systemd ----

class SystemdServiceControl : public ServiceControl {
 public:
  ServiceQuery Query(const std::string& name) override {
    ServiceQuery q;
    std::string out;
    int code = 0;
    const int e = Systemctl({"show", "-p", "LoadState", "-p", "ActiveState", UnitName(name)}, out, code);
    if (e != 0) {
      q.managerError = e;
      return q;
    }
    if (code != 0) {
      q.statusError = code;
      return q;
    }
    const std::string load = Field(out, "LoadState");
    // systemctl show exits with 0 even for a unit it does not know and says so in LoadState; by
    // the exit code alone a missing service would pass for a stopped one.
    if (load == "not-found" || load.empty()) {
      q.openError = kErrorServiceDoesNotExist;
      return q;
    }
    const std::string active = Field(out, "ActiveState");
    // systemd has no paused state, so a daemon paused by SIGUSR1 still reads as running. Whatever
    // is not listed, such as inactive or failed, counts as stopped.
    if (active == "active" || active == "reloading") q.state = kServiceRunning;
    else if (active == "activating") q.state = kServiceStartPending;
    else if (active == "deactivating") q.state = kServiceStopPending;
    else q.state = kServiceStopped;
    return q;
  }
  // With --no-block systemctl returns once the job is queued, so 0 means accepted, not started.
  int Start(const std::string& name) override { return Simple({"start", "--no-block", UnitName(name)}); }
  int Stop(const std::string& name) override { return Simple({"stop", "--no-block", UnitName(name)}); }
  // The daemon pauses on SIGUSR1 and goes on on SIGUSR2.
  int Pause(const std::string& name) override {
    // Only the main process gets the signal, since SIGUSR1 ends a process that has no handler for
    // it.
    return Simple({"kill", "--kill-who=main", "--signal=SIGUSR1", UnitName(name)});
  }
  int Continue(const std::string& name) override {
    return Simple({"kill", "--kill-who=main", "--signal=SIGUSR2", UnitName(name)});
  }
  int Install(const std::string& name, const std::string& description, const std::vector<std::string>& argv) override {
    std::string exec;
    for (const auto& a : argv) exec += (exec.empty() ? "" : " ") + QuoteForUnit(a);
    const std::string unit = "[Unit]\nDescription=" + description +
                             "\nAfter=network.target\n\n[Service]\nType=simple\nExecStart=" + exec +
                             "\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
    int e = 0;
    // The order matters: systemd learns of the new file from daemon-reload, and enable then links
    // the unit in for the next boot. Neither starts the service now.
    if (!ReplaceFileAtomically(UnitPath(name), unit, 0644, &e)) return e;
    if ((e = Simple({"daemon-reload"})) != 0) return e;
    return Simple({"enable", UnitName(name)});
  }
  int Uninstall(const std::string& name) override {
    // Stops the service and removes its boot links while systemd still has the unit file to work
    // from. The result is dropped so that a half-removed service can still be cleared away.
    Simple({"disable", "--now", UnitName(name)});
    if (::unlink(UnitPath(name).c_str()) != 0 && errno != ENOENT) return errno;
    return Simple({"daemon-reload"});
  }
  int QueryConfig(const std::string& name, ServiceConfig& config) override {
    std::string out;
    int code = 0;
    const int e = Systemctl({"show", "-p", "LoadState", "-p", "UnitFileState", "-p", "ExecStart", "-p", "User", "-p",
                             "Description", UnitName(name)},
                            out, code);
    if (e != 0) return e;
    if (code != 0) return EPERM;
    const std::string load = Field(out, "LoadState");
    if (load == "not-found" || load.empty()) return kErrorServiceDoesNotExist;
    config.startType = StartTypeOf(Field(out, "UnitFileState"));
    config.binaryPath = ExecPath(Field(out, "ExecStart"));
    config.accountName = Field(out, "User");
    if (config.accountName.empty()) config.accountName = "root";  // no User=: the system manager's own
    config.displayName = Field(out, "Description");
    return 0;
  }
  std::string LastMessage() override { return t_lastMessage; }

 private:
  // enabled: started at boot; masked: cannot be started at all; anything else starts only when asked.
  static int StartTypeOf(const std::string& state) {
    if (state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "linked-runtime") {
      return kStartAuto;
    }
    if (state == "masked" || state == "masked-runtime") return kStartDisabled;
    return kStartOnDemand;
  }
  // "{ path=/opt/quenbrook/quillon ; argv[]=... }": the program's path.
  static std::string ExecPath(const std::string& execStart) {
    // In the sample above "path=" is found at 2 and " ;" at 29, so the path starts at 7 and has 29
    // - 2 - 5 = 22 characters.
    const auto at = execStart.find("path=");
    if (at == std::string::npos) return execStart;
    const auto end = execStart.find(" ;", at);
    return execStart.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
  }
  static std::string UnitPath(const std::string& name) { return "/etc/systemd/system/" + UnitName(name); }
  static std::string QuoteForUnit(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"\\'") == std::string::npos) return a;
    std::string q = "\"";
    for (char c : a) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }
  // Matches the key only at the start of a line. With "LoadState=loaded" on the first line, a
  // search for "ActiveState" goes on at 17, skips the 12 characters of "ActiveState=" and returns
  // the rest of that line. A missing key and an empty value both give an empty string.
  static std::string Field(const std::string& out, const std::string& key) {
    const std::string k = key + "=";
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      if (out.compare(pos, k.size(), k) == 0) return out.substr(pos + k.size(), end - pos - k.size());
      pos = end + 1;
    }
    return {};
  }
  // errno when systemctl could not run; else 0 with its exit code.
  static int Systemctl(std::vector<std::string> args, std::string& out, int& exitCode) {
    SpawnRequest r;
    r.argv = {"systemctl"};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    std::string err;
    int e = 0;
    t_lastMessage.clear();
    if (!RunAndCapture(r, kSystemctlLimitMs, out, err, exitCode, &e)) {
      t_lastMessage = "systemctl: " + std::string(std::strerror(e));
      return e;
    }
    if (exitCode != 0) t_lastMessage = Trimmed(err.empty() ? out : err);
    return 0;
  }
  static int Simple(std::vector<std::string> args) {
    std::string out;
    int code = 0;
    const int e = Systemctl(std::move(args), out, code);
    if (e != 0) return e;
    // 5: the unit is not loaded (systemctl's "not installed").
    return code == 0 ? 0 : code == 5 ? kErrorServiceDoesNotExist : EPERM;
  }
};

// ---- local ----

std::string PidFile(const std::string& name) { return name + ".pid"; }
std::string Property(const std::string& name) { return "service." + name; }

// Folder descriptors of the local back end, closed when they go.
struct sFD {
  int fd = -1;
  explicit sFD(int f) : fd(f) {}
  ~sFD() {
    if (fd >= 0) ::close(fd);
  }
  sFD(const sFD&) = delete;
  sFD& operator=(const sFD&) = delete;
};

// Only root or this user may have put it there and only they may change it: what it holds is run.
bool OursAlone(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The services folder in the run folder, which the service's user and the installation's group may write:
// opened without following a link, and only when root or this user made it and nobody else may write it.
// -1 with errno (ELOOP, EPERM, ENOENT unless create).
int OpenServiceFolder(bool create) {
  int e = 0;
  if (create && !MakeFolders(RunFolder(), &e)) {
    errno = e;
    return -1;
  }
  const sFD run(OpenFolderRefusingLinks(RunFolder()));
  if (run.fd < 0) return -1;
  if (create && ::mkdirat(run.fd, "services", 0755) != 0 && errno != EEXIST) return -1;
  const int folder = ::openat(run.fd, "services", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat st {};
  // Checked on the open descriptor, so the folder examined is the very one the callers then use. A
  // failed fstat is reported as EPERM too.
  if (::fstat(folder, &st) != 0 || !OursAlone(st)) {
    ::close(folder);
    // Set after close, which may change errno itself.
    errno = EPERM;
    return -1;
  }
  return folder;
}

// The unit file's command line, read only from a plain file of one name that root or this user wrote and
// nobody else may change; 0, kErrorServiceDoesNotExist or errno. owner gets the file's owner.
int ReadUnit(const std::string& name, std::vector<std::string>& argv, uid_t* owner = nullptr) {
  const sFD folder(OpenServiceFolder(false));
  if (folder.fd < 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
  // Without O_NONBLOCK the open would hang on a FIFO at this name until someone opened it for
  // writing; with it the open returns and the regular-file test below refuses.
  const sFD file(::openat(folder.fd, UnitName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !OursAlone(st)) return EPERM;
  if (owner) *owner = st.st_uid;
  std::string unit;
  char buffer[4096];
  for (ssize_t n; unit.size() < (64u << 10) && (n = ::read(file.fd, buffer, sizeof buffer)) > 0;) {
    unit.append(buffer, static_cast<std::size_t>(n));
  }
  // Only the first line is the command. Without a line break find gives npos and the whole text is
  // taken.
  argv = SplitWindowsCommandLine(unit.substr(0, unit.find('\n')));
  return 0;
}

// Whether the unit file is there (a link or anything else at its name counts, so that it is refused later).
int UnitExists(const std::string& name) {
  const sFD folder(OpenServiceFolder(false));
  if (folder.fd < 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
  struct stat st {};
  if (::fstatat(folder.fd, UnitName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
  }
  return 0;
}

// Writes the file in the folder under a name of its own, flushed, then renamed over name; 0 or errno.
int ReplaceInFolder(int folder, const std::string& name, const std::string& data, mode_t mode) {
  // For quillon.service and process 42 this is .quillon.service.42.tmp. One left by an earlier
  // process with the same number is removed first, as O_EXCL would refuse it.
  const std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".tmp";
  ::unlinkat(folder, temporary.c_str(), 0);
  const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  // fchmod is needed because the umask trims the mode given to openat. The flush comes before the
  // rename, so that after a crash the final name does not stand for data that never reached the
  // disk.
  bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            ::fsync(fd) == 0;
  int e = ok ? 0 : errno;
  ::close(fd);
  // Within one folder the rename replaces in one step: whoever opens the name gets the old file or
  // the new one. The folder is flushed afterwards to make the new entry last.
  if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) e = errno;
  if (e != 0) ::unlinkat(folder, temporary.c_str(), 0);
  else ::fsync(folder);
  return e;
}

class LocalServiceControl : public ServiceControl {
 public:
  ServiceQuery Query(const std::string& name) override {
    ServiceQuery q;
    if (const int e = UnitExists(name); e != 0) {
      q.openError = e;
      return q;
    }
    const WindowHandle w = FindWindowSocket(Property(name));
    if (!w) {
      q.state = kServiceStopped;
      return q;
    }
    int64_t state = 0;
    int e = 0;
    if (!SendWindowMessage(w, WindowMessage{kInterrogate, 0, 0, ""}, &state, 5000, &e)) {
      q.statusError = e;
      return q;
    }
    q.state = static_cast<int>(state);
    return q;
  }
  int Start(const std::string& name) override {
    SpawnRequest r;
    if (const int e = ReadUnit(name, r.argv); e != 0) return e;
    if (r.argv.empty()) return ENOEXEC;
    if (FindWindowSocket(Property(name))) return kErrorServiceAlreadyRunning;
    r.capture = false;
    ChildProcess child;
    int e = 0;
    if (!child.Start(r, &e)) return e;
    // 0 means that the process was launched, not that the service is up; until it calls Open,
    // Query still reports it as stopped.
    child.Detach();
    return 0;
  }
  int Stop(const std::string& name) override { return Control(name, LocalServiceHost::kStop); }
  int Pause(const std::string& name) override { return Control(name, LocalServiceHost::kPause); }
  int Continue(const std::string& name) override { return Control(name, LocalServiceHost::kContinue); }
  int Install(const std::string& name, const std::string&, const std::vector<std::string>& argv) override {
    const sFD folder(OpenServiceFolder(true));
    if (folder.fd < 0) return errno;
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + QuoteWindowsArgument(a);
    return ReplaceInFolder(folder.fd, UnitName(name), line + "\n", 0644);
  }
  int Uninstall(const std::string& name) override {
    const sFD folder(OpenServiceFolder(false));
    if (folder.fd < 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
    // Removes the name itself, so a link goes and its target stays. A running service is not
    // stopped, yet Query and Control then report it as missing, because both look for the unit
    // file first.
    if (::unlinkat(folder.fd, UnitName(name).c_str(), 0) != 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
    return 0;
  }
  // The local back end starts a service only when asked, as the user who asks.
  int QueryConfig(const std::string& name, ServiceConfig& config) override {
    std::vector<std::string> argv;
    uid_t owner = 0;
    if (const int e = ReadUnit(name, argv, &owner); e != 0) return e;
    config.startType = kStartOnDemand;
    config.binaryPath = argv.empty() ? std::string() : argv[0];
    const passwd* account = ::getpwuid(owner);
    config.accountName = account ? account->pw_name : std::string();
    config.displayName = name;
    return 0;
  }

 private:
  // The command travels as a number, for instance 2 for kPause, and the host's handler queues it.
  // 0 therefore means delivered, not done; the state in the reply dates from before the command
  // and is dropped.
  static int Control(const std::string& name, int command) {
    if (UnitExists(name) != 0) return kErrorServiceDoesNotExist;
    const WindowHandle w = FindWindowSocket(Property(name));
    if (!w) return kErrorServiceNotActive;
    int64_t result = 0;
    int e = 0;
    if (!SendWindowMessage(w, WindowMessage{kControl, static_cast<uint64_t>(command), 0, ""}, &result, 5000, &e)) {
      return e;
    }
    return 0;
  }
};

std::mutex g_controlMutex;
std::unique_ptr<ServiceControl> g_control;

}  // namespace

std::string LocalServiceFolder() { return RunFolder() + "/services"; }

std::unique_ptr<ServiceControl> MakeSystemdServiceControl() { return std::make_unique<SystemdServiceControl>(); }
std::unique_ptr<ServiceControl> MakeLocalServiceControl() { return std::make_unique<LocalServiceControl>(); }

bool SystemdRunsServices() {
  struct stat st {};
  // This folder exists only where systemd is the running init, so having systemctl installed is
  // not enough.
  return Root().empty() && ::stat("/run/systemd/system", &st) == 0;
}

ServiceControl& DefaultServiceControl() {
  std::lock_guard<std::mutex> lock(g_controlMutex);
  if (!g_control) g_control = SystemdRunsServices() ? MakeSystemdServiceControl() : MakeLocalServiceControl();
  return *g_control;
}

// Destroys the back end that was in use, so references handed out earlier by DefaultServiceControl
// must not be used any more.
void SetServiceControl(std::unique_ptr<ServiceControl> control) {
  std::lock_guard<std::mutex> lock(g_controlMutex);
  g_control = std::move(control);
}

struct LocalServiceHost::Impl {
  std::string name;
  MessageWindow window;
  std::atomic<int> state{kServiceStopped};
  // Has no lock, unlike the atomic state, so Poll belongs on one thread.
  std::vector<Command> pending;
};

LocalServiceHost::LocalServiceHost() : impl_(std::make_unique<Impl>()) {}
LocalServiceHost::~LocalServiceHost() { Close(); }

bool LocalServiceHost::Open(const std::string& name, int* error) {
  Close();
  int e = 0;
  // The socket is created before the pid file is written, so a second instance fails here and
  // leaves the first one's pid file alone.
  if (!MakeFolders(RunFolder(), &e) || !impl_->window.Create(Property(name), &e)) {
    if (error) *error = e;
    return false;
  }
  // Set only once the socket exists, because Close takes an empty name to mean that nothing is
  // open.
  impl_->name = name;
  impl_->state = kServiceStartPending;
  // Only queues a command and answers with the current state, so the sender does not wait for the
  // work itself. The captured pointer stays good because the host cannot be copied and its
  // destructor destroys the window.
  impl_->window.SetHandler([this](const WindowMessage& m) -> int64_t {
    if (m.message == kControl) impl_->pending.push_back(static_cast<Command>(m.wParam));
    return impl_->state.load();
  });
  // Only into a folder the installation made, that nobody else may change.
  if (const sFD folder(OpenServiceFolder(false)); folder.fd >= 0) {
    // The result is ignored: the control side finds the service by its socket, so it can run
    // without a pid file.
    ReplaceInFolder(folder.fd, PidFile(name), std::to_string(::getpid()) + "\n", 0644);
  }
  if (error) *error = 0;
  return true;
}

void LocalServiceHost::Close() {
  if (impl_->name.empty()) return;
  impl_->window.Destroy();
  if (const sFD folder(OpenServiceFolder(false)); folder.fd >= 0) ::unlinkat(folder.fd, PidFile(impl_->name).c_str(), 0);
  impl_->name.clear();
  impl_->state = kServiceStopped;
}

void LocalServiceHost::SetState(int state) { impl_->state = state; }
int LocalServiceHost::State() const { return impl_->state.load(); }
int LocalServiceHost::Fd() const { return impl_->window.Fd(); }

int LocalServiceHost::Poll(int waitMs, const std::function<void(Command)>& handler) {
  impl_->window.ProcessMessages(waitMs);
  std::vector<Command> commands;
  // Taken out before the handler runs, so a handler that calls Poll again does not disturb this
  // loop. The count returned includes commands for which no handler was given.
  commands.swap(impl_->pending);
  for (Command c : commands) {
    if (handler) handler(c);
  }
  return static_cast<int>(commands.size());
}

}  // namespace platform

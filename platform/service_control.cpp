#include "platform/service_control.h"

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
    if (load == "not-found" || load.empty()) {
      q.openError = kErrorServiceDoesNotExist;
      return q;
    }
    const std::string active = Field(out, "ActiveState");
    if (active == "active" || active == "reloading") q.state = kServiceRunning;
    else if (active == "activating") q.state = kServiceStartPending;
    else if (active == "deactivating") q.state = kServiceStopPending;
    else q.state = kServiceStopped;
    return q;
  }
  int Start(const std::string& name) override { return Simple({"start", "--no-block", UnitName(name)}); }
  int Stop(const std::string& name) override { return Simple({"stop", "--no-block", UnitName(name)}); }
  // The daemon pauses on SIGUSR1 and goes on on SIGUSR2.
  int Pause(const std::string& name) override {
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
    if (!ReplaceFileAtomically(UnitPath(name), unit, 0644, &e)) return e;
    if ((e = Simple({"daemon-reload"})) != 0) return e;
    return Simple({"enable", UnitName(name)});
  }
  int Uninstall(const std::string& name) override {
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

std::string UnitFile(const std::string& name) { return LocalServiceFolder() + "/" + UnitName(name); }
std::string PidFile(const std::string& name) { return LocalServiceFolder() + "/" + name + ".pid"; }
std::string Property(const std::string& name) { return "service." + name; }

class LocalServiceControl : public ServiceControl {
 public:
  ServiceQuery Query(const std::string& name) override {
    ServiceQuery q;
    if (::access(UnitFile(name).c_str(), F_OK) != 0) {
      q.openError = errno == ENOENT ? kErrorServiceDoesNotExist : errno;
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
    std::string unit;
    int e = 0;
    if (!ReadWholeFile(UnitFile(name), unit, &e)) return e == ENOENT ? kErrorServiceDoesNotExist : e;
    if (FindWindowSocket(Property(name))) return kErrorServiceAlreadyRunning;
    SpawnRequest r;
    r.argv = SplitWindowsCommandLine(unit.substr(0, unit.find('\n')));
    r.capture = false;
    ChildProcess child;
    if (!child.Start(r, &e)) return e;
    child.Detach();
    return 0;
  }
  int Stop(const std::string& name) override { return Control(name, LocalServiceHost::kStop); }
  int Pause(const std::string& name) override { return Control(name, LocalServiceHost::kPause); }
  int Continue(const std::string& name) override { return Control(name, LocalServiceHost::kContinue); }
  int Install(const std::string& name, const std::string&, const std::vector<std::string>& argv) override {
    int e = 0;
    if (!MakeFolders(LocalServiceFolder(), &e)) return e;
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + QuoteWindowsArgument(a);
    return ReplaceFileAtomically(UnitFile(name), line + "\n", 0644, &e) ? 0 : e;
  }
  int Uninstall(const std::string& name) override {
    if (::unlink(UnitFile(name).c_str()) != 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
    return 0;
  }
  // The local back end starts a service only when asked, as the user who asks.
  int QueryConfig(const std::string& name, ServiceConfig& config) override {
    std::string unit;
    int e = 0;
    if (!ReadWholeFile(UnitFile(name), unit, &e)) return e == ENOENT ? kErrorServiceDoesNotExist : e;
    const std::vector<std::string> argv = SplitWindowsCommandLine(unit.substr(0, unit.find('\n')));
    config.startType = kStartOnDemand;
    config.binaryPath = argv.empty() ? std::string() : argv[0];
    struct stat st {};
    const passwd* owner = ::stat(UnitFile(name).c_str(), &st) == 0 ? ::getpwuid(st.st_uid) : nullptr;
    config.accountName = owner ? owner->pw_name : std::string();
    config.displayName = name;
    return 0;
  }

 private:
  static int Control(const std::string& name, int command) {
    if (::access(UnitFile(name).c_str(), F_OK) != 0) return kErrorServiceDoesNotExist;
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
  return Root().empty() && ::stat("/run/systemd/system", &st) == 0;
}

ServiceControl& DefaultServiceControl() {
  std::lock_guard<std::mutex> lock(g_controlMutex);
  if (!g_control) g_control = SystemdRunsServices() ? MakeSystemdServiceControl() : MakeLocalServiceControl();
  return *g_control;
}

void SetServiceControl(std::unique_ptr<ServiceControl> control) {
  std::lock_guard<std::mutex> lock(g_controlMutex);
  g_control = std::move(control);
}

struct LocalServiceHost::Impl {
  std::string name;
  MessageWindow window;
  std::atomic<int> state{kServiceStopped};
  std::vector<Command> pending;
};

LocalServiceHost::LocalServiceHost() : impl_(std::make_unique<Impl>()) {}
LocalServiceHost::~LocalServiceHost() { Close(); }

bool LocalServiceHost::Open(const std::string& name, int* error) {
  Close();
  int e = 0;
  if (!MakeFolders(LocalServiceFolder(), &e) || !impl_->window.Create(Property(name), &e)) {
    if (error) *error = e;
    return false;
  }
  impl_->name = name;
  impl_->state = kServiceStartPending;
  impl_->window.SetHandler([this](const WindowMessage& m) -> int64_t {
    if (m.message == kControl) impl_->pending.push_back(static_cast<Command>(m.wParam));
    return impl_->state.load();
  });
  ReplaceFileAtomically(PidFile(name), std::to_string(::getpid()) + "\n", 0644, nullptr);
  if (error) *error = 0;
  return true;
}

void LocalServiceHost::Close() {
  if (impl_->name.empty()) return;
  impl_->window.Destroy();
  ::unlink(PidFile(impl_->name).c_str());
  impl_->name.clear();
  impl_->state = kServiceStopped;
}

void LocalServiceHost::SetState(int state) { impl_->state = state; }
int LocalServiceHost::State() const { return impl_->state.load(); }
int LocalServiceHost::Fd() const { return impl_->window.Fd(); }

int LocalServiceHost::Poll(int waitMs, const std::function<void(Command)>& handler) {
  impl_->window.ProcessMessages(waitMs);
  std::vector<Command> commands;
  commands.swap(impl_->pending);
  for (Command c : commands) {
    if (handler) handler(c);
  }
  return static_cast<int>(commands.size());
}

}  // namespace platform

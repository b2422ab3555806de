#pragma once
// Service state and control through one interface with two back ends: systemd (systemctl) and a local one
// for machines without systemd and for tests, where "installed" is a unit file in the run folder's services
// folder, the running service keeps a pid file there and answers control requests on its socket.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Service states as the callers number them.
enum ServiceStateCode : int {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

// Error codes the callers test for; other failures carry errno.
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceNotActive = 1062;

// How the service is set to start, as the callers number it.
enum ServiceStartType : int {
  kStartBoot = 0,
  kStartSystem = 1,
  kStartAuto = 2,
  kStartOnDemand = 3,
  kStartDisabled = 4,
};

// The service's registration: how it starts, what it runs, as whom and under which name it is shown.
struct ServiceConfig {
  int startType = kStartOnDemand;
  std::string binaryPath;
  std::string accountName;
  std::string displayName;
};

struct ServiceQuery {
  int managerError = 0;  // the service manager could not be reached
  int openError = 0;     // kErrorServiceDoesNotExist, or why the service could not be looked at
  int statusError = 0;   // the service exists but its state could not be read
  int state = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual ServiceQuery Query(const std::string& name) = 0;
  // 0 or an error code.
  virtual int Start(const std::string& name) = 0;
  virtual int Stop(const std::string& name) = 0;
  virtual int Pause(const std::string& name) = 0;
  virtual int Continue(const std::string& name) = 0;
  // Registers the service to run argv (a foreground daemon) and removes it again.
  virtual int Install(const std::string& name, const std::string& description, const std::vector<std::string>& argv) = 0;
  virtual int Uninstall(const std::string& name) = 0;
  // 0 with the registration, kErrorServiceDoesNotExist, or another error code.
  virtual int QueryConfig(const std::string& name, ServiceConfig& config) {
    (void)name, (void)config;
    return ENOSYS;  // a back end that cannot tell
  }
  // What the service manager's own command said when the last call on this thread failed (systemctl's
  // standard error, for instance why the system's policy refused); empty when it said nothing.
  virtual std::string LastMessage() { return {}; }
};

std::unique_ptr<ServiceControl> MakeSystemdServiceControl();
std::unique_ptr<ServiceControl> MakeLocalServiceControl();

// Whether systemd runs the machine's services: it runs the machine and QUENBROOK_ROOT is not set.
bool SystemdRunsServices();
// The back end in use: systemd when SystemdRunsServices(), else the local one.
ServiceControl& DefaultServiceControl();
// Replaces the back end in use (tests); null goes back to the automatic choice.
void SetServiceControl(std::unique_ptr<ServiceControl> control);

// The service's side of the local back end: a pid file and a control socket while it runs.
class LocalServiceHost {
 public:
  enum Command { kStop = 1, kPause = 2, kContinue = 3 };
  LocalServiceHost();
  ~LocalServiceHost();
  LocalServiceHost(const LocalServiceHost&) = delete;
  LocalServiceHost& operator=(const LocalServiceHost&) = delete;

  // False (EADDRINUSE) when the service already runs.
  bool Open(const std::string& name, int* error = nullptr);
  void Close();
  // The state reported to queries.
  void SetState(int state);
  int State() const;
  // Handles the control requests that came, after waiting up to waitMs for the first; each command is
  // handed to the handler.
  int Poll(int waitMs, const std::function<void(Command)>& handler);
  // The descriptor to watch for readability.
  int Fd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The local back end's files.
std::string LocalServiceFolder();

}  // namespace platform

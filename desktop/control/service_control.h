#pragma once
// The main window's control of the service OstrelService (the program quillon, which keeps the processor
// running), and of the message program pellory. Service state changes go through the service manager
// (systemctl, or the local back end where systemd does not run the machine); registering and removing the
// service is quillon's own "/install" and "/uninstall". The windows never run as root: where the system's
// policy refuses, the operator sees the refusing command's own message.
#include <chrono>
#include <functional>
#include <string>

namespace platform {
struct ServiceConfig;
class ServiceControl;
}  // namespace platform

inline constexpr const char* kOstrelServiceName = "OstrelService";
// How long the desktop waits for quillon's "/install" or "/uninstall" to say how it went.
inline constexpr int kQuillonCommandLimitMs = 60000;

// The words for a failed call of the service manager: its own message when it gave one, else the text
// of the code.
std::string ServiceFailureText(platform::ServiceControl& control, int code);

// Start and stop without waiting for the service to get there; false with why when refused.
bool StartOstrelService(std::string& why);
bool StopOstrelService(std::string& why);

// The menu commands; refresh repaints the status bar.
void ServiceStartClick(const std::function<void()>& refresh);
void ServiceStopClick(const std::function<void()>& refresh);
// quillon "/install" from the program's folder; what it said is shown. True when it succeeded.
bool ServiceInstallClick(const std::string& installDir);
// Asks the service to stop, then quillon "/uninstall".
bool ServiceUninstallClick(const std::string& installDir, const std::function<void()>& refresh);

// The start type's words ("Αυτόματη εκκίνηση", "Κατ' απαίτηση", ...; nothing for an unknown type).
std::string StartTypeText(int startType);
// The service's registration as the information box shows it.
std::string FormatServiceInfo(const platform::ServiceConfig& config);
// The information box, or the warning why there is none.
void ServiceInfoClick();

// The message program's restart: asks it to close, waits for its lock to go (at most 15 looks a second
// apart), starts it from installDir and says how that went. The hooks stand in for the lock and the wait.
struct sPELLORYRESTART {
  std::function<bool()> runs;
  std::function<void(std::chrono::milliseconds)> sleep;
};
void PelloryRestartClick(const std::string& installDir, const std::string& dataDir, sPELLORYRESTART hooks = {});
void PelloryStopClick(const std::string& dataDir);

// "Windows services" and "Task manager": the system's list of services and its process viewer, each in a
// terminal window (the desktop's x-terminal-emulator), without waiting; a terminal that cannot be started
// says why in a box.
void ServiceListClick();
void TaskManagerClick();

// The maker's addresses and the two lines "Επικοινωνία" shows.
inline constexpr const char* kMakerWebAddress = "https://www.corvantis.example";
inline constexpr const char* kMakerEmailAddress = "support@corvantis.example";
void ContactClick();

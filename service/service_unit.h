#pragma once
// The systemd unit that runs quillon as the service OstrelService, and where it is installed.
#include <string>
#include <vector>

// Where packages install the programs; the committed unit service/OstrelService.service names this path.
inline constexpr const char* kPackagedQuillon = "/opt/quenbrook/quillon";
inline constexpr const char* kUnitFileName = "OstrelService.service";
// The socket unit beside it: systemd holds the processor's TCP port and hands it to the service.
inline constexpr const char* kSocketUnitFileName = "OstrelService.socket";
inline constexpr int kDefaultListenPort = 20104;
// The system user the service and its processor run as, and the installation's group it belongs to.
inline constexpr const char* kServiceUser = "quenbrook";
inline constexpr const char* kServiceGroup = "quenbrook";

struct ServiceUnitOptions {
  std::string program;  // quillon's absolute path
  std::string user = kServiceUser;
  std::string group = kServiceGroup;
  // Folders the service writes (the data folder with its run folder, the config root).
  std::vector<std::string> writable;
  // Folders it writes when they exist (the log folders beside the data folder, the local proxy's folder,
  // the import, export and stop-file folders of the settings).
  std::vector<std::string> writableIfPresent;
  // QUENBROOK_ROOT of a unit written for a root of its own (tests and demos); empty for the machine's.
  std::string root;
  // The processor's TCP port, which the socket unit holds; below 80 (the processor serves none): no socket
  // unit.
  int listenPort = kDefaultListenPort;
};

// The options of a packaged installation: the packaged path, the default user and the machine's folders.
ServiceUnitOptions PackagedUnitOptions();

// The unit's text; false (with the reason) for a path or name a unit cannot hold.
bool ServiceUnitText(const ServiceUnitOptions& options, std::string& text, std::string& error);
// The socket unit's text; empty when the options name no port the processor serves.
std::string SocketUnitText(const ServiceUnitOptions& options);
// The folder of the machine's own units: /etc/systemd/system, under QUENBROOK_ROOT when that is set.
std::string ServiceUnitFolder();
// Whether a socket unit's text holds the port on both sides, as the one /install writes now does (the port
// alone, BindIPv6Only=both); a unit of an earlier installation held it for IPv4 alone.
bool SocketUnitHoldsBothSides(const std::string& text, int port);

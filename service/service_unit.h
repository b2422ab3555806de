#pragma once
// The systemd unit that runs quillon as the service OstrelService, and where it is installed.
#include <string>

// Where packages install the programs; the committed unit service/OstrelService.service names this path.
inline constexpr const char* kPackagedQuillon = "/opt/quenbrook/quillon";
inline constexpr const char* kUnitFileName = "OstrelService.service";

// The unit's text with ExecStart running program; false (with the reason) for a path a unit cannot hold.
bool ServiceUnitText(const std::string& program, std::string& text, std::string& error);
// The folder of the machine's own units: /etc/systemd/system, under QUENBROOK_ROOT when that is set.
std::string ServiceUnitFolder();

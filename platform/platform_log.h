#pragma once
// Lines that platform code must report (a settings store it had to repair). The daily log takes them once
// the foundation library is in the program; until then, or without it, they go to syslog.
#include <string>

namespace platform {

using PlatformLogSink = void (*)(const std::string& line);

void SetPlatformLogSink(PlatformLogSink sink);
void PlatformLog(const std::string& line);

}  // namespace platform

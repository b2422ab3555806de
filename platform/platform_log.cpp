/*
 * Sends each line through an atomic function pointer, so the sink may be set while other threads
 * log.
 */
#include "platform/platform_log.h"

#include <syslog.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<PlatformLogSink> g_sink{nullptr};

}  // namespace

void SetPlatformLogSink(PlatformLogSink sink) { g_sink = sink; }

void PlatformLog(const std::string& line) {
  if (const PlatformLogSink sink = g_sink.load()) {
    sink(line);
    return;
  }
  // The fixed format prints a percent sign in the line as it stands.
  syslog(LOG_WARNING, "%s", line.c_str());
}

}  // namespace platform

// The close watchdog.
#include "processor/watchdog.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
std::atomic<std::chrono::steady_clock::rep> gCloseRequestedAt{0};  // 0: none yet
}  // namespace

std::optional<std::chrono::steady_clock::time_point> CloseRequestedAt() {
  const auto at = gCloseRequestedAt.load();
  if (at == 0) return std::nullopt;
  // The count is in the steady clock's own ticks, so the time point is rebuilt without any
  // conversion.
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void ProcessorWatchdog(cMESSAGELOOP* loop, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  loop->Quit(-1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // _Exit runs no destructors or exit handlers, so a stuck worker cannot hold up the end.
  std::_Exit(-1);
}

void StartProcessorWatchdog(cMESSAGELOOP& loop, std::chrono::milliseconds delay) {
  // Stored before the thread starts, so CloseRequestedAt has its answer before the delay begins to
  // run.
  gCloseRequestedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  std::thread(ProcessorWatchdog, &loop, delay).detach();
}

/*
 * Serves millisecond ticks from one process-wide source guarded by a mutex, falling back to the
 * steady clock when none is set; sleeping ignores that source.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::mutex g_mutex;
std::function<uint64_t()> g_source;

}  // namespace

uint64_t GetTickCount64() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Runs under g_mutex, so a source must not call back into GetTickCount64 or SetTickSource.
    if (g_source) return g_source();
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickSource(std::function<uint64_t()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_source = std::move(source);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform

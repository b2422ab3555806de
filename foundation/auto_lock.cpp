/*
 * Times each lock from construction to destruction and passes slow scopes to one process-wide
 * hook, kept in an atomic.
 */
#include "foundation/auto_lock.h"

#include <atomic>
#include <cstdio>

#include "platform/clock.h"

namespace {

std::atomic<AutoLockReportHook> g_hook{nullptr};
constexpr uint32_t kReportAfterMs = 100;

}  // namespace

void SetAutoLockReportHook(AutoLockReportHook hook) { g_hook = hook; }

cAUTOLOCK::cAUTOLOCK(cCRITICALSECTION* section, const char* name)
    : section_(section), name_(name ? name : ""), startTick_(platform::GetTickCount()) {
  if (section_) section_->Enter();
  acquiredTick_ = section_ ? platform::GetTickCount() : startTick_;
}

void cAUTOLOCK::Unlock() {
  if (section_) {
    section_->Leave();
    section_ = nullptr;
  }
}

cAUTOLOCK::~cAUTOLOCK() {
  // Leaving first means the hook runs without this scope's hold on the section; time after an
  // early Unlock() still counts as elapsed.
  Unlock();
  const uint32_t now = platform::GetTickCount();
  const AutoLockReportHook hook = g_hook.load();
  if (!hook) return;
  // A start above now means the 32-bit count wrapped, which is reported however short the scope
  // was.
  if (startTick_ > now || now - startTick_ > kReportAfterMs) {
    char text[512];
    std::snprintf(text, sizeof text, "cAUTOLOCK/%s needed %d ms for lock, elapsed %d ms", name_.c_str(),
                  static_cast<int>(acquiredTick_ - startTick_), static_cast<int>(now - startTick_));
    hook(text);
  }
}

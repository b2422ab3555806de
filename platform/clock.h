#pragma once
// Millisecond tick counts (a steady clock, not the time of day) with a source that tests can replace.
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since an arbitrary start; the 32-bit form wraps as the Windows tick count does.
uint64_t GetTickCount64();
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

// Replaces the tick source (tests); an empty function restores the steady clock.
void SetTickSource(std::function<uint64_t()> source);

void SleepMs(uint32_t ms);

}  // namespace platform

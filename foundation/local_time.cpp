#include "foundation/local_time.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/calendar.h"

namespace {

// One word, so readers never see a minute with another minute's offset: the UTC minute in the high bits,
// the offset (biased to stay positive) in the low 24. 0 holds nothing.
constexpr int kOffsetBits = 24;
constexpr long kOffsetBias = 1L << (kOffsetBits - 1);
std::atomic<std::uint64_t> gKept{0};

long FloorDiv(long long a, long b) { return static_cast<long>(a / b - ((a % b != 0) && ((a < 0) != (b < 0)))); }

// The C library's zone lookup holds a lock of its own; a fork while another thread is inside it leaves that
// lock taken for good in the child, whose next lookup would then never return. Lookups go one at a time under
// this mutex, which a fork takes first, so no lookup is ever cut in half by one.
std::mutex& LookUpLock() {
  // Never destroyed: a thread may still log while the program's statics go.
  static std::mutex* const lock = [] {
    auto* made = new std::mutex;
    pthread_atfork([] { LookUpLock().lock(); }, [] { LookUpLock().unlock(); }, [] { LookUpLock().unlock(); });
    return made;
  }();
  return *lock;
}
// Made before main, so that the fork handlers are in place before any thread can look up.
[[maybe_unused]] const bool gLookUpLockReady = (LookUpLock(), true);

long LookUpOffset(std::time_t utc) {
  std::lock_guard<std::mutex> guard(LookUpLock());
  std::tm tm{};
  if (localtime_r(&utc, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

long LocalUtcOffset(std::time_t utc) {
  const long long minute = FloorDiv(utc, 60);
  // Minutes before 1970 or beyond the word's range are looked up each time.
  const bool keepable = minute > 0 && minute < (1LL << (64 - kOffsetBits - 1));
  if (keepable) {
    const std::uint64_t kept = gKept.load(std::memory_order_acquire);
    if (kept != 0 && static_cast<long long>(kept >> kOffsetBits) == minute) {
      return static_cast<long>(kept & ((1u << kOffsetBits) - 1)) - kOffsetBias;
    }
  }
  const long offset = LookUpOffset(utc);
  if (keepable && offset > -kOffsetBias && offset < kOffsetBias) {
    gKept.store((static_cast<std::uint64_t>(minute) << kOffsetBits) | static_cast<std::uint64_t>(offset + kOffsetBias),
                std::memory_order_release);
  }
  return offset;
}

void ForgetLocalOffset() { gKept.store(0, std::memory_order_release); }

sLOCALSTAMP LocalStamp(std::chrono::system_clock::time_point when) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const long long utcSeconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const long long local = utcSeconds + LocalUtcOffset(static_cast<std::time_t>(utcSeconds));
  const long days = FloorDiv(local, 86400);
  const long secondOfDay = static_cast<long>(local - static_cast<long long>(days) * 86400);
  long y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  sLOCALSTAMP s;
  s.year = static_cast<int>(y);
  s.month = static_cast<int>(m);
  s.day = static_cast<int>(d);
  s.hour = static_cast<int>(secondOfDay / 3600);
  s.minute = static_cast<int>(secondOfDay / 60 % 60);
  s.second = static_cast<int>(secondOfDay % 60);
  s.millisecond = static_cast<int>(ms - utcSeconds * 1000);
  return s;
}

double LocalDateTimeNow() {
  const sLOCALSTAMP t = LocalStamp(std::chrono::system_clock::now());
  return EncodeDate(t.year, t.month, t.day) + EncodeTime(t.hour, t.minute, t.second, t.millisecond);
}

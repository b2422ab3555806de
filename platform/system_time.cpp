// The machine's clock through clock_gettime / clock_settime.
#include "platform/system_time.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

class MachineSystemClock : public SystemClock {
 public:
  SystemTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    SystemTime t;
    t.year = utc.tm_year + 1900;
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2, and leaves as
    // 2024 and 3. Set does the reverse.
    t.month = utc.tm_mon + 1;
    // Counted from Sunday as 0; Set does not read this field.
    t.dayOfWeek = utc.tm_wday;
    t.day = utc.tm_mday;
    t.hour = utc.tm_hour;
    t.minute = utc.tm_min;
    t.second = utc.tm_sec;
    // Whole division drops the rest, so 999999999 ns gives 999 and never 1000.
    t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return t;
  }

  int Set(const SystemTime& t) override {
    std::tm utc{};
    utc.tm_year = t.year - 1900;
    utc.tm_mon = t.month - 1;
    utc.tm_mday = t.day;
    utc.tm_hour = t.hour;
    utc.tm_min = t.minute;
    utc.tm_sec = t.second;
    // timegm reads the fields as UTC; mktime would apply the local time zone.
    const std::time_t seconds = timegm(&utc);
    // -1 also stands for 1969-12-31 23:59:59 UTC, so that second is refused as well.
    if (seconds == static_cast<std::time_t>(-1)) return EINVAL;
    const timespec value{seconds, static_cast<long>(t.milliseconds) * 1000000L};
    return clock_settime(CLOCK_REALTIME, &value) == 0 ? 0 : errno;
  }
};

}  // namespace

SystemClock& MachineClock() {
  static MachineSystemClock clock;
  return clock;
}

std::string FormatSystemTime(const SystemTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return text;
}

}  // namespace platform

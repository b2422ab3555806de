#include "foundation/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "foundation/calendar.h"

namespace {

// Puts the process in a time zone for one test and back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
    ForgetLocalOffset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ForgetLocalOffset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::chrono::system_clock::time_point Utc(long y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  const long long seconds = static_cast<long long>(DaysFromCivil(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(ms));
}

std::string Text(const sLOCALSTAMP& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string FromC(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  sLOCALSTAMP t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  t.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
  return Text(t);
}

// Every few minutes of a year, at the start, middle and end of the minute (the last two from the kept
// offset), the stamp equals the C library's local time: across both daylight-saving changes and every
// midnight, in zones with whole-hour, half-hour and negative offsets.
TEST(LocalStamp, MatchesTheLibraryAllYearInSeveralZones) {
  const char* zones[] = {
      "EET-2EEST,M3.5.0/3,M10.5.0/4",                // Athens
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",        // a half-hour daylight-saving shift
      "NST3:30NDT,M3.2.0,M11.1.0",                   // behind UTC by a non-whole hour
      "UTC0",
  };
  for (const char* zone : zones) {
    ZoneScope scope(zone);
    int checked = 0;
    for (auto t = Utc(2026, 1, 1, 0, 0, 0); t < Utc(2027, 1, 1, 0, 0, 0); t += std::chrono::minutes(7)) {
      for (const auto& at : {t, t + std::chrono::milliseconds(30'123), t + std::chrono::milliseconds(59'999)}) {
        ASSERT_EQ(Text(LocalStamp(at)), FromC(at)) << zone;
        ++checked;
      }
    }
    EXPECT_GT(checked, 200000);
  }
}

TEST(LocalStamp, ChangesOfTheOffsetInsideKeptMinutes) {
  ZoneScope scope("EET-2EEST,M3.5.0/3,M10.5.0/4");
  struct Case {
    std::chrono::system_clock::time_point at;
    const char* local;
  };
  // In order, so that each line follows a kept offset of the minute before.
  const Case cases[] = {
      {Utc(2026, 3, 29, 0, 59, 0), "2026-03-29 02:59:00.000"},
      {Utc(2026, 3, 29, 0, 59, 59, 999), "2026-03-29 02:59:59.999"},
      {Utc(2026, 3, 29, 1, 0, 0), "2026-03-29 04:00:00.000"},   // clocks forward
      {Utc(2026, 10, 25, 0, 59, 59, 999), "2026-10-25 03:59:59.999"},
      {Utc(2026, 10, 25, 1, 0, 0), "2026-10-25 03:00:00.000"},  // clocks back: the hour again
      {Utc(2026, 12, 31, 21, 59, 0), "2026-12-31 23:59:00.000"},
      {Utc(2026, 12, 31, 21, 59, 59, 999), "2026-12-31 23:59:59.999"},
      {Utc(2026, 12, 31, 22, 0, 0), "2027-01-01 00:00:00.000"},  // midnight from the same offset
      {Utc(2026, 3, 29, 1, 0, 0), "2026-03-29 04:00:00.000"},   // back in time: looked up again
  };
  for (const Case& c : cases) EXPECT_EQ(Text(LocalStamp(c.at)), c.local);
}

}  // namespace

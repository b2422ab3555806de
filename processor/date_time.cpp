// Local calendar days and date-times.
#include "processor/date_time.h"

#include <chrono>

#include "foundation/calendar.h"

namespace {

// 1899-12-30 lies this many days before 1970-01-01.
constexpr long kEpochOffset = 25569;

}  // namespace

long LocalDayNumber(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<long>(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)) - kEpochOffset;
}

double LocalDateTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
  return static_cast<double>(LocalDayNumber(t) + kEpochOffset) + seconds / 86400.0;
}

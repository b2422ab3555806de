// Local calendar days.
#include "processor/date_time.h"

#include "foundation/calendar.h"

// tm_year counts from 1900 and tm_mon from 0, so March 2000 arrives as 100 and 2.
long LocalDayNumber(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday));
}

#pragma once
// Local date and time of a moment for log lines, without the C library's time-zone lock on every call:
// the offset from UTC is looked up once per UTC minute and kept. Zone changes (daylight saving) fall on
// whole minutes, so a kept offset is right for its whole minute; the date follows from the local seconds,
// so midnight needs no look-up of its own.
#include <chrono>
#include <ctime>

struct sLOCALSTAMP {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

sLOCALSTAMP LocalStamp(std::chrono::system_clock::time_point when);
// Seconds to add to UTC for local time at that moment (the kept offset when it is of the same minute).
long LocalUtcOffset(std::time_t utc);
// The local date-time as days since 1899-12-30, the fraction being the time of day (to the millisecond).
double LocalDateTimeNow();
// Drops the kept offset: after the zone itself was changed (TZ and tzset, in tests).
void ForgetLocalOffset();

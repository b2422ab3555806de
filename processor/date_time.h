#pragma once
// Local calendar days and date-times as the processor's schedules count them.
#include <ctime>

// Days since 1970-01-01 of the local calendar date of a time.
long LocalDayNumber(std::time_t t);

// The local date-time as days since 1899-12-30, the fraction being the time of day.
double LocalDateTimeNow();

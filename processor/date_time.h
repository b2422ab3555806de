#pragma once
// Local calendar days as the processor's schedules count them.
#include <ctime>

// Days since 1970-01-01 of the local calendar date of a time.
long LocalDayNumber(std::time_t t);

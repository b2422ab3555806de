#pragma once
// The HTTP date of a Date header ("Thu, 10 Dec 2026 03:18:54 GMT").
#include <ctime>
#include <string>

#include "platform/system_time.h"

// The date-time the text denotes (days since 1899-12-30, taken as it stands, no zone conversion), or 0
// when it is not such a date: the month must be an English three-letter name as written, the zone "GMT".
double HttpDateToDateTime(const std::string& text);

// A date-time as the parts handed to the system clock (day of the week left 0).
platform::SystemTime DateTimeToSystemTime(double dateTime);

// "Sun, 6 Oct 2024 09:05:03 GMT": the UTC time, English names, the day without a leading zero.
std::string HttpDate(std::time_t when);

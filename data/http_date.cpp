// The HTTP date of a Date header.
#include "data/http_date.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "foundation/calendar.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reading stops at the first character that is no digit, so "54x" gives 54 and text without a
// leading digit gives 0. The cap of nine digits keeps the sum at 999999999 or less, which fits a
// 32-bit int.
int LeadingNumber(const std::string& text) {
  int value = 0;
  for (std::size_t i = 0; i < text.size() && i < 9 && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

double HttpDateToDateTime(const std::string& text) {
  // Blanks and colons both separate, so "Thu, 10 Dec 2026 03:18:54 GMT" becomes items 0 to 7:
  // "Thu,", 10, Dec, 2026, 03, 18, 54, GMT.
  const cANSISTRSPLIT parts(Trim(text), " :", 8);
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (parts.Item(2) == kMonths[i]) month = i + 1;
  }
  if (parts.Item(7) != "GMT" || month == 0) return 0;
  const double date = EncodeDate(LeadingNumber(parts.Item(3)), month, LeadingNumber(parts.Item(1)));
  const double time = EncodeTime(LeadingNumber(parts.Item(4)), LeadingNumber(parts.Item(5)),
                                 LeadingNumber(parts.Item(6)), 0);
  // A time of 0 is midnight and valid, so only a negative one counts as failure.
  if (date == 0 || time < 0) return 0;
  return date + time;
}

platform::SystemTime DateTimeToSystemTime(double dateTime) {
  const sDATETIMEPARTS p = DecodeDateTime(dateTime);
  platform::SystemTime t;
  t.year = p.year;
  t.month = p.month;
  t.day = p.day;
  t.hour = p.hour;
  t.minute = p.minute;
  t.second = p.second;
  t.milliseconds = p.millisecond;
  return t;
}

std::string HttpDate(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::tm t{};
  ::gmtime_r(&when, &t);
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900, so 2024 arrives as 124.
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

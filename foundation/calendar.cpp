// Date-times counted as days since 1899-12-30.
#include "foundation/calendar.h"

#include <cmath>

namespace {

// 1899-12-30 lies this many days before 1970-01-01.
constexpr long kEpochOffset = 25569;

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Counts in years that begin on 1 March, so a leap day falls at the year's end and shifts no month
// after it. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097
// + 135080 - 719468 is 0.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is lowered first to keep yoe within 0 to
  // 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing: the last day of an era, 146096, gives 145999 / 365 =
  // 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long>(yoe) + era * 400 + (m <= 2);
}

double EncodeDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  const int last = month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
  if (day > last) return 0;
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                             kEpochOffset);
}

double EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999) {
    return -1;
  }
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
}

sDATETIMEPARTS DecodeDateTime(double dateTime) {
  // Rounding comes before the split, so 23:59:59.9997 carries into the next day instead of giving
  // 1000 milliseconds.
  long long ms = std::llround(dateTime * 86400000.0);
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  // A moment before the base date leaves a negative remainder, which borrows a day: -0.25 is
  // -21600000 ms and becomes day -1 with 64800000 ms left, 1899-12-29 18:00.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  sDATETIMEPARTS parts;
  long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<long>(days) - kEpochOffset, y, m, d);
  parts.year = static_cast<int>(y);
  parts.month = static_cast<int>(m);
  parts.day = static_cast<int>(d);
  parts.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  parts.second = static_cast<int>(rest % 60);
  rest /= 60;
  parts.minute = static_cast<int>(rest % 60);
  parts.hour = static_cast<int>(rest / 60);
  return parts;
}

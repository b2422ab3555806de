#pragma once
// Date-times counted as days since 1899-12-30 (the fraction being the time of day), and their parts.

// The date at midnight, or 0 when year, month and day form no valid date (years 1 to 9999).
double EncodeDate(int year, int month, int day);
// The time of day as a fraction of a day, or -1 when the parts form no valid time.
double EncodeTime(int hour, int minute, int second, int millisecond);

struct sDATETIMEPARTS {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// The parts of a date-time, the time rounded to the nearest millisecond.
sDATETIMEPARTS DecodeDateTime(double dateTime);

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
long DaysFromCivil(long y, unsigned m, unsigned d);
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d);

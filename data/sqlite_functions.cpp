/*
 * Gives a SQLite connection the date arithmetic, conversions, name lookups, LIKE and text order
 * that rewritten T-SQL statements call. RegisterTsqlFunctions ties the callbacks and the collation
 * to one connection; SQLite then calls them with raw values, and a callback reads its arguments,
 * computes and sets one result or error. Dates travel as text: ParseSqlDateTime turns them into
 * fields, the arithmetic runs on month, day or millisecond counts, and the result is formatted as
 * text again. LIKE folds the case of pattern and text before matching. The callbacks keep no state
 * between calls.
 */
#include "data/sqlite_functions.h"

#ifdef QB_SQLITE_EXTENSION
// Inside the loadable extension every SQLite call goes through the loading program's routines.
#include <sqlite3ext.h>
// Only declares the table of SQLite routines. The extension's entry point defines it with INIT1
// and fills it with INIT2, so no SQLite call in here may run before that.
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/case_fold.h"
#include "foundation/utf8.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end and one formula covers the
  // month lengths. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds towards minus infinity. Plain division would put the years -399 to -1 into era 0 and
  // make yoe negative before it is stored as unsigned.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, over the same March-based years and eras of 146097 days. Day 0
// gives era 4, doe 135080, yoe 369 and doy 306; mp 10 is January counted from March, so the year
// goes up by one and the result is 1970-01-01.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The month must be 1 to 12, because it indexes the table; ParseSqlDateTime checks it before
// calling. February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Milliseconds since 1970-01-01 00:00, with no time zone applied. FromMillis undoes it, and dates
// before 1970 give negative counts.
long long ToMillis(const sSQLDATETIME& t) {
  return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000LL +
         t.second * 1000LL + t.msec;
}

sSQLDATETIME FromMillis(long long ms) {
  long long days = ms / 86400000LL;
  long long rest = ms % 86400000LL;
  // Division truncates towards zero, so a time before 1970 leaves a negative rest. For -1 ms, days
  // is 0 and rest -1; this makes them -1 and 86399999, which is 1969-12-31 23:59:59.999.
  if (rest < 0) rest += 86400000LL, --days;
  sSQLDATETIME t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.msec = static_cast<int>(rest % 1000);
  t.hasTime = true;
  return t;
}

// Changes ASCII letters only, which is enough for the type and date part names compared with it.
// Other bytes pass through, so UTF-8 text stays whole.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// A decimal number as SQL Server's numeric conversions accept it: sign, digits, point, exponent.
bool ParseNumber(std::string_view text, double& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  }
  // At least one digit must stand before the exponent: "5.", ".5" and "-1.5e3" pass, "." and "e5"
  // do not.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool exp = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, exp = true;
    if (!exp) return false;
  }
  // Anything left over refuses the text: "12abc" stops with i at 2. The scan also keeps out "inf"
  // and "nan", which from_chars would accept.
  if (i != t.size()) return false;
  // from_chars takes no "+" and ignores the process locale, whose decimal comma would end at the ".".
  const std::size_t first = t[0] == '+' ? 1 : 0;
  const auto read = std::from_chars(t.data() + first, t.data() + t.size(), out);
  // A value outside the range of a double, such as 1e999, comes back from from_chars as an error
  // and is refused.
  return read.ec == std::errc() && read.ptr == t.data() + t.size() && std::isfinite(out);
}

// Takes whole numbers only, with blanks around them and one sign: "12.5" and "1e3" are refused,
// not cut off.
bool ParseInteger(std::string_view text, long long& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  // strtoll reports an overflow through errno and does not reset it on success, so an old error
  // would refuse a good number. 9223372036854775808 is refused this way.
  errno = 0;
  out = std::strtoll(t.c_str(), nullptr, 10);
  return errno == 0;
}

// The text must be fetched before its byte count, since fetching may convert the value to UTF-8.
// The view points into SQLite's own buffer, so it must not outlive the callback. NULL gives an
// empty view; a callback that treats NULL differently checks the type itself.
std::string_view TextArg(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because the callers pass
  // strings that die when they return.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// NULL and text that is no date both come back empty. Callers that answer NULL with NULL and bad
// text with an error have to check the type as well.
std::optional<sSQLDATETIME> DateArg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  return ParseSqlDateTime(TextArg(v));
}

// The local time, or with utc the time in UTC: a clock that never jumps at a time change.
sSQLDATETIME Now(bool utc = false) {
  // One reading of the clock serves both the seconds and the milliseconds; two readings could fall
  // on either side of a full second and give a time that never was.
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (utc) gmtime_r(&secs, &local);
  else localtime_r(&secs, &local);
  sSQLDATETIME t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.msec = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  t.hasTime = true;
  return t;
}

// Date parts by their T-SQL names and abbreviations.
enum class ePART { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond, None };

// Blanks and case do not matter. Some short forms mislead: "Y" is the day of the year, not the
// year, "M" is the month, and the minute is "MI" or "N". An unknown name gives None, which the
// callers turn into an error.
ePART PartOf(std::string_view name) {
  const std::string n = Upper(Trimmed(name));
  if (n == "YEAR" || n == "YY" || n == "YYYY") return ePART::Year;
  if (n == "QUARTER" || n == "QQ" || n == "Q") return ePART::Quarter;
  if (n == "MONTH" || n == "MM" || n == "M") return ePART::Month;
  if (n == "DAYOFYEAR" || n == "DY" || n == "Y") return ePART::DayOfYear;
  if (n == "DAY" || n == "DD" || n == "D") return ePART::Day;
  if (n == "WEEK" || n == "WK" || n == "WW") return ePART::Week;
  if (n == "WEEKDAY" || n == "DW" || n == "W") return ePART::Weekday;
  if (n == "HOUR" || n == "HH") return ePART::Hour;
  if (n == "MINUTE" || n == "MI" || n == "N") return ePART::Minute;
  if (n == "SECOND" || n == "SS" || n == "S") return ePART::Second;
  if (n == "MILLISECOND" || n == "MS") return ePART::Millisecond;
  return ePART::None;
}

// Sunday is day 1, as with SQL Server's default first day of the week.
int WeekdayOf(const sSQLDATETIME& t) {
  const long long days = DaysFromCivil(t.year, t.month, t.day);  // 1970-01-01 was a Thursday
  // Day 0 gives 4 + 1 = 5, Thursday. The second modulo repairs negative remainders: day -5, a
  // Saturday, gives -1, then 6, then 7.
  return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;
}

int DayOfYear(const sSQLDATETIME& t) {
  return static_cast<int>(DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(t.year, 1, 1)) + 1;
}

void FnGetDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, FormatSqlDateTime(Now())); }
void FnGetUtcDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, FormatSqlDateTime(Now(true))); }

void FnLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // Only spaces at the end are dropped before counting, so 'αβγ  ' has length 3. Leading spaces
  // count.
  std::string_view s = TextArg(argv[0]);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(utf8::Length(s)));
}

void FnIsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return sqlite3_result_int(ctx, 1);
  double d = 0;
  // Text counts as numeric when ParseNumber takes all of it: '1e5' gives 1, '12abc' gives 0. NULL
  // and blobs give 0, never NULL.
  sqlite3_result_int(ctx, type == SQLITE_TEXT && ParseNumber(TextArg(argv[0]), d) ? 1 : 0);
}

void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ePART part = PartOf(TextArg(argv[0]));
  const auto t = DateArg(argv[1]);
  // The part is checked before the date, so an unknown part is an error here even when the date is
  // NULL.
  if (part == ePART::None) return sqlite3_result_error(ctx, "DATEPART: unknown date part", -1);
  if (!t) {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    return sqlite3_result_error(ctx, "DATEPART: not a date", -1);
  }
  int v = 0;
  switch (part) {
    case ePART::Year: v = t->year; break;
    case ePART::Quarter: v = (t->month - 1) / 3 + 1; break;
    case ePART::Month: v = t->month; break;
    case ePART::DayOfYear: v = DayOfYear(*t); break;
    case ePART::Day: v = t->day; break;
    case ePART::Week: {
      sSQLDATETIME jan1{t->year, 1, 1};
      // Weeks start on Sunday and January 1 is always in week 1. In 2024 January 1 was a Monday
      // (2), so January 6 gives (6 + 2 - 2) / 7 + 1 = 1 and Sunday January 7 gives 7 / 7 + 1 = 2.
      v = (DayOfYear(*t) + WeekdayOf(jan1) - 2) / 7 + 1;
      break;
    }
    case ePART::Weekday: v = WeekdayOf(*t); break;
    case ePART::Hour: v = t->hour; break;
    case ePART::Minute: v = t->minute; break;
    case ePART::Second: v = t->second; break;
    case ePART::Millisecond: v = t->msec; break;
    case ePART::None: break;
  }
  sqlite3_result_int(ctx, v);
}

void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ePART part = PartOf(TextArg(argv[0]));
  // A NULL count or date gives NULL before the part is looked at, so an unknown part raises an
  // error only when both values are present.
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const long long n = sqlite3_value_int64(argv[1]);
  auto t = DateArg(argv[2]);
  if (!t) return sqlite3_result_error(ctx, "DATEADD: not a date", -1);
  const bool keepTime = t->hasTime;
  long long step = 0;
  switch (part) {
    case ePART::Year:
    case ePART::Quarter:
    case ePART::Month: {
      const long long months = part == ePART::Year ? n * 12 : part == ePART::Quarter ? n * 3 : n;
      // Months are counted from year 0 with January as 0. 2024-01-31 plus one month is 24288 + 0 +
      // 1 = 24289, which splits back into year 2024 and month 2.
      long long total = t->year * 12LL + (t->month - 1) + months;
      t->year = static_cast<int>(total / 12);
      t->month = static_cast<int>(total % 12) + 1;
      // Keeps the day inside the shorter month: January 31 plus one month becomes February 29 in
      // 2024 and February 28 in 2023.
      t->day = std::min(t->day, DaysInMonth(t->year, t->month));
      break;
    }
    case ePART::DayOfYear:
    case ePART::Day:
    case ePART::Weekday: step = 86400000LL; break;
    case ePART::Week: step = 7 * 86400000LL; break;
    case ePART::Hour: step = 3600000LL; break;
    case ePART::Minute: step = 60000LL; break;
    case ePART::Second: step = 1000LL; break;
    case ePART::Millisecond: step = 1; break;
    case ePART::None: return sqlite3_result_error(ctx, "DATEADD: unknown date part", -1);
  }
  // A step of 0 means the month branch has already changed the fields of t. The other parts have a
  // fixed length and go through the millisecond count, which carries over days, months and years.
  sSQLDATETIME r = step ? FromMillis(ToMillis(*t) + n * step) : *t;
  // The result has a time even when the input was a bare date: one day after '2024-03-01' is
  // '2024-03-02 00:00:00.000'.
  r.hasTime = true;
  (void)keepTime;
  ResultText(ctx, FormatSqlDateTime(r));
}

// Counts the boundaries of the part crossed between the two values, as T-SQL does.
void FnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ePART part = PartOf(TextArg(argv[0]));
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const auto a = DateArg(argv[1]), b = DateArg(argv[2]);
  if (!a || !b) return sqlite3_result_error(ctx, "DATEDIFF: not a date", -1);
  // Rounds towards minus infinity, so that boundaries before 1970 are counted like later ones. For
  // v = -1 and d = 86400000 it gives -1, where plain division would give 0 and merge the last day
  // of 1969 with the first of 1970.
  auto floorDiv = [](long long v, long long d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  const long long ma = ToMillis(*a), mb = ToMillis(*b);
  long long r = 0;
  switch (part) {
    // Only the year numbers count: from 2023-12-31 to 2024-01-01 is 1, though a single day has
    // passed. The result is negative when the second date is the earlier one.
    case ePART::Year: r = b->year - a->year; break;
    case ePART::Quarter: r = (b->year * 4LL + (b->month - 1) / 3) - (a->year * 4LL + (a->month - 1) / 3); break;
    case ePART::Month: r = (b->year * 12LL + b->month) - (a->year * 12LL + a->month); break;
    case ePART::DayOfYear:
    case ePART::Day:
    case ePART::Weekday: r = floorDiv(mb, 86400000LL) - floorDiv(ma, 86400000LL); break;
    case ePART::Week:  // weeks start on Sunday; 1970-01-04 was one
      // Subtracting 3 makes day 3, that Sunday, the start of week 0. Saturday 2024-03-02 is day
      // 19784 and falls in week 2825, the next day in week 2826, so the difference is 1.
      r = floorDiv(floorDiv(mb, 86400000LL) - 3, 7) - floorDiv(floorDiv(ma, 86400000LL) - 3, 7);
      break;
    case ePART::Hour: r = floorDiv(mb, 3600000LL) - floorDiv(ma, 3600000LL); break;
    case ePART::Minute: r = floorDiv(mb, 60000LL) - floorDiv(ma, 60000LL); break;
    case ePART::Second: r = floorDiv(mb, 1000LL) - floorDiv(ma, 1000LL); break;
    case ePART::Millisecond: r = mb - ma; break;
    case ePART::None: return sqlite3_result_error(ctx, "DATEDIFF: unknown date part", -1);
  }
  sqlite3_result_int64(ctx, r);
}

// Writes a date in the numbered CONVERT style. Styles with a time part fall back to style 23 when
// the value is a bare date, so no midnight is made up for it.
std::string FormatStyle(const sSQLDATETIME& t, int style) {
  char buf[48];
  switch (style) {
    case 23: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day); break;
    case 103: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.day, t.month, t.year); break;
    case 104: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.day, t.month, t.year); break;
    case 105: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.day, t.month, t.year); break;
    case 108: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second); break;
    case 112: std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day); break;
    case 121:
      if (!t.hasTime) return FormatStyle(t, 23);
      return FormatSqlDateTime(t);
    default:  // 20 and 120, the ODBC canonical form
      if (!t.hasTime) return FormatStyle(t, 23);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second);
      break;
  }
  return buf;
}

// CONVERT / TRY_CONVERT / CAST to the named type; try = true gives NULL where T-SQL raises.
void Convert(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool tryOnly) {
  std::string type = Upper(Trimmed(TextArg(argv[0])));
  long long maxLen = -1;
  // Splits "NVARCHAR(50)" into the type NVARCHAR and maxLen 50. Only the character types use the
  // length; it stays -1, meaning no limit, when it is absent or MAX.
  if (const auto open = type.find('('); open != std::string::npos) {
    const std::string len = type.substr(open + 1, type.find(')', open) - open - 1);
    if (Upper(Trimmed(len)) != "MAX") maxLen = std::atoll(len.c_str());
    type = Trimmed(type.substr(0, open));
  }
  sqlite3_value* v = argv[1];
  const int vtype = sqlite3_value_type(v);
  if (vtype == SQLITE_NULL) return sqlite3_result_null(ctx);
  // Serves values that cannot be converted. A target type that is not known raises an error at the
  // end of the function, for TRY_CONVERT too.
  auto fail = [&](const char* message) {
    if (tryOnly) return sqlite3_result_null(ctx);
    sqlite3_result_error(ctx, message, -1);
  };
  if (type == "VARCHAR" || type == "NVARCHAR" || type == "CHAR" || type == "NCHAR" || type == "TEXT" ||
      type == "NTEXT") {
    std::string out;
    if (vtype == SQLITE_INTEGER) {
      out = std::to_string(sqlite3_value_int64(v));
    } else if (vtype == SQLITE_FLOAT) {
      out = SqlNumberText(sqlite3_value_double(v));
    } else {
      out = std::string(TextArg(v));
      // A style applies only to text that reads as a date; other text passes unchanged. With style
      // 103, '2024-03-01' becomes '01/03/2024'.
      if (argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        if (const auto t = ParseSqlDateTime(out)) out = FormatStyle(*t, sqlite3_value_int(argv[2]));
      }
    }
    // The cut comes after the formatting, so a short type trims the styled text: VARCHAR(7) with
    // style 120 turns '2024-03-01 10:00:00' into '2024-03'.
    if (maxLen >= 0) out = std::string(utf8::Left(out, static_cast<std::size_t>(maxLen)));
    return ResultText(ctx, out);
  }
  if (type == "DATE" || type == "DATETIME" || type == "DATETIME2" || type == "SMALLDATETIME") {
    auto t = ParseSqlDateTime(TextArg(v));
    if (!t) return fail("Conversion failed when converting date and/or time from character string.");
    if (type == "DATE") {
      t->hasTime = false;
      return ResultText(ctx, FormatStyle(*t, 23));
    }
    t->hasTime = true;
    return ResultText(ctx, FormatSqlDateTime(*t));
  }
  if (type == "FLOAT" || type == "REAL" || type == "DECIMAL" || type == "NUMERIC" || type == "MONEY") {
    // Numbers of these types are returned as doubles. The precision and scale of a type such as
    // DECIMAL(10,2) are not applied.
    if (vtype == SQLITE_INTEGER || vtype == SQLITE_FLOAT) return sqlite3_result_double(ctx, sqlite3_value_double(v));
    double d = 0;
    if (!ParseNumber(TextArg(v), d)) return fail("Error converting data type nvarchar to float.");
    return sqlite3_result_double(ctx, d);
  }
  if (type == "INT" || type == "INTEGER" || type == "BIGINT" || type == "SMALLINT" || type == "TINYINT" ||
      type == "BIT") {
    if (vtype == SQLITE_INTEGER) return sqlite3_result_int64(ctx, sqlite3_value_int64(v));
    // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. Text with a fraction is
    // refused below instead.
    if (vtype == SQLITE_FLOAT) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(sqlite3_value_double(v)));
    long long i = 0;
    if (!ParseInteger(TextArg(v), i)) return fail("Conversion failed when converting the nvarchar value to data type int.");
    return sqlite3_result_int64(ctx, i);
  }
  sqlite3_result_error(ctx, "CONVERT: unsupported target type", -1);
}

void FnConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv) { Convert(ctx, argc, argv, false); }
void FnTryConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv) { Convert(ctx, argc, argv, true); }

// Character length of a declared column type as INFORMATION_SCHEMA reports it.
void FnCharLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string type = Upper(Trimmed(TextArg(argv[0])));
  const bool text = type.find("CHAR") != std::string::npos || type.find("TEXT") != std::string::npos;
  if (!text) return sqlite3_result_null(ctx);
  const auto open = type.find('(');
  if (open == std::string::npos)
    return sqlite3_result_int(ctx, type.find("TEXT") != std::string::npos ? 1073741823 : 1);
  const std::string len = Trimmed(type.substr(open + 1, type.find(')', open) - open - 1));
  // The dialect stores MAX as -1 in the column type, so both spellings mean unlimited and report
  // -1.
  if (len == "MAX" || len == "-1") return sqlite3_result_int(ctx, -1);
  sqlite3_result_int(ctx, std::atoi(len.c_str()));
}

// The T-SQL name of an index stored under the table-scoped name "<table>__<name>".
void FnIndexName(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view stored = TextArg(argv[0]);
  const std::string prefix = std::string(TextArg(argv[1])) + "__";
  // The prefix is compared without regard to case, and the name must be longer than it.
  // "Company__IX_A" for table "company" gives "IX_A"; a name without the prefix comes back whole.
  if (stored.size() > prefix.size() && EqualsNoCase(stored.substr(0, prefix.size()), prefix))
    return ResultText(ctx, std::string(stored.substr(prefix.size())));
  ResultText(ctx, std::string(stored));
}

// The database's name: its file's name without folder and extension.
void FnDbName(sqlite3_context* ctx, int, sqlite3_value**) {
  const char* file = sqlite3_db_filename(sqlite3_context_db_handle(ctx), "main");
  std::string name = file ? file : "";
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Cuts at the last dot, so "ostrel.db3" gives "ostrel". A dot in first place is kept, since
  // cutting there would leave nothing. A database without a file ends up as "main".
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  ResultText(ctx, name.empty() ? "main" : name);
}

// SQLite turns "x LIKE y" into like(y, x), so the pattern is the first argument and the text the
// second. ESCAPE adds a third.
void FnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  char32_t escape = 0;
  if (argc == 3) {
    const std::string_view e = TextArg(argv[2]);
    std::size_t pos = 0;
    // Decode moves pos past one character; bytes left after it mean that the escape is longer than
    // one character.
    if (e.empty() || (escape = utf8::Decode(e, pos), pos != e.size()))
      return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
  }
  sqlite3_result_int(ctx, SqlLikeNoCase(TextArg(argv[0]), TextArg(argv[1]), escape) ? 1 : 0);
}

// SQLite passes lengths in bytes and no terminating zero. Indexes are stored in this order, so a
// change to how texts compare makes existing indexes on such columns wrong until they are rebuilt.
int CollateNoCase(void*, int la, const void* a, int lb, const void* b) {
  return CompareNoCase(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                       std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)));
}

std::vector<char32_t> Folded(std::string_view s) {
  std::vector<char32_t> out;
  // The byte count is an upper limit for the number of characters, so the vector does not grow in
  // the loop.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(FoldCaseChar(utf8::Decode(s, pos)));
  return out;
}

// How many pattern characters the element at pi takes when it matches the one text character c (an
// escaped character, "_", a "[...]" class or a plain character); 0 when it does not match.
std::size_t MatchOne(const std::vector<char32_t>& p, std::size_t pi, char32_t c, char32_t escape) {
  const char32_t e = p[pi];
  // An escape character takes the next character literally and uses up two pattern characters. As
  // the last character of the pattern it has nothing to escape and is matched as itself.
  if (escape && e == escape && pi + 1 < p.size()) return c == p[pi + 1] ? 2 : 0;
  if (e == U'_') return 1;
  if (e == U'[') {
    std::size_t close = pi + 1;
    while (close < p.size() && p[close] != U']') ++close;
    // Without a closing bracket the "[" is an ordinary character and is compared below.
    if (close < p.size()) {
      std::size_t k = pi + 1;
      const bool negate = k < close && p[k] == U'^';
      if (negate) ++k;
      bool hit = false;
      for (; k < close; ++k) {
        // A range needs a character on both sides of the "-" inside the brackets. In "[a-]" the
        // "-" is a plain member.
        if (k + 2 < close && p[k + 1] == U'-') {
          if (c >= p[k] && c <= p[k + 2]) hit = true;
          k += 2;
        } else if (c == p[k]) {
          hit = true;
        }
      }
      // "[a-c]" matching "b" returns 5, the whole element. In "[^0-9]" negate is true, so a hit
      // means no match.
      return hit == negate ? 0 : close + 1 - pi;
    }
  }
  return c == e ? 1 : 0;
}

// Iterative, with one way back: to just after the last "%" seen, taking one more text character into it.
// Every other element matches exactly one character, so that is enough, and no pattern can recurse.
bool LikeMatch(const std::vector<char32_t>& p, const std::vector<char32_t>& t, char32_t escape) {
  const auto isPercent = [&](std::size_t pi) {
    return p[pi] == U'%' && !(escape && p[pi] == escape && pi + 1 < p.size());
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pi = 0, ti = 0, afterPercent = kNone, percentFrom = 0;
  while (ti < t.size()) {
    if (pi < p.size() && isPercent(pi)) {
      while (pi < p.size() && isPercent(pi)) ++pi;
      // The "%" starts out taking no text. Both positions are kept for the way back, and a later
      // "%" replaces them.
      afterPercent = pi;
      percentFrom = ti;
      continue;
    }
    if (pi < p.size()) {
      if (const std::size_t step = MatchOne(p, pi, t[ti], escape)) {
        pi += step;
        ++ti;
        continue;
      }
    }
    // With "%ab" on "aab" the first try takes "a" and fails on the second "a". It goes back to
    // pattern position 1 and text position 1, where "ab" matches. Without a "%" there is nothing
    // to retry.
    if (afterPercent == kNone) return false;
    pi = afterPercent;
    ti = ++percentFrom;
  }
  while (pi < p.size() && isPercent(pi)) ++pi;
  return pi == p.size();
}

}  // namespace

std::optional<sSQLDATETIME> ParseSqlDateTime(std::string_view s) {
  // Reads exactly n digits and checks the end of the text first, because a view has no terminating
  // zero.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      out = out * 10 + (s[k] - '0');
    }
    return true;
  };
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  sSQLDATETIME t;
  std::size_t pos = 0;
  if (s.size() == 8 && digits(0, 4, t.year) && digits(4, 2, t.month) && digits(6, 2, t.day)) {
    pos = 8;
  } else if (digits(0, 4, t.year) && s.size() >= 10 && s[4] == '-' && digits(5, 2, t.month) && s[7] == '-' &&
             digits(8, 2, t.day)) {
    pos = 10;
  } else {
    return std::nullopt;
  }
  // The month is checked first, because DaysInMonth uses it as an index. 2023-02-29 is refused
  // here.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  if (pos == s.size()) return t;
  if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
  ++pos;
  // A time needs at least hours and minutes, so "2024-03-01 10" is refused.
  if (!digits(pos, 2, t.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(pos + 3, 2, t.minute))
    return std::nullopt;
  pos += 5;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(pos + 1, 2, t.second)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // ".5" gives 500 ms and ".123456" gives 123: after three digits the scale is 0, so further
      // digits are accepted but add nothing.
      int scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        t.msec += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
    }
  }
  if (pos != s.size() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  t.hasTime = true;
  return t;
}

// Fixed widths with leading zeros make these texts sort in time order for four-digit years. A bare
// date is written with the time 00:00:00.000.
std::string FormatSqlDateTime(const sSQLDATETIME& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.msec);
  return buf;
}

std::string SqlNumberText(double value) {
  if (!std::isfinite(value)) return "0";
  // The shortest text that reads back as the value, in fixed form unless the number is very large or
  // very small; to_chars ignores the process locale.
  const double mag = std::fabs(value);
  // 1250.5 gives "1250.5" and 3.0 gives "3", while 1e18 is written in scientific form.
  const bool fixed = mag == 0 || (mag >= 1e-6 && mag < 1e18);
  char buf[400];
  const auto written =
      std::to_chars(buf, buf + sizeof buf, value, fixed ? std::chars_format::fixed : std::chars_format::scientific);
  const std::string out(buf, written.ptr);
  return out == "-0" ? "0" : out;
}

// The escape must be folded like the pattern, or an escape letter such as 'X' would not be found
// in the folded text. 0 means no escape.
bool SqlLikeNoCase(std::string_view pattern, std::string_view text, char32_t escape) {
  return LikeMatch(Folded(pattern), Folded(text), escape ? FoldCaseChar(escape) : 0);
}

int RegisterTsqlFunctions(sqlite3* db) {
  struct sFN {
    const char* name;
    int args;
    bool deterministic;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  // The deterministic flag lets SQLite reuse a result for the same arguments, so the clock
  // functions and db_name must not carry it. Functions with an optional argument are listed once
  // for each argument count. The "like" entries replace SQLite's own LIKE on this connection.
  static const sFN fns[] = {
      {"getdate", 0, false, FnGetDate},       {"getutcdate", 0, false, FnGetUtcDate},
      {"len", 1, true, FnLen},
      {"isnumeric", 1, true, FnIsNumeric},    {"qb_datepart", 2, true, FnDatePart},
      {"qb_dateadd", 3, true, FnDateAdd},     {"qb_datediff", 3, true, FnDateDiff},
      {"qb_convert", 2, true, FnConvert},     {"qb_convert", 3, true, FnConvert},
      {"qb_try_convert", 2, true, FnTryConvert}, {"qb_try_convert", 3, true, FnTryConvert},
      {"qb_char_length", 1, true, FnCharLength}, {"qb_index_name", 2, true, FnIndexName},
      {"db_name", 0, false, FnDbName},        {"like", 2, true, FnLike},              {"like", 3, true, FnLike},
  };
  int rc = sqlite3_create_collation(db, kNoCaseCollation, SQLITE_UTF8, nullptr, CollateNoCase);
  for (const auto& f : fns) {
    // The first failure, the collation's included, ends the registration, and its code is what the
    // caller gets.
    if (rc != SQLITE_OK) break;
    rc = sqlite3_create_function(db, f.name, f.args,
                                 SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), nullptr, f.fn,
                                 nullptr, nullptr);
  }
  return rc;
}

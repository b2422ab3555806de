/*
 * Obtains the provider's session token by login or refresh and keeps it in one process-wide cache.
 * Both requests post a JSON body through the provider transport and hand the answer to TakeAnswer,
 * which checks it before it takes the lock and lets ReadAnswer change the cache. An answer that
 * fails the check leaves the cache untouched. Expiry times arrive as UTC text and are kept as
 * local day counts, so they can be compared directly with ProviderNow. The time, URL and file
 * helpers hold no state of their own, apart from the replaceable clock.
 */
#include "transmission/provider_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "data/json_reader.h"
#include "data/json_writer.h"
#include "foundation/calendar.h"
#include "foundation/daily_log.h"
#include "records/record_model.h"
#include "transmission/provider_answer.h"
#include "transmission/provider_client.h"
#include "transmission/provider_transport.h"

cPAROCHOS_TOKEN ParochosToken;

namespace {

// Guards g_clock only and is separate from the token lock. ProviderNow calls the clock while
// holding it, and the mutex is not recursive, so a test clock must not call ProviderNow or
// SetProviderClock.
std::mutex g_clockLock;
tPROVCLOCK g_clock;

constexpr long kSecondsPerDay = 86400;

// 1899-12-30 counted from 1970-01-01.
const long kEpochOffsetDays = -DaysFromCivil(1899, 12, 30);

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 and 2024 but 28
// in 1900.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

tDATETIME FromTm(const std::tm& t) {
  return EncodeLocalDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// The leading digits of the text as a number (empty or no digits: 0).
int LeadingInt(const std::string& text) {
  // Stopping after nine digits keeps the result at 999999999 or below, which fits an int. "12ab"
  // gives 12 and "-5" gives 0.
  long value = 0;
  for (std::size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + (text[i] - '0');
  return static_cast<int>(value);
}

// The leading decimal number of the text, a comma counting as the decimal point.
double LeadingDecimal(const std::string& text) {
  // A second point ends the number: "30,25" gives 30.25 and "12.5.3" gives 12.5.
  std::string number;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      number += c;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
      number += '.';
    } else {
      break;
    }
  }
  if (number.empty() || number == ".") return 0;
  return std::strtod(number.c_str(), nullptr);
}

bool Expired(tDATETIME expiry, double margin) {
  if (expiry == 0) return true;
  // Both sides are rounded to whole seconds, because fractions of a day are inexact as doubles.
  // With the default margin of 1/1440 day, a token with 60 seconds left counts as expired and one
  // with 61 does not.
  const long long left = std::llround((expiry - ProviderNow()) * kSecondsPerDay);
  return left <= std::llround(margin * kSecondsPerDay);
}

}  // namespace

cCRITICALSECTION& ProviderTokenLock() {
  // Built on the first call, so the lock is ready however early a caller needs it.
  static cCRITICALSECTION section;
  return section;
}

void SetProviderClock(tPROVCLOCK clock) {
  std::lock_guard<std::mutex> lock(g_clockLock);
  g_clock = std::move(clock);
}

tDATETIME ProviderNow() {
  {
    std::lock_guard<std::mutex> lock(g_clockLock);
    if (g_clock) return g_clock();
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FromTm(local);
}

tDATETIME EncodeLocalDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The offset is 25569 days, so 1970-01-01 becomes 25569 and 2024-01-01 06:00 becomes 45292.25.
  // The fields are not checked here; ParseUtcTime does that before it converts.
  const long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffsetDays;
  return static_cast<double>(days) + static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
}

std::string FormatDateTime(tDATETIME value) {
  // Rounding to seconds first keeps a value that lies a hair below a full second from printing one
  // second too low. The value 0 prints as 1899-12-30 00:00:00, which is how an unreadable expiry
  // appears in the log.
  const long long total = std::llround(value * kSecondsPerDay);
  long long days = total / kSecondsPerDay;
  long long secs = total % kSecondsPerDay;
  // Division truncates toward zero, so a time before the base date needs a borrow: -0.25 gives 0
  // days and -21600 seconds, which become -1 day and 64800 seconds, that is 18:00 on 1899-12-29.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<long>(days) - kEpochOffsetDays, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04ld-%02u-%02u %02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

tDATETIME ParseUtcTime(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    // strchr also finds the terminating zero of its list, hence the extra test for a zero
    // character. "2024-05-02T10:20:30.5Z" splits into the six fields and an empty last part;
    // missing fields are padded and count as 0, so a bare date means midnight UTC.
    if (std::strchr("-T:Z", c) && c != '\0') parts.emplace_back();
    else parts.back() += c;
  }
  while (parts.size() < 6) parts.emplace_back();
  const int year = LeadingInt(parts[0]), month = LeadingInt(parts[1]), day = LeadingInt(parts[2]);
  const int hour = LeadingInt(parts[3]), minute = LeadingInt(parts[4]);
  double seconds = std::nearbyint(LeadingDecimal(parts[5]));  // halves to even
  // 59.7 rounds to 60, which is held at 59 instead of being carried into the next minute.
  if (seconds > 59) seconds = 59;
  // The month is tested before DaysInMonth is called, since that call relies on a valid month.
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59)
    return 0;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = static_cast<int>(seconds);
  // timegm returns -1 both for an error and for the last second of 1969, so only a cleared and
  // then set errno tells them apart.
  errno = 0;
  const std::time_t when = timegm(&utc);
  std::tm local{};
  if ((when == static_cast<std::time_t>(-1) && errno != 0) || !localtime_r(&when, &local)) {
    WriteLog("SystemTimeToTzSpecificLocalTime: error " + std::to_string(errno));
    return 0;
  }
  return FromTm(local);
}

std::string JoinUrl(const std::string& base, const std::string& path) {
  std::string url = base;
  if (!url.empty() && url.back() != '/') url += '/';
  url += !path.empty() && path[0] == '/' ? path.substr(1) : path;
  return url;
}

// Old content is gone once the open succeeds, and a write that fails later leaves a partial file
// behind, so a false result means the file must not be used. A symbolic link under this name makes
// the open fail.
bool SaveJsonInFile(const std::string& fileName, const std::string& text) {
  // Request bodies carry passwords: the file is made for its owner only.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    WriteLog("SaveJsonInFile: Open file " + fileName + " error " + std::to_string(errno));
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated, and a result of zero is treated as an error, since otherwise the loop might never
  // end.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close, which may overwrite errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      WriteLog("SaveJsonInFile: Write file " + fileName + " error " + std::to_string(error));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) {
    WriteLog("SaveJsonInFile: Write file " + fileName + " error " + std::to_string(errno));
    return false;
  }
  return true;
}

// ---- cPAROCHOS_TOKEN ----

cPAROCHOS_TOKEN::cPAROCHOS_TOKEN() : margin(1.0 / 1440) {}

// Copies each field by hand. Assigning a new object is also how the cache is emptied, so a field
// added to the class must be added here or its old value survives. It takes no lock itself;
// callers that work on the shared cache hold it.
void cPAROCHOS_TOKEN::Assign(const cPAROCHOS_TOKEN& other) {
  margin = other.margin;
  jwt = other.jwt;
  jwtRefreshToken = other.jwtRefreshToken;
  url1 = other.url1;
  jwtExpiration = other.jwtExpiration;
  jwtRefreshTokenExpiration = other.jwtRefreshTokenExpiration;
}

bool cPAROCHOS_TOKEN::TokenExpired() const { return Expired(jwtExpiration, margin); }
bool cPAROCHOS_TOKEN::RefreshExpired() const { return Expired(jwtRefreshTokenExpiration, margin); }

void cPAROCHOS_TOKEN::ReadAnswer(const std::string& answer) {
  try {
    const json::jobject root = json::jobject::ParseString(answer);
    if (root.IsArray()) return;
    for (const json::kvp& entry : root.entries()) {
      if (entry.key == "jwt") {
        jwt = JsonValueText(entry.value);
      } else if (entry.key == "jwtExpiration") {
        // An expiry that is present but unreadable becomes 0 and so counts as expired. TakeAnswer
        // rules this out for the token, but not for the refresh token.
        jwtExpiration = ParseUtcTime(JsonValueText(entry.value));
        WriteLog("Refresh jwtExpiration " + FormatDateTime(jwtExpiration));
      } else if (entry.key == "jwtRefreshToken") {
        jwtRefreshToken = JsonValueText(entry.value);
      } else if (entry.key == "jwtRefreshTokenExpiration") {
        jwtRefreshTokenExpiration = ParseUtcTime(JsonValueText(entry.value));
        WriteLog("Refresh jwtRefreshTokenExpiration " + FormatDateTime(jwtRefreshTokenExpiration));
      } else if (entry.key == "url1") {
        url1 = JsonValueText(entry.value);
      }
    }
  } catch (const std::exception&) {
    // An unreadable answer leaves the cache as it was.
  }
}

bool cPAROCHOS_TOKEN::TakeAnswer(const char* name, const std::string& answer) {
  // An answer of HTTP success without a token or a readable expiry must not hand out an empty or old token.
  std::string token, expiry;
  // The answer is read into local variables first, so the cache is not touched until it has
  // passed. Text that does not parse leaves both empty and is turned down by the test below.
  try {
    const json::jobject root = json::jobject::ParseString(answer);
    if (!root.IsArray()) {
      if (root.HasKey("jwt")) token = JsonValueText(root.Get("jwt"));
      if (root.HasKey("jwtExpiration")) expiry = JsonValueText(root.Get("jwtExpiration"));
    }
  } catch (const std::exception&) {
  }
  if (token.empty() || ParseUtcTime(expiry) == 0) {
    WriteLog(std::string(name) + ": the answer holds no token or no readable expiry");
    return false;
  }
  // The caller may already hold this lock, as LoginAfresh does, so it has to be re-entrant.
  cAUTOLOCK lock(&ProviderTokenLock(), name);
  ReadAnswer(answer);
  return true;
}

bool cPAROCHOS_TOKEN::getToken(cPAROCHOS& client) {
  static const sPROVNAMES kNames{"cPAROCHOS_TOKEN::getToken", true, "ReadData() error "};
  cJDOM body(5);
  body.addString("subscriptionKey", client.subscriptionKey);
  body.addString("Email", client.Email);
  body.addString("password", client.password);
  const std::string url = JoinUrl(client.GetUrl(), "/api/account/loginToSubscription");
  std::string answer, message;
  if (MakeProviderTransport()->Post(url, body.toString(), std::string(), kNames, answer, message) != eProvFailure::None) {
    // The text passes through HideSecrets before it is logged, as the request carries the key and
    // the password.
    if (!message.empty()) WriteLog(client.HideSecrets(message));
    return false;
  }
  return TakeAnswer(kNames.op, answer);
}

bool cPAROCHOS_TOKEN::refresh(cPAROCHOS& client) {
  static const sPROVNAMES kNames{"cPAROCHOS_TOKEN::refresh", false, "ReadData() error "};
  cJDOM body(5);
  {
    // The lock covers only the copying, so that both tokens come from the same answer. This scope
    // gives it up before the request is sent; a caller that holds the lock itself keeps it
    // throughout.
    cAUTOLOCK lock(&ProviderTokenLock(), kNames.op);
    body.addString("token", jwt);
    body.addString("refreshToken", jwtRefreshToken);
  }
  const std::string url = JoinUrl(client.GetUrl(), "/api/token/refresh");
  std::string answer, message;
  const eProvFailure failure = MakeProviderTransport()->Post(url, body.toString(), std::string(), kNames, answer, message);
  if (failure != eProvFailure::None) {
    if (!message.empty()) {
      const std::string text = client.HideSecrets(message);
      // These three kinds of failure are shown in a message box and the others only logged,
      // whereas getToken logs them all. Either way the cache keeps its old tokens.
      const bool box = failure == eProvFailure::NoSession || failure == eProvFailure::PostFailed ||
                       failure == eProvFailure::ReadFailed;
      if (box) WarnMsgBox(text);
      else WriteLog(text);
    }
    return false;
  }
  return TakeAnswer(kNames.op, answer);
}

bool LoginAfresh(cPAROCHOS& client, const char* who) {
  // Held from the emptying to the end of the login, so that no other thread taking this lock finds
  // the empty cache and starts a login of its own. If the login fails, the cache stays empty.
  cAUTOLOCK lock(&ProviderTokenLock(), who);
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  return ParochosToken.getToken(client);
}

void ForgetProviderToken(const char* who) {
  cAUTOLOCK lock(&ProviderTokenLock(), who);
  // The new object's expiry times are 0, so TokenExpired and RefreshExpired both return true from
  // here on; the margin goes back to one minute as well.
  ParochosToken.Assign(cPAROCHOS_TOKEN());
}

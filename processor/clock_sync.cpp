// Clock synchronisation from the provider's HTTP Date header.
#include "processor/clock_sync.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "data/curl_runner.h"
#include "data/http_client.h"
#include "data/http_date.h"
#include "data/settings.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"

namespace {

const std::string kOrigin = "TFormX::ResetTimeFromKnownUrl: ";

// The Date value is read up to this many characters.
constexpr std::size_t kMaxDateText = 128;

// Set once the clock was found not settable by this process, so the log says it only once.
std::atomic<bool> gLeftToTimeService{false};

bool SetClock(platform::SystemClock& clock, const platform::SystemTime& utc) {
  const platform::SystemTime before = clock.Now();
  const int error = clock.Set(utc);
  if (error == 0) {
    WriteLog(kOrigin + "system clock changed from " + platform::FormatSystemTime(before) + " to " +
             platform::FormatSystemTime(utc));
    return true;
  }
  if (error == EPERM) {
    if (!gLeftToTimeService.exchange(true)) {
      WriteLog(kOrigin + "no privilege to set the system clock (root or CAP_SYS_TIME); the clock is left to "
                         "the system's time service (systemd-timesyncd or chrony)");
    }
    return false;
  }
  WriteLog(kOrigin + "SetLocalTime() error " + std::to_string(error));
  return false;
}

}  // namespace

bool FinalResponseDate(const std::string& curlOutput, std::string& dateText) {
  std::vector<std::string> lines;
  SplitLines(lines, curlOutput);
  int status = -1;
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
    if (lines[i].compare(0, 5, "HTTP/") == 0) {
      status = i;
      break;
    }
  }
  if (status < 0) return false;
  for (std::size_t i = static_cast<std::size_t>(status) + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() >= 6 && EqualsNoCase(line.substr(0, 6), "Date: ")) {
      dateText = line.substr(6, kMaxDateText);
      while (!dateText.empty() && (dateText.back() == '\r' || dateText.back() == '\n')) dateText.pop_back();
      return true;
    }
  }
  return false;
}

bool ResetTimeFromKnownUrl(platform::SystemClock& clock) {
  const std::string url(Trim(MyGlobal.ParochosUrl));
  if (url.empty()) return false;
  // The time is trusted only from a server whose certificate was verified.
  if (url.size() < 8 || !EqualsNoCase(url.substr(0, 8), "https://")) {
    WriteLog(kOrigin + "the clock is set only from an https answer, not from " + url);
    return false;
  }

  if (!MyGlobal.ProvUseCurl) {
    iCINTERNET net;
    if (!net.Ok) {
      WriteLog(kOrigin + "iCINTERNET error " + std::to_string(net.LastError));
      return false;
    }
    // Certificate checks stay on: the relax flags are left off here on purpose.
    platform::SystemTime utc;
    if (!net.MakeHeadRequest(url, utc)) {
      WriteLog(kOrigin + "MakeHeadRequest() error " + std::to_string(net.LastError) + " (" + net.ErrorText + ")");
      return false;
    }
    return SetClock(clock, utc);
  }

  // curl verifies certificates unless told otherwise; redirects are followed only to https.
  std::string output, error;
  if (!ExecuteCurl(MyGlobal.CurlExePath, " -s -S -L -I --proto-redir =https", url, &output, &error, 0)) {
    WriteLog(kOrigin + "curl error: " + error);
    return false;
  }
  std::string dateText;
  if (!FinalResponseDate(output, dateText)) return false;
  const double when = HttpDateToDateTime(dateText);
  if (when == 0) {
    WriteLog("Unknown date/time " + dateText);
    return false;
  }
  return SetClock(clock, DateTimeToSystemTime(when));
}

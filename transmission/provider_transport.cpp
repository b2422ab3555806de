#include "transmission/provider_transport.h"

#include <cstdio>
#include <mutex>

#include "data/curl_runner.h"
#include "data/http_client.h"
#include "data/settings.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "foundation/process.h"
#include "transmission/provider_token.h"

namespace {

std::mutex g_timeoutsLock;
sPROVTIMEOUTS g_timeouts;

std::mutex g_countsLock;
std::map<std::string, long long> g_counts;

// "send" of ".../api/send": what the request asks for, without a query.
std::string RequestName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.substr(path.find_last_of('/') + 1);
}

std::string Prefixed(const sPROVNAMES& names, const std::string& text) {
  return names.prefixAll ? std::string(names.op) + ": " + text : text;
}

std::string Seconds(long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class cHTTPTRANSPORT : public iPROVTRANSPORT {
 public:
  eProvFailure Post(const std::string& url, const std::string& json, const std::string& token,
                    const sPROVNAMES& names, std::string& answer, std::string& message) override {
    answer.clear();
    message.clear();
    NoteProviderRequest(RequestName(url));
    iCINTERNET net;
    if (!net.Ok) {
      message = Prefixed(names, "iCINTERNET error " + std::to_string(net.LastError));
      return eProvFailure::NoSession;
    }
    // Both relaxations act only where the process-wide setting allows them; the client logs when they do.
    net.IgnoreUntrustedCA = true;
    net.IgnoreRevocation = true;
    const sPROVTIMEOUTS t = GetProviderTimeouts();
    net.ConnectTimeoutMs = t.connectMs;
    net.TransferTimeoutMs = t.transferMs;
    std::vector<std::string> headers;
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    headers.push_back("Content-Type: application/json");
    headers.push_back("X-Version: 3.0");
    if (!net.OpenPostUrl(url, json, &headers)) {
      message = std::string(names.op) + ": OpenPostUrl(" + url + ") error " + std::to_string(net.LastError) +
                " status: " + std::to_string(net.HttpStatus) + " msg: " + net.ErrorText;
      return eProvFailure::PostFailed;
    }
    if (!net.ReadData(&answer)) {
      message = Prefixed(names, names.readText + std::to_string(net.LastError));
      return eProvFailure::ReadFailed;
    }
    return eProvFailure::None;
  }
};

// The scheme and host of a redirect's Location in curl's header file (its path and query may hold secrets
// of the provider's own); "?" when there is none.
std::string RedirectOrigin(const std::string& headerFile) {
  std::string text;
  platform::ReadWholeFile(headerFile, text, nullptr, 1u << 20);
  std::string location;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.size() > 9 && EqualsNoCase(line.substr(0, 9), "Location:")) location = std::string(Trim(line.substr(9)));
    start = end + 1;
  }
  const std::size_t scheme = location.find("://");
  if (scheme == std::string::npos) return location.empty() ? "?" : "the same host";
  const std::size_t path = location.find_first_of("/?#", scheme + 3);
  return LogSafe(location.substr(0, path), 200);
}

class cCURLTRANSPORT : public iPROVTRANSPORT {
 public:
  explicit cCURLTRANSPORT(std::string curlExe) : curlExe_(std::move(curlExe)) {}

  eProvFailure Post(const std::string& url, const std::string& json, const std::string& token,
                    const sPROVNAMES& names, std::string& answer, std::string& message) override {
    answer.clear();
    message.clear();
    NoteProviderRequest(RequestName(url));
    cDELFILE body(MakeTempFileName("json"));
    cDELFILE header(MakeTempFileName("hdr"));
    // The bearer line goes through a file of our own, so the token never stands on a command line that
    // other users can list or that a failure text repeats.
    cDELFILE auth(token.empty() ? std::string() : MakeTempFileName("auth"));
    if (!SaveJsonInFile(body.Path(), json)) return eProvFailure::BodyNotWritten;
    if (!token.empty() && !SaveJsonInFile(auth.Path(), "Authorization: Bearer " + token + "\n"))
      return eProvFailure::BodyNotWritten;
    const sPROVTIMEOUTS t = GetProviderTimeouts();
    // No redirect is followed: curl would carry the bearer line and re-post the login (password, key) to any
    // host, over http too. A provider that moves answers 3xx, which is reported with its target's origin.
    std::string args = " -s -S  --proto =https,http  --connect-timeout " + Seconds(t.connectMs) +
                       "  --max-time " + Seconds(t.connectMs + t.transferMs);
    if (!token.empty()) args += "  -H \"@" + auth.Path() + "\"";
    args += "  -H \"Content-Type: application/json\"  -d \"@" + body.Path() + "\"  -D \"" + header.Path() + "\"";
    // curl's own limit ends the transfer; the wait limit only guards against a curl that never ends.
    const int waitSeconds = static_cast<int>((t.connectMs + t.transferMs) / 1000) + 10;
    std::string output, error;
    if (!ExecuteCurl(curlExe_, args, url, &output, &error, waitSeconds)) {
      message = Prefixed(names, "curl error: " + TrimLineEnds(error));
      return eProvFailure::CurlFailed;
    }
    int status = 0;
    if (!ReadHttpHeaderData(header.Path(), nullptr, nullptr, &status, &error)) {
      message = std::string(names.op) + ": ReadHttpHeaderData error: " + error;
      return eProvFailure::HeaderUnreadable;
    }
    if (status / 100 == 3) {
      message = std::string(names.op) + ": URL " + url + " HTTP status " + std::to_string(status) + ", redirect to " +
                RedirectOrigin(header.Path()) + " not followed";
      return eProvFailure::BadStatus;
    }
    if (status != 200) {
      message = std::string(names.op) + ": URL " + url + " HTTP status " + std::to_string(status);
      return eProvFailure::BadStatus;
    }
    answer = std::move(output);
    return eProvFailure::None;
  }

 private:
  std::string curlExe_;
};

}  // namespace

void SetProviderTimeouts(const sPROVTIMEOUTS& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_timeouts = timeouts;
}

sPROVTIMEOUTS GetProviderTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_timeouts;
}

void NoteProviderRequest(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_countsLock);
  ++g_counts[what];
}

std::map<std::string, long long> TakeProviderRequestCounts() {
  std::lock_guard<std::mutex> lock(g_countsLock);
  std::map<std::string, long long> taken;
  taken.swap(g_counts);
  return taken;
}

std::string ProviderRequestText(const std::map<std::string, long long>& counts) {
  std::string text;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->first.find('/') != std::string::npos) continue;
    text += (text.empty() ? "" : ", ") + it->first + " " + std::to_string(it->second);
    const std::string prefix = it->first + "/";
    std::string why;
    for (auto sub = std::next(it); sub != counts.end() && sub->first.rfind(prefix, 0) == 0; ++sub)
      why += (why.empty() ? "" : ", ") + sub->first.substr(prefix.size()) + " " + std::to_string(sub->second);
    if (!why.empty()) text += " (" + why + ")";
  }
  return text;
}

void SayProviderRequests() {
  const std::string requests = ProviderRequestText(TakeProviderRequestCounts());
  if (!requests.empty()) WriteLog("Provider requests since they were last said: " + requests);
}

std::unique_ptr<iPROVTRANSPORT> MakeHttpProviderTransport() { return std::make_unique<cHTTPTRANSPORT>(); }

std::unique_ptr<iPROVTRANSPORT> MakeCurlProviderTransport(const std::string& curlExe) {
  return std::make_unique<cCURLTRANSPORT>(curlExe);
}

std::unique_ptr<iPROVTRANSPORT> MakeProviderTransport() {
  if (MyGlobal.ProvUseCurl) return MakeCurlProviderTransport(MyGlobal.CurlExePath);
  return MakeHttpProviderTransport();
}

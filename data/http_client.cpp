/*
 * Sends HTTP requests through libcurl's easy interface and holds the whole answer in memory for
 * the readers. The request calls build a header text and a body and pass them to SendRequest,
 * which follows redirects itself and runs Perform once per hop. Perform fills body_ and
 * responseHeaders_ through two curl callbacks and leaves its handle in request_, where SendRequest
 * looks up the status and the redirect target. The readers move readPos_ through body_, so a
 * request has to come first, and the next one discards what was not read. CrackUrl splits URLs for
 * SendRequest and ParseUrl alike.
 */
#include "data/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "data/http_date.h"
#include "foundation/case_fold.h"
#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/str_split.h"
#include "platform/file_io.h"

namespace {

// Atomic because it may be set while another thread opens a client. An iCINTERNET copies it into
// RelaxAllowed at construction, so a later change reaches new objects and leaves existing ones as
// they are.
std::atomic<bool> g_relaxAllowed{false};

// Where an answer goes while it arrives, and how much of it the client takes.
struct sBODYSINK {
  std::string* body;
  std::size_t limit;
  bool tooLarge;
};

const char kStdHeader[] = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0; BOIE9;ENGB)\r\n";
const char kAgent[] = "Varnel Hellas";

// Runs curl_global_init once per process, even when several threads open their first client
// together. The result is kept, so a failed start is not tried again.
bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding on bytes: "%" and two hex digits give their byte, anything else is copied.
std::string PercentDecode(const std::string& text, bool plusAsBlank) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two more characters must follow the percent sign. In "ab%4" it stands at index 2, and 2 + 2
    // is not below the size of 4, so it is copied as text.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += (plusAsBlank && c == '+') ? ' ' : c;
  }
  // Copied bytes are converted too, so a non-ASCII character in the input is also taken as
  // Windows-1253. "%c1" becomes byte 0xC1 and then a Greek capital alpha in UTF-8.
  return CodePageToUtf8(bytes, kCpWindowsGreek);
}

int DefaultPort(const std::string& scheme) {
  if (EqualsNoCase(scheme, "https")) return 443;
  if (EqualsNoCase(scheme, "http")) return 80;
  if (EqualsNoCase(scheme, "ftp")) return 21;
  return 0;
}

std::string TickHex() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const unsigned long tick = static_cast<unsigned long>(ms) & 0xFFFFFFFFUL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lx%lx", tick, tick);
  return buf;
}

// curl calls this for each piece of the body. A piece that would pass the limit is not stored at
// all, and tooLarge tells Perform that the size was the reason for curl's write error.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<sBODYSINK*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

// curl hands over one header line per call, including the blank line that closes a block. The full
// size has to be returned even for a line that is not kept, as a smaller number would abort the
// transfer.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::string>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line (after a redirect or a 100 Continue) starts a new header block.
  if (line.compare(0, 5, "HTTP/") == 0) headers->clear();
  if (!line.empty()) headers->push_back(line);
  return size * count;
}

}  // namespace

// Splits from left to right: scheme, authority, then path and extra. On false, parts holds
// whatever was split before the failure, so use it only on true.
bool CrackUrl(const std::string& url, sURLCRACKED& parts, bool decode) {
  parts = sURLCRACKED{};
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = url[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  parts.scheme = url.substr(0, sep);
  const std::size_t authStart = sep + 3;
  std::size_t authEnd = url.find_first_of("/?#\\", authStart);
  if (authEnd == std::string::npos) authEnd = url.size();
  std::string authority = url.substr(authStart, authEnd - authStart);
  // The last @ ends the user part, so one inside the password stays there: "u:p@q@h" gives user u,
  // password p@q and host h.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    parts.user = userInfo.substr(0, colon);
    if (colon != std::string::npos) parts.password = userInfo.substr(colon + 1);
    authority.erase(0, at + 1);
  }
  std::string portText;
  // An IPv6 address contains colons, so the port is looked for after the closing bracket. The
  // brackets stay in host: "[::1]:81" gives "[::1]" and 81.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    parts.host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (parts.host.empty()) return false;
  if (portText.empty()) {
    parts.port = DefaultPort(parts.scheme);
  } else {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
    parts.port = std::stoi(portText);
    if (parts.port < 1 || parts.port > 65535) return false;
  }
  const std::size_t extraStart = url.find_first_of("?#", authEnd);
  const std::size_t pathEnd = extraStart == std::string::npos ? url.size() : extraStart;
  parts.path = url.substr(authEnd, pathEnd - authEnd);
  if (extraStart != std::string::npos) parts.extra = url.substr(extraStart);
  if (decode) parts.path = PercentDecode(parts.path, false);
  return true;
}

// ---- iCINTERNET ----

void iCINTERNET::SetCertRelaxAllowed(bool allowed) { g_relaxAllowed = allowed; }
bool iCINTERNET::CertRelaxAllowed() { return g_relaxAllowed; }

iCINTERNET::iCINTERNET() : RelaxAllowed(g_relaxAllowed) { Open(); }

// Mode 1 cuts blanks off both ends of the proxy text; blanks alone leave Proxy empty, and curl
// then looks in the environment. Mode 0 fetches only after Open succeeded, and turns Ok off again
// when the fetch fails.
iCINTERNET::iCINTERNET(const std::string& text, int mode) : RelaxAllowed(g_relaxAllowed) {
  if (mode == 1) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    if (first != std::string::npos) Proxy = text.substr(first, last - first + 1);
  }
  Open();
  if (mode == 0 && Ok && !OpenUrl(text)) Ok = false;
}

iCINTERNET::~iCINTERNET() { CloseRequest(); }

void iCINTERNET::Open() {
  Ok = false;
  SendStdHeader = true;
  LastError = 0;
  HttpStatus = 0;
  if (!GlobalInit()) {
    LastError = ENOMEM;
    ErrorText = "InternetOpen error " + std::to_string(LastError);
    return;
  }
  StdHeader = kStdHeader;
  Ok = true;
}

// SendRequest and Perform both start with this, so a request that fails before reaching the
// network leaves no old answer behind, and each redirect hop drops the answer of the one before.
void iCINTERNET::CloseRequest() {
  if (request_) curl_easy_cleanup(static_cast<CURL*>(request_));
  request_ = nullptr;
  body_.clear();
  readPos_ = 0;
  responseHeaders_.clear();
}

bool iCINTERNET::Fail(const char* step, uint32_t code, const std::string& detail) {
  LastError = code;
  ErrorText = step + std::to_string(code);
  if (!detail.empty()) ErrorText += " (" + detail + ")";
  return false;
}

std::string iCINTERNET::HeaderText(const std::vector<std::string>* headers) const {
  std::string text;
  if (headers)
    for (const std::string& line : *headers) text += line + "\r\n";
  if (SendStdHeader) text += StdHeader;
  return text;
}

namespace {

bool SameOrigin(const sURLCRACKED& a, const sURLCRACKED& b) {
  return EqualsNoCase(a.scheme, b.scheme) && EqualsNoCase(a.host, b.host) && a.port == b.port;
}

// Only the lines any host may see go with a request to another origin: keys, tokens and other custom
// credential headers stay with the host they were meant for.
std::string HeadersForAnotherOrigin(const std::string& headerText) {
  std::string kept;
  for (const std::string& line : cANSISTRSPLIT(headerText, "\r\n")) {
    if (EqualsNoCase(line.substr(0, 13), "Content-Type:") || EqualsNoCase(line.substr(0, 11), "User-Agent:")) {
      kept += line + "\r\n";
    }
  }
  return kept;
}

}  // namespace

// With the defaults this is 30000 + 5 * 60000 = 330000 ms, five and a half minutes for a call with
// its redirects.
long iCINTERNET::TotalTimeLimitMs() const {
  if (TotalTimeoutMs > 0) return TotalTimeoutMs;
  return ConnectTimeoutMs + kTransferTimeoutsPerCall * TransferTimeoutMs;
}

// Runs one hop after another until an answer is not a redirect to follow. HttpStatus is written
// only for that final answer; when the exchange fails earlier it keeps its former value, and Fail
// sets LastError and ErrorText.
bool iCINTERNET::SendRequest(const char* method, const std::string& url, const std::string& headerText,
                             const std::string& body, bool statusBody) {
  CloseRequest();
  sURLCRACKED parts;
  if (!CrackUrl(url, parts, false)) return Fail("InternetCrackUrl error ", EINVAL);
  // Redirects are followed here rather than by curl, which would carry every header to any host.
  std::string current = url, currentMethod = method, headers = headerText, data = body;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TotalTimeLimitMs());
  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Perform must not get 0, because curl reads a time-out of 0 as no limit. The rest is cut to
    // whole milliseconds, so less than one counts as passed.
    if (left.count() <= 0) return Fail("HttpSendRequest error ", CURLE_OPERATION_TIMEDOUT, "time limit of the call passed");
    if (!Perform(currentMethod.c_str(), current, parts, headers, data, left.count())) return false;
    long status = 0;
    CURL* curl = static_cast<CURL*>(request_);
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return Fail("HttpQueryInfo error ", EIO);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // A 3xx answer without a target, as 304 usually is, counts as final and fails below, being
    // neither 200 nor 201.
    if (status / 100 == 3 && location && *location) {
      // Copied because the pointer belongs to the curl handle, which the next Perform frees.
      const std::string target = location;
      sURLCRACKED next;
      if (!CrackUrl(target, next, false)) return Fail("HttpSendRequest error ", CURLE_URL_MALFORMAT, "bad redirect");
      // hop is 0 for the first request, so redirects met at hops 0 to 4 are followed and one in
      // the sixth answer is refused.
      if (hop >= kMaxRedirects) return Fail("HttpSendRequest error ", CURLE_TOO_MANY_REDIRECTS, "too many redirects");
      // Ports do not count here, so http may move to another port of the same host, though the
      // headers are then cut down below. From https to http the scheme differs, and the redirect
      // is refused.
      const bool sameSite = EqualsNoCase(next.scheme, parts.scheme) && EqualsNoCase(next.host, parts.host);
      if (!EqualsNoCase(next.scheme, "https") && !sameSite) {
        return Fail("HttpSendRequest error ", CURLE_UNSUPPORTED_PROTOCOL,
                    "redirect to " + next.scheme + "://" + next.host + " refused");
      }
      // The shortened text replaces the old one for the rest of the chain, so a later hop back to
      // the first host does not get the dropped headers again.
      if (!SameOrigin(next, parts)) headers = HeadersForAnotherOrigin(headers);
      // As browsers and curl do: 303 turns any method but HEAD into GET, 301 and 302 turn POST into GET.
      if ((status == 303 && currentMethod != "HEAD") || ((status == 301 || status == 302) && currentMethod == "POST")) {
        currentMethod = "GET";
        data.clear();
      }
      current = target;
      parts = next;
      continue;
    }
    HttpStatus = static_cast<uint32_t>(status);
    if (status == 200 || status == 201) return true;
    if (statusBody) {
      ErrorText = "HttpQueryInfo got error status: " + std::to_string(status);
      LastError = 0xFFFFFFFF;
      // Reads the body to its end, so a later ReadData gives an empty text. In the other branch
      // the body is still there for the caller.
      ReadData(&ResponseText);
    } else {
      LastError = 0;
    }
    return false;
  }
}

bool iCINTERNET::Perform(const char* method, const std::string& url, const sURLCRACKED& parts,
                         const std::string& headerText, const std::string& body, long timeLimitMs) {
  CloseRequest();
  CURL* curl = curl_easy_init();
  if (!curl) return Fail("InternetConnect error ", ENOMEM);
  request_ = curl;

  // Header lines; curl's own Content-Type and Expect lines are left out unless the caller gives them.
  curl_slist* list = nullptr;
  bool contentType = false;
  cANSISTRSPLIT lines(headerText, "\r\n");
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (EqualsNoCase(line.substr(0, 13), "Content-Type:")) contentType = true;
    list = curl_slist_append(list, line.c_str());
  }
  // A name with nothing after the colon makes curl leave that header out; otherwise it would label
  // a POST body as application/x-www-form-urlencoded.
  if (!contentType) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");

  sBODYSINK sink{&body_, kMaxAnswerBytes, false};
  const bool https = EqualsNoCase(parts.scheme, "https");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(ConnectTimeoutMs, timeLimitMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeLimitMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // curl counts this in whole seconds. Rounding up turns 1500 ms into 2 and 500 ms into 1;
  // rounding down would give 0 there, which switches the stall check off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (TransferTimeoutMs + 999) / 1000);
  // Refuses an answer by its announced length, before the body is loaded; WriteBody counts the
  // bytes of answers that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders_);
  if (!Proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, Proxy.c_str());
  if (std::string(method) == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (std::string(method) == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl does not copy these bytes, so body must stay alive during the transfer. The size set
    // above lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    if (std::string(method) != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  // Certificates are verified, host name included; a caller's relax flags act only where the setting allows.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const bool relaxCa = https && RelaxAllowed && IgnoreUntrustedCA;
  const bool relaxRevocation = https && RelaxAllowed && IgnoreRevocation;
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, relaxCa ? 0L : 1L);
  if (relaxRevocation) curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  if (relaxCa || relaxRevocation) {
    WriteLog("HTTPS certificate checks relaxed for " + parts.host + ":" + (relaxCa ? " untrusted authority accepted" : "") +
             (relaxRevocation ? " revocation not checked" : ""));
  }
  char errorBuffer[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

  const CURLcode rc = curl_easy_perform(curl);
  // The handle stays in request_ after the return, while list, errorBuffer and sink are gone by
  // then, so it must not point at them any longer. The list is freed only after it is detached.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    // A partial answer is dropped along with its memory. request_ stays set, so ReadData still
    // returns true after such a failure, with an empty text.
    body_.clear();
    body_.shrink_to_fit();
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return Fail("HttpSendRequest error ", static_cast<uint32_t>(rc),
                  "answer larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB");
    }
    return Fail("HttpSendRequest error ", static_cast<uint32_t>(rc), errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
  }
  return true;
}

bool iCINTERNET::OpenUrl(const std::string& url, const std::vector<std::string>* headers) {
  return SendRequest("GET", url, HeaderText(headers), std::string(), true);
}

bool iCINTERNET::MakeHeadRequest(const std::string& url, platform::SystemTime& time) {
  // Cleared first because SendRequest leaves it alone when no final answer arrives: 0 afterwards
  // means a failed exchange, 404 an answer with headers to read.
  HttpStatus = 0;
  // Any final answer carries the server's Date; only a failed exchange has none.
  if (!SendRequest("HEAD", url, HeaderText(nullptr), std::string(), false) && HttpStatus == 0) return false;
  for (const std::string& line : responseHeaders_) {
    if (line.size() < 5 || !EqualsNoCase(line.substr(0, 5), "Date:")) continue;
    const double when = HttpDateToDateTime(line.substr(5));
    if (when == 0) return Fail("HttpQueryInfo error ", EINVAL, "unreadable Date");
    time = DateTimeToSystemTime(when);
    LastError = 0;
    ErrorText.clear();
    return true;
  }
  return Fail("HttpQueryInfo error ", ENOENT, "no Date header");
}

// The body ends at its first zero byte; without one, find gives npos and the whole text is sent.
bool iCINTERNET::OpenPostUrl(const std::string& url, const std::string& body, const std::vector<std::string>* headers) {
  return SendRequest("POST", url, HeaderText(headers), body.substr(0, body.find('\0')), false);
}

bool iCINTERNET::OpenPutUrl(const std::string& url, const std::string& data, const std::vector<std::string>* headers) {
  return SendRequest("PUT", url, HeaderText(headers), data, true);
}

// Builds the whole multipart body in memory, fields before files. Field values are
// percent-encoded, while file contents go in byte for byte. A file error returns before
// SendRequest, so nothing is sent and the previous answer stays readable.
bool iCINTERNET::OpenPostUrl(const std::string& url, const std::map<std::string, std::string>& fields,
                             const std::multimap<std::string, cFILEINFO>& files) {
  const std::string boundary = "---------------" + TickHex();
  std::string header = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  if (SendStdHeader) header += StdHeader;
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += UrlEncode(value) + "\r\n";
  }
  for (const auto& [name, file] : files) {
    // A file that opens but cannot be read (a folder, an I/O error) fails the post; it is never sent short.
    std::string content;
    int error = 0;
    if (!platform::ReadWholeFile(file.path, content, &error)) {
      const bool opened = error == EISDIR || error == EIO;  // the errors read itself gives
      ErrorText = (opened ? "Cannot read file \"" : "Cannot open file \"") + file.path + "\"";
      return false;
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file.fileName + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += content + "\r\n";
  }
  body += "--" + boundary + "--";
  return SendRequest("POST", url, header, body, true);
}

bool iCINTERNET::OpenPostForm(const std::string& url, const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=" + UrlEncode(value);
  }
  const std::vector<std::string> headers{"Content-Type: application/x-www-form-urlencoded"};
  return OpenPostUrl(url, body, &headers);
}

// Gives what lies between readPos_ and the end, so after a stream read that broke off it returns
// the rest; a null text skips it. readPos_ never exceeds the size of body_, or append would throw.
bool iCINTERNET::ReadData(std::string* text) {
  if (text) text->clear();
  if (!request_) return false;
  if (text) text->append(body_, readPos_, std::string::npos);
  readPos_ = body_.size();
  return true;
}

// Writes pieces of up to 1024 bytes and reports the running total of this call after each one.
// When a write fails, readPos_ stays at the start of that piece.
bool iCINTERNET::ReadData(std::ostream* stream) {
  if (!request_ || !stream) return false;
  int64_t total = 0;
  while (readPos_ < body_.size()) {
    const std::size_t n = std::min<std::size_t>(1024, body_.size() - readPos_);
    if (!stream->write(body_.data() + readPos_, static_cast<std::streamsize>(n))) return false;
    readPos_ += n;
    total += static_cast<int64_t>(n);
    if (OnProgress) OnProgress(total);
  }
  return true;
}

bool iCINTERNET::ReadDataToFile(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(fileName).parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    // The folder is checked rather than the error of its creation, so an existing folder is fine
    // and a plain file in its place fails.
    if (!fs::is_directory(folder, ec)) return false;
  }
  const auto out = platform::OpenOutputFile(fileName);
  if (!out) return false;
  if (!ReadData(out.get())) return false;
  out->flush();
  return !out->fail();
}

bool iCINTERNET::DrainData() {
  if (!request_) return false;
  readPos_ = body_.size();
  return true;
}

bool HttpGetToStream(const std::string& url, std::ostream& stream) {
  iCINTERNET net;
  if (!net.Ok || !net.OpenUrl(url)) return false;
  std::string body;
  net.ReadData(&body);
  bool wrote = false;
  // An empty body never enters the loop and gives false. wrote stays true when a later piece
  // fails, so true does not promise the whole body.
  for (std::size_t pos = 0; pos < body.size(); pos += 127) {
    const std::size_t n = std::min<std::size_t>(127, body.size() - pos);
    if (!stream.write(body.data() + pos, static_cast<std::streamsize>(n))) break;
    wrote = true;
  }
  return wrote;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  const std::string bytes = Utf8ToCodePage(text, kCpWindowsGreek);
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const unsigned char c : bytes) {
    if (c == 0) break;
    // isalnum depends on the locale and may accept Greek bytes above 127; the second test sends
    // those to the percent branch.
    if (std::isalnum(c) && c < 128) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  if (text.empty()) return std::string();
  return PercentDecode(text, true);
}

// The query is read from the raw URL before the split, so query and fragment may be filled
// although the call returns false. Without a query map or a question mark the fragment keeps its
// old value.
bool ParseUrl(sURLPARTS& parts, const std::string& url, std::map<std::string, std::string>* query) {
  parts.error = 0;
  const std::size_t question = url.find('?');
  if (query && question != std::string::npos) {
    std::string q = url.substr(question + 1);
    const std::size_t hash = q.find('#');
    if (hash != std::string::npos) {
      parts.fragment = q.substr(hash + 1, 1024);
      q.erase(hash);
    }
    cANSISTRSPLIT pairs(q, "&");
    for (const std::string& pair : pairs) {
      cANSISTRSPLIT kv(pair, "=", 2);
      query->emplace(UrlDecode(kv.Item(0)), UrlDecode(kv.Item(1)));
    }
  }
  sURLCRACKED cracked;
  if (!CrackUrl(url, cracked, true)) {
    parts.error = EINVAL;
    return false;
  }
  if (!cracked.scheme.empty()) parts.scheme = cracked.scheme;
  if (!cracked.host.empty()) parts.host = cracked.host;
  parts.port = std::to_string(cracked.port);
  if (!cracked.path.empty()) {
    // Decoding may have brought a question mark into the path, and the text from there on is
    // dropped: "/a%3fb" is "/a?b" here and becomes "/a".
    std::string path = cracked.path.substr(0, cracked.path.find('?'));
    for (char& c : path)
      if (c == '\\') c = '/';
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      parts.page = path;
    } else {
      parts.path = path.substr(0, slash);
      parts.page = path.substr(slash + 1);
    }
  }
  return true;
}

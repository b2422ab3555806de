/*
 * Answers one HTTP GET request held as text and writes the response to its socket. HandleHttpGet
 * finds the request line and routes by path: /echo returns the version without a token, /ostrel
 * needs the token header, and other paths get 404. For /ostrel the qry parameter is URL-decoded,
 * read as a flat JSON object and passed to TFormX::RunQuery, which fills the answer. Every
 * response leaves through SendHttpResponse, which takes the Content-Length from the answer's size
 * before sending the body.
 */
#include "processor/http_interface.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "data/settings.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/http_token.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "processor/form_x.h"
#include "processor/query_answer.h"

namespace {

// The -1 lets UrlDecode tell a bad escape from the digit 0; 'b' gives 98 - 97 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parts at every separator; n separators give n + 1 parts, empty ones included.
std::vector<std::string_view> SplitAll(std::string_view text, char separator) {
  // The parts are views into text, which must outlive them. Empty text gives one empty part, so
  // parts[0] exists in any result; ParseQueryParams relies on that.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void Respond(int sock, const std::string& status, std::string_view body) {
  cQUERYANSWER answer;
  answer.Set(body);
  SendHttpResponse(sock, status, answer);
}

}  // namespace

sHTTPTARGET FindHttpTarget(std::string_view request) {
  sHTTPTARGET target;
  std::size_t start = 0;
  while (start < request.size()) {
    std::size_t end = request.find('\n', start);
    if (end == std::string_view::npos) end = request.size();
    std::string_view line = request.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const std::vector<std::string_view> parts = SplitAll(line, ' ');
    // The count is tested first, so parts[1] and parts[2] exist when read. GET must be in
    // capitals, HTTP may be in any case; lines that do not fit are skipped.
    if (parts.size() <= 2 || parts[0] != "GET" || parts[2].size() < 4 || !EqualsNoCase(parts[2].substr(0, 4), "HTTP")) {
      continue;
    }
    const std::string_view uri = parts[1];
    const std::size_t mark = uri.find('?');
    target.found = true;
    target.path = std::string(uri.substr(0, mark));
    if (mark != std::string_view::npos) {
      const std::string_view rest = uri.substr(mark + 1);
      // A second '?' ends the query: "/ostrel?a=1?b" gives the path "/ostrel" and the query "a=1".
      target.query = std::string(rest.substr(0, rest.find('?')));
    }
    break;
  }
  return target;
}

std::string HttpHeaderValue(std::string_view request, std::string_view name) {
  std::size_t start = request.find('\n');  // the request line is no header
  while (start != std::string_view::npos && start + 1 < request.size()) {
    ++start;
    std::size_t end = request.find('\n', start);
    std::string_view line = request.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the head
    // The length test guarantees that line[name.size()] exists. The colon must follow the name
    // directly, and the first matching header wins.
    if (line.size() > name.size() && line[name.size()] == ':' && EqualsNoCase(line.substr(0, name.size()), name)) {
      return std::string(Trim(line.substr(name.size() + 1)));
    }
    start = end;
  }
  return {};
}

std::string UrlDecode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A '%' at the very end gives an empty view, as substr accepts a start equal to the size.
      // "%2B" becomes 2 * 16 + 11 = 43, a '+'; "%zz" and a cut-off "%4" are copied as they are.
      const std::string_view hex = raw.substr(i + 1, 2);
      const int high = hex.size() == 2 ? HexDigit(hex[0]) : -1;
      const int low = hex.size() == 2 ? HexDigit(hex[1]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
      } else {
        out += '%';
        out += hex;
      }
      i += hex.size();
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQueryParams(std::string_view query) {
  std::map<std::string, std::string> params;
  for (std::string_view part : SplitAll(query, '&')) {
    // Splitting comes before decoding, so an encoded %26 or %3D inside a value does not cut it.
    // Keys are not decoded, and emplace keeps the first of duplicate keys.
    const std::vector<std::string_view> pieces = SplitAll(part, '=');
    if (pieces[0].empty()) continue;
    params.emplace(std::string(pieces[0]), UrlDecode(pieces.size() > 1 ? pieces[1] : std::string_view()));
  }
  return params;
}

bool ParseFlatJson(std::string_view text, std::map<std::string, std::string>& out) {
  // Only the outer braces are tested, so "{}" succeeds with no pairs, while a space before or
  // after the braces fails.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  enum class eIN { Outside, Key, Value } in = eIN::Outside;
  bool keyAwaited = true, valueAwaited = false;
  std::string key, value;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (in == eIN::Outside) {
      if (c == ',') {
        keyAwaited = true;
      } else if (c == ':') {
        valueAwaited = true;
      } else if (c == '"') {
        if (keyAwaited) {
          keyAwaited = false;
          in = eIN::Key;
        } else if (valueAwaited) {
          valueAwaited = false;
          in = eIN::Value;
        }
      }
      continue;
    }
    std::string& into = in == eIN::Key ? key : value;
    if (c == '\\') {
      // The character after a backslash is added as it stands, so an escaped quote does not end
      // the string.
      if (++i < inner.size()) into += inner[i];
    } else if (c == '"') {
      if (in == eIN::Value) {
        // A pair is stored when its value's closing quote is reached; a repeated key overwrites
        // the earlier value. Both buffers are emptied because the next pair appends to them.
        out[key] = value;
        key.clear();
        value.clear();
      }
      in = eIN::Outside;
    } else {
      into += c;
    }
  }
  return true;
}

std::string HttpResponseHead(const std::string& status, std::size_t bodyLength, std::time_t when) {
  return "HTTP/1.1 " + status + "\r\nServer: Quenbrook/1.0.0.0\r\nDate: " + HttpDate(when) +
         "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(bodyLength) + "\r\n\r\n";
}

void SendHttpResponse(int sock, const std::string& status, const cQUERYANSWER& body) {
  bool failed = false;
  auto sendAll = [&](const char* data, std::size_t size) {
    while (size > 0) {
      // send may take only part of the data: if 600 of 1000 bytes go, the loop sends the other
      // 400. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, which by
      // default ends the process.
      const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0) WriteLog("Failed to return socket answer, error " + std::to_string(errno));
        failed = true;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  const std::string head = HttpResponseHead(status, body.Size(), std::time(nullptr));
  // A failed send has set failed, so this line is logged only when the body itself could not be
  // supplied.
  if (sendAll(head.data(), head.size()) && !body.WriteTo(sendAll) && !failed) {
    WriteLog("Failed to return socket answer, the answer could not be read back");
  }
}

void HandleHttpGet(long requestId, int sock, const std::string& request) {
  // Who may ask at all was decided when the connection was admitted.
  const sHTTPTARGET target = FindHttpTarget(request);
  if (target.path == "/echo") {
    std::string version;
    GetFileVersionText(nullptr, version);
    Respond(sock, "200 OK", "Brindle v." + version);
    return;
  }
  if (target.path != "/ostrel") {
    Respond(sock, "404 Not Found", "");
    return;
  }
  // Records are for the installation only: its callers read the token that only its group may read.
  if (!HttpTokenMatches(HttpHeaderValue(request, kHttpTokenHeader), HttpTokenOrMake())) {
    WriteLogId(requestId, "HTTP query refused: no valid " + std::string(kHttpTokenHeader) + " header");
    Respond(sock, "403 Forbidden", "");
    return;
  }
  const std::map<std::string, std::string> params = ParseQueryParams(target.query);
  cQUERYANSWER answer;
  const auto qry = params.find("qry");
  if (qry != params.end()) {
    std::map<std::string, std::string> query;
    if (!ParseFlatJson(qry->second, query)) {
      WriteLogId(requestId, "HTTP query is not a flat JSON object, answered empty");
    } else {
      try {
        TFormX::RunQuery(query, answer);
      } catch (const std::exception& e) {
        // Nothing has been sent while the query runs, so the status can still become 500.
        WriteLogId(requestId, std::string("HTTP query failed: ") + e.what());
        Respond(sock, "500 Internal Server Error", "");
        return;
      }
    }
  }
  SendHttpResponse(sock, "200 OK", answer);
}

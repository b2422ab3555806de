#pragma once
// The processor's small HTTP interface on its TCP port: GET "/echo" tells that the processor is alive and
// its version, GET "/ostrel?qry={...}" runs a query command (query_commands.h) and answers its text to a
// caller that sends the installation's token (http_token.h); every other path is not found. One request
// per connection, no keep-alive, no body. No origin is allowed to read answers from a browser page.
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "data/http_date.h"

class cQUERYANSWER;

// The target of the request text's first line of the form "GET <target> HTTP...": its path and query.
struct sHTTPTARGET {
  bool found = false;
  std::string path;
  std::string query;
};
sHTTPTARGET FindHttpTarget(std::string_view request);

// "%" and two hexadecimal digits give that byte, "+" a blank; the bytes are used as they come. A "%"
// without two hexadecimal digits after it is kept as written.
std::string UrlDecode(std::string_view raw);
// The value of the header line of that name (compared without regard to case), trimmed; empty when none.
std::string HttpHeaderValue(std::string_view request, std::string_view name);
// The query's key=value pairs, values decoded; the first pair of a key wins, empty keys are skipped.
std::map<std::string, std::string> ParseQueryParams(std::string_view query);
// A flat JSON object into key -> value: only quoted values are stored, a later key replaces an earlier
// one, a backslash takes the next character as it is. False when the text is not enclosed in braces.
bool ParseFlatJson(std::string_view text, std::map<std::string, std::string>& out);

// The status line and headers of a response with a body of that many bytes.
std::string HttpResponseHead(const std::string& status, std::size_t bodyLength, std::time_t when);
void SendHttpResponse(int sock, const std::string& status, const cQUERYANSWER& body);

// Serves the request read by the TCP server and writes the whole response. Without any TCP access rule
// in the settings only 127.0.0.1 is answered; record queries without the installation's token get 403.
void HandleHttpGet(long requestId, int sock, const std::string& request);

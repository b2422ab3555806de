/*
 * Fetches a program's newest version as text over one of two routes, curl or the HTTP client, and
 * picks it out of the answer. Both routes build the address with Url and split the answer with
 * Lines, but each has its own parsing loop, and the two treat some answers differently. MyGlobal
 * is read on each call, so changed settings apply to the next query.
 */
#include "transmission/version_query.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "data/curl_runner.h"
#include "data/http_client.h"
#include "data/settings.h"
#include "foundation/system_helpers.h"

namespace {

const char kScript[] = "/myweb/lumenfix.php";

// The answer's lines without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at '\n' only; without this "OK[0]=2.1\r\n" would yield a version ending in
    // '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Url(const char* scheme, const std::string& query) {
  return std::string(scheme) + "://" + MyGlobal.UpdateHost + kScript + "?" + query;
}

}  // namespace

bool QueryLatestVersion(std::string& version, std::string& error) {
  if (!MyGlobal.MetaUseCurl) return QueryMaxVersion("ostrel", version, &error);
  std::error_code ec;
  const std::string& curl = MyGlobal.CurlExePath;
  // With ec a failed file check yields false instead of throwing; a directory is refused too.
  if (curl.empty() || !std::filesystem::is_regular_file(curl, ec)) {
    error = "Το εκτελέσιμο curl δεν έχει καθορισθεί (σωστά)!";
    return false;
  }
  std::string output, curlError;
  // 0: the wait that commands are allowed, so a service that never answers cannot hold the caller forever.
  if (!ExecuteCurl(curl, " -s -S -L --post301 --post302 ", Url("https", "f=qrymaxver&pcid=0&prog[]=ostrel"), &output,
                   &curlError, 0)) {
    error = "curl error: " + curlError;
    return false;
  }
  for (const std::string& line : Lines(output)) {
    const std::size_t eq = line.find('=');
    // Exactly one '=' is accepted: "OK[0]=2.1=beta" is skipped here, while QueryMaxVersion splits
    // at the first '=' and returns "2.1=beta".
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
    if (line.compare(0, eq, "OK[0]") != 0) continue;
    version = line.substr(eq + 1);
    return true;
  }
  error = "Could not parse answer for version: " + output;
  return false;
}

bool QueryMaxVersion(const std::string& program, std::string& version, std::string* error) {
  std::string ownError;
  // Lets every failure path write its text without testing error for null.
  std::string& err = error ? *error : ownError;
  try {
    std::ostringstream body;
    const std::string url = Url("http", "f=qrymaxver&pcid=" + std::to_string(0) + "&prog[]=" + program +
                                            "&version[]=1&serial[]=GENERIC");
    if (!HttpGetToStream(url, body) || body.str().empty()) {
      err = "Could not get information from the WEB!";
      return false;
    }
    for (const std::string& line : Lines(body.str())) {
      const std::size_t eq = line.find('=');
      // A line without '=' gets an empty name, matches neither branch and is passed over.
      const std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      if (name == "ERRORSTR[0]") {
        // The loop goes on after a message, so a later "OK[0]" still succeeds.
        if (!value.empty()) ShowMsgBox(value, MB_OK);
      } else if (name == "OK[0]") {
        if (value.empty()) {
          err = "Unknown max.version";
          return false;
        }
        version = value;
        return true;
      }
    }
    err = "Could not parse answer!";
    return false;
  } catch (const std::exception& e) {
    err = e.what();
    return false;
  }
}

/*
 * Decides from a URL alone what a navigation means. RouteNavigation checks the scheme, cuts off
 * the fragment and the query, decodes the parameters and then matches the page name; a chosen
 * value also passes through ReduceChosenValue. NumberFirstRepetition stands apart and renames a
 * key in a property map. Nothing is kept between calls.
 */
#include "desktop/webview/web_routes.h"

#include <cerrno>
#include <map>
#include <vector>

#include "foundation/str_split.h"
#include "platform/utf8.h"

namespace {

constexpr std::size_t kReduceCompareChars = 256;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
bool HasScheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

}  // namespace

bool DecodeQueryPart(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must exist: for "%4" the size is 2 and i + 2 is 2, so it is refused.
      if (i + 2 >= text.size()) return false;
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%CE" gives 12 * 16 + 14 = 206, a single byte. Letters of several bytes come together over
      // several rounds, so valid UTF-8 is left for the caller to check.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

sWEBROUTE RouteNavigation(const std::string& url) {
  sWEBROUTE result;
  if (!HasScheme(url)) {
    result.route = eWEBROUTE::Error;
    result.error = EINVAL;
    return result;
  }
  // The fragment goes first, so a "?" inside it is not taken for the start of a query.
  std::string rest = url.substr(0, url.find('#'));
  std::string query;
  if (const std::size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.erase(q);
  }
  const std::size_t slash = rest.find_last_of("/\\");
  // With no slash, the page is what follows the scheme: "about:blank" gives "blank". HasScheme has
  // ensured that the colon is there.
  const std::string page = rest.substr(slash == std::string::npos ? rest.find(':') + 1 : slash + 1);

  // A repeated name keeps its first value.
  std::map<std::string, std::string> params;
  if (!query.empty()) {
    // Split before decoding, so that an encoded "%26" stays part of its value instead of
    // separating two pairs.
    for (const std::string& pair : cANSISTRSPLIT(query, "&")) {
      const std::size_t eq = pair.find('=');
      std::string name, value;
      // A pair without "=" is a name with an empty value. One bad pair makes the whole URL an
      // Error, whatever page it names.
      if (!DecodeQueryPart(pair.substr(0, eq), name) ||
          !DecodeQueryPart(eq == std::string::npos ? std::string() : pair.substr(eq + 1), value) ||
          !utf8::IsValid(value)) {
        result.route = eWEBROUTE::Error;
        result.error = EILSEQ;
        return result;
      }
      params.emplace(std::move(name), std::move(value));
    }
  }
  auto routeWith = [&](const char* name, eWEBROUTE route) {
    const auto it = params.find(name);
    if (it == params.end()) return;
    result.route = route;
    result.value = it->second;
  };
  if (page == "go.php") {
    routeWith("val", eWEBROUTE::Choose);
    // Without "val" the route is still Navigate and there is nothing to reduce.
    if (result.route == eWEBROUTE::Choose) result.value = ReduceChosenValue(result.value);
  } else if (page == "menu.htm") {
    routeWith("model", eWEBROUTE::Menu);
  } else if (page == "close.htm") {
    result.route = eWEBROUTE::Close;
  } else if (page == "save.htm") {
    result.route = eWEBROUTE::Save;
  }
  return result;
}

std::string ReduceChosenValue(const std::string& value) {
  const std::size_t blank = value.find(' ');
  if (blank == std::string::npos) return value;
  const std::string before = value.substr(0, blank);
  // Only this half is cut, so a longer word repeated no longer matches the uncut first half.
  const std::string_view after = utf8::Left(std::string_view(value).substr(blank + 1), kReduceCompareChars);
  return before == after ? before : value;
}

void NumberFirstRepetition(PropertyMap& props, const std::string& path) {
  // A cheap way out for most paths; ".25" gets past it and is turned down by the exact comparison
  // with "2" below.
  if (path.find(".2") == std::string::npos) return;
  std::string oldPath, newPath;
  bool numbered = false, first = true;
  // Two keys grow side by side: "a.2/b.2/c" gives "a/b/c" to look up and "a.1/b.1/c" to store
  // under.
  for (const std::string& part : cANSISTRSPLIT(path, "/")) {
    const cANSISTRSPLIT pieces(part, ".");
    const bool second = pieces.Count() == 2 && pieces.Item(1) == "2";
    numbered = numbered || second;
    const char* sep = first ? "" : "/";
    first = false;
    oldPath += sep + (second ? pieces.Item(0) : part);
    newPath += sep + (second ? pieces.Item(0) + ".1" : part);
  }
  if (!numbered) return;
  const auto old = props.find(oldPath);
  if (old == props.end()) return;
  // emplace leaves an existing numbered value alone, and the unnumbered key is erased in either
  // case. It must run before the erase, as it reads the old entry.
  props.emplace(newPath, old->second);
  props.erase(old);
}

/*
 * Builds HTML as plain strings, appended piece by piece to a page the caller owns. Both head
 * builders turn the install folder into a link prefix with FileUrlBase and put it before each
 * style sheet and script name. MakeSelectValuePage begins with the report head, closes it and adds
 * the table, so it returns a finished document, while the head builders leave theirs open for
 * more.
 */
#include "desktop/webview/web_pages.h"

#include "foundation/case_fold.h"
#include "foundation/param_file.h"
#include "records/code_lists.h"

std::string FileUrlBase(const std::string& folder) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string url = "file://";
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path += '/';
  for (const char c : path) {
    // Where char is signed, the bytes of a Greek letter are negative and would index kHex out of
    // range. As unsigned values above 0x7F they fail every test below and are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    // Blanks, quotes, markup and the URL's own delimiters would end the attribute or change the address.
    if (u <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || c == '%' || c == '#' ||
        c == '?' || u == 0x7F) {
      url += '%';
      // High half first, then the low one: a blank, 0x20, becomes "%20" and "#", 0x23, becomes
      // "%23".
      url += kHex[u >> 4];
      url += kHex[u & 15];
    } else {
      url += c;
    }
  }
  return url;
}

void WebPageHead(std::string& page, const std::string& installDir) {
  const std::string base = FileUrlBase(installDir);
  page += "<!DOCTYPE html><html lang=\"en\">\n<head>\n<meta http-equiv=\"x-ua-compatible\" content=\"ie=edge\">\n"
          "<meta charset=\"utf-8\">\n<link rel=\"stylesheet\" href=\"";
  page += base + "uservalue.css\">\n<script src=\"";
  page += base + "web/jquery-3.6.3.min.js\"></script>\n<script src=\"";
  page += base + "myfunction.js\"></script>\n";
}

void WebEditPageHead(std::string& page, bool relative, const std::string& installDir) {
  // An empty prefix leaves bare names such as "uservalue.css", which the browser resolves against
  // the page's own address; installDir is then not used.
  const std::string base = relative ? std::string() : FileUrlBase(installDir);
  page += "<!DOCTYPE html><html lang=\"en\">\n<head>\n<meta http-equiv=\"x-ua-compatible\" content=\"ie=edge\">\n"
          "<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta name=\"author\" content=\"";
  page += kPageAuthor;
  page += "\">\n<link rel=\"stylesheet\" href=\"";
  page += base + "web/foundation/foundation.min.css\">\n<link rel=\"stylesheet\" href=\"";
  page += base + "web/foundation/foundation-icons.css\">\n<link rel=\"stylesheet\" href=\"";
  page += base + "uservalue.css\">\n<script src=\"";
  page += base + "web/jquery-3.6.3.min.js\"></script><script src=\"";
  page += base + "web/jquery.mask.min.js\"></script>\n<script src=\"";
  page += base + "web/foundation/what-input.js\"></script>\n<script src=\"";
  page += base + "web/foundation/foundation.min.js\"></script>\n<script src=\"";
  page += base + "myfunction.js\"></script>\n<script src=\"";
  // This inline script has to follow the jQuery, mask and Foundation links, because it calls all
  // three. The masks wait for ready, since the inputs in the body are not parsed while the head
  // runs.
  page += base +
          "myjfunction.js\"></script>\n<script>$(document).foundation();\n$(document).ready(function(){\n"
          "$('.xdate').mask('0000-00-00');$('.xtime').mask('00:00:00');\n});</script>\n";
}

std::string MakeSelectValuePage(const std::string& title, const std::vector<cIKEYDESC>& list,
                                const std::string& current, const std::string& installDir) {
  // Without a blank, find gives npos and the whole text is the code; a text that starts with a
  // blank gives an empty code.
  const std::string code = current.substr(0, current.find(' '));
  std::string page;
  WebPageHead(page, installDir);
  page += "<script>$(function(){prepDropDown();});</script></head><body><div class=\"header\" colspan=2>";
  page += XmlEscape(title);
  page += "</div><table><thead><tr><td>Αξία πεδίου</td><td>Περιγραφή</td></tr></thead><tbody>";
  for (const cIKEYDESC& pair : list) {
    page += "<tr";
    // The empty check keeps a row with an empty key from being marked when there is no current
    // code.
    if (!code.empty() && EqualsNoCase(pair.key, code)) page += " class=\"selected\"";
    page += "><td>" + XmlEscape(pair.key) + "</td><td>" + XmlEscape(pair.desc) + "</td></tr>";
  }
  page += "</tbody></table></body></html>";
  return page;
}

/*
 * Searches a layout's text for keywords and, separately, picks a date and time out of a text file.
 * The search gathers the text, normalises it once, then tests keywords by mode. The two jobs share
 * no state, and neither tells its caller why a file could not be read.
 */
#include "printconv/keyword_filter.h"

#include <sstream>

#include <pugixml.hpp>

#include "foundation/codepage.h"
#include "foundation/param_file.h"
#include "platform/file_io.h"
#include "platform/utf8.h"
#include "printconv/esc_filter.h"
#include "printconv/print_job.h"

namespace {

bool Contains(const std::string& text, const std::string& keyword) {
  // find gives 0 for an empty keyword, which would count as a match in every text.
  return !keyword.empty() && text.find(keyword) != std::string::npos;
}

}  // namespace

std::string NormalizeKeywordText(const std::string& text) {
  std::string out = Upper1253(text);
  // Done before blanks are collapsed, so blanks around a line end merge with it.
  ReplaceAllInPlace(out, "\r\n", " ");
  while (out.find("  ") != std::string::npos) ReplaceAllInPlace(out, "  ", " ");
  GreekToLatinLookalikes(out);
  return out;
}

bool XmlTextHasKeywords(int mode, const std::vector<std::string>& keywords, const std::string& path) {
  pugi::xml_document document;
  if (!document.load_file(path.c_str())) return false;
  if (keywords.empty()) return true;
  std::string collected;
  XmlCollectText(document.first_child(), collected);
  const std::string text = NormalizeKeywordText(collected);
  if (mode == kKeywordFirst) return Contains(text, keywords.front());
  if (mode == kKeywordAll) {
    for (const std::string& keyword : keywords)
      if (!Contains(text, keyword)) return false;
    return true;
  }
  for (const std::string& keyword : keywords)
    if (Contains(text, keyword)) return true;
  return false;
}

void ReadStampTime(const std::string& path, std::string* result) {
  if (result == nullptr) return;
  // A stamp of the job's, in a folder others may write: no link followed, no wait on a FIFO.
  std::string bytes;
  if (!platform::ReadPlainFile(path, bytes)) return;
  std::istringstream file(bytes);
  bool armed = false;
  for (std::string line; std::getline(file, line);) {
    // Left in, the CR would count among the five characters kept of a short time such as 9:05.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("Obfuscated") != std::string::npos) {
      armed = true;
      continue;
    }
    const std::size_t on = line.find(" on ");
    if (armed && on != std::string::npos) {
      const std::string rest = line.substr(on + 4);
      const std::size_t blank = rest.find(' ');
      if (blank != std::string::npos) {
        // For "2026-12-01 10:30:45 and", the blanks at 10 and 19 give 8 characters, cut to 10:30.
        // With no second blank the count is huge and substr stops at the end.
        const std::string second = rest.substr(blank + 1, rest.find(' ', blank + 1) - blank - 1);
        *result = rest.substr(0, blank) + " " + std::string(utf8::Left(second, 5));
        return;
      }
    }
    armed = false;
  }
}

/*
 * Splits a command line in one left-to-right pass, and quotes single arguments so that the same
 * pass restores them. The program name has its own simpler loop, because backslashes never escape
 * there; the argument loop then continues from the same index.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view s) {
  std::vector<std::string> argv;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return argv;

  std::string program;
  bool inQuote = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      inQuote = !inQuote;
      continue;
    }
    if (!inQuote && IsBlank(c)) break;
    program += c;
  }
  argv.push_back(program);

  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) break;
    std::string arg;
    inQuote = false;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < s.size() && s[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two give one
          // backslash and leave the quote to toggle inQuote.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
          // With an even count the quote is handled by the next round.
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (inQuote && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        inQuote = !inQuote;
        ++i;
        continue;
      }
      if (!inQuote && IsBlank(c)) break;
      arg += c;
      ++i;
    }
    // Pushed even when empty, so a bare pair of quotes still counts as an argument.
    argv.push_back(arg);
  }
  return argv;
}

std::string QuoteWindowsArgument(std::string_view a, bool always) {
  // An empty argument must be quoted, or it would vanish between blanks.
  if (!always && !a.empty() && a.find_first_of(" \t\"") == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace platform

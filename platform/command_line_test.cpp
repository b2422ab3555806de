/*
 * Checks the splitter against a table of lines with their expected argv, then checks that quoting
 * followed by splitting returns the original arguments. The table pins exact parsing results,
 * while the round trip only requires the two functions to agree.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WindowsCommandLine, SplitsAsTheWindowsRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  };
  // C++ escaping hides the real text: the case written p a\\\\\\\"b holds three backslashes before
  // the quote, so it yields one backslash and a literal quote.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b  ", {"prog", "a", "b"}},
      {"prog\ta\tb", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\curl.exe\" -s", {"C:\\Program Files\\curl.exe", "-s"}},
      {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\"", {"p", ""}},
      {"p \"\" x", {"p", "", "x"}},
      {"p a\\b", {"p", "a\\b"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"C:\\dir\\\\\"", {"p", "C:\\dir\\"}},
      {"p \"C:\\dir\\\" x", {"p", "C:\\dir\" x"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"pro\"g a", {"prog", "a"}},
      {"\"a\\\"b c", {"a\\b", "c"}},
      {"p -d \"{\\\"k\\\":1}\"", {"p", "-d", "{\"k\":1}"}},
      {"p Ελληνικά \"με κενό\"", {"p", "Ελληνικά", "με κενό"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.argv) << c.line;
  }
}

TEST(WindowsCommandLine, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::string> args = {"plain", "", "with space", "tab\there", "q\"uote",
                                         "trail\\", "both\\ \"", "\\\\server\\share\\", "\\\"", "x\\\\\"y"};
  // A plain word fills the program slot, whose parsing knows no backslash escapes, so every quoted
  // argument goes through the argument rules.
  std::string line = "prog";
  for (const auto& a : args) line += " " + QuoteWindowsArgument(a);
  auto argv = SplitWindowsCommandLine(line);
  // Stops here on a wrong count, before erase needs a first element.
  ASSERT_EQ(argv.size(), args.size() + 1);
  argv.erase(argv.begin());
  EXPECT_EQ(argv, args);
}

}  // namespace
}  // namespace platform

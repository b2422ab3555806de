/*
 * Pins down the exact text that the insertions, line reader and class-name helper produce,
 * including null pointers, broken wide text and mixed line ends. Streams are judged by their state
 * as well as their content, since reading loops depend on it.
 */
#include "foundation/text_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

TEST(TextStream, ClrStartsAFreshMessage) {
  std::ostringstream ss;
  // Longer than the name that replaces it, so leftovers of the old text would show.
  ss << "old text that is long";
  ss << CLR("ServiceExists") << "QueryServiceStatus(";
  EXPECT_EQ(ss.str(), "ServiceExists: QueryServiceStatus(");
  ss << CLR() << "x";
  EXPECT_EQ(ss.str(), "x");
  ss << CLR();
  EXPECT_EQ(ss.str(), "");

  std::stringstream rw;
  rw << "abc" << CLR("f") << 5u << ' ' << -5;
  EXPECT_EQ(rw.str(), "f: 5 -5");
}

TEST(TextStream, NullAndEmptyTextsWriteNothing) {
  std::ostringstream ss;
  // Typed null pointers select the overloads under test.
  const char* none = nullptr;
  const char16_t* noneWide = nullptr;
  const wchar_t* noneW = nullptr;
  ss << "a" << none << std::string() << noneWide << noneW << "b";
  EXPECT_EQ(ss.str(), "ab");
  EXPECT_TRUE(ss.good());
}

TEST(TextStream, WideTextsBecomeUtf8) {
  std::ostringstream ss;
  // The string holds a high surrogate without its partner: it becomes "?", and the "!" after it
  // survives.
  ss << u"Αθήνα " << std::u16string(u"\xD800!") << L" Ωx";
  EXPECT_EQ(ss.str(), "Αθήνα ?! Ωx");
}

TEST(TextStream, AppendingToStrings) {
  std::string s;
  const char* none = nullptr;
  s << "n=" << 42 << none << std::string("") << std::string("!") << -7;
  EXPECT_EQ(s, "n=42!-7");
}

TEST(TextStream, AnsiLenStopsAtZero) {
  EXPECT_EQ(AnsiLen(""), 0u);
  // The length is given because a plain literal would end at the zero byte.
  EXPECT_EQ(AnsiLen(std::string("ab\0cd", 5)), 2u);
  EXPECT_EQ(AnsiLen("Ωμ"), 4u);  // bytes: it sizes writes
}

TEST(TextStream, SafeGetlineEndsAtLfCrOrCrLf) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // "\r\r\n" is a lone CR followed by one CR LF, so it makes two empty lines, not three. A final
  // line end does not open another line.
  const Case cases[] = {
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"a\n\n", {"a", ""}},
      {"a\nlast", {"a", "last"}},
      {"", {}},
      {"\r\r\n", {"", ""}},
      {"Ωμέγα\r\n", {"Ωμέγα"}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::vector<std::string> got;
    std::string line;
    while (SafeGetline(in, line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.input;
    // The call that ended the loop found nothing to read and set this state.
    EXPECT_TRUE(in.eof());
  }
  // The last line without an end comes back before the end-of-file state.
  std::istringstream in("x");
  std::string line;
  SafeGetline(in, line);
  EXPECT_EQ(line, "x");
  EXPECT_FALSE(in.fail());
  SafeGetline(in, line);
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.fail());
}

namespace quenbrook_test {
struct EAccessViolation : std::runtime_error {
  EAccessViolation() : std::runtime_error("x") {}
};
}  // namespace quenbrook_test

TEST(TextStream, ExceptionClassName) {
  const quenbrook_test::EAccessViolation e;
  // The static type is the base, so the name must come from the object's dynamic type, without its
  // namespace.
  const std::exception& base = e;
  EXPECT_EQ(GetExceptionClassName(base), "EAccessViolation");
  EXPECT_EQ(GetExceptionClassName(std::out_of_range("y")), "out_of_range");
}

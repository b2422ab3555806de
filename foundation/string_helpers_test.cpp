/*
 * Checks the string helpers mostly through tables of input and expected result, with the input
 * printed on failure to identify the row. Versions are compared in both directions, and number
 * texts are also checked under a Greek locale, whose decimal comma must not affect them. The
 * tables pin down edge cases such as empty and null input, overflow, rounding ties, exhausted text
 * and multi-byte characters. The stream test is the one that carries state from step to step.
 */
#include "foundation/string_helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cerrno>
#include <cmath>

#include "tests/support/greek_locale.h"

TEST(StringHelpers, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"2.0.0.10", "2.0.0.9", 1},
      {"1.0-3", "1.0.3", 0},
      {"1.10", "1.9.9", 1},
      {"1.2.3.4.9", "1.2.3.4", 0},
      {"1.2", "1.2.0.0", 0},
      {" 1.2_5 ", "1.2.5", 0},
      {"1.2", "1.3", -1},
      {"x.1", "0.1", 0},      // a part that is no number counts as 0
      {"1a.0", "0.0", 0},
      {"", "0.0.0.0", 0},
      {"0.0.0.1", "", 1},
      {"0.1-2", "0.1.3", -1},
      {"-1", "0", 1},  // "-" is a separator: ".1" against "0"
      {"99999999999999999999", "0", 0},  // out of range is no number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; equal pairs stay 0. A result that depends on the
    // order of the arguments fails here.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(StringHelpers, NumbersAndHex) {
  // The cast wraps -1 to the largest 32-bit value, so a signed conversion would show up as "-1".
  EXPECT_EQ(UIntToText(static_cast<std::uint32_t>(-1)), "4294967295");
  EXPECT_EQ(UIntToText(0), "0");
  EXPECT_DOUBLE_EQ(StrToFloatDot(" 12,50 "), 12.5);
  // Both marks are read as points, so there is no thousands separator: reading ends at the second
  // one.
  EXPECT_DOUBLE_EQ(StrToFloatDot("1.234,56"), 1.234);
  EXPECT_DOUBLE_EQ(StrToFloatDot("abc"), 0.0);
  EXPECT_DOUBLE_EQ(StrToFloatDot(""), 0.0);
  EXPECT_DOUBLE_EQ(StrToFloatDot("-3,5EUR"), -3.5);
  // strtod accepts these without complaint: "Info" starts with "inf" and reads as infinity, and
  // "1e999" overflows to it. The finite check turns them into 0.
  for (const char* noAmount : {"inf", "-Infinity", "nan", "1e999", "Info"})
    EXPECT_EQ(StrToFloatDot(noAmount), 0.0) << noAmount;
  EXPECT_EQ(BytesToHex("\x0A\xFF", 2), "0AFF");
  EXPECT_EQ(BytesToHex("x", 0), "");
  EXPECT_EQ(BytesToHex(nullptr, 3), "");
}

// Amounts as devices and files write them, and texts that are less plain: each read as strtod reads it
// in the C locale, a comma taken for the point.
TEST(StringHelpers, StrToFloatDotReadsAsTheCLibrary) {
  // The rows cover both ways of reading. "876.95" takes from_chars, while "1e3", "0x10" and
  // "12abc" hold other characters and go to strtod_l, as does the last row because it is longer
  // than 63 characters. EXPECT_EQ asks for the exact double, not a near one.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"876.95", 876.95},   {"-3136.96", -3136.96}, {"+1.5", 1.5},   {"12.", 12.0},      {".5", 0.5},
      {"-0,25", -0.25},     {"007.50", 7.5},        {"0", 0.0},      {"1e3", 1000.0},    {"2,5E-1", 0.25},
      {"0x10", 16.0},       {"1.2.3", 1.2},         {"12abc", 12.0}, {"1,5,5", 1.5},     {"-", 0.0},
      {"+", 0.0},           {".", 0.0},             {"--1", 0.0},    {"\t42\n", 42.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.1000000000000000055511151231257827021181583404541015625000000000000", 0.1},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToFloatDot(c.text), c.value) << c.text;
  // Negative zero compares equal to 0.0, so the table above could not notice a lost sign.
  EXPECT_TRUE(std::signbit(StrToFloatDot("-0.00")));
}

// 0.125, 0.375 and 2.5 are exact in binary, so they are true ties and go to the even digit:
// "0.12", "0.38" and "2". The -3 decimals are clamped to 0, which makes 1.5 a tie that rounds to
// "2".
TEST(StringHelpers, FloatToStrDotRoundsAsTheCLocale) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {4250.44, 2, "4250.44"}, {0.125, 2, "0.12"},  {0.375, 2, "0.38"},  {-0.004, 2, "0.00"},
      {-12.5, 1, "-12.5"},     {1e6, 0, "1000000"}, {2.5, 0, "2"},       {46369.430926, 6, "46369.430926"},
      {HUGE_VAL, 2, "0.00"},   {NAN, 2, "0.00"},    {1.5, -3, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStrDot(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(StringHelpers, NumberTextsIgnoreTheProcessLocale) {
  const cGREEKLOCALE greek;
  QB_REQUIRE_GREEK_LOCALE(greek);
  // Without a decimal comma in force the checks below would pass under the C locale too and prove
  // nothing about locale independence.
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  EXPECT_DOUBLE_EQ(StrToFloatDot("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(StrToFloatDot("12.5"), 12.5);
  EXPECT_EQ(FloatToStrDot(4250.44, 2), "4250.44");
}

TEST(StringHelpers, EndsWithFoldsCase) {
  EXPECT_TRUE(EndsWith("_E.TXT", "12345_e.txt"));
  // The suffix has 6 characters and the text 9, so the comparison starts at character 3. Greek
  // letters take two bytes, and a count that mixed bytes with characters would miss that place.
  EXPECT_TRUE(EndsWith("ΑΡΧΕΙΟ", "το αρχειο"));
  // The suffix is one character longer than the text, so the length check answers before any
  // comparison.
  EXPECT_FALSE(EndsWith("_e.txt", "e.txt"));
  EXPECT_FALSE(EndsWith("x", ""));
  EXPECT_TRUE(EndsWith("", "abc"));
  EXPECT_FALSE(EndsWith("Ό", "ο"));  // accents are kept
}

TEST(StringHelpers, SystemErrorText) {
  // The wording comes from the C library's untranslated messages.
  EXPECT_EQ(SystemErrorText(EACCES), "#13 Permission denied");
  EXPECT_EQ(SystemErrorText(987654), "System error #987654");
  EXPECT_EQ(SystemErrorText(-5), "System error #-5");
}

TEST(StringHelpers, AnsiFromBuffer) {
  // The length of 5 spans the inner zero byte, which still ends the result after two characters.
  EXPECT_EQ(AnsiFromBuffer("ab\0cd", 5), "ab");
  EXPECT_EQ(AnsiFromBuffer("abcd", 3), "abc");
  EXPECT_EQ(AnsiFromBuffer(nullptr, 3), "");
  EXPECT_EQ(AnsiFromBuffer("abc", 0), "");
}

TEST(StringHelpers, TranslateChars) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // In the Greek row two-byte letters become one-byte ones while "μ", "γ" and "α" stay, which a
  // byte-by-byte translation would garble.
  const Case cases[] = {
      {"a;b#c", ";#", "++", "a+b+c"},
      {"a;b#c", ";#", "+", "a+bc"},
      {"a;;a", ";;", "+-", "a++a"},  // the first occurrence in the from-list counts
      {"Ωμέγα", "Ωέ", "Oe", "Oμeγα"},
      {"abc", "", "", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateChars(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(StringHelpers, RemoveSpacesAndPunctuation) {
  EXPECT_EQ(RemoveSpaces(" a\tb\nc\vd\fe\rf "), "abcdef");
  EXPECT_EQ(RemoveSpaces("Α Β"), "ΑΒ");
  EXPECT_EQ(RemoveSpacePunct("EL 123.456-789/a_b!"), "EL123456789ab");
  EXPECT_EQ(RemoveSpacePunct("Ο.Ε. «Α»"), "ΟΕ«Α»");  // characters from 128 up stay
}

// What a spreadsheet would run as a formula shows as text; numbers, signed or not, stay numbers.
TEST(StringHelpers, SpreadsheetTextKeepsFormulasFromRunning) {
  // A phone number such as "+30 210 1234567" gets the quote because the number scan stops at its
  // first space. "-" and "-." get it because they hold no digit.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a=b", "a=b"},
      {"=HYPERLINK(\"http://evil.example/\",\"open\")", "'=HYPERLINK(\"http://evil.example/\",\"open\")"},
      {"@SUM(1+1)", "'@SUM(1+1)"},
      {"+cmd", "'+cmd"},
      {"-2+3", "'-2+3"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"-", "'-"},
      {"-.", "'-."},
      {"+30 210 1234567", "'+30 210 1234567"},
      {"-12.50", "-12.50"},
      {"-12,50", "-12,50"},
      {"+7", "+7"},
      {"-0.5", "-0.5"},
      {"124.00", "124.00"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(SpreadsheetText(value), shown) << value;
}

TEST(StringHelpers, ExtractFieldsByPattern) {
  using M = std::map<int, std::string>;
  struct Case {
    const char* text;
    const char* pattern;
    M expected;
  };
  const Case cases[] = {
      {"a;b;c", "1;2;3", {{1, "a"}, {2, "b"}, {3, "c"}}},
      {" x - y - z ", "3-1-2", {{3, "x"}, {1, "y"}, {2, "z"}}},
      {"#abc", "#1", {{1, "abc"}}},
      {"a;b", "1;2;3", {{1, "a"}, {2, "b"}}},   // the text runs out
      {"a;b;c", "1;", {{1, "a"}}},              // a pending separator ends the last field
      {"A12/B7", "1/2", {{1, "A12"}, {2, "B7"}}},
      {"a::b", "10::20", {{10, "a"}, {20, "b"}}},
      {"a;b", "1;1", {{1, "a"}}},               // an entry already present is kept
      {"", "1;2", {}},
  };
  for (const auto& c : cases) {
    // A new map for each row, since entries left by an earlier row would be kept and hide the new
    // values.
    M got;
    ExtractFieldsByPattern(c.text, c.pattern, got);
    EXPECT_EQ(got, c.expected) << c.text << " / " << c.pattern;
  }
  M kept{{1, "old"}};
  ExtractFieldsByPattern("new;x", "1;2", kept);
  // The extra parentheses keep the macro from splitting the braced map at its commas.
  EXPECT_EQ(kept, (M{{1, "old"}, {2, "x"}}));
}

TEST(StringHelpers, StreamDropFront) {
  std::stringstream ss;
  ss << "abcdef";
  StreamDropFront(ss, 2);
  EXPECT_EQ(ss.str(), "cdef");
  // Appending right after the drop shows that the write position is at the end and not at the
  // start.
  ss << "gh";
  EXPECT_EQ(ss.str(), "cdefgh");
  std::string word;
  // This read reaches the end of the content and sets the end-of-file bit, so the next drop starts
  // from a stream that is not in a fresh state.
  ss >> word;
  EXPECT_EQ(word, "cdefgh");
  StreamDropFront(ss, 100);
  EXPECT_EQ(ss.str(), "");
}

TEST(StringHelpers, Trim) {
  // The blank between "a" and "b" stays; just the two ends are trimmed.
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
}

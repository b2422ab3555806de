#include "platform/case_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/utf8.h"

TEST(CaseFold, FoldsLatinAndGreekKeepingAccents) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of CompareNoCase(a, b)
  };
  const Case cases[] = {
      {"Done", "DONE", 0},
      {"catalog.DB3", "Catalog.db3", 0},
      {"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ", "αβγδεζηθικλμνξοπρστυφχψω", 0},
      {"ΆΈΉΊΌΎΏ", "άέήίόύώ", 0},
      {"ΪΫ", "ϊϋ", 0},
      {"ΟΔΟΣ", "οδος", 0},   // final sigma
      {"άλφα", "αλφα", 1},  // accents are kept, so these differ: the plain letter first
      {"a", "b", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"invoiceDetails.1/x", "invoiceDetails.10/x", -1},
      {"invoiceDetails.10/x", "invoiceDetails.2/x", -1},
      // The texts part inside a character that both begin alike.
      {"Πελάτης Ά", "πελάτης ά", 0},
      {"ΠΑ", "Πα", 0},
      {"ΣΑ", "Σβ", -1},
      {"Σβ", "ΣΑ", 1},
      {"\xC3" "A", "\xC3" "a", 0},
      {"x\xCE\x86", "x\x86", -1},  // a malformed byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    const int r = CompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.a << " vs " << c.b;
  }
}

// The order a Greek reader expects: an accented letter with its letter, not after omega or before alpha.
TEST(CaseFold, GreekSortsAccentsWithTheirLetters) {
  std::vector<std::string> names = {"Ωμέγα", "Όμικρον", "Ύψιλον", "αβγ", "Άλφα", "Βήτα", "Έψιλον", "Ζήτα",
                                    "Ήτα",   "Ιώτα",    "Ίδρυμα", "Φι",  "ομάδα", "όμως", "ϊόν"};
  std::sort(names.begin(), names.end(), NoCaseCompare());
  EXPECT_EQ(names, (std::vector<std::string>{"αβγ", "Άλφα", "Βήτα", "Έψιλον", "Ζήτα", "Ήτα", "Ίδρυμα", "ϊόν",
                                             "Ιώτα", "ομάδα", "Όμικρον", "όμως", "Ύψιλον", "Φι", "Ωμέγα"}));
  // Texts of the same letters: the plain one first; only equal folds are equal.
  EXPECT_LT(CompareNoCase("ομαδα", "ομάδα"), 0);
  EXPECT_LT(CompareNoCase("ομάδα", "όμαδα"), 0);
  EXPECT_EQ(CompareNoCase("ΟΜΆΔΑ", "ομάδα"), 0);
  EXPECT_EQ(BaseLetter(U'ΐ'), U'ι');
}

TEST(CaseFold, MapKeyedByNoCaseCompareMergesCase) {
  std::map<std::string, int, NoCaseCompare> m;
  m["Πελάτης"] = 1;
  m["ΠΕΛΆΤΗΣ"] = 2;
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("πελάτης"), 2);
}

TEST(CaseFold, MalformedBytesSurvive) {
  const std::string bad = std::string("A\xC3") + "B\xFF";
  EXPECT_EQ(FoldCase(bad), std::string("a\xC3") + "b\xFF");
  // Plain ASCII, and ASCII that goes on in Greek or in a stray byte, fold alike.
  EXPECT_EQ(FoldCase("QBX1000000024050200010001_E.TXT"), "qbx1000000024050200010001_e.txt");
  EXPECT_EQ(FoldCase("Done/ΟΔΟΣ"), "done/οδοσ");
  EXPECT_EQ(FoldCase("AB\x80Z"), "ab\x80z");
  EXPECT_EQ(FoldCase(""), "");
  EXPECT_EQ(CompareNoCase(bad, bad), 0);
}

TEST(Utf8, DecodeRejectsOverlongSurrogatesAndTruncation) {
  const char* bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80"};
  for (const char* s : bad) EXPECT_FALSE(utf8::IsValid(s)) << s;
  EXPECT_TRUE(utf8::IsValid("Ελληνικά €"));
  EXPECT_EQ(utf8::Length("Ελληνικά €"), 10u);
  EXPECT_EQ(utf8::Left("Ελληνικά", 3), "Ελλ");
}

// The common prefix is skipped several bytes at a time: whatever its length, and wherever the first
// difference falls (inside a Greek letter too), a shared prefix changes nothing of the comparison.
TEST(CaseFold, SharedPrefixOfAnyLengthLeavesTheOrder) {
  const struct {
    const char* a;
    const char* b;
  } tails[] = {
      {"a", "B"},          {"B", "a"},           {"x", "X"},      {"", "a"},         {"ab", "a"},
      {"ά", "α"},          {"Ά", "ά"},           {"ομάδα", "όμως"}, {"β", "ά"},         {"é", "E"},
      {"summary/net", "summary/vat"}, {"line.10/x", "line.9/x"}, {"Ω", "ω"}, {"α\xFF", "α\xFE"},
  };
  for (const std::string prefix : {"", "abc", "invoice/", "invoiceDetails.1/", "Καθαρό ", "ΑΒΓΔΕΖΗΘ", "aé"})
    for (std::size_t length = 0; length <= prefix.size(); ++length) {
      // Only whole characters: a cut inside a Greek letter would be no prefix of a text.
      if (length < prefix.size() && (static_cast<unsigned char>(prefix[length]) & 0xC0) == 0x80) continue;
      const std::string p = prefix.substr(0, length);
      for (const auto& t : tails) {
        const int alone = CompareNoCase(t.a, t.b);
        const int shared = CompareNoCase(p + t.a, p + t.b);
        EXPECT_EQ((shared > 0) - (shared < 0), (alone > 0) - (alone < 0)) << "\"" << p << "\" + " << t.a << " vs " << t.b;
      }
    }
  // Long texts that differ only far in, in case alone, or in one letter past many equal bytes.
  const std::string long_(40, 'k');
  EXPECT_EQ(CompareNoCase(long_ + "Ab" + long_, long_ + "aB" + long_), 0);
  EXPECT_LT(CompareNoCase(long_ + "a" + long_, long_ + "b"), 0);
  EXPECT_GT(CompareNoCase(long_ + long_ + "ί", long_ + long_ + "Ι"), 0);
}

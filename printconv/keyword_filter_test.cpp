#include "printconv/keyword_filter.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

const char* const kLayout =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Page><Group><Text Text=\"Απόδειξη  λιανικής\"><Text Text=\"hidden child\"/></Text>"
    "<Text Text=\"αριθμός ΚΑΦΕ\"/></Group>"
    "<Other Text=\"not printed\">loose text</Other><Text Text=\"ΣΥΝΟΛΟ 12,40\"/></Page>";

}  // namespace

TEST(XmlTextHasKeywords, ModesAndNormalisation) {
  TempRoot root;
  const std::string file = root / "layout.xml";
  WriteWholeFile(file, kLayout);
  EXPECT_EQ(NormalizeKeywordText("Απόδειξη  λιανικής\r\nαριθμός ΚΑΦΕ\r\n"), "AΠΌΔEIΞH ΛIANIKΉΣ APIΘMΌΣ KAΦE ");
  struct Case {
    int mode;
    std::vector<std::string> keywords;
    bool found;
  };
  const Case cases[] = {
      {0, {"ΛIANIKΉΣ"}, true},                 // Latin look-alikes, upper case with accents kept
      {0, {"ΛΙΑΝΙΚΉΣ"}, false},                // Greek capitals that look Latin are never found
      {0, {"ΛIANIKΉΣ APIΘMΌΣ"}, true},         // the line end between two texts is one blank
      {0, {"ΣYNOΛO 12,40"}, true},
      {0, {"MISSING", "KAΦE"}, false},         // only the first keyword counts
      {1, {"KAΦE", "ΣYNOΛO"}, true},
      {1, {"KAΦE", "MISSING"}, false},
      {2, {"MISSING", "KAΦE"}, true},
      {2, {"MISSING", ""}, false},             // an empty keyword is never found
      {1, {""}, false},
      {0, {"HIDDEN"}, false},                  // children of a Text element are not visited
      {2, {"NOT PRINTED", "LOOSE"}, false},    // other elements' attributes and loose text are not printed
      {0, {}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XmlTextHasKeywords(c.mode, c.keywords, file), c.found) << c.mode << " " << ::testing::PrintToString(c.keywords);

  WriteWholeFile(root / "plain.xml", "<Page><Line>ΚΑΦΕ</Line></Page>");
  for (int mode : {0, 1, 2}) EXPECT_FALSE(XmlTextHasKeywords(mode, {"KAΦE"}, root / "plain.xml"));
  EXPECT_TRUE(XmlTextHasKeywords(0, {}, root / "plain.xml"));
  WriteWholeFile(root / "broken.xml", "<Page><Text Text=\"a\">");
  EXPECT_FALSE(XmlTextHasKeywords(0, {}, root / "broken.xml"));
  EXPECT_FALSE(XmlTextHasKeywords(0, {}, root / "missing.xml"));
}

TEST(ReadStampTime, LineBelowTheObfuscatedLine) {
  TempRoot root;
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"header\r\nObfuscated by tool\r\nProtected on 2026-12-01 10:30:45\r\n", "2026-12-01 10:30"},
      {"Obfuscated\nsomething else\nProtected on 2026-12-01 10:30:45\n", "unchanged"},  // not directly below
      {"Obfuscated\nProtected on 2026-12-01\nObfuscated\nbuilt on 01/12/2026 9:05\n", "01/12/2026 9:05"},
      {"Obfuscated\nProtected on 2026-12-01 10:30:45 and on 2027-01-01 00:00\n", "2026-12-01 10:30"},
      {"Obfuscated on 2026-12-01 10:30\n", "unchanged"},  // the Obfuscated line itself is not read
      {"", "unchanged"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(root / "stamp.txt", c.text);
    std::string result = "unchanged";
    ReadStampTime(root / "stamp.txt", &result);
    EXPECT_EQ(result, c.result) << c.text;
  }
  std::string result = "unchanged";
  ReadStampTime(root / "missing.txt", &result);
  EXPECT_EQ(result, "unchanged");
  ReadStampTime(root / "stamp.txt", nullptr);
}

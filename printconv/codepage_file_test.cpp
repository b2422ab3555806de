/*
 * Checks both file conversions on real files in a temporary root, comparing the target byte for
 * byte. A table runs pairs of selectors, and further tests cover byte-order marks, sources and
 * targets that must be refused, and escape sequences that keep their bytes. Expected Greek text is
 * built with W1253, so it depends on the code-page conversion being right in itself; the other
 * code pages are written out as bytes.
 */
#include "printconv/codepage_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/codepage.h"
#include "platform/file_ops.h"
#include "tests/support/temp_root.h"

namespace {

std::string W1253(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }

}  // namespace

TEST(CodePageFile, SelectorTable) {
  struct Case {
    const char* name;
    std::string source;
    uint8_t from, to;
    std::string expected;
  };
  const std::string greek = W1253("ΑΒΓ αβγ Ω");
  // Strings holding a zero byte are given their length, since a plain literal would end there.
  // Some literals are split because a hex escape takes every hex digit after it: "\x03" followed
  // directly by "a" would be read as one number.
  const Case cases[] = {
      {"1253 to 737", greek, 1, 0, "\x80\x81\x82 \x98\x99\x9a \x97"},
      {"1253 to 869", W1253("ΑΩ"), 1, 2, "\xa4\xd5"},
      {"737 to 1253", "\x80\x81\x82 \x98\x99\x9a \x97", 0, 1, greek},
      {"equal selectors copy", std::string("\x80\x00\xff\x1b@", 5), 0, 0, std::string("\x80\x00\xff\x1b@", 5)},
      {"1253 to UTF-16LE doubles", W1253("Αa"), 1, 7, std::string("\x91\x03" "a\x00", 4)},
      {"1253 to UTF-8", W1253("Ωz"), 1, 8, "Ωz"},
      {"UTF-8 to 737", "Σ1", 8, 0, "\x91" "1"},
      {"1253 to Latin 4", W1253("ΘΕΟΣ"), 1, 4, "ueos"},
      {"EBCDIC round", W1253("AB"), 1, 3, "\xc1\xc2"},
      {"PCL converts nothing", greek, 9, 1, greek},
  };
  TempRoot root;
  for (const Case& c : cases) {
    // Both names are used again for each case, so the 2-byte result of the second also shows that
    // nothing of the 9-byte first one remains.
    WriteWholeFile(root / "src", c.source);
    ASSERT_TRUE(ConvertCoPg2bytes(c.from, root / "src", c.to, root / "dst", "")) << c.name;
    EXPECT_EQ(ReadWholeFile(root / "dst"), c.expected) << c.name;
  }
}

TEST(CodePageFile, ByteOrderMarksAreSkipped) {
  TempRoot root;
  WriteWholeFile(root / "u8", "\xef\xbb\xbfΣύνολο");
  ASSERT_TRUE(ConvertCoPg2bytes(8, root / "u8", 1, root / "out", ""));
  EXPECT_EQ(ReadWholeFile(root / "out"), W1253("Σύνολο"));

  // Mark FF FE, then A3 03 (U+03A3, capital sigma) and 31 00: six bytes that must come out as two.
  WriteWholeFile(root / "u16", std::string("\xff\xfe\xa3\x03" "1\x00", 6));
  ASSERT_TRUE(ConvertCoPg2bytes(7, root / "u16", 1, root / "out", ""));
  EXPECT_EQ(ReadWholeFile(root / "out"), W1253("Σ1"));

  // Too short for a mark: read from the start.
  WriteWholeFile(root / "short", "ab");
  ASSERT_TRUE(ConvertCoPg2bytes(8, root / "short", 1, root / "out", ""));
  EXPECT_EQ(ReadWholeFile(root / "out"), "ab");
}

TEST(CodePageFile, FailuresLeaveNoTarget) {
  TempRoot root;
  WriteWholeFile(root / "empty", "");
  EXPECT_FALSE(ConvertCoPg2bytes(1, root / "empty", 0, root / "t1", ""));
  EXPECT_FALSE(platform::FileExists(root / "t1"));
  EXPECT_FALSE(ConvertCoPgEsc(1, root / "empty", 0, root / "t2", ""));
  EXPECT_FALSE(platform::FileExists(root / "t2"));
  EXPECT_FALSE(ConvertCoPg2bytes(1, root / "missing", 0, root / "t3", ""));
  // An empty name is refused before any read.
  EXPECT_FALSE(ConvertCoPg2bytes(1, "", 0, root / "t3", ""));
  WriteWholeFile(root / "src", "x");
  // The source is readable here, so the refusal comes from opening the target in a folder that
  // does not exist.
  EXPECT_FALSE(ConvertCoPg2bytes(1, root / "src", 0, root / "no/such/folder/t", ""));
  // A link at the job's name (its folder is another account's) is not read through.
  ASSERT_EQ(::symlink((root / "src").c_str(), (root / "link").c_str()), 0);
  // The link leads to the readable "src", so only its being a link can make these two calls fail.
  EXPECT_FALSE(ConvertCoPg2bytes(1, root / "link", 0, root / "t4", ""));
  EXPECT_FALSE(ConvertCoPgEsc(1, root / "link", 0, root / "t5", ""));
  EXPECT_FALSE(platform::FileExists(root / "t4"));
  EXPECT_FALSE(platform::FileExists(root / "t5"));
}

TEST(CodePageFile, EscapeSequencesKeepTheirBytes) {
  TempRoot root;
  // ESC @ and ESC t <0xC1>: the parameter byte is a Greek capital in Windows-1253 and must stay as it is.
  const std::string source = "\x1b@" + W1253("Α") + "\x1bt\xc1" + W1253("Β\r\n") + "\x1b@";
  WriteWholeFile(root / "job", source);
  // Decimal codes: 27 64 is ESC @, and 27 116 is ESC t, whose rule also covers the one parameter
  // byte.
  WriteWholeFile(root / "g.esc", "27 64\n27 116 ?1\n");
  ASSERT_TRUE(ConvertCoPgEsc(1, root / "job", 0, root / "out", root / "g.esc"));
  // 0xC1 stands twice in the job: as text it becomes 0x80, after ESC t it stays 0xC1. The beta
  // 0xC2 becomes 0x81.
  EXPECT_EQ(ReadWholeFile(root / "out"), std::string("\x1b@\x80\x1bt\xc1\x81\r\n\x1b@"));

  // Without protection the parameter byte is converted with the text.
  ASSERT_TRUE(ConvertCoPgEsc(1, root / "job", 0, root / "out2", ""));
  // Now both 0xC1 bytes become 0x80; ESC, the ASCII letters and CR LF have the same codes in both
  // code pages.
  EXPECT_EQ(ReadWholeFile(root / "out2"), std::string("\x1b@\x80\x1bt\x80\x81\r\n\x1b@"));
}

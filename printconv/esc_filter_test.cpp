/*
 * Checks the definition parser, the escape filter, its text helpers and the filtering of a whole
 * print file against exact expected bytes. Bytes and Describe turn binary strings and the three
 * definition lists into decimal text, so that a failed comparison can be read. Filter parses
 * definition text in memory and hands the lists straight to FilterEscapes, so the filter tests
 * need no files. Tests that do need files write them under a TempRoot of their own, and no state
 * passes from one test to another.
 */
#include "printconv/esc_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/temp_root.h"

namespace {

// The cast keeps bytes from 128 on positive where char is signed: "\xff" gives "255", not "-1".
std::string Bytes(const std::string& s) {
  std::string out;
  for (const char c : s) out += (out.empty() ? "" : " ") + std::to_string(static_cast<unsigned char>(c));
  return out;
}

// "P[27 69|27] C[27 33 ?1] D[27 124 #3]" for the three lists.
std::string Describe(const EscPlainList& plain, const EscPrmList& counted, const EscPrmList& delimited) {
  std::string out = "P[";
  for (std::size_t i = 0; i < plain.size(); ++i) out += (i ? "|" : "") + Bytes(plain[i]);
  out += "] C[";
  for (std::size_t i = 0; i < counted.size(); ++i)
    out += (i ? "|" : "") + Bytes(counted[i].sequence) + " ?" + std::to_string(counted[i].value);
  out += "] D[";
  for (std::size_t i = 0; i < delimited.size(); ++i)
    out += (i ? "|" : "") + Bytes(delimited[i].sequence) + (delimited[i].lengthPrefixed ? " @" : " #") +
           std::to_string(delimited[i].value);
  return out + "]";
}

// The parser's result is ignored, so a text without a valid definition filters with empty lists.
// By default removed bytes are deleted (fill 0) and lone CRs get neither special treatment.
std::string Filter(const std::string& data, const std::string& esc, uint8_t fill = 0, uint8_t mode = 1,
                   bool dropLoneCR = false, bool loneCR = false, std::deque<int>* positions = nullptr) {
  EscPlainList p;
  EscPrmList c, d;
  ParseEscDefinitions(esc, p, c, d);
  return FilterEscapes(data, p, c, d, fill, dropLoneCR, loneCR, mode, positions);
}

}  // namespace

TEST(TransInfo, NewRecordClearAndControlBytes) {
  cTRANSINFO t;
  EXPECT_EQ(Bytes(std::string{char(t.CR), char(t.LF), char(t.TAB), char(t.BLANK), char(t.FF), char(t.NL),
                              char(t.RS)}),
            "0 0 0 0 0 0 0");
  EXPECT_TRUE(t.Plain.empty() && t.Counted.empty() && t.Delimited.empty());
  EXPECT_EQ(t.Size, 0);
  EXPECT_EQ(t.Status, 0);
  EXPECT_TRUE(t.EscFile.empty());

  auto controls = [](const cTRANSINFO& r) {
    return Bytes(std::string{char(r.CR), char(r.LF), char(r.TAB), char(r.BLANK), char(r.FF), char(r.NL), char(r.RS)});
  };
  // Selector 3 gives the EBCDIC values, where NL (21) and RS (30) differ from LF (37). The
  // selectors tried below it share the ASCII values, and there NL and RS are both 10, the same as
  // LF.
  t.SetControlBytes(3);
  EXPECT_EQ(controls(t), "13 37 5 64 12 21 30");
  for (uint8_t cp : {0, 1, 2, 7, 8}) {
    t.SetControlBytes(cp);
    EXPECT_EQ(controls(t), "13 10 9 32 12 10 10") << int(cp);
  }
  t.Plain.push_back("\x1b@");
  t.Size = 5;
  t.Status = 3;
  t.EscFile = "a.esc";
  // Only the seven control bytes go back to 0; the lists, size, status and file name outlive
  // clear().
  t.clear();
  EXPECT_EQ(controls(t), "0 0 0 0 0 0 0");
  EXPECT_EQ(t.Plain.size(), 1u);
  EXPECT_EQ(t.Size, 5);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.EscFile, "a.esc");
}

TEST(EscDefinitions, ParserLines) {
  struct Case {
    const char* content;
    bool ok;
    const char* lists;
  };
  const Case cases[] = {
      {"27 64\n", true, "P[27 64] C[] D[]"},
      {"27 33 ?1\n", true, "P[] C[27 33 ?1] D[]"},
      {"27 33 ?1 99 junk\n", true, "P[] C[27 33 ?1] D[]"},  // the count ends the line
      {"$1B $40\r\n", true, "P[27 64] C[] D[]"},            // hexadecimal
      {"  \t27\t\t64  \r\n", true, "P[27 64] C[] D[]"},
      {"27 33 ?0\n", false, ""},
      {"27 33 ?\n", false, ""},
      {"27 40 @\n27 124 #0\n27 1 ?x\n", false, ""},
      {"27 256\n", false, ""},
      {"27 -1\n", false, ""},
      {"; a comment line\n\n   \n", false, ""},
      {"27 6x 1\n27 69\n", true, "P[27 69] C[] D[]"},  // an invalid line adds nothing
      {"27\n27 69\n", true, "P[27 69|27] C[] D[]"},    // longest plain first
      {"27 40 @2\n27 124 #3\n", true, "P[] C[] D[27 124 #3|27 40 @2]"},
      {"27 124 #3\n27 40 @2\n", true, "P[] C[] D[27 124 #3|27 40 @2]"},
      {"27 1 ?1\n27 2 3 ?4\n", true, "P[] C[27 2 3 ?4|27 1 ?1] D[]"},
      {"28 #2\n27 40 99 @1\n", true, "P[] C[] D[27 40 99 @1|28 #2]"},
  };
  for (const Case& c : cases) {
    EscPlainList p;
    EscPrmList co, d;
    EXPECT_EQ(ParseEscDefinitions(c.content, p, co, d), c.ok) << c.content;
    // After a false result the lists are not looked at, which is why the failing rows give no
    // expected text for them.
    if (c.ok) {
      EXPECT_EQ(Describe(p, co, d), c.lists) << c.content;
    }
  }
}

TEST(EscDefinitions, LongLineIsReadInChunksOf127Bytes) {
  std::string line;
  for (int i = 0; i < 100; ++i) line += "1 ";  // 200 bytes
  EscPlainList p;
  EscPrmList c, d;
  ASSERT_TRUE(ParseEscDefinitions(line + "\n", p, c, d));
  ASSERT_EQ(p.size(), 2u);
  // 64 digits and the 63 blanks between them make 127 bytes. The second chunk starts with a blank
  // and holds the other 36 of the 100 values.
  EXPECT_EQ(p[0].size(), 64u);  // "1 1 ... 1" of the first 127 bytes
  EXPECT_EQ(p[1].size(), 36u);

  // A file is read a block at a time: a long line, a CR LF and a definition across a block's end read as
  // the same content whole.
  TempRoot root;
  // These sizes set where the long line starts, in relation to offset 65536. The loop stops at the
  // first definition that reaches the size, so the start lies up to 10 bytes later. With 65536 -
  // 150 the 200-byte line straddles the offset; with 65536 - 127 its first chunk ends at or just
  // after it.
  for (const std::size_t at : {65536 - 150, 65536 - 127, 65536 - 1, 65536 + 3}) {
    std::string content;
    // Cycles through counted lines ending in CR LF, terminated ones and plain ones, so that each
    // list gets entries and both line ends occur.
    for (int i = 0; content.size() < at; ++i)
      content += "27 " + std::to_string(40 + i % 80) + (i % 3 == 0 ? " ?2\r\n" : i % 3 == 1 ? " #3\n" : "\n");
    // The last definition has no line end, so the end of the file must complete it too.
    content += line + "\r\n27 40 99 @1\r\n" + line + line + "\n28 #2";
    WriteWholeFile(root / "big.esc", content);
    EscPlainList whole, read;
    EscPrmList wc, wd, rc, rd;
    // The parse of the whole content is the reference, so the test needs no expected lists of its
    // own.
    ASSERT_TRUE(ParseEscDefinitions(content, whole, wc, wd));
    ASSERT_TRUE(ReadEscFile(root / "big.esc", read, rc, rd));
    EXPECT_EQ(Describe(read, rc, rd), Describe(whole, wc, wd)) << at;
  }
}

TEST(EscDefinitions, LoadKeepsListsWhenFileGivesNothing) {
  TempRoot root;
  cTRANSINFO t;
  t.Plain.push_back("X");
  EXPECT_FALSE(LoadEscDefinitions(t, ""));
  EXPECT_FALSE(LoadEscDefinitions(t, root / "missing.esc"));
  // The file exists, but a count of 0 and a missing check byte make both lines invalid, so it must
  // fail like a missing file.
  WriteWholeFile(root / "zero.esc", "27 33 ?0\n27 @\n");
  EXPECT_FALSE(LoadEscDefinitions(t, root / "zero.esc"));
  EXPECT_EQ(Describe(t.Plain, t.Counted, t.Delimited), "P[88] C[] D[]");
  WriteWholeFile(root / "one.esc", "27 33 ?1\n");
  EXPECT_TRUE(LoadEscDefinitions(t, root / "one.esc"));
  // A successful load replaces the lists: the "X" put in by hand is gone.
  EXPECT_EQ(Describe(t.Plain, t.Counted, t.Delimited), "P[] C[27 33 ?1] D[]");
  EXPECT_TRUE(LoadEscDefinitions(t, QB_TESTDATA_DIR "/printjobs/generic.esc"));
  EXPECT_FALSE(t.Plain.empty() || t.Counted.empty() || t.Delimited.empty());
}

TEST(EscFilter, Steps) {
  struct Case {
    const char* name;
    std::string data, esc, expected;
    uint8_t mode = 1;
  };
  // Literals are split after "\x1b" where a hex digit follows, since "\x1bE" would be read as one
  // longer escape. Data with a NUL states its length, or the string would end there. In the first
  // row, deleting 27 before 27 69 would leave the E: "AEBC" instead of "ABC". In the matching
  // length-prefixed row the length 5 counts from the length byte itself: 05 01 X Y Z go with the
  // three sequence bytes. With the wrong check byte only ESC, 05 and 02 go, as control bytes.
  const Case cases[] = {
      {"longest plain first", "A\x1b" "EB\x1b" "C", "27\n27 69\n", "ABC"},
      // Plain definitions are deleted one after the other: a deletion can join bytes into a later one, and
      // a definition holding another's first byte loses to the one listed first.
      {"a deletion joins bytes into a later definition", "\x1b\x1b" "EF", "27 69\n27 70\n", ""},
      {"a definition holding another's first byte", "xab", "97 98\n120 97\n", "x"},
      {"plain definitions with their own first bytes", "\x0f" "A\x1b" "EB\x1b" "F\x12" "C", "15\n27 69\n27 70\n18\n", "ABC"},
      {"counted with its parameter", "\x1b!\x08Hi", "27 33 ?1\n", "Hi"},
      {"counted cut stops at the end", "Hi\x1b!", "27 33 ?1\n", "Hi"},
      {"terminated, terminator kept then dropped as control", "x\x1b|abc\x03y", "27 124 #3\n", "xy"},
      {"unterminated occurrence stays, next goes", "\x1b|ab\x03-\x1b|zz", "27 124 #3\n", "-|zz"},
      {"length-prefixed with matching check byte", "a\x1b(c\x05\x01XYZb", "27 40 99 @1\n", "ab"},
      {"length-prefixed, other check byte: no cut", "a\x1b(c\x05\x02XYZb", "27 40 99 @1\n", "a(cXYZb"},
      {"length-prefixed needing bytes past the end", "a\x1b(c\x05", "27 40 99 @1\n", "a(c"},
      {"lone LF and LF CR become CR LF", "a\nb\n\rc", "27 64\n", "a\r\nb\r\nc"},
      {"literal marker is a line break", "a~$~~!!@@b", "27 64\n", "a\r\nb"},
      {"delete byte and NUL removed", std::string("a\x7f\x00" "b", 4), "27 64\n", "ab"},
      {"bytes from 128 stay", "\xc1\x80\xff", "27 64\n", "\xc1\x80\xff"},
      {"EBCDIC NUL becomes the EBCDIC blank", std::string("\xc1\x00\xc2\x05", 4), "27 64\n", "\xc1\x40\xc2\x05", 3},
      {"EBCDIC line feed gets its CR", "\xc1\x25", "27 64\n", "\xc1\x0d\x25", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(Filter(c.data, c.esc, 0, c.mode)), Bytes(c.expected)) << c.name;
}

TEST(EscFilter, LoneCarriageReturns) {
  EXPECT_EQ(Filter("a\rb\r\nc", "27 64\n", 0, 1, true, false), "ab\r\nc");
  std::deque<int> positions;
  // With both flags set the line break wins over dropping.
  EXPECT_EQ(Filter("a\rb\r\nc\rd", "27 64\n", 0, 1, true, true, &positions), "a\r\nb\r\nc\r\nd");
  // The LF added after the first CR does not shift the second: it is reported at 7, though it
  // stands at 8 in the result.
  EXPECT_EQ(positions, (std::deque<int>{7, 2}));  // in "a\rb==c\rd", last first
}

TEST(EscFilter, FillModeKeepsLengthAndBytes) {
  // A fixed seed gives the same data on each run, so a reported round can be repeated.
  std::mt19937 random(29);
  const std::string esc = "27 64\n27 69\n27 33 ?1\n27 124 #3\n27 40 99 @1\n";
  for (int round = 0; round < 200; ++round) {
    std::string data(1 + random() % 300, '\0');
    for (char& c : data) {
      const unsigned r = random() % 10;
      // One draw decides: 2 in 10 bytes are ESC, 1 in 10 comes from the nine bytes that matter to
      // the definitions and line ends, the rest are arbitrary. Purely random bytes would seldom
      // form a sequence.
      c = static_cast<char>(r < 2 ? 27 : r < 3 ? "\r\n\x03(c|@E!"[random() % 9] : random() % 256);
    }
    // The literal marker would turn into CR LF, 8 bytes into 2, and break the length check.
    if (data.find(kLineBreakMarker) != std::string::npos) continue;
    const uint8_t fill = FindUnusedByte(data);
    // Fill 0 means deletion, which does not keep the length.
    if (fill == 0) continue;
    const std::string out = Filter(data, esc, fill, 1);
    // The data holds lone LFs as well, so this also shows that filling adds no CR to them.
    ASSERT_EQ(out.size(), data.size());
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_TRUE(out[i] == data[i] || static_cast<uint8_t>(out[i]) == fill) << round << " at " << i;
  }
}

TEST(EscFilter, TextHelpers) {
  EXPECT_EQ(FindUnusedByte(""), 255);
  EXPECT_EQ(FindUnusedByte("\xff\xfe"), 253);
  std::string all;
  for (int b = 33; b <= 255; ++b) all += static_cast<char>(b);
  EXPECT_EQ(FindUnusedByte(all), 0);
  // Without its first byte the data lacks only 33, the lowest value the search tries.
  EXPECT_EQ(FindUnusedByte(all.substr(1)), 33);

  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("abcabc", "b", ""), "acac");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(FindFrom("abcabc", "bc", 0), 2u);
  // From position 3 the match at 2 is out of reach, so the one at 5 is found; from 6 on none is
  // left.
  EXPECT_EQ(FindFrom("abcabc", "bc", 3), 5u);
  EXPECT_EQ(FindFrom("abcabc", "bc", 6), 0u);
  EXPECT_EQ(FindFrom("abc", "", 1), 0u);

  std::vector<std::string> tokens;
  SplitText("  a b\t c d ", " \t", tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The vector still holds four tokens here, so the call must empty it first. The last token keeps
  // the delimiters inside and after it.
  SplitText("  a b\t c d ", " \t", tokens, 2);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b\t c d "}));

  cTRANSINFO t;
  t.SetControlBytes(1);
  std::string text = "a \t\r\nb  \nc\t \x0c d  ";
  TrimLineEnds(t, text);
  EXPECT_EQ(text, "a\r\nb\nc\t \x0c d  ");  // FF is no line end; trailing blanks stay

  // Two blanks pad "ab" to column 4, so the text starts at 5, before the CR LF. In the calls
  // below, text inside the line overwrites ("cd" becomes "XY") and may run past its end.
  EXPECT_EQ(PlaceTextAtColumn("ab\r\n", 5, "XY", t), "ab  XY\r\n");
  EXPECT_EQ(PlaceTextAtColumn("abcd\n", 5, "XY", t), "abcdXY\n");
  EXPECT_EQ(PlaceTextAtColumn("abcdefgh\x0c", 3, "XY", t), "abXYefgh\x0c");
  EXPECT_EQ(PlaceTextAtColumn("abc", 2, "XYZW", t), "aXYZW");
}

TEST(FilterPrintFile, FillByteOutputsAndFailures) {
  TempRoot root;
  cTRANSINFO t;
  std::string outName = "untouched";
  uint8_t fill = 9;
  // The fill of 9 must become 0 even when the source cannot be read.
  EXPECT_EQ(FilterPrintFile(t, root / "none.prn", outName, "", fill, 1), "");
  EXPECT_EQ(fill, 0);

  WriteWholeFile(root / "job.prn", "\x1b@Hello\x1b" "E\r\n");
  WriteWholeFile(root / "g.esc", "27 64\n27 69\n");
  std::string written = FilterPrintFile(t, root / "job.prn", outName, root / "g.esc", fill, 1);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(outName, written);
  EXPECT_EQ(fill, 255);
  // Each two-byte sequence becomes two fill bytes, so the 11 bytes of the job stay 11.
  EXPECT_EQ(ReadWholeFile(written), "\xff\xffHello\xff\xff\r\n");
  EXPECT_EQ(t.Plain.size(), 2u);

  // No usable definitions: the source is copied and the name parameter is left alone.
  outName = "untouched";
  written = FilterPrintFile(t, root / "job.prn", outName, root / "none.esc", fill, 1);
  EXPECT_EQ(ReadWholeFile(written), "\x1b@Hello\x1b" "E\r\n");
  EXPECT_EQ(outName, "untouched");
  EXPECT_EQ(fill, 0);

  // Every byte from 33 to 255 in the data: deleting instead of filling.
  std::string all = "\x1b@";
  for (int b = 33; b <= 255; ++b) all += static_cast<char>(b);
  WriteWholeFile(root / "all.prn", all);
  written = FilterPrintFile(t, root / "all.prn", outName, root / "g.esc", fill, 1);
  // No byte is free as a fill, so the file gets shorter; the second "@", without an ESC before it,
  // stays.
  EXPECT_EQ(fill, 0);
  EXPECT_EQ(ReadWholeFile(written).size(), all.size() - 3);  // ESC @ and DEL deleted
}

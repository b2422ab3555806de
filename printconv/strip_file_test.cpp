#include "printconv/strip_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "platform/file_ops.h"
#include "printconv/esc_filter.h"
#include "printconv/escp_prefilter.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kFixtures = QB_TESTDATA_DIR "/printjobs/";
const std::string kStripGeneric = kFixtures + "generic.esc";

std::string StripW1253(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }

struct StripRun {
  bool ok = false;
  bool endsFF = false;
  std::string output;
  std::string text;
  cEPAR job;
};

// Image bytes that would read as pages, lines and letters.
std::string LogoBytes(std::size_t n) {
  const std::string pattern("\x0c\n\x1bJ\x42" "AB12,\r\xff\x00", 12);
  std::string bytes;
  while (bytes.size() < n) bytes += pattern;
  return bytes.substr(0, n);
}

// StripFile of a file into root/out.txt.
void Strip(StripRun& r, const std::string& source, uint8_t codePage, const std::string& esc = kStripGeneric,
           bool loneCR = false, const std::string& output = "") {
  r.output = output;
  r.ok = StripFile(r.job, source, r.output, loneCR, codePage, &r.endsFF, esc);
  r.text = r.output.empty() ? "" : ReadWholeFile(r.output);
}

// The text of the data as a Windows-1253 job with the fixture's definitions; empty when it failed.
std::string StripOf(const TempRoot& root, const std::string& data, bool loneCR = false) {
  WriteWholeFile(root / "in.prn", data);
  StripRun r;
  Strip(r, root / "in.prn", 1, kStripGeneric, loneCR, root / "out.txt");
  EXPECT_TRUE(r.ok);
  return r.text;
}

}  // namespace

TEST(StripFile, EscpJobsIn737And1253GiveTheSameText) {
  TempRoot root;
  const std::string expected = StripW1253(
      "ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ\r\nΕίδος: καφές φίλτρου\r\n\r\n\r\nΠοσότητα 2  12,40\r\nΣΥΝΟΛΟ 24,80\r\n\x0c");
  for (const auto& [file, codePage] : {std::pair{"escp_737.prn", 0}, {"escp_1253.prn", 1}}) {
    StripRun r;
    Strip(r, kFixtures + file, static_cast<uint8_t>(codePage), kStripGeneric, false, root / "out.txt");
    ASSERT_TRUE(r.ok) << file;
    EXPECT_EQ(r.job.Status, kStripOk);
    EXPECT_EQ(r.text, expected) << file;
    EXPECT_TRUE(r.endsFF) << file;
    EXPECT_EQ(r.job.Size, 0);
  }
}

// ESC/P commands whose parameters would read as text: with the job's definitions the amounts come out as
// printed, a move along the line leaves a blank between two figures, and a feed a line end.
TEST(StripFile, EscpParameterCommandsLeaveTheFigures) {
  TempRoot root;
  struct Case {
    const char* what;
    std::string data, text;
  };
  const std::string esc = "\x1b";
  const Case cases[] = {
      {"underlined", esc + "-1" + "24,80" + esc + "-0\r\n", "24,80\r\n"},
      {"double width", esc + "W1TOTAL 24,80" + esc + "W0\r\n", "TOTAL 24,80\r\n"},
      {"an absolute position", "TOTAL" + esc + "$" + std::string("\x3c\x00", 2) + "24,80\r\n",
       "TOTAL     24,80\r\n"},
      {"a position back keeps a blank", "Qty 2" + esc + "$" + std::string("\x06\x00", 2) + "12,40\r\n",
       "Qty 2 12,40\r\n"},
      {"a relative move", "2" + esc + "\\" + std::string("\x18\x00", 2) + "12,40\r\n", "2  12,40\r\n"},
      {"a feed", "TOTAL 24,80" + esc + "J" + std::string("\x42", 1) + "VAT 4,80\r\n",
       "TOTAL 24,80\r\n\r\nVAT 4,80\r\n"},
      {"tabs to the stops ESC D set", esc + "D" + std::string("\x0a\x14\x00", 3) + "Qty\t2\t12,40\r\n",
       "Qty       2         12,40\r\n"},
      {"tab stops without their end stay to the clean-up", esc + "DQty 2\r\n", "DQty 2\r\n"},
      // A logo's image bytes hold form feeds, line feeds and letters: they go with the image, and the
      // receipt is one page with its lines.
      {"a bit-image logo before the receipt",
       esc + "@" + esc + "*\x21" + std::string("\x78\x00", 2) + LogoBytes(360) + "\r\n" + "TOTAL 24,80\r\n\x0c",
       "\r\nTOTAL 24,80\r\n\x0c"},
      {"a logo in a line of its own", "A\r\n" + esc + "K" + std::string("\x10\x00", 2) + LogoBytes(16) + "B\r\n",
       "A\r\nB\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripOf(root, c.data), c.text) << c.what;
}

// Feeds, vertical moves and tabs put the text on the line and at the column the paper shows it on: a
// feed of ESC J counts in lines of the spacing in force, what is left of a line carried on; VT goes to
// the stop ESC B set and ESC ( V to its place; a tab to its stop, whatever the label before it.
TEST(StripFile, FeedsMovesAndTabsPutTheTextWhereThePaperShowsIt) {
  TempRoot root;
  struct Case {
    const char* what;
    std::string data, text;
  };
  const std::string esc = "\x1b", le = "\r\n";
  const auto j = [&](int n) { return esc + "J" + std::string(1, static_cast<char>(n)); };
  const auto lineEnds = [&](int n) {
    std::string ends;
    for (int i = 0; i < n; ++i) ends += le;
    return ends;
  };
  const auto label = [](const std::string& utf8) { return StripW1253(utf8); };
  const Case cases[] = {
      {"an inch of ESC J at 1/6 inch is six lines", "A" + j(180) + "B\r\n", "A" + lineEnds(6) + "B\r\n"},
      {"after ESC 3 20, nine lines", esc + "3\x14" + "A" + j(180) + "B\r\n", "A" + lineEnds(9) + "B\r\n"},
      {"after ESC 0 (1/8 inch), eight lines", esc + "0A" + j(180) + "B\r\n", "A" + lineEnds(8) + "B\r\n"},
      {"after ESC A 12 (1/5 inch), five lines", esc + "A\x0c" + "A" + j(180) + "B\r\n", "A" + lineEnds(5) + "B\r\n"},
      {"after ESC 2 again, six", esc + "0" + esc + "2A" + j(180) + "B\r\n", "A" + lineEnds(6) + "B\r\n"},
      {"three thirds of a line are one line", "A" + j(10) + j(10) + j(10) + "\rB\r\n", "A\r\nB\r\n"},
      {"text a third of a line below text is a line of its own", "A" + j(10) + "\rB\r\n", "A\r\nB\r\n"},
      {"a feed of 5/6 inch split in two", "A" + j(100) + j(50) + "\rB\r\n", "A" + lineEnds(5) + "B\r\n"},
      {"VT down to the stop ESC B set at line 5",
       esc + "B\x05" + std::string(1, '\0') + "HEAD\r\n\x0bTOTAL 9,99\r\n", "HEAD" + lineEnds(5) + "TOTAL 9,99\r\n"},
      {"VT without a stop is a line", "A\x0b" "B\r\n", "A\r\nB\r\n"},
      {"VT past the last stop is a line", esc + "B\x01" + std::string(1, '\0') + "A\r\nB\x0b" "C\r\n",
       "A\r\nB\r\nC\r\n"},
      {"ESC ( V to 5/6 inch", "HEAD\r\n" + esc + "(V\x02" + std::string(1, '\0') + "\x2c\x01" + "TOTAL 9,99\r\n",
       "HEAD" + lineEnds(5) + "TOTAL 9,99\r\n"},
      {"ESC ( V up the page is no line", "A\r\nB\r\n" + esc + "(V\x02" + std::string(1, '\0') + "\x3c" + std::string(1, '\0') + "C\r\n",
       "A\r\nB\r\nC\r\n"},
      {"ESC ( v down 1/3 inch", "A" + esc + "(v\x02" + std::string(1, '\0') + "\x78" + std::string(1, '\0') + "\rB\r\n",
       "A" + lineEnds(2) + "B\r\n"},
      {"ESC ( U 1/60 inch, then ESC ( V 10 units down", esc + "(U\x01" + std::string(1, '\0') + "\x3c" + "A\r\n" + esc +
           "(V\x02" + std::string(1, '\0') + "\x14" + std::string(1, '\0') + "B\r\n",
       "A" + lineEnds(2) + "B\r\n"},
      {"a tab to the next of every 8 columns, after a long label",
       label("ΦΠΑ 24% ΕΠΙ 1.234,56") + "\t\t\t296,29\r\n", label("ΦΠΑ 24% ΕΠΙ 1.234,56") + std::string(20, ' ') + "296,29\r\n"},
      {"and after a short one", label("ΦΠΑ 24% ΕΠΙ 34,56") + "\t\t\t8,29\r\n",
       label("ΦΠΑ 24% ΕΠΙ 34,56") + std::string(23, ' ') + "8,29\r\n"},
      {"a tab past the last stop ESC D set goes nowhere",
       esc + "D\x04" + std::string(1, '\0') + "ab\tc\td\r\n", "ab  cd\r\n"},
      {"ESC @ brings the stops of 8 back", esc + "D\x04" + std::string(1, '\0') + esc + "@ab\tc\r\n",
       "ab      c\r\n"},
  };
  // With the installed definitions, which remove the spacing commands.
  for (const Case& c : cases) {
    WriteWholeFile(root / "in.prn", c.data);
    StripRun r;
    Strip(r, root / "in.prn", 1, QB_TOOLS_DIR "/generic.esc", false, root / "out.txt");
    EXPECT_EQ(r.text, c.text) << c.what;
  }

  // A job whose e-line is taken apart at tabs keeps them: its fields would run together.
  cESPARAM tabbed;
  tabbed.ESendLocation = 2;
  tabbed.ESendFieldSep = "\\t";
  Env().Conv.ESendProfiles[7] = tabbed;
  WriteWholeFile(root / "in.prn", "TOTAL 9,99\r\n~~E~~\r\n094123456\t9.99\r\n");
  StripRun r;
  r.job.Prd.EsProfile = 7;
  Strip(r, root / "in.prn", 1, kStripGeneric, false, root / "out.txt");
  Env().Conv.ESendProfiles.erase(7);
  EXPECT_EQ(r.text, "TOTAL 9,99\r\n~~E~~\r\n094123456\t9.99\r\n");
}

// A text many times the size of the pieces it is cleaned in reads as it would cleaned whole: no
// sequence is cut in two, not one ended by a terminator byte lines later, nor one of a stated length,
// where its line ends fall where the first piece would end (its first megabyte).
TEST(StripFile, ALongTextReadsAsTheWhole) {
  TempRoot root;
  const std::string esc = "\x1b";
  const auto lines = [](std::size_t n, std::size_t every) {
    std::string bytes;
    while (bytes.size() < n) bytes += bytes.size() % every == every - 2 ? "\r\n" : "n";
    return bytes;
  };
  // a note ended by ETX lines later, a block of a stated length (200 bytes, check byte 1), a command
  // whose three parameters hold a line feed
  const std::string note = esc + "|hidden\r\n" + lines(12000, 100) + "\x03\r\n";
  const std::string block = esc + "(c\xc8\x01" + lines(200, 20) + "\r\n";
  const std::string three = esc + "x\nAB" + std::string(300, 'y') + "\r\n";
  // and lines ended by LF CR, as some programs write them: one line end each
  const std::string lfcr = [] {
    std::string bytes;
    for (int i = 0; i < 20; ++i) bytes += "Line " + std::to_string(i) + " 12,40\n\r";
    return bytes;
  }();
  const std::string definitions = root / "job.esc";
  WriteWholeFile(definitions, "27 69\n27 70\n27 120 ?3\n27 124 #3\n27 40 99 @1\n");
  for (const std::string* pick : {&note, &block, &three, &lfcr}) {
    const std::string& across = *pick;
    std::string data;
    char line[64];
    bool placed = false;
    for (int i = 0; data.size() < (3u << 20); ++i) {
      const std::size_t at = (1u << 20) - across.size() / 2;
      if (!placed && data.size() + 1000 > at) {
        // a line of blanks up to where the sequence's middle is at the first megabyte
        data += std::string(at - data.size() - 2, ' ') + "\r\n" + across;
        placed = true;
      }
      std::snprintf(line, sizeof line, "Item %06d  %d,%02d\r\n", i, i % 97, i % 100);
      data += line;
      if (i % 7 == 0) data += esc + "E" + "TOTAL" + esc + "F 2\b24\b4,\b,8\b80\b0\r\n";
      if (i % 11 == 0) data += "Subtotal 20,00\rSubtotal 20,00\r\n";
      if (i % 13 == 0) data += esc + "(c" + "\x20\x01" + "\r\nkept out\r\n\r\n of the text\r\n..." + "after\r\n";
      if (i % 17 == 0) data += esc + "|hidden\r\n" + std::string(i % 300, 'n') + "\r\nmore\x03" + "after note\r\n";
      if (i % 500 == 0) data += "\x0c";

    }
    data += "end\r\n\x0c\r\n";
    WriteWholeFile(root / "in.prn", data);
    for (const uint8_t codePage : {kSelWin1253, kSelUtf8}) {
      // lone CRs as line ends, where a CR after a LF is part of one line end
      const bool loneCR = &across == &lfcr && codePage == kSelUtf8;
      StripRun r;
      Strip(r, root / "in.prn", codePage, definitions, loneCR, root / "out.txt");
      ASSERT_TRUE(r.ok);
      cEPAR job;
      job.SetControlBytes(codePage);
      ASSERT_TRUE(LoadEscDefinitions(job, definitions));
      cESCPOPTIONS options;
      options.tabStops = true;
      bool endsFF = false;
      const std::string whole = CleanPrintText(job, EscpPreFilter(data, options), loneCR, codePage, endsFF);
      EXPECT_EQ(r.text.size(), whole.size()) << int{codePage};
      EXPECT_TRUE(r.text == whole) << int{codePage};
      EXPECT_TRUE(r.endsFF);
      EXPECT_EQ(r.text.find("kept out"), std::string::npos);
      EXPECT_EQ(r.text.find("hidden"), std::string::npos);
      EXPECT_EQ(r.text.find("nnn"), std::string::npos);
      EXPECT_EQ(r.text.find("AB"), std::string::npos);
    }
  }
}

// Bold and underline by printing over the line (a lone CR, a backspace) give the line once, as the paper
// shows it; a different text struck over a line is kept beside it, never in place of its letters.
TEST(StripFile, TextStruckOverItselfReadsOnce) {
  TempRoot root;
  struct Case {
    const char* what;
    std::string data, text;
  };
  const Case cases[] = {
      {"a line printed twice", "TOTAL 24,80\rTOTAL 24,80\r\n", "TOTAL 24,80\r\n"},
      {"the amount printed again", "TOTAL 24,80\r      24,80\r\n", "TOTAL 24,80\r\n"},
      {"underlined after a CR", "TOTAL 24,80\r      _____\r\n", "TOTAL 24,80\r\n"},
      {"a letter struck twice", "2\b24\b4,\b,8\b80\b0\r\n", "24,80\r\n"},
      {"an underline struck under", "_\b2_\b4\r\n", "24\r\n"},
      {"an underline struck over", "2\b_4\b_\r\n", "24\r\n"},
      {"a different line after a CR", "Subtotal 20,00\rVAT 4,80\rTotal: 24,80\r\n",
       "Subtotal 20,00\r\nVAT 4,80\r\nTotal: 24,80\r\n"},
      {"a different letter after a backspace follows it", "12\b3\r\n", "123\r\n"},
      {"a backspace at the line's start", "\bx\r\n", "x\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripOf(root, c.data), c.text) << c.what;
  // In the other single-byte code pages (EBCDIC with a backspace and line feed of its own, the Latin
  // letters for Greek capitals) the struck text reads as the same text printed once.
  for (const uint8_t codePage : {kSelDos737, kSelDos869, kSelEbcdic, kSelLatin1, kSelLatin2}) {
    const auto strip = [&](std::string text) {
      ConvertPrinterCodePage(text, codePage);
      WriteWholeFile(root / "in.prn", text);
      StripRun r;
      Strip(r, root / "in.prn", codePage, kStripGeneric, false, root / "out.txt");
      EXPECT_TRUE(r.ok);
      return r.text;
    };
    for (const Case& c : cases) EXPECT_EQ(strip(c.data), strip(c.text)) << c.what << " " << int{codePage};
  }
  // With lone CRs read as line ends, a CR ends the line.
  EXPECT_EQ(StripOf(root, "TOTAL 24,80\rTOTAL 24,80\r\n", true), "TOTAL 24,80\r\nTOTAL 24,80\r\n");

  // The same in a UTF-8 job, where a Greek letter is two bytes: struck over a character at a time.
  const Case utf8[] = {
      {"an amount struck twice", "ΣΥΝΟΛΟ 2\b24\b4,\b,8\b80\b0\r\n", "ΣΥΝΟΛΟ 24,80\r\n"},
      {"Greek letters struck twice", "Σ\bΣΥ\bΥΝ\bΝ 24,80\r\n", "ΣΥΝ 24,80\r\n"},
      {"an amount underlined", "ΣΥΝΟΛΟ _\b2_\b4_\b,_\b8_\b0\r\n", "ΣΥΝΟΛΟ 24,80\r\n"},
      {"Greek letters underlined", "Σ\b_Υ\b_ 24,80\r\n", "ΣΥ 24,80\r\n"},
      {"a line printed twice", "ΣΥΝΟΛΟ 24,80\rΣΥΝΟΛΟ 24,80\r\n", "ΣΥΝΟΛΟ 24,80\r\n"},
      {"the amount printed again", "ΣΥΝΟΛΟ 24,80\r       24,80\r\n", "ΣΥΝΟΛΟ 24,80\r\n"},
      {"lines ended by CR alone", "ΣΥΝΟΛΟ 57,97\rΠΛΗΡΩΤΕΟ 87,59\rΚΑΘΑΡΗ ΑΞΙΑ 12,00\r\n",
       "ΣΥΝΟΛΟ 57,97\r\nΠΛΗΡΩΤΕΟ 87,59\r\nΚΑΘΑΡΗ ΑΞΙΑ 12,00\r\n"},
  };
  for (const Case& c : utf8) {
    WriteWholeFile(root / "in.prn", c.data);
    StripRun r;
    Strip(r, root / "in.prn", kSelUtf8, kStripGeneric, false, root / "out.txt");
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(CodePageToUtf8(r.text, kCpWindowsGreek), c.text) << c.what;
  }
}

// A credit note's minus printed as an en or em dash, or as the minus sign, is a minus in the text: the
// clean-up takes the dashes' Windows-1253 bytes, and the minus sign has none.
TEST(StripFile, DashesAndTheMinusSignReadAsMinus) {
  TempRoot root;
  const std::string page = "Πιστωτικό: −24,80 / –24,80 / —24,80 / -24,80\r\n";
  const std::string expected = StripW1253("Πιστωτικό: -24,80 / -24,80 / -24,80 / -24,80\r\n");
  std::string utf16;
  for (char16_t c : CodePageToWide(page, kCpUtf8)) utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  const std::string cp1253 = StripW1253("Πιστωτικό: ") + "-24,80 / \x96" "24,80 / \x97" "24,80 / -24,80\r\n";
  for (const auto& [data, codePage] : {std::pair{page, 8}, {"\xFF\xFE" + utf16, 7}, {cp1253, 1}}) {
    WriteWholeFile(root / "in.prn", data);
    StripRun r;
    Strip(r, root / "in.prn", static_cast<uint8_t>(codePage), kStripGeneric, false, root / "out.txt");
    ASSERT_TRUE(r.ok) << codePage;
    EXPECT_EQ(r.text, expected) << codePage;
  }
  // The other dashes and hyphen-minus signs a credit note may print with, which Windows-1253 lacks.
  const std::string others = "Πιστωτικό: ‐1 ‑2 ‒3 ―4 ﹣5 －6 −7\r\n";
  std::string others16;
  for (char16_t c : CodePageToWide(others, kCpUtf8)) others16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  for (const auto& [data, codePage] : {std::pair{others, 8}, {"\xFF\xFE" + others16, 7}}) {
    WriteWholeFile(root / "in.prn", data);
    StripRun r;
    Strip(r, root / "in.prn", static_cast<uint8_t>(codePage), kStripGeneric, false, root / "out.txt");
    ASSERT_TRUE(r.ok) << codePage;
    EXPECT_EQ(r.text, StripW1253("Πιστωτικό: -1 -2 -3 -4 -5 -6 -7\r\n")) << codePage;
  }
}

TEST(StripFile, ByteOrderMarksAndUtf16) {
  TempRoot root;
  const std::string expected = StripW1253("Απόδειξη λιανικής\r\nΣύνολο 5,00 ευρώ\r\n");
  StripRun u8;
  Strip(u8, kFixtures + "utf8_bom.txt", 8);
  ASSERT_TRUE(u8.ok);
  EXPECT_EQ(u8.text, expected);
  StripRun u16;
  Strip(u16, kFixtures + "utf16le.txt", 7);
  ASSERT_TRUE(u16.ok);
  EXPECT_EQ(u16.text, expected);
}

TEST(StripFile, LineEnds) {
  TempRoot root;
  // EBCDIC: 0x25 is its line feed, 0x40 its blank, 0x00 becomes a blank.
  WriteWholeFile(root / "ebcdic.prn", std::string("\xc1\x00\xc2\x40\x25\xc3", 6));
  StripRun ebcdic;
  Strip(ebcdic, root / "ebcdic.prn", 3);
  ASSERT_TRUE(ebcdic.ok);
  EXPECT_EQ(ebcdic.text, "A B\r\nC");
  // A lone CR that prints a different line over the last one: the two lines stay apart, not joined.
  StripRun dropped;
  Strip(dropped, kFixtures + "mixed_line_ends.prn", 1);
  EXPECT_EQ(dropped.text, "first\r\nsecond\r\nthird\r\nfourth\r\nfifth");
  StripRun broken;
  Strip(broken, kFixtures + "mixed_line_ends.prn", 1, kStripGeneric, true);
  EXPECT_EQ(broken.text, "first\r\nsecond\r\nthird\r\nfourth\r\nfifth");
}

TEST(StripFile, EndsWithFormFeed) {
  TempRoot root;
  struct Case {
    std::string data;
    bool endsFF;
  };
  const Case cases[] = {
      {"", false},
      {"abc", false},
      {"abc\x0c", true},
      {"abc\x0c  \r\n \n\t", true},
      {"\x0c" "abc  \r\n", false},
      {"\x0c\xc1", false},  // a Greek letter (negative as a signed byte)
      {" \r\n", false},
  };
  for (const Case& c : cases) {
    WriteWholeFile(root / "in.prn", c.data);
    StripRun r;
    Strip(r, root / "in.prn", 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.endsFF, c.endsFF) << c.data;
  }
  StripRun fixture;
  Strip(fixture, kFixtures + "ends_ff.prn", 1);
  EXPECT_TRUE(fixture.endsFF);
}

TEST(StripFile, StatusCodes) {
  TempRoot root;
  cEPAR job;
  std::string output = "kept?";
  EXPECT_FALSE(StripFile(job, kFixtures + "ends_ff.prn", output, false, 1, nullptr, kStripGeneric));
  EXPECT_EQ(job.Status, kStripNoEndsFF);
  EXPECT_EQ(output, "");
  bool ff = false;
  output = "x";
  EXPECT_FALSE(StripFile(job, "", output, false, 1, &ff, kStripGeneric));
  EXPECT_EQ(job.Status, kStripNoSource);
  EXPECT_EQ(output, "");
  output = "x";
  EXPECT_FALSE(StripFile(job, root / "missing.prn", output, false, 1, &ff, kStripGeneric));
  EXPECT_EQ(job.Status, kStripSourceMissing);
  EXPECT_EQ(output, "");
  // No definitions and the copy cannot be made: nothing is left behind.
  WriteWholeFile(root / "none.esc", "; a file without definitions\r\n");
  output = root / "no/folder/out.txt";
  EXPECT_FALSE(StripFile(job, kFixtures + "ends_ff.prn", output, false, 1, &ff, root / "none.esc"));
  EXPECT_EQ(job.Status, kStripCopyFailed);
  EXPECT_EQ(output, "");
  // A definitions file named and missing.
  output = "x";
  EXPECT_FALSE(StripFile(job, kFixtures + "ends_ff.prn", output, false, 1, &ff, root / "missing.esc"));
  EXPECT_EQ(job.Status, kStripEscMissing);
  EXPECT_EQ(output, "");
  EXPECT_EQ(StripStatusText(kStripEscMissing), "the escape definitions file does not exist");
  // Definitions load but the output cannot be created.
  output = root / "no/folder/out.txt";
  EXPECT_FALSE(StripFile(job, kFixtures + "ends_ff.prn", output, false, 1, &ff, kStripGeneric));
  EXPECT_EQ(job.Status, kStripCreateFailed);
  EXPECT_EQ(output, "");
}

// A definitions file without definitions (a layout file given for its text) leaves the commands to the
// clean-up; one that is named and missing fails, with nothing written: without its definitions the
// parameter bytes of the commands would read as letters and digits of the figures.
TEST(StripFile, EscapeFileWithoutDefinitionsStillConvertsAMissingOneFails) {
  TempRoot root;
  WriteWholeFile(root / "in.prn", "\x1b@Hello  \n");
  StripRun missing;
  Strip(missing, root / "in.prn", 1, root / "none.esc");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.job.Status, kStripEscMissing);
  EXPECT_EQ(missing.output, "");
  WriteWholeFile(root / "none.esc", "; no definition here\r\n27 ?0\r\n");
  StripRun r;
  Strip(r, root / "in.prn", 1, root / "none.esc");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, "@Hello\r\n");  // ESC goes as a control byte, "@" stays without a definition
  EXPECT_TRUE(r.job.Plain.empty());
  // A temporary output name was made and the file is there.
  EXPECT_TRUE(platform::FileExists(r.output));
  EXPECT_EQ(r.output.substr(r.output.size() - 4), ".txt");
}

TEST(StripFile, HeaderBlockSizeAndPosition) {
  TempRoot root;
  Env().Conv.HeaderLines[5] = {"0123456789", "", "Αθήνα 0123456789 ΑΕΕ"};
  WriteWholeFile(root / "in.prn", "text\r\n");
  StripRun r;
  r.job.Prd.HeaderNo = 5;
  Strip(r, root / "in.prn", 1);
  Env().Conv.HeaderLines.erase(5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.job.Size, 34);
  EXPECT_EQ(r.text, StripW1253("0123456789\r\nΑθήνα 0123456789 ΑΕΕ\r\ntext\r\n"));
  // A job whose HeaderNo has no entry gets no block.
  StripRun none;
  none.job.Prd.HeaderNo = 6;
  Strip(none, root / "in.prn", 1);
  EXPECT_EQ(none.job.Size, 0);
  EXPECT_EQ(none.text, "text\r\n");
}

TEST(StripFile, NoTemporaryFilesLeftOnFailure) {
  TempRoot root;
  const int before = CountFiles(root.Path());
  cEPAR job;
  bool ff = false;
  std::string output;
  EXPECT_FALSE(StripFile(job, root / "missing.prn", output, false, 1, &ff, kStripGeneric));
  EXPECT_EQ(CountFiles(root.Path()), before);
}

TEST(StripFile, CleanTextBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  CleanTextBytes(all);
  std::string expected = "\t\r\n\x0c\r\x1a";  // LF got its CR
  for (int b = 32; b <= 126; ++b) expected += static_cast<char>(b);
  expected += '\x80';
  for (int b = 161; b <= 254; ++b)
    if (b != 173 && b != 210) expected += static_cast<char>(b);
  EXPECT_EQ(all, expected);

  std::string lines = "a\nb\r\nc\n";
  CleanTextBytes(lines);
  EXPECT_EQ(lines, "a\r\nb\r\nc\r\n");
  std::string escape = "a\x1b" "b\x1a";
  CleanTextBytes(escape);
  EXPECT_EQ(escape, "ab\x1a");
}

#include "printconv/pcl_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "foundation/codepage.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kEsc = "\x1b";

cPCLVECTOR Parse(const std::string& data) {
  cPCLVECTOR items;
  ParsePcl(data, items);
  return items;
}

cPOSTEXT Replay(const std::string& data) {
  cPOSTEXT cursor;
  for (const cPCLCOMMAND2& item : Parse(data).Items) cursor.Apply(item);
  return cursor;
}

std::string Text(const std::string& data) {
  std::string text;
  EXPECT_TRUE(PclToText(data, text));
  return text;
}

std::string Fixture(const std::string& name) { return ReadWholeFile(QB_TESTDATA_DIR "/printjobs/" + name); }

}  // namespace

TEST(ParsePcl, CommandsControlBytesAndRuns) {
  const cPCLVECTOR reset = Parse(kEsc + "E");
  ASSERT_EQ(reset.Items.size(), 1u);
  EXPECT_EQ(reset.Items[0].code, 0);
  EXPECT_EQ(reset.Items[0].command, "");
  EXPECT_EQ(reset.Items[0].terminator, "E");

  const cPCLVECTOR moves = Parse("ab" + kEsc + "&a10h20V");
  ASSERT_EQ(moves.Items.size(), 3u);
  EXPECT_EQ(moves.Items[0].code, -1);
  EXPECT_EQ(moves.Items[0].command, "ab");
  for (int i : {1, 2}) {
    EXPECT_EQ(moves.Items[i].code, 2);
    EXPECT_EQ(moves.Items[i].command, "&a");
  }
  EXPECT_EQ(moves.Items[1].value, "10");
  EXPECT_EQ(moves.Items[1].terminator, "H");
  EXPECT_EQ(moves.Items[2].value, "20");
  EXPECT_EQ(moves.Items[2].terminator, "V");

  const cPCLVECTOR controls = Parse(std::string("a\bb\nc\fd\re\tf\x01", 12));
  std::vector<std::string> names;
  for (const cPCLCOMMAND2& item : controls.Items) names.push_back(item.command);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "BACK_SPACE", "b", "LINE_FEED", "c", "PAGE_EJECT", "d",
                                             "CARRIAGE_RETURN", "e", "Unknown command #9", "f",
                                             "Unknown command #1"}));
  EXPECT_EQ(controls.Items[1].code, 1);
}

TEST(ParsePcl, BinaryDataAndPjlAreSkipped) {
  const std::string raster = kEsc + "(s12W" + std::string("ABCDEF\x1b" "E\f\r\nZ", 12) + "after";
  const cPCLVECTOR items = Parse(raster);
  ASSERT_EQ(items.Items.size(), 2u);
  EXPECT_EQ(items.Items[1].command, "after");
  // A count beyond the end of the data skips the rest and nothing more.
  EXPECT_EQ(Parse(kEsc + "*b999W" + "abc").Items.size(), 1u);
  // A sequence cut off by the end of the data adds no item.
  EXPECT_EQ(Parse("x" + kEsc + "&a12").Items.size(), 1u);
  EXPECT_EQ(Parse("x" + kEsc).Items.size(), 1u);

  const cPCLVECTOR pjl = Parse("@PJL ENTER LANGUAGE=PCL\r\nText");
  ASSERT_EQ(pjl.Items.size(), 1u);
  EXPECT_EQ(pjl.Items[0].command, "Text");
  // A PJL line ended by LF alone goes too; one without any line end is plain text.
  const cPCLVECTOR lf = Parse("@PJL ENTER LANGUAGE=PCL\nText\r\n@PJL EOJ\n");
  ASSERT_EQ(lf.Items.size(), 3u);
  EXPECT_EQ(lf.Items[0].command, "Text");
  EXPECT_EQ(Parse("@PJL EOJ").Items[0].command, "@PJL EOJ");
  // Inside a line of text the letters are text: the line keeps its end.
  const cPCLVECTOR inLine = Parse("@PJL x\nT@PJL y\nU@PJL z");
  ASSERT_EQ(inLine.Items.size(), 3u);
  EXPECT_EQ(inLine.Items[0].command, "T@PJL y");
  EXPECT_EQ(inLine.Items[2].command, "U@PJL z");
  EXPECT_EQ(Parse(kEsc + "%-12345X@PJL JOB\r\nText").Items.back().command, "Text");
  // 1 MB of PJL starts without a line end is text, in one pass.
  std::string pjls;
  for (int i = 0; i < 1 << 18; ++i) pjls += "@PJL";
  const cPCLVECTOR many = Parse(pjls);
  ASSERT_EQ(many.Items.size(), 1u);
  EXPECT_EQ(many.Items[0].command, pjls);
}

TEST(ParsePcl, GreekSymbolSetMapsBytes) {
  const std::string greek = kEsc + "(12G" + "\x98" + kEsc + "(0N" + "\x98";
  const cPCLVECTOR items = Parse(greek);
  ASSERT_EQ(items.Items.size(), 4u);
  EXPECT_EQ(items.Items[1].command, "\xe1");  // alpha in Windows-1253
  EXPECT_EQ(items.Items[3].command, "\x98");
  EXPECT_FALSE(items.Greek);
  cPCLVECTOR flag;
  flag.Add({0, "(", "12", "G"});
  EXPECT_TRUE(flag.Greek);
  flag.Add({-1, "(", "", ""});  // a text run "(" clears it too
  EXPECT_FALSE(flag.Greek);

  // Every Greek letter and sign of code page 737 lands on the same one in Windows-1253 (as in a DOS 737
  // job); box drawing becomes "*".
  for (int b = 128; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const unsigned char mapped = PclGreekByteToCp1253(byte);
    const std::string in(1, static_cast<char>(byte)), out(1, static_cast<char>(mapped));
    if ((b >= 176 && b <= 223) || b == 251 || b == 254) {
      EXPECT_EQ(mapped, '*') << b;
    } else if (b <= 175 || (b >= 224 && b <= 241) || (b >= 244 && b <= 245) || b == 248 || b == 250 || b >= 253) {
      EXPECT_EQ(CodePageToUtf8(in, kCpDosGreek), CodePageToUtf8(out, kCpWindowsGreek)) << b;
    } else {
      std::string dos = in;
      ConvertFromPrinterCodePage(dos, 0);
      EXPECT_EQ(out, dos) << b;  // the stated replacement of a sign 1253 lacks
    }
  }
  std::string text;
  ASSERT_TRUE(PclToText(kEsc + "(12G" + Utf8ToCodePage("24° ±0,5 · Άθροισμα", kCpDosGreek), text));
  EXPECT_EQ(CodePageToUtf8(text, kCpWindowsGreek), "24° ±0,5 · Άθροισμα\r\n");
}

TEST(PosText, CursorCommands) {
  struct Case {
    std::string data;
    int32_t page, x, y;
  };
  const Case cases[] = {
      {kEsc + "&a10h20V", 0, 10, 20},
      // Positions are decipoints: ESC*p counts in the units per inch in force, 300 unless set.
      {kEsc + "*p100x+150X", 0, 600, 0},  // a leading plus is relative, as a minus is
      {kEsc + "*p100x-10Y", 0, 240, -24},  // a leading minus is relative
      {kEsc + "&a0h500V" + kEsc + "*p-20Y", 0, 0, 452},
      {kEsc + "&u600D" + kEsc + "*p300x600Y", 0, 360, 720},
      {kEsc + "*p300X" + kEsc + "&u600D" + kEsc + "*p+300Y", 0, 720, 360},  // a unit counts from where it is set
      {kEsc + "&u600D" + kEsc + "E" + kEsc + "*p300X", 0, 720, 0},        // a reset brings back 300
      {kEsc + "&u0D" + kEsc + "*p300X", 0, 720, 0},                       // no unit of 0 to the inch
      {kEsc + "&l8D\n\n", 0, 0, 2 * 90},                                 // 8 lines per inch
      {kEsc + "&l7.2C\n\n", 0, 0, 216},                                  // a motion index with decimals
      {kEsc + "&k7.5H" + kEsc + "&a2C", 0, 90, 0},
      {"x" + kEsc + "&a50h60V" + kEsc + "E", 1, 0, 0},                    // a reset prints a page with text
      {kEsc + "&a50h60V" + kEsc + "E", 0, 0, 0},
      {kEsc + "&a100h" + kEsc + "&a-30H", 0, 70, 0},
      {kEsc + "&a2C" + kEsc + "&a3R", 0, 2 * 12 * 6, 3 * 8 * 15},
      {kEsc + "&k10H" + kEsc + "&a2C\b", 0, 2 * 60 - 60, 0},
      {kEsc + "&l6C\n\n", 0, 0, 2 * 6 * 15},
      {kEsc + "&a50h60V" + kEsc + "&f0S" + kEsc + "&a1h1V" + kEsc + "&f1S", 0, 50, 60},
      {kEsc + "&f1S" + kEsc + "&a5H", 0, 5, 0},  // pop of an empty stack
      {kEsc + "&a50h60V\r", 0, 0, 60},
      {kEsc + "&a50h60V\f\f", 2, 0, 0},
      {kEsc + "&a2147483647H" + kEsc + "&a+2147483647H" + kEsc + "&a99999999999V", 0, 2147483647, 2147483647},
      {kEsc + "&k2147483647H" + kEsc + "&a-2147483647C", 0, -2147483647 - 1, 0},
  };
  for (const Case& c : cases) {
    const cPOSTEXT cursor = Replay(c.data);
    EXPECT_EQ(cursor.page, c.page) << c.data.substr(1);
    EXPECT_EQ(cursor.x, c.x) << c.data.substr(1);
    EXPECT_EQ(cursor.y, c.y) << c.data.substr(1);
  }
  EXPECT_EQ(Replay(kEsc + "&k2G").LineTermination, 2);
  EXPECT_TRUE(cPOSTEXT().Apply({-1, "run", "", ""}));
}

TEST(PclToText, LinesAndColumns) {
  struct Case {
    const char* what;
    std::string data, text;
  };
  const Case cases[] = {
      // 20 columns to the inch; ESC&a#H in decipoints, 720 to the inch.
      {"two runs on one line", kEsc + "&a0h0V" + "Left" + kEsc + "&a360H" + "Right", "Left      Right\r\n"},
      {"printed in reverse order", kEsc + "&a360h0V" + "Right" + kEsc + "&a0H" + "Left", "Left      Right\r\n"},
      {"lines by y, pages in order", "P2" + kEsc + "&a0h120V" + "b\fpage2" + kEsc + "&a0h0V" + kEsc + "&a0h60V" +
           "a", "P2\r\nb\r\n\fpage2\r\na\r\n"},
      {"a run over placed text overwrites", "Total" + kEsc + "&a0H" + "TOT", "TOTal\r\n"},
      {"runs at one place keep their order", "ab" + kEsc + "&a0H" + "X", "Xb\r\n"},
      {"columns of a 600 unit job", kEsc + "&u600D" + kEsc + "*p300X" + "x", "          x\r\n"},
      {"vertical gaps give no empty lines", "a" + kEsc + "&a0h2000V" + "b", "a\r\nb\r\n"},
      {"a low line of page 1 stays before page 2", kEsc + "&a0h150000V" + "end 1\f" + "top 2",
       "end 1\r\n\ftop 2\r\n"},
      {"no text", kEsc + "E" + kEsc + "&a10h10V\r\n\f", ""},
      {"far right is held at a sane column", kEsc + "&a2147483647H" + "x", std::string(720, ' ') + "x\r\n"},
      {"negative x starts the line", kEsc + "&a-150H" + "x", "x\r\n"},
  };
  // Each page ends as drivers end it, with a form feed.
  for (const Case& c : cases) EXPECT_EQ(Text(c.data + "\f"), c.text) << c.what;
}

// Runs without a position of their own, as drivers print a line with a bold amount, an underlined word
// or tabs: the page shows them one after the other.
TEST(PclToText, RunsFollowEachOtherUnlessTheCursorMovesBack) {
  struct Case {
    const char* what;
    std::string data, text;
  };
  const std::string bold = kEsc + "(s3B", medium = kEsc + "(s0B";
  const Case cases[] = {
      {"bold amount after its label", "Total: " + bold + "24,80" + medium, "Total: 24,80"},
      {"three fonts on one line", "Qty" + medium + " 2" + kEsc + "(s1S" + " x 12,40", "Qty 2 x 12,40"},
      {"underlined word", "Customer " + kEsc + "&d0D" + "Papadopoulos" + kEsc + "&d@" + " Ltd",
       "Customer Papadopoulos Ltd"},
      {"Greek bold amount", kEsc + "(12G" + Utf8ToCodePage("Σύνολο: ", kCpDosGreek) + bold +
           Utf8ToCodePage("24,80 ευρώ", kCpDosGreek), Utf8ToCodePage("Σύνολο: 24,80 ευρώ", kCpWindowsGreek)},
      {"tabs go to the next stop", "Item\tQty\tPrice", "Item    Qty     Price"},
      {"a tab at a stop goes to the next one", "12345678\tx", "12345678        x"},
      {"a tab after a position", kEsc + "&a360H" + "\tx", std::string(16, ' ') + "x"},
      {"a relative move counts from the run's end", "abcdefghijkl" + kEsc + "&a-180H" + "X", "abcdefgXijkl"},
      {"a carriage return prints over the line", "Hello\rJ", "Jello"},
      {"a backspace prints over the last letter", "ab\bX", "aX"},
      {"an underline struck after each letter keeps the letters", "T\b_o\b_t\b_a\b_l\b_", "Total"},
      {"an underline struck before each letter", "_\bT_\bo_\bt_\ba_\bl", "Total"},
      {"a forward relative move in units", "Description of the item" + kEsc + "*p+300X" + "12,40",
       "Description of the item" + std::string(20, ' ') + "12,40"},
      {"a forward relative move in columns", "Description of the item" + kEsc + "&a+2C" + "12,40",
       "Description of the item" + std::string(2, ' ') + "12,40"},
      {"a relative move in columns is as many letters whatever the spacing",
       "Qty" + kEsc + "&a+5C" + "2" + kEsc + "&k10H" + kEsc + "&a+3C" + "12,40", "Qty     2   12,40"},
      {"a relative move in columns at the start of a line", "x\r" + kEsc + "&a+5C" + "24,80", "x    24,80"},
      {"a move back in columns prints over", "Total: 99,99" + kEsc + "&a-5C" + "24,80", "Total: 24,80"},
      {"a move up and back down keeps the place along the line (the raised letter's place stays blank below)",
       "Area 12 m" + kEsc + "*p-20Y" + "2" + kEsc + "*p+20Y" + " total 24,80",
       std::string(9, ' ') + "2\r\nArea 12 m  total 24,80"},
      {"a pop after a move elsewhere goes on after the pushed line's text",
       "Total: " + kEsc + "&f0S" + kEsc + "*p600x600Y" + "LOGO" + kEsc + "&f1S" + "24,80",
       "Total: 24,80\r\n" + std::string(40, ' ') + "LOGO"},
      {"a pop without a push moves nothing", "ab" + kEsc + "&f1S" + "cd", "abcd"},
      {"an absolute position prints over the line", "Total" + bold + kEsc + "&a0H" + "TOT", "TOTal"},
      {"after a line feed a run starts at the column of the last position", "ab\ncd", "ab\r\ncd"},
      {"a page eject starts afresh", "ab" + bold + "\fcd", "ab\r\n\fcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.data + "\f"), c.text + "\r\n") << c.what;
}

namespace {

// Text as drivers print it when they space the letters themselves: every glyph at its own x (a proportional
// font at 10 pt and 600 units per inch: digits 46 units wide, the comma and the point 23), the amount ending
// at x 1920, after a label at x 150.
std::string PlacedGlyphByGlyph(const std::string& label, const std::string& amount) {
  const auto advance = [](char c) { return c == ',' || c == '.' ? 278 : 556; };
  double x = 1920;
  for (char c : amount) x -= advance(c) * 10 / 72.0 * 600 / 1000;
  std::string data = kEsc + "&u600D" + kEsc + "*p150x300Y" + label;
  for (char c : amount) {
    data += kEsc + "*p" + std::to_string(static_cast<int>(x + 0.5)) + "X" + c;
    x += advance(c) * 10 / 72.0 * 600 / 1000;
  }
  return data;
}

// A line as a driver prints it in a font the job selects, spacing the text itself: the label one run at
// 0.3 inch, the amount at 2.6 inch (columns 6 and 52), the amount's glyphs (or words) each at its own x,
// advanced by the face's widths: a proportional font at pt points (digits 556 thousandths of its height,
// the comma, the point and the blank 278) or a fixed font at cpi characters to the inch.
struct cFACE {
  bool proportional;
  double size;
};

std::string SpacedByTheDriver(const cFACE& face, int dpi, const std::string& label, const std::string& amount,
                              bool perWord) {
  const auto advance = [&](char c) {
    if (!face.proportional) return dpi / face.size;
    return (c >= '0' && c <= '9' ? 556 : c == '-' ? 333 : 278) * face.size / 72 * dpi / 1000;
  };
  char font[40];
  std::snprintf(font, sizeof font, face.proportional ? "(s1p%gv0s0b16602T" : "(s0p%gh0s0b4099T", face.size);
  std::string data = kEsc + "&u" + std::to_string(dpi) + "D" + kEsc + font + kEsc + "*p" +
                     std::to_string(dpi * 3 / 10) + "x" + std::to_string(dpi / 2) + "Y" + label;
  double x = 2.6 * dpi;
  for (std::size_t i = 0; i < amount.size();) {
    const std::size_t end = perWord ? std::min(amount.find(' ', i), amount.size()) : i + 1;
    if (amount[i] != ' ')
      data += kEsc + "*p" + std::to_string(static_cast<int>(x + 0.5)) + "X" + amount.substr(i, end - i);
    for (; i < end; ++i) x += advance(amount[i]);
    if (perWord && i < amount.size()) x += advance(amount[i++]);
  }
  return data;
}

}  // namespace

// The text a page shows, whatever way the driver put it there: the figures come out as printed.
TEST(PclToText, FiguresAsThePageShowsThem) {
  struct Case {
    const char* what;
    std::string data, text;
  };
  const std::string k1G = kEsc + "&k1G", k2G = kEsc + "&k2G", k3G = kEsc + "&k3G";
  const Case cases[] = {
      {"24,80 placed glyph by glyph", PlacedGlyphByGlyph("Total:", "24,80"),
       std::string(5, ' ') + "Total:" + std::string(46, ' ') + "24,80\r\n"},
      {"99,08 placed glyph by glyph", PlacedGlyphByGlyph("Total:", "99,08"),
       std::string(5, ' ') + "Total:" + std::string(46, ' ') + "99,08\r\n"},
      {"1.234,56 placed glyph by glyph", PlacedGlyphByGlyph("Total:", "1.234,56"),
       std::string(5, ' ') + "Total:" + std::string(42, ' ') + "1.234,56\r\n"},
      {"glyphs further apart than a letter and a column keep their columns",
       kEsc + "*p75x0Y" + "Total:" + kEsc + "*p900X" + "2" + kEsc + "*p960X" + "4",
       std::string(5, ' ') + "Total:" + std::string(49, ' ') + "2   4\r\n"},
      {"a reprint with blanks for bold keeps the label", "Total:   24,80\r         24,80\r\n",
       "Total:   24,80\r\n"},
      {"an underline after a carriage return keeps the figure", "Total:   24,80\r         _____",
       "Total:   24,80\r\n"},
      {"blanks moved back over a number keep it", "VAT no 094123456" + kEsc + "&a0H" + "       ",
       "VAT no 094123456\r\n"},
      {"CR read as CR LF keeps every line", k1G + "Subtotal 20,00\rVAT 4,80\rTotal: 24,80\r",
       "Subtotal 20,00\r\nVAT 4,80\r\nTotal: 24,80\r\n"},
      {"CR LF in mode 1 gives no empty line", k1G + "a\r\nb", "a\r\nb\r\n"},
      {"LF read as CR LF starts the line", k2G + kEsc + "&a360H" + "ab\ncd", "          ab\r\ncd\r\n"},
      {"mode 3 reads both", k3G + kEsc + "&a360H" + "ab\rcd\nef", "          ab\r\ncd\r\nef\r\n"},
      {"mode 0 keeps a CR on its line", "Total: 24,80\rTOTAL", "TOTAL: 24,80\r\n"},
      {"@PJL inside a line is text", "Ref @PJL 123\r\nTotal: 24,80", "Ref @PJL 123\r\nTotal: 24,80\r\n"},
      // The glyphs of a large font stand further apart than a column: they follow each other all the same.
      {"24,80 placed glyph by glyph at 14 pt", SpacedByTheDriver({true, 14}, 300, "Total:", "24,80", false),
       std::string(6, ' ') + "Total:" + std::string(40, ' ') + "24,80\r\n"},
      {"24,80 placed glyph by glyph at 10 cpi", SpacedByTheDriver({false, 10}, 600, "Total:", "24,80", false),
       std::string(6, ' ') + "Total:" + std::string(40, ' ') + "24,80\r\n"},
      {"1.234,56 placed glyph by glyph at 18 pt", SpacedByTheDriver({true, 18}, 600, "Total:", "1.234,56", false),
       std::string(6, ' ') + "Total:" + std::string(40, ' ') + "1.234,56\r\n"},
      // A small font's blank is less than a column: a number one blank after another stays apart.
      {"6 54,43 placed word by word at 8 pt", SpacedByTheDriver({true, 8}, 300, "Qty", "6 54,43", true),
       std::string(6, ' ') + "Qty" + std::string(43, ' ') + "6 54,43\r\n"},
      {"6 54,43 placed glyph by glyph at 7 pt", SpacedByTheDriver({true, 7}, 600, "Qty", "6 54,43", false),
       std::string(6, ' ') + "Qty" + std::string(43, ' ') + "6 54,43\r\n"},
      {"72,59 63.032,41 placed word by word at 7 pt",
       SpacedByTheDriver({true, 7}, 300, "Qty", "72,59 63.032,41", true),
       std::string(6, ' ') + "Qty" + std::string(43, ' ') + "72,59 63.032,41\r\n"},
      // A credit note's minus printed as a dash, in any symbol set.
      {"en and em dash", "Total: \x96" "24,80 \x97" "4,80", "Total: -24,80 -4,80\r\n"},
      {"the minus sign and Greek in the UTF-8 set", kEsc + "(18N" + "\xce\xa3\xce\xa5\xce\x9d \xe2\x88\x92" "24,80",
       "\xd3\xd5\xcd -24,80\r\n"},
      {"ISO-8859-7 set", kEsc + "(12N" + "\xb6\xe8\xf1\xef\xe9\xf3\xec\xe1 24,80", "\xa2\xe8\xf1\xef\xe9\xf3\xec\xe1 24,80\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.data + "\f"), c.text) << c.what;
}

namespace {

// The words of each line of a text, one blank between them: what the page shows, whatever its columns.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
    end = std::min(text.find("\r\n", start), text.size());
    std::string line;
    for (std::size_t i = start; i < end; ++i) {
      if (text[i] == '\f') continue;  // a page's start
      if (text[i] != ' ') line += text[i];
      else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A face's advances as a driver measures them, in thousandths of its height: figures, separators, the blank
// and (about) the letters.
struct cADVANCES {
  double digit, separator, blank, letter;
};
constexpr cADVANCES kSansFace{556, 278, 278, 556}, kSerifFace{500, 250, 250, 450}, kNarrowFace{456, 228, 228, 456},
    kHeavyFace{667, 333, 333, 640};

enum class ePLACE { kGlyph, kWord };

// Text as a driver places it, spacing it itself in a font of pt points: every glyph (blanks skipped) or
// every word at its own x, from x0 inches along the line at y inches, by ESC*p in units of dpi to the inch
// or by ESC&a in decipoints.
std::string Placed(const std::string& text, double x0, double y, const cADVANCES& face, double pt, int dpi,
                   ePLACE place, bool decipoints = false) {
  const auto advance = [&](char c) {
    const double w = c >= '0' && c <= '9'   ? face.digit
                     : c == ',' || c == '.' ? face.separator
                     : c == ' '             ? face.blank
                                            : face.letter;
    return w * pt / 72000;
  };
  const auto at = [&](double x) {
    const auto n = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
    return decipoints ? kEsc + "&a" + n(x * 720) + "h" + n(y * 720) + "V"
                      : kEsc + "*p" + n(x * dpi) + "x" + n(y * dpi) + "Y";
  };
  std::string out;
  double x = x0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      x += advance(text[i++]);
      continue;
    }
    const std::size_t end = place == ePLACE::kWord ? std::min(text.find(' ', i), text.size()) : i + 1;
    out += at(x) + text.substr(i, end - i);
    for (; i < end; ++i) x += advance(text[i]);
  }
  return out;
}

// A page of one line: a label at 0.3 inch as one run, the figures from 2 inches as the driver places them.
std::string Line(const std::string& font, const cADVANCES& face, double pt, int dpi, ePLACE place,
                 const std::string& label, const std::string& figures, bool decipoints = false) {
  return kEsc + "E" + kEsc + "&u" + std::to_string(dpi) + "D" + font +
         Placed(label, 0.3, 0.5, face, pt, dpi, ePLACE::kWord, decipoints) +
         Placed(figures, 2.0, 0.5, face, pt, dpi, place, decipoints) + "\f" + kEsc + "E";
}

std::string Proportional(double pt, int typeface) {
  char font[48];
  std::snprintf(font, sizeof font, "\x1b(s1p%gv0s0b%dT", pt, typeface);
  return font;
}

// A font the driver downloads and selects by its number: nothing in the job tells its size.
const std::string kFontById = kEsc + "*c7D" + kEsc + ")s64W" + std::string(64, '\0') + kEsc + "*c48E" + kEsc + "(s20W" +
                              std::string(20, '\0') + kEsc + "(7X";

}  // namespace

// Every face, unit and placement a driver uses: the figures come out as the page shows them, and lines in
// the order they stand on it.
TEST(PclToText, FiguresInEveryFaceUnitAndPlacement) {
  struct Case {
    std::string what, data;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases;
  // A serif face is narrower than a sans-serif one: measured as one, a number one blank before the next
  // joined it (123 5,40 read 1235,40).
  for (const double pt : {8.0, 10.0, 12.0})
    for (const int dpi : {300, 600})
      for (const char* figures : {"123 5,40", "1,50 12,40"})
        cases.push_back({std::string("serif face word by word ") + figures + " at " +
                             std::to_string(static_cast<int>(pt)) + " pt, " + std::to_string(dpi) + " dpi",
                         Line(Proportional(pt, 4101), kSerifFace, pt, dpi, ePLACE::kWord, "Item", figures),
                         {std::string("Item ") + figures}});
  const std::string bold10 = Proportional(10, 16602);
  const std::string stepsHeader = kEsc + "E" + kEsc + "*p0x150Y";
  cases.insert(
      cases.end(),
      {
          // A font of unknown size: its glyphs' own steps tell its advances; words stand apart.
          {"font by its number, glyph by glyph at 18 pt",
           Line(kFontById, kSansFace, 18, 600, ePLACE::kGlyph, "Total:", "1.234,56"),
           {"Total: 1.234,56"}},
          {"font by its number, word by word at 7 pt",
           Line(kFontById, kSansFace, 7, 300, ePLACE::kWord, "Qty", "6 54,43"),
           {"Qty 6 54,43"}},
          // Faces of no known family: glyph steps tell a heavy face's advances, and words stay apart.
          {"narrow face of no known family, word by word",
           Line(Proportional(8, 4102), kNarrowFace, 8, 300, ePLACE::kWord, "Item", "123 5,40"),
           {"Item 123 5,40"}},
          {"heavy face of no known family, glyph by glyph",
           Line(Proportional(10, 4113), kHeavyFace, 10, 300, ePLACE::kGlyph, "Total:", "43,91"),
           {"Total: 43,91"}},
          // The secondary font's size, not the primary's, measures what it prints.
          {"secondary font after SO at 7 pt",
           Line(bold10 + kEsc + ")s1p7v0s3b16602T" + "\x0e", kSansFace, 7, 300, ePLACE::kGlyph, "Total:", "24,80"),
           {"Total: 24,80"}},
          {"secondary font after SO at 18 pt",
           Line(bold10 + kEsc + ")s1p18v0s3b16602T" + "\x0e", kSansFace, 18, 300, ePLACE::kGlyph, "Total:", "1.234,56"),
           {"Total: 1.234,56"}},
          // Decipoints are positions like units: the glyphs are measured all the same.
          {"glyph by glyph in decipoints",
           Line(bold10, kSansFace, 10, 300, ePLACE::kGlyph, "Total:", "24,80", true),
           {"Total: 24,80"}},
          // Line feeds move by the line spacing in the same scale as positions in units.
          {"total placed below two lines ended by CR LF",
           stepsHeader + "Receipt 17\r\nCoffee 2,40\r\nToast 3,10\r\n" + kEsc + "*p0x325Y" + "Total 5,50\f",
           {"Receipt 17", "Coffee 2,40", "Toast 3,10", "Total 5,50"}},
          {"total placed below eight lines at 600 units",
           kEsc + "E" + kEsc + "&u600D" + kEsc + "*p0x300Y" + "Receipt 17\r\n" +
               [] {
                 std::string items;
                 for (int i = 1; i <= 8; ++i)
                   items += "Item " + std::to_string(i) + " 0," + std::to_string(i) + "0\r\n";
                 return items;
               }() +
               kEsc + "*p0x1250Y" + "Total 3,60\f",
           {"Receipt 17", "Item 1 0,10", "Item 2 0,20", "Item 3 0,30", "Item 4 0,40", "Item 5 0,50", "Item 6 0,60",
            "Item 7 0,70", "Item 8 0,80", "Total 3,60"}},
          {"eight lines to the inch",
           stepsHeader + kEsc + "&l8D" + "Coffee 2,40\r\nToast 3,10\r\nWater 0,50\r\n" + kEsc + "*p0x250Y" +
               "Total 6,00\f",
           {"Coffee 2,40", "Toast 3,10", "Water 0,50", "Total 6,00"}},
          // Each unit of measure counts from where it is set: a second document at 600 units leaves the first.
          {"two units of measure in one job",
           kEsc + "E" + kEsc + "(s0p12h0s0b4099T" +
               [] {
                 std::string fixed;  // 12 characters to the inch, glyph by glyph
                 for (int i = 0; i < 11; ++i)
                   if (std::string("Total 14,00")[i] != ' ')
                     fixed += kEsc + "*p" + std::to_string(75 + 25 * i) + "x300Y" + std::string("Total 14,00")[i];
                 return fixed;
               }() +
               "\f" + kEsc + "E" + kEsc + "&u600D" + kEsc + "(s0p12h0s0b4099T" +
               [] {
                 std::string fixed;
                 for (int i = 0; i < 10; ++i)
                   if (std::string("Total 3,10")[i] != ' ')
                     fixed += kEsc + "*p" + std::to_string(150 + 50 * i) + "x600Y" + std::string("Total 3,10")[i];
                 return fixed;
               }() +
               "\f",
           {"Total 14,00", "Total 3,10"}},
          // ESC&a#H is in decipoints: a line that mixes it with ESC*p#X keeps the page's order.
          {"decipoints and units on one line in the order of the page",
           kEsc + "E" + kEsc + "*p600X" + "24,80" + kEsc + "&a1080H" + "4,80" + kEsc + "*p0X" + "VAT\f",
           {"VAT 4,80 24,80"}},
          // A reset prints the page: the next document does not print over it.
          {"two documents apart by a reset alone",
           kEsc + "E" + kEsc + "&a0h360V" + "Total 24,80" + kEsc + "E" + kEsc + "&a0h360V" + "Total 3,10" + kEsc + "E",
           {"Total 24,80", "Total 3,10"}},
      });
  for (const Case& c : cases) {
    std::string text, error;
    EXPECT_TRUE(PclToText(c.data, text, &error)) << c.what << ": " << error;
    EXPECT_EQ(Words(text), c.lines) << c.what << "\n" << text;
  }
  // Columns are twentieths of an inch whatever the unit: 2 inches is column 40.
  for (const std::string& place :
       {kEsc + "&a1440H", kEsc + "&a20C", kEsc + "*p600X", kEsc + "&u600D" + kEsc + "*p1200X"})
    EXPECT_EQ(Text(place + "24,80\f"), std::string(40, ' ') + "24,80\r\n") << place.substr(1);
}

// What office drivers send besides text leaves the page as printed: the data of every command that
// announces it (colour set-up, raster planes, patterns, tables ...) is no text, an HP-GL/2 drawing draws
// no letters, a macro prints where it is executed or called and, as an overlay, on every page.
TEST(PclToText, DataDrawingsAndMacrosLeaveThePageAsPrinted) {
  const auto w = [](const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); };
  const auto at = [](int column, int line) {
    return kEsc + "&a" + std::to_string(column * 36) + "h" + std::to_string(line * 120) + "V";
  };
  // Data bytes that would read as a page end, a reset, lines, backspaces and a figure.
  const auto junk = [](std::size_t n) {
    const std::string pattern("\x0c\x1b" "E\n\x08\x08" "9,99\r", 11);
    std::string bytes;
    while (bytes.size() < n) bytes += pattern;
    return bytes.substr(0, n);
  };
  const auto data = [&](const std::string& command, std::size_t n) {
    return kEsc + command.substr(0, 2) + std::to_string(n) + command.substr(2) + junk(n);
  };
  const std::string payable = w("ΠΛΗΡΩΤΕΟ: "), vat = w("ΦΠΑ 24% ");
  const std::string overlay = kEsc + "&f5y0X" + at(0, 30) + w("ΣΥΝΟΛΑ ΣΕΛΙΔΑΣ") + kEsc + "&f1X" + kEsc + "&f5y4X";
  const std::string header = kEsc + "&f7y0X" + at(0, 0) + w("ΑΦΜ 094123456") + kEsc + "&f1X";
  struct Case {
    const char* what;
    std::string data, text;
  };
  const Case cases[] = {
      {"colour set-up of four backspaces between a label and its amount",
       payable + kEsc + "*v6W" + std::string("\x00\x03\x08\x08\x08\x08", 6) + kEsc + "*v1S" + "4.537,31",
       payable + "4.537,31\r\n"},
      {"colour set-up of three backspaces after a rate",
       vat + kEsc + "*v6W" + std::string("\x00\x00\x01\x08\x08\x08", 6) + kEsc + "*v255a0b0c1I" + kEsc + "*v1S" + "4,80" +
           kEsc + "*v0S",
       vat + "4,80\r\n"},
      {"raster planes holding a page end, a reset and a line feed",
       "Seen" + kEsc + "*r1A" + kEsc + "*b4V" + "\x0c\x1b" "E\n" + kEsc + "*b4W" + "\x0c\x0c\x0c\x0c" + kEsc + "*rC" +
           " 24,80",
       "Seen 24,80\r\n"},
      {"a pattern, a symbol set, an ID, colour tables, a dither matrix, driver and raster set-up, an illuminant",
       "Total" + data("*cW", 11) + data("(fW", 30) + data("&nW", 7) + data("*lW", 12) + data("*mW", 9) +
           data("*oW", 8) + data("*gW", 20) + data("*iW", 8) + " 24,80",
       "Total 24,80\r\n"},
      {"data after a command inside a combined sequence",
       "Total" + kEsc + "*b3v" + junk(3) + "4W" + junk(4) + " 24,80", "Total 24,80\r\n"},
      {"an HP-GL/2 box after the total",
       w("ΣΥΝΟΛΟ 24,80") + kEsc + "%1B" + "IN;SP1;PW0.25;PU3782,2420;PD5782,2420,5782,2620,3782,2620,3782,2420;" +
           kEsc + "%0A",
       w("ΣΥΝΟΛΟ 24,80") + "\r\n"},
      {"an HP-GL/2 box drawn where the total then prints",
       at(0, 6) + w("ΣΥΝΟΛΟ") + at(40, 6) + kEsc + "%1B" + "IN;SP1;PU0,0;PD2000,0,2000,200;LB12,40\x03;" + kEsc + "%1A" +
           "24,80",
       w("ΣΥΝΟΛΟ") + std::string(34, ' ') + "24,80\r\n"},
      {"an HP-GL/2 drawing ended by a reset", "A" + kEsc + "%1B" + "PU1,1;PD9,9;" + kEsc + "E" + "B", "A\r\n\fB\r\n"},
      {"an overlay prints on every page, not where it is defined",
       overlay + at(0, 0) + "Page 1\f" + at(0, 0) + "Page 2\f" + kEsc + "E",
       "Page 1\r\n" + w("ΣΥΝΟΛΑ ΣΕΛΙΔΑΣ") + "\r\n\fPage 2\r\n" + w("ΣΥΝΟΛΑ ΣΕΛΙΔΑΣ") + "\r\n"},
      {"a reset ends the overlay", overlay + at(0, 0) + "Page 1" + kEsc + "E" + at(0, 0) + "Page 2\f",
       "Page 1\r\n" + w("ΣΥΝΟΛΑ ΣΕΛΙΔΑΣ") + "\r\n\fPage 2\r\n"},
      {"an executed macro prints where it is executed, on each page",
       header + kEsc + "&f7y2X" + at(0, 2) + "Page 1\f" + kEsc + "&f2X" + at(0, 2) + "Page 2\f",
       w("ΑΦΜ 094123456") + "\r\nPage 1\r\n\f" + w("ΑΦΜ 094123456") + "\r\nPage 2\r\n"},
      {"a called macro gives the place back", kEsc + "&f3y0X" + at(100, 9) + "LOGO" + kEsc + "&f1X" + "Total:" + kEsc +
           "&f3X" + " 24,80",
       "Total: 24,80\r\n" + std::string(100, ' ') + "LOGO\r\n"},
      {"a deleted macro is no more", header + kEsc + "&f7y8X" + kEsc + "&f7y2X" + at(0, 2) + "Page 1",
       "Page 1\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.data + "\f"), c.text) << c.what;

  // A macro that executes itself stops at the depth printers allow; an overlay replayed on far more pages
  // than its job's size accounts for is a damaged job.
  EXPECT_EQ(Text(kEsc + "&f1y0X" + "x" + kEsc + "&f1y2X" + kEsc + "&f1X" + kEsc + "&f1y2X\f"), "xx\r\n");
  std::string pages = kEsc + "&f2y0X" + std::string(40000, ' ') + "x" + kEsc + "&f1X" + kEsc + "&f2y4X";
  for (int i = 0; i < 3000; ++i) pages += "p\f";
  std::string text, error;
  EXPECT_FALSE(PclToText(pages, text, &error));
  EXPECT_NE(error.find("macros would be replayed more than 64 times its size"), std::string::npos) << error;
}

// A job whose data ends before the job does (read while the spooler still wrote it, a link dropped) is
// refused with the reason: its last figure would read cut short.
TEST(PclToText, AJobCutBeforeItsEndIsRefused) {
  const std::string uel = kEsc + "%-12345X";
  const std::string body = kEsc + "E" + kEsc + "&a0h360V" + "Total" + kEsc + "&a1440H" + "1.234,56";
  const std::string driver = uel + "@PJL JOB NAME=\"r\"\r\n@PJL ENTER LANGUAGE=PCL\r\n" + body + "\f" + kEsc + "E" +
                             uel + "@PJL EOJ\r\n" + uel;
  struct Case {
    const char* what;
    std::string data;
    std::string reason;  // empty: the job is whole
  };
  const Case cases[] = {
      {"a driver's whole job", driver, ""},
      {"cut after its closing PJL line", driver.substr(0, driver.size() - uel.size()), ""},
      {"the page ended by a line end", body + "\r\n", ""},
      {"a last run of letters", body + "\fSeen", ""},
      {"a font change after the last figure", body + kEsc + "(s0B", ""},
      {"cut inside the total", body.substr(0, body.size() - 4), "the print data ends in the figure \"1.23\""},
      {"cut after a separator", body.substr(0, body.size() - 2), "the print data ends in the figure \"1.234,\""},
      {"cut after the total", body, "the print data ends in the figure \"1.234,56\""},
      {"cut after the position of the figure's next glyph", body.substr(0, body.size() - 4) + kEsc + "&a1500H",
       "the print data ends with a position after the figure \"1.23\" and nothing placed at it"},
      {"cut after an escape", body + "\f" + kEsc, "the print data ends inside the escape sequence at byte "},
      {"cut inside a position's value", body + "\f" + kEsc + "&a12", "the print data ends inside the escape sequence"},
      {"cut after a combined position's first part", body + "\f" + kEsc + "&a0h",
       "the print data ends inside the escape"},
      {"cut inside a raster row", body + "\f" + kEsc + "*b100W" + std::string(10, 'U'),
       "the print data ends inside the 100 data bytes of the command at byte "},
      {"cut inside a font download", body + "\f" + kEsc + ")s64W" + std::string(20, '\0'),
       "the print data ends inside the 64 data bytes"},
      {"cut inside a colour set-up", body + "\f" + kEsc + "*v6W" + std::string(3, '\0'),
       "the print data ends inside the 6 data bytes"},
      {"cut inside an HP-GL/2 drawing", body + "\f" + kEsc + "%1B" + "IN;PU0,0;PD100,",
       "the print data ends inside the HP-GL/2 drawing"},
      {"cut inside a macro's definition", body + "\f" + kEsc + "&f1y0X" + kEsc + "&a0h0V" + "Total",
       "the print data ends inside the macro definition"},
      {"cut before the PJL job's end", driver.substr(0, driver.find("@PJL EOJ")),
       "the PJL job (@PJL JOB) has no @PJL EOJ"},
      {"cut inside the PJL job's end", driver.substr(0, driver.find("@PJL EOJ") + 6),
       "the PJL job (@PJL JOB) has no @PJL EOJ"},
      {"a job opened by a UEL, cut after its page", uel + "@PJL ENTER LANGUAGE=PCL\r\n" + body + "\f" + kEsc + "E",
       "the job opened by a UEL (ESC%-12345X) does not close with one"},
  };
  for (const Case& c : cases) {
    std::string text = "old", error;
    const bool whole = PclToText(c.data, text, &error);
    EXPECT_EQ(whole, c.reason.empty()) << c.what << ": " << error;
    if (whole) {
      EXPECT_NE(text.find("Total" + std::string(35, ' ') + "1.234,56\r\n"), std::string::npos) << c.what << "\n"
                                                                                               << text;
    } else {
      EXPECT_EQ(text, "") << c.what;
      EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.what << ": " << error;
      EXPECT_NE(error.find(": the job is cut short"), std::string::npos) << c.what << ": " << error;
    }
  }
}

// Damaged positions cannot turn a small job into megabytes of blanks: columns stop at the widest line
// and the whole text at a multiple of the data, with the reason beyond it.
TEST(PclToText, TextStaysInProportionToTheData) {
  std::string farRight;
  while (farRight.size() < (32u << 10)) farRight += kEsc + "*p-1y9999999XA";
  std::string text;
  ASSERT_TRUE(PclToText(farRight, text));
  EXPECT_LE(text.size(), farRight.size() * 50);

  // One position far right, then a line feed after each letter: every line is padded to the column.
  std::string feeds = kEsc + "&a9999H";
  while (feeds.size() < (64u << 10)) feeds += "A\n";
  std::string error;
  EXPECT_FALSE(PclToText(feeds, text, &error));
  EXPECT_NE(error.find("more than 64 times the " + std::to_string(feeds.size()) + " bytes"), std::string::npos)
      << error;

  TempRoot root;
  WriteWholeFile(root / "feeds.pcl", feeds);
  EXPECT_FALSE(ConvertPclToText(root / "feeds.pcl", root / "feeds.txt", &error));
  EXPECT_NE(error.find("more than 64 times"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(root / "feeds.txt"));
}

TEST(PclToText, ColumnsAreOfTheInchWhateverTheUnit) {
  // 3 units of 5 to the inch: 0.6 inch, column 12. A unit below one to the inch is ignored (300 stays).
  EXPECT_EQ(Text(kEsc + "&u5D" + kEsc + "*p3X" + "x"), std::string(12, ' ') + "x\r\n");
  EXPECT_EQ(Text(kEsc + "&u-300D" + kEsc + "*p15X" + "y"), " y\r\n");
}

TEST(ConvertPclToText, FixturesGiveTheirText) {
  TempRoot root;
  for (const char* name : {"pcl_runs", "pcl_invoice", "pcl_raster", "pcl_no_text", "pcl_pages", "pjl_lf"}) {
    std::string error;
    const std::string target = root / (std::string(name) + ".txt");
    ASSERT_TRUE(ConvertPclToText(QB_TESTDATA_DIR "/printjobs/" + std::string(name) + ".pcl", target, &error)) << error;
    EXPECT_EQ(ReadWholeFile(target), Fixture(std::string(name) + ".expected.txt")) << name;
  }
}

TEST(ConvertPclToText, FailuresSayWhy) {
  TempRoot root;
  std::string error;
  EXPECT_FALSE(ConvertPclToText(root / "missing.pcl", root / "out.txt", &error));
  EXPECT_FALSE(error.empty());
  WriteWholeFile(root / "job.pcl", "text");
  EXPECT_FALSE(ConvertPclToText(root / "job.pcl", root / "no/such/folder/out.txt", &error));
  EXPECT_EQ(error.rfind("Open file " + (root / "no/such/folder/out.txt") + " for writing error ", 0), 0u) << error;
  EXPECT_FALSE(ConvertPclToText(root / "missing.pcl", root / "out.txt", nullptr));
  // A target that existed is replaced, not appended to.
  WriteWholeFile(root / "out.txt", std::string(100, 'z'));
  EXPECT_TRUE(ConvertPclToText(root / "job.pcl", root / "out.txt", nullptr));
  EXPECT_EQ(ReadWholeFile(root / "out.txt"), "text\r\n");
}

TEST(BuildPclFontCommands, SettingsInTheirOrder) {
  std::string out = "old";
  BuildPclFontCommands({{"FA", "3"}, {"LE", "254"}, {"SY", "12G"}, {"CP", "10"}, {"HE", "12.5"}, {"SP", "x"},
                        {"UP", "100"}, {"ST", "1"}, {"WE", "-3"}, {"le", "1"}},
                       out);
  EXPECT_EQ(out, kEsc + "&a720H" + kEsc + "&a283V" + kEsc + "(12G" + kEsc + "(s0P" + kEsc + "(s10.00H" + kEsc +
                     "(s12.50V" + kEsc + "(s1S" + kEsc + "(s-3B" + kEsc + "(s3T");
  BuildPclFontCommands({}, out);
  EXPECT_EQ(out, "");
}

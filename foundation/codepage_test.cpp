#include "foundation/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "foundation/greek_bytes.h"
#include "foundation/utf8.h"

namespace fs = std::filesystem;

namespace {

// A golden table: lines of two hexadecimal numbers (source, expected).
std::vector<std::pair<unsigned, unsigned>> Golden(const std::string& name) {
  std::ifstream in(std::string(QB_TESTDATA_DIR) + "/codepage/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::pair<unsigned, unsigned>> rows;
  std::string a, b;
  while (in >> a >> b) rows.emplace_back(std::stoul(a, nullptr, 16), std::stoul(b, nullptr, 16));
  return rows;
}

std::string Utf8Of(char32_t cp) {
  std::string s;
  utf8::Append(s, cp);
  return s;
}

std::string Byte(unsigned b) { return std::string(1, static_cast<char>(b)); }

const int kPages[] = {1253, 737, 869, 875, 28597};

}  // namespace

TEST(CodePageGolden, EveryByteDecodes) {
  for (int cp : kPages) {
    const auto rows = Golden("cp" + std::to_string(cp) + "_decode.txt");
    ASSERT_EQ(rows.size(), 256u) << cp;
    std::string all;
    std::u16string allWide;
    for (auto [byte, unit] : rows) {
      if (byte == 0) continue;  // the text ends there
      all += Byte(byte);
      allWide += static_cast<char16_t>(unit);
      EXPECT_EQ(CodePageToWide(Byte(byte), cp), std::u16string(1, static_cast<char16_t>(unit)))
          << "cp " << cp << " byte " << byte;
      EXPECT_EQ(CodePageToUtf8(Byte(byte), cp), Utf8Of(unit)) << "cp " << cp << " byte " << byte;
    }
    // All bytes in one text, through the fast loops.
    EXPECT_EQ(CodePageToWide(all, cp), allWide) << cp;
    EXPECT_EQ(CodePageToUtf8(all, cp), WideToUtf8(allWide)) << cp;
  }
}

TEST(CodePageGolden, CharactersEncode) {
  for (int cp : kPages) {
    const auto rows = Golden("cp" + std::to_string(cp) + "_encode.txt");
    ASSERT_GT(rows.size(), 256u) << cp;
    for (auto [unit, byte] : rows) {
      if (unit == 0) continue;
      EXPECT_EQ(Utf8ToCodePage(Utf8Of(unit), cp), Byte(byte)) << "cp " << cp << " U+" << std::hex << unit;
      EXPECT_EQ(WideToCodePage(Utf8ToWide(Utf8Of(unit)), cp), Byte(byte)) << "cp " << cp << " U+" << std::hex << unit;
    }
  }
}

TEST(CodePage, Windows1253RoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += Byte(static_cast<unsigned>(b));
  EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all, 1253), 1253), all);
  EXPECT_EQ(WideToCodePage(CodePageToWide(all, 1253), 1253), all);
}

TEST(CodePage, GreekTextBothWays) {
  const std::string text = "Τιμολόγιο Πώλησης Νο 12 – €15,00 «ΆΈΉΊΌΎΏ ΐΰ ϊϋ»";
  const std::string bytes = Utf8ToCodePage(text, 1253);
  EXPECT_EQ(bytes.size(), utf8::Length(text));
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xD4u);  // Τ
  EXPECT_EQ(CodePageToUtf8(bytes, 1253), text);
  EXPECT_EQ(AnsiToWide("Ά"), u"\u0386");
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(CodePageToUtf8(Utf8ToCodePage("Καλημέρα", 737), 737), "Καλημέρα");
}

TEST(CodePage, BadInputGivesQuestionMarksAndGoesOn) {
  struct Case {
    std::string utf8;
    std::string expected1253;
  };
  const Case cases[] = {
      {"a\xC1z", "a?z"},                  // lone lead byte of a Greek letter
      {"a\xCE", "a?"},                    // truncated at the end
      {"\xE2\x82", "??"},                 // truncated three-byte sequence
      {"\xED\xA0\x80x", "???x"},          // encoded surrogate
      {"\xC0\xAF", "??"},                 // overlong "/"
      {"\xFF\xFE", "??"},                 // never valid
      {"日本", "??"},                     // characters the code page lacks
      {"😀Α", "?\xC1"},                   // beyond the basic plane
      {std::string("ab\0cd", 5), "ab"},   // the text ends at its zero byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCodePage(c.utf8, 1253), c.expected1253) << c.utf8;
    EXPECT_EQ(WideToCodePage(Utf8ToWide(c.utf8), 1253), c.expected1253) << c.utf8;
  }
  EXPECT_EQ(WideToUtf8(u"a\xD800z\xDC00"), "a?z?");
  EXPECT_EQ(WideToUtf8(u"\xD83D\xDE00"), "😀");
  EXPECT_EQ(WideToCodePage(u"\xDC00\x0391", 1253), "?\xC1");
  EXPECT_EQ(Utf8ToCodePage("a\xC1", 65001), "a?");
  EXPECT_EQ(CodePageToUtf8("Ω\xFF", 65001), "Ω?");
}

TEST(CodePage, ConversionIntoACallersStringReplacesItsContent) {
  std::string out = "a much longer text that was there before";
  Utf8ToCodePage("Αβ", 1253, out);
  EXPECT_EQ(out, "\xC1\xE2");
  CodePageToUtf8("\xC1\xE2", 1253, out);
  EXPECT_EQ(out, "Αβ");
  Utf8ToCodePage("x", 1252, out);
  EXPECT_EQ(out, "");
}

TEST(CodePage, UnknownCodePageGivesEmptyResult) {
  EXPECT_FALSE(IsKnownCodePage(1252));
  EXPECT_TRUE(IsKnownCodePage(1253));
  EXPECT_EQ(Utf8ToCodePage("abc", 1252), "");
  EXPECT_EQ(CodePageToUtf8("abc", 1252), "");
  EXPECT_EQ(CodePageToWide("abc", 1252), u"");
  EXPECT_EQ(WideToCodePage(u"abc", 1252), "");
}

TEST(CodePage, AnsiWideHelpers) {
  std::u16string w = u"old";
  WideAssignAnsi(w, "Ένα");
  EXPECT_EQ(w, u"Ένα");
  EXPECT_EQ(WideToAnsi1253(u"Ένα €"), "Ένα €");
  EXPECT_EQ(WideToAnsi1253(u"Ένα 日"), "Ένα ?");  // only what Windows-1253 holds
}

// What bytes that hold Greek text are: a one-byte page's letters that happen to form valid UTF-8 are
// still that page's text; UTF-8 is taken where its Greek letters make nonsense in the one-byte page, and
// where they read as Greek letters both ways the doubt is said with both readings.
TEST(GreekBytes, TheMeaningDecidesNotTheDecoding) {
  struct Case {
    const char* text;  // written in the page below
    int page;          // 0: the text's own UTF-8 bytes
    int readAs;
    eGREEKBYTES reading;
    const char* asUtf8;
    const char* asOneByte;
  };
  const Case cases[] = {
      {"Β΄ Γ΄ Δ΄", kCpWindowsGreek, kCpWindowsGreek, eGREEKBYTES::OneByte, "", ""},
      {"Β° ΣΆ Ν± Τ² ΓΆ", kCpWindowsGreek, kCpWindowsGreek, eGREEKBYTES::OneByte, "", ""},
      {"ένα όλα όχι ώρα ΈΝΑ Ώρες ήδη", kCpDosGreek, kCpDosGreek, eGREEKBYTES::OneByte, "", ""},
      {"ΠΑΠΑΔΟΠΟΥΛΟΣ Ο.Ε.", kCpWindowsGreek, kCpWindowsGreek, eGREEKBYTES::OneByte, "", ""},
      {"plain text", kCpWindowsGreek, kCpWindowsGreek, eGREEKBYTES::OneByte, "", ""},
      {"Αθήνα", 0, kCpWindowsGreek, eGREEKBYTES::Utf8, "Α", "Ξ‘"},
      {"ώρα", 0, kCpDosGreek, eGREEKBYTES::Utf8, "ώ", "╧Ο"},
      {"ΞΈ", kCpWindowsGreek, kCpWindowsGreek, eGREEKBYTES::Doubt, "θ", "ΞΈ"},
      {"κι", 0, kCpWindowsGreek, eGREEKBYTES::Doubt, "κ", "ΞΊ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string bytes = c.page == 0 ? std::string(c.text) : Utf8ToCodePage(c.text, c.page);
    const sGREEKBYTES got = ReadGreekBytes(bytes, c.readAs);
    EXPECT_EQ(got.reading, c.reading);
    EXPECT_EQ(got.asUtf8, c.asUtf8);
    EXPECT_EQ(got.asOneByte, c.asOneByte);
  }
  // Not valid UTF-8 as a whole, yet holding UTF-8 Greek letters: UTF-8 with a damaged byte.
  EXPECT_TRUE(HoldsUtf8GreekLetters(std::string("Αθήνα") + "\xFF"));
  EXPECT_FALSE(HoldsUtf8GreekLetters(Utf8ToCodePage("ΠΑΠΑΔΟΠΟΥΛΟΣ Γεωργίου", kCpWindowsGreek)));
}

TEST(PrinterGolden, ByteTablesBothWays) {
  for (int type : {0, 2, 3, 4, 5}) {
    const auto to = Golden("printer" + std::to_string(type) + "_to_device.txt");
    const auto from = Golden("printer" + std::to_string(type) + "_from_device.txt");
    ASSERT_EQ(to.size(), 256u);
    ASSERT_EQ(from.size(), 256u);
    std::string all, allTo, allFrom;
    for (unsigned b = 0; b < 256; ++b) {
      all += Byte(b);
      allTo += Byte(to[b].second);
      allFrom += Byte(from[b].second);
      std::string s = Byte(b);
      ConvertPrinterCodePage(s, type);
      EXPECT_EQ(s, Byte(to[b].second)) << "type " << type << " towards the device, byte " << b;
      s = Byte(b);
      ConvertFromPrinterCodePage(s, type);
      EXPECT_EQ(s, Byte(from[b].second)) << "type " << type << " from the device, byte " << b;
    }
    std::string s = all;
    ConvertPrinterCodePage(s, type);
    EXPECT_EQ(s, allTo);
    s = all;
    ConvertFromPrinterCodePage(s, type);
    EXPECT_EQ(s, allFrom);
  }
}

TEST(PrinterGolden, GreekTableOneCharacterAtATime) {
  const auto to = Golden("greek_table_to_unicode.txt");
  ASSERT_EQ(to.size(), 256u);
  for (auto [byte, unit] : to) EXPECT_EQ(Cp1253ToUnicode(static_cast<unsigned char>(byte)), unit) << byte;
  for (auto [unit, byte] : Golden("greek_table_from_unicode.txt"))
    EXPECT_EQ(UnicodeToCp1253(static_cast<char16_t>(unit)), byte) << std::hex << unit;
}

TEST(PrinterCodePage, Examples) {
  std::string s = "\x80\xC4\xF1";
  ConvertFromPrinterCodePage(s, 0);
  EXPECT_EQ(s, "\xC1*\xB1");

  s = "abgABG";
  ConvertFromPrinterCodePage(s, 4);
  EXPECT_EQ(s, Utf8ToCodePage("ΑΒΓABG", 1253));
  s = Utf8ToCodePage("ΑΒΓά", 1253);
  ConvertPrinterCodePage(s, 4);
  EXPECT_EQ(s, "abg*");
  s = Utf8ToCodePage("ΓΩ", 1253);
  ConvertPrinterCodePage(s, 5);
  EXPECT_EQ(s, "cx");

  for (int type : {1, -1, 9, 100}) {
    s = "\xC1\x80z";
    ConvertPrinterCodePage(s, type);
    EXPECT_EQ(s, "\xC1\x80z") << type;
    ConvertFromPrinterCodePage(s, type);
    EXPECT_EQ(s, "\xC1\x80z") << type;
  }
  s.clear();
  ConvertPrinterCodePage(s, 7);
  EXPECT_EQ(s, "");
}

TEST(PrinterCodePage, UnicodeAndUtf8Types) {
  std::string s = "A\xC1";
  ConvertPrinterCodePage(s, 7);
  EXPECT_EQ(s, std::string("A\0\x91\x03", 4));
  ConvertFromPrinterCodePage(s, 7);
  EXPECT_EQ(s, "A\xC1");
  s = std::string("A\0\x91", 3);  // an odd last byte is dropped
  ConvertFromPrinterCodePage(s, 7);
  EXPECT_EQ(s, "A");

  s = Utf8ToCodePage("Ωa€", 1253);
  ConvertPrinterCodePage(s, 8);
  EXPECT_EQ(s, "Ωa€");
  s = "a\u200Bb€Ω";
  ConvertFromPrinterCodePage(s, 8);
  EXPECT_EQ(s, "ab\x80\xD9");
  s = "\xC1z";  // undecodable byte: "?" and on
  ConvertFromPrinterCodePage(s, 8);
  EXPECT_EQ(s, "?z");
  s = "a😀b";  // one character outside 16 bits: one replacement mark, in UTF-8 and in UTF-16
  ConvertFromPrinterCodePage(s, 8);
  EXPECT_EQ(s, "a_b");
  s = std::string("a\0\x3D\xD8\x00\xDE" "b\0", 8);
  ConvertFromPrinterCodePage(s, 7);
  EXPECT_EQ(s, "a_b");
  s = std::string("\x3D\xD8" "b\0", 4);  // a lone first half is one mark too, and what follows stays
  ConvertFromPrinterCodePage(s, 7);
  EXPECT_EQ(s, "_b");

  // Zero bytes inside device data cut nothing off.
  s = std::string("\x1B\0\xC1", 3);
  ConvertPrinterCodePage(s, 8);
  EXPECT_EQ(s, std::string("\x1B\0Α", 4));
  s = std::string("a\0Ω", 4);
  ConvertFromPrinterCodePage(s, 8);
  EXPECT_EQ(s, "a\xD9");  // the zero maps to 0 and is dropped, as zero-width marks are
}

TEST(PrinterCodePage, BufferFunctionsIgnoreNullAndEmpty) {
  char b[4] = {'\xC1', 0, 0, 0};
  Cp1253ToDos737(nullptr, 3);
  Cp1253ToDos737(b, 0);
  Cp1253ToDos737(b, -1);
  EXPECT_EQ(b[0], '\xC1');
  EXPECT_EQ(Utf8ToPrinterBytes(nullptr, 1), 0);
  EXPECT_EQ(WideToCp1253Bytes(b, 0), 0);
}

TEST(PrinterCodePage, Cp1253ToUtf8InPlaceRespectsCapacity) {
  char buf[8] = "\xC1\xC2z";
  EXPECT_EQ(Cp1253ToUtf8InPlace(buf, 3, sizeof buf), 5);
  EXPECT_STREQ(buf, "ΑΒz");
  char small[5] = "\xC1\xC2z";
  EXPECT_EQ(Cp1253ToUtf8InPlace(small, 3, sizeof small), -1);  // 5 bytes and the zero do not fit
  EXPECT_STREQ(small, "");
}

TEST(CustomCharMap, FirstMatchWinsAndOnly256Lines) {
  char tmpl[] = "/tmp/qb_custom_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::string file = (dir / "custom.txt").string();
  {
    std::ofstream out(file, std::ios::binary);
    out << "65 66\r\n65 67\n";
    for (int i = 2; i < 256; ++i) out << "1 1\n";
    out << "90 91\n";  // line 257: never read
  }
  CustomCharMap map = ReadCustomCharMap(file);
  EXPECT_EQ(map.fromDevice['A'], 'B');
  EXPECT_EQ(map.toDevice['B'], 'A');
  EXPECT_EQ(map.toDevice['C'], 'A');
  EXPECT_EQ(map.fromDevice['Z'], 'Z');
  EXPECT_EQ(map.fromDevice['x'], 'x');

  {
    std::ofstream out(file, std::ios::binary);
    out << "x\n300\n-1 321\n  7 8 9\n";
  }
  map = ReadCustomCharMap(file);
  EXPECT_EQ(map.fromDevice[0], 0);       // "x": the pair 0 0
  EXPECT_EQ(map.fromDevice[44], 0);      // 300 reduced to 44, second value 0
  EXPECT_EQ(map.fromDevice[255], 65);    // -1 and 321 reduced to their low 8 bits
  EXPECT_EQ(map.fromDevice[7], 8);
  map = ReadCustomCharMap((dir / "missing.txt").string());
  for (int b = 0; b < 256; ++b) EXPECT_EQ(map.fromDevice[b], b);
  fs::remove_all(dir);
}

TEST(CustomCharMap, ProcessMapComesFromTheProgramFolder) {
  // Each test runs in a process of its own, so this one is the first use of both directions.
  const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / "custom.txt";
  if (fs::exists(file)) GTEST_SKIP() << "a custom.txt already lies beside the test program";
  std::ofstream(file) << "65 66\n";
  std::string s = "AB";
  ConvertFromPrinterCodePage(s, 6);
  std::string t = "AB";
  ConvertPrinterCodePage(t, 6);
  fs::remove(file);
  EXPECT_EQ(s, "BB");
  EXPECT_EQ(t, "AA");
  std::ofstream(file) << "65 67\n";  // later changes are not seen
  s = "A";
  ConvertFromPrinterCodePage(s, 6);
  fs::remove(file);
  EXPECT_EQ(s, "B");
}

TEST(GreekToLatinLookalikes, ReplacesOnlyTheLookalikeCapitals) {
  std::string s = "ΚΑΦΕ";
  GreekToLatinLookalikes(s);
  EXPECT_EQ(s, "KAΦE");
  s = "ΑΒΕΖΗΙΚΜΝΟΡΤΥΧ αβ ΓΔ Ά x";
  GreekToLatinLookalikes(s);
  EXPECT_EQ(s, "ABEZHIKMNOPTYX αβ ΓΔ Ά x");
  s = "\xCE";
  GreekToLatinLookalikes(s);
  EXPECT_EQ(s, "\xCE");
}

TEST(CodePage, StandInCharactersEncodeAsTheCharacterTheyStandFor) {
  EXPECT_EQ(CodePageToUtf8(Utf8ToCodePage("Τι;\u037E ά\u1F71 \u0387 \u2126", 1253), 1253), "Τι;; άά · Ω");
}

TEST(CodePage, LongTextsAcrossInternalBlocksMatchCharacterByCharacter) {
  // Characters of one to four bytes and faulty bytes at every offset against the block edges.
  const std::string pieces[] = {"a", "Ω", "€", "😀", "\xCE", " ", "ΐ", "\xE2\x82", "x"};
  for (std::size_t shift = 0; shift < 5; ++shift) {
    std::string text(shift, 'z');
    std::string expected(shift, 'z');
    std::uint32_t seed = 7 + static_cast<std::uint32_t>(shift);
    while (text.size() < 40000) {
      seed = seed * 1103515245u + 12345u;
      const std::string& p = pieces[(seed >> 16) % std::size(pieces)];
      text += p;
      expected += Utf8ToCodePage(p, 1253);
    }
    const std::string bytes = Utf8ToCodePage(text, 1253);
    ASSERT_EQ(bytes, expected) << shift;
    std::string back;
    for (char c : bytes) back += CodePageToUtf8(std::string(1, c), 1253);
    EXPECT_EQ(CodePageToUtf8(bytes, 1253), back) << shift;
  }
}

// What a job's letters read as: every letter and sign a Greek document prints, written in the job's code
// page, comes out as the same letter in Windows-1253, and goes back to the device as the same letter.
TEST(PrinterCodePage, LettersReadAsTheSameLetterIn1253) {
  const std::string letters =
      "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ αβγδεζηθικλμνξοπρσςτυφχψω άέήίόύώϊϋΐΰ ΆΈΉΊΌΎΏΪΫ € « » · ΄ ΅ ½ £ © ° ± ² § ¦ ¨ "
      "\u00A0 Άθροισμα Άνευ Φ.Π.Α.";
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < letters.size();) {
    const std::size_t start = i;
    utf8::Decode(letters, i);
    characters.push_back(letters.substr(start, i - start));
  }
  struct Page {
    int type;
    const char* name;
    int codePage;  // 0: a Unicode form
  };
  for (const Page page : {Page{0, "DOS 737", kCpDosGreek}, Page{2, "DOS 869", kCpDosGreek2}, Page{7, "UTF-16", 0},
                          Page{8, "UTF-8", 0}}) {
    int carried = 0;
    for (const std::string& c : characters) {
      const std::string expected = Utf8ToCodePage(c, kCpWindowsGreek);
      ASSERT_EQ(expected.size(), 1u) << c;
      std::string source;
      if (page.type == 8) {
        source = c;
      } else if (page.type == 7) {
        for (char16_t unit : Utf8ToWide(c)) source += Byte(unit & 0xFF) + Byte(unit >> 8);
      } else {
        source = Utf8ToCodePage(c, page.codePage);
        if (source == "?" || CodePageToUtf8(source, page.codePage) != c) continue;  // the page lacks it
      }
      ++carried;
      std::string read = source;
      ConvertFromPrinterCodePage(read, page.type);
      EXPECT_EQ(CodePageToUtf8(read, kCpWindowsGreek), c) << page.name << " reads " << c << " wrong";
      std::string written = expected;
      ConvertPrinterCodePage(written, page.type);
      EXPECT_EQ(written, source) << page.name << " writes " << c << " wrong";
    }
    EXPECT_GE(carried, 80) << page.name;
  }
}

// Every byte of the DOS pages: its character in Windows-1253, or the stated replacement where 1253 has
// none (box drawing "*", the nearest sign for the rest); unassigned bytes pass unchanged.
TEST(PrinterCodePage, EveryDosByteHasItsLetterOrAStatedReplacement) {
  const std::map<std::string, std::string> replacements = {
      {"≥", ">"}, {"≤", "<"}, {"÷", ":"}, {"≈", "~"}, {"∙", "·"}, {"ⁿ", "n"}, {"√", "*"}, {"■", "*"},
      {"‘", "΄"}, {"’", "΄"}, {"\u00AD", "-"}};
  for (const auto& [type, codePage] : {std::pair{0, kCpDosGreek}, std::pair{2, kCpDosGreek2}}) {
    for (unsigned b = 0x80; b < 0x100; ++b) {
      std::string read = Byte(b);
      ConvertFromPrinterCodePage(read, type);
      const std::string character = CodePageToUtf8(Byte(b), codePage);
      std::string expected;
      char32_t cp = 0;
      if (!character.empty()) {
        std::size_t at = 0;
        cp = utf8::Decode(character, at);
      }
      if (character.empty() || character == "?" || cp == 0xFFFD) {
        expected = Byte(b);  // no character on the device
      } else if (cp >= 0x2500 && cp <= 0x259F) {
        expected = "*";
      } else if (const auto it = replacements.find(character); it != replacements.end()) {
        expected = Utf8ToCodePage(it->second, kCpWindowsGreek);
      } else {
        expected = Utf8ToCodePage(character, kCpWindowsGreek);
      }
      EXPECT_EQ(read, expected) << "type " << type << " byte " << std::hex << b << " (" << character << ")";
    }
  }
}

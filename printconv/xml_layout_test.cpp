#include "printconv/xml_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_ops.h"
#include "tests/support/temp_root.h"

namespace {

std::string Records(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) TDataModule1::WritePair(out, key, value);
  return out;
}

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

cXMLSPECMAP Spec(const std::vector<std::pair<std::string, std::string>>& pairs) {
  cXMLSPECMAP spec;
  ReadSpecRecords(Records(pairs), spec);
  return spec;
}

// Lines of one part's current page after placing texts with positions given as spec values.
std::vector<std::string> Placed(const std::vector<std::pair<std::string, std::string>>& placements) {
  TDataModule1 converter;
  int n = 0;
  for (const auto& [text, where] : placements) {
    const cXMLSPECMAP spec = Spec({{"k", where}});
    converter.PlaceText("key" + std::to_string(n++), text, spec.at("k"));
  }
  return converter.Parts[0].Pages.back();
}

const std::string kLayoutDir = QB_TESTDATA_DIR "/printjobs/";

}  // namespace

TEST(Xml2Bin, RecordsOfElementsAttributesEndsAndLeadingLines) {
  TempRoot root;
  const std::string path = root / "job.xml";
  WriteWholeFile(path,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- before -->\n\r\n"
                 "<R a=\"1\" b=\"&#x3B1;\"><L>x &amp; y</L><M><N>\xce\xb1</N><E/></M>mixed<C><![CDATA[<z>]]></C></R>\n"
                 "<!-- trailing comment that makes the XML longer than its records -->");
  XmlFileToBin(path);
  const std::string expected = Records({{"e", "<!-- before -->"}, {"e", ""}, {"nR", ""}, {"nR\tpa", "1"}, {"nR\tpb", "\xe1"},
                      {"nR\tnL", "x & y"}, {"cR\tnL", ""}, {"nR\tnM", ""}, {"nR\tnM\tnN", "\xe1"},
                      {"cR\tnM\tnN", ""}, {"nR\tnM\tnE", ""}, {"cR\tnM\tnE", ""}, {"cR\tnM", ""},
                      {"nR\tn", ""}, {"cR\tn", ""}, {"nR\tnC", "<z>"}, {"cR\tnC", ""}, {"cR", ""}});
  // The layout by hand for the first two records: length, bytes, length, bytes; 0 stands for empty.
  EXPECT_EQ(expected.substr(0, 29), Le32(1) + "e" + Le32(15) + "<!-- before -->" + Le32(1) + "e");
  EXPECT_EQ(expected.substr(29, 4), Le32(0));
  // The whole file is the records: nothing of the longer XML stays behind them.
  EXPECT_EQ(ReadWholeFile(path), expected);
}

// The lines before the root are records "e" of their own, the declaration's left aside, whatever way the
// document begins; the root's own line is not one of them, nor is what follows it.
TEST(Xml2Bin, LinesBeforeTheRoot) {
  TempRoot root;
  const std::string path = root / "job.xml";
  const std::string r = Records({{"nR", ""}, {"nR\tnA", "1"}, {"cR\tnA", ""}, {"cR", ""}});
  std::string utf16;
  for (const char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<!-- c -->\r\n<R><A>1</A></R>"))
    utf16 += {c, '\0'};
  struct Case {
    const char* what;
    std::string xml, records;
  };
  const Case cases[] = {
      {"the document on one line", "<?xml version=\"1.0\"?><R><A>1</A></R>", r},
      {"the root indented on its line", "<?xml version=\"1.0\"?>\n  <R>\n<A>1</A>\n</R>\n", r},
      {"a comment before the root on its line", "<?xml version=\"1.0\"?>\n<!-- c --><R><A>1</A></R>", r},
      {"no declaration", "<R>\n<A>1</A>\n</R>\n", r},
      {"a blank line before the declaration", "\r\n<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<R><A>1</A></R>",
       Records({{"e", "<!-- c -->"}}) + r},
      {"after the UTF-8 mark", "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- c -->\n<R><A>1</A></R>",
       Records({{"e", "<!-- c -->"}}) + r},
      {"in UTF-16", "\xff\xfe" + utf16, Records({{"e", "<!-- c -->"}}) + r},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path, c.xml);
    XmlFileToBin(path);
    EXPECT_EQ(ReadWholeFile(path), c.records) << c.what;
  }
}

TEST(Xml2Bin, UnreadableXmlStaysAsItIs) {
  TempRoot root;
  for (const std::string xml : {"<?xml version=\"1.0\"?>\n<R><open></R>", "<?xml version=\"1.0\"?>\n", ""}) {
    WriteWholeFile(root / "bad.xml", xml);
    XmlFileToBin(root / "bad.xml");
    EXPECT_EQ(ReadWholeFile(root / "bad.xml"), xml);
  }
  XmlFileToBin(root / "missing.xml");
  EXPECT_FALSE(platform::FileExists(root / "missing.xml"));
  // Nesting beyond the limit is refused before anything recursive runs on it.
  std::string deep = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  WriteWholeFile(root / "deep.xml", deep);
  XmlFileToBin(root / "deep.xml");
  EXPECT_EQ(ReadWholeFile(root / "deep.xml"), deep);
}

// A key names every ancestor, so a deep document's full keys grow with the square of its depth: the records
// leave out keys longer than the layout's longest, which no layout key can match, and stay in proportion
// to the XML.
TEST(Xml2Bin, KeysLongerThanTheLayoutCanMatchAreLeftOut) {
  TempRoot root;
  const std::string name(200, 'd');
  std::string deep = "<?xml version=\"1.0\"?>\n<R><L>kept</L>";
  for (int i = 0; i < 1000; ++i) deep += "<" + name + " a=\"1\">";
  deep += "x";
  for (int i = 0; i < 1000; ++i) deep += "</" + name + ">";
  deep += "</R>";
  WriteWholeFile(root / "deep.xml", deep);
  const cXMLSPECMAP spec = Spec({{"nR\tnL", "0;1;1;0"}, {"nR\tn" + name + "\tn" + name, "0;2;1;0"}});
  XmlFileToBin(root / "deep.xml", LongestSpecKey(spec));
  const std::string records = ReadWholeFile(root / "deep.xml");
  ASSERT_TRUE(IsRecordData(records));
  EXPECT_LT(records.size(), deep.size());
  // The keys up to the layout's longest are all there, in their order; the deeper ones are not.
  const std::string level1 = "nR\tn" + name, level2 = level1 + "\tn" + name;
  EXPECT_EQ(records, Records({{"nR", ""}, {"nR\tnL", "kept"}, {"cR\tnL", ""}, {level1, ""}, {level1 + "\tpa", "1"},
                              {level2, ""}, {"c" + level2.substr(1), ""}, {"c" + level1.substr(1), ""}, {"cR", ""}}));

  // An attribute's key is held to the limit on its own.
  WriteWholeFile(root / "small.xml", "<?xml version=\"1.0\"?>\n<R><A><B x=\"2\">v</B></A></R>");
  XmlFileToBin(root / "small.xml", 8);
  EXPECT_EQ(ReadWholeFile(root / "small.xml"),
            Records({{"nR", ""}, {"nR\tnA", ""}, {"nR\tnA\tnB", "v"}, {"cR\tnA\tnB", ""}, {"cR\tnA", ""}, {"cR", ""}}));
}

TEST(XmlSpec, RecordsToPositions) {
  const cXMLSPECMAP spec = Spec({{"a", "2;;5;10"}, {"b", "1;2;3;-4"}, {"c", ""}, {"", "1;1;1"}, {"d", "x;7"},
                                 {"b", "0;9;9;9;99"}, {"e", ";;;3"}});
  EXPECT_EQ(spec.size(), 5u);
  EXPECT_EQ(spec.at("a"), (cXMLPOS{2, 5, 10, 0}));
  EXPECT_EQ(spec.at("b"), (cXMLPOS{0, 9, 9, 9}));  // the later record wins
  EXPECT_EQ(spec.at("c"), (cXMLPOS{0, 0, 0, 0}));
  EXPECT_EQ(spec.at("d"), (cXMLPOS{0, 7, 0, 0}));
  EXPECT_EQ(spec.at("e"), (cXMLPOS{3, 0, 0, 0}));

  // A torn record ends the reading; what came before stays.
  std::string torn = Records({{"k1", "0;1;1"}, {"k2", "0;2;2"}});
  for (std::size_t cut : {torn.size() - 1, torn.size() - 6, torn.size() - 9}) {
    cXMLSPECMAP partial;
    ReadSpecRecords(std::string_view(torn).substr(0, cut), partial);
    EXPECT_EQ(partial.size(), 1u) << cut;
  }
  cXMLSPECMAP huge;
  ReadSpecRecords(Le32(0xffffffff) + "abc", huge);
  EXPECT_TRUE(huge.empty());

  TempRoot root;
  cXMLSPECMAP loaded;
  EXPECT_FALSE(XmlLoadSpecMap(root / "none.xms", loaded, true));
  WriteWholeFile(root / "s.xms", torn.substr(0, torn.size() - 1));
  EXPECT_TRUE(XmlLoadSpecMap(root / "s.xms", loaded, false));
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_EQ(SpecRootKey(Spec({{"_lpp", "0;3"}, {"nB", ""}, {"nA\tnX", ""}})), "nA\tnX");
  EXPECT_EQ(SpecRootKey(Spec({{"_lpp", "0;3"}})), "");
}

TEST(PlaceText, WidthsColumnsAndLimits) {
  using L = std::vector<std::string>;
  EXPECT_EQ(Placed({{"ABCDEFG", "0;1;1;5"}}), L{"ABCDE"});
  EXPECT_EQ(Placed({{"AB", "0;1;1;5"}}), L{"   AB"});
  EXPECT_EQ(Placed({{"AB", "0;1;1;-5"}, {"C", "0;1;7"}}), L{"AB    C"});
  EXPECT_EQ(Placed({{"abcd", "0;1;1"}, {"X", "0;1;10"}}), L{"abcd     X"});   // 5 blanks before column 10
  EXPECT_EQ(Placed({{"abcdefgh", "0;1;1"}, {"XYZ", "0;1;3"}}), L{"abXYZfgh"});  // overwrites from column 3
  EXPECT_EQ(Placed({{"abcd", "0;1;1"}, {"XYZ", "0;1;3"}}), L{"abXYZ"});          // and grows the line
  EXPECT_EQ(Placed({{"abcd", "0;1;1"}, {"X", "0;1;5"}}), L{"abcdX"});
  EXPECT_EQ(Placed({{"x", "0;3;2"}}), (L{"", "", " x"}));
  // Nothing is placed for part 5, line 0, column 16001 or an empty text.
  EXPECT_EQ(Placed({{"x", "5;1;1"}, {"x", "0;0;1"}, {"x", "0;1;16001"}, {"", "0;1;1"}, {"x", "-1;1;1"}}), L{});
  // A width beyond the widest place is held there.
  EXPECT_EQ(Placed({{"x", "0;1;1;2147483647"}})[0].size(), 16000u);
  EXPECT_EQ(Placed({{"x", "0;1;1;-2147483648"}})[0].size(), 16000u);

  TDataModule1 converter;
  const cXMLPOS pos{2, 1, 1, 0};
  converter.PlaceText("k", "one", pos);
  converter.PlaceText("other", "!", cXMLPOS{2, 1, 5, 0});
  converter.PlaceText("k", "two", pos);  // the same key again starts the next item
  ASSERT_EQ(converter.Parts[2].Pages.size(), 2u);
  EXPECT_EQ(converter.Parts[2].Pages[0], std::vector<std::string>{"one !"});
  EXPECT_EQ(converter.Parts[2].Pages[1], std::vector<std::string>{"two"});
  converter.PlaceOnPage("9", 7, pos);  // no such page: nothing
  EXPECT_EQ(converter.Parts[2].Pages.size(), 2u);
}

// A value is cut to its place only where the cut drops no digit: one that would lose digits stops the
// conversion with its key and value, whatever letters stand around its figure (a description's weight, a
// total written with its currency or its label), and the layout's own page and item numbers are written
// whole.
TEST(PlaceText, AFigureIsNeverCutToItsFirstDigits) {
  struct Case {
    const char* what;
    std::string key, text, where;
    std::string placed;   // the line, when placed
    std::string failure;  // else the reason
  };
  const std::string wide = " is wider than its place of ";
  const Case cases[] = {
      {"a description cut between words", "nR\tnI\tpName", "Coffee of the house", "2;1;1;8", "Coffee o", ""},
      {"letters after the figure are cut", "nR\tnT", "1234567.50 EUR", "2;1;1;12", "1234567.50 E", ""},
      {"a figure", "nR\tnA", "123456789.40", "2;1;1;8", "",
       "R/A: the value \"123456789.40\"" + wide + "8 columns (line 1, column 1), and its digits are not cut"},
      {"a description's weight", "nR\tnI\tpCode", "Tea 250g", "2;2;1;-6", "",
       "R/I/@Code: the value \"Tea 250g\"" + wide + "6 columns (line 2, column 1), and its digits are not cut"},
      {"a total with its currency", "nR\tnT", "EUR 1234567.50", "2;1;1;12", "",
       "R/T: the value \"EUR 1234567.50\"" + wide + "12 columns (line 1, column 1), and its digits are not cut"},
      {"a figure after its label", "nR\tnT", "\xd3\xfd\xed\xef\xeb\xef: 1.234,56", "2;1;1;12", "",
       "R/T: the value \"Σύνολο: 1.234,56\"" + wide + "12 columns (line 1, column 1), and its digits are not cut"},
  };
  for (const Case& c : cases) {
    TDataModule1 converter;
    const cXMLSPECMAP spec = Spec({{"k", c.where}});
    converter.PlaceText(c.key, c.text, spec.at("k"));
    EXPECT_EQ(converter.Failure, c.failure) << c.what;
    if (c.failure.empty()) {
      EXPECT_EQ(converter.Parts[2].Pages[0].back(), c.placed) << c.what;
    }
  }

  const cXMLSPECMAP spec = Spec({{"k", "2;1;1;8"}, {"n", "2;1;12;-3"}});
  TDataModule1 converter;
  converter.PlaceText("nR\tnI\tpName", "Coffee of the house", spec.at("k"));
  converter.PlaceOnPage("12345", 0, spec.at("n"));
  EXPECT_EQ(converter.Failure, "");
  EXPECT_EQ(converter.Parts[2].Pages[0], std::vector<std::string>{"Coffee o   12345"});
}

// The pages before the one in hand are kept packed, past a few megabytes in a file without a name in the
// folder given: read back as they were placed, changed in place, counted as text, and nothing is left in
// the folder.
TEST(PartPages, KeptPagesReadBackAsPlaced) {
  TempRoot root;
  for (const bool inFolder : {false, true}) {
    cPARTPAGES pages;
    if (inFolder) pages.SpoolIn(root.Path());
    const auto page = [](std::size_t i) {
      return std::vector<std::string>{"item " + std::to_string(i), "", std::string(i % 70, 'x'), std::string(1, '\n')};
    };
    uint64_t bytes = 0;
    const std::size_t count = 100000;  // some 6 MB packed
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) pages.emplace_back();
      pages.back() = page(i);
      bytes += cPARTPAGES::PageBytes(page(i));
    }
    ASSERT_EQ(pages.size(), count);
    EXPECT_EQ(pages.Bytes(), bytes);
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, count / 2, count - 2, count - 1})
      EXPECT_EQ(pages[i], page(i)) << i;
    // Every page in order, as the text is written, and back from the end.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += pages[i] != page(i);
    for (std::size_t i = count; i-- > count - 1000;) wrong += pages[i] != page(i);
    EXPECT_EQ(wrong, 0u) << inFolder;
    // A kept page changed, and the one in hand.
    EXPECT_EQ(pages.Change(3, [](std::vector<std::string>& lines) {
      lines[1] = "12,40";
      return uint64_t{5};
    }), 5u);
    EXPECT_EQ(pages[3], (std::vector<std::string>{"item 3", "12,40", "xxx", "\n"}));
    EXPECT_EQ(pages[4], page(4));
    pages.Change(count - 1, [](std::vector<std::string>& lines) { return lines.push_back("end"), uint64_t{0}; });
    EXPECT_EQ(pages.back().back(), "end");
    EXPECT_EQ(pages.Bytes(), bytes + 5 + 5);
    EXPECT_EQ(pages.Error(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(root.Path())) << inFolder;
  }
}

TEST(XmlToText, InvoiceOverSeveralPages) {
  TempRoot root;
  const std::string job = root / "job.tax";
  platform::CopyFile(kLayoutDir + "layout_invoice.xml", job, false);
  XmlFileToBin(job);
  cXMLSPECMAP spec;
  ASSERT_TRUE(XmlLoadSpecMap(kLayoutDir + "layout_invoice.xms", spec, false));
  ASSERT_TRUE(XmlToText(job, root / "job.txt", spec));
  EXPECT_EQ(ReadWholeFile(root / "job.txt"), ReadWholeFile(kLayoutDir + "layout_invoice.expected.txt"));
}

TEST(XmlToText, OneOutputPageAndMissingFixedTextElement) {
  TempRoot root;
  const std::string records = root / "r.bin";
  WriteWholeFile(records, Records({{"nR", ""}, {"nR\tnI", "a"}, {"nR\tnI", "b"}, {"cR", ""}}));
  const std::vector<std::pair<std::string, std::string>> base = {
      {"nR", ""}, {"nR\tnI", "2;1;5"}, {"nR\tn__DunmarkPageNo__", "1;1;1"}, {"nR\tn__DunmarkLineNo__", "2;1;1"},
      {"nR\tn__DunmarkFixedText__", ""}, {"nR\tn__DunmarkFixedText__\tpEND", "4;1;1"}};
  // Without "_lpp" the body is written whole, without item numbers; the page number shows 1.
  ASSERT_TRUE(XmlToText(records, root / "a.txt", Spec(base)));
  EXPECT_EQ(ReadWholeFile(root / "a.txt"), "\r\n1\r\n\r\n    a\r\n    b\r\n\r\n\r\nEND\r\n");
  // Both items fit on one page of 5: the same.
  auto five = base;
  five.push_back({"_lpp", "0;5"});
  ASSERT_TRUE(XmlToText(records, root / "b.txt", Spec(five)));
  EXPECT_EQ(ReadWholeFile(root / "b.txt"), ReadWholeFile(root / "a.txt"));
  // Fixed-text keys without their element place nothing.
  auto noFixed = base;
  noFixed.erase(noFixed.begin() + 4);
  ASSERT_TRUE(XmlToText(records, root / "c.txt", Spec(noFixed)));
  EXPECT_EQ(ReadWholeFile(root / "c.txt"), "\r\n1\r\n\r\n    a\r\n    b\r\n\r\n\r\n");
}

TEST(XmlToText, DamagedRecordFiles) {
  TempRoot root;
  const cXMLSPECMAP spec = Spec({{"nR", ""}, {"nR\tnI", "0;1;1"}});
  EXPECT_FALSE(XmlToText(root / "missing.bin", root / "t.txt", spec));
  const std::string good = Records({{"nR\tnI", "abc"}});
  WriteWholeFile(root / "torn.bin", good.substr(0, good.size() - 1));
  EXPECT_FALSE(XmlToText(root / "torn.bin", root / "t.txt", spec));
  // A length not below the file size reads as an empty text without bytes.
  WriteWholeFile(root / "long.bin", Le32(1000) + Le32(0));
  EXPECT_TRUE(XmlToText(root / "long.bin", root / "t.txt", spec));
  EXPECT_FALSE(XmlToText(root / "r.bin", root / "no/folder/t.txt", spec));
}

/*
 * Tests the line filters, the marker filter and the keeping of the source XML on real files in a
 * temporary folder. The LineFilter fixture gives each test a converter over job.tax and job.928; a
 * test writes job.928, runs one filter and checks the field map and, for the marker filter, the
 * files left behind. MarkerFilter adds a settings file with one cashier and a known job.tax. Since
 * the settings live in Env(), which outlasts a test, what a test changes there is put back or
 * cleared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "printconv/convert.h"
#include "printconv/esend_fields.h"
#include "printconv/marker_filter.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

// A converter whose converted text holds the given lines (CR LF each, Windows-1253).
class LineFilter : public ::testing::Test {
 protected:
  void SetUp() override { conv = std::make_unique<TConvert>(&job, root / "job.tax", root / "job.928"); }
  // Takes UTF-8 so that the tests stay readable and stores Windows-1253, the code page
  // ReadTextLines decodes from.
  void Text(const std::string& utf8) { WriteWholeFile(root / "job.928", Utf8ToCodePage(utf8, kCpWindowsGreek)); }
  void Fixture(const std::string& name) {
    std::filesystem::copy_file(std::string(QB_TESTDATA_DIR) + "/printjobs/" + name, root / "job.928");
  }

  // The order matters: members are destroyed in reverse, so conv goes before the job whose address
  // it was given, and the folder goes last.
  TempRoot root;
  cEPAR job;
  std::unique_ptr<TConvert> conv;
  cESENDMAP fields;
};

}  // namespace

TEST_F(LineFilter, ProviderKeyLineNearestTheEndWithSevenTokens) {
  // From the end, "last" has no "@" and "@x 1 2 3 4 5" has only six tokens, so the line "@ 1 2 3 4
  // 5 6" is taken before the fuller one above it.
  Text("text\r\n@20230501 3 1000 094019245 800000000 ABC12345 CARD9  \r\n@ 1 2 3 4 5 6\r\n"
       "@x 1 2 3 4 5\r\nlast\r\n");
  ASSERT_TRUE(conv->process_provider(fields));
  EXPECT_EQ(fields[5], "");  // a first token of "@" alone
  EXPECT_EQ(fields[6], "1");
  EXPECT_EQ(fields[4], "6");

  // The last line has eight tokens, one too many, so the search moves up to the first.
  Text("@20230501 3 1000 094019245 800000000 ABC12345 CARD9\r\n@a b c d e f g h\r\n");
  fields.clear();
  ASSERT_TRUE(conv->process_provider(fields));
  // Comparing the whole map also proves that no field beyond these seven is written.
  const cESENDMAP expected{{1, "094019245"}, {2, "800000000"}, {3, "ABC12345"}, {4, "CARD9"},
                           {5, "20230501"},  {6, "3"},         {7, "1000"}};
  EXPECT_EQ(fields, expected);

  Text("no key line\r\n");
  fields.clear();
  EXPECT_FALSE(conv->process_provider(fields));
  EXPECT_TRUE(fields.empty());
  // A missing file must give false just as a text without a key line does.
  std::filesystem::remove(root / "job.928");
  EXPECT_FALSE(conv->process_provider(fields));
}

TEST_F(LineFilter, PosLineForms) {
  const std::string id = "123456789012345678901234";
  struct Case {
    std::string line;
    std::map<int, std::string> expected;  // fields checked; "<unset>" for a field that must be missing
  };
  // The cases cover full and short lines, a bracket that is closed, unclosed or first on the line,
  // and ids of 23, 24 and 25 digits. In "@@@173 (x);" plus an id, the part between ")" and ";" is
  // empty, so field 51 stays unset even though a valid id follows.
  const Case cases[] = {
      {"@@@173;42;x;A;800000000;10;20;0;0;0;a;b;c;2.4;4.8;0;0;d;e;f;g;37.2",
       {{9, "173"}, {11, "42"}, {10, "A"}, {2, "800000000"}, {13, "20"}, {18, "4.8"}, {21, "37.2"}, {51, "<unset>"}}},
      {"@@@173;42", {{9, "173"}, {11, "42"}, {21, ""}}},
      {"@@@173;42 (card 12,50) " + id + ";x", {{9, "173"}, {11, "42"}, {52, "(card 12,50)"}, {51, id}}},
      {"@@@173;42 (card", {{9, "173"}, {52, "<unset>"}, {51, "<unset>"}}},
      {"@@@(card);9", {{9, ""}, {21, ""}, {52, "(card)"}, {51, "<unset>"}}},
      {"@@@173 (card) 9 ;y", {{9, "173"}, {51, "9"}}},
      {"@@@173 (x);" + id, {{9, "173"}, {51, "<unset>"}}},
      {"@@@173;42 " + id + " " + id + "9 " + id, {{9, "173"}, {11, "42"}, {51, id}}},
      {"@@@173;42 " + id.substr(1), {{11, "42 " + id.substr(1)}, {51, "<unset>"}}},
      {"@@@173;42 " + id + "5", {{11, "42 " + id + "5"}, {51, "<unset>"}}},
  };
  for (const Case& c : cases) {
    // The older marker line above must lose to the case's own line, and the printed line below
    // must be skipped.
    Text("@@@older;1\r\n" + c.line + "\r\nprinted\r\n");
    fields.clear();
    ASSERT_TRUE(conv->process_filter_POS("A", {}, fields)) << c.line;
    for (const auto& [n, v] : c.expected) {
      if (v == "<unset>") EXPECT_EQ(fields.count(n), 0u) << c.line << " field " << n;
      else EXPECT_EQ(fields[n], v) << c.line << " field " << n;
    }
    EXPECT_EQ(fields.count(3), 0u);  // ignored positions are never written
  }
  Text("no marker\r\n");
  fields.clear();
  EXPECT_FALSE(conv->process_filter_POS("A", {}, fields));
}

// The converted text lies in the job's folder, which others may write: the stages that read it back take it
// only as a plain file of that name, never another file of the converting account's through a link there.
TEST_F(LineFilter, TheTextIsNotReadThroughALink) {
  const std::string other = root / "other.928";
  // The linked file would satisfy both filters, so a false result can only come from the refusal
  // to follow the link.
  WriteWholeFile(other, "@20230501 3 1000 094019245 800000000 ABC12345 CARD9\r\n@@@173;42\r\n");
  ASSERT_EQ(::symlink(other.c_str(), (root / "job.928").c_str()), 0);
  EXPECT_FALSE(conv->process_provider(fields));
  EXPECT_FALSE(conv->process_filter_POS("A", {}, fields));
  EXPECT_TRUE(fields.empty());
  cESPARAM profile;
  profile.ESendLocation = 4;
  // The key 5 matches the EsProfile given to the job below, so the job has a profile to be looked
  // up.
  Env().Conv.ESendProfiles[5] = profile;
  Env().Conv.Detect = {cXMLDATA()};
  job.Prd.EsProfile = 5;
  std::string failure;
  EXPECT_FALSE(conv->DetectESend(&failure));
  EXPECT_EQ(failure, root / "job.928" + ": a symbolic link, which is not followed");
  EXPECT_FALSE(std::filesystem::exists(root / "job.ese"));
  Env().Conv.ESendProfiles.clear();
  Env().Conv.Detect.clear();
}

TEST_F(LineFilter, SourceXmlKeptOnce) {
  conv->SaveSourceXml("<?xml version=\"1.0\"?><a>Ω</a>");
  EXPECT_EQ(ReadWholeFile(root / "job.xma"), "<?xml version=\"1.0\"?><a>Ω</a>");
  // The second call finds job.xma in place and must leave the first content as it is.
  conv->SaveSourceXml("<?xml version=\"1.0\"?><b/>");
  EXPECT_EQ(ReadWholeFile(root / "job.xma"), "<?xml version=\"1.0\"?><a>Ω</a>");
}

namespace {

// The marker filter with a cashier table in the companion settings file.
class MarkerFilter : public LineFilter {
 protected:
  // The base SetUp has to run as well, because it creates conv. The old settings path is saved
  // before it is replaced so that TearDown can restore it.
  void SetUp() override {
    LineFilter::SetUp();
    savedSettings = Env().SettingsFile;
    Env().SettingsFile = root / "dunmark.xml";
    WriteWholeFile(Env().SettingsFile,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dunmark><EsFilter1><Cachier7>ΜΑΡΙΑ:1234</Cachier7>"
                   "</EsFilter1></Dunmark>");
    WriteWholeFile(root / "job.tax", "original print data");
  }
  void TearDown() override { Env().SettingsFile = savedSettings; }
  std::string savedSettings;
};

}  // namespace

TEST_F(MarkerFilter, FormatA) {
  Fixture("marker_a.928");
  job.Size = 30;  // two header lines
  ASSERT_TRUE(conv->process_filter_1("Α", {"ΑΚΥΡΩΣΗ", "THANKS"}, fields));
  EXPECT_EQ(fields[9], "173");
  EXPECT_EQ(fields[11], "42");
  // The "Α" passed to the filter comes first, then the name that the settings file holds under
  // Cachier7.
  EXPECT_EQ(fields[10], "ΑΜΑΡΙΑ");
  EXPECT_EQ(fields[2], "094019245");
  EXPECT_EQ(fields[12], "10");
  EXPECT_EQ(fields[13], "20");
  EXPECT_EQ(fields[17], "2.4");
  EXPECT_EQ(fields[18], "4.8");
  EXPECT_EQ(fields[21], "37.20");
  EXPECT_EQ(fields[51], "123456789012345678901234");
  EXPECT_EQ(fields[52], "(1,2,card,3720,x)");
  EXPECT_EQ(fields[25], "1");  // "THANKS" is printed
  // Built in Windows-1253 because the files are compared as raw bytes. The 11 bytes of the shop
  // text and 134 spaces put the cashier text at byte offset 145.
  const std::string shop = "  SHOP NAME" + std::string(134, ' ') + Utf8ToCodePage("ΑΜΑΡΙΑ", kCpWindowsGreek);
  const std::string converted = ReadWholeFile(root / "job.928");
  EXPECT_NE(converted.find("\r\n" + shop + "\r\n"), std::string::npos);
  EXPECT_NE(converted.find("@@@@2,40"), std::string::npos);  // the converted text keeps its marker lines
  // Unlike the converted text, job.tax is rewritten: the marker lines are gone and the cashier
  // text has been added to the shop line.
  EXPECT_EQ(ReadWholeFile(root / "job.tax"),
            "\r\n\r\n" + shop + "\r\nRECEIPT TO   094019245 THANKS\r\nITEM 1        10.00\r\n");
}

TEST_F(MarkerFilter, FormatB) {
  Fixture("marker_b.928");
  job.Size = 8;
  ASSERT_TRUE(conv->process_filter_1("Α", {}, fields));
  EXPECT_EQ(fields[9], "11");
  EXPECT_EQ(fields[11], "77");
  EXPECT_EQ(fields[16], "12.50");
  EXPECT_EQ(fields[21], "12.50");
  // count shows that the field is absent; reading it with [] would insert an empty one.
  EXPECT_EQ(fields.count(12), 0u);
  EXPECT_EQ(fields.count(17), 0u);
  EXPECT_EQ(fields[51], "000000000000000000000042");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "  SHOP\r\nITEM 1   12.50\r\nTHANK YOU\r\n");
  // The converted text must still match the fixture byte for byte, while job.tax has been
  // replaced.
  EXPECT_EQ(ReadWholeFile(root / "job.928"), ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/printjobs/marker_b.928"));
}

TEST_F(MarkerFilter, RefusalsLeaveBothFilesUntouched) {
  struct Case {
    std::string text;
    int32_t headerSize;
  };
  const Case cases[] = {
      {"H\r\nSHOP\r\n@@@1;2;3;x;1;2;0;0;0;#\r\n@@@@1;1;0;0;0,5;T E 3\r\n", 0},  // VAT in category E
      {"@@@1;2;3;x;1;2;0;0;0;#\r\n@@@@1;1;0;0;0;T E 3\r\n", 0},  // data line on the first line
      {"H\r\nSHOP\r\n@@@@1;1;0;0;0;T E 3\r\n", 0},                 // VAT line without a data line
      {"H\r\n@@@1;2#\r\n@@@(1,2,3,400,5)\r\n", 400},                // text shorter than the header block
  };
  for (const Case& c : cases) {
    Text(c.text);
    job.Size = c.headerSize;
    fields.clear();
    EXPECT_FALSE(conv->process_filter_1("Α", {}, fields)) << c.text;
    EXPECT_EQ(ReadWholeFile(root / "job.928"), c.text);
    // job.tax is written only in SetUp, so a change made by one case would also show in the cases
    // after it.
    EXPECT_EQ(ReadWholeFile(root / "job.tax"), "original print data");
  }
}

TEST_F(MarkerFilter, CashierNamesFollowTheFile) {
  EXPECT_TRUE(LoadCashierNames());
  // The third value of the data line is code 8, while the table knows only 7.
  Text("H\r\nSHOP\r\n@@@1;2;8;x;1;0;0;0;0;#\r\n@@@@0;0;0;0;0;T E 1\r\n");
  ASSERT_TRUE(conv->process_filter_1("S", {}, fields));
  EXPECT_EQ(fields[10], "S8");  // a code missing from the table stays as printed
  EXPECT_EQ(CountHeaderLines({"ab", "cd", "ef"}, 5), 2);
  // A header size of 0 means no header lines, whatever the text holds.
  EXPECT_EQ(CountHeaderLines({"ab", "cd"}, 0), 0);
  // Replaces the settings with a file that has no Dunmark root, so the load must now fail.
  WriteWholeFile(Env().SettingsFile, "<Other/>");
  EXPECT_FALSE(LoadCashierNames());
}

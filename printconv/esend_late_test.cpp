/*
 * Runs the late e-send stage on small print files in a temporary folder and checks what it leaves:
 * the result file, the rewritten or untouched print file, the returned flag and the failure text.
 * Each fixture test sets up the profile first and then calls Run, which writes both job files,
 * stores the profile in the shared environment and starts the stage. Several runs in one test
 * share the job and the folder, so a result file stays until the test removes it. The last test
 * calls ParseELine directly on an e-line given as text.
 */
#include "printconv/esend_late.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "printconv/alarm.h"
#include "printconv/convert.h"
#include "printconv/esend_result_test_support.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

// Goes through Windows-1253, so only characters of that page come through, and writes each unit
// low byte first: Ω (U+03A9) becomes A9 03. No byte order mark is added; the callers put FF FE in
// front where the input needs it.
std::string Utf16(const std::string& utf8) {
  std::string out;
  for (char16_t c : CodePageToWide(Utf8ToCodePage(utf8, kCpWindowsGreek), kCpWindowsGreek)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string ToCp1253(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }

// One job in a temporary folder: its print file, its converted text, its parameter file and profile 5.
class LatePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be the number under which Run stores the profile, or the stage finds no profile and
    // returns true with nothing done.
    job.Prd.EsProfile = 5;
    WriteWholeFile(root / "job.pri", "PrinterName=P\r\nEsProfile=5\r\n");
    job.PriPath = root / "job.pri";
    // 2 selects "number=value" pairs, such as 9=173;11=42; the fixture's e-lines are written that
    // way.
    profile.ESendOrganosis = 2;
    profile.ESendFieldSep = ";";
    profile.ESendDataSep = "~S~";
    profile.ESendRemove = true;
    profile.ESendValueSign = 1;
    SetAlarmPrinter(nullptr);
  }
  // The environment outlives the fixture, so a profile or test mode left here would reach the
  // tests that run after it.
  void TearDown() override {
    Env().Conv.ESendProfiles.clear();
    Env().Conv.TestMode.clear();
  }
  // Writes both files and runs the stage.
  void Run(const std::string& source, const std::string& converted, int codePage = 1) {
    job.Prd.SrcCodePage = static_cast<signed char>(codePage);
    WriteWholeFile(root / "job.tax", source);
    WriteWholeFile(root / "job.928", converted);
    // The profile is copied in at each run, so a test changes the member before it calls Run; a
    // later change has no effect on that run.
    Env().Conv.ESendProfiles[5] = profile;
    conv = std::make_unique<TConvert>(&job, root / "job.tax", root / "job.928");
    failure.clear();
    // When the stage throws, this assignment does not happen and ran keeps the value of the run
    // before. Tests that expect an exception therefore look at the files and not at ran.
    ran = PrepareESendLate(*conv, &failure);
  }
  bool HasResult() const { return std::filesystem::exists(root / "job.ese"); }
  std::map<int, std::string> Result() const { return ReadESendResult(root / "job.ese"); }

  TempRoot root;
  cEPAR job;
  cESPARAM profile;
  // Declared after job and root, so it is destroyed before the job it was given a pointer to and
  // before the folder with its files.
  std::unique_ptr<TConvert> conv;
  bool ran = false;
  std::string failure;  // why the run stopped short
};

}  // namespace

// Location 1 has the e-line ahead of the printout, 2 behind it and 3 between two separators. The
// separators and the line break next to them go with the e-line, so HEAD~S~, the e-line, ~S~ and
// PRINT leave HEADPRINT. At location 2 the last separator counts: PRINT~S~x~S~ keeps its first one
// and leaves PRINT~S~x.
TEST_F(LatePreparation, LocationsWithSeparators) {
  struct Case {
    const char* name;
    int location;
    std::string source;
    int codePage;
    std::string printout;  // the print file afterwards
    std::string docNumber;
  };
  const std::string bom8 = "\xEF\xBB\xBF";
  // The expected print data has no byte order mark even where the source starts with one: the
  // rewritten file holds the remaining text in its own encoding, without the mark.
  const Case cases[] = {
      {"1", 1, "9=173;11=42~S~\r\nPRINTOUT", 1, "PRINTOUT", "42"},
      {"1 utf-16", 1, "\xFF\xFE" + Utf16("9=173;11=43~S~\r\nΕΚΤΥΠΩΣΗ"), 7, Utf16("ΕΚΤΥΠΩΣΗ"), "43"},
      {"2", 2, "PRINT~S~x~S~\r\n9=173;11=44", 1, "PRINT~S~x", "44"},
      {"2 utf-8 bom", 2, bom8 + "PRINT Ω~S~\r\n9=173;11=45", 8, "PRINT Ω", "45"},
      {"3", 3, "HEAD~S~\r\n9=173;11=46~S~\r\nPRINT", 1, "HEADPRINT", "46"},
      {"3 utf-16", 3, "\xFF\xFE" + Utf16("HEAD~S~\r\n9=173;11=47~S~\r\nPRINT"), 7, Utf16("HEADPRINT"), "47"},
  };
  for (const Case& c : cases) {
    profile.ESendLocation = c.location;
    // A result left by the previous case would satisfy the check below even if this run wrote
    // none.
    std::filesystem::remove(root / "job.ese");
    // The converted text holds no e-line here, so the fields can only come from the print file.
    Run(c.source, ToCp1253("converted"), c.codePage);
    ASSERT_TRUE(HasResult()) << c.name;
    EXPECT_TRUE(ran) << c.name << failure;
    auto result = Result();
    EXPECT_EQ(result[9], "173") << c.name;
    EXPECT_EQ(result[11], c.docNumber) << c.name;
    EXPECT_EQ(ReadWholeFile(root / "job.tax"), c.printout) << c.name;
  }
}

// With the cut asked for, the e-line leaves the print data only once the result file is written: a final
// step that fails after the e-line was read (here no document type) leaves the print data as it came, and a
// new run reads its e-line again.
TEST_F(LatePreparation, AFinalStepThatFailsAfterTheCutLeavesThePrintDataAsItWas) {
  struct Case {
    const char* name;
    int location;
    std::string source, converted;
  };
  const std::string xml = "<?xml version=\"1.0\"?><Doc/>";
  // No case has a field 9, so the e-line is found and split but the final step has no document
  // type and throws.
  const Case cases[] = {
      {"first", 1, "11=42~S~\r\nPRINTOUT", "converted"},
      {"last", 2, "PRINT~S~\r\n11=44", "converted"},
      {"between", 3, "HEAD~S~\r\n11=46~S~\r\nPRINT", "converted"},
      {"an XML document after the printout", 1, "11=48~S~\r\nPRINTOUT" + xml, "converted" + xml},
  };
  for (const Case& c : cases) {
    profile.ESendLocation = c.location;
    std::filesystem::remove(root / "job.ese");
    EXPECT_THROW(Run(c.source, c.converted), std::runtime_error) << c.name;
    EXPECT_FALSE(HasResult()) << c.name;
    EXPECT_EQ(ReadWholeFile(root / "job.tax"), c.source) << c.name;
  }
  // The same job with its document type: the result is written, then the e-line is cut.
  profile.ESendLocation = 1;
  // Field 9 is now there, so the run completes and both cuts are made: the e-line in front and the
  // XML document behind, which leaves PRINTOUT alone.
  Run("9=173;11=42~S~\r\nPRINTOUT" + xml, "converted" + xml);
  EXPECT_TRUE(ran) << failure;
  EXPECT_EQ(Result()[11], "42");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "PRINTOUT");
}

TEST_F(LatePreparation, FailedSplitKeepsThePrintFile) {
  profile.ESendLocation = 1;
  // 7 is no known organisation, so the separator is found but the split fails. This stops the run
  // with false and a logged reason, not with an exception.
  profile.ESendOrganosis = 7;
  Run("9=173~S~\r\nPRINT", "x");
  EXPECT_FALSE(HasResult());
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure, "EsOrganosis value error: 7");
  EXPECT_EQ(job.ErrorCode, 100062);
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "9=173~S~\r\nPRINT");

  profile.ESendOrganosis = 2;
  profile.ESendLocation = 3;
  // Location 3 needs two separators. With only the first one there, the end of the e-line is
  // unknown and nothing is cut.
  Run("HEAD~S~\r\n9=173 and no end", "x");
  EXPECT_FALSE(HasResult());
  EXPECT_EQ(failure, "EsDataSep (end) not found in body!");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "HEAD~S~\r\n9=173 and no end");

  // Without its separator the run goes on to the final step, whose error then names the missing e-line
  // and not only the empty document type that follows from it.
  for (int location : {1, 2}) {
    profile.ESendLocation = location;
    // Stays empty when Run does not throw, so the comparison below also proves that the exception
    // came.
    std::string what;
    try {
      Run("PRINT with no e-line", "x");
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, "EsDataSep not found in body: ~S~, so: Empty value for ce.EsParastat") << location;
    EXPECT_FALSE(HasResult()) << location;
    EXPECT_EQ(ReadWholeFile(root / "job.tax"), "PRINT with no e-line") << location;
  }

  profile.ESendFieldSep = "\\n";
  profile.ESendDataSep.clear();
  Run("HEAD\r\n9=173", "x");
  EXPECT_FALSE(HasResult());
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure, "Needs EsDataSep, but found empty!");
}

TEST_F(LatePreparation, NoElineAndDetectionLocations) {
  profile.ESendLocation = 0;
  // Location 0 reads no e-line, so the document type in field 9 comes from the profile.
  profile.EsParastat = 173;
  Run("PRINT", "PRINT");
  ASSERT_TRUE(HasResult());
  EXPECT_EQ(Result()[9], "173");

  std::filesystem::remove(root / "job.ese");
  profile.ESendLocation = 4;
  Run("PRINT", "PRINT");
  EXPECT_FALSE(HasResult());
  EXPECT_TRUE(ran) << "nothing to do here is no failure";

  profile.ESendLocation = 6;  // fixed settings: no cut, pairs on lines, read from the converted text
  // The profile still asks for ";" and for the cut, yet the pairs are split at line feeds and the
  // print file stays whole: location 6 goes before both settings.
  Run("PRINT\r\n~~~ESEND~~~\r\n9=173\n11=42\n24=1", "PRINT\r\n~~~ESEND~~~\r\n9=173\n11=42\n24=1");
  auto result = Result();
  EXPECT_EQ(result[9], "502");  // 24=1 marks a copy
  EXPECT_EQ(result[11], "42");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "PRINT\r\n~~~ESEND~~~\r\n9=173\n11=42\n24=1");
}

TEST_F(LatePreparation, XmlTailSavedAndCut) {
  profile.ESendLocation = 2;
  const std::string text = "PRINT~S~\r\n9=173;11=5\r\n<?xml version=\"1.0\"?><a>Ω</a>";
  Run(ToCp1253(text), ToCp1253(text));
  // The saved document is UTF-8, although both job files hold it in Windows-1253. It is taken off
  // before the e-line is split, so field 11 is "5" without the line break or the XML.
  EXPECT_EQ(ReadWholeFile(root / "job.xma"), "<?xml version=\"1.0\"?><a>Ω</a>");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "PRINT");
  EXPECT_EQ(Result()[11], "5");
}

// The first 16 lines are fixed fields by position, followed by groups of three lines up to
// ENDOFELINE: here 2, 37.20 and (24,10,1,0) become fields 23, 24 and 43. Amounts are brought to
// two decimals, so the seventh line, 20, gives field 13 as 20.00. What follows the marker line is
// the printout.
TEST_F(LatePreparation, FixedLineLayout) {
  profile.ESendLocation = 5;
  profile.ESendAnalyseComplex = true;
  const std::string head =
      "800000000\r\nCARD\r\n173\r\nA\r\n42\r\n10\r\n20\r\n0\r\n0\r\n0\r\n2.4\r\n4.8\r\n0\r\n0\r\n37.2\r\nEUR\r\n";
  Run(head + "2\r\n37.20\r\n(24,10,1,0)\r\nENDOFELINE\r\nPRINT LINE\r\n", "x");
  auto result = Result();
  EXPECT_EQ(result[2], "800000000");
  EXPECT_EQ(result[23], "2");
  EXPECT_EQ(result[24], "37.20");
  EXPECT_EQ(result[43], "(24,10,1,0)");
  EXPECT_EQ(result[13], "20.00");
  EXPECT_EQ(ReadWholeFile(root / "job.tax"), "PRINT LINE\r\n");

  struct Bad {
    std::string content;
  };
  const Bad bad[] = {
      {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n"},  // 16 lines only
      {"ENDOFELINE\r\n" + head},  // the marker among the fixed lines: the groups run out of lines
      {head + "Endofeline\r\n"},  // differs in case only
      {"x\r\nCARD\r\n" + head.substr(head.find("173")) + "ENDOFELINE\r\n"},  // card lines missing
  };
  for (const Bad& b : bad) {
    std::filesystem::remove(root / "job.ese");
    Run(b.content, "x");
    EXPECT_FALSE(HasResult()) << b.content;
    EXPECT_FALSE(ran) << b.content;
    // rfind from position 0 is a prefix test: it gives 0 only when the text starts with "Esdata",
    // so the cases may differ in the rest of their message.
    EXPECT_EQ(failure.rfind("Esdata", 0), 0u) << failure;
    EXPECT_EQ(ReadWholeFile(root / "job.tax"), b.content);
  }
}

TEST_F(LatePreparation, FilterLocations) {
  profile.ESendLocation = 9;
  // The line carries its own series B, and field 10 must come out as B and not as this A.
  profile.EsDefSeira = "A";
  // The marker line is only in the converted text, so that is where the filter reads. The 24
  // digits after the last amount are no field: they go to the job's ExternalId and into its
  // parameter file.
  Run("PRINT", "PRINT\r\n@@@173;42;;B;;10;20;0;0;0;;;;2.4;4.8;0;0;;;;;37.2 123456789012345678901234\r\n");
  ASSERT_TRUE(HasResult());
  EXPECT_EQ(Result()[10], "B");
  EXPECT_EQ(job.ExternalId, "123456789012345678901234");
  EXPECT_NE(ReadWholeFile(root / "job.pri").find("ExternalId=123456789012345678901234\r\n"), std::string::npos);

  std::filesystem::remove(root / "job.ese");
  profile.ESendLocation = 7;
  Run("PRINT", "no marker lines\r\n");  // filter fails: alarm raised, no result
  EXPECT_FALSE(HasResult());
  EXPECT_EQ(failure, "PrepareESendLate: filter #1 error");
  EXPECT_TRUE(Env().Conv.AlarmRaised);
}

// The provider line is written as seven fields in an order of its own: the date, 3 and 1000 that
// open the line become fields 5, 6 and 7, and the four values after them fields 1 to 4. The file
// holds these seven lines and not the full set of 52.
TEST_F(LatePreparation, ProviderLocationAndUnexpectedOnes) {
  profile.ESendLocation = 8;
  Run("PRINT", "PRINT\r\n@20230501 3 1000 094019245 800000000 ABC12345 CARD9\r\n");
  EXPECT_TRUE(ran) << failure;
  EXPECT_EQ(ReadWholeFile(root / "job.ese"),
            "1=094019245\r\n2=800000000\r\n3=ABC12345\r\n4=CARD9\r\n5=20230501\r\n6=3\r\n7=1000\r\n");
  std::filesystem::remove(root / "job.ese");
  Run("PRINT", "PRINT\r\nno provider line\r\n");
  EXPECT_FALSE(HasResult());
  EXPECT_EQ(failure, "process_provider() error");
  // In this mode a text without a provider line still gives a result, with fixed values.
  Env().Conv.TestMode = "TEST";
  Run("PRINT", "nothing");
  EXPECT_EQ(ReadWholeFile(root / "job.ese"), "1=1\r\n2=2020\r\n3=1\r\n4=123456\r\n5=s1INCH\r\n6=s1INCL\r\n7=s1INCT\r\n");

  profile.ESendLocation = 12;
  EXPECT_THROW(Run("PRINT", "PRINT"), std::runtime_error);
  EXPECT_EQ(job.ErrorCode, 100061);
}

TEST(ParseELine, Organisations) {
  TempRoot root;
  cEPAR job;
  TConvert conv(&job, root / "j.tax", root / "j.928");
  cESPARAM profile;
  cESENDMAP positional{{25, "1"}};
  std::string parts;
  for (int i = 1; i <= 27; ++i) parts += std::to_string(i) + (i < 27 ? "\t" : "");
  profile.ESendFieldSep = "\\t";
  // The organisation is left at its default, which takes the values by position. Value 22 goes to
  // field 22, but 23, 24, 25 and 26 go to 41, 42, 44 and 43.
  ASSERT_TRUE(ParseELine(conv, false, parts, positional, profile));
  EXPECT_EQ(positional[22], "22");
  EXPECT_EQ(positional[41], "23");
  EXPECT_EQ(positional[42], "24");
  EXPECT_EQ(positional[44], "25");
  EXPECT_EQ(positional[43], "26");
  EXPECT_EQ(positional[25], "1");  // kept
  // count is used because operator[] would add the entry it looks for.
  EXPECT_EQ(positional.count(27), 0u);

  profile.ESendOrganosis = 2;
  profile.ESendFieldSep = "";
  cESENDMAP pairs{{24, "1"}};
  // An empty field separator falls back to ";". Blanks around a value are dropped, field 24 keeps
  // the value it had, and 11=4=2 gives "4", as the value ends at the second "=".
  ASSERT_TRUE(ParseELine(conv, false, "9= 173 ;24=0;x;11=4=2", pairs, profile));
  EXPECT_EQ(pairs[9], "173");
  EXPECT_EQ(pairs[24], "1");
  EXPECT_EQ(pairs[0], "");
  EXPECT_EQ(pairs[11], "4");
}

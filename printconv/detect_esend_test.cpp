#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "printconv/convert.h"
#include "printconv/esend_result_test_support.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

std::string Cp1253(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }

// Two printed pages, as the conversion writes them (Windows-1253, CR LF, a form feed between pages).
const char* const kPage1 =
    "ΑΠΟΔΕΙΞΗ ΛΙΑΝΙΚΗΣ          ΑΡ. 000042\r\n"
    "ΑΦΜ ΕΚΔΟΤΗ: 094014201\r\n"
    "ΣΕΙΡΑ: Β\r\n"
    "\r\n"
    "ΕΙΔΟΣ 1        10.00\r\n"
    "ΣΕΛΙΔΑ 1\r\n";
const char* const kPage2 =
    "ΕΙΔΟΣ 2        20.00\r\n"
    "ΣΥΝΟΛΟ         30.00\r\n"
    "ΣΕΛΙΔΑ 2\r\n"
    "\r\n";

template <class... A>
cFIELDOBJ Field(A... a) {
  return cFIELDOBJ::Make(a...);
}

cXMLDATA Profile(std::vector<cFIELDOBJ> fields, int32_t defaultType = 0) {
  cXMLDATA p;
  p.Fields = std::move(fields);
  p.DefaultDocType = defaultType;
  return p;
}

// A converted job in a temporary folder with e-send profile 5 and the daily log kept there.
class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    Env().Conv.EsAlertLevel = 2;
    job.Prd.EsProfile = 5;
    job.Prd.HeaderNo = 3;
    profile.ESendLocation = 4;
    profile.ESendValueSign = 1;
  }
  void TearDown() override {
    cCONVTABLES& t = Env().Conv;
    t.Detect.clear();
    t.ESendProfiles.clear();
    t.HeaderLines.clear();
    t.EsAlertLevel = 1;
    t.ScriptInterpreter = "cscript";
    t.ScriptTimeLimitSeconds = 60;
  }
  // Writes the converted text, runs the detection and gives the result file's fields (none: no file).
  std::map<int, std::string> Detect(const cDETECT& profiles, const std::string& text = std::string(kPage1) + "\f" + kPage2) {
    WriteWholeFile(root / "job.928", Cp1253(text));
    std::filesystem::remove(root / "job.ese");
    Env().Conv.Detect = profiles;
    Env().Conv.ESendProfiles[5] = profile;
    TConvert conv(&job, root / "job.tax", root / "job.928");
    failure.clear();
    detected = conv.DetectESend(&failure);
    return ReadESendResult(root / "job.ese");
  }
  std::string LogText() const { return log.Text(); }

  TempRoot root;
  cEPAR job;
  cESPARAM profile;
  LogInto log{root.Path()};
  bool detected = false;
  std::string failure;  // DetectESend's reason
};

}  // namespace

TEST_F(Detection, ProfileTableOverTwoPages) {
  struct Case {
    const char* name;
    cDETECT profiles;
    std::map<int, std::string> expected;  // fields of the result file; "" checks the field is empty
  };
  const cFIELDOBJ afm = Field(0, 2, 13, 9, 1);
  const Case cases[] = {
      {"first page by line from the top, last page from the bottom",
       {Profile({afm, Field(1, 2, 16, 10, 21, false)})},
       {{1, "094014201"}, {21, "30.00"}}},
      {"first-page field does not read the last page",
       {Profile({Field(0, 1, 1, 8, 45), Field(1, 1, 1, 8, 46)})},
       {{45, "ΑΠΟΔΕΙΞΗ"}, {46, "ΕΙΔΟΣ 2"}}},
      {"every page: the later page wins",
       {Profile({Field(2, 1, 1, 7, 47)})},
       {{47, "ΕΙΔΟΣ 2"}}},
      {"line 1 from the bottom is the last text line (trailing blank lines dropped)",
       {Profile({Field(1, 1, 1, 20, 48, false)})},
       {{48, "ΣΕΛΙΔΑ 2"}}},
      {"optional field off the page or past its line is missing, the profile still matches",
       {Profile({afm, Field(0, 40, 1, 5, 45), Field(0, 3, 30, 5, 46), Field(0, 0, 1, 5, 47)})},
       {{1, "094014201"}, {45, ""}, {46, ""}, {47, ""}}},
      {"checked field missing: the next profile is tried",
       {Profile({Field(0, 40, 1, 5, 45, true, "X")}), Profile({Field(0, 3, 8, 5, 10)})},
       {{10, "Β"}, {45, ""}}},
      {"regular expression without regard to case, Greek included",
       {Profile({Field(0, 2, 1, 30, 95, true, "^αφμ εκδοτη: [0-9]{9}$", true), afm})},
       {{1, "094014201"}}},
      {"regular expression that does not match fails the profile",
       {Profile({Field(0, 2, 1, 30, 95, true, "^[0-9]+$", true), afm}), Profile({Field(0, 3, 8, 5, 10)})},
       {{1, ""}, {10, "Β"}}},
      {"check-only field with a contained text (any case) passes and is not copied",
       {Profile({Field(0, 1, 1, 30, 91, true, "λιανικησ"), Field(0, 1, 28, 10, 92, true, "αρ."), afm})},
       {{1, "094014201"}}},
      {"contained text missing fails the profile",
       {Profile({Field(0, 1, 1, 30, 91, true, "ΤΙΜΟΛΟΓΙΟ"), afm}), Profile({Field(0, 3, 8, 5, 10)})},
       {{1, ""}, {10, "Β"}}},
      {"default document type for a document without one",
       {Profile({Field(0, 1, 32, 6, 11)}, 173)},
       {{9, "173"}, {11, "42"}}},
      {"default document type replaces a type read as 0",
       {Profile({Field(0, 1, 32, 1, 9)}, 173)},
       {{9, "173"}}},
      {"a type read from the page stays",
       {Profile({Field(0, 6, 8, 1, 9)}, 173)},
       {{9, "1"}}},
      {"a profile without fields matches at once",
       {Profile({}, 173), Profile({afm})},
       {{1, ""}, {9, "173"}}},
      {"no profile matches: nothing but the indications",
       {Profile({Field(0, 1, 1, 5, 45, true, "ZZZ")})},
       {{1, ""}, {45, ""}}},
  };
  for (const Case& c : cases) {
    const auto got = Detect(c.profiles);
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_TRUE(detected) << c.name << ": " << failure;
    for (const auto& [number, value] : c.expected) EXPECT_EQ(got.count(number) ? got.at(number) : "?", value) << c.name;
  }
}

// A profile whose expression does not compile might have been the document's: the next profile would read
// another document's fields. Detection stops there and says why, with no result file.
TEST_F(Detection, BrokenExpressionStopsTheDetectionWithItsReason) {
  const auto got = Detect({Profile({Field(0, 2, 13, 9, 1, true, "^(τιμολογιο", true)}), Profile({Field(0, 3, 8, 5, 10)})});
  EXPECT_FALSE(detected);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(failure.rfind("TConvert::DetectESend: PCRE compilation failed at expression offset ", 0), 0u) << failure;
  EXPECT_NE(failure.find("(^(τιμολογιο)"), std::string::npos) << failure;
  EXPECT_NE(LogText().find(failure), std::string::npos);
}

// Pages go by one at a time: a blank page between pages of text is still a page every-page fields read, and
// blank pages after the text leave the last page where the text ends.
TEST_F(Detection, BlankPagesBetweenAndAfterTheText) {
  const std::string after = "\f\f  \r\n\f";
  const cDETECT everyPage = {Profile({Field(2, 1, 1, 30, 47, true, "Ε")}), Profile({Field(0, 3, 8, 5, 10)})};
  auto got = Detect(everyPage, std::string(kPage1) + "\f" + kPage2 + after);
  EXPECT_EQ(got[47], "ΕΙΔΟΣ 2        20.00");
  got = Detect(everyPage, std::string(kPage1) + "\f   \r\n\r\n\f" + kPage2 + after);
  EXPECT_EQ(got[47], "");
  EXPECT_EQ(got[10], "Β");
  got = Detect({Profile({Field(1, 1, 1, 20, 48, false), Field(0, 1, 1, 8, 45)})},
               "\f\f" + std::string(kPage1) + "\f \f" + kPage2 + after);
  EXPECT_EQ(got[48], "ΣΕΛΙΔΑ 2");
  EXPECT_EQ(got[45], "ΑΠΟΔΕΙΞΗ");
}

TEST_F(Detection, HeaderBlockPageBreakAndIndications) {
  // The header block is not part of the first page, but copy and cancellation words are found in it.
  Env().Conv.HeaderLines[3] = {"ΑΝΤΙΓΡΑΦΟ", "", "ΑΚΥΡΩΣΗ"};
  profile.ESendCopyWord = "ΑΝΤΙΓΡΑΦΟ";
  profile.ESendCancelWord = {"", "ΑΚΥΡΩΣΗ"};
  const std::string header = "ΑΝΤΙΓΡΑΦΟ\r\nΑΚΥΡΩΣΗ\r\n";
  auto got = Detect({Profile({Field(0, 1, 1, 8, 45)})}, header + kPage1);
  EXPECT_EQ(got[45], "ΑΠΟΔΕΙΞΗ");
  EXPECT_EQ(got[9], "502");  // the completion turns a copy into the copy type

  // The first profile's page-break byte cuts pages besides the form feed.
  Env().Conv.HeaderLines.clear();
  profile.ESendCopyWord.clear();
  profile.ESendCancelWord.clear();
  cXMLDATA split = Profile({Field(1, 1, 1, 8, 45)});
  split.PageBreak = '#';
  got = Detect({split}, "ΠΡΩΤΗ\r\n#ΔΕΥΤΕΡΗ\r\n");
  EXPECT_EQ(got[45], "ΔΕΥΤΕΡΗ");

  // Location 0: only the indications, and the result is still written.
  profile.ESendLocation = 0;
  profile.ESendCancelWord = {"ΣΥΝΟΛΟ"};
  got = Detect({Profile({Field(0, 1, 1, 8, 45)})});
  EXPECT_EQ(got[45], "");
  EXPECT_EQ(got[25], "1");

  // Any other location, or no profile for the job: nothing is written.
  profile.ESendLocation = 2;
  EXPECT_TRUE(Detect({Profile({})}).empty());
  job.Prd.EsProfile = 6;
  profile.ESendLocation = 4;
  EXPECT_TRUE(Detect({Profile({})}).empty());
  job.Prd.EsProfile = 5;

  // An empty text gives no page and no result.
  EXPECT_TRUE(Detect({Profile({})}, "").empty());
}

TEST_F(Detection, ScriptAddsAndOverridesFields) {
  const std::string script = root / "fields.sh";
  WriteWholeFile(script,
                 "out=\"${1%.*}.928es\"\n"
                 "printf '46=GR\\r\\n45=\\r\\n47=ΟΔΟΣ 5\\r\\n48=1=2\\r\\nnot a field\\r\\n' | iconv -f UTF-8 -t CP1253 > \"$out\"\n");
  Env().Conv.ScriptInterpreter = "sh";
  cXMLDATA withScript = Profile({Field(0, 1, 1, 8, 45), Field(0, 3, 8, 5, 48)});
  withScript.Script = script;
  const auto got = Detect({withScript});
  EXPECT_EQ(got.at(46), "GR");
  EXPECT_EQ(got.at(45), "");       // "45=" empties the field
  EXPECT_EQ(got.at(47), "ΟΔΟΣ 5");  // read as Windows-1253
  EXPECT_EQ(got.at(48), "Β");      // two equals signs: ignored
  EXPECT_TRUE(detected) << failure;
  EXPECT_FALSE(std::filesystem::exists(root / "job.928es"));
}

// A script that does not run to its end, or leaves no result, is a failure with its reason: the result
// file keeps the profile's own fields but lacks what the script would have set.
TEST_F(Detection, ScriptThatDoesNotDeliverIsAFailure) {
  struct Case {
    const char* what;
    std::string interpreter, script;  // script: its text, or empty for no script file
    std::string reason;
  };
  const Case cases[] = {
      {"no script file", "sh", "", "TConvert::WsfProcess: no script " + (root / "script.sh")},
      {"interpreter cannot start", root / "no-such-interpreter", "exit 0\n",
       "TConvert::WsfProcess: CreateProcess error 2 (" + (root / "no-such-interpreter") + " " + (root / "script.sh") +
           ": No such file or directory)"},
      {"script fails", "sh", "printf '46=HALF\\r\\n' > \"${1%.*}.928es\"\nexit 3\n",
       "TConvert::WsfProcess: " + (root / "script.sh") + " failed, exit code 3"},
      {"script writes no result", "sh", "exit 0\n", "TConvert::WsfProcess: " + (root / "job.928es") + ": "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(root / "script.sh");
    if (!c.script.empty()) WriteWholeFile(root / "script.sh", c.script);
    Env().Conv.ScriptInterpreter = c.interpreter;
    cXMLDATA withScript = Profile({Field(0, 1, 1, 8, 45)});
    withScript.Script = root / "script.sh";
    const auto got = Detect({withScript});
    EXPECT_FALSE(detected) << c.what;
    EXPECT_EQ(failure.rfind(c.reason, 0), 0u) << c.what << ": " << failure;
    EXPECT_EQ(got.at(45), "ΑΠΟΔΕΙΞΗ") << c.what;
    EXPECT_EQ(got.count(46) ? got.at(46) : "", "") << c.what;  // nothing of a failed script is taken
    EXPECT_NE(LogText().find(failure), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(root / "job.928es")) << c.what;
  }
}

TEST_F(Detection, HangingScriptIsStoppedAtTheLimit) {
  const std::string script = root / "hang.sh";
  WriteWholeFile(script, "printf '46=LATE\\r\\n' > \"${1%.*}.928es\"\nexec sleep 60\n");
  Env().Conv.ScriptInterpreter = "sh";
  Env().Conv.ScriptTimeLimitSeconds = 1;
  cXMLDATA withScript = Profile({Field(0, 1, 1, 8, 45)});
  withScript.Script = script;
  const auto start = std::chrono::steady_clock::now();
  const auto got = Detect({withScript});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(got.at(45), "ΑΠΟΔΕΙΞΗ");
  EXPECT_EQ(got.at(46), "");  // a half-done result is not read
  EXPECT_FALSE(std::filesystem::exists(root / "job.928es"));
  EXPECT_NE(LogText().find("still running after 1 s, stopped"), std::string::npos);
  EXPECT_FALSE(detected);
  EXPECT_EQ(failure, "TConvert::WsfProcess: " + script + " still running after 1 s, stopped");
}

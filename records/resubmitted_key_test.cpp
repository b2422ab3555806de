// A document submitted again under the key of a stored one (request 101): the stored record answers,
// unless its document was refused and nothing holds it, in which case the new document takes its place.
#include <gtest/gtest.h>

#include <utility>
#include <vector>
#include <optional>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "records/intake_context.h"
#include "tests/support/records_db.h"
#include "tests/tools/manifest_companies.h"

namespace {

// Submits number 17 under a key through the real intake, puts the stored record into a chosen
// state by writing its columns directly, then submits number 18 under the same key. Which document
// won is read back from the database, not only from what the intake returns. The fixture stores
// the company the receipts name and swaps the global settings for the length of a test.
class ResubmittedKeyTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    // Copied before the assertion below can fail: TearDown runs even then, and puts this copy
    // back.
    saved = MyGlobal;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
    // The first and third values return in the line that Submit builds, so they change together.
    std::istringstream manifest("135250041;ΠΑΝΤΟΠΩΛΕΙΟ;QBR10007919\n");
    std::string error;
    ASSERT_EQ(StoreManifestCompanies(*db, manifest, DemoDocumentsProfile(), error), 1) << error;
  }
  void TearDown() override {
    MyGlobal = saved;
    RecordsDbBackEndsTest::TearDown();
  }

  // A retail receipt of 12.40 numbered `number` under the key, through the intake as request 101 runs it.
  struct sRESULT {
    bool handled = false;
    int rid = 0;
    std::string mark, refusal;
  };
  // Each call makes a new intake object, so a second submission can find the first only through
  // what was stored. The text in more lands beside the key, inside the invoice element, and lets a
  // test add header values.
  sRESULT Submit(const std::string& key, const std::string& number, const std::string& more = std::string(),
                 int forceAgent = 0) {
    // The amounts agree, so that they give no cause for a refusal: net 10.00 (field 14) and VAT
    // 2.40 (field 19), which is 24%, add up to the total 12.40 (field 21). The number is field 11.
    const std::string xml = "<invoice><tax_eline><![CDATA[135250041;;QBR10007919;;20261201101530;5;1005;50;173;;" +
                            number +
                            ";0.00;0.00;10.00;0.00;0.00;0.00;0.00;2.40;0.00;12.40;EUR;SIG\r\n]]></tax_eline>"
                            "<tax_key101>" + key + "</tax_key101>" + more + "</invoice>";
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str()));
    cSENDFILEOSTREL intake(db.get(), 0, 4);
    intake.TAXORIG = 1;
    // The taken cases read XMLTOSEND back, so the intake has to build it.
    intake.buildXml = true;
    intake.forceAgentId = forceAgent;
    int devices = 0, found = 0, newCount = 0;
    EXPECT_TRUE(intake.prepare(devices));
    sRESULT r;
    r.handled = intake.sendEtxt(document.document_element(), found, newCount, nullptr);
    r.rid = intake.RID;
    r.mark = intake.MARK;
    r.refusal = intake.refusal;
    return r;
  }
  // Read from the stored properties, which shows that they were replaced along with the record's
  // own columns.
  std::string Number(int rid) {
    return Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME='invoiceHeader/aa'");
  }

  cMYGLOBAL saved;
};

using tCOLUMNS = std::vector<std::pair<std::string, std::string>>;

// How the first document's record stands when the corrected one comes.
struct sSTATE {
  const char* what;
  tCOLUMNS columns;  // set on the record
  bool taken;        // the corrected document takes the record's place
};

}  // namespace

TEST_P(ResubmittedKeyTest, OnlyARefusedRecordThatNothingHoldsTakesTheCorrectedDocument) {
  const std::string refusal =
      "<ResponseDoc><response><statusCode>ValidationError</statusCode><errors><error><code>228</code><message>"
      "registered already</message></error></errors></response></ResponseDoc>";
  // Neighbouring cases differ in little, to pin down what decides. With PERRCODE 00010015, PSTATUS
  // 2 gives the place up and PSTATUS 0 keeps it; with PSTATUS 2, code 00010030 keeps it as well.
  const sSTATE states[] = {
      {"refused by the platform", {{"RETVAL", "1"}, {"RETDATA", refusal}, {"LASTSENT", "2026-12-01 10:20:00"}}, true},
      {"refused by the provider",
       {{"TAXORIG", "2"}, {"RETVAL", "1"}, {"PSTATUS", "2"}, {"PERRCODE", "00010015"}, {"RETDATA", "{\"status\":2}"},
        {"JSONTOSEND", "{\"old\":1}"}},
       true},
      {"refused before it was sent", {{"RETVAL", "1"}, {"RETDATA", "The document is not sent as the platform takes it"}},
       true},
      {"issued by the provider, passed on later (10030)",
       {{"TAXORIG", "2"}, {"RETVAL", "1"}, {"PSTATUS", "2"}, {"PERRCODE", "00010030"}}, false},
      {"held by the provider (state 0)", {{"TAXORIG", "2"}, {"RETVAL", "1"}, {"PSTATUS", "0"}, {"PERRCODE", "00010015"}},
       false},
      {"failed in passing (the platform may hold it)", {{"RETVAL", "101"}, {"RETDATA", "timeout"}}, false},
      {"refused, then claimed for a send", {{"RETVAL", "1"}, {"RETDATA", refusal}, {"ISREADY", "101"}}, false},
      {"being sent, no answer yet", {{"ISREADY", "101"}}, false},
      {"stored, never answered", {}, false},
      {"marked", {{"RETVAL", "0"}, {"MARK", "400000000000001"}}, false},
      {"a refused test document", {{"TESTDOC", "1"}, {"RETVAL", "1"}, {"RETDATA", refusal}}, false},
  };
  int n = 0;
  for (const sSTATE& s : states) {
    SCOPED_TRACE(s.what);
    // The records of earlier states stay in the database, so each state gets its own key, K1 to
    // K11.
    const std::string key = "K" + std::to_string(++n);
    const sRESULT first = Submit(key, "17");
    ASSERT_TRUE(first.handled && first.rid > 0) << first.refusal;
    for (const auto& [column, value] : s.columns) Set(first.rid, column, value);
    // Read after the state is set, so a record that keeps its place is compared with that state.
    const std::string before = Get(first.rid, "RETVAL");

    const sRESULT second = Submit(key, "18");
    EXPECT_TRUE(second.handled);
    // Holds for both outcomes: a replacement reuses the row and its RID.
    EXPECT_EQ(second.rid, first.rid);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE KEY101='" + key + "'"), 1);
    if (s.taken) {
      EXPECT_EQ(Number(first.rid), "18");
      EXPECT_NE(Get(first.rid, "XMLTOSEND").find("<aa>18</aa>"), std::string::npos) << Get(first.rid, "XMLTOSEND");
      // Anything left here would make the new document look answered, claimed or marked already.
      for (const char* column : {"RETVAL", "RETDATA", "PSTATUS", "PERRCODE", "JSONTOSEND", "ISREADY", "MARK"})
        EXPECT_TRUE(IsNull(first.rid, column)) << column;
      EXPECT_EQ(Get(first.rid, "TAXORIG"), "1");
    } else {
      EXPECT_EQ(Number(first.rid), "17");
      EXPECT_EQ(Get(first.rid, "RETVAL"), before);
      // The client gets the stored record's mark, 400000000000001 in the marked case.
      EXPECT_EQ(second.mark, Get(first.rid, "MARK"));
    }
  }
}

// The corrected document is judged first: one the platform would refuse leaves the refused record as it
// was, and the client hears why.
TEST_P(ResubmittedKeyTest, ACorrectionThatIsStillWrongLeavesTheRefusedRecordAlone) {
  const sRESULT first = Submit("KW", "17");
  ASSERT_TRUE(first.handled && first.rid > 0) << first.refusal;
  // The state alone would let a correction in, so only the date in the second document can hold it
  // back.
  Set(first.rid, "RETVAL", 1);
  Set(first.rid, "RETDATA", "refused");
  const sRESULT second = Submit("KW", "18", "<invoiceHeader><issueDate>2099-01-01</issueDate></invoiceHeader>");
  EXPECT_FALSE(second.handled);
  EXPECT_NE(second.refusal.find("after today"), std::string::npos) << second.refusal;
  EXPECT_EQ(Number(first.rid), "17");
  EXPECT_EQ(Get(first.rid, "RETVAL"), "1");
  EXPECT_EQ(Get(first.rid, "RETDATA"), "refused");
  // The rejected correction leaves no row of its own either.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 1);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ResubmittedKeyTest, kBothBackEnds);

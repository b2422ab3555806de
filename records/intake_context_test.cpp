/*
 * Tests the intake context class against small databases made for the purpose, together with the
 * pattern matcher, the delivery type test and the query that finds a record by its key. The
 * fixture swaps two pieces of shared state, the global import sources and the message box hook,
 * and puts them back after a test, so a test reads refusals as text from gContextBoxes and
 * database errors from the log of its IntakeDb. The last suite takes a back end as its parameter:
 * it checks the query plan on the file back end, then the rows found on whichever back end it was
 * given.
 */
#include "records/intake_context.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "tests/support/db_backends.h"
#include "tests/support/intake_db.h"

namespace {

// Texts of the boxes raised in one test, a newline after each. SetUp empties it, since a text left
// by an earlier test would satisfy a later find.
std::string gContextBoxes;
int RecordContextBox(void*, const std::string& text, const std::string&, unsigned) {
  gContextBoxes += text + "\n";
  return 1;
}

class IntakeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = MyGlobal.ImportSources;
    gContextBoxes.clear();
    SetMsgBoxHook(RecordContextBox);
  }
  // The sources and the hook are process-wide, so leaving either changed would reach the tests
  // that run afterwards.
  void TearDown() override {
    MyGlobal.ImportSources = saved_;
    SetMsgBoxHook(nullptr);
  }
  std::vector<MYIMPORTSRC> saved_;
};

TEST_F(IntakeContextTest, RetailLastDateFromTheSource) {
  MyGlobal.ImportSources.assign(2, MYIMPORTSRC());
  MyGlobal.ImportSources[0].LianLastImportDate = "210831";
  // Four digits are no full date, so this source falls back to 2000-01-01, while "210831" is read
  // as year 21, month 08, day 31.
  MyGlobal.ImportSources[1].LianLastImportDate = "2108";
  EXPECT_EQ(cSENDFILEOSTREL(nullptr, 0, 0).lianLastDate, "2021-08-31");
  EXPECT_EQ(cSENDFILEOSTREL(nullptr, 1, 0).lianLastDate, "2000-01-01");
  // Index 5 lies past the two sources set above and takes the same fallback instead of reading
  // beyond the list.
  EXPECT_EQ(cSENDFILEOSTREL(nullptr, 5, 0).lianLastDate, "2000-01-01");
}

TEST_F(IntakeContextTest, WithoutDatabaseEveryOperationRefuses) {
  cSENDFILEOSTREL ctx(nullptr, 0, 0);
  int count = 7;
  EXPECT_FALSE(ctx.prepare(count));
  EXPECT_FALSE(ctx.readEafdssTaxInfo("ALL"));
  EXPECT_NE(gContextBoxes.find("cSENDFILEOSTREL::prepare Database not initialized"), std::string::npos);
  EXPECT_NE(gContextBoxes.find("cSENDFILEOSTREL::readEafdssTaxInfo Database not initialized"), std::string::npos);
}

TEST_F(IntakeContextTest, PrepareLoadsCompaniesAndProfiles) {
  IntakeDb t;
  cSENDFILEOSTREL empty(&t.Db(), 0, 2);
  // Starts at -1 so that the 0 expected below can come only from prepare itself.
  int count = -1;
  ASSERT_TRUE(empty.prepare(count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(empty.agents.empty());

  // Agent 2 goes in before agent 1, yet agents[0] must be agent 1: the order comes from the ids
  // and not from the insertion.
  t.AddAgent(2, " 099999999 ", 1, 0, 0, 0, "C");
  t.AddAgent(1, "", 1, 0, 0, 0, "A;B");
  // The part of a name after PROC or MYDOCID gives the document and its series: "173-B" gets both
  // its values from two rows, "173" is a second document, and PROFINAME makes none, hence two
  // Docs.
  t.AddProfileRow(1, "PROC173-B", "2");
  t.AddProfileRow(1, "MYDOCID173-B", "11.1");
  t.AddProfileRow(1, "PROC173", "1");
  t.AddProfileRow(1, "PROFINAME", "x");
  // Comma, semicolon, slash and blanks all separate the numbers, giving the set 3, 5, 7, 8.
  t.AddProfileRow(4, "EFTEXCLUDEPAYTYPE", "3, 5;7/ 8");
  t.AddProfileRow(4, "CPARTCOUNTRY", "CY");
  cSENDFILEOSTREL ctx(&t.Db(), 0, 2);
  ASSERT_TRUE(ctx.prepare(count));
  // Two agents and six profile rows are in the tables; the figure that matches 3 is that of the
  // serials A, B and C, collected at the end of this test.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(ctx.agents.size(), 2u);
  EXPECT_EQ(ctx.agents[0].AgentId, 1);
  EXPECT_EQ(ctx.defaultAfm, "099999999");  // the first non-empty one, trimmed
  ASSERT_EQ(ctx.profiles.count(1), 1u);
  EXPECT_EQ(ctx.profiles[1].Docs.size(), 2u);
  EXPECT_EQ(ctx.profiles[1].FindRule(173, "B")->MYDOCID, "11.1");
  EXPECT_EQ(ctx.profiles[4].EFTEXCLUDEPAYTYPE, (std::set<int>{3, 5, 7, 8}));
  EXPECT_EQ(ctx.profiles[4].CPARTCOUNTRY, "CY");
  // Preparing again gives the rows then in the tables, not twice as many.
  ASSERT_TRUE(ctx.prepare(count));
  EXPECT_EQ(ctx.agents.size(), 2u);
  EXPECT_EQ(count, 3);
  std::set<std::string, NoCaseCompare> serials;
  ctx.collectEafdssSerials(serials);
  EXPECT_EQ(serials.size(), 3u);
}

TEST_F(IntakeContextTest, PrepareReportsADatabaseError) {
  IntakeDb t;
  // Removing a table that prepare reads makes its query fail, which must give false and a log line
  // naming the method.
  t.Exec("DROP TABLE myprofile");
  cSENDFILEOSTREL ctx(&t.Db(), 0, 2);
  int count = 0;
  EXPECT_FALSE(ctx.prepare(count));
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::prepare: 2: "), std::string::npos) << t.LogText();
}

TEST_F(IntakeContextTest, BranchDataKeepsTheFirstEntry) {
  IntakeDb t;
  t.Exec("INSERT INTO taxi_eafdss VALUES ('ABC12345678', 2, 'Οδός', '5', '11111', 'Πάτρα')");
  t.Exec("INSERT INTO taxi_eafdss VALUES ('XYZ12345678', 0, 'x', 'x', 'x', 'x')");
  cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
  // The serial is asked for in lower case and must still find the row stored in upper case.
  ASSERT_TRUE(ctx.readEafdssTaxInfo("abc12345678"));
  ASSERT_EQ(ctx.branchData.count("ABC12345678"), 1u);
  EXPECT_EQ(ctx.branchData["ABC12345678"].BranchId, 2);
  EXPECT_EQ(ctx.branchData["ABC12345678"].City, "Πάτρα");
  // Both rows change after the first read. ABC12345678 is already held and keeps branch 2;
  // XYZ12345678 is read for the first time by "ALL" and so gets 9.
  t.Exec("UPDATE taxi_eafdss SET TAXISBRANCHID=9");
  ASSERT_TRUE(ctx.readEafdssTaxInfo("ALL"));
  EXPECT_EQ(ctx.branchData["ABC12345678"].BranchId, 2);
  EXPECT_EQ(ctx.branchData["XYZ12345678"].BranchId, 9);
  t.Exec("DROP TABLE taxi_eafdss");
  EXPECT_FALSE(ctx.readEafdssTaxInfo("ALL"));
  EXPECT_NE(gContextBoxes.find("Database error "), std::string::npos);
}

TEST_F(IntakeContextTest, UnmatchedSerialWrittenOnce) {
  IntakeDb t;
  cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
  ctx.addUnmatchedSerial("UNMATCH0001");
  ctx.RecordUnmatchedSerial("UNMATCH0001");
  // A second context shares no memory with the first, so here the table itself must show that the
  // serial is already written, and in another letter case.
  cSENDFILEOSTREL other(&t.Db(), 0, 0);
  other.addUnmatchedSerial("unmatch0001");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM taxi_unmatch"), 1);
}

TEST_F(IntakeContextTest, UnmatchedSerialTriedAgainAfterAFailure) {
  IntakeDb t;
  t.Exec("DROP TABLE taxi_unmatch");
  cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
  ctx.addUnmatchedSerial("UNMATCH0002");
  EXPECT_NE(t.LogText().find("Update taxi_unmatch error: "), std::string::npos);
  // With the table back, the same context must write the serial: a failed write may not be
  // remembered as done.
  t.Exec("CREATE TABLE taxi_unmatch (MS11 NVARCHAR(20), CREDAYTIME DATETIME)");
  ctx.addUnmatchedSerial("UNMATCH0002");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM taxi_unmatch"), 1);
}

TEST_F(IntakeContextTest, DoctypeWarningLoggedEachTimeKeptOnce) {
  IntakeDb t;
  cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
  // Both method names lead to the same warning. The log gets a line for each file, while warnKeys
  // holds one key per document type.
  ctx.reportDocNotConfigured(173, "F1");
  ctx.WarnDoctypeNotConfigured(173, "F2");
  EXPECT_EQ(ctx.warnKeys.size(), 1u);
  EXPECT_EQ(ctx.warnKeys.count("Doctype_not_configured_173"), 1u);
  const std::string log = t.LogText();
  EXPECT_NE(log.find("Δεν υπάρχουν οδηγίες για το παραστατικό (173), αρχείο F1"), std::string::npos);
  EXPECT_NE(log.find("Δεν υπάρχουν οδηγίες για το παραστατικό (173), αρχείο F2"), std::string::npos);
}

TEST_F(IntakeContextTest, RegexMatchAndBadPattern) {
  IntakeDb t;
  EXPECT_TRUE(RegexMatch("2024-3-5", "^\\d{4}\\-\\d{1,2}\\-\\d{1,2}$"));
  EXPECT_FALSE(RegexMatch("05/03/2024", "^\\d{8}$"));
  EXPECT_TRUE(RegexMatch("202403051022", "^\\d{12}$"));
  // A pattern that does not compile counts as no match and leaves the reason in the log, instead
  // of throwing.
  EXPECT_FALSE(RegexMatch("x", "("));
  EXPECT_NE(t.LogText().find("PCRE compilation failed at expression offset 1: "), std::string::npos);
}

TEST_F(IntakeContextTest, CopiesCarryTheirState) {
  cSENDFILEOSTREL ctx(nullptr, 3, 4);
  ctx.props["a"] = "1";
  ctx.logStream << "half a line";
  cSENDFILEOSTREL copy(ctx);
  EXPECT_EQ(copy.props["A"], "1");
  EXPECT_EQ(copy.srcIndex, 3);
  EXPECT_EQ(copy.logStream.str(), "half a line");
  // Text added to the copy must land after the copied text. A string stream made from a text
  // without moving its write position would overwrite the first character instead.
  copy.logStream << "!";
  EXPECT_EQ(copy.logStream.str(), "half a line!");
  EXPECT_TRUE(IsDeliveryDocType("10.2"));
  // The type is compared whole, so "10.20" does not pass for starting with "10.2".
  EXPECT_FALSE(IsDeliveryDocType("10.20"));
}

// The duplicate test must stay on the FHMKEY index: on the company index SQLite reads every record of
// the company for each document, and an import slows down as the table grows.
class RecordByKeyTest : public ::testing::TestWithParam<eDBBACKEND> {};

TEST_P(RecordByKeyTest, UsesTheKeyIndexAndKeepsToTheCompany) {
  TempRoot root;
  std::string why;
  const auto conn = MadeRecordsDbOn(GetParam(), root.Path(), why);
  if (!conn) GTEST_SKIP() << why;
  cSQLITE3 db("t", *conn, true);
  // EXPLAIN QUERY PLAN and its wording belong to SQLite, so the plan is read for the file back end
  // alone.
  if (GetParam() == eDBBACKEND::File) {
    db.prepare(std::string("EXPLAIN QUERY PLAN ") + kRecordByKeySql);
    std::string plan;
    while (db.stepQuery()) plan += db.getColumnTextAt(3) + "\n";
    EXPECT_NE(plan.find("K1 (RECTYPE=? AND FHMKEY=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("K7"), std::string::npos) << plan;
  }

  // The values are agent, record type and key. The rows get RID 1, 2 and 3 in this order, which
  // the expected numbers below rely on.
  for (const char* values : {"1, 1, 'K-1'", "2, 1, 'K-1'", "2, 6, 'K-2'"})
    db.exec(std::string("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (") + values + ", 1)");
  struct {
    int agent;
    const char* key;
    int rid;  // 0: none
  } cases[] = {
      {1, "K-1", 1}, {2, "K-1", 2}, {3, "K-1", 0},  // each company its own record
      {1, "k-1", 1},                                // the key compares without case, as the column does
      {2, "K-2", 0},                                // a cancellation is not a document record
      {1, "K-3", 0},
  };
  for (const auto& c : cases) {
    db.prepare(kRecordByKeySql);
    db.bind(":AGENTID", c.agent);
    db.bind(":FHMKEY", std::string(c.key));
    // No row gives 0, which the cases use for "none" because the rows inserted above count from 1.
    const int rid = db.stepQuery() ? std::stoi(db.getColumnText("RID")) : 0;
    db.finalize();
    EXPECT_EQ(rid, c.rid) << c.agent << " " << c.key;
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordByKeyTest, kBothBackEnds, BackEndName);

}  // namespace

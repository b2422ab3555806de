// The record list's reads on a seeded records database, on both back ends.
#include "desktop/mainwindow/record_list_state.h"

#include <gtest/gtest.h>

#include <tuple>

#include "desktop/desktop_test_support.h"
#include "desktop/dialogs/find_record.h"
#include "desktop/mainwindow/agent_selection.h"
#include "desktop/mainwindow/record_list.h"
#include "records/unanswered_tries.h"
#include "records/answers.h"
#include "tests/support/records_db.h"

namespace {

class RecordListStateTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    SeedCompany(*db, 1, "099999991", "Alpha", "");
    SeedCompany(*db, 2, "099999992", "Beta", "");
    state.SetDb(db.get());
    state.AgentId = 1;
  }
  int Add(const sSEEDRECORD& r) { return SeedRecord(*db, r, key++); }

  cRECORDLISTSTATE state;
  int key = 1;
};

TEST_P(RecordListStateTest, FiltersAndViewsSelectTheRightRows) {
  // March 2024 of company 1: 40 own documents, 28 of them marked, 6 queued; a type 12 record; a third-party
  // document; a record of the next month and one of company 2.
  for (int i = 0; i < 40; ++i) {
    sSEEDRECORD r;
    r.submission = i < 20 ? "2024-03-05" : "2024-03-20";
    if (i < 28) r.mark = std::to_string(400000 + i);
    if (i >= 34) r.isReady = "7";
    Add(r);
  }
  sSEEDRECORD other;
  other.recType = 12;
  Add(other);
  other.recType = 1;
  other.ownOther = 2;
  Add(other);
  other.ownOther = 1;
  other.submission = "2024-04-01";
  Add(other);
  other.submission = "2024-03-05";
  other.agentId = 2;
  Add(other);

  struct Case {
    std::set<int> types;
    int ready, mark, model;
    sLISTDATE date;
    size_t rows;
    std::string label;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 0, 0, 1, {2024, 3, 17}, 41, "41 εγγραφές"},   // every type, the type 12 record too
      {{1}, 0, 0, 1, {2024, 3, 1}, 40, "40 εγγραφές"},                   // type 1 only
      {{1}, 0, 2, 1, {2024, 3, 1}, 12, "12/40 εγγραφές"},                // without a MARK, of 40
      {{1}, 0, 1, 1, {2024, 3, 1}, 28, "28/40 εγγραφές"},
      {{1}, 1, 0, 1, {2024, 3, 1}, 6, "6 εγγραφές"},                     // queued
      {{1}, 2, 2, 1, {2024, 3, 1}, 6, "6/34 εγγραφές"},                  // unqueued without a MARK
      {{1, 2, 3, 4, 5, 6}, 0, 0, 0, {2024, 3, 5}, 21, "21 εγγραφές"},    // the day view
      {{1, 2, 3, 4, 5, 6}, 0, 0, 0, {2024, 3, 6}, 0, "0 εγγραφές"},      // an empty day
      {{1, 2, 3, 4, 5, 6}, 0, 0, 1, {2024, 2, 1}, 0, "0 εγγραφές"},      // an empty month
  };
  // The noun goes with the number read last: the singular for one.
  for (const auto& [rows, total, label] : std::vector<std::tuple<std::size_t, std::string, std::string>>{
           {1, "", "1 εγγραφή"}, {1, "40", "1/40 εγγραφές"}, {0, "1", "0/1 εγγραφή"}, {2, "", "2 εγγραφές"}}) {
    cRECORDLISTSTATE counted;
    counted.RecList.resize(rows);
    counted.RecListTotal = total;
    EXPECT_EQ(counted.RecordCountText(), label);
  }
  for (const Case& c : cases) {
    state.Filter.RecTypes = c.types;
    state.Filter.FilterReady = c.ready;
    state.Filter.FilterMark = c.mark;
    state.Filter.ShowRecModel = c.model;
    ASSERT_TRUE(state.ReloadRecordList(true, c.date)) << boxes.size();
    EXPECT_EQ(state.RecList.size(), c.rows) << c.label;
    EXPECT_EQ(state.RecordCountText(), c.label);
  }
  // The third parties' side of the month.
  state.Filter = sRECLISTFILTER{};
  state.OwnOther = 2;
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  ASSERT_EQ(state.RecList.size(), 1u);
  EXPECT_EQ(state.RecList[0].Text(cMYRECLIST::SUBMISSION), "2024-03-05");
  EXPECT_EQ(state.RecList[0].Text(cMYRECLIST::CREDAYTIME), "2024-03-05 10:00:00");
  EXPECT_TRUE(boxes.empty());
}

TEST_P(RecordListStateTest, DocumentFieldsReadOnlyForTheRowsAsked) {
  std::vector<int> rids;
  for (int i = 0; i < 10; ++i) {
    const int rid = Add({});
    rids.push_back(rid);
    SeedProperty(*db, rid, "invoiceHeader/series", "A");
    SeedProperty(*db, rid, "invoiceHeader/aa", std::to_string(i + 1));
    SeedProperty(*db, rid, "invoiceDetails.1/lineNumber", "1");
    SeedProperty(*db, rid, "invoiceDetails.2/lineNumber", "2");
  }
  sSEEDRECORD cancellation;
  cancellation.recType = 6;
  Add(cancellation);
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  ASSERT_EQ(state.RecList.size(), 11u);
  // Records of type 6 never ask for properties.
  EXPECT_TRUE(state.RecList.back().PropsLoaded);
  EXPECT_FALSE(state.RecList[0].PropsLoaded);

  ASSERT_TRUE(state.LoadProperties(2, 4));
  EXPECT_EQ(state.PropertyRowsAsked(), 3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(state.RecList[i].PropsLoaded, i >= 2 && i <= 4) << i;
  EXPECT_EQ(state.RecList[3].Text(cMYRECLIST::Aa), "4");
  EXPECT_EQ(state.RecList[3].LineCount, 2);
  // Asked again, only the rows still missing are read.
  ASSERT_TRUE(state.LoadProperties(0, 100));
  EXPECT_EQ(state.PropertyRowsAsked(), 3 + 7);
  EXPECT_EQ(state.PropertyReads(), 2);
  ASSERT_TRUE(state.LoadProperties(0, 100));
  EXPECT_EQ(state.PropertyReads(), 2);
}

TEST_P(RecordListStateTest, ZeroMarksClearedAndVanishedCompanyWarned) {
  sSEEDRECORD r;
  r.mark = "0";
  const int rid = Add(r);
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  ASSERT_EQ(state.RecList.size(), 1u);
  EXPECT_EQ(state.RecList[0].Text(cMYRECLIST::MARK), "");
  EXPECT_TRUE(IsNull(rid, "MARK"));
  EXPECT_EQ(state.AgentCafm, "099999991");

  state.AgentId = 99;
  EXPECT_FALSE(state.ReloadRecordList(true, {2024, 3, 1}));
  EXPECT_TRUE(state.RecList.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Η εταιρία δεν βρέθηκε στη βάση δεδομένων!");
}

TEST_P(RecordListStateTest, CancellationsListAndPeriodFinder) {
  sSEEDRECORD target;
  target.submission = "2024-02-10";
  target.mark = "400100";
  const int marked = Add(target);
  target.mark = "400200";
  const int covered = Add(target);
  sSEEDRECORD pointing;
  pointing.submission = "2024-03-01";
  pointing.xflag = std::to_string(marked);
  const int open = Add(pointing);
  pointing.xflag = std::to_string(covered);
  const int closed = Add(pointing);
  sSEEDRECORD cancellation;
  cancellation.recType = 6;
  cancellation.submission = "2024-03-02";
  Set(Add(cancellation), "XMLTOSEND", "400200");
  pointing.submission = "2022-01-01";  // older than a year
  pointing.xflag = std::to_string(marked);
  Add(pointing);

  ASSERT_TRUE(state.ReloadCanList({2024, 6, 1}));
  ASSERT_EQ(state.RecList.size(), 1u) << closed;
  EXPECT_EQ(state.RecList[0].RID, open);
  EXPECT_EQ(MarkText(state.RecList[0]), "X/" + std::to_string(marked));

  std::vector<std::pair<std::string, std::string>> periods;
  state.Filter.ShowRecModel = 1;
  ASSERT_TRUE(state.PeriodCounts(periods));
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(periods[0], (std::pair<std::string, std::string>{"03/2024", "3"}));
  EXPECT_EQ(periods[1], (std::pair<std::string, std::string>{"02/2024", "2"}));
  EXPECT_EQ(periods[2], (std::pair<std::string, std::string>{"01/2022", "1"}));
  state.Filter.ShowRecModel = 0;
  state.Filter.RecTypes = {1};
  state.Filter.FilterMark = 2;
  ASSERT_TRUE(state.PeriodCounts(periods));
  ASSERT_EQ(periods.size(), 2u);  // only type-1 records without a MARK, per day, newest first
  EXPECT_EQ(periods[0], (std::pair<std::string, std::string>{"01/03/2024", "2"}));
  EXPECT_EQ(periods[1], (std::pair<std::string, std::string>{"01/01/2022", "1"}));
  // The ready filter counts too: only the queued one.
  Set(open, "ISREADY", 7);
  state.Filter.FilterReady = 1;
  ASSERT_TRUE(state.PeriodCounts(periods));
  EXPECT_EQ(periods, (std::vector<std::pair<std::string, std::string>>{{"01/03/2024", "1"}}));
}

// The list comes by record type, then creation time, then RID, whatever order the rows were stored in.
TEST_P(RecordListStateTest, RowsComeByTypeThenCreationThenId) {
  sSEEDRECORD r;
  r.recType = 6;
  const int cancellation = Add(r);
  r.recType = 1;
  r.submission = "2024-03-09";  // created later
  const int later = Add(r);
  r.submission = "2024-03-01";
  const int first = Add(r);
  const int second = Add(r);  // the same creation time: by RID
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  std::vector<int> rids;
  for (const cMYRECLIST& row : state.RecList) rids.push_back(row.RID);
  EXPECT_EQ(rids, (std::vector<int>{first, second, later, cancellation}));
}

TEST_P(RecordListStateTest, FindStaysInsideTheOperatorsCompanies) {
  const int own = Add({});
  SeedProperty(*db, own, "invoiceHeader/invoiceType", "11.1");
  sSEEDRECORD foreign;
  foreign.agentId = 2;
  foreign.mark = "400999156";
  const int other = Add(foreign);
  SeedProperty(*db, other, "invoiceHeader/invoiceType", "11.2");

  sFINDREQUEST byType;
  byType.kind = eFINDKIND::Document;
  byType.type = "11%";
  std::vector<int> rids;
  // An administrator finds over every company.
  ASSERT_TRUE(FindRecords(*db, byType, std::nullopt, rids));
  EXPECT_EQ(rids, (std::vector<int>{own, other}));
  // An operator of company 1 only.
  ASSERT_TRUE(FindRecords(*db, byType, std::set<int>{1}, rids));
  EXPECT_EQ(rids, (std::vector<int>{own}));
  // An operator with no company finds nothing, and the database is not asked "IN ()".
  ASSERT_TRUE(FindRecords(*db, byType, std::set<int>{}, rids));
  EXPECT_TRUE(rids.empty());
  EXPECT_TRUE(boxes.empty());

  sFINDREQUEST byMark;
  byMark.kind = eFINDKIND::Mark;
  byMark.mark = "400%156";
  ASSERT_TRUE(FindRecords(*db, byMark, std::nullopt, rids));
  EXPECT_EQ(rids, (std::vector<int>{other}));
  byMark.mark = "";  // an empty MARK text: records without a MARK are not found
  ASSERT_TRUE(FindRecords(*db, byMark, std::nullopt, rids));
  EXPECT_TRUE(rids.empty());
  sFINDREQUEST byId;
  byId.id = "abc";  // not a number: record 0
  ASSERT_TRUE(FindRecords(*db, byId, std::nullopt, rids));
  EXPECT_TRUE(rids.empty());
  byId.id = " " + std::to_string(own) + " ";
  ASSERT_TRUE(FindRecords(*db, byId, std::set<int>{2}, rids));
  EXPECT_TRUE(rids.empty());

  // The records found keep their own company and come with their document fields.
  ASSERT_TRUE(state.LoadRecordFound({own, other}));
  ASSERT_EQ(state.RecList.size(), 2u);
  EXPECT_EQ(state.RecList[0].Text(cMYRECLIST::InvoiceType), "11.1");
  EXPECT_EQ(state.RecList[1].Text(cMYRECLIST::InvoiceType), "11.2");
}

TEST_P(RecordListStateTest, CompanySelectionByUserAndFallback) {
  SeedCompany(*db, 3, "12345678", "Gamma", "maria;NIKOS");  // 8-character VAT number
  SeedCompany(*db, 4, "099999994", "Delta", "nikos; maria");
  SeedCompany(*db, 5, "", "Trailing", "nikos");
  cAGENTSELECTION agents;
  int row = -1;
  // Administrators see every company; the trailing row without a VAT number goes.
  EXPECT_EQ(agents.CheckAndSelect(*db, true, "anyone", 2, row), 2);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(agents.Rows.size(), 4u);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Λάθος στον ΑΦΜ (όχι 9 ψηφία): 12345678"}));
  // "nikos" matches company 3 in any letter case, and company 4; " maria" is not "maria".
  boxes.clear();
  EXPECT_EQ(agents.CheckAndSelect(*db, false, "Nikos", 0, row), 3);
  EXPECT_EQ(agents.ListedAgentIds(), (std::set<int>{3, 4}));
  EXPECT_EQ(agents.CheckAndSelect(*db, false, "maria", 4, row), 3);  // 4 is not hers: the first instead
  EXPECT_EQ(agents.ListedAgentIds(), (std::set<int>{3}));
  // Nobody's companies: the "Νέα εταιρία" row alone, nothing selected.
  EXPECT_EQ(agents.CheckAndSelect(*db, false, "stranger", 1, row), 0);
  EXPECT_EQ(row, -1);
  ASSERT_EQ(agents.Rows.size(), 1u);
  EXPECT_EQ(agents.Rows[0].name, "Νέα εταιρία");
  EXPECT_TRUE(agents.ListedAgentIds().empty());
}

TEST_P(RecordListStateTest, CompanyDetailsMaskSecrets) {
  db->exec("UPDATE myagent SET MYSUBKEY='abcd', MYPASSWD='σκοπός', MYPROVID='a@b.gr', USESALTMERE=1 "
           "WHERE AGENTID=1");
  std::vector<std::string> values;
  ASSERT_TRUE(cAGENTSELECTION::ReadAgentDetails(*db, 1, values));
  ASSERT_EQ(values.size(), AgentDetailCaptions().size());
  EXPECT_EQ(values[5], "NAI");
  EXPECT_EQ(values[7], "****");
  EXPECT_EQ(values[8], "a@b.gr");
  EXPECT_EQ(values[10], "******");  // six characters, twelve bytes
  EXPECT_FALSE(cAGENTSELECTION::ReadAgentDetails(*db, 77, values));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, RecordListStateTest, kBothBackEnds, BackEndName);

TEST(CompanyUsers, SplitAtSemicolonsWithoutTrimming) {
  struct Case {
    const char* users;
    const char* user;
    bool allowed;
  } cases[] = {
      {"maria;nikos", "nikos", true}, {"maria;nikos", "MARIA", true}, {"maria; nikos", "nikos", false},
      {"", "", false},                {"nikos", "nikos2", false},    {"Ελένη;x", "ελένη", true},
  };
  for (const Case& c : cases) EXPECT_EQ(UserAllowed(c.users, c.user), c.allowed) << c.users << " / " << c.user;
  EXPECT_EQ(MaskSecret("κλειδί"), "******");
}

}  // namespace

// A document the platform refused, as the desktop's refresh reads the answer: no question is asked, and
// the list shows it without mark and without claim, with RETVAL 1 and its answer.
TEST_P(RecordListStateTest, RefusedDocumentIsListedWithItsAnswer) {
  sSEEDRECORD r;
  r.isReady = "7";
  const int rid = Add(r);
  Set(rid, "RETVAL", 0);
  Set(rid, "RETDATA", "<ResponseDoc><response><statusCode>ValidationError</statusCode><errors><error><message>"
                      "The document has no payment method</message><code>211</code></error></errors></response>"
                      "</ResponseDoc>");
  RefreshMarkData(*db);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  ASSERT_EQ(state.RecList.size(), 1u);
  const cMYRECLIST& row = state.RecList[0];
  EXPECT_EQ(RecListCellText(row, 3, 7), kRefusedText);  // refused, not waiting
  EXPECT_EQ(RecListCellText(row, 4, 7), "");
  EXPECT_EQ(RecListCellText(row, 9, 7), "1");
  EXPECT_GT(row.DATALEN, 0);
}

// A document the sender command handed over but left without an answer: listed as such, not as refused,
// and the mark refresh leaves it as it is.
TEST_P(RecordListStateTest, DocumentTriedWithNoAnswerIsListedSo) {
  const int rid = Add(sSEEDRECORD{});
  Set(rid, "RETVAL", kRetvalTriedNoAnswer);
  Set(rid, "RETDATA", kTriedNoAnswer);
  RefreshMarkData(*db);
  ASSERT_TRUE(state.ReloadRecordList(true, {2024, 3, 1}));
  ASSERT_EQ(state.RecList.size(), 1u);
  const cMYRECLIST& row = state.RecList[0];
  EXPECT_FALSE(IsRefused(row));
  EXPECT_EQ(RecListCellText(row, 3, 7), kTriedText);
  EXPECT_NE(RecordIcon(row, 1), kRefusedIcon);
}

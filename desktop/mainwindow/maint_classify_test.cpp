// Classification records from a sent invoice on both back ends: the properties of a 3-line invoice (one
// line at 0.00, one without a line number) on each side, the refusals and the question about earlier ones.
#include "desktop/mainwindow/maint_classify.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/maint_test_support.h"

namespace {

using tPROPS = std::vector<std::pair<std::string, std::string>>;

// Accepted answer with a mark, for invoices whose MARK column is still empty.
const char* kClassifyAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000321</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

PropertyMap ThreeLines() {
  return {{"invoiceDetails.1/lineNumber", "1"},
          {"invoiceDetails.1/netValue", "100.00"},
          {"invoiceDetails.1/incomeClassification.1/amount", "100.00"},
          {"invoiceDetails.2/lineNumber", "2"},
          {"invoiceDetails.2/netValue", "50.00"},
          {"invoiceDetails.3/netValue", "0.00"},
          {"invoiceDetails.3/vatCategory", "8"}};
}

TEST(MaintClassify, PropertiesOfAThreeLineInvoiceOnEachSide) {
  EXPECT_EQ(ClassificationProperties(2, "400001", ThreeLines()),
            (tPROPS{{"invoiceMark", "400001"},
                    {"invoicesIncomeClassificationDetails.1/incomeClassificationDetailData.1/N1:amount", "100.00"},
                    {"invoicesIncomeClassificationDetails.1/lineNumber", "1"},
                    {"invoicesIncomeClassificationDetails.2/incomeClassificationDetailData.1/N1:amount", "50.00"},
                    {"invoicesIncomeClassificationDetails.2/lineNumber", "2"},
                    {"invoicesIncomeClassificationDetails.3/incomeClassificationDetailData.1/N1:amount", "0.00"}}));
  // The same lines under the expenses type change only the group and amount names, not the values
  // or their order.
  EXPECT_EQ(ClassificationProperties(3, "400001", ThreeLines()),
            (tPROPS{{"invoiceMark", "400001"},
                    {"invoicesExpensesClassificationDetails.1/expensesClassificationDetailData.1/ecls:amount", "100.00"},
                    {"invoicesExpensesClassificationDetails.1/lineNumber", "1"},
                    {"invoicesExpensesClassificationDetails.2/expensesClassificationDetailData.1/ecls:amount", "50.00"},
                    {"invoicesExpensesClassificationDetails.2/lineNumber", "2"},
                    {"invoicesExpensesClassificationDetails.3/expensesClassificationDetailData.1/ecls:amount", "0.00"}}));
  // Only the exact case of the net value's name counts; a header value without a line is no line.
  EXPECT_EQ(ClassificationProperties(2, "1", {{"invoiceDetails.1/NetValue", "5"}, {"invoiceDetails/netValue", "5"}}),
            (tPROPS{{"invoiceMark", "1"}}));
}

class MaintClassifyTest : public MaintDbTest {
 protected:
  void SetUp() override {
    MaintDbTest::SetUp();
    if (IsSkipped()) return;
    request.agentId = 1;
    request.creDayTime = "2024-03-20 09:15:00";
    // Counting the calls lets the tests prove that a refusal or a No comes before the day is
    // asked.
    request.pickDay = [this](std::string& day) {
      ++picks;
      day = "2024-03-19";
      return true;
    };
  }
  // A sent invoice with the three lines.
  int Invoice() {
    // MARK is left empty on purpose, so MakeClassification must find it in the stored answer.
    const int rid = AddRecord(1, 1);
    Set(rid, "RETVAL", "0");
    Set(rid, "RETDATA", kClassifyAccepted);
    for (const auto& [name, value] : ThreeLines()) Prop(rid, name, value);
    // A header property, which must not turn up among the classification's properties.
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    return rid;
  }
  // Reads through a cSQLITE3 object of its own, leaving the statement of db alone. The query has
  // no ORDER BY, so the rows are sorted here and the expected list has to be sorted the same way.
  tPROPS PropsOf(int rid) {
    cSQLITE3 r("props", conn, true);
    r.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=" + std::to_string(rid));
    tPROPS props;
    while (r.stepQuery()) props.emplace_back(r.getColumnTextAt(0), r.getColumnTextAt(1));
    std::sort(props.begin(), props.end());
    return props;
  }

  sCLASSIFYREQUEST request;
  int picks = 0;
};

TEST_P(MaintClassifyTest, RecordOfEachSideWithItsLineProperties) {
  request.rid = Invoice();
  request.ownOther = 1;
  const int income = MakeClassification(*db, request);
  ASSERT_GT(income, 0) << (boxes.empty() ? "" : boxes.back());
  EXPECT_EQ(Get(request.rid, "MARK"), "400000000000321");  // read from the answer on the way
  EXPECT_EQ(Get(income, "RECTYPE"), "2");
  EXPECT_EQ(Get(income, "OWNOTHER"), "1");
  EXPECT_EQ(Get(income, "FHMKEY"), "CLASS.400000000000321");
  EXPECT_EQ(Get(income, "SUBMISSION").substr(0, 10), "2024-03-19");
  tPROPS want;
  // The expected list comes from the function itself, whose output the three-line test pins down
  // literally; this test is about the rows reaching the database. The size check below guards
  // against an empty list matching an empty record.
  for (const auto& p : ClassificationProperties(2, "400000000000321", ThreeLines())) want.push_back(p);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(PropsOf(income), want);
  EXPECT_EQ(want.size(), 6u);

  // The second time asks, listing the first; No makes nothing, Yes a type 3 on the other side.
  boxAnswer = IDNO;
  // The request now asks for type 3, yet the type 2 record made above still raises the question,
  // as the search covers both types.
  request.ownOther = 2;
  EXPECT_EQ(MakeClassification(*db, request), 0);
  EXPECT_TRUE(Shown("Ήδη έχει χαρακτηρισθεί. Εγγραφή(ές): " + std::to_string(income) + "\r\nΣυνέχεια;"));
  // Still the one call from the first classification: No returns before the day is asked.
  EXPECT_EQ(picks, 1);
  boxAnswer = IDYES;
  const int expense = MakeClassification(*db, request);
  ASSERT_GT(expense, income);
  EXPECT_EQ(Get(expense, "RECTYPE"), "3");
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(expense) +
                   " AND PNAME='invoicesExpensesClassificationDetails.3/expensesClassificationDetailData.1/ecls:amount'"),
            "0.00");
  boxes.clear();
  // The answer is still Yes, so a third record is made, and the question now names both earlier
  // ones.
  EXPECT_GT(MakeClassification(*db, request), expense);
  EXPECT_TRUE(Shown("Εγγραφή(ές): " + std::to_string(income) + ", " + std::to_string(expense) + "\r\n"));
}

// Each case fails a different step of the check, and the texts show which step refused it.
TEST_P(MaintClassifyTest, Refusals) {
  const int unanswered = Invoice();
  // This one has a mark and a stored answer, so only RETVAL "1" can refuse it: the status is
  // judged before the mark.
  Set(unanswered, "RETVAL", "1");
  Set(unanswered, "MARK", "400000000000001");
  const int cancellation = AddRecord(1, 6);
  // The record is an invoice but belongs to company 2; the company is compared before type and
  // status.
  const int other = AddRecord(2, 1);
  const int noMark = Invoice();
  // RETVAL stays "0" while the answer carries no invoiceMark, so the check gets as far as its last
  // step and fails there.
  Set(noMark, "RETDATA", "<ResponseDoc><response><statusCode>Success</statusCode></response></ResponseDoc>");
  const struct {
    int rid;
    const char* warning;
  } cases[] = {
      {unanswered, "Δεν έχει υποβληθεί (με επιτυχία), δεν μπορεί να γίνει χαρακτηρισμός!"},
      {cancellation, "Μπορείτε να κάνετε χαρακτηρισμό μόνο για εγγραφή τύπου «Παραστατικό»!"},
      {other, "Διαφορετική εταιρία!"},
      {noMark, "Δεν έχει υποβληθεί (με επιτυχία)!"},
  };
  for (const auto& c : cases) {
    boxes.clear();
    request.rid = c.rid;
    EXPECT_EQ(MakeClassification(*db, request), 0);
    EXPECT_TRUE(Shown(c.warning)) << c.warning;
  }
  // No case reached the day question, and the count below confirms that none left a record behind.
  EXPECT_EQ(picks, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE IN (2, 3)"), 0);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintClassifyTest, kBothBackEnds, BackEndName);

}  // namespace

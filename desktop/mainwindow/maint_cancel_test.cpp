// Cancellations on both back ends: one per accepted invoice of the selection with the refusals of the
// others, a second one refused whichever way the first was made, and the way from the cancellations list.
#include "desktop/mainwindow/maint_cancel.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/maint_test_support.h"

namespace {

// Tests store this answer in RETDATA while MARK stays empty, so the code under test has to read
// 400000000000888 out of it before it can cancel.
const char* kCancelAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000888</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

class MaintCancelTest : public MaintDbTest {
 protected:
  // A skip raised in the base fixture only returns from the base SetUp, hence the check here. The
  // target's submission day differs from the 2024-03-02 that Sent stores, so a test can tell which
  // of the two days a cancellation took.
  void SetUp() override {
    MaintDbTest::SetUp();
    if (IsSkipped()) return;
    target.agentId = 1;
    target.ownOther = 1;
    target.creDayTime = "2024-03-20 09:15:00";
    target.submission = "2024-03-19";
  }
  // RETVAL "0" is what the check of an accepted invoice looks for, and with MARK already filled no
  // stored answer needs reading.
  int Sent(const std::string& mark) {
    const int rid = AddRecord(1, 1);
    Set(rid, "RETVAL", "0");
    Set(rid, "MARK", mark);
    Set(rid, "SUBMISSION", "2024-03-02");
    return rid;
  }
  // The mark is pasted into the query text, so this suits only marks without a quote; the quote
  // test counts all type 6 rows instead.
  int Cancellations(const std::string& mark) {
    return Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6 AND XMLTOSEND='" + mark + "'");
  }

  sNEWRECORD target;
};

TEST_P(MaintCancelTest, SelectedInvoicesGetOneCancellationEach) {
  const int first = Sent("400000000000001");
  const int unsent = AddRecord(1, 1);
  const int answered = AddRecord(1, 1);  // accepted, its mark only in the answer
  Set(answered, "RETVAL", "0");
  Set(answered, "RETDATA", kCancelAccepted);
  const int request = AddRecord(1, 5);
  const int other = AddRecord(2, 1);

  // Six ids give two cancellations, from first and answered, and four refusals with one box each.
  // The id 424242 has no row at all and still doesn't stop the run.
  EXPECT_EQ(CancelSelectedDocuments(*db, target, {first, unsent, answered, request, other, 424242}), 2);
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(unsent) + ": Δεν έχει υποβληθεί (με επιτυχία), δεν μπορεί να γίνει ακύρωση!"));
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(request) + ": Μπορείτε να ακυρώσετε μόνο εγγραφή τύπου «Παραστατικό»!"));
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(other) + ": Διαφορετική εταιρία!"));
  EXPECT_TRUE(Shown("Εγγραφή 424242: "));
  EXPECT_EQ(boxes.size(), 4u);
  // The mark found in the answer is also written back to the invoice.
  EXPECT_EQ(Get(answered, "MARK"), "400000000000888");
  EXPECT_EQ(Cancellations("400000000000888"), 1);
  const int made = std::stoi(Scalar("SELECT RID FROM ostrel WHERE RECTYPE=6 AND XMLTOSEND='400000000000001'"));
  EXPECT_EQ(Get(made, "FHMKEY"), "CAN.400000000000001");
  EXPECT_EQ(Get(made, "AGENTID"), "1");
  EXPECT_EQ(Get(made, "OWNOTHER"), "1");
  EXPECT_EQ(Get(made, "SUBMISSION").substr(0, 10), "2024-03-19");
  // A cancellation carries its mark in XMLTOSEND and gets no property rows.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop"), 0);

  // A second cancellation is refused.
  boxes.clear();
  EXPECT_EQ(CancelSelectedDocuments(*db, target, {first}), 0);
  EXPECT_EQ(boxes, std::vector<std::string>{"Εγγραφή " + std::to_string(first) + ": έχει ήδη δοθεί για ακύρωση!"});
  EXPECT_EQ(Cancellations("400000000000001"), 1);
}

TEST_P(MaintCancelTest, FromTheCancellationsListAndThenRefusedFromTheRecords) {
  const int sale = Sent("400000000000002");
  const int voiding = AddRecord(1, 1);
  // This link is the only way from the cancelling document to its sale; the cancelling document
  // has no mark or answer of its own here.
  Set(voiding, "XFLAG", sale);

  const int made = CancelFromCancellationsList(*db, voiding);
  ASSERT_GT(made, 0) << (boxes.empty() ? "" : boxes.back());
  EXPECT_EQ(Get(made, "RECTYPE"), "6");
  EXPECT_EQ(Get(made, "XMLTOSEND"), "400000000000002");
  EXPECT_EQ(Get(made, "SUBMISSION").substr(0, 10), "2024-03-02");  // the sale's day

  // The refusal must hold by either way in, since both look for the same type 6 record of the
  // mark.
  EXPECT_EQ(CancelFromCancellationsList(*db, voiding), 0);
  EXPECT_EQ(CancelSelectedDocuments(*db, target, {sale}), 0);
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(sale) + ": έχει ήδη δοθεί για ακύρωση!"));
  EXPECT_EQ(Cancellations("400000000000002"), 1);
}

TEST_P(MaintCancelTest, AMarkWithAQuoteIsAValueNotSql) {
  // Pasted into SQL, this mark would turn the condition into XMLTOSEND='4' OR '1'='1', true for
  // every row, and the look for an earlier cancellation would refuse it.
  const int odd = Sent("4' OR '1'='1");
  const int plain = Sent("400000000000003");
  EXPECT_EQ(CancelSelectedDocuments(*db, target, {plain}), 1);
  EXPECT_EQ(CancelSelectedDocuments(*db, target, {odd}), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 2);
  EXPECT_EQ(Get(std::stoi(Scalar("SELECT MAX(RID) FROM ostrel")), "FHMKEY"), "CAN.4' OR '1'='1");
}

class MaintCancelCheckTest : public MaintDbTest {};

TEST_P(MaintCancelCheckTest, CheckReadsStoredAnswersOnItsOwnConnection) {
  // CheckCancellationsNow takes no connection argument, so the shared one is set before the call
  // and cleared after it. The null progress shows that a caller may do without reports.
  SetRecordDbConnection(conn);
  const int answered = AddRecord(1, 1);
  Set(answered, "RETVAL", "0");
  Set(answered, "RETDATA", kCancelAccepted);
  CheckCancellationsNow(nullptr);
  ClearRecordDbConnection();
  EXPECT_EQ(Get(answered, "MARK"), "400000000000888");
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintCancelCheckTest, kBothBackEnds, BackEndName);

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintCancelTest, kBothBackEnds, BackEndName);

}  // namespace

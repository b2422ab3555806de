// Corrections of selected documents on both back ends: the same positive text on each, and the delivery-note
// and branch resets with the cancellation and copy of an accepted document.
#include "desktop/mainwindow/maint_corrections.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/mainwindow/maint_test_support.h"
#include "records/unanswered_tries.h"

namespace {

// Tests store this answer while MARK is still NULL, so the mark can only come from reading
// invoiceMark.
const char* kCorrectionAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000555</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";
// Answered but without a mark, so a record holding it still counts as unmarked and may be
// corrected.
const char* kRejected =
    "<ResponseDoc><response><statusCode>ValidationError</statusCode><errors><error><message>x</message>"
    "</error></errors></response></ResponseDoc>";

// Beside the refusals, the table fixes the form of the result: outer spaces are dropped, trailing
// zeros vanish ("-0.10" gives "0.1") and an exponent is written out ("-1e3" gives "1000").
TEST(MaintCorrections, PositiveOfNegativeTable) {
  const struct {
    const char* in;
    const char* out;  // nullptr: left as it is
  } cases[] = {
      {"-12.50", "12.5"}, {"-12", "12"},   {" -0.10 ", "0.1"},     {"-1234567.89", "1234567.89"},
      {"-1e3", "1000"},   {"12.50", nullptr}, {"0", nullptr},      {"-0", nullptr},
      {"-0.00", nullptr}, {"-", nullptr},  {"-12,50", nullptr},    {"-12.5a", nullptr},
      {"abc", nullptr},   {"", nullptr},   {"-inf", nullptr},      {"-nan", nullptr},
      {"2024-03-05", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::optional<std::string> got = PositiveOfNegative(c.in);
    if (c.out) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.out);
    } else {
      // The streamed value is evaluated only when the expectation fails, so an empty optional is
      // not dereferenced here.
      EXPECT_FALSE(got) << *got;
    }
  }
}

// ImportSources is global state that ResetBranch reads. It is emptied before and after each test,
// so an import model set by one case cannot make another refuse.
class MaintCorrectionsTest : public MaintDbTest {
 protected:
  void SetUp() override {
    MaintDbTest::SetUp();
    if (IsSkipped()) return;
    MyGlobal.ImportSources.clear();
  }
  void TearDown() override {
    MyGlobal.ImportSources.clear();
    MaintDbTest::TearDown();
  }
  // A property that is not there reads as empty text, so an expected "" can also stand for a
  // missing row.
  std::string PropOf(int rid, const std::string& name) {
    return Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME='" + name + "'");
  }
  int PropCount(int rid) { return Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(rid)); }
  // An own sale with the properties a document needs.
  int Sale(int agentId = 1) {
    // Stores five properties, a number the delivery-note case relies on, and no issuer/branch. The
    // record's own RID serves as its aa, which keeps the documents apart.
    const int rid = AddRecord(agentId, 1);
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    Prop(rid, "invoiceHeader/series", "A");
    Prop(rid, "invoiceHeader/aa", std::to_string(rid));
    Prop(rid, "issuer/vatNumber", "099999991");
    Prop(rid, "invoiceSummary/totalNetValue", "10.00");
    return rid;
  }
  // Sets up both halves of the join in GetIssueBranch: the profile entry and the company's link to
  // that profile.
  void CompanyBranch(int agentId, int branch) {
    db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (5, 'ISSUEBRANCH', '" + std::to_string(branch) + "')");
    db->exec("UPDATE myagent SET PROFILEID=5 WHERE AGENTID=" + std::to_string(agentId));
  }
};

TEST_P(MaintCorrectionsTest, PositiveSignsGiveTheSameTextOnEachBackEnd) {
  const int rid = Sale();
  // The values take different paths: the two negatives are converted, "0.00" has no hyphen and is
  // not even selected, while "-A-" and the date are selected but are not numbers.
  Prop(rid, "invoiceDetails.1/netValue", "-12.50");
  Prop(rid, "invoiceDetails.2/netValue", "-1234567.89");
  Prop(rid, "invoiceDetails.3/netValue", "0.00");
  Prop(rid, "counterpart/name", "-A-");
  Prop(rid, "invoiceHeader/issueDate", "2024-03-05");
  // Both this record and the one of company 2 hold "-3", which would turn into "3" if the mark or
  // company check let them through.
  const int marked = Sale();
  Prop(marked, "invoiceDetails.1/netValue", "-3");
  Set(marked, "MARK", "400000000000001");
  const int other = Sale(2);
  Prop(other, "invoiceDetails.1/netValue", "-3");

  // Refusing two of the three ids does not fail the call; the remaining one is corrected and the
  // result is true.
  EXPECT_TRUE(SetPositiveSigns(*db, 1, {rid, marked, other}));
  EXPECT_EQ(PropOf(rid, "invoiceDetails.1/netValue"), "12.5");
  EXPECT_EQ(PropOf(rid, "invoiceDetails.2/netValue"), "1234567.89");
  EXPECT_EQ(PropOf(rid, "invoiceDetails.3/netValue"), "0.00");
  EXPECT_EQ(PropOf(rid, "counterpart/name"), "-A-");
  EXPECT_EQ(PropOf(rid, "invoiceHeader/issueDate"), "2024-03-05");
  EXPECT_EQ(PropOf(marked, "invoiceDetails.1/netValue"), "-3");
  EXPECT_EQ(PropOf(other, "invoiceDetails.1/netValue"), "-3");
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(marked) + " έχει ήδη υποβληθεί με επιτυχία, δεν μπορεί να γίνει μεταβολή!"));
  EXPECT_TRUE(Shown("Διαφορετική εταιρία για την εγγραφή " + std::to_string(other)));
  EXPECT_TRUE(IsNull(rid, "XMLTOSEND"));

  // A record sent without an answer may be at the platform as it was sent: not corrected, and told why.
  const int aside = Sale();
  Prop(aside, "invoiceDetails.1/netValue", "-3");
  Set(aside, "RETVAL", 102);
  Set(aside, "RETDATA", std::string("tried, no answer"));
  Set(aside, "XMLTOSEND", std::string("<InvoicesDoc/>"));
  // With its only record set aside nothing is left to do, so the call returns false before it
  // opens a transaction.
  EXPECT_FALSE(SetPositiveSigns(*db, 1, {aside}));
  EXPECT_EQ(PropOf(aside, "invoiceDetails.1/netValue"), "-3");
  EXPECT_EQ(Get(aside, "XMLTOSEND"), "<InvoicesDoc/>");
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(aside) + ": " + RefusedChangeText(kStateTriedNoAnswer)));
}

TEST_P(MaintCorrectionsTest, DeliveryNoteResetClearsTheAnswerOfUnmarkedSalesOnly) {
  const int answered = Sale();
  Prop(answered, "issuer/name", "Old");
  Prop(answered, "invoiceHeader/isDeliveryNote", "true");
  Set(answered, "RETVAL", "1");
  Set(answered, "RETDATA", kRejected);
  // MARK stays NULL and only RETDATA holds the mark, so the record passes the SQL filter and is
  // stopped when CollectUnmarked reads the answer. That reading also stores the mark, as checked
  // below.
  const int accepted = Sale();
  Prop(accepted, "invoiceHeader/isDeliveryNote", "true");
  Set(accepted, "RETVAL", "0");
  Set(accepted, "RETDATA", kCorrectionAccepted);
  const int classification = AddRecord(1, 2);
  Set(classification, "RETDATA", kRejected);

  EXPECT_TRUE(ResetDeliveryNote(*db, 1, {answered, accepted, classification}));
  // Five properties from Sale and two added above make seven; the reset deletes the two again.
  EXPECT_EQ(PropCount(answered), 5);
  EXPECT_TRUE(IsNull(answered, "RETVAL"));
  EXPECT_TRUE(IsNull(answered, "RETDATA"));
  EXPECT_NE(Get(answered, "XMLTOSEND").find("<series>A</series>"), std::string::npos);
  EXPECT_EQ(Get(accepted, "MARK"), "400000000000555");
  EXPECT_EQ(PropOf(accepted, "invoiceHeader/isDeliveryNote"), "true");
  EXPECT_TRUE(Shown("RID " + std::to_string(accepted) + ": έχει ήδη ΜΑΡΚ!"));
  // The only box is the one for the accepted sale. The type 2 record was dropped by the SQL
  // conditions without a word.
  EXPECT_EQ(boxes.size(), 1u);

  boxes.clear();
  EXPECT_FALSE(ResetDeliveryNote(*db, 1, {classification}));
  EXPECT_TRUE(Shown("Δεν βρέθηκαν (κατάλληλες) εγγραφές!"));

  // Sent without an answer, it may be at the platform: not corrected into a document the next run sends.
  const int setAside = Sale();
  Prop(setAside, "invoiceHeader/isDeliveryNote", "true");
  // RETDATA is set as well and MARK is NULL, so the condition on RETVAL alone keeps this record
  // out.
  Set(setAside, "RETVAL", std::to_string(kRetvalTriedNoAnswer));
  Set(setAside, "RETDATA", kTriedNoAnswer);
  boxes.clear();
  EXPECT_FALSE(ResetDeliveryNote(*db, 1, {setAside}));
  EXPECT_TRUE(Shown("Δεν βρέθηκαν (κατάλληλες) εγγραφές!"));
  EXPECT_EQ(Get(setAside, "RETDATA"), kTriedNoAnswer);
  EXPECT_EQ(PropOf(setAside, "invoiceHeader/isDeliveryNote"), "true");
}

TEST_P(MaintCorrectionsTest, BranchResetFixesUnsentAndCancelsAndCopiesAcceptedOnce) {
  // With company branch 2 the three sales take the three ways through ResetBranch: 0 and unsent is
  // corrected, 2 is left alone, 0 and accepted is cancelled and copied.
  CompanyBranch(1, 2);
  const int unsent = Sale();
  Prop(unsent, "issuer/branch", "0");
  const int right = Sale();
  Prop(right, "issuer/branch", "2");
  const int accepted = Sale();
  Prop(accepted, "issuer/branch", "0");
  Set(accepted, "RETVAL", "0");
  Set(accepted, "RETDATA", kCorrectionAccepted);  // the mark is read from the answer first
  Set(accepted, "SUBMISSION", "2024-02-11");

  EXPECT_TRUE(ResetBranch(*db, 1, {unsent, right, accepted}));
  EXPECT_EQ(PropOf(unsent, "issuer/branch"), "2");
  EXPECT_NE(Get(unsent, "XMLTOSEND").find("<branch>2</branch>"), std::string::npos);
  // Still without XML, which shows that a record with the right branch is passed over before any
  // rebuild.
  EXPECT_TRUE(IsNull(right, "XMLTOSEND"));
  // The accepted record still says what was sent; the new branch goes only to its copy.
  EXPECT_EQ(PropOf(accepted, "issuer/branch"), "0");
  EXPECT_EQ(Get(accepted, "MARK"), "400000000000555");

  const std::string cancel = Scalar("SELECT RID FROM ostrel WHERE RECTYPE=6 AND XMLTOSEND='400000000000555'");
  ASSERT_FALSE(cancel.empty());
  EXPECT_EQ(Get(std::stoi(cancel), "FHMKEY"), "CAN.400000000000555");
  EXPECT_EQ(Get(std::stoi(cancel), "AGENTID"), "1");
  EXPECT_EQ(Get(std::stoi(cancel), "SUBMISSION").substr(0, 10), "2024-02-11");
  // The copy shares its FHMKEY with the accepted record, so the highest RID picks the newer of the
  // two. If no copy had been made this would find the accepted record itself, which the next
  // assertion catches.
  const std::string copy = Scalar("SELECT MAX(RID) FROM ostrel WHERE RECTYPE=1 AND FHMKEY='" + Get(accepted, "FHMKEY") + "'");
  ASSERT_NE(copy, std::to_string(accepted));
  const int copyRid = std::stoi(copy);
  EXPECT_GT(copyRid, std::stoi(cancel));
  EXPECT_TRUE(IsNull(copyRid, "MARK"));
  EXPECT_TRUE(IsNull(copyRid, "RETDATA"));
  // The counts are equal because the branch row is copied and then updated, not added a second
  // time.
  EXPECT_EQ(PropCount(copyRid), PropCount(accepted));
  EXPECT_EQ(PropOf(copyRid, "issuer/branch"), "2");
  EXPECT_NE(Get(copyRid, "XMLTOSEND").find("<branch>2</branch>"), std::string::npos);
  EXPECT_EQ(Get(copyRid, "SUBMISSION").substr(0, 10), "2024-02-11");

  // A second time the accepted document is already given for cancellation: no second pair.
  boxes.clear();
  const int records = Count("SELECT COUNT(*) FROM ostrel");
  // The accepted record still has branch 0, so it is asked about again and stopped only by
  // CancellationExists. The result is still true: an empty transaction is committed and the
  // warning follows it.
  EXPECT_TRUE(ResetBranch(*db, 1, {accepted}));
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(accepted) + " έχει ήδη δοθεί για ακύρωση!"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), records);

  // Answering No leaves nothing to do.
  boxes.clear();
  // A No keeps the record out of replacements, and with no fixes either the call ends before the
  // transaction.
  boxAnswer = IDNO;
  EXPECT_FALSE(ResetBranch(*db, 1, {accepted}));
  EXPECT_TRUE(Shown("Δεν βρέθηκαν (κατάλληλες) εγγραφές!"));
}

TEST_P(MaintCorrectionsTest, BranchResetRefusals) {
  MyGlobal.ImportSources.resize(1);
  MyGlobal.ImportSources[0].EafdssImportModel = 3;
  const int rid = Sale();
  // The import model is checked before any record is read, so this refusal does not depend on the
  // record at all.
  EXPECT_FALSE(ResetBranch(*db, 1, {rid}));
  EXPECT_TRUE(Shown("Η λειτουργία δεν υποστηρίζεται στο μοντέλο εισαγωγής από Saltmere!"));
  MyGlobal.ImportSources.clear();

  // Without a branch property and a company branch of 0 the record is already right.
  boxes.clear();
  EXPECT_FALSE(ResetBranch(*db, 1, {rid}));
  EXPECT_TRUE(Shown("Δεν βρέθηκαν (κατάλληλες) εγγραφές!"));
  // With another branch only its XML is rebuilt.
  CompanyBranch(1, 3);
  EXPECT_TRUE(ResetBranch(*db, 1, {rid}));
  // The update found no issuer/branch row to change and adds none, so the property still reads as
  // empty.
  EXPECT_EQ(PropOf(rid, "issuer/branch"), "");
  EXPECT_FALSE(IsNull(rid, "XMLTOSEND"));

  // One sent without an answer keeps the branch it was sent with, and the box says why.
  const int aside = Sale();
  // Branch 0 differs from the company's 3, so the record is collected for fixing and only
  // WithoutSetAside holds it back.
  Prop(aside, "issuer/branch", "0");
  Set(aside, "RETVAL", 102);
  Set(aside, "RETDATA", std::string("tried, no answer"));
  boxes.clear();
  EXPECT_FALSE(ResetBranch(*db, 1, {aside}));
  EXPECT_EQ(PropOf(aside, "issuer/branch"), "0");
  EXPECT_TRUE(Shown("Εγγραφή " + std::to_string(aside) + ": " + RefusedChangeText(kStateTriedNoAnswer)));
}

// Runs each TEST_P above once per back end; the table test is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(BackEnds, MaintCorrectionsTest, kBothBackEnds, BackEndName);

}  // namespace

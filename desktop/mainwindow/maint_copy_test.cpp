// Copying documents on both back ends: a type 7 becomes an unsent type 1 with all its properties and B2G
// rows, refusals skip only their record, and the copy's id is the one its own insert made.
#include "desktop/mainwindow/maint_copy.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/maint_test_support.h"

namespace {

// The row counts in the cases below are exact, so they hold only when ostrel starts empty for each
// test.
class MaintCopyTest : public MaintDbTest {
 protected:
  void SetUp() override {
    MaintDbTest::SetUp();
    // A skip in the base SetUp ends only that function, so it has to be asked for here before the
    // override goes on.
    if (IsSkipped()) return;
    target.agentId = 1;
    target.ownOther = 2;
    target.creDayTime = "2024-03-20 09:15:00";
    target.submission = "2024-03-18";
  }
  // Joins one record's rows into a single text of name=value; pairs. The order by name lets two
  // records be compared whatever order their rows were inserted in.
  std::string Rows(const char* table, const char* name, const char* value, int rid) {
    return RowsText(std::string("SELECT ") + name + ", " + value + " FROM " + table + " WHERE RID=" +
                    std::to_string(rid) + " ORDER BY " + name);
  }

  sNEWRECORD target;
};

TEST_P(MaintCopyTest, TypeSevenBecomesAnUnsentTypeOneWithItsB2GRows) {
  const int source = AddRecord(1, 7, 1);
  Set(source, "MARK", "400000000000010");
  Set(source, "RETVAL", "0");
  Set(source, "XMLTOSEND", "<x/>");
  Set(source, "ISREADY", 7);
  Prop(source, "invoiceHeader/invoiceType", "1.1");
  Prop(source, "invoiceDetails.1/netValue", "10.00");
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES (" + std::to_string(source) + ", 'contractRef', 'C-9')");
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES (" + std::to_string(source) + ", 'orderRef', 'O-1')");
  const int cancellation = AddRecord(1, 6);
  const int empty = AddRecord(1, 1);

  // The refused type 6 stands between two records that can be copied, so a loop that stopped at a
  // refusal would lose the second copy.
  const int last = CopyRecords(*db, target, {source, cancellation, empty});
  ASSERT_GT(last, 0);
  EXPECT_TRUE(Shown("Μπορείτε να αντιγράψετε μόνο εγγραφή τύπου «Παραστατικό»!"));
  EXPECT_EQ(boxes.size(), 1u);
  // Three source records and two copies make five; the refused cancellation adds no row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 5);
  // CopyRecords returns only the last copy's id, so the first copy is found as the lowest RID
  // above the last source.
  const int copy = std::stoi(Scalar("SELECT MIN(RID) FROM ostrel WHERE RID > " + std::to_string(empty)));
  EXPECT_EQ(Get(copy, "RECTYPE"), "1");
  EXPECT_EQ(Get(copy, "OWNOTHER"), "2");
  EXPECT_EQ(Get(copy, "AGENTID"), "1");
  EXPECT_EQ(Get(copy, "FHMKEY"), Get(source, "FHMKEY"));
  EXPECT_EQ(Get(copy, "SUBMISSION").substr(0, 10), "2024-03-18");
  EXPECT_EQ(Get(copy, "CREDAYTIME").substr(0, 16), "2024-03-20 09:15");
  // The source had MARK, RETVAL, XMLTOSEND and ISREADY set above, so carrying the whole row over
  // would fail here.
  for (const char* column : {"MARK", "RETVAL", "RETDATA", "XMLTOSEND", "ISREADY", "XFLAG", "TAXORIG"})
    EXPECT_TRUE(IsNull(copy, column)) << column;
  EXPECT_EQ(Rows("myprop", "PNAME", "PVALUE", copy), Rows("myprop", "PNAME", "PVALUE", source));
  EXPECT_EQ(Rows("myb2g", "GNAME", "GVALUE", copy), "contractRef=C-9;orderRef=O-1;");
  EXPECT_EQ(Get(source, "MARK"), "400000000000010");
  // The last copy is that of the record without properties; it has none either.
  EXPECT_EQ(last, copy + 1);
  EXPECT_EQ(Rows("myprop", "PNAME", "PVALUE", last), "");
}

TEST_P(MaintCopyTest, OtherCompanyAndMissingRecordsAreRefused) {
  const int other = AddRecord(2, 1);
  // The first id belongs to company 2 and the second exists nowhere. Each refusal shows its own
  // box, hence two boxes, and with no copy made the result is 0.
  EXPECT_EQ(CopyRecords(*db, target, {other, 987654}), 0);
  EXPECT_TRUE(Shown("Διαφορετική εταιρία!"));
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 1);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintCopyTest, kBothBackEnds, BackEndName);

}  // namespace

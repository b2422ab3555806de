// Deleting records on both back ends: the refusals of the selection delete, the batches of the delete of
// a company's unsent records, and that a deleted record leaves no row behind in any of the four tables.
#include "desktop/mainwindow/maint_delete.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/maint_test_support.h"
#include "foundation/str_split.h"

namespace {

const char* kDeleteAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000777</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

class MaintDeleteTest : public MaintDbTest {
 protected:
  void SetUp() override {
    MaintDbTest::SetUp();
    if (IsSkipped()) return;
  }
  // A record with a row in each of the other three tables.
  int Full(int agentId, const std::string& submission = "2024-03-05") {
    const int rid = AddRecord(agentId, 1);
    Set(rid, "SUBMISSION", submission);
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    Run("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES (" + std::to_string(rid) + ", 'g', 'v')");
    Run("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (" + std::to_string(rid) + ", 'd')");
    return rid;
  }
  void Run(const std::string& sql) { db->exec(sql); }
  // n unsent records of company 1, each with a row in the other three tables; their ids in order.
  std::vector<int> Bulk(int n) {
    const std::string after = Scalar("SELECT COALESCE(MAX(RID), 0) FROM ostrel");
    db->startTrans();
    for (int i = 0; i < n; ++i) {
      db->prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, SUBMISSION) "
                  "VALUES (1, 1, 1, :K, '2024-03-05')");
      db->bind(":K", "bulk" + std::to_string(nextKey++));
      db->stepDo();
    }
    db->completeTrans();
    for (const std::string fill : {"INSERT INTO myprop (RID, PNAME, PVALUE) SELECT RID, 'p', 'v' FROM ostrel",
                                   "INSERT INTO myb2g (RID, GNAME, GVALUE) SELECT RID, 'g', 'v' FROM ostrel",
                                   "INSERT INTO mylianiki (RID, FHMDETAIL) SELECT RID, 'd' FROM ostrel"})
      Run(fill + " WHERE RID>" + after);
    std::vector<int> ids;
    cSQLITE3 r("ids", conn, true);
    r.prepare("SELECT RID FROM ostrel WHERE RID>" + after + " ORDER BY RID");
    while (r.stepQuery()) ids.push_back(std::stoi(r.getColumnTextAt(0)));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
    return ids;
  }
  // Rows of the records in each of the four tables, as "table=n;".
  std::string RowsIn(const std::vector<int>& ids) {
    std::string text;
    for (const char* table : {"ostrel", "myprop", "myb2g", "mylianiki"})
      text += std::string(table) + "=" +
              Scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE RID IN (" + JoinInts(ids, ',') + ")") + ";";
    return text;
  }
  // RowsIn's text for n rows in each table.
  static std::string Each(int n) {
    const std::string c = std::to_string(n);
    return "ostrel=" + c + ";myprop=" + c + ";myb2g=" + c + ";mylianiki=" + c + ";";
  }
  // Rows of the record in each of the four tables.
  int RowsOf(int rid) {
    int n = 0;
    for (const char* table : {"ostrel", "myprop", "myb2g", "mylianiki"})
      n += Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE RID=" + std::to_string(rid));
    return n;
  }
};

TEST_P(MaintDeleteTest, SelectionDeletesAllFourTablesAndRefusesWhatItMayNot) {
  const int plain = Full(1);
  const int other = Full(2);
  const int marked = Full(1);
  Set(marked, "MARK", "400000000000001");
  const int answered = Full(1);  // accepted, but the mark is still only in the answer
  Set(answered, "RETVAL", "0");
  Set(answered, "RETDATA", kDeleteAccepted);

  EXPECT_TRUE(DeleteSelectedRecords(*db, 1, "099999991", {plain, other, marked, answered}));
  EXPECT_EQ(RowsOf(plain), 0);
  EXPECT_EQ(RowsOf(other), 4);
  EXPECT_EQ(RowsOf(marked), 4);
  EXPECT_EQ(RowsOf(answered), 4);
  EXPECT_EQ(Get(answered, "MARK"), "400000000000777");  // read from the answer before the refusal
  EXPECT_TRUE(Shown("Να διαγραφούν 4 εγγραφές;"));
  EXPECT_TRUE(Shown("Διαφορετική εταιρία για την εγγραφή " + std::to_string(other)));
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(marked) + " έχει ήδη υποβληθεί με επιτυχία"));
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(answered) + " έχει ήδη υποβληθεί με επιτυχία"));

  boxes.clear();
  EXPECT_FALSE(DeleteSelectedRecords(*db, 1, "099999991", {marked}));
  EXPECT_TRUE(Shown("Δεν βρέθηκαν (κατάλληλες) εγγραφές!"));

  // The test company deletes accepted records as well; answering No deletes nothing.
  boxAnswer = IDNO;
  EXPECT_FALSE(DeleteSelectedRecords(*db, 1, kDeleteMarkedCafm, {marked}));
  EXPECT_EQ(RowsOf(marked), 4);
  boxAnswer = IDYES;
  EXPECT_TRUE(DeleteSelectedRecords(*db, 1, kDeleteMarkedCafm, {marked, answered}));
  EXPECT_EQ(RowsOf(marked), 0);
  EXPECT_EQ(RowsOf(answered), 0);
  // Only the exact number counts.
  const int again = Full(1);
  Set(again, "MARK", "400000000000002");
  EXPECT_FALSE(DeleteSelectedRecords(*db, 1, " 518273640", {again}));
  EXPECT_EQ(RowsOf(again), 4);
}

TEST_P(MaintDeleteTest, UnsentOfACompanyGoInBatchesOfAThousandLeavingNothingBehind) {
  Bulk(2500);
  const int kept = Full(2);
  const int sent = Full(1);
  Set(sent, "MARK", "400000000000009");

  std::vector<int> progress;
  EXPECT_EQ(DeleteUnsentAll(*db, 1, [&](int done) { progress.push_back(done); }), 2500);
  EXPECT_EQ(progress, (std::vector<int>{1000, 2000, 2500}));
  for (const char* table : {"ostrel", "myprop", "myb2g", "mylianiki"})
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE RID NOT IN (" + std::to_string(kept) + ", " +
                    std::to_string(sent) + ")"),
              0)
        << table;
  EXPECT_EQ(RowsOf(kept), 4);
  EXPECT_EQ(RowsOf(sent), 4);
  EXPECT_TRUE(Shown("Η διαδικασία ολοκληρώθηκε!"));

  boxes.clear();
  EXPECT_EQ(DeleteUnsentAll(*db, 1, nullptr), 0);
  EXPECT_TRUE(Shown("Δεν υπάρχουν εγγραφές για διαγραφή!"));
}

TEST_P(MaintDeleteTest, FirstMonthIsTheEarliestOfAllRecordsMarkedOrNot) {
  const int marchSent = Full(1, "2024-03-02");
  Set(marchSent, "MARK", "400000000000003");
  const int april = Full(1, "2024-04-10");

  // The earliest month holds only a marked record: nothing to delete, later months untouched.
  EXPECT_EQ(DeleteUnsentFirstMonth(*db, 1, nullptr), 0);
  EXPECT_TRUE(Shown("Δεν υπάρχουν εγγραφές για διαγραφή!"));
  EXPECT_EQ(RowsOf(april), 4);
  EXPECT_EQ(RowsOf(marchSent), 4);

  // A quarantined record makes January 2000 the earliest month.
  const int parked = Full(1, "2000-01-01");
  const int marchUnsent = Full(1, "2024-03-20");
  boxes.clear();
  EXPECT_EQ(DeleteUnsentFirstMonth(*db, 1, nullptr), 1);
  EXPECT_EQ(RowsOf(parked), 0);
  EXPECT_EQ(RowsOf(marchUnsent), 4);
  EXPECT_EQ(DeleteUnsentFirstMonth(*db, 1, nullptr), 1);
  EXPECT_EQ(RowsOf(marchUnsent), 0);
  EXPECT_EQ(RowsOf(april), 4);

  // A company without records: nothing happens and nothing is said.
  boxes.clear();
  EXPECT_EQ(DeleteUnsentFirstMonth(*db, 2, nullptr), 0);
  EXPECT_TRUE(boxes.empty());
}

// A record that was sent after its id was collected is not deleted, nor are its other rows.
TEST_P(MaintDeleteTest, BatchesLeaveARecordSentMeanwhileWhole) {
  const int unsent = Full(1);
  const int sentMeanwhile = Full(1);
  Set(sentMeanwhile, "MARK", "400000000000011");
  std::vector<int> progress;
  EXPECT_TRUE(DeleteRecordBatches(*db, {unsent, sentMeanwhile}, [&](int done) { progress.push_back(done); }));
  EXPECT_EQ(progress, std::vector<int>{2});
  EXPECT_EQ(RowsOf(unsent), 0);
  EXPECT_EQ(RowsOf(sentMeanwhile), 4);
}

// A trigger on one of the four tables refuses one record of the second batch: that batch is undone in every
// table, the batch before it stays deleted, the delete stops there with the database's error and leaves the
// batches after it alone; without the trigger the rest goes.
TEST_P(MaintDeleteTest, AFailedBatchIsUndoneWholeAndTheDeleteStopsThere) {
  for (const char* table : {"ostrel", "myprop", "myb2g", "mylianiki"}) {
    SCOPED_TRACE(table);
    const std::vector<int> ids = Bulk(2500);
    const std::vector<int> first(ids.begin(), ids.begin() + 1000);
    const std::vector<int> second(ids.begin() + 1000, ids.begin() + 2000);
    const std::vector<int> third(ids.begin() + 2000, ids.end());
    Refuse("no_delete", "DELETE", table, "OLD.RID=" + std::to_string(second[500]));
    boxes.clear();
    std::vector<int> progress;
    EXPECT_FALSE(DeleteRecordBatches(*db, ids, [&](int done) { progress.push_back(done); }));
    EXPECT_EQ(progress, std::vector<int>{1000});
    EXPECT_EQ(RowsIn(first), Each(0));
    EXPECT_EQ(RowsIn(second), Each(1000));
    EXPECT_EQ(RowsIn(third), Each(500));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Σφάλμα βάσης δεδομένων: ", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("refused by test"), std::string::npos) << boxes[0];
    EXPECT_FALSE(db->inTransaction());

    Allow("no_delete", table);
    std::vector<int> rest(second);
    rest.insert(rest.end(), third.begin(), third.end());
    boxes.clear();
    progress.clear();
    EXPECT_TRUE(DeleteRecordBatches(*db, rest, [&](int done) { progress.push_back(done); }));
    EXPECT_EQ(progress, (std::vector<int>{1000, 1500}));
    EXPECT_EQ(RowsIn(ids), Each(0));
    EXPECT_TRUE(boxes.empty());
  }

  // "Διαγραφή όλων" collects the ids in no set order: whichever batch holds the refused record, the batches
  // reported done are gone, everything else is whole, and the action ends with the error, not "completed".
  const std::vector<int> ids = Bulk(2500);
  const int kept = Full(2);
  const int refused = ids[1500];
  Refuse("no_delete", "DELETE", "mylianiki", "OLD.RID=" + std::to_string(refused));
  boxes.clear();
  std::vector<int> progress;
  EXPECT_EQ(DeleteUnsentAll(*db, 1, [&](int done) { progress.push_back(done); }), -1);
  for (std::size_t k = 0; k < progress.size(); ++k) EXPECT_EQ(progress[k], 1000 * static_cast<int>(k + 1));
  EXPECT_LT(progress.size(), 3u);
  EXPECT_EQ(RowsIn(ids), Each(2500 - 1000 * static_cast<int>(progress.size())));
  EXPECT_EQ(RowsIn({refused}), Each(1));
  EXPECT_EQ(RowsIn({kept}), Each(1));
  EXPECT_TRUE(Shown("refused by test"));
  EXPECT_FALSE(Shown("Η διαδικασία ολοκληρώθηκε!"));
  EXPECT_FALSE(db->inTransaction());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintDeleteTest, kBothBackEnds, BackEndName);

}  // namespace

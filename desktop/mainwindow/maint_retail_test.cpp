// Quarantine and the retail maintenance on both back ends: the key table, one transaction for the new keys
// over every company (undone whole when one update fails), and the counterpart clean of the unsent retail documents.
#include "desktop/mainwindow/maint_retail.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop/mainwindow/maint_test_support.h"

namespace {

// An accepted answer carrying its own mark, for records whose MARK column is still empty.
const char* kRetailAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000444</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

// Covers a missing, empty and non-numeric counter, the carry from 9 to 10, and text after a second
// "#", which is dropped. Dots in the key are left alone. The last check feeds a result back in, as
// a second renewal does.
TEST(MaintRetail, NextRetailKeyTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"K", "K#1"}, {"K#1", "K#2"}, {"K#x", "K#1"}, {"a#2#b", "a#3"}, {"K#", "K#1"},
      {"", "#1"},   {"K#9", "K#10"}, {"USER.45000.1#41", "USER.45000.1#42"}, {"Κ#1", "Κ#2"},
  };
  for (const auto& c : cases) EXPECT_EQ(NextRetailKey(c.in), c.out) << c.in;
  EXPECT_EQ(NextRetailKey(NextRetailKey("K")), "K#2");
}

class MaintRetailTest : public MaintDbTest {
 protected:
  void SetUp() override {
    MaintDbTest::SetUp();
    if (IsSkipped()) return;
  }
  // By default an own document of a retail type. It gets exactly two counterpart properties, so a
  // count of 2 later means untouched and 0 means cleaned.
  int Retail(int agentId, const std::string& type = "11.1", int ownOther = 1) {
    const int rid = AddRecord(agentId, 1, ownOther);
    Prop(rid, "invoiceHeader/invoiceType", type);
    Prop(rid, "invoiceHeader/series", "R");
    Prop(rid, "counterpart/vatNumber", "099999999");
    Prop(rid, "counterpart/name", "Πελάτης");
    return rid;
  }
  int Counterparts(int rid) {
    return Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME LIKE 'counterpart/%'");
  }
};

// One record for each outcome: free to move, refused for its mark, refused for its accepted answer
// alone, and an id that does not exist.
TEST_P(MaintRetailTest, QuarantineMovesOnlyWhatWasNotAccepted) {
  const int plain = AddRecord(1, 1);
  const int marked = AddRecord(1, 1);
  Set(marked, "MARK", "400000000000001");
  const int accepted = AddRecord(1, 1);
  Set(accepted, "RETVAL", "0");
  Set(accepted, "RETDATA", kRetailAccepted);
  const std::string before = Get(accepted, "SUBMISSION");

  EXPECT_TRUE(QuarantineRecords(*db, {plain, marked, accepted, 999999}));
  // Only the day is compared, so a time part in the stored value makes no difference.
  EXPECT_EQ(Get(plain, "SUBMISSION").substr(0, 10), "2000-01-01");
  EXPECT_NE(Get(marked, "SUBMISSION").substr(0, 10), "2000-01-01");
  EXPECT_EQ(Get(accepted, "SUBMISSION"), before);
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(marked) + " έχει ήδη υποβληθεί και δεν μπαίνει σε καραντίνα."));
  EXPECT_TRUE(Shown("Η εγγραφή " + std::to_string(accepted) + " έχει ήδη υποβληθεί και δεν μπαίνει σε καραντίνα."));
  EXPECT_TRUE(Shown(" (εγγραφή 999999)"));
  // One box each for the marked, the accepted and the missing record; the moved one is silent.
  EXPECT_EQ(boxes.size(), 3u);
  // Again: accepted again, the same date.
  boxes.clear();
  EXPECT_TRUE(QuarantineRecords(*db, {plain}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Get(plain, "SUBMISSION").substr(0, 10), "2000-01-01");
}

// Three records qualify: one of each company plus a marked one. The received document fails on
// OWNOTHER, and type 1.1 does not match '11.%'.
TEST_P(MaintRetailTest, NewKeysRenumberEveryCompanysOwnRetailDocuments) {
  const int first = Retail(1);
  Set(first, "FHMKEY", "K");
  const int second = Retail(2, "11.2");
  Set(second, "FHMKEY", "a#2#b");
  const int marked = Retail(1);
  Set(marked, "FHMKEY", "M#1");
  Set(marked, "MARK", "400000000000002");
  const int received = Retail(1, "11.1", 2);
  Set(received, "FHMKEY", "R");
  const int wholesale = Retail(1, "1.1");
  Set(wholesale, "FHMKEY", "W");

  EXPECT_EQ(RenewRetailKeys(*db), 3);
  EXPECT_TRUE(Shown("Η εργασία ολοκληρώθηκε για 3 εγγραφές!"));
  EXPECT_EQ(Get(first, "FHMKEY"), "K#1");
  EXPECT_EQ(Get(second, "FHMKEY"), "a#3");
  EXPECT_EQ(Get(marked, "FHMKEY"), "M#2");  // marked records are renumbered too
  EXPECT_EQ(Get(received, "FHMKEY"), "R");
  EXPECT_EQ(Get(wholesale, "FHMKEY"), "W");
  // A second run is not a no-op: it raises the same three keys again.
  EXPECT_EQ(RenewRetailKeys(*db), 3);
  EXPECT_EQ(Get(first, "FHMKEY"), "K#2");
  EXPECT_EQ(Get(second, "FHMKEY"), "a#4");

  // Answering No must return -1 and leave the keys from the second run.
  boxAnswer = IDNO;
  EXPECT_EQ(RenewRetailKeys(*db), -1);
  EXPECT_EQ(Get(first, "FHMKEY"), "K#2");
}

// A refused update, whichever record's it is, leaves every key as it was and shows the database's error.
TEST_P(MaintRetailTest, NewKeysFailingOnOneRecordChangeNoKey) {
  std::vector<int> ids;
  std::map<int, std::string> keys;
  // Three records over two companies, so that the refusal can hit the first, the middle and the
  // last update.
  for (int agentId : {1, 2, 1}) {
    ids.push_back(Retail(agentId));
    keys[ids.back()] = Get(ids.back(), "FHMKEY");
  }
  const std::string before = RowsText("SELECT RID, FHMKEY FROM ostrel ORDER BY RID");
  for (const int refused : ids) {
    SCOPED_TRACE(refused);
    // Updates run in RID order, so the three rounds fail after none, one and two keys have already
    // been written; the comparison below proves that those were undone.
    Refuse("no_key", "UPDATE", "ostrel", "OLD.RID=" + std::to_string(refused));
    boxes.clear();
    EXPECT_EQ(RenewRetailKeys(*db), -1);
    EXPECT_EQ(RowsText("SELECT RID, FHMKEY FROM ostrel ORDER BY RID"), before);
    ASSERT_EQ(boxes.size(), 2u);  // the question, then the error
    EXPECT_NE(boxes[1].find("refused by test"), std::string::npos) << boxes[1];
    EXPECT_FALSE(Shown("Operation completed"));
    // A transaction left open would make the next round's start fail for the wrong reason.
    EXPECT_FALSE(db->inTransaction());
    Allow("no_key", "ostrel");
  }
  // With the triggers gone the same records renumber normally, so the failed rounds left nothing
  // behind that blocks the work.
  EXPECT_EQ(RenewRetailKeys(*db), 3);
  for (const int rid : ids) EXPECT_EQ(Get(rid, "FHMKEY"), keys[rid] + "#1") << rid;
}

// Six records, of which only the two unsent own retail ones, one per company, may lose their
// counterpart.
TEST_P(MaintRetailTest, CleanRemovesCounterpartsOfUnsentRetailOnly) {
  const int unsent = Retail(1);
  const int otherCompany = Retail(2);
  const int marked = Retail(1);
  Set(marked, "MARK", "400000000000003");
  const int answered = Retail(1);  // accepted, its mark still only in the answer
  Set(answered, "RETVAL", "0");
  Set(answered, "RETDATA", kRetailAccepted);
  const int received = Retail(1, "11.1", 2);
  const int wholesale = Retail(1, "1.1");

  std::vector<std::pair<int, int>> steps;
  EXPECT_TRUE(CleanRetail(*db, [&](int k, int n) { steps.emplace_back(k, n); }));
  // Two records were collected, so the steps are 1 of 2, 2 of 2 and the closing (0, 0).
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {0, 0}}));
  EXPECT_TRUE(Shown("Συλλέχθηκαν 2 εγγραφές. Συνέχεια..."));
  EXPECT_TRUE(Shown("Η εργασία ολοκληρώθηκε!"));
  EXPECT_EQ(Counterparts(unsent), 0);
  EXPECT_EQ(Counterparts(otherCompany), 0);
  // The series shows that the XML was really rebuilt from the remaining properties; an empty text
  // would pass the next check too.
  EXPECT_NE(Get(unsent, "XMLTOSEND").find("<series>R</series>"), std::string::npos);
  EXPECT_EQ(Get(unsent, "XMLTOSEND").find("counterpart"), std::string::npos);
  EXPECT_EQ(Counterparts(marked), 2);
  // Spared because its mark was read out of the answer before the records were collected; the next
  // line checks that mark.
  EXPECT_EQ(Counterparts(answered), 2);
  EXPECT_EQ(Get(answered, "MARK"), "400000000000444");
  EXPECT_EQ(Counterparts(received), 2);
  EXPECT_EQ(Counterparts(wholesale), 2);
  // Cleaning only prepares the record again; it must not make it look answered.
  EXPECT_TRUE(IsNull(unsent, "RETVAL"));
}

// Runs each TEST_P above once per back end; the key table is a plain TEST and needs no database.
INSTANTIATE_TEST_SUITE_P(BackEnds, MaintRetailTest, kBothBackEnds, BackEndName);

}  // namespace

// Records made by hand on both back ends: document keys, requests and cancellations by MARK, and the new
// RID that belongs to the row just inserted.
#include "desktop/mainwindow/new_record.h"

#include <gtest/gtest.h>

#include "tests/support/records_db.h"

namespace {

class NewRecordTest : public RecordsDbBackEndsTest {
 protected:
  // Company 1, own side; tests change ownOther where a type belongs to the other side.
  sNEWRECORD record{1, 1, "2024-03-01 14:09:03", "2024-03-07"};
};

// A caption must read back as its type, also with two digits as in 12. The dates check the origin
// itself and a day with a time, to the six decimals that the key uses.
TEST(NewRecordMenu, TypesAndCaptionsOfEachSide) {
  EXPECT_EQ(NewRecordTypes(1), (std::vector<int>{1, 5, 6, 12}));
  EXPECT_EQ(NewRecordTypes(2), (std::vector<int>{1, 4}));
  EXPECT_EQ(NewRecordCaption(5), "5. Ζήτηση αποσταλέντων");
  EXPECT_EQ(NewRecordTypeOfCaption(NewRecordCaption(12)), 12);
  EXPECT_DOUBLE_EQ(DaysSince1899(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_NEAR(DaysSince1899(2024, 3, 1, 14, 9, 3), 45352.589618, 1e-6);
}

TEST_P(NewRecordTest, DocumentsBegunAtOnceGetKeysOneAfterTheOther) {
  const double start = DaysSince1899(2024, 3, 1, 14, 9, 3);
  const int first = InsertNewDocument(*db, record, start);
  // The same start time on purpose: the candidate ending in .1 is taken by now, so the second
  // document must get .2.
  const int second = InsertNewDocument(*db, record, start);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  EXPECT_EQ(Get(first, "FHMKEY"), "USER.45352.589618.1");
  EXPECT_EQ(Get(second, "FHMKEY"), "USER.45352.589618.2");
  EXPECT_EQ(Get(first, "RECTYPE"), "1");
  EXPECT_EQ(Get(first, "OWNOTHER"), "1");
  EXPECT_EQ(Get(first, "CREDAYTIME").substr(0, 19), "2024-03-01 14:09:03");
  EXPECT_EQ(Get(first, "SUBMISSION").substr(0, 10), "2024-03-07");
  // The new document is a bare row; its properties are left to the editor.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop"), 0);
}

// Seeds marks 400 and 455 on the received side and 9000 on the own side, so an empty text must
// give 456 for type 4 and 9001 for type 5. The refused marks for type 6 are empty, zero, negative,
// partly numeric and too large for 64 bits.
TEST_P(NewRecordTest, RequestsAndCancellationsByMark) {
  AddCompany(1, 0);
  for (const char* mark : {"400", "455"}) {
    const int rid = AddRecord(1, 1, 2);
    Set(rid, "MARK", std::string(mark));
  }
  Set(AddRecord(1, 1, 1), "MARK", std::string("9000"));  // own side: not counted for type 4
  struct Case {
    int recType, ownOther;
    std::string typed;
    bool made;
    std::string key, xml;
  } cases[] = {
      {4, 2, "", true, "456", "456"},
      {5, 1, "", true, "9001", "9001"},
      {5, 1, "abc", true, "abc", "abc"},  // requests take the text as typed
      {6, 1, "400001234567891", true, "CAN.400001234567891", "400001234567891"},
      {6, 1, "", false, "", ""},
      {6, 1, "0", false, "", ""},
      {6, 1, "-3", false, "", ""},
      {6, 1, "12a", false, "", ""},
      {6, 1, "99999999999999999999", false, "", ""},
      {6, 1, "1; DROP TABLE ostrel", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    record.ownOther = c.ownOther;
    const int rid = InsertRecordByMark(*db, record, c.recType, c.typed);
    if (!c.made) {
      EXPECT_EQ(rid, 0);
      // Exactly one box, the request for a mark, so the text was refused before any database work
      // could report an error.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], "Χρειάζεται οπωσδήποτε να καθορίσετε ΜΑΡΚ!");
      continue;
    }
    ASSERT_GT(rid, 0);
    EXPECT_EQ(Get(rid, "FHMKEY"), c.key);
    EXPECT_EQ(Get(rid, "XMLTOSEND"), c.xml);
    EXPECT_EQ(Get(rid, "RECTYPE"), std::to_string(c.recType));
    EXPECT_EQ(Get(rid, "OWNOTHER"), std::to_string(c.ownOther));
    EXPECT_TRUE(boxes.empty());
  }
  // Three seeded documents plus the four cases marked as made; the refused ones inserted nothing.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 7);
}

// With no document to take a maximum from, the first mark asked for is 1.
TEST_P(NewRecordTest, ARequestOfACompanyWithoutMarksStartsAtOne) {
  const int rid = InsertRecordByMark(*db, record, 4, "");
  ASSERT_GT(rid, 0);
  EXPECT_EQ(Get(rid, "XMLTOSEND"), "1");
}

// The parameterised tests run only through this line, once for each back end.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, NewRecordTest, kBothBackEnds, BackEndName);

}  // namespace

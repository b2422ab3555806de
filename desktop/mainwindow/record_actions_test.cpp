// The record list's actions on a seeded records database, on both back ends: queueing with its refusals,
// reading stored answers into marks, and the company boundary of each action.
#include "desktop/mainwindow/record_actions.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/record_list_state.h"
#include "tests/support/records_db.h"

namespace {

const char* kActionAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000123</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

class RecordActionsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
    list.SetDb(db.get());
    list.AgentId = 1;
  }
  // A record of company 1 (or another) that is also a row of the list.
  int Listed(int recType, int agentId = 1) {
    const int rid = AddRecord(agentId, recType);
    cMYRECLIST row;
    row.RID = rid;
    row.RECTYPE = recType;
    list.RecList.push_back(row);
    return rid;
  }
  int RowState(int rid) { return list.RecList[static_cast<std::size_t>(list.FindRow(rid))].ISREADY; }

  cRECORDLISTSTATE list;
};

TEST_P(RecordActionsTest, ReadyQueuesOnlyWhatMayBeSentAndStaysInTheCompany) {
  struct Case {
    const char* what;
    int recType;
    int agentId;
    const char* invoiceType;  // nullptr: no property
    std::optional<std::string> mark, retval, retdata;
    bool queued;
    const char* warning;  // nullptr: none for this record
    std::optional<std::string> xflag = std::nullopt;
  } cases[] = {
      {"plain document", 1, 1, "1.1", {}, {}, {}, true, nullptr},
      {"mark 0 counts as none", 1, 1, "1.1", "0", {}, {}, true, nullptr},
      {"marked", 1, 1, "1.1", "400001", {}, {}, false, "Η εγγραφή έχει ήδη υποβληθεί!"},
      {"accepted answer", 1, 1, "1.1", {}, "0", kActionAccepted, false, "Η εγγραφή έχει ήδη υποβληθεί!"},
      {"lower-case success", 1, 1, "1.1", {}, "0",
       "<ResponseDoc><response><statusCode>success</statusCode></response></ResponseDoc>", false,
       "Η εγγραφή έχει ήδη υποβληθεί!"},
      {"provider JSON answer", 1, 1, "1.1", {}, "0", "{\"statusCode\":\"Success\"}", true, nullptr},
      {"wrong root case", 1, 1, "1.1", {}, "0",
       "<responseDoc><response><statusCode>Success</statusCode></response></responseDoc>", true, nullptr},
      {"document without type", 1, 1, nullptr, {}, {}, {}, false, "Η εγγραφή δεν έχει τύπο παραστατικού!"},
      {"cancellation needs no type", 6, 1, nullptr, {}, {}, {}, true, nullptr},
      {"unknown record type", 12, 1, nullptr, {}, {}, {}, false, "Unexpected rectype=12"},
      {"another company's record", 1, 2, "1.1", {}, {}, {}, false, nullptr},
      {"device cancelling document", 1, 1, "1.1", {}, {}, {}, false, "ακυρωτικό στοιχείο μηχανισμού", "-3"},
      {"cancelling document paired with its sale", 1, 1, "1.1", {}, {}, {}, false, "ακυρωτικό στοιχείο μηχανισμού",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    list.RecList.clear();
    const int rid = Listed(c.recType, c.agentId);
    if (c.invoiceType) Prop(rid, "invoiceHeader/invoiceType", c.invoiceType);
    if (c.mark) Set(rid, "MARK", *c.mark);
    if (c.retval) Set(rid, "RETVAL", *c.retval);
    if (c.retdata) Set(rid, "RETDATA", *c.retdata);
    if (c.xflag) Set(rid, "XFLAG", *c.xflag);

    EXPECT_TRUE(SetReadyState(*db, list, {rid}, true));
    EXPECT_EQ(IsNull(rid, "ISREADY"), !c.queued);
    EXPECT_EQ(RowState(rid), c.queued ? 7 : 0);
    if (c.warning) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(c.warning), std::string::npos) << boxes[0];
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }
}

TEST_P(RecordActionsTest, UnreadyClearsOnlyQueuedRecordsOfTheCompany) {
  const int queued = Listed(1), idle = Listed(1), foreign = Listed(1, 2);
  Set(queued, "ISREADY", 7);
  Set(queued, "XMLTOSEND", std::string("<x/>"));
  Set(foreign, "ISREADY", 7);
  list.RecList[0].ISREADY = 7;
  EXPECT_TRUE(SetReadyState(*db, list, {queued, idle, foreign}, false));
  EXPECT_TRUE(IsNull(queued, "ISREADY"));
  EXPECT_EQ(Get(queued, "XMLTOSEND"), "<x/>");
  EXPECT_EQ(RowState(queued), 0);
  EXPECT_EQ(Get(foreign, "ISREADY"), "7");
  EXPECT_TRUE(boxes.empty());

  EXPECT_FALSE(SetReadyState(*db, list, {}, false));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Δεν έχετε επιλέξει εγγραφή(ές)!");
}

TEST_P(RecordActionsTest, ShowMarksReadsAnswersOfTheCompanyOnly) {
  const int sent = Listed(1), foreign = Listed(1, 2), failed = Listed(1), marked = Listed(1), json = Listed(1);
  for (const int rid : {sent, foreign}) {
    Set(rid, "RETVAL", std::string("0"));
    Set(rid, "RETDATA", std::string(kActionAccepted));
    Set(rid, "ISREADY", 7);
  }
  Set(failed, "RETVAL", std::string("101"));
  Set(marked, "MARK", std::string("400009"));
  Set(json, "RETVAL", std::string("0"));
  Set(json, "RETDATA", std::string("{\"invoiceMark\":\"1\"}"));

  EXPECT_EQ(ShowMarks(*db, 1, {sent, foreign, failed, marked, json}), 2);
  EXPECT_EQ(Get(sent, "MARK"), "400000000000123");
  EXPECT_EQ(Get(sent, "QRURL"), "https://platform.test/qr");
  EXPECT_TRUE(IsNull(sent, "ISREADY"));
  EXPECT_TRUE(IsNull(foreign, "MARK"));  // never reaches the answer reader, and nothing is said of it
  EXPECT_TRUE(IsNull(json, "MARK"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Η εγγραφή " + std::to_string(failed) + " δεν έχει υποβληθεί (με επιτυχία!");
}

TEST_P(RecordActionsTest, RegetTakesUnmarkedProviderRecordsOfTheCompany) {
  const int provider = Listed(1), direct = Listed(1), marked = Listed(1), foreign = Listed(1, 2);
  for (const int rid : {provider, marked, foreign}) Set(rid, "TAXORIG", 2);
  Set(marked, "MARK", std::string("400001"));
  EXPECT_EQ(RegetMarkIds(*db, 1, {provider, direct, marked, foreign}), std::vector<int>{provider});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Επιτρέπονται μόνο εγγραφές παρόχου!");

  boxes.clear();
  EXPECT_TRUE(RegetMarkIds(*db, 1, {direct}).empty());
  EXPECT_EQ(boxes.back(), "Δεν υπάρχουν εγγραφές που να πληρούν τα κριτήρια!");
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, RecordActionsTest, kBothBackEnds, BackEndName);

}  // namespace

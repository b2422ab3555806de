// The record list's actions on a seeded records database, on both back ends: queueing with its refusals,
// reading stored answers into marks, and the company boundary of each action.
#include "desktop/mainwindow/record_actions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "desktop/mainwindow/record_list_state.h"
#include "platform/child_process.h"
#include "tests/support/children.h"
#include "records/claims.h"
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

// A record a running process holds (a processor's batch or provider claim, a sender command's lease) is left
// to it by "ready" and "not ready" alike, its document untouched, with a warning that names it; the rest of
// the selection is handled. A claim whose holder has ended is taken over by "ready" and freed by "not
// ready"; so is this desktop's own.
TEST_P(RecordActionsTest, ReadyAndUnreadyLeaveWhatARunningProcessHolds) {
  platform::ChildProcess running, ended;
  ASSERT_TRUE(StartSleeper(running, 60));
  ASSERT_TRUE(StartSleeper(ended, 60));
  const std::string endedClaimant = ClaimantOf(ended.Pid());
  ended.Kill();
  const std::string runs = ClaimantOf(running.Pid());
  struct Case {
    const char* what;
    int claim, by;  // claim 0: free
    pid_t pid;
    std::string claimant;
    bool left;  // a running process holds it
  } cases[] = {
      {"free", 0, 0, 0, "", false},
      {"a lease of a running process", -40, 7, running.Pid(), runs, true},
      {"the batch of a running processor", 7, 7, running.Pid(), runs, true},
      {"the provider claim of a running processor", 201, 3, running.Pid(), runs, true},
      {"a lease whose process has ended", -41, 7, ended.Pid(), endedClaimant, false},
      {"the batch of an ended processor", 7, 7, ended.Pid(), endedClaimant, false},
      {"this desktop's own", 7, 7, ::getpid(), ClaimantOf(::getpid()), false},
  };
  std::vector<int> ids;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    ids.push_back(Listed(1));
    Prop(ids.back(), "invoiceHeader/invoiceType", "1.1");
  }
  auto hold = [&] {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Case& c = cases[i];
      const std::string claim = c.claim == 0 ? "NULL" : std::to_string(c.claim);
      ASSERT_TRUE(db->exec("UPDATE ostrel SET XMLTOSEND='<held/>', ISREADY=" + claim + ", CLAIMBY=" +
                           (c.claim == 0 ? "NULL" : std::to_string(c.by)) + ", CLAIMTIME=GETDATE(), CLAIMPID=" +
                           (c.claim == 0 ? "NULL" : std::to_string(c.pid)) + ", CLAIMSTART=" +
                           (c.claim == 0 ? "NULL" : "'" + c.claimant + "'") + " WHERE RID=" + std::to_string(ids[i])));
      list.RecList[i].ISREADY = c.claim;
    }
  };
  const std::string self = std::to_string(::getpid());
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "ready" : "not ready");
    ASSERT_NO_FATAL_FAILURE(hold());
    boxes.clear();
    EXPECT_TRUE(SetReadyState(*db, list, ids, ready));
    std::size_t warned = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      const int rid = ids[i];
      if (c.left) {
        EXPECT_EQ(Get(rid, "ISREADY") + "/" + Get(rid, "CLAIMPID"), std::to_string(c.claim) + "/" + std::to_string(c.pid));
        EXPECT_EQ(Get(rid, "XMLTOSEND"), "<held/>");
        EXPECT_EQ(RowState(rid), c.claim);
        ASSERT_LT(warned, boxes.size());
        EXPECT_EQ(boxes[warned++], "Η εγγραφή " + std::to_string(rid) + " αποστέλλεται αυτή τη στιγμή από άλλο "
                                   "πρόγραμμα (σταθμός " + std::to_string(c.by) + ") και δεν άλλαξε!");
      } else if (ready) {
        EXPECT_EQ(Get(rid, "ISREADY") + "/" + Get(rid, "CLAIMBY") + "/" + Get(rid, "CLAIMPID"), "7/7/" + self);
        EXPECT_NE(Get(rid, "XMLTOSEND"), "<held/>");  // built anew for the send
        EXPECT_EQ(RowState(rid), 7);
      } else {
        EXPECT_TRUE(IsNull(rid, "ISREADY"));
        EXPECT_TRUE(IsNull(rid, "CLAIMPID"));
        EXPECT_EQ(RowState(rid), 0);
      }
    }
    EXPECT_EQ(warned, boxes.size());
  }
  running.Kill();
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

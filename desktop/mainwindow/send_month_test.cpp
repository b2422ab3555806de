// Sending a month without the window: which batches run, with what, and what stops them.
#include "desktop/mainwindow/send_month.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "tests/support/records_db.h"

namespace {

class SendMonthTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    AddCompany(1, 0);
    MyGlobal.OstrelCmd = "/opt/ostrel/OstrelCmd";
    MyGlobal.PostTimeout = 45;
    send.db = db.get();
    send.agentId = 1;
    send.year = 2024;
    send.month = 3;
    send.show = [this](int model, const std::vector<int>& rids, const std::string& line, int records) {
      runs.push_back({model, rids, line, records});
    };
  }
  void TearDown() override {
    MyGlobal.OstrelCmd.clear();
    MyGlobal.PostTimeout = 100;
    RecordsDbTest::TearDown();
  }
  int Queued(const std::string& claim, int origin = 0, const std::string& day = "2024-03-05") {
    const int rid = AddRecord(1, 1);
    Set(rid, "SUBMISSION", day);
    Set(rid, "ISREADY", claim);
    Set(rid, "TAXORIG", origin);
    Set(rid, "RETVAL", std::string("101"));
    Set(rid, "XMLTOSEND", std::string("<x/>"));
    return rid;
  }
  struct sRUN {
    int model;
    std::vector<int> rids;
    std::string line;
    int records;
  };
  sSENDMONTH send;
  std::vector<sRUN> runs;
};

TEST_F(SendMonthTest, DirectThenProviderBatchOfTheMonth) {
  const int direct = Queued("7"), direct2 = Queued("7", 1);
  Queued("7", 0, "2024-04-01");
  const int provider = Queued("201");
  boxAnswer = IDYES;
  EXPECT_TRUE(DoSendMonth(send));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].model, 0);
  EXPECT_EQ(runs[0].line, "\"/opt/ostrel/OstrelCmd\" /AGENTID=1 /RECTYPE=0 /ISREADY=7 /SUBMISSION=202403 /TIMEOUT=45");
  EXPECT_EQ(runs[0].records, 2);
  EXPECT_EQ(runs[1].model, 1);
  EXPECT_EQ(runs[1].rids, std::vector<int>{provider});
  for (const int rid : {direct, direct2}) EXPECT_TRUE(IsNull(rid, "RETVAL"));  // old answers cleared
  EXPECT_EQ(Get(provider, "RETVAL"), "101");
  EXPECT_EQ(boxes.front(), "Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #1 για τον μήνα 3/2024.\r\nΣυνέχεια;");
}

TEST_F(SendMonthTest, AProviderOnlyRecordBlocksTheDirectBatchOnly) {
  Queued("7", 2);
  const int provider = Queued("201");
  DoSendDirect(send);
  DoSendProvider(send);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].rids, std::vector<int>{provider});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Found unexpected TAXORIG=2 with nominal stationid!");
}

TEST_F(SendMonthTest, NothingQueuedOrDeclinedRunsNoWindow) {
  boxAnswer = IDYES;
  EXPECT_TRUE(DoSendMonth(send));
  Queued("7");
  boxAnswer = IDNO;
  EXPECT_FALSE(DoSendMonth(send));
  EXPECT_TRUE(runs.empty());
}

}  // namespace

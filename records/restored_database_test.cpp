#include "records/restored_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/schema.h"
#include "foundation/daily_log.h"
#include "records/record_model.h"
#include "tests/support/records_db.h"

namespace {

class RestoredDatabase : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);  // the sender command
    AddCompany(2, 4);  // the provider
  }
  std::string State(int rid) {
    return Get(rid, "RETVAL") + "|" + Get(rid, "RETDATA").substr(0, 16) + "|" + Get(rid, "MARK") + "|" +
           Get(rid, "ISREADY") + "|" + (IsNull(rid, "LASTSENT") ? "untried" : "tried");
  }
  std::string Log() { return DailyLogText(env->DataDir); }
};

// A database put back from a backup lacks the row that says it is in use as it stands: the first process about
// to send settles it once. What a send path could have sent since the copy was taken (no mark, no answer of the
// platform, or only a failure in passing) is set aside when the sender command sends it, asked for first when the
// provider does; a claim of the copy's time is let go; a mark, an answer, a refusal, a test document, a
// received document, a device's cancelling document and a record set aside before stay as they are. A database in
// use as it stands (and one of a build before the table) is left alone.
TEST_P(RestoredDatabase, ACopyPutBackIsSettledOnceBeforeAnythingIsSent) {
  struct sCASE {
    const char* name;
    int agent, ownOther;
    const char* set;  // the record's state in the copy, in an UPDATE's SET list ("" for none)
    std::string after;
    int rid = 0;
  };
  std::vector<sCASE> cases = {
      {"the command's, waiting", 1, 1, "", "102|tried, no answer|||"},
      {"the command's, held by a lease of the copy's time", 1, 1,
       "ISREADY=-4, CLAIMBY=7, CLAIMPID=4242, CLAIMLASTSENT='1900-01-01 00:00:00'", "102|tried, no answer|||"},
      {"the command's, failed in passing", 1, 1, "RETVAL=101, RETDATA='A task was canceled.', LASTSENT=GETDATE()",
       "102|tried, no answer|||"},
      {"the command's, marked", 1, 1, "MARK='400000000000009', RETVAL=0, RETDATA='answer'", "0|answer|400000000000009||"},
      {"the command's, answered, the mark not read yet", 1, 1, "RETVAL=0, RETDATA='<ResponseDoc/>'", "0|<ResponseDoc/>|||"},
      {"the command's, refused", 1, 1, "RETVAL=1, RETDATA='refused'", "1|refused|||"},
      {"the command's, set aside before", 1, 1, "RETVAL=102, RETDATA='tried, no answer'", "102|tried, no answer|||"},
      {"a test document", 1, 1, "TESTDOC=1", "||||"},
      {"a received document", 1, 2, "", "||||"},
      {"a device's cancelling document", 1, 1, "XFLAG=1", "||||"},
      {"the provider's, waiting", 2, 1, "", "||||"},
      {"the provider's, claimed in the copy", 2, 1, "ISREADY=201, CLAIMBY=7, CLAIMPID=4242", "||||"},
  };
  for (auto& c : cases) {
    c.rid = AddRecord(c.agent, kRecDocument, c.ownOther);
    if (*c.set) {
      ASSERT_TRUE(db->exec(std::string("UPDATE ostrel SET ") + c.set + " WHERE RID=" + std::to_string(c.rid)));
    }
  }
  const std::vector<std::string> copyStates = [&] {
    std::vector<std::string> states;
    for (const auto& c : cases) states.push_back(State(c.rid));
    return states;
  }();
  // In use as it stands: nothing changes.
  EXPECT_EQ(SettleRestoredDatabase(*db, "test"), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(State(cases[i].rid), copyStates[i]) << cases[i].name;

  // As a backup leaves it: the row is not in the copy.
  ASSERT_TRUE(db->exec(std::string("DELETE FROM ") + kStateTable));
  EXPECT_EQ(SettleRestoredDatabase(*db, "test"), 5);
  for (const auto& c : cases) {
    const std::string state = State(c.rid);
    EXPECT_EQ(state.substr(0, state.rfind('|') + 1), c.after) << c.name;
  }
  // The provider's are asked for before they are sent: a try is noted on them, no claim is left.
  for (int i : {10, 11}) EXPECT_EQ(State(cases[i].rid), "||||tried") << cases[i].name;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL OR CLAIMPID IS NOT NULL"), 0);
  EXPECT_NE(Log().find("the records database came back from a backup"), std::string::npos) << Log();
  EXPECT_NE(Log().find("3 of the sender command's (RIDs 1-3) are set aside"), std::string::npos) << Log();
  // Once: the row is written again.
  EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + kStateTable + " WHERE PNAME='" + kInUseRow + "'"), 1);
  EXPECT_EQ(SettleRestoredDatabase(*db, "test"), 0);

  // A database of a build before the table cannot be told from one in use: left alone.
  ASSERT_TRUE(db->exec(std::string("DROP TABLE ") + kStateTable));
  const int waiting = AddRecord(1, kRecDocument);
  EXPECT_EQ(SettleRestoredDatabase(*db, "test"), 0);
  EXPECT_EQ(State(waiting), "||||untried");
}

// A copy made another way keeps the row; the daily logs tell it at a processor's start. A document they say
// was marked after the database was last settled, of the same record and key, that the database shows without a
// mark, an answer or a set-aside, was sent from a newer state of the database: it is settled as a copy put back.
// What the logs said before that settling no longer counts (the operator may have made a set-aside document ready
// again); a record of another key under the same number is another document.
TEST_P(RestoredDatabase, TheDailyLogTellsACopyMadeAnotherWay) {
  const std::string folder = env->DataDir;
  const int sent = AddRecord(1, kRecDocument), other = AddRecord(1, kRecDocument), waiting = AddRecord(1, kRecDocument);
  WriteLog("Sent: RID=" + std::to_string(sent) + ", key " + Get(sent, "FHMKEY") + ", platform, MARK 400000000000001");
  WriteLog("Sent: RID=" + std::to_string(other) + ", key someone-else, cancellation, platform, MARK 400000000000002");
  // Marked, as the log says: in use as it stands.
  Set(sent, "MARK", std::string("400000000000001"));
  EXPECT_EQ(SettleRestoredDatabase(*db, "test", folder), 0);
  // The copy of before that mark: the document the platform holds is due again.
  Set(sent, "MARK", std::nullopt);
  EXPECT_EQ(SettleRestoredDatabase(*db, "test"), 0);  // without the logs it cannot be told
  EXPECT_EQ(SettleRestoredDatabase(*db, "test", folder), 3);
  for (int rid : {sent, other, waiting}) EXPECT_EQ(State(rid), "102|tried, no answer|||untried") << rid;
  EXPECT_NE(Log().find("the daily log says RID " + std::to_string(sent) + " got their marks"), std::string::npos)
      << Log();
  // The operator makes it ready again; the next start does not take the old line for a new loss.
  ASSERT_TRUE(db->exec("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RID=" + std::to_string(sent)));
  EXPECT_EQ(SettleRestoredDatabase(*db, "test", folder), 0);
  EXPECT_EQ(State(sent), "||||untried");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RestoredDatabase, kBothBackEnds, BackEndName);

}  // namespace

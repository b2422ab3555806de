// The sending window on real widgets (offscreen) running the stand-in sender command against a records
// database file: the command line it runs, the STOP file, the refused close, the time limit, and the
// provider mode's refusals.
#include "desktop/sending/sending_form.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/records_db.h"
#include "transmission/provider_test_peer.h"

namespace {

class SendingFormTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    // The worker opens the records database the program's way: this test's file, whatever ran before.
    SetRecordDbConnection(conn);
    logPath = root->Path() + "/sender.log";
    stopPath = root->Path() + "/ostrel.stop";
    MyGlobal.OstrelInterruptFile = stopPath;
    MyGlobal.PostTimeout = 100;
    ::setenv("QB_SENDER_DB", (root->Path() + "/records.db3").c_str(), 1);
    ::setenv("QB_SENDER_LOG", logPath.c_str(), 1);
    ::setenv("QB_SENDER_STOP", stopPath.c_str(), 1);
    ::setenv("QB_PEER_RULES", "off", 1);  // skeleton documents: the window's sending is tried
    form = std::make_unique<TSendingForm>();
  }
  void TearDown() override {
    form.reset();
    for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_SENDER_MODE", "QB_SENDER_DELAY_MS",
                             "QB_PEER_RULES"})
      ::unsetenv(name);
    MyGlobal.OstrelInterruptFile.clear();
    MyGlobal.PostTimeout = 100;
    MyGlobal.SenderCommandLimit = cMYGLOBAL().SenderCommandLimit;
    ClearRecordDbConnection();
    RecordsDbTest::TearDown();
  }
  // Queued documents of company 1 for March 2024, claimed by this station.
  std::vector<int> Queue(int count) {
    std::vector<int> rids;
    for (int i = 0; i < count; ++i) {
      const int rid = AddRecord(1, 1);
      Set(rid, "SUBMISSION", std::string("2024-03-05"));
      Set(rid, "ISREADY", 7);
      rids.push_back(rid);
    }
    return rids;
  }
  std::string SenderLog() {
    std::ifstream in(logPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void UseSender() {
    form->model = 0;
    form->commandLine = std::string("\"") + QB_PEERS_DIR + "/sender_cmd\" /AGENTID=1 /RECTYPE=0 /ISREADY=7 "
                        "/SUBMISSION=202403 /TIMEOUT=100";
  }
  bool ClosesWithin(int ms) { return QTest::qWaitFor([&] { return !form->isVisible(); }, ms); }

  std::unique_ptr<TSendingForm> form;
  std::string logPath, stopPath;
};

TEST_F(SendingFormTest, RunsTheSenderCommandLineAndClosesWhenItEnds) {
  const std::vector<int> rids = Queue(2);
  std::ofstream(stopPath).put('x');  // left from an earlier run: must not stop this one
  UseSender();
  form->exec();
  EXPECT_EQ(SenderLog().substr(0, SenderLog().find('\n')),
            "ARGV /AGENTID=1 /RECTYPE=0 /ISREADY=7 /SUBMISSION=202403 /TIMEOUT=100");
  for (const int rid : rids) EXPECT_EQ(Get(rid, "RETVAL"), "0");
  EXPECT_FALSE(std::filesystem::exists(stopPath));
  EXPECT_FALSE(form->thread);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SendingFormTest, CloseWhileRunningIsRefusedAndAsksTheSenderToStop) {
  const std::vector<int> rids = Queue(6);
  ::setenv("QB_SENDER_DELAY_MS", "300", 1);
  UseSender();
  form->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(logPath); }, 5000));
  // The bar pulses to show activity; it names no percentage, as none is known.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->ProgressBar1->value() > 0; }, 5000));
  EXPECT_EQ(form->ProgressBar1->isTextVisible() ? form->ProgressBar1->text() : QString(), QString());
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(std::filesystem::exists(stopPath));
  QTest::keyClick(form.get(), Qt::Key_Escape);  // Stop again, by its key: still open
  EXPECT_TRUE(form->isVisible());
  ASSERT_TRUE(ClosesWithin(10000));
  EXPECT_NE(SenderLog().find("STOPPED"), std::string::npos) << SenderLog();
  EXPECT_TRUE(IsNull(rids.back(), "RETVAL"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SendingFormTest, ASenderThatNeverEndsIsStoppedAtTheLimit) {
  ::setenv("QB_SENDER_MODE", "hang", 1);
  MyGlobal.SenderCommandLimit = 2;  // a wall-clock bound, whatever the records
  UseSender();
  form->show();
  ASSERT_TRUE(ClosesWithin(10000));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("δεν τελείωσε μέσα σε 2 δευτ."), std::string::npos) << boxes[0];
}

TEST_F(SendingFormTest, StopWithoutAStopFileSettingDoesNothing) {
  ::setenv("QB_SENDER_DELAY_MS", "200", 1);
  Queue(3);
  MyGlobal.OstrelInterruptFile.clear();
  UseSender();
  form->show();
  form->BitBtnStop->click();
  EXPECT_TRUE(form->isVisible());
  form->close();  // the empty name cannot be created: its error is shown, the window stays
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(ClosesWithin(10000));
  EXPECT_EQ(SenderLog().find("STOPPED"), std::string::npos);
}

TEST_F(SendingFormTest, UnexpectedModelsAndUnstartableCommandsAreReported) {
  struct Case {
    int model;
    std::string commandLine;
    std::vector<int> rids;
    std::string box;
  } cases[] = {
      {7, "", {}, "Άγνωστο μοντέλο: 7"},
      {0, "\"/nonexistent/sender\" /AGENTID=1", {}, "Η εντολή αποστολής δεν ξεκίνησε: \"/nonexistent/sender\" /AGENTID=1 (σφάλμα "},
      {1, "", {999}, "SendingThread::RunParochos: Δεν βρέθηκε η εταιρία της εγγραφής 999"},
      {2, "", {AddRecord(1, 1)}, "Λείπουν τα διαπιστευτήρια του παρόχου!"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    form->model = c.model;
    form->commandLine = c.commandLine;
    form->rids = c.rids;
    form->exec();
    ASSERT_EQ(boxes.size(), 1u) << c.box;
    EXPECT_EQ(boxes[0].substr(0, c.box.size()), c.box);
  }
}

}  // namespace

namespace {

// Provider runs against the provider stand-in: every record of the list is posted with the credentials
// and channel of the first record's company.
class SendingFormProviderTest : public provider_test::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped()) return;
    SetRecordDbConnection(conn);
    db->prepare("UPDATE myagent SET MYPROVID=:E, MYPROVSUBK=:K, MYPASSWD=:P WHERE AGENTID=1");
    db->bind(":E", provider_test::kEmail);
    db->bind(":K", provider_test::kKey);
    db->bind(":P", provider_test::kPassword);
    db->stepDo();
    db->finalize();
    MyGlobal.ParochosUrl = Base() + "/acct";
  }
  void TearDown() override {
    MyGlobal.ParochosUrl = kParochosUrlDefault;
    ClearRecordDbConnection();
    ProviderTest::TearDown();
  }
};

TEST_F(SendingFormProviderTest, PostsEveryRecordOfTheListAndCloses) {
  Control("/control/set?polls=1");
  const std::vector<int> rids = {Claimed(), Claimed()};
  TSendingForm form;
  form.model = 1;
  form.rids = rids;
  form.exec();
  for (const int rid : rids) EXPECT_EQ(Get(rid, "MARK").size(), 15u) << rid;
  EXPECT_EQ(provider_test::CountOf(Counts(), "send"), 2);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace

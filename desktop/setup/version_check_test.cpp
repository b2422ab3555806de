// The version answer's branches, the once-a-day gate and the version-check thread talking to a window
// that carries the main window's property, against the update service's stand-in.
#include "desktop/setup/version_check.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "desktop/setup/setup_test_support.h"
#include "platform/window_messages.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/records_db.h"

namespace {

class VersionCheck : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    env->Version = "2.1.0.5";
  }
  void TearDown() override {
    SetupTest::TearDown();
  }
  std::vector<std::string> offers;
  tVERSIONOFFER Offer() {
    return [this](const std::string& v) { offers.push_back(v); };
  }
};

TEST_F(VersionCheck, TheOperatorsQuestionAnswersEachBranch) {
  struct sCASE {
    bool ok;
    const char* answer;  // the version, or the error text
    const char* box;     // "" none
    const char* offer;   // "" none
  };
  const sCASE cases[] = {
      {false, "curl error: no route", "curl error: no route", ""},
      {true, "2.1.0.5", "Έχετε την τελευταία διαθέσιμη έκδοση: 2.1.0.5", ""},
      {true, "2.1.0.4", "Τελευταία έκδοση: 2.1.0.4\r\nΈχετε την έκδοση: 2.1.0.5", ""},
      {true, "2.1.0.05", "Τελευταία έκδοση: 2.1.0.05\r\nΈχετε την έκδοση: 2.1.0.5", ""},  // equal, not the same text
      {true, "2.1.0.10", "", "2.1.0.10"},
      {true, "3", "", "3"},
  };
  MyGlobal.UpdateHost = "updates.test";
  for (const sCASE& c : cases) {
    prompts.boxes.clear();
    offers.clear();
    LatestVersionCommand(
        [&](std::string& version, std::string& error) {
          (c.ok ? version : error) = c.answer;
          return c.ok;
        },
        Offer());
    EXPECT_EQ(prompts.boxes, *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.answer;
    EXPECT_EQ(offers, *c.offer ? std::vector<std::string>{c.offer} : std::vector<std::string>{}) << c.answer;
  }
}

// Without the update service's address nothing is asked: the menu says why, the daily check does not start.
TEST_F(VersionCheck, NoAddressNoQuestion) {
  MyGlobal.UpdateHost.clear();
  int asked = 0;
  LatestVersionCommand([&](std::string&, std::string&) { return ++asked, false; }, Offer());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{kNoUpdateHostText});
  ASSERT_EQ(ReadLastVersionCheck(), 0.0);  // a check is due
  EXPECT_FALSE(StartDailyVersionCheck());
}

TEST_F(VersionCheck, TheThreadsAnswerTellsAnErrorOnceADayAndOffersOnlyANewerVersion) {
  HandleVersionAnswer(0, "curl: (6) Could not resolve host", Offer());
  HandleVersionAnswer(1, "2.1.0.5", Offer());
  HandleVersionAnswer(1, "2.0.9", Offer());
  HandleVersionAnswer(1, "2.2", Offer());
  // The next start the same day fails too: logged, not shown.
  HandleVersionAnswer(0, "curl: (6) Could not resolve host", Offer());
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{std::string(kVersionCheckFailedText) +
                                                    "curl: (6) Could not resolve host"});
  EXPECT_EQ(offers, std::vector<std::string>{"2.2"});
  // A day later it is told again.
  ASSERT_TRUE(WriteLastVersionError(ReadLastVersionError() - 1.0));
  HandleVersionAnswer(0, "curl: (6) Could not resolve host", Offer());
  EXPECT_EQ(prompts.boxes.size(), 2u);
}

TEST_F(VersionCheck, OnceADayAndAClockSetBackWaits) {
  const double now = 46000.5;
  struct sCASE {
    double last;
    bool due;
  } const cases[] = {{0, true}, {now - 0.99, false}, {now - 1.0, true}, {now - 30, true}, {now + 0.5, false},
                     {now + 2, false}};
  for (const sCASE& c : cases) EXPECT_EQ(VersionCheckDue(c.last, now), c.due) << c.last;
  EXPECT_EQ(ReadLastVersionCheck(), 0.0);
  ASSERT_TRUE(WriteLastVersionCheck(now));
  EXPECT_EQ(ReadLastVersionCheck(), now);
}

// A window with the main window's property in the test's run folder, and the thread run to its end.
struct sRUN {
  std::vector<platform::WindowMessage> received;
  void Run(TCheckNewVersion& thread, bool withWindow) {
    platform::MessageWindow window;
    if (withWindow) {
      ASSERT_TRUE(window.Create(thread.Property));
      window.SetHandler([this](const platform::WindowMessage& m) {
        received.push_back(m);
        return int64_t{0};
      });
    }
    ASSERT_TRUE(thread.Resume());
    while (!thread.Finished()) {
      if (withWindow) window.ProcessMessages(20);
      else thread.WaitFor(20);
    }
    thread.WaitFor();
  }
};

TEST_F(VersionCheck, TheThreadRecordsOnlyASuccessfulCheckAndSendsTheAnswer) {
  {
    int asked = 0;
    TCheckNewVersion thread;
    thread.Query = [&](std::string&, std::string&) { return ++asked, true; };
    sRUN run;
    run.Run(thread, false);
    EXPECT_EQ(asked, 0) << "no main window: nothing is asked";
  }
  {
    TCheckNewVersion thread;
    thread.Query = [](std::string&, std::string& error) { return error = "curl error: refused", false; };
    sRUN run;
    run.Run(thread, true);
    ASSERT_EQ(run.received.size(), 1u);
    EXPECT_EQ(run.received[0].message, platform::WM_APP + 2);
    EXPECT_EQ(run.received[0].wParam, 0u);
    EXPECT_EQ(run.received[0].text, "curl error: refused");
    EXPECT_EQ(ReadLastVersionCheck(), 0.0) << "a failed check is tried again at the next start";
  }
  // The real question, to the stand-in over the HTTP client.
  cUPDATEPEER peer;
  ASSERT_TRUE(peer.Up());
  peer.Answer("OK[0]=2.3.0.1\r\n");
  MyGlobal.MetaUseCurl = false;
  MyGlobal.UpdateHost = peer.Base().substr(std::string("http://").size());
  TCheckNewVersion thread;
  thread.Now = [] { return 46001.25; };
  sRUN run;
  run.Run(thread, true);
  ASSERT_EQ(run.received.size(), 1u);
  EXPECT_EQ(run.received[0].wParam, 1u);
  EXPECT_EQ(run.received[0].text, "2.3.0.1");
  EXPECT_EQ(ReadLastVersionCheck(), 46001.25);
  EXPECT_FALSE(VersionCheckDue(ReadLastVersionCheck(), 46001.9)) << "a second start that day asks nothing";
  EXPECT_NE(peer.Last().find("f=qrymaxver"), std::string::npos);
}

}  // namespace

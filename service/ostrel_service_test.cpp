// The service object's state machine on an injected clock and a stand-in processor.
#include "service/ostrel_service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The machine as the service sees it: a clock the test sets, a processor that runs when the test says so.
class FakeHost : public iSERVICEHOST {
 public:
  double Now() override { return now; }
  bool ProcessorRunning() override { return running; }
  bool StartedProcessorAlive() override { return alive; }
  bool StartProcessor(const std::string& program, int& error) override {
    started.push_back(program);
    if (startError != 0) {
      error = startError;
      return false;
    }
    running = takesLock;
    return true;
  }
  bool WaitProcessorReady(std::chrono::milliseconds limit) override {
    waitLimits.push_back(limit);
    return running;
  }
  bool PostCloseToProcessor() override {
    ++closes;
    return running && windowUp;  // the window opens a little after the lock, and lives as long as it
  }
  void Log(const std::string& line) override { log.push_back(line); }

  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines;
    lines.swap(log);
    return lines;
  }

  double now = 45000.25;
  bool running = false;
  bool alive = false;  // a processor it started has not ended (it may hold no lock yet, or none any more)
  bool takesLock = true;
  bool windowUp = true;
  int startError = 0;
  int closes = 0;
  std::vector<std::string> started;
  std::vector<std::chrono::milliseconds> waitLimits;
  std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

class OstrelServiceTest : public ::testing::Test {
 protected:
  OstrelServiceTest() : service(host, "/opt/qb") {
    service.ServiceCreate();
    bool started = false;
    service.ServiceStart(started);
    EXPECT_TRUE(started);
    host.TakeLog();
  }
  // Starts the processor on a first tick at the given time.
  void RunFirstStart(double at) {
    host.now = at;
    service.Timer1Timer();
    ASSERT_EQ(host.TakeLog(), Lines{"Did start Brindle.exe"});
    ASSERT_EQ(service.LastStart(), at);
  }
  // A fresh first start for each case of a table: no processor, no close posted, nothing started yet.
  void RunFirstStartAnew() {
    host.running = false;
    host.closes = 0;
    host.started.clear();
    RunFirstStart(45000.25);
  }

  // The two orders that close the processor: a stop and a pause.
  struct CloseOrder {
    const char* name;
    void (TOstrelService::*handler)(bool&);
  };
  static constexpr CloseOrder kCloseOrders[] = {{"stop", &TOstrelService::ServiceStop},
                                                {"pause", &TOstrelService::ServicePause}};

  FakeHost host;
  TOstrelService service;
};

TEST(OstrelServiceCreated, TicksDoNothingUntilStarted) {
  FakeHost host;
  TOstrelService service(host, "/opt/qb");
  service.ServiceCreate();
  service.Timer1Timer();
  service.Timer1Timer();
  EXPECT_TRUE(host.started.empty());
  EXPECT_EQ(host.closes, 0);
  EXPECT_EQ(host.TakeLog(), Lines{"Service create"});
  bool started = false;
  service.ServiceStart(started);
  EXPECT_EQ(host.TakeLog(), Lines{"Service start"});
  EXPECT_TRUE(host.started.empty()) << "the start handler leaves the start to the next tick";
  service.Timer1Timer();
  EXPECT_EQ(host.started, std::vector<std::string>{"/opt/qb/brindle"});
  service.ServiceDestroy();
  EXPECT_EQ(host.TakeLog(), (Lines{"Did start Brindle.exe", "Service destroy"}));
}

TEST_F(OstrelServiceTest, StartsOnceAndRestartsAProcessorThatWentAway) {
  RunFirstStart(45000.25);
  host.now += 1.0 / 86400;
  service.Timer1Timer();
  EXPECT_EQ(host.started.size(), 1u) << "a running processor is left alone";
  EXPECT_TRUE(host.TakeLog().empty());
  EXPECT_EQ(host.waitLimits, std::vector<std::chrono::milliseconds>{kReadyLimit});

  host.running = false;  // killed by hand, crashed or closed itself
  host.now += 1.0 / 86400;
  service.Timer1Timer();
  EXPECT_EQ(host.started.size(), 2u);
  EXPECT_EQ(host.TakeLog(), Lines{"Did start Brindle.exe"});
  EXPECT_EQ(service.LastStart(), host.now);
  EXPECT_EQ(host.closes, 0);
}

TEST_F(OstrelServiceTest, HalfADayBoundaryAndRepeatedCloseRequests) {
  RunFirstStart(45000.0);
  host.now = 45000.5;  // exactly 12 hours: nothing yet
  service.Timer1Timer();
  EXPECT_EQ(host.closes, 0);
  EXPECT_TRUE(host.TakeLog().empty());

  // While the processor shuts down, every tick asks again.
  for (int tick = 1; tick <= 3; ++tick) {
    host.now = 45000.5 + tick / 86400.0;
    service.Timer1Timer();
    EXPECT_EQ(host.closes, tick);
    EXPECT_EQ(host.TakeLog(), Lines{"Service stop"});
    EXPECT_EQ(host.started.size(), 1u);
    EXPECT_EQ(service.LastStart(), 45000.0);
  }

  // The tick that finds it gone still finds the old start, then starts it anew.
  host.running = false;
  host.now = 45000.5 + 4 / 86400.0;
  service.Timer1Timer();
  EXPECT_EQ(host.TakeLog(), (Lines{"Service stop", "FindWindowByProp() failed", "Did start Brindle.exe"}));
  EXPECT_EQ(host.started.size(), 2u);
  EXPECT_EQ(service.LastStart(), host.now);

  host.now += 1.0 / 86400;
  service.Timer1Timer();
  EXPECT_TRUE(host.TakeLog().empty()) << "the new start is young";
}

TEST_F(OstrelServiceTest, StopAndPausePostOneCloseAndKeepTicksIdle) {
  for (const CloseOrder& c : kCloseOrders) {
    SCOPED_TRACE(c.name);
    RunFirstStartAnew();
    bool done = false;
    (service.*c.handler)(done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(service.Stopped());
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(host.TakeLog(), Lines{"Service stop"});
    host.running = false;  // the processor obeyed
    for (int tick = 0; tick < 3; ++tick) service.Timer1Timer();
    EXPECT_EQ(host.started.size(), 1u);
    EXPECT_TRUE(host.TakeLog().empty());
    bool again = false;
    service.ServiceStart(again);
    host.TakeLog();
  }
}

// A stop or pause that comes while the processor holds its lock but has no window yet is not lost: the close is
// posted again until the window is there (by the stop's wait, or by the ticks of a pause), and only once.
TEST_F(OstrelServiceTest, ACloseThatFoundNoWindowIsPostedOnceTheWindowIsUp) {
  for (const CloseOrder& c : kCloseOrders) {
    SCOPED_TRACE(c.name);
    RunFirstStartAnew();
    host.windowUp = false;
    bool done = false;
    (service.*c.handler)(done);
    EXPECT_EQ(host.TakeLog(), (Lines{"Service stop", "FindWindowByProp() failed"}));
    service.Timer1Timer();  // still starting: tried again, nothing said
    EXPECT_EQ(host.closes, 2);
    EXPECT_TRUE(host.TakeLog().empty());
    host.windowUp = true;
    service.RepostUnpostedClose();
    EXPECT_EQ(host.closes, 3);
    EXPECT_EQ(host.TakeLog(), Lines{"Service stop: the close was posted once the starting processor's window was up"});
    service.Timer1Timer();
    service.RepostUnpostedClose();
    EXPECT_EQ(host.closes, 3) << "a close that was posted is not posted again";
    EXPECT_EQ(host.started.size(), 1u);
    bool again = false;
    service.ServiceStart(again);
    host.TakeLog();
  }
}

// A processor that ended before its window opened needs no close any more.
TEST_F(OstrelServiceTest, AnUnpostedCloseIsDroppedWhenTheProcessorEnded) {
  RunFirstStart(45000.25);
  host.windowUp = false;
  bool stopped = false;
  service.ServiceStop(stopped);
  host.running = false;
  service.RepostUnpostedClose();
  host.running = true;  // another processor, started by someone else, is not closed by this stop
  host.windowUp = true;
  service.RepostUnpostedClose();
  EXPECT_EQ(host.closes, 1);
}

// A stop that comes while the processor it started still takes its lock: the close waits for its window.
TEST_F(OstrelServiceTest, AnUnpostedCloseWaitsForAProcessorThatHasNoLockYet) {
  host.takesLock = false;
  host.windowUp = false;
  service.Timer1Timer();
  host.alive = true;
  bool stopped = false;
  service.ServiceStop(stopped);
  service.RepostUnpostedClose();
  EXPECT_EQ(host.closes, 2);
  host.running = true;  // the lock, then the window
  service.RepostUnpostedClose();
  EXPECT_EQ(host.closes, 3);
  host.windowUp = true;
  host.TakeLog();
  service.RepostUnpostedClose();
  EXPECT_EQ(host.closes, 4);
  EXPECT_EQ(host.TakeLog(), Lines{"Service stop: the close was posted once the starting processor's window was up"});
}

TEST_F(OstrelServiceTest, StopWithoutAProcessorLogsTheMissingWindow) {
  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_EQ(host.TakeLog(), (Lines{"Service stop", "FindWindowByProp() failed"}));
}

TEST_F(OstrelServiceTest, ContinueAfterHalfADayClosesThenStartsOnTheSameTick) {
  RunFirstStart(45000.0);
  bool paused = false;
  service.ServicePause(paused);
  host.running = false;
  host.now = 45001.0;
  service.Timer1Timer();
  EXPECT_EQ(host.started.size(), 1u) << "paused";
  host.TakeLog();

  bool continued = false;
  service.ServiceContinue(continued);
  EXPECT_TRUE(continued);
  EXPECT_FALSE(service.Stopped());
  EXPECT_EQ(service.LastStart(), 45000.0) << "continuing keeps the last start";
  service.Timer1Timer();
  EXPECT_EQ(host.TakeLog(), (Lines{"Service stop", "FindWindowByProp() failed", "Did start Brindle.exe"}));
  EXPECT_EQ(service.LastStart(), 45001.0);
}

TEST_F(OstrelServiceTest, StartFailureIsLoggedOnEveryTickAndRetried) {
  host.startError = ENOENT;
  for (int tick = 0; tick < 3; ++tick) {
    service.Timer1Timer();
    EXPECT_EQ(host.TakeLog(), Lines{"Could not start Brindle.exe, error 2"});
  }
  EXPECT_EQ(host.started.size(), 3u);
  EXPECT_EQ(service.LastStart(), 0);
  EXPECT_TRUE(host.waitLimits.empty());
  host.startError = 0;
  service.Timer1Timer();
  EXPECT_EQ(host.TakeLog(), Lines{"Did start Brindle.exe"});
}

TEST_F(OstrelServiceTest, AProcessorThatNeverTakesItsLockDoesNotHoldTheServiceUp) {
  host.takesLock = false;
  service.Timer1Timer();
  EXPECT_EQ(host.TakeLog(), (Lines{"Did start Brindle.exe", "Brindle.exe did not become ready within 20 s, going on"}));
  EXPECT_EQ(host.waitLimits, std::vector<std::chrono::milliseconds>{kReadyLimit});
  EXPECT_GT(service.LastStart(), 0);
  service.Timer1Timer();  // still no lock: the next tick tries again
  EXPECT_EQ(host.started.size(), 2u);
}

TEST_F(OstrelServiceTest, AProcessorStartedBySomeoneElseIsNeverClosedForAge) {
  host.running = true;
  for (double day = 0; day < 3; day += 0.25) {
    host.now = 45000.0 + day;
    service.Timer1Timer();
  }
  EXPECT_EQ(host.closes, 0);
  EXPECT_TRUE(host.started.empty());
  EXPECT_EQ(service.LastStart(), 0);
}


}  // namespace

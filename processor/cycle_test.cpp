#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "processor/form_x.h"
#include "processor/thread_worker.h"
#include "tests/support/temp_root.h"

namespace {

constexpr std::uint32_t kMin = 60000;

using Events = std::vector<std::string>;

class FakeWorker : public iPROCWORKER {
 public:
  FakeWorker(Events& events, std::string name) : events_(events), name_(std::move(name)) {}
  bool Resume() override {
    events_.push_back("resume " + name_);
    return true;
  }
  void Terminate() override { events_.push_back("terminate " + name_); }
  void WaitFor() override { events_.push_back("wait " + name_); }

 private:
  Events& events_;
  std::string name_;
};

class FakeHandle : public iMUTEXHANDLE {
 public:
  FakeHandle(std::set<std::string>& held, std::string name) : held_(held), name_(std::move(name)) {
    held_.insert(name_);
  }
  ~FakeHandle() override { held_.erase(name_); }

 private:
  std::set<std::string>& held_;
  std::string name_;
};

// A scripted machine: ticks and dates are set by the test; named mutexes exist while a handle is open
// or while the test says another program holds them.
class FakeHost : public iFORMHOST {
 public:
  std::uint32_t tick = 0;
  double now = 46000.5;  // a day in 2025, noon
  int memoryResult = 0;
  std::uint64_t workingSet = 123456789;
  std::set<std::string> held;           // mutexes with an open handle of ours
  std::set<std::string> heldElsewhere;  // mutexes another program holds
  std::map<std::string, int> failWith;  // mutex name -> error other than "exists"
  std::vector<std::string> created;     // every creation attempt

  std::uint32_t TickCount() override { return tick; }
  double Now() override { return now; }
  int CheckWorkingMemory(std::uint64_t& ws) override {
    ws = workingSet;
    return memoryResult;
  }
  int CreateNamedMutex(const std::string& name, std::unique_ptr<iMUTEXHANDLE>& handle) override {
    created.push_back(name);
    if (failWith.count(name)) return failWith[name];
    handle = std::make_unique<FakeHandle>(held, name);
    return heldElsewhere.count(name) ? kERROR_ALREADY_EXISTS : 0;
  }
};

// The steps of a full build, each recording what the cycle asked of it.
struct Steps {
  Events events;
  std::set<int> unknownModels;
  bool clockOk = true;
  double lastExportDay = 0;
  std::vector<double> reports;
  int clockCalls = 0;

  sPROCESSORSTEPS Make() {
    sPROCESSORSTEPS s;
    s.makeImportWorker = [this](int index) {
      sIMPORTWORKER made;
      events.push_back("make import " + std::to_string(index));
      if (!unknownModels.count(index)) {
        made.worker = std::make_unique<FakeWorker>(events, "import " + std::to_string(index));
        made.startDate = "210101";
      }
      return made;
    };
    s.makeSendWorker = [this] {
      events.push_back("make send");
      return std::make_unique<FakeWorker>(events, "send");
    };
    s.makeCleanWorker = [this] {
      events.push_back("make clean");
      return std::make_unique<FakeWorker>(events, "clean");
    };
    s.resetTimeFromKnownUrl = [this] {
      ++clockCalls;
      return clockOk;
    };
    s.readLastExport = [this](double& day) {
      day = lastExportDay;
      return true;
    };
    s.extractReport = [this](double day) {
      reports.push_back(day);
      return true;
    };
    s.initTcp = [this](int port) {
      events.push_back("init tcp " + std::to_string(port));
      return true;
    };
    s.finishTcp = [this] { events.push_back("finish tcp"); };
    return s;
  }

  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
};

sCYCLESETTINGS Settings(int enable, int sources, int collect = 60, int send = 60) {
  sCYCLESETTINGS s;
  s.enableService = enable;
  s.importSourceCount = sources;
  s.serviceCollect = collect;
  s.serviceSend = send;
  s.syncOsTime = 0;
  s.listenPort = 0;
  return s;
}

// Runs whole rounds of the four steps, one tick each, advancing the tick by a second.
void Ticks(TFormX& form, FakeHost& host, int count) {
  for (int i = 0; i < count; ++i) {
    form.Timer1Timer();
    host.tick += 1000;
  }
}

TEST(ProcessorCycle, StepsRotateOneEachTickAndStartAtMostOneWorker) {
  FakeHost host;
  host.tick = 100 * kMin;  // uptime well past every interval except the day-long clean
  Steps steps;
  TFormX form(host, steps.Make(), Settings(2, 1, 1, 1));

  EXPECT_EQ(form.StepNumber(), 0);
  form.Timer1Timer();  // import
  EXPECT_EQ(form.StepNumber(), 1);
  EXPECT_EQ(steps.events, (Events{"make import 0", "resume import 0"}));
  EXPECT_EQ(form.RunningCount(), 1);
  EXPECT_TRUE(host.held.count("Global\\OstrelRunning"));

  host.tick += 1000;
  form.Timer1Timer();  // send: the import worker still runs
  EXPECT_EQ(form.StepNumber(), 2);
  EXPECT_EQ(steps.Count("make send"), 0);
  host.tick += 1000;
  form.Timer1Timer();  // report
  host.tick += 1000;
  form.Timer1Timer();  // clean
  EXPECT_EQ(form.StepNumber(), 0);

  form.WndProc(kWM_APP);  // the import worker finished
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_FALSE(host.held.count("Global\\OstrelRunning"));

  host.tick += 1000;
  form.Timer1Timer();  // import: the source ran less than a minute ago
  EXPECT_EQ(steps.Count("make import 0"), 1);
  host.tick += 1000;
  form.Timer1Timer();  // send starts now, under the post mutex, which is closed again at once
  EXPECT_EQ(steps.Count("make send"), 1);
  EXPECT_EQ(steps.Count("resume send"), 1);
  EXPECT_EQ(form.RunningCount(), 1);
  EXPECT_FALSE(host.held.count("Global\\OstrelPost"));
  EXPECT_TRUE(host.held.count("Global\\OstrelRunning"));
}

// A send step that finds a worker running says so once while that work goes on, not on every tick; after
// the next send has started, a wait for it is said again.
TEST(ProcessorCycle, FoundRunningIsSaidOnceWhileTheSameWorkGoesOn) {
  TempRoot root;
  LogInto log(root.Path());
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  TFormX form(host, steps.Make(), Settings(2, 1, 1, 0));  // a send is due on every send step
  Ticks(form, host, 40);  // the import started on the first tick runs through ten send steps
  EXPECT_EQ(Occurrences(DailyLogText(root.Path()), "Time for post, but found running"), 1);
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);  // the send starts
  EXPECT_EQ(steps.Count("make send"), 1);
  Ticks(form, host, 40);
  EXPECT_EQ(Occurrences(DailyLogText(root.Path()), "Time for post, but found running"), 2);
}

TEST(ProcessorCycle, EnableModesDecideWhichWorkersStart) {
  struct Case {
    int mode;
    bool import;
    bool send;
  };
  for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}, Case{3, false, true}}) {
    SCOPED_TRACE(c.mode);
    FakeHost host;
    host.tick = 2u * 86400000u;  // two days of uptime: every step is due
    Steps steps;
    TFormX form(host, steps.Make(), Settings(c.mode, 1));
    for (int round = 0; round < 3; ++round) {
      Ticks(form, host, 4);
      form.WndProc(kWM_APP);  // whatever ran has finished
    }
    EXPECT_EQ(steps.Count("make import 0") > 0, c.import);
    EXPECT_EQ(steps.Count("make send") > 0, c.send);
    // The clean step does not depend on the mode and runs once a day.
    EXPECT_EQ(steps.Count("make clean"), 1);
  }
}

TEST(ProcessorCycle, IntervalsKeepTheirLengthAcrossTheTickWrap) {
  FakeHost host;
  host.tick = 0xFFFFFFFFu - 30000;  // half a minute before the 32-bit wrap
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 1, 1));
  form.Timer1Timer();  // import of source 0 at the old tick
  ASSERT_EQ(steps.Count("resume import 0"), 1);
  form.WndProc(kWM_APP);
  const std::uint32_t started = host.tick;

  // Every import step up to one minute later, now past the wrap, starts nothing.
  for (std::uint32_t t = started + 4000; static_cast<std::uint32_t>(t - started) <= kMin; t += 4000) {
    host.tick = t;
    for (int i = 0; i < 4; ++i) form.Timer1Timer();
  }
  EXPECT_EQ(steps.Count("resume import 0"), 1);
  EXPECT_LT(host.tick, started);  // the tick has wrapped

  host.tick = started + kMin + 1;
  for (int i = 0; i < 4; ++i) form.Timer1Timer();  // send, report, clean, import
  EXPECT_EQ(steps.Count("resume import 0"), 2);
}

TEST(ProcessorCycle, TwoSourcesDueAtOnceStartOneAfterTheOther) {
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 2));
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make import 0"), 1);
  EXPECT_EQ(steps.Count("make import 1"), 0);
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make import 1"), 0);  // the first worker has not reported yet
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make import 1"), 1);
  EXPECT_EQ(form.RunningCount(), 1);
}

// A source due on every step must not keep the others from ever starting: the sources take turns.
TEST(ProcessorCycle, CollectZeroGivesEverySourceItsTurn) {
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 3, 0));
  for (int round = 0; round < 6; ++round) {
    Ticks(form, host, 4);
    form.WndProc(kWM_APP);
  }
  Events made;
  for (const auto& e : steps.events)
    if (e.rfind("make import", 0) == 0) made.push_back(e);
  EXPECT_EQ(made, (Events{"make import 0", "make import 1", "make import 2", "make import 0", "make import 1",
                          "make import 2"}));
  EXPECT_EQ(form.RunningCount(), 0);
  // Each restart first stops and frees the previous thread of the source.
  EXPECT_EQ(steps.Count("terminate import 0"), 1);
  EXPECT_EQ(steps.Count("wait import 0"), 1);
}

TEST(ProcessorCycle, RefusedRunningMutexRejectsTheWorkerButRenewsTheStartTime) {
  FakeHost host;
  host.tick = 100 * kMin;
  host.heldElsewhere.insert("Global\\OstrelRunning");
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 1, 1));
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make import 0"), 0);
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_FALSE(form.HoldsRunningMutex());
  EXPECT_TRUE(host.held.empty());  // the handle that came back with "exists" was closed

  host.heldElsewhere.clear();
  Ticks(form, host, 8);  // within the minute: the source waits for its interval
  EXPECT_EQ(steps.Count("make import 0"), 0);
  host.tick += kMin;
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make import 0"), 1);
}

TEST(ProcessorCycle, DesktopSendingBlocksTheSendStepUntilItEnds) {
  FakeHost host;
  host.tick = 100 * kMin;
  host.heldElsewhere.insert("Global\\OstrelPost");
  Steps steps;
  TFormX form(host, steps.Make(), Settings(3, 0, 60, 1));
  Ticks(form, host, 8);
  EXPECT_EQ(steps.Count("make send"), 0);
  EXPECT_TRUE(host.held.empty());
  host.heldElsewhere.clear();
  Ticks(form, host, 4);  // the last send start was not renewed, so it starts at once
  EXPECT_EQ(steps.Count("make send"), 1);
}

TEST(ProcessorCycle, UnknownImportModelGivesTheCountBack) {
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  steps.unknownModels.insert(0);
  TFormX form(host, steps.Make(), Settings(1, 1));
  form.Timer1Timer();
  EXPECT_EQ(steps.Count("make import 0"), 1);
  EXPECT_FALSE(form.HasImportThread(0));
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_FALSE(form.HoldsRunningMutex());
}

// A thread the system refuses to start (here: a stack no machine has) never reports its end; its
// count must not keep every later worker out.
class UnstartableThread : public platform::Thread {
 public:
  UnstartableThread() : platform::Thread(std::size_t{1} << 60) {}

 protected:
  void Execute() override {}
};

TEST(ProcessorCycle, WorkerTheSystemRefusesToStartGivesTheCountBack) {
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  sPROCESSORSTEPS made = steps.Make();
  int attempts = 0;
  made.makeImportWorker = [&attempts](int) {
    ++attempts;
    sIMPORTWORKER w;
    w.worker = std::make_unique<cTHREADWORKER<UnstartableThread>>(std::make_unique<UnstartableThread>());
    return w;
  };
  made.makeSendWorker = [] {
    return std::make_unique<cTHREADWORKER<UnstartableThread>>(std::make_unique<UnstartableThread>());
  };
  TFormX form(host, std::move(made), Settings(2, 1, 1, 1));
  form.Timer1Timer();  // import
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_FALSE(form.HoldsRunningMutex());
  EXPECT_FALSE(form.HasImportThread(0));
  host.tick += 1000;
  form.Timer1Timer();  // send: nothing runs, so it may start, and fails the same way
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_FALSE(form.HoldsRunningMutex());
  host.tick += 2 * kMin;
  Ticks(form, host, 4);  // the import is due again and is tried again
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(form.RunningCount(), 0);
}

TEST(ProcessorCycle, StatusTextOfAWorkerBecomesTheLabel) {
  FakeHost host;
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 1));
  form.SetLabelMsg("E/0");
  form.WndProc(kWM_APP + 1, "Importing QBR10007919");
  EXPECT_EQ(form.LabelMsg(), "Importing QBR10007919");
  form.WndProc(kWM_APP + 3);  // the log writer's notice changes nothing
  EXPECT_EQ(form.LabelMsg(), "Importing QBR10007919");
  EXPECT_EQ(form.RunningCount(), 0);
}

TEST(ProcessorCycle, StrayFinishMessageChangesNothing) {
  FakeHost host;
  Steps steps;
  TFormX form(host, steps.Make(), Settings(1, 1));
  form.WndProc(kWM_APP);
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_TRUE(form.CreateRunningMutex());
  EXPECT_TRUE(form.CreateRunningMutex());  // counted: the second only adds one
  EXPECT_EQ(host.created.size(), 1u);
  form.ReleaseRunningMutex();
  EXPECT_TRUE(form.HoldsRunningMutex());
  form.ReleaseRunningMutex();
  EXPECT_FALSE(form.HoldsRunningMutex());
  form.ReleaseRunningMutex();
  EXPECT_EQ(form.RunningCount(), 0);
}

TEST(ProcessorCycle, CleanWaitsForADayOfUptimeAndForIdleWorkers) {
  FakeHost host;
  host.tick = 1000;  // just booted
  Steps steps;
  TFormX form(host, steps.Make(), Settings(0, 0));
  Ticks(form, host, 8);
  EXPECT_EQ(steps.Count("make clean"), 0);
  host.tick = 86400000u + 5000;
  Ticks(form, host, 4);
  EXPECT_EQ(steps.Count("make clean"), 1);
  EXPECT_EQ(steps.Count("resume clean"), 1);
  Ticks(form, host, 40);
  EXPECT_EQ(steps.Count("make clean"), 1);
  host.tick += 86400000u;
  Ticks(form, host, 4);
  // The previous day's thread is stopped and freed before the new one starts.
  EXPECT_EQ(steps.Count("wait clean"), 1);
  EXPECT_EQ(steps.Count("make clean"), 2);
}

// Report day arithmetic on date-times: days since 1899-12-30, the fraction the time of day.
TEST(ProcessorCycle, ReportIsDueOnceItsTimeHasPassedOnTheDayAfter) {
  const double D = 46000;
  struct Case {
    int exportTime;
    double now;
    bool due;
    double day;
  };
  const Case cases[] = {
      {130, D + 2 + 89.0 / 1440, false, 0},       // 01:29 on D+2
      {130, D + 2 + 91.0 / 1440, true, D + 1},    // 01:31 on D+2: the report of D+1
      {130, D + 1 + 0.9, false, 0},               // still the day after D
      {130, D + 4 + 10.0 / 1440, true, D + 3},    // days missed: only yesterday's
      {2460, D + 2 + 1.0 / 1440, true, D + 1},    // not a time of day: midnight
      {0, D + 9, false, 0},                       // no report configured
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportTime);
    SCOPED_TRACE(c.now);
    FakeHost host;
    host.now = c.now;
    Steps steps;
    steps.lastExportDay = D;
    sCYCLESETTINGS settings = Settings(0, 0);
    settings.autoExportTime = c.exportTime;
    TFormX form(host, steps.Make(), settings);
    Ticks(form, host, 3);
    ASSERT_EQ(steps.reports.size(), c.due ? 1u : 0u);
    if (c.due) {
      EXPECT_DOUBLE_EQ(steps.reports[0], c.day);
      EXPECT_DOUBLE_EQ(form.LastReportDay(), c.day);
    }
  }
}

TEST(ProcessorCycle, FailedClockSettingRetriesFiveMinutesEarly) {
  for (int sync : {5, 60}) {
    SCOPED_TRACE(sync);
    FakeHost host;
    Steps steps;
    steps.clockOk = false;
    sCYCLESETTINGS settings = Settings(0, 0);
    settings.syncOsTime = sync;
    TFormX form(host, steps.Make(), settings);
    form.Timer1Timer();
    EXPECT_EQ(steps.clockCalls, 1);
    host.now += 1.0 / 86400;  // one second later
    form.Timer1Timer();
    EXPECT_EQ(steps.clockCalls, sync <= 5 ? 2 : 1);
    if (sync == 60) {
      host.now += 54.0 / 1440;  // 54 minutes and a second after the failure
      form.Timer1Timer();
      EXPECT_EQ(steps.clockCalls, 1);
      host.now += 1.0 / 1440;
      form.Timer1Timer();
      EXPECT_EQ(steps.clockCalls, 2);
    }
  }
}

TEST(ProcessorCycle, ClockAndReportWaitWhileAWorkerRuns) {
  FakeHost host;
  host.tick = 100 * kMin;
  Steps steps;
  sCYCLESETTINGS settings = Settings(1, 1);
  settings.syncOsTime = 1;
  settings.autoExportTime = 1;
  TFormX form(host, steps.Make(), settings);
  form.Timer1Timer();  // the clock is set first, then the import step starts a worker
  EXPECT_EQ(steps.clockCalls, 1);
  host.now += 1;
  Ticks(form, host, 4);
  EXPECT_EQ(steps.clockCalls, 1);
  EXPECT_TRUE(steps.reports.empty());
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);
  EXPECT_EQ(steps.clockCalls, 2);
  EXPECT_EQ(steps.reports.size(), 1u);
}

TEST(ProcessorCycle, ListenPortIsSetUpOnTheFirstTickOnly) {
  for (int port : {79, 20104}) {
    SCOPED_TRACE(port);
    FakeHost host;
    Steps steps;
    sCYCLESETTINGS settings = Settings(0, 0);
    settings.listenPort = port;
    TFormX form(host, steps.Make(), settings);
    Ticks(form, host, 8);
    EXPECT_EQ(steps.Count("finish tcp"), 1);
    EXPECT_EQ(steps.Count("init tcp " + std::to_string(port)), port >= 80 ? 1 : 0);
  }
}

TEST(ProcessorCycle, BusyFlagKeepsASecondTickOutAndIsClearedAfterAFailure) {
  FakeHost host;
  Steps steps;
  sPROCESSORSTEPS table = steps.Make();
  TFormX* self = nullptr;
  int nested = 0;
  bool fail = false;
  table.resetTimeFromKnownUrl = [&] {
    // A timer message handled while the clock step works must not start a second tick.
    const int before = self->StepNumber();
    self->Timer1Timer();
    nested += self->StepNumber() != before;
    if (fail) throw std::runtime_error("clock went wrong");
    return true;
  };
  sCYCLESETTINGS settings = Settings(0, 0);
  settings.syncOsTime = 1;
  TFormX form(host, table, settings);
  self = &form;
  form.Timer1Timer();
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(form.StepNumber(), 1);

  fail = true;
  host.now += 1;
  form.Timer1Timer();
  EXPECT_FALSE(form.Busy());
  EXPECT_EQ(form.StepNumber(), 1);  // the tick was cut short by the failure
  fail = false;
  host.now += 1;
  form.Timer1Timer();
  EXPECT_EQ(form.StepNumber(), 2);
}

TEST(ProcessorCycle, MemoryReportsDoNotStopTheTick) {
  for (int result : {0, 8, 2}) {
    SCOPED_TRACE(result);
    FakeHost host;
    host.memoryResult = result;
    Steps steps;
    TFormX form(host, steps.Make(), Settings(0, 0));
    form.Timer1Timer();
    EXPECT_EQ(form.StepNumber(), 1);
    EXPECT_EQ(form.LabelGmem(), result == 0 ? "123456 kb" : "");
  }
}

TEST(ProcessorCycle, MissingStepsAreNamedAndSkipped) {
  EXPECT_EQ(sPROCESSORSTEPS{}.MissingSteps(),
            "import, send, daily report, log clean-up, clock setting, TCP port");
  Steps steps;
  EXPECT_EQ(steps.Make().MissingSteps(), "");

  FakeHost host;
  host.tick = 3u * 86400000u;
  sCYCLESETTINGS settings = Settings(2, 1, 1, 1);
  settings.autoExportTime = 100;
  settings.syncOsTime = 1;
  TFormX form(host, sPROCESSORSTEPS{}, settings);
  Ticks(form, host, 8);
  EXPECT_EQ(form.RunningCount(), 0);
  EXPECT_TRUE(host.created.empty());  // neither the post nor the running mutex was touched
}

class FormCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brindle_close_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A send worker that notes whether the STOP file was there when it was awaited.
class SendWorkerSeeingStop : public FakeWorker {
 public:
  SendWorkerSeeingStop(Events& events, std::filesystem::path stop) : FakeWorker(events, "send"), events_(events),
                                                                     stop_(std::move(stop)) {}
  void WaitFor() override {
    events_.push_back(std::filesystem::exists(stop_) && std::filesystem::file_size(stop_) == 0 ? "stop file"
                                                                                               : "no stop file");
    FakeWorker::WaitFor();
  }

 private:
  Events& events_;
  std::filesystem::path stop_;
};

// Runs every worker, then closes the form; the events of the close.
Events CloseWithAllWorkers(const std::filesystem::path& stop) {
  FakeHost host;
  host.tick = 3u * 86400000u;
  Steps steps;
  sPROCESSORSTEPS table = steps.Make();
  table.makeSendWorker = [&] { return std::make_unique<SendWorkerSeeingStop>(steps.events, stop); };
  sCYCLESETTINGS settings = Settings(2, 2, 1, 1);
  settings.interruptFile = stop.string();
  settings.listenPort = 20104;
  TFormX form(host, table, settings);
  Ticks(form, host, 4);  // import 0; the others wait for it
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);  // import 1
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);  // send
  form.WndProc(kWM_APP);
  Ticks(form, host, 4);  // clean, now that nothing runs
  EXPECT_TRUE(form.HasSendThread());
  EXPECT_TRUE(form.HasCleanThread());
  EXPECT_TRUE(form.HasImportThread(0));
  EXPECT_TRUE(form.HasImportThread(1));

  steps.events.clear();
  form.FormClose();
  EXPECT_FALSE(form.HasSendThread());
  EXPECT_FALSE(form.HasImportThread(0));
  const Events closed = steps.events;
  // Nothing starts once the close has begun, whatever tick comes.
  form.WndProc(kWM_APP);
  Ticks(form, host, 8);
  EXPECT_EQ(steps.events, closed);
  EXPECT_FALSE(form.HasSendThread());
  return closed;
}

TEST_F(FormCloseTest, StopsEveryWorkerInOrderAndWritesTheStopFileFirst) {
  const auto stop = dir_ / "ostrel.stop";
  std::ofstream(stop) << "left over";
  EXPECT_EQ(CloseWithAllWorkers(stop), (Events{"finish tcp", "terminate import 0", "terminate import 1",
                                               "wait import 0", "wait import 1", "terminate send", "stop file",
                                               "wait send", "terminate clean", "wait clean"}));
}

// The STOP file lies in the data folder, which the installation's group writes: a link planted there must
// not get the processor (root) to empty another file.
TEST_F(FormCloseTest, AStopFileLinkedToAnotherFileLeavesThatFileWhole) {
  const auto victim = dir_ / "keep.conf";
  std::ofstream(victim) << "root's settings";
  const auto stop = dir_ / "ostrel.stop";
  std::filesystem::create_symlink(victim, stop);
  const Events events = CloseWithAllWorkers(stop);
  EXPECT_NE(std::find(events.begin(), events.end(), "no stop file"), events.end());
  EXPECT_EQ(std::filesystem::file_size(victim), std::string("root's settings").size());
}

}  // namespace

// The automation switch on stand-ins for the settings store, the service and the processor's lock, with a
// clock that only moves when the switch sleeps; and its real settings store on a temp root.
#include "desktop/control/automation_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_test_support.h"
#include "platform/admin.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::chrono_literals;

const char* const kQuestion = "Η αυτόματη συλλογή δεδομένων και αυτόματη αποστολή, θα απενεργοποιηθούν.";
const char* const kStoreError = "Δεν μπόρεσα να ενημερώσω το registry, λάθος: ";

// Keeps the setting in memory, with an empty optional for a missing value. Open and Write add to a
// log shared with the fake service, so a test can check the order of steps across both; Read is
// not logged.
class cFAKESTORE : public iENABLESTORE {
 public:
  bool Open(bool create) override {
    calls.push_back(create ? "open+create" : "open");
    return openable;
  }
  bool Read(int& v, std::string& error) override {
    if (!value) {
      error = "No such file or directory";
      return false;
    }
    v = *value;
    return true;
  }
  bool Write(int v, std::string& error) override {
    // Logged before the failure is decided, so a refused write shows in the calls as well.
    calls.push_back("write " + std::to_string(v));
    if (failWrites) {
      error = "Permission denied";
      return false;
    }
    value = v;
    return true;
  }
  std::optional<int> value;
  bool openable = true;
  bool failWrites = false;
  std::vector<std::string>& calls;
  explicit cFAKESTORE(std::vector<std::string>& log) : calls(log) {}
};

class cFAKESERVICE : public iSERVICECONTROLLER {
 public:
  explicit cFAKESERVICE(std::vector<std::string>& log) : calls(log) {}
  bool Stop(std::string& why) override {
    calls.push_back("stop");
    // An empty refusal text means success, so one string sets both the result and the message.
    why = stopRefusal;
    return stopRefusal.empty();
  }
  bool Start(std::string& why) override {
    calls.push_back("start");
    why = startRefusal;
    return startRefusal.empty();
  }
  std::string stopRefusal, startRefusal;
  std::vector<std::string>& calls;
};

class cFAKELOCK : public iLOCKPROBE {
 public:
  int Probe(bool& running) override {
    ++probes;
    // The count is raised first, so with runningFor at 0 the very first probe already finds the
    // processor gone.
    running = probes <= runningFor;
    return error;
  }
  int runningFor = 0;  // probes that still find the processor
  int error = 0;
  int probes = 0;
};

// The setting starts at 2, and the store, the service and the sleeps write to one list. calls must
// be declared before the fakes that refer to it, and the fakes before the switch.
class AutomationSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    store.value = 2;
    automation.Now = [this] { return now; };
    // Moves the clock by the time asked for and returns at once, so a wait of 60 s costs no real
    // time and still reaches its deadline.
    automation.Sleep = [this](std::chrono::milliseconds ms) {
      calls.push_back("sleep");
      now += ms;
    };
  }
  // The boxes after the question.
  std::vector<std::string> Reports() const {
    // The check for an empty list is needed because begin() + 1 would then lie past its end.
    return prompts.boxes.empty() ? prompts.boxes : std::vector<std::string>(prompts.boxes.begin() + 1, prompts.boxes.end());
  }

  cSCRIPTEDPROMPTS prompts;
  std::vector<std::string> calls;
  cFAKESTORE store{calls};
  cFAKESERVICE service{calls};
  cFAKELOCK lock;
  cAUTOMATIONSWITCH automation{store, service, lock};
  std::chrono::steady_clock::time_point now{};
};

TEST_F(AutomationSwitchTest, ProcessorNotRunningSuspendsAtOnceAndResumeWritesTheValueBack) {
  // Different from the 2 of SetUp, so the checks show that the value read is the one written back,
  // not a fixed one.
  store.value = 3;
  prompts.answers = {IDYES};
  int saved = -1;
  ASSERT_TRUE(automation.Suspend(saved));
  EXPECT_EQ(saved, 3);
  EXPECT_EQ(store.value, 0);
  // The first probe finds the lock free, so Suspend returns without sleeping and the list below
  // has no "sleep".
  EXPECT_EQ(lock.probes, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"open+create", "write 0", "stop"}));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind(kQuestion, 0), 0u);

  calls.clear();
  ASSERT_TRUE(automation.Resume(saved));
  EXPECT_EQ(store.value, 3) << "sending only comes back unchanged";
  EXPECT_EQ(calls, (std::vector<std::string>{"open", "write 3", "start"}));
}

TEST_F(AutomationSwitchTest, WaitsASecondAtATimeUntilTheLockGoes) {
  lock.runningFor = 4;
  prompts.answers = {IDYES};
  int saved = 0;
  ASSERT_TRUE(automation.Suspend(saved));
  // Probes 1 to 4 find the processor and a sleep of 1 s follows each; the fifth finds it gone, at
  // 4 s.
  EXPECT_EQ(lock.probes, 5);
  EXPECT_EQ(now.time_since_epoch(), 4s);
  EXPECT_TRUE(Reports().empty());
}

// Every way the suspend can fail leaves the setting as it was and says why.
TEST_F(AutomationSwitchTest, FailedSuspendRestoresTheSavedValueAndReports) {
  // arrange changes the fakes just before the suspend. The other fields are what must be seen
  // afterwards, with an empty valueAfter for a setting that is still missing.
  struct sCASE {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
    std::vector<std::string> reports;
    std::optional<int> valueAfter;
  };
  const std::string refusal = "Failed to stop OstrelService.service: Access denied";
  // A refused stop puts the value back without a start, a lock error with one. The empty lists of
  // the time-out row are not compared, as that case has its own checks in the loop.
  const sCASE cases[] = {
      {"question declined", [this] { prompts.answers = {IDNO}; }, {}, {}, 2},
      {"key cannot be opened", [this] { store.openable = false; }, {"open+create"},
       {"Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!"}, 2},
      {"value missing", [this] { store.value.reset(); }, {"open+create"},
       {std::string(kStoreError) + "No such file or directory"}, std::nullopt},
      {"store refuses the write", [this] { store.failWrites = true; }, {"open+create", "write 0"},
       {std::string(kStoreError) + "Permission denied"}, 2},
      {"stop refused", [&] { service.stopRefusal = refusal; }, {"open+create", "write 0", "stop", "write 2"},
       {refusal}, 2},
      {"lock cannot be looked at", [this] { lock.error = 13; },
       {"open+create", "write 0", "stop", "write 2", "start"}, {"Σφάλμα κλειδώματος 13"}, 2},
      {"time-out", [this] { lock.runningFor = 1000; }, {}, {}, 2},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes are shared by all rows, so what an earlier row changed goes back to its default
    // first.
    calls.clear();
    prompts.boxes.clear();
    prompts.answers = {IDYES};
    store.value = 2;
    store.openable = true;
    store.failWrites = false;
    service.stopRefusal.clear();
    // The lock can be assigned whole, which also resets its probe count. The store and the service
    // hold a reference member and cannot be assigned, so their fields are reset one by one.
    lock = cFAKELOCK();
    now = {};
    // Comes after the defaults, so that a row can override them, as the declined question does
    // with IDNO.
    c.arrange();
    int saved = -1;
    EXPECT_FALSE(automation.Suspend(saved));
    EXPECT_EQ(store.value, c.valueAfter);
    if (std::string(c.name) == "time-out") {
      // Bounded: 60 one-second sleeps, then the value comes back and the service is asked to start again.
      EXPECT_EQ(lock.probes, 61);
      EXPECT_EQ(now.time_since_epoch(), kProcessorStopLimit);
      ASSERT_GE(calls.size(), 2u);
      // The sleeps fill the middle of the list, so just the two closing steps, made by Restore,
      // are compared.
      EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"write 2", "start"}));
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_EQ(Reports()[0].rfind("Ο επεξεργαστής Brindle δεν τερματίστηκε μέσα σε 60 δευτερόλεπτα!", 0), 0u)
          << Reports()[0];
      continue;
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(Reports(), c.reports);
  }
}

TEST_F(AutomationSwitchTest, ResumeFailuresSayWhyAndStopThere) {
  store.openable = false;
  // Resume takes the value as an argument and needs no Suspend before it. It asks no question, so
  // the whole list of boxes is compared here instead of Reports().
  EXPECT_FALSE(automation.Resume(1));
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Δεν μπόρεσα να ανοίξω το registry για επαναφορά!"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"open"}));

  store.openable = true;
  store.failWrites = true;
  calls.clear();
  prompts.boxes.clear();
  EXPECT_FALSE(automation.Resume(1));
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{std::string(kStoreError) + "Permission denied"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"open", "write 1"})) << "no start after a failed write";

  store.failWrites = false;
  service.startRefusal = "Failed to start OstrelService.service: Interactive authentication required.";
  prompts.boxes.clear();
  EXPECT_FALSE(automation.Resume(1));
  // The value is written before the start is tried, and it stays when the start is refused.
  EXPECT_EQ(store.value, 1);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{service.startRefusal}));
}

TEST(MachineEnableStore, ReadsAndWritesTheSettingInTheMachineStore) {
  TempRoot root;
  platform::SetAdministratorOverride(true);
  auto store = MakeMachineEnableStore();
  // Without create the missing key is not made, so the next call is the one that makes it.
  EXPECT_FALSE(store->Open(false)) << "no key yet";
  ASSERT_TRUE(store->Open(true));
  int value = -1;
  std::string error;
  // The key exists by now but holds no value yet.
  EXPECT_FALSE(store->Read(value, error)) << "a missing value is an error";
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(store->Write(3, error)) << error;
  // A second store object reads the value, which shows that it went into the settings store and
  // not just into the first object.
  auto again = MakeMachineEnableStore();
  ASSERT_TRUE(again->Open(false));
  ASSERT_TRUE(again->Read(value, error));
  EXPECT_EQ(value, 3);
  platform::SetAdministratorOverride(false);
  // With the override at false Open itself fails, so no write can be tried.
  EXPECT_FALSE(MakeMachineEnableStore()->Open(true)) << "only the installation's members may change it";
  // The override outlives the test, so it is cleared to keep it from deciding the result of later
  // ones.
  platform::SetAdministratorOverride(std::nullopt);
}

}  // namespace

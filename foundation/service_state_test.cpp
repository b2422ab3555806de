/*
 * Takes one service from absent through installed, running, paused and stopped to uninstalled and
 * checks what ServiceExists reports on the way, then compares GetNetworkGroupUsers with a separate
 * walk of the group database. The fixture sets a local service control before each of its tests
 * and removes it afterwards.
 */
#include "foundation/service_state.h"

#include <gtest/gtest.h>
#include <grp.h>

#include <chrono>
#include <thread>

#include "platform/service_control.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kService = std::string(QB_PEERS_DIR) + "/qb_service";

class ServiceState : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetServiceControl(platform::MakeLocalServiceControl()); }
  // Stop goes through the default control, so it must run before that control is dropped. Its
  // result is ignored, since a test may leave no service behind.
  void TearDown() override {
    platform::DefaultServiceControl().Stop("Tollerbeck");
    platform::SetServiceControl(nullptr);
  }
  // Waits until the service reports the state; the last state seen.
  int WaitForState(int wanted) {
    int state = 0;
    // 500 tries with 10 ms pauses wait about five seconds; then the last state goes back, so a
    // failing check shows where the service got stuck.
    for (int i = 0; i < 500; ++i) {
      std::ostringstream msg;
      ServiceExists("Tollerbeck", state, msg);
      if (state == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state;
  }
  TempRoot root_;
};

TEST_F(ServiceState, MissingServiceIsReportedAndStateCleared) {
  int state = 9;
  std::ostringstream msg;
  msg << "old text";
  EXPECT_FALSE(ServiceExists("Tollerbeck", state, msg));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(msg.str(), "Service Tollerbeck does not exist!");
  EXPECT_EQ(platform::DefaultServiceControl().Start("Tollerbeck"), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceState, InstalledServiceGoesThroughItsStates) {
  auto& control = platform::DefaultServiceControl();
  ASSERT_EQ(control.Install("Tollerbeck", "test service", {kService, "Tollerbeck"}), 0);
  int state = 0;
  std::ostringstream msg;
  EXPECT_TRUE(ServiceExists("Tollerbeck", state, msg));
  EXPECT_EQ(state, platform::kServiceStopped);
  EXPECT_EQ(msg.str(), "");
  EXPECT_EQ(control.Stop("Tollerbeck"), platform::kErrorServiceNotActive);

  ASSERT_EQ(control.Start("Tollerbeck"), 0);
  // A zero from Start does not yet mean the service is running, so the state is awaited before the
  // second Start.
  EXPECT_EQ(WaitForState(platform::kServiceRunning), platform::kServiceRunning);
  EXPECT_EQ(control.Start("Tollerbeck"), platform::kErrorServiceAlreadyRunning);
  EXPECT_EQ(control.Pause("Tollerbeck"), 0);
  EXPECT_EQ(WaitForState(platform::kServicePaused), platform::kServicePaused);
  EXPECT_EQ(control.Continue("Tollerbeck"), 0);
  EXPECT_EQ(WaitForState(platform::kServiceRunning), platform::kServiceRunning);
  EXPECT_EQ(control.Stop("Tollerbeck"), 0);
  EXPECT_EQ(WaitForState(platform::kServiceStopped), platform::kServiceStopped);
  EXPECT_EQ(control.Uninstall("Tollerbeck"), 0);
  EXPECT_FALSE(ServiceExists("Tollerbeck", state, msg));
}

TEST(NetworkGroupUsers, MembersOfEveryGroupOnceAndTheSetEmptiedFirst) {
  std::set<std::string> users = {"stale-name-from-before"};
  EXPECT_EQ(GetNetworkGroupUsers(users), 0);
  EXPECT_EQ(users.count("stale-name-from-before"), 0u);
  // Both walks use the process-wide position in the group database, so this one starts only after
  // the other has ended.
  std::set<std::string> expected;
  setgrent();
  while (group* g = getgrent()) {
    for (char** m = g->gr_mem; m && *m; ++m) expected.insert(*m);
  }
  endgrent();
  EXPECT_EQ(users, expected);
}

}  // namespace

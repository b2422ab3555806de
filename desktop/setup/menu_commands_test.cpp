// The emulation button's cycle and what it writes, the live-log file names and the keyboard help.
#include "desktop/setup/menu_commands.h"

#include <gtest/gtest.h>

#include "desktop/monitor/log_live.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/setup/setup_common.h"
#include "desktop/setup/setup_test_support.h"
#include "platform/registry.h"

namespace {

// The tests begin with administrator rights, without which EmulationButtonCommand stops at its
// first line; one test takes them away again.
class MenuCommands : public AdminSetupTest {};

// Starting from 0, four presses must store 1, 2, 3 and 0. Of the four scripted answers only the
// second is Yes, so the button is refreshed four times but the restart runs once.
TEST_F(MenuCommands, FourPressesBringTheEmulationBackAndEachOffersTheRestart) {
  EXPECT_EQ(NextEmulationRet(0), 1);
  EXPECT_EQ(NextEmulationRet(3), 0);
  EXPECT_EQ(NextEmulationRet(7), 0);
  EXPECT_EQ(NextEmulationRet(-1), 0);
  MyGlobal.EmulationRet = 0;
  int refreshed = 0, restarts = 0;
  std::vector<uint32_t> stored;
  prompts.answers = {IDNO, IDYES, IDNO, IDNO};
  for (int press = 0; press < 4; ++press) {
    EmulationButtonCommand([&] { ++refreshed; }, [&] { ++restarts; });
    // The value is read back from the registry after each press, since MyGlobal alone would not
    // show that it was written.
    platform::RegistryKey key;
    // 99 lies outside the cycle, so it cannot be mistaken for a stored value.
    uint32_t value = 99;
    ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read));
    ASSERT_TRUE(key.ReadDword("EmulationRet", value));
    stored.push_back(value);
  }
  EXPECT_EQ(stored, (std::vector<uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(MyGlobal.EmulationRet, 0);
  EXPECT_EQ(refreshed, 4);
  EXPECT_EQ(restarts, 1);
  ASSERT_EQ(prompts.boxes.size(), 4u);
  EXPECT_EQ(prompts.boxes[0], "Πρέπει να επανεκκινήσετε την υπηρεσία, για να λάβει υπόψη την αλλαγή!\r\nΕπανεκκίνηση τώρα;");
  // Without the administrator nothing changes.
  env->IsAdmin = false;
  prompts.boxes.clear();
  EmulationButtonCommand([&] { ++refreshed; }, [&] { ++restarts; });
  // The refusal must be the only box: the restart question may not follow it.
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{setup::kNeedAdministrator});
  EXPECT_EQ(MyGlobal.EmulationRet, 0);
}

TEST_F(MenuCommands, LiveLogNamesTable) {
  MyGlobal.OstrelDataPath = *root / "platform-data";
  const std::string d = TodayYyyymmdd();
  ASSERT_EQ(d.size(), 8u);
  const struct {
    int kind;
    std::string file;
  } cases[] = {{0, ""},
               {1, env->DataDir + "/xlog" + d + ".txt"},
               {2, env->DataDir + "/sql3log" + d + ".txt"},
               {3, *root / "platform-data/log" + d + ".txt"},
               {4, ""}};
  for (const auto& c : cases) {
    // The old text shows that kinds without a log, 0 and 4, empty the output instead of leaving it
    // as it was.
    std::string out = "old";
    EXPECT_EQ(LiveLogFileName(out, c.kind), c.file) << c.kind;
    EXPECT_EQ(out, c.file) << c.kind;
  }
}

TEST_F(MenuCommands, PagesOpenThroughTheShellAndAFailureIsShown) {
  const std::string kHelpPageUrl = "https://help.test/ostrel", kPlatformPageUrl = "https://platform.test/";
  std::vector<std::string> opened;
  SetShellOpen([&](const std::string& verb, const std::string& path) {
    opened.push_back(verb + " " + path);
    return path == kHelpPageUrl ? 42 : 2;
  });
  OpenWithShell(kHelpPageUrl);
  OpenWithShell(kPlatformPageUrl);
  // The hook holds a reference to the local list, so it is taken out before the test ends.
  SetShellOpen({});
  EXPECT_EQ(opened, (std::vector<std::string>{"open " + kHelpPageUrl, "open " + kPlatformPageUrl}));
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Δεν άνοιξε (σφάλμα 2)"});
  // The keyboard help names the mark key with the Greek capital.
  EXPECT_NE(std::string(kKeyboardHelpText).find("\r\nΜ (mark)"), std::string::npos);
  // The two letters look alike on screen, so this second check catches a Latin M typed in place of
  // the Greek one.
  EXPECT_EQ(std::string(kKeyboardHelpText).find("\r\nM (mark)"), std::string::npos);
}

}  // namespace

// Start-up steps without a window: the instance lock with "/restart", sibling versions, the message
// program's close notice and the import-folder warnings.
#include "desktop/mainwindow/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/status_panels.h"
#include "foundation/environ.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_root.h"

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    root = std::make_unique<TempRoot>();
    env = std::make_unique<cENVIRON>(false, *root / "bin/ostrel", true);
  }
  void TearDown() override {
    MyGlobal.ImportSources.clear();
    cENVIRON::Install(nullptr);
    env.reset();
    root.reset();
    SetMsgBoxPresenter(nullptr);
  }
  // An executable answering --version with the text.
  void Sibling(const std::string& name, const std::string& version) {
    const std::string path = *root / ("bin/" + name);
    WriteWholeFile(path, "#!/bin/sh\necho \"" + name + " " + version + "\"\n");
    ::chmod(path.c_str(), 0755);
  }

  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<TempRoot> root;
  std::unique_ptr<cENVIRON> env;
};

TEST_F(StartupTest, SingleInstanceAndRestartWait) {
  std::unique_ptr<platform::NamedMutex> first, second;
  ASSERT_EQ(AcquireSingleInstance(first), eINSTANCE::Acquired);
  // No window carries the property: the operator is told.
  EXPECT_EQ(AcquireSingleInstance(second), eINSTANCE::AlreadyRunning);
  EXPECT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], Env().GetMessageText(12));

  // "/restart" waits until the holder lets go; without it nothing waits.
  const auto start = std::chrono::steady_clock::now();
  WaitForPreviousInstance({"other"});
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  WaitForPreviousInstance({"/RESTART"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  release.join();
  EXPECT_EQ(AcquireSingleInstance(second), eINSTANCE::Acquired);
}

TEST_F(StartupTest, FirstDifferingSiblingIsNamed) {
  Sibling("quillon", Env().Version);
  Sibling("brindle", "9.9.9.9");
  EXPECT_EQ(CheckSiblingVersions(Env().InstallDir, Env().Version), Env().InstallDir + "/brindle");
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], "Διαφορά στην έκδοση, Quenbrook=" + Env().Version + ", " + Env().InstallDir +
                                  "/brindle=9.9.9.9\r\nΕπαναλάβετε την εγκατάσταση!");
  Sibling("brindle", Env().Version);
  Sibling("pellory", Env().Version);
  EXPECT_EQ(CheckSiblingVersions(Env().InstallDir, Env().Version), "");
}

TEST_F(StartupTest, MessageProgramCloseNotice) {
  const std::string dataDir = *root / "data";
  std::filesystem::create_directories(dataDir);
  // Not running: nothing written; reported only when asked to.
  EXPECT_TRUE(StopPellory(false, false, dataDir));
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_TRUE(StopPellory(true, false, dataDir));
  // Said as what it is, in Greek: the program is not running, nothing failed.
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{kPelloryNotRunningText});
  EXPECT_FALSE(std::filesystem::exists(dataDir + "/myclose.msg"));
  int error = 0;
  auto pellory = platform::NamedMutex::Create("Global\\OstrelMessage", &error);
  ASSERT_TRUE(pellory && error == 0);
  // A notice that cannot be written is told in Greek with the file's place and the system's reason.
  prompts.boxes.clear();
  const std::string gone = *root / "no-such-folder";
  EXPECT_FALSE(StopPellory(true, true, gone));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("Δεν δόθηκε η εντολή παύσης στο πρόγραμμα μηνυμάτων: δεν γράφτηκε το αρχείο " + gone +
                                       "/myclose.msg (#2 ",
                                   0),
            0u)
      << prompts.boxes[0];
  EXPECT_TRUE(StopPellory(false, true, dataDir));
  EXPECT_EQ(ReadWholeFile(dataDir + "/myclose.msg"), "_PELLORY_CLOSE_");
  EXPECT_TRUE(prompts.Asked("Η εντολή παύσης δόθηκε"));
  // Pellory runs: nothing to start.
  EXPECT_FALSE(StartPelloryIfMissing(Env().InstallDir));
}

TEST_F(StartupTest, ImportFolderWarnings) {
  MYIMPORTSRC wrongModel;
  wrongModel.EafdssImportModel = 7;
  MYIMPORTSRC noMove;
  noMove.EafdssImportPath = *root / "";
  noMove.ImportMoveFiles = false;
  MYIMPORTSRC gone;
  gone.EafdssImportPath = *root / "no/such/folder";
  gone.ImportMoveFiles = true;
  MyGlobal.ImportSources = {wrongModel, noMove, gone};
  MyGlobal.ImportMoveCheck = true;
  CheckImportFolders("");
  EXPECT_TRUE(prompts.Asked("Λάθος μοντέλο εισαγωγής: 7"));
  EXPECT_TRUE(prompts.Asked("Έχετε δηλώσει διαδρομή εισαγωγής ΦΗΜ, αλλά όχι μετακίνηση αρχείων!"));
  // A folder whose kind cannot be read counts as a network drive.
  EXPECT_TRUE(IsNonLocalDrive(*root / "no/such/folder"));
  EXPECT_TRUE(IsNonLocalDrive("//server/share"));
}

#ifdef QB_PELLORY_PATH
// The real message program, found beside this program, started at start-up and closed by the close notice.
TEST_F(StartupTest, StartsTheMessageProgramBesideItAndStopsIt) {
  const auto waitFor = [](bool running) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (PelloryRuns() != running) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  EXPECT_FALSE(StartPelloryIfMissing(Env().InstallDir));  // not there: logged, nothing started
  std::filesystem::create_directories(Env().InstallDir);
  std::filesystem::create_symlink(QB_PELLORY_PATH, Env().InstallDir + "/pellory");
  PrepareAppDataDirs();  // the data folder both programs use
  // The message program stays only while the processor runs.
  int error = 0;
  auto processor = platform::NamedMutex::Create("Global\\Brindle", &error);
  ASSERT_TRUE(processor && error == 0);

  ASSERT_TRUE(StartPelloryIfMissing(Env().InstallDir));
  ASSERT_TRUE(waitFor(true));
  EXPECT_FALSE(StartPelloryIfMissing(Env().InstallDir));
  EXPECT_TRUE(StopPellory(false, false, Env().DataDir));
  ASSERT_TRUE(waitFor(false));
  EXPECT_FALSE(std::filesystem::exists(Env().DataDir + "/myclose.msg"));
  EXPECT_TRUE(prompts.boxes.empty());
}
#endif

}  // namespace

// The hidden main form: its mutex, the processor check and the timed scans, driven by a fake tick count.
#include "message/form4.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QTimer>
#include <filesystem>

#include "qtcommon/scripted_prompts.h"
#include "foundation/environ.h"
#include "message/msg_time_dialog_form.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class Form4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    root = std::make_unique<TempRoot>();
    env = std::make_unique<cENVIRON>(false, *root / "bin/pellory", true);
    platform::SetTickSource([this] { return tick; });
    form = std::make_unique<TForm4>(&dialog);
    form->Show = [this](const std::string& text) {
      shown.push_back(text);
      if (onShow) onShow();
      return confirm;
    };
    form->OnClose = [this] { ++closes; };
  }
  void TearDown() override {
    form.reset();
    platform::SetTickSource({});
    cENVIRON::Install(nullptr);
    env.reset();
    root.reset();
    SetMsgBoxPresenter(nullptr);
  }
  void Notice(const std::string& name, const std::string& text) { WriteWholeFile(Env().DataDir + "/" + name, text); }

  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<TempRoot> root;
  std::unique_ptr<cENVIRON> env;
  TMsgTimeDialogForm dialog;
  std::unique_ptr<TForm4> form;
  std::uint64_t tick = 100000;
  std::vector<std::string> shown;
  std::function<void()> onShow;
  bool confirm = false;
  int closes = 0;
};

TEST_F(Form4Test, HoldsItsMutexAndASecondInstanceEndsSilently) {
  ASSERT_TRUE(form->FormCreate());
  EXPECT_TRUE(platform::NamedMutex::Exists(kPelloryMutex));
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(form->Timer1->interval(), 1000);
  EXPECT_EQ(Env().DataDir, *root / "var/lib/Corvantis/Quenbrook");

  TForm4 second(&dialog);
  EXPECT_FALSE(second.FormCreate());
  EXPECT_EQ(second.StartExitCode, 0);
  EXPECT_FALSE(second.Timer1->isActive());
  EXPECT_TRUE(prompts.boxes.empty());

  form->FormDestroy();
  EXPECT_FALSE(platform::NamedMutex::Exists(kPelloryMutex));
}

TEST_F(Form4Test, EndsWithoutScanningWhenTheProcessorIsNotRunning) {
  ASSERT_TRUE(form->FormCreate());
  Notice("waiting.msg", "not shown");
  EXPECT_FALSE(TForm4::IsBrindleRunning());
  form->Timer1Timer();
  EXPECT_TRUE(form->Closed);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(fs::exists(Env().DataDir + "/waiting.msg"));
}

// Only a processor mutex known to be missing ends the program; a look that fails does not.
TEST_F(Form4Test, ProcessorCountsAsRunningWhenItsMutexCannotBeLookedAt) {
  EXPECT_FALSE(TForm4::IsBrindleRunning());
  ASSERT_TRUE(platform::EnsureRunFolder());
  ASSERT_EQ(::symlink("/dev/null", platform::NamedMutex::LockFilePath(kProcessorMutex).c_str()), 0);
  EXPECT_TRUE(TForm4::IsBrindleRunning());
}

TEST_F(Form4Test, ScansAtMostEveryTenSecondsAndNotWhileANoticeIsShown) {
  int error = 0;
  auto processor = platform::NamedMutex::Create(kProcessorMutex, &error);
  ASSERT_TRUE(processor && error == 0);
  ASSERT_TRUE(form->FormCreate());
  Notice("note.msg", "hello");

  // A tick that arrives while the notice is on show returns at once.
  int nested = 0;
  onShow = [&] {
    ++nested;
    tick += 20000;
    form->Timer1Timer();
  };
  form->Timer1Timer();
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(nested, 1);
  onShow = nullptr;

  // Unconfirmed: shown again once 10 s have passed since the last scan started.
  tick += 9999 - 20000;
  form->Timer1Timer();
  EXPECT_EQ(shown.size(), 1u);
  tick += 1;
  form->Timer1Timer();
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_FALSE(form->Closed);

  // The tick count wraps at 32 bits as the system's does.
  tick = 0x1'0000'0000ull + 5000;
  confirm = true;
  form->Timer1Timer();
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_FALSE(fs::exists(Env().DataDir + "/note.msg"));

  // The close notice closes the form; the processor's end would too.
  Notice("myclose.msg", "_PELLORY_CLOSE_");
  tick += 10000;
  form->Timer1Timer();
  EXPECT_TRUE(form->Closed);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_FALSE(fs::exists(Env().DataDir + "/myclose.msg"));
  EXPECT_EQ(shown.size(), 3u);
}

}  // namespace

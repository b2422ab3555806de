#pragma once
// What the tests of the import and monitoring windows share: a records database with an installed
// environment, the prompts answerer, workers' Synchronize served by the Qt loop, the test tools run as
// child processes, and a PNG of a window for a reviewer.
#include <gtest/gtest.h>

#include <QWidget>
#include <string>
#include <vector>

#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "platform/child_process.h"
#include "qtcommon/window_fit_check.h"
#include "qtcommon/window_program.h"
#include "tests/support/records_db.h"

class MonitorWindowTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    // Boxes go to the prompts answerer, as in the program.
    SetMsgBoxHook(nullptr);
    InstallMsgBoxPresenter();
    InstallSynchronizeWaker();
    // The windows open the records database of the process: this test's, whatever an earlier test set.
    SetRecordDbConnection(conn);
    savedSources_ = MyGlobal.ImportSources;
  }
  void TearDown() override {
    MyGlobal.ImportSources = savedSources_;
    ClearRecordDbConnection();
    SetMsgBoxPresenter(nullptr);
    RecordsDbTest::TearDown();
  }
  cSCRIPTEDPROMPTS prompts;

 private:
  std::vector<MYIMPORTSRC> savedSources_;
};

// Runs a tool of QB_TOOLS_DIR with its arguments; fails the test when it does not end with 0.
inline void RunTestTool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(QB_TOOLS_DIR) + "/" + tool);
  std::string out, err;
  int code = -1, error = 0;
  ASSERT_TRUE(platform::RunAndCapture({args, "", true}, 120000, out, err, code, &error)) << tool;
  ASSERT_EQ(code, 0) << tool << "\n" << out << err;
}

// The window as a PNG beside the build (256 colours keep it small).
inline void SaveWindowPicture(QWidget& window, const std::string& name) {
  const std::string path = std::string(QB_BINARY_DIR) + "/" + name + ".png";
  EXPECT_TRUE(windowfit::SavePicture(&window, path)) << path;
}

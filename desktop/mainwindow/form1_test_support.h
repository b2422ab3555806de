#pragma once
// What the main window's tests share: the process state a window test sets up and puts back (settings,
// environment under a fresh root, administrator rights, the message-box route) and the program's start.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "data/settings.h"
#include "desktop/mainwindow/form1.h"
#include "foundation/environ.h"
#include "platform/admin.h"
#include "qtcommon/ui_prompts.h"
#include "tests/support/temp_root.h"

struct sWINDOWTESTPROCESS {
  // Before the test: a fresh root, an administrator, the boxes routed to the prompts.
  void Begin() {
    savedGlobal = MyGlobal;
    root = std::make_unique<TempRoot>();
    InstallMsgBoxPresenter();
    platform::SetAdministratorOverride(true);
    env = std::make_unique<cENVIRON>(false, *root / "bin/ostrel", true);
  }
  // After it, with the window already gone.
  void End() {
    cENVIRON::Install(nullptr);
    env.reset();
    platform::SetAdministratorOverride(std::nullopt);
    SetMsgBoxPresenter(nullptr);
    MyGlobal = savedGlobal;
    root.reset();
  }
  // The machine settings: station 7, both automations on, the records database and any further lines.
  void WriteMachineSettings(const std::string& connection, const std::string& extra = "") {
    std::string quoted;
    for (const char c : connection) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    WriteWholeFile(*root / "etc/Corvantis/Quenbrook/machine.reg",
                   "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\n\"StationId\"=dword:00000007\n"
                   "\"MyEnableService\"=dword:00000003\n\"OstrelConnectionString\"=\"" +
                       quoted + "\"\n" + extra + "\n");
  }

  cMYGLOBAL savedGlobal;
  std::unique_ptr<TempRoot> root;
  std::unique_ptr<cENVIRON> env;
};

// Starts the window as the program does and waits for the first show's company selection.
inline void StartOstrelWindow(std::unique_ptr<TForm1>& form) {
  form = std::make_unique<TForm1>();
  ASSERT_TRUE(form->FormCreate({}));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->StringGrid1->rowCount() > 0; }, 5000));
}

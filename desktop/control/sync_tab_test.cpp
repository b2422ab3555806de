// The sync tab and the service entries in the main window on real widgets (offscreen): a copy run by a
// click, the buttons off and the window refusing to close while it runs.
#include "desktop/control/sync_tab.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <memory>

#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/form1.h"
#include "foundation/environ.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class SyncTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMsgBoxPresenter();
    env = std::make_unique<cENVIRON>(false, root / "bin/ostrel", true);
    saved = MyGlobal;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
    MyGlobal.ImportSources[0].EafdssImportPath = root / "dest";
    fs::create_directories(root / "dest");
    const std::string z = root / "src/ABC12345678/0007";
    fs::create_directories(z);
    for (const char* part : {"_a.txt", "_b.txt", "_e.txt"}) WriteWholeFile(z + "/ABC1234567824031500070001" + part, part);
  }
  void TearDown() override {
    form.reset();
    MyGlobal = saved;
    cENVIRON::Install(nullptr);
    env.reset();
    SetMsgBoxPresenter(nullptr);
  }
  TempRoot root;
  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<cENVIRON> env;
  cMYGLOBAL saved;
  std::unique_ptr<TForm1> form;
};

TEST_F(SyncTabTest, CopyByClickKeepsTheWindowOpenUntilItEnds) {
  form = std::make_unique<TForm1>();
  form->show();
  TSyncTab* tab = form->SyncTab;
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(form->PageControl1->tabText(form->PageControl1->indexOf(tab)), QString::fromUtf8("Συγχρονισμός"));
  form->PageControl1->setCurrentWidget(tab);
  EXPECT_EQ(tab->StaticDest->text().toStdString(), root / "dest");

  std::vector<std::string> calls;
  tab->Sync.IsAdmin = [] { return true; };
  tab->Sync.IsNonLocal = [](const std::string&) { return false; };
  tab->Sync.Suspend = [&](int& value) {
    calls.push_back("suspend");
    value = 2;
    return true;
  };
  tab->Sync.Resume = [&](int value) { calls.push_back("resume " + std::to_string(value)); };
  bool triedClose = false, buttonsOff = false;
  tab->Sync.Breathe = [&] {
    if (triedClose) return;
    triedClose = true;
    buttonsOff = !tab->BitBtnCpy->isEnabled() && !tab->BitBtnRec->isEnabled();
    form->close();
  };
  tab->EditSrc->setText(QString::fromStdString(root / "src"));
  tab->DateTimePicker1->setDate(QDate(2024, 3, 15));
  tab->DateTimePicker2->setDate(QDate(2024, 3, 15));
  QTest::mouseClick(tab->BitBtnCpy, Qt::LeftButton);

  EXPECT_TRUE(triedClose);
  EXPECT_TRUE(buttonsOff);
  EXPECT_TRUE(form->isVisible()) << "closing was refused during the copy";
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{kSyncBusyText}));
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "resume 2"}));
  EXPECT_EQ(tab->LabelCpy->text(), QString::fromUtf8("Αντιγραφή 3 από 3"));
  EXPECT_TRUE(tab->BitBtnCpy->isEnabled());
  EXPECT_TRUE(fs::exists(root / "dest/ABC12345678/0007/ABC1234567824031500070001_e.txt"));
  form->close();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(SyncTabTest, ServiceEntriesAreInTheSettingsMenuAndTheLoginTab) {
  form = std::make_unique<TForm1>();
  for (const char* name : {"N_S_Start", "N_S_Stop", "N25", "N_S_Install", "N_S_Unistall", "N_S_Info", "PelloryStop",
                           "PelloryRestart"}) {
    EXPECT_NE(form->findChild<QAction*>(name), nullptr) << name;
  }
  const auto* run = form->findChild<QPushButton*>("BitBtnRun");
  const auto* stop = form->findChild<QPushButton*>("BitBtn1");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(run->toolTip(), "Run service");
  EXPECT_EQ(stop->toolTip(), "Stop service");
}

}  // namespace

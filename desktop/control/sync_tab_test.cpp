// The sync tab and the service entries in the main window on real widgets (offscreen): a copy run by a
// click, the buttons off and the window refusing to close while it runs; recovery and the folder swap by
// their buttons.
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

#include "data/schema.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/form1.h"
#include "foundation/environ.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary tree with one import source, the folder dest, and one document
// in src ready to be copied. The global settings are saved before they are changed and put back at
// the end, so the tests do not affect each other.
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
    // One document is three files with a common name: ABC12345678, then the date 240315, then 0007
    // for the folder it lies in, then 0001. Each file holds its own suffix as text.
    for (const char* part : {"_a.txt", "_b.txt", "_e.txt"}) WriteWholeFile(z + "/ABC1234567824031500070001" + part, part);
  }
  void TearDown() override {
    // The window goes first, while the settings and the environment it was built on are still in
    // place.
    form.reset();
    ClearRecordDbConnection();
    platform::SetAdministratorOverride(std::nullopt);
    MyGlobal = saved;
    cENVIRON::Install(nullptr);
    env.reset();
    SetMsgBoxPresenter(nullptr);
  }
  TempRoot root;
  // Registers itself as the prompts answerer on construction, before SetUp runs, and stays
  // registered until after TearDown.
  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<cENVIRON> env;
  cMYGLOBAL saved;
  std::unique_ptr<TForm1> form;
};

// The copy runs inside the mouse click, so the attempt to close has to come from within it: the
// Breathe callback is the place where the test gets control during the run.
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
  // The value 2 set here must come back in Resume, which shows that the state found before the
  // copy is the one restored after it.
  tab->Sync.Suspend = [&](int& value) {
    calls.push_back("suspend");
    value = 2;
    return true;
  };
  tab->Sync.Resume = [&](int value) { calls.push_back("resume " + std::to_string(value)); };
  bool triedClose = false, buttonsOff = false;
  // Takes the place of the event processing callback. The flag is set before close(), so later
  // calls during the same copy do nothing and exactly one refusal box is expected.
  tab->Sync.Breathe = [&] {
    if (triedClose) return;
    triedClose = true;
    buttonsOff = !tab->BitBtnCpy->isEnabled() && !tab->BitBtnRec->isEnabled();
    form->close();
  };
  tab->EditSrc->setText(QString::fromStdString(root / "src"));
  tab->DateTimePicker1->setDate(QDate(2024, 3, 15));
  tab->DateTimePicker2->setDate(QDate(2024, 3, 15));
  // Returns only when the copy has ended, so the checks below need no waiting.
  QTest::mouseClick(tab->BitBtnCpy, Qt::LeftButton);

  EXPECT_TRUE(triedClose);
  EXPECT_TRUE(buttonsOff);
  EXPECT_TRUE(form->isVisible()) << "closing was refused during the copy";
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{kSyncBusyText}));
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "resume 2"}));
  // Three files, the _a, _b and _e parts of the single document.
  EXPECT_EQ(tab->LabelCpy->text(), QString::fromUtf8("Αντιγραφή 3 από 3"));
  EXPECT_TRUE(tab->BitBtnCpy->isEnabled());
  EXPECT_TRUE(fs::exists(root / "dest/ABC12345678/0007/ABC1234567824031500070001_e.txt"));
  // The same request that was refused during the copy now closes the window.
  form->close();
  EXPECT_FALSE(form->isVisible());
}

// Runs recovery, swap and copy in one window, each step working on what the one before left: the
// document recovered into dest is the one copied after the swap.
TEST_F(SyncTabTest, RecoverAndSwapByClick) {
  // Profile #1 sends type 1 one by one; the recovery's connection is the records database's.
  const std::string dbPath = root / "records.db3";
  std::string error;
  ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(dbPath), error)) << error;
  {
    // The scope closes this connection before the window and the recovery use the database.
    cSQLITE3 seed("seed", cDBCONNECTION(dbPath), true);
    seed.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'PROC1', '1')");
    seed.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'PROC5', '2')");
  }
  SetRecordDbConnection(cDBCONNECTION(dbPath));
  // The base is ABC12345678, 240315 and 0007; the document number 0002 or 0003 is appended to it
  // below.
  const std::string z = "ABC12345678/0007/", base = "ABC123456782403150007";
  const std::string handled = root / "dest/Done/ABC12345678/0007";
  fs::create_directories(handled);
  // Builds a line of 23 fields separated by semicolons, all "x" except the ninth (index 8), which
  // holds the document type: "x;x;x;x;x;x;x;x;1;x" and so on for type 1.
  const auto eline = [](const char* type) {
    std::string line;
    for (int f = 0; f < 23; ++f) line += std::string(f ? ";" : "") + (f == 8 ? type : "x");
    return line;
  };
  for (const char* part : {"_a.txt", "_b.txt"}) {
    WriteWholeFile(handled + "/" + base + "0002" + part, part);
    WriteWholeFile(handled + "/" + base + "0003" + part, part);
  }
  WriteWholeFile(handled + "/" + base + "0002_e.txt", eline("1"));
  WriteWholeFile(handled + "/" + base + "0003_e.txt", eline("5"));  // retail: not ticked

  form = std::make_unique<TForm1>();
  form->show();
  TSyncTab* tab = form->SyncTab;
  ASSERT_NE(tab, nullptr);
  form->PageControl1->setCurrentWidget(tab);
  std::vector<std::string> calls;
  tab->Sync.IsAdmin = [] { return true; };
  tab->Sync.Suspend = [&](int& value) {
    calls.push_back("suspend");
    value = 2;
    return true;
  };
  tab->Sync.Resume = [&](int value) { calls.push_back("resume " + std::to_string(value)); };
  tab->DateTimePicker1->setDate(QDate(2024, 3, 15));
  tab->DateTimePicker2->setDate(QDate(2024, 3, 15));
  tab->CheckBoxXon->setChecked(true);
  // Lower case with blanks around it on purpose: the filter must still let the ABC12345678
  // document through.
  tab->EditFlt->setText(" abc ");
  QTest::mouseClick(tab->BitBtnRec, Qt::LeftButton);

  // The streamed text is evaluated only when the check fails, so boxes[0] is not read on an empty
  // list.
  EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes[0];
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "resume 2"}));
  EXPECT_EQ(tab->LabelCpy->text(), QString::fromUtf8("Τέλος επαναφοράς"));
  // Recovery moves the files: those of 0002 are in the device folder and gone from Done, while
  // 0003 has not moved.
  for (const char* part : {"_a.txt", "_b.txt", "_e.txt"}) {
    EXPECT_TRUE(fs::exists(root / ("dest/" + z + base + "0002" + part))) << part;
    EXPECT_FALSE(fs::exists(handled + "/" + base + "0002" + part)) << part;
    EXPECT_TRUE(fs::exists(handled + "/" + base + "0003" + part)) << "the retail document stays in Done";
  }
  EXPECT_TRUE(tab->BitBtnRec->isEnabled());

  // The swap: the source becomes the import folder, stored for the processor, and a copy then goes there.
  platform::SetAdministratorOverride(true);
  tab->EditSrc->setText(QString::fromStdString(root / "src"));
  prompts.answers = {IDYES};
  QTest::mouseClick(tab->BitBtnReset, Qt::LeftButton);
  // An ASSERT, because the next line reads the first box.
  ASSERT_EQ(prompts.boxes.size(), 1u);
  // rfind from position 0 that returns 0 means the text starts with this phrase; the rest of the
  // question is left open.
  EXPECT_EQ(prompts.boxes[0].rfind("Θα γίνει αντιστροφή αξίας στους 2 καταλόγους", 0), 0u) << prompts.boxes[0];
  EXPECT_EQ(tab->EditSrc->text().toStdString(), root / "dest");
  EXPECT_EQ(tab->StaticDest->text().toStdString(), root / "src");
  EXPECT_EQ(MyGlobal.ImportSources[0].EafdssImportPath, root / "src");
  // Reads the setting back from the registry, since the new folder has to be stored and not just
  // held in MyGlobal.
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read));
  std::string stored;
  ASSERT_TRUE(key.ReadString("EafdssImportPath", stored));
  EXPECT_EQ(stored, root / "src");

  // The swap's question is removed so that the check after the copy sees only new boxes.
  prompts.boxes.clear();
  tab->Sync.IsNonLocal = [](const std::string&) { return false; };
  QTest::mouseClick(tab->BitBtnCpy, Qt::LeftButton);
  EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes[0];
  // The dates are still 15 March 2024 and dest is now the source, so the three files are those of
  // the recovered 0002; document 0003 under Done is not counted.
  EXPECT_EQ(tab->LabelCpy->text(), QString::fromUtf8("Αντιγραφή 3 από 3"));
  for (const char* part : {"_a.txt", "_b.txt", "_e.txt"}) {
    EXPECT_TRUE(fs::exists(root / ("src/" + z + base + "0002" + part))) << "from the old import folder: " << part;
  }
  EXPECT_FALSE(fs::exists(root / "src/Done")) << "Done is no device folder";
}

TEST_F(SyncTabTest, ServiceEntriesAreInTheSettingsMenuAndTheLoginTab) {
  form = std::make_unique<TForm1>();
  // The lookup goes by object name, so renaming one of these actions breaks the test even if the
  // menu looks the same.
  for (const char* name : {"N_S_Start", "N_S_Stop", "N25", "N_S_Install", "N_S_Unistall", "N_S_Info", "PelloryStop",
                           "PelloryRestart"}) {
    EXPECT_NE(form->findChild<QAction*>(name), nullptr) << name;
  }
  const auto* run = form->findChild<QPushButton*>("BitBtnRun");
  const auto* stop = form->findChild<QPushButton*>("BitBtn1");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(run->toolTip(), "Εκκίνηση της υπηρεσίας");
  EXPECT_EQ(stop->toolTip(), "Παύση της υπηρεσίας");
}

}  // namespace

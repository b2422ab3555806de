// The main window on real widgets (offscreen) over a seeded records database: start-up, company
// selection, the record list with its lazy document fields, the dialogs driven by clicks and keys, the
// hand-over to a second ostrel process, the setup commands of the menus and the login tab, and the PNG of
// the window for a reviewer.
#include "desktop/mainwindow/form1.h"
#include "desktop/mainwindow/form1_test_support.h"
#include "desktop/monitor/shell_open.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/raw_insert.h"
#include "data/schema.h"
#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/main_window_test_support.h"
#include "desktop/dialogs/find_record_form.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/dialogs/setup_filter_form.h"
#include "desktop/dialogs/submit_date_form.h"
#include "desktop/editor/record_form.h"
#include "desktop/sending/sending_form.h"
#include "desktop/webview/web_form.h"
#include "desktop/prefs/ostrel_pref_form.h"
#include "desktop/setup/about_box.h"
#include "desktop/setup/check_form.h"
#include "desktop/setup/main_db.h"
#include "desktop/setup/menu_commands.h"
#include "desktop/setup/registry_transfer.h"
#include "desktop/setup/setup_common.h"
#include "desktop/setup/setup_test_support.h"
#include "desktop/setup/version_check.h"
#include "foundation/local_time.h"
#include "foundation/environ.h"
#include "platform/admin.h"
#include "platform/child_process.h"
#include "platform/named_mutex.h"
#include "desktop/window_wait_test_support.h"
#include "platform/registry.h"
#include "qtcommon/window_fit_check.h"
#include "transmission/sender_command.h"
#include "tests/support/temp_root.h"

namespace {

class OstrelWindowTest : public MainWindowStationTest {
 protected:
  // Opens the selected company's records and lets the idle hint read the visible rows.
  void OpenRecords() {
    QTest::mouseClick(form->BitBtnOk, Qt::LeftButton);
    QTest::qWait(50);
  }
  std::string Cell(QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString().toStdString();
  }

  // The menu bar's action of that name.
  QAction* MenuItem(const char* name) {
    QAction* item = form->menuBar()->findChild<QAction*>(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  // One document of company 2 in March 2024 on the open records tab, the idle close on at 1.5 s.
  // A receipt the platform would take, with an optional dispatch date that the edits below delete.
  void SeedReceipt(int rid) {
    SeedProperty(*seed, rid, "invoiceHeader/invoiceType", "11.1");
    SeedProperty(*seed, rid, "invoiceHeader/issueDate", "2024-03-01");
    SeedProperty(*seed, rid, "invoiceHeader/dispatchDate", "2024-03-01");
  }
  // The value node of the document's dispatch date.
  static cRECORDTREENODE* DispatchDateValue(TMyRecordForm* d) {
    cRECORDTREENODE* header = d->DocumentTree().FirstRoot()->children[3].get();  // invoiceHeader
    for (const auto& child : header->children)
      if (child->entry != nullptr && std::string(child->entry->name) == "dispatchDate") return child->FirstChild();
    return nullptr;
  }
  void OpenOneDocumentWithAShortIdleTime() {
    sSEEDRECORD r;
    r.agentId = 2;
    r.submission = "2024-03-01";
    const int rid = SeedRecord(*seed, r, 0);
    SeedProperty(*seed, rid, "invoiceHeader/series", "B");
    SeedProperty(*seed, rid, "invoiceHeader/aa", "100");
    SeedReceipt(rid);
    WriteLastAgentId(2);
    WriteQueryDate(DateToStored(2024, 3, 20));
    Start();
    OpenRecords();
    ASSERT_EQ(form->ListView1->model()->rowCount(), 1);
    form->Idle.Enabled = true;
    form->Idle.LimitMs = 1500;
  }
  // Double-clicks the list's first row, which opens its editor.
  void OpenFirstRow() {
    const QModelIndex index = form->ListView1->model()->index(0, 0);
    const QPoint at = form->ListView1->visualRect(index).center();
    QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
  }
  std::vector<std::string> CheckLines() {
    std::vector<std::string> lines;
    QTreeWidget* list = form->MyCheckForm->ListView1;
    for (int i = 0; i < list->topLevelItemCount(); ++i) lines.push_back(list->topLevelItem(i)->text(0).toStdString());
    return lines;
  }

};

TEST_F(OstrelWindowTest, StartsSelectsTheLastCompanyAndListsItsMonth) {
  for (int i = 0; i < 5; ++i) {
    sSEEDRECORD r;
    r.agentId = 2;
    r.submission = "2024-03-0" + std::to_string(i + 1);
    if (i == 0) r.mark = "400001234567";
    const int rid = SeedRecord(*seed, r, i);
    SeedProperty(*seed, rid, "invoiceHeader/series", "B");
    SeedProperty(*seed, rid, "invoiceHeader/aa", std::to_string(100 + i));
    SeedProperty(*seed, rid, "invoiceHeader/invoiceType", "1.1");
  }
  WriteLastAgentId(2);
  WriteQueryDate(DateToStored(2024, 3, 20));
  Start();
  // The siblings are not beside it: the first one is named with an unknown version.
  EXPECT_TRUE(prompts.Asked("Διαφορά στην έκδοση, Quenbrook=" + Env().Version + ", " + Env().InstallDir +
                            "/quillon=άγνωστη"));
  EXPECT_EQ(form->State.AgentId, 2);
  EXPECT_EQ(form->StringGrid1->currentRow(), 1);
  EXPECT_EQ(form->ListViewAgent->topLevelItem(0)->text(0).toStdString(), "Χρήστες συστήματος");
  EXPECT_TRUE(form->PageControl1->isEnabled());
  EXPECT_EQ(form->DateTimePickerRec->date(), QDate(2024, 3, 20));
  EXPECT_TRUE(form->windowTitle().startsWith("Quenbrook v."));
  EXPECT_EQ(form->BitBtnEmu->text(), "Προσ./ όχι");
  MyGlobal.EmulationRet = 2;
  form->ShowEmulationState();
  EXPECT_EQ(form->BitBtnEmu->text(), "Προσ./ σφάλμα 2");
  EXPECT_EQ(form->BitBtnEmu->toolTip(), "Προσομοίωση απαντήσεων ενεργή");
  MyGlobal.EmulationRet = 0;

  OpenRecords();
  EXPECT_EQ(form->PageControl1->currentIndex(), 1);
  EXPECT_EQ(form->LabelId->text().toStdString(), "Εταιρία #2  ΑΦΜ: 099999992");
  ASSERT_EQ(form->ListView1->model()->rowCount(), 5);
  EXPECT_EQ(form->LabelFi->text().toStdString(), "5 εγγραφές");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(form->ListView1, 0, 12) == "B"; }, 3000));
  EXPECT_EQ(Cell(form->ListView1, 0, 3), "400001234567");
  EXPECT_EQ(Cell(form->ListView1, 4, 13), "104");
  EXPECT_EQ(Cell(form->ListView1, 4, 11), "1.1 Τιμολόγιο Πώλησης");

  // The filter dialog: only records without a MARK; the count shows both numbers.
  WhenShown<TSetupFilterForm>(form->SetupFilterForm, [](TSetupFilterForm* d) {
    d->RadioButtonWait->setChecked(true);
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  QTest::mouseClick(form->BitBtnFilter, Qt::LeftButton);
  EXPECT_EQ(form->LabelFi->text().toStdString(), "4/5 εγγραφές");
  // Unticking every type lists type 1 only.
  WhenShown<TSetupFilterForm>(form->SetupFilterForm, [](TSetupFilterForm* d) {
    for (QCheckBox* box : d->CheckBoxes) box->setChecked(false);
    d->RadioButtonSentAll->setChecked(true);
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  QTest::mouseClick(form->BitBtnFilter, Qt::LeftButton);
  EXPECT_EQ(form->State.Filter.RecTypes, (std::set<int>{1}));
  EXPECT_EQ(form->LabelFi->text().toStdString(), "5 εγγραφές");

  // The period finder in the day view picks a day and loads it.
  form->NShowPerDayClick();
  WhenShown<TListEditForm>(form->ListEditForm, [](TListEditForm* d) {
    d->ListView1->setCurrentItem(d->ListView1->topLevelItem(1));  // newest first: 04-03-2024
    QTest::mouseClick(d->ToolButtonSave, Qt::LeftButton);
  });
  QTest::mouseClick(form->BitBtnFind, Qt::LeftButton);
  EXPECT_EQ(form->DateTimePickerRec->date(), QDate(2024, 3, 4));
  EXPECT_EQ(form->LabelFi->text().toStdString(), "1 εγγραφή");  // the singular for one
  EXPECT_FALSE(form->BitBtnGo->isEnabled());

  // Ctrl+F in the list finds by MARK pattern, over the operator's companies.
  WhenShown<TFindRecordForm>(form->FindRecordForm, [](TFindRecordForm* d) {
    d->RadioButtonMark->setChecked(true);
    d->EditMark->setText("4000%");
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  form->ListView1->setFocus();
  QTest::keyClick(form->ListView1, Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 1);
  EXPECT_EQ(Cell(form->ListView1, 0, 3), "400001234567");
  EXPECT_TRUE(form->BitBtnGo->isEnabled());
  // Ctrl+Shift+F opens nothing.
  const size_t asked = prompts.boxes.size();
  QTest::keyClick(form->ListView1, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(prompts.boxes.size(), asked);

  // The view settings are kept for the next start.
  form->close();
  sVIEWSETTINGS view;
  view.Read();
  EXPECT_EQ(view.ShowRecModel, 0);
  EXPECT_EQ(view.FilterMark, 0);
}

TEST_F(OstrelWindowTest, StatusBarShowsTheProcessorAndTheAutomation) {
  Start();
  form->Timer1Timer();
  EXPECT_NE(form->StatusPanels[2]->styleSheet().indexOf("rgb(255,0,0)"), -1);  // Service: not running
  EXPECT_NE(form->StatusPanels[5]->styleSheet().indexOf("rgb(255,204,0)"), -1);  // A/send: enabled, stopped
  int error = 0;
  auto processor = platform::NamedMutex::Create("Global\\Brindle", &error);
  ASSERT_TRUE(processor && error == 0);
  form->Timer1Timer();
  EXPECT_NE(form->StatusPanels[2]->styleSheet().indexOf("rgb(0,255,0)"), -1);
  EXPECT_NE(form->StatusPanels[4]->styleSheet().indexOf("rgb(255,0,0)"), -1);  // automatic collection: not enabled
  EXPECT_NE(form->StatusPanels[5]->styleSheet().indexOf("rgb(0,255,0)"), -1);
  EXPECT_NE(form->StatusPanels[0]->text().indexOf(" δευτ."), -1);
}

TEST_F(OstrelWindowTest, WindowMessagesFromOtherPrograms) {
  Start();
  const platform::WindowHandle window = FindWindowByProp("OstrelProperty");
  ASSERT_TRUE(window);
  // The version check's failure is shown; a newer version is only logged; live-log lines are ignored.
  int64_t result = -1;
  bool answered = false;
  std::thread sender([&] {
    answered = platform::SendWindowMessage(window, {platform::WM_APP + 2, 0, 0, "no answer from the service"},
                                           &result, 10000);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.Asked("no answer from the service"); }, 5000));
  sender.join();
  EXPECT_TRUE(answered);
  ASSERT_TRUE(platform::PostWindowMessage(window, {platform::WM_APP, 3, 0, "a live-log line"}));
  // A close request closes the window as its close box does.
  ASSERT_TRUE(platform::PostWindowMessage(window, {platform::WM_CLOSE, 0, 0, {}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 5000));
  EXPECT_EQ(form->HandOvers, 0);
}

TEST_F(OstrelWindowTest, AUserWithoutCompaniesGetsNoTabs) {
  platform::SetAdministratorOverride(false);
  env->IsAdmin = false;
  WriteLastAgentId(1);
  WriteMachineSettings(dbPath, "\"HelpPageUrl\"=\"https://help.test/ostrel\"\n");
  std::vector<std::string> opened;
  SetShellOpen([&](const std::string& verb, const std::string& path) {
    opened.push_back(verb + " " + path);
    return 42;
  });
  Start();  // every box answered with its default button: Yes to the help question
  SetShellOpen({});
  EXPECT_EQ(opened, std::vector<std::string>{"open https://help.test/ostrel"});
  EXPECT_EQ(form->State.AgentId, 0);
  EXPECT_FALSE(form->PageControl1->isEnabled());
  EXPECT_EQ(form->StringGrid1->rowCount(), 1);
  EXPECT_EQ(form->StringGrid1->item(0, 2)->text().toStdString(), "Νέα εταιρία");
  EXPECT_TRUE(prompts.Asked("Δεν έχουν οριστεί εταιρίες (ΑΦΜ) για τον χρήστη " + Env().UserName));
  EXPECT_TRUE(form->State.AllowedAgents.empty());
}

TEST_F(OstrelWindowTest, SecondStartHandsOverToTheRunningWindow) {
  Start();
  form->showMinimized();
  QTest::qWait(20);
  platform::SpawnRequest request;
  request.argv = {QB_OSTREL_PATH};
  platform::ChildProcess second;
  int error = 0;
  ASSERT_TRUE(second.Start(request, &error)) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The second process waits for this window's answer: keep the loop running until it has ended.
  while (!second.CheckEnded() && std::chrono::steady_clock::now() < deadline) QTest::qWait(20);
  std::string out, err;
  second.ReadAvailableStdout(out);
  second.ReadAvailableStderr(err);
  ASSERT_FALSE(second.Running()) << "the second ostrel did not end";
  EXPECT_EQ(second.ExitCode(), 0) << err;
  EXPECT_EQ(form->HandOvers, 1);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

// Started by root (a container, a first try), the program keeps running with the browser's sandbox off and
// says so, instead of the browser ending it at start.
TEST_F(OstrelWindowTest, ARootStartRunsAndSaysTheBrowserHasNoSandbox) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const char* before = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  const std::string saved = before ? before : "";
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  platform::SpawnRequest request;
  request.argv = {QB_OSTREL_PATH};
  platform::ChildProcess program;
  int error = 0;
  const bool started = program.Start(request, &error);
  if (before) setenv("QTWEBENGINE_DISABLE_SANDBOX", saved.c_str(), 1);
  ASSERT_TRUE(started) << error;
  std::string out, err;
  // Four seconds in which a browser that refuses root would end it; on a loaded machine the notice itself
  // may come later than that.
  const auto start = std::chrono::steady_clock::now();
  const auto said = [&] { return err.find("runs without its sandbox") != std::string::npos; };
  while (!program.CheckEnded() && (std::chrono::steady_clock::now() < start + std::chrono::seconds(4) ||
                                   (!said() && std::chrono::steady_clock::now() < start + std::chrono::seconds(60)))) {
    program.WaitForActivity(100);
    program.ReadAvailableStdout(out);
    program.ReadAvailableStderr(err);
  }
  EXPECT_TRUE(program.Running()) << err;
  EXPECT_NE(err.find("runs without its sandbox"), std::string::npos) << err;
  program.Kill();
}

TEST_F(OstrelWindowTest, MonthOf100000RecordsScrollsWithoutLoadingEveryRow) {
  seed.reset();
  const std::string error = RawInsertRecords(dbPath, 100000, 100000, [](int r) {
    static sRAWRECORD one;
    one.agentId = 1;
    one.fhmkey = "K" + std::to_string(r);
    one.credaytime = "2024-03-05 10:00:00";
    one.submission = "2024-03-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1);
    one.props = {{"invoiceHeader/series", "S"}, {"invoiceHeader/aa", std::to_string(r + 1)}};
    return one;
  });
  ASSERT_EQ(error, "");
  WriteQueryDate(DateToStored(2024, 3, 1));
  Start();
  OpenRecords();
  ASSERT_EQ(form->ListView1->model()->rowCount(), 100000);
  QScrollBar* bar = form->ListView1->verticalScrollBar();
  for (const int position : {bar->maximum(), 0, bar->maximum() / 2, bar->maximum() / 3}) {
    bar->setValue(position);
    const int top = form->ListView1->rowAt(0);
    ASSERT_GE(top, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Cell(form->ListView1, top, 13).empty(); }, 5000)) << position;
    EXPECT_EQ(Cell(form->ListView1, top, 12), "S");
  }
  // Four screens' worth of rows were read, not the month.
  EXPECT_LE(form->State.PropertyRowsAsked(), 400);
  EXPECT_GE(form->State.PropertyReads(), 4);
}

TEST_F(OstrelWindowTest, MainWindowPictureForTheReadme) {
  SeedMonth();
  Start();
  form->resize(1280, 600);
  OpenRecords();
  form->ListView1->scrollToTop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(form->ListView1, 0, 12) != ""; }, 3000));
  // Narrow columns, so the picture shows the document fields too.
  form->ListView1->resizeColumnsToContents();
  form->Timer1Timer();
  QTest::qWait(100);
  const std::string path = std::string(QB_BINARY_DIR) + "/ostrel_main_window.png";
  ASSERT_TRUE(windowfit::SavePicture(form.get(), path));
  EXPECT_GT(std::filesystem::file_size(windowfit::PicturePath(path)), 10000u);
  // This station's queued records read "Ostrel".
  EXPECT_EQ(Cell(form->ListView1, 19, 4), "Ostrel");
}

TEST_F(OstrelWindowTest, ARecordOpensInTheEditorAndASaveReloadsTheList) {
  int rids[2] = {};
  for (int i = 0; i < 2; ++i) {
    sSEEDRECORD r;
    r.agentId = 2;
    r.submission = "2024-03-0" + std::to_string(i + 1);
    rids[i] = SeedRecord(*seed, r, i);
    SeedProperty(*seed, rids[i], "invoiceHeader/series", "B");
    SeedProperty(*seed, rids[i], "invoiceHeader/aa", std::to_string(100 + i));
    SeedReceipt(rids[i]);
  }
  WriteLastAgentId(2);
  WriteQueryDate(DateToStored(2024, 3, 20));
  Start();
  OpenRecords();
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);

  // No selection: a warning and no editor.
  prompts.boxes.clear();
  form->ListView1->clearSelection();
  QTest::mouseClick(form->BitBtnEdit, Qt::LeftButton);
  EXPECT_EQ(prompts.boxes.size(), 1u);
  // Two rows: one at a time.
  form->ListView1->selectAll();
  form->ActionEditViewExecute();
  EXPECT_EQ(prompts.boxes.size(), 2u);

  // A double-click opens the row's record; emptying its dispatch date and saving reloads the list on that row.
  const int row = Cell(form->ListView1, 0, 0) == std::to_string(rids[1]) ? 0 : 1;
  const QModelIndex index = form->ListView1->model()->index(row, 0);
  form->ListView1->selectRow(row);
  std::string shownTitle;
  WhenShown<TMyRecordForm>(form->RecordForm, [&](TMyRecordForm* d) {
    shownTitle = d->windowTitle().toStdString();
    d->SelectNode(DispatchDateValue(d));
    d->Panel1Click();
    QTest::mouseClick(d->ButtonSave, Qt::LeftButton);
    d->accept();
  });
  const QPoint at = form->ListView1->visualRect(index).center();
  QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(shownTitle, "Εγγραφή " + std::to_string(rids[1]));
  EXPECT_TRUE(form->RecordForm->Saved);
  seed->prepare("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/dispatchDate'");
  ASSERT_TRUE(seed->stepQuery());
  EXPECT_EQ(seed->getColumnTextAt(0), "1");
  seed->finalize();
  ASSERT_EQ(form->ListView1->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(Cell(form->ListView1, form->ListView1->selectionModel()->selectedRows().front().row(), 0),
            std::to_string(rids[1]));
}

// The idle close with an edit open: the program stays while the editor holds the typed change, however long
// it waits, and closes once the editor is closed and the idle time has passed again.
TEST_F(OstrelWindowTest, TheIdleCloseWaitsForAnOpenEditor) {
  OpenOneDocumentWithAShortIdleTime();
  bool heldOn = false, closedUnder = false;
  WhenShown<TMyRecordForm>(form->RecordForm, [&](TMyRecordForm* d) {
    d->SelectNode(DispatchDateValue(d));
    d->Panel1Click();
    // Three idle times without a key or a click.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < until) {
      QTest::qWait(100);
      if (!form->isVisible() || !d->isVisible()) closedUnder = true;
    }
    heldOn = d->ButtonSave->isEnabled() && form->StatusPanels[0]->text().contains(QString::fromUtf8("Αναμονή"));
    QTest::mouseClick(d->ButtonSave, Qt::LeftButton);
    d->accept();
  });
  OpenFirstRow();
  EXPECT_FALSE(closedUnder);
  EXPECT_TRUE(heldOn);
  EXPECT_TRUE(form->RecordForm->Saved);
  seed->prepare("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/dispatchDate'");
  ASSERT_TRUE(seed->stepQuery());
  EXPECT_EQ(seed->getColumnTextAt(0), "0");
  seed->finalize();
  // Nothing open any more: the idle close goes on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 20000));
}

// After the idle time, the editor closed by the window manager's own button (no key, no click reaches the
// program): the program stays and counts the idle time again from that close.
TEST_F(OstrelWindowTest, TheEditorClosedByTheWindowManagerAfterTheIdleTimeLeavesTheProgramOpen) {
  OpenOneDocumentWithAShortIdleTime();
  bool closedUnder = false, waited = false;
  WhenShown<TMyRecordForm>(form->RecordForm, [&](TMyRecordForm* d) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < until) {
      QTest::qWait(100);
      if (!form->isVisible()) closedUnder = true;
    }
    waited = form->StatusPanels[0]->text().contains(QString::fromUtf8("Αναμονή"));
    ASSERT_NE(d->windowHandle(), nullptr);
    d->windowHandle()->close();
  });
  OpenFirstRow();
  EXPECT_FALSE(closedUnder);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(form->RecordForm->isVisible());
  // The ticks right after the close: the count starts again instead of ending the program.
  form->Timer1Timer();
  EXPECT_TRUE(form->isVisible());
  form->Timer1Timer();
  EXPECT_TRUE(form->isVisible());
  // Nothing open and no input: the idle close goes on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 20000));
}

// The main road: a company's month, one document marked ready from the list's menu, sent through the
// sending window by the stand-in sender command, and its mark in the reloaded list.
TEST_F(OstrelWindowTest, AMonthsReadyDocumentIsSentAndShowsItsMark) {
  const std::string stop = *root / "ostrel.stop";
  const std::string log = *root / "sender.log";
  WriteWholeFile(*root / "etc/Corvantis/Quenbrook/machine.reg",
                 "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\n\"StationId\"=dword:00000007\n"
                 "\"OstrelConnectionString\"=\"" + dbPath + "\"\n\"OstrelCmd\"=\"" QB_PEERS_DIR "/sender_cmd\"\n"
                 "\"OstrelInterruptFile\"=\"" + stop + "\"\n\n");
  ::setenv("QB_SENDER_DB", dbPath.c_str(), 1);
  ::setenv("QB_SENDER_LOG", log.c_str(), 1);
  ::setenv("QB_SENDER_STOP", stop.c_str(), 1);
  ::setenv("QB_PEER_RULES", "off", 1);  // skeleton documents: the window's road is tried
  // The command runs under the lease that holds the month's records for it (beside the programs once
  // installed).
  SenderLeaseProgram() = std::string(QB_BINARY_DIR) + "/processor/brindle_lease";
  std::vector<int> rids;
  for (int i = 0; i < 2; ++i) {
    sSEEDRECORD r;
    r.submission = "2024-03-0" + std::to_string(i + 1);
    rids.push_back(SeedRecord(*seed, r, i));
    SeedProperty(*seed, rids.back(), "invoiceHeader/invoiceType", "11.1");
  }
  WriteLastAgentId(1);
  WriteQueryDate(DateToStored(2024, 3, 20));
  Start();
  OpenRecords();
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  ASSERT_EQ(form->State.RecList[0].RID, rids[0]);

  form->ListView1->selectRow(0);
  form->ActionReady->trigger();
  EXPECT_EQ(Cell(form->ListView1, 0, 4), "Ostrel");
  EXPECT_EQ(Cell(form->ListView1, 1, 4), "");
  EXPECT_TRUE(form->ListView1->selectionModel()->selectedRows().empty());

  prompts.answers.push_back(IDYES);
  QTest::mouseClick(form->BitBtnSend, Qt::LeftButton);
  EXPECT_TRUE(prompts.Asked("Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #1 για τον μήνα 3/2024."));
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "ARGV /AGENTID=1 /RECTYPE=0 /ISREADY=-" + std::to_string(rids[0]) + " /SUBMISSION=202403 /TIMEOUT=100");
  EXPECT_FALSE(form->SendingForm->isVisible());
  char mark[32];
  std::snprintf(mark, sizeof mark, "4%014d", rids[0]);
  EXPECT_EQ(Cell(form->ListView1, 0, 3), mark);
  EXPECT_EQ(Cell(form->ListView1, 0, 4), "");  // the mark ends the claim
  EXPECT_EQ(Cell(form->ListView1, 1, 3), "");
  EXPECT_FALSE(platform::NamedMutex::Exists("Global\\OstrelPost"));

  // Sending again while the processor holds the send lock sends nothing.
  int error = 0;
  auto held = platform::NamedMutex::Create("Global\\OstrelPost", &error);
  prompts.boxes.clear();
  QTest::mouseClick(form->BitBtnSend, Qt::LeftButton);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], "CreateMutex(Global\\OstrelPost) error 183");
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_PEER_RULES"}) ::unsetenv(name);
}

// The new-record menu of each side; a cancellation by MARK lands selected in the list, a new document
// opens in the editor; giving up in the date dialog writes nothing.
TEST_F(OstrelWindowTest, NewRecordsFromTheMenuOfTheSide) {
  WriteLastAgentId(1);
  WriteQueryDate(DateToStored(2024, 3, 20));
  Start();
  OpenRecords();
  form->BuildNewRecordMenu();
  std::vector<std::string> captions;
  for (QAction* a : form->PopupMenuAdd->actions()) captions.push_back(a->text().toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"1. Παραστατικό", "5. Ζήτηση αποσταλέντων",
                                                "6. Ακύρωση παραστατικού", "12. Πληρωμή παραστατικού"}));
  // A payment record has nothing to be made of: offered, disabled, and says so.
  EXPECT_TRUE(form->PopupMenuAdd->actions()[2]->isEnabled());
  EXPECT_FALSE(form->PopupMenuAdd->actions()[3]->isEnabled());
  EXPECT_FALSE(form->PopupMenuAdd->actions()[3]->toolTip().isEmpty());
  auto confirmDate = [&](bool ok) {
    WhenShown<TSubmitDateForm>(form->SubmitDateForm, [ok](TSubmitDateForm* d) {
      d->MonthCalendar1->setSelectedDate(QDate(2024, 3, 9));
      QTest::mouseClick(ok ? d->ToolButtonSave : d->ToolButtonCancel, Qt::LeftButton);
    });
  };
  prompts.input = "400001234567891";
  confirmDate(false);
  form->AddNewRecClick(form->PopupMenuAdd->actions()[2]);
  EXPECT_EQ(form->State.RecList.size(), 0u);

  confirmDate(true);
  form->AddNewRecClick(form->PopupMenuAdd->actions()[2]);
  ASSERT_EQ(form->State.RecList.size(), 1u);
  EXPECT_EQ(Cell(form->ListView1, 0, 2), "CAN.400001234567891");
  EXPECT_EQ(form->ListView1->selectionModel()->selectedRows().size(), 1);

  confirmDate(true);
  std::string editorTitle;
  WhenShown<TMyRecordForm>(form->RecordForm, [&](TMyRecordForm* d) {
    editorTitle = d->windowTitle().toStdString();
    d->reject();
  });
  form->AddNewRecClick(form->PopupMenuAdd->actions()[0]);
  ASSERT_EQ(form->State.RecList.size(), 2u);
  const int rid = form->State.RecList[static_cast<std::size_t>(form->ListView1->selectionModel()->selectedRows().front().row())].RID;
  EXPECT_EQ(editorTitle, "Εγγραφή " + std::to_string(rid));
  EXPECT_EQ(Cell(form->ListView1, form->State.FindRow(rid), 2).substr(0, 5), "USER.");

  form->TabControl1->setCurrentIndex(1);
  form->BuildNewRecordMenu();
  EXPECT_EQ(form->PopupMenuAdd->actions().size(), 2);
}

// Three documents of company 1 in March 2024, each with its totals and one classification line; the
// third (a retail receipt) has no mark.
void SeedThreeDocuments(cSQLITE3& seed) {
  const char* types[] = {"1.1", "2.1", "11.1"};
  for (int i = 0; i < 3; ++i) {
    sSEEDRECORD r;
    r.submission = "2024-03-0" + std::to_string(i + 1);
    r.mark = i < 2 ? "40000" + std::to_string(i) : "";
    const int rid = SeedRecord(seed, r, i);
    SeedProperty(seed, rid, "invoiceHeader/invoiceType", types[i]);
    SeedProperty(seed, rid, "invoiceSummary/totalNetValue", std::to_string(100 * (i + 1)) + ".00");
    SeedProperty(seed, rid, "invoiceSummary/totalVatAmount", std::to_string(24 * (i + 1)) + ".00");
    SeedProperty(seed, rid, "invoiceSummary/totalGrossValue", std::to_string(124 * (i + 1)) + ".00");
    SeedProperty(seed, rid, "invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_1");
    SeedProperty(seed, rid, "invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001");
    SeedProperty(seed, rid, "invoiceSummary/incomeClassification.1/N1:amount", std::to_string(100 * (i + 1)));
  }
  WriteLastAgentId(1);
  WriteQueryDate(DateToStored(2024, 3, 20));
}

TEST_F(OstrelWindowTest, AllRecordsTotalsOpenInTheWebViewWindow) {
  SeedThreeDocuments(*seed);
  Start();
  OpenRecords();
  ASSERT_EQ(form->State.RecList.size(), 3u);
  const std::string png = std::string(QB_BINARY_DIR) + "/ostrel_totals_page.png";
  std::string title;
  bool saved = false;
  bool drawn = false;
  WhenShown<TWebForm>(form->ReportWindow(), [&](TWebForm* window) {
    title = window->windowTitle().toStdString();
    window->resize(700, 560);
    drawn = windowfit::WaitUntilPagesDrawn(window);
    saved = windowfit::SavePicture(window, png);
    window->reject();
  });
  form->NTotAll->trigger();
  EXPECT_EQ(title, "Πληροφορίες");
  EXPECT_NE(form->LastReportPage.find("<td>Πλήθος εγγραφών</td><td>3</td>"), std::string::npos);
  EXPECT_NE(form->LastReportPage.find("<td>Συνολική αξία</td><td style=\"text-align:right\">744,00</td>"),
            std::string::npos);
  EXPECT_TRUE(drawn) << "the totals page was never painted";
  ASSERT_TRUE(saved) << windowfit::PicturePath(png);
  EXPECT_GT(std::filesystem::file_size(windowfit::PicturePath(png)), 1000u);
  // Nothing selected: only the asterisk sound.
  form->ListView1->clearSelection();
  form->LastReportPage.clear();
  form->NTotSel->trigger();
  EXPECT_EQ(prompts.beeps, 1);
  EXPECT_TRUE(form->LastReportPage.empty());
}

TEST_F(OstrelWindowTest, StatisticsButtonShowsThePageAndWithCtrlTheRetailCounts) {
  SeedThreeDocuments(*seed);
  Start();
  std::string title;
  WhenShown<TWebForm>(form->ReportWindow(), [&](TWebForm* window) {
    title = window->windowTitle().toStdString();
    window->reject();
  });
  QTest::mouseClick(form->BitBtnTotal, Qt::LeftButton);
  EXPECT_EQ(title, "Στατιστικά");
  EXPECT_NE(form->LastReportPage.find("Εταιρία #2 Beta Services"), std::string::npos);
  EXPECT_NE(form->LastReportPage.find("<tr><td rowspan=5 class=\"nowrap\">03/2024</td>"), std::string::npos);
  QTest::mouseClick(form->BitBtnTotal, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(prompts.Asked("Λιανική: υποβλήθηκαν 0, δεν υποβλήθηκαν 1"));
  // A right click does nothing.
  const std::size_t boxes = prompts.boxes.size();
  QTest::mouseClick(form->BitBtnTotal, Qt::RightButton, Qt::ControlModifier);
  EXPECT_EQ(prompts.boxes.size(), boxes);
}

TEST_F(OstrelWindowTest, ExportMenuItemWritesTheMonthToTheChosenFile) {
  SeedThreeDocuments(*seed);
  Start();
  OpenRecords();
  QAction* item = form->PopupMenuOO->findChild<QAction*>("CSVformat2");
  ASSERT_NE(item, nullptr);
  prompts.picked = *root / "classified";  // no extension: the format's is added
  form->OnExportClick(item);
  const std::string path = *root / "classified.CSV";
  ASSERT_TRUE(std::filesystem::exists(path)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 4);  // titles and three records of one classification line each
}

// The maintenance entries in the lists, menus and keys, each reaching its routine on the window's connection.
TEST_F(OstrelWindowTest, MaintenanceEntriesKeysAndMenus) {
  std::vector<int> rids;
  for (int i = 0; i < 3; ++i) {
    sSEEDRECORD r;
    r.submission = "2024-03-0" + std::to_string(i + 1);
    if (i == 2) r.mark = "400000000000123";
    rids.push_back(SeedRecord(*seed, r, i));
    SeedProperty(*seed, rids.back(), "invoiceHeader/invoiceType", "1.1");
  }
  seed->exec("UPDATE ostrel SET RETVAL=0 WHERE RID=" + std::to_string(rids[2]));
  WriteLastAgentId(1);
  WriteQueryDate(DateToStored(2024, 3, 20));
  Start();
  OpenRecords();
  ASSERT_EQ(form->ListView1->model()->rowCount(), 3);
  std::vector<std::string> names;
  for (QAction* a : form->ListView1->actions()) names.push_back(a->objectName().toStdString());
  for (const char* name : {"ActionDel", "ActionCancel", "N_Copy", "N_Class", "NSetPositive", "ActionResetDA",
                           "ActionReset", "Park1", "ActionProvSend", "ActionUploadPdf"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_TRUE(form->ListView2->actions().contains(form->ListView1->findChild<QAction*>("ActionCancel")));
  for (const char* name : {"ActionDelAll", "N24", "ActionLianReset", "ActionLianNewkey"})
    EXPECT_NE(form->menuBar()->findChild<QAction*>(name), nullptr) << name;
  EXPECT_NE(form->findChild<QPushButton*>("BitBtnDelAll"), nullptr);
  QAction* classify = form->ListView1->findChild<QAction*>("N_Class");
  EXPECT_EQ(classify->text().toStdString(), "Χαρακτηρισμός εσόδων");
  form->TabControl1->setCurrentIndex(1);
  EXPECT_EQ(classify->text().toStdString(), "Χαρακτηρισμός εξόδων");
  form->TabControl1->setCurrentIndex(0);
  EXPECT_EQ(classify->text().toStdString(), "Χαρακτηρισμός εσόδων");

  // Delete on the first row: asked, deleted, the list loaded again.
  form->ListView1->setFocus();
  form->ListView1->selectRow(0);
  prompts.answers.push_back(IDYES);
  QTest::keyClick(form->ListView1, Qt::Key_Delete);
  EXPECT_TRUE(prompts.Asked("Να διαγραφεί 1 εγγραφή;"));
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  EXPECT_EQ(form->State.FindRow(rids[0]), -1);

  // C on the accepted invoice: the day is asked, the cancellation listed.
  WhenShown<TSubmitDateForm>(form->SubmitDateForm, [](TSubmitDateForm* d) {
    d->MonthCalendar1->setSelectedDate(QDate(2024, 3, 9));
    QTest::mouseClick(d->ToolButtonSave, Qt::LeftButton);
  });
  form->ListView1->selectRow(form->State.FindRow(rids[2]));
  QTest::keyClick(form->ListView1, Qt::Key_C);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 3);
  EXPECT_EQ(Cell(form->ListView1, 2, 2), "CAN.400000000000123");

  // The copy of the unsent invoice ends up selected.
  WhenShown<TSubmitDateForm>(form->SubmitDateForm, [](TSubmitDateForm* d) {
    d->MonthCalendar1->setSelectedDate(QDate(2024, 3, 10));
    QTest::mouseClick(d->ToolButtonSave, Qt::LeftButton);
  });
  form->ListView1->selectRow(form->State.FindRow(rids[1]));
  form->ListView1->findChild<QAction*>("N_Copy")->trigger();
  ASSERT_EQ(form->ListView1->model()->rowCount(), 4);
  const QModelIndexList selected = form->ListView1->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(Cell(form->ListView1, selected.front().row(), 2), "key1");
  EXPECT_GT(form->State.RecList[static_cast<std::size_t>(selected.front().row())].RID, rids[2]);

  // Upload with two rows selected is refused before any file dialog.
  form->ListView1->selectAll();
  prompts.picked = "/nonexistent.pdf";
  form->ListView1->findChild<QAction*>("ActionUploadPdf")->trigger();
  EXPECT_TRUE(prompts.Asked(Env().GetMessageText(297)));
}

// The menu bar as the operator sees it: the four menus, their items in order, and every item whose window
// is not in this build disabled with a tooltip.
TEST_F(OstrelWindowTest, TheMenusFollowTheTreeAndUnbuiltItemsSayWhy) {
  Start();
  const std::vector<std::pair<std::string, std::vector<std::string>>> tree = {
      {"Αρχείο",
       {"Εισαγωγή CSV", "Εισαγωγή από ΕΑΦΔΣΣ", "-", "Διαγραφή όλων", "-", "Εξαγωγή ρυθμίσεων", "Επαναφόρτωση ρυθμίσεων", "-",
        "Έξοδος"}},
      {"Μεταβολή",
       {"Προτιμήσεις", "Αντιστοίχιση εισαγωγής", "Αντιστοίχιση Peppol", "Saltmere ΦΗΜ", "Στοιχεία εταιρίας", "-",
        "Έλεγχος ακυρωτικών", "Εκκαθάριση Λιανικής", "Νέα ταυτότητα λιανικής", "AB/Rowanmart (αρχικοποίηση)"}},
      {"Ρύθμιση", {"Υπηρεσία Ostrel", "Πρόγραμμα μηνυμάτων", "Υπηρεσίες συστήματος", "Διαχείριση εργασιών", "Κλείσιμο σε 10'", "-", "Επιδιόρθωση PHP"}},
      {"Βοήθεια",
       {"Θέματα βοήθειας (ιστότοπος)", "Αρχεία καταγραφής", "Παρακολούθηση καταγραφής", "Σχετικά", "Επικοινωνία", "Τελευταία έκδοση",
        "Όλες οι εκδόσεις", "Ιστορικό", "-", "Πλατφόρμα Ostrel"}},
  };
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), static_cast<int>(tree.size()));
  for (std::size_t m = 0; m < tree.size(); ++m) {
    EXPECT_EQ(menus[static_cast<int>(m)]->text().toStdString(), tree[m].first);
    std::vector<std::string> items;
    for (QAction* a : menus[static_cast<int>(m)]->menu()->actions()) {
      items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
      if (!a->isSeparator() && !a->isEnabled()) {
        EXPECT_FALSE(a->toolTip().isEmpty()) << a->text().toStdString();
      }
    }
    EXPECT_EQ(items, tree[m].second) << tree[m].first;
  }
  std::vector<std::string> logs;
  for (QAction* a : form->N3->actions()[1]->menu()->actions()) logs.push_back(a->text().toStdString());
  EXPECT_EQ(logs, (std::vector<std::string>{"Προετοιμασία δεδομένων", "Αποστολή σε Ostrel", "Διαμεσολαβητής PHP", "Εικονικοποίηση"}));
  // The about box. (The keys the keyboard help names are pressed in form1_use_test.cpp.)
  WhenShown<TAboutForm>(form->AboutForm, [](TAboutForm* d) { d->accept(); });
  form->findChild<QAction*>("N4")->trigger();
}

// The emulation button cycles the setting through its four values; the idle-close switch is stored per user.
TEST_F(OstrelWindowTest, EmulationButtonAndIdleCloseSwitch) {
  Start();
  prompts.answers = {IDNO, IDNO, IDNO, IDNO};
  std::vector<std::string> captions;
  for (int press = 0; press < 4; ++press) {
    QTest::mouseClick(form->BitBtnEmu, Qt::LeftButton);
    captions.push_back(form->BitBtnEmu->text().toStdString());
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Προσ./ σφάλμα 1", "Προσ./ σφάλμα 2", "Προσ./ άλλο", "Προσ./ όχι"}));
  const bool before = form->View.TimeAutoClose;
  form->NTimeClose->trigger();
  EXPECT_EQ(form->NTimeClose->isChecked(), !before);
  EXPECT_EQ(form->Idle.Enabled, !before);
  sVIEWSETTINGS stored;
  stored.Read();
  EXPECT_EQ(stored.TimeAutoClose, !before);
}

// The login tab's self-test fills the check window from the window's own database; the Help menu's version
// question answers from the update service's stand-in; "Fix PHP" looks at the configured interpreter.
TEST_F(OstrelWindowTest, TheSelfTestVersionQuestionAndPhpRepairFromTheWindow) {
  seed->exec("UPDATE myagent SET OSTRELDEV=3");  // through the local proxy: nothing leaves the machine
  Start();
  MyGlobal.ProvUseCurl = false;
  MyGlobal.ImportSources.clear();
  MyGlobal.ParochosDevUrl = "https://dev.provider.example/";
  MyGlobal.PhpExePath = *root / "no/php";
  ASSERT_NE(form->BitBtnTest, nullptr);
  const std::vector<std::string> expected = {
      "Λείπουν τα κλειδιά Ostrel για τον ΑΦΜ 099999991",
      "Λείπουν τα κλειδιά ΠΑΡΟΧΟΥ για τον ΑΦΜ 099999991",
      "Υποκατάστημα εκδότη συμπληρωμένο, για τον ΑΦΜ 099999991",
      "Λείπουν τα κλειδιά Ostrel για τον ΑΦΜ 099999992",
      "Λείπουν τα κλειδιά ΠΑΡΟΧΟΥ για τον ΑΦΜ 099999992",
      "Υποκατάστημα εκδότη συμπληρωμένο, για τον ΑΦΜ 099999992",
      "Δεν έχετε συμπληρώσει κάποιο προφίλ αντιστοίχισης εισαγωγής!",
      "ΔΕΝ έχετε δηλώσει χρήση curl!",
      "Δεν έχετε δηλώσει πηγές!",
      "Το URL του παρόχου συμπληρώθηκε!",
      "Το DEV URL του παρόχου συμπληρώθηκε!",
      "Το αρχείο δεν υπάρχει: " + *root / "no/php",
      "Δεν απαιτείται έλεγχος τοπικού διαμεσολαβητή",
      "Τέλος",
  };
  const std::size_t boxes = prompts.boxes.size();
  // A second press starts the list afresh.
  for (int press = 0; press < 2; ++press) {
    QTest::mouseClick(form->BitBtnTest, Qt::LeftButton);
    EXPECT_TRUE(form->MyCheckForm->isVisible());
    EXPECT_TRUE(form->MyCheckForm->CanClose());
    EXPECT_EQ(CheckLines(), expected) << press;
  }
  EXPECT_EQ(prompts.boxes.size(), boxes) << "every finding goes to the check window";
  form->MyCheckForm->close();

  // "Τελευταία έκδοση": the same version, then a newer one whose address goes to the clipboard on "No".
  cUPDATEPEER peer;
  ASSERT_TRUE(peer.Up());
  MyGlobal.MetaUseCurl = false;
  MyGlobal.UpdateHost = peer.Base().substr(std::string("http://").size());
  form->ApplyMenuAddresses();
  peer.Answer("OK[0]=" + Env().Version + "\r\n");
  prompts.boxes.clear();
  MenuItem("N11")->trigger();
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Έχετε την τελευταία διαθέσιμη έκδοση: " + Env().Version});
  EXPECT_NE(peer.Last().find("f=qrymaxver"), std::string::npos);
  peer.Answer("OK[0]=99.0.1\r\n");
  prompts.boxes.clear();
  prompts.answers = {IDNO};
  MenuItem("N11")->trigger();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("Έχετε την έκδοση " + Env().Version + ". Υπάρχει νεότερη έκδοση: 99.0.1\r\n", 0), 0u)
      << prompts.boxes[0];
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "https://" + MyGlobal.UpdateHost + "/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=99.0.1");
  peer.Answer("", 500);
  prompts.boxes.clear();
  MenuItem("N11")->trigger();
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Could not get information from the WEB!"});

  // "Fix PHP": a missing interpreter is named; one that loads curl is left as it is.
  prompts.boxes.clear();
  MenuItem("NFixPhp")->trigger();
  MyGlobal.PhpExePath = FakePhp(root->Path(), "[PHP Modules]\\ncurl\\n", true);
  MenuItem("NFixPhp")->trigger();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Το αρχείο δεν υπάρχει: " + *root / "no/php", "Το PHP είναι εντάξει."}));
}

// The commands that change the machine's settings refuse a non-administrator before they ask anything; the
// preferences remake the window's database with the long command time-out; an administrator's settings
// reload merges the file, restarts the service and closes the window.
TEST_F(OstrelWindowTest, AdministratorCommandsAndThePreferencesRemakeTheDatabase) {
  Start();
  ASSERT_NE(form->MainDb(), nullptr);
  EXPECT_EQ(form->MainDb()->setCommandTimeout(30), kMainDbCommandTimeout) << "start-up";

  const std::string file = *root / "moved.regx";
  WriteWholeFile(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"Moved\"=\"yes\"\r\n");
  prompts.picked = file;
  env->IsAdmin = false;
  for (const char* name : {"Reloadregistry1", "ABRowanmartreinit1"}) {
    prompts.boxes.clear();
    MenuItem(name)->trigger();
    EXPECT_EQ(prompts.boxes, std::vector<std::string>{setup::kNeedAdministrator}) << name;
  }
  const auto stored = [] {
    platform::RegistryKey key;
    std::string value = "<none>";
    if (key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read)) key.ReadString("Moved", value);
    return value;
  };
  EXPECT_EQ(stored(), "<none>");

  // The preferences, closed unchanged, still give the window a new database with the long time-out, over
  // which the company list is read again: the operator, no longer the administrator, sees only his own.
  seed->prepare("UPDATE myagent SET USERS=:U WHERE AGENTID=2");
  seed->bind(":U", "x;" + Env().UserName);
  ASSERT_TRUE(seed->stepDo());
  WhenShown<TOstrelPrefForm>(form->OstrelPrefForm, [](TOstrelPrefForm* d) { d->reject(); });
  MenuItem("NEditPref")->trigger();
  EXPECT_FALSE(form->OstrelPrefForm->ToolBar2->isEnabled()) << "locked for a non-administrator";
  ASSERT_NE(form->MainDb(), nullptr);
  EXPECT_EQ(form->State.Db(), form->MainDb());
  EXPECT_EQ(form->MainDb()->setCommandTimeout(kMainDbCommandTimeout), kMainDbCommandTimeout);
  ASSERT_EQ(form->StringGrid1->rowCount(), 1);
  EXPECT_EQ(form->StringGrid1->item(0, 1)->text().toStdString(), "099999992");
  EXPECT_EQ(form->State.AgentId, 2);

  // The store reinit, as the administrator, stops at its question when the answer is No.
  env->IsAdmin = true;
  prompts.boxes.clear();
  prompts.answers = {IDNO};
  MenuItem("ABRowanmartreinit1")->trigger();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("Η επιλογή αυτή θα αλλάξει την παραμετροποίηση.", 0), 0u);
  EXPECT_TRUE(form->isVisible());

  // The reload: merged, the operator told, the service restart tried (none is installed here), the window closed.
  prompts.boxes.clear();
  MenuItem("Reloadregistry1")->trigger();
  EXPECT_EQ(stored(), "yes");
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[0], kReloadRestartNotice);
  EXPECT_EQ(prompts.boxes[1], "Η υπηρεσία OstrelService δεν υπάρχει!");
  EXPECT_FALSE(form->isVisible());
}

}  // namespace

// The main window as an accountant uses it for a day, on both back ends of the records database: Enter on
// a question that would lose or change data keeps the data, the list's keys and refresh, the cancellations
// tab of the company selected in the grid, the context menus, and a start-up on a station without network.
#include "desktop/mainwindow/form1.h"
#include "desktop/mainwindow/form1_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <functional>
#include <memory>

#include "data/settings.h"
#include "desktop/control/automation_switch.h"
#include "desktop/control/sync_tab.h"
#include "desktop/desktop_test_support.h"
#include "desktop/dialogs/csv_form.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/dialogs/submit_date_form.h"
#include "desktop/editor/record_form.h"
#include "desktop/mainwindow/startup.h"
#include "desktop/mainwindow/view_settings.h"
#include "desktop/prefs/pref_agents.h"
#include "desktop/setup/version_check.h"
#include "desktop/webview/web_form.h"
#include "foundation/environ.h"
#include "foundation/local_time.h"
#include "platform/admin.h"
#include "platform/child_process.h"
#include "tests/support/children.h"
#include "desktop/window_wait_test_support.h"
#include "platform/registry.h"
#include "records/claims.h"
#include "tests/support/db_backends.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* kUseAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000321</invoiceMark>"
    "</response></ResponseDoc>";

class MainWindowUseTest : public ::testing::TestWithParam<eDBBACKEND>, protected sWINDOWTESTPROCESS {
 protected:
  void SetUp() override {
    Begin();
    std::string why;
    const auto on = MadeRecordsDbOn(GetParam(), root->Path(), why);
    if (!on) GTEST_SKIP() << why;
    conn = *on;
    WriteSettings("");
    seed = std::make_unique<cSQLITE3>("seed", conn, true);
    SeedCompany(*seed, 1, "099999991", "Αλφα Εμπορική Α.Ε.", "");
    SeedCompany(*seed, 2, "099999992", "Beta Services", "");
    WriteLastVersionCheck(LocalDateTimeNow());
  }
  void TearDown() override {
    form.reset();
    seed.reset();
    SetPrompts(&prompts);
    End();
  }

  void WriteSettings(const std::string& extra) { WriteMachineSettings(conn.text, extra); }
  void Start() { StartOstrelWindow(form); }
  // The records tab of the company last selected, on March 2024.
  void StartOnMarch(int agentId) {
    WriteLastAgentId(agentId);
    WriteQueryDate(DateToStored(2024, 3, 20));
    Start();
    QTest::mouseClick(form->BitBtnOk, Qt::LeftButton);
    QTest::qWait(50);
  }
  int Add(const sSEEDRECORD& r) { return SeedRecord(*seed, r, key++); }
  // An unsent document of company 1 in March 2024 with its type.
  int AddDocument(const std::string& invoiceType, const std::string& day = "2024-03-05") {
    sSEEDRECORD r;
    r.submission = day;
    const int rid = Add(r);
    SeedProperty(*seed, rid, "invoiceHeader/invoiceType", invoiceType);
    return rid;
  }
  std::string Column(int rid, const char* column) {
    cSQLITE3 r("column", conn, true);
    r.prepare(std::string("SELECT ") + column + " FROM ostrel WHERE RID=" + std::to_string(rid));
    return r.stepQuery() ? r.getColumnTextAt(0) : "(no row)";
  }
  // Everything an answer could change: the records, their document fields and the companies.
  std::string Snapshot() {
    cSQLITE3 r("snapshot", conn, true);
    std::string text;
    const std::pair<const char*, int> queries[] = {
        {"SELECT RID, AGENTID, RECTYPE, FHMKEY, ISREADY, MARK, XMLTOSEND, SUBMISSION FROM ostrel ORDER BY RID", 8},
        {"SELECT RID, PNAME, PVALUE FROM myprop ORDER BY RID, PNAME", 3},
        {"SELECT AGENTID, CAFM FROM myagent ORDER BY AGENTID", 2}};
    for (const auto& [sql, columns] : queries) {
      r.prepare(sql);
      while (r.stepQuery()) {
        for (int c = 0; c < columns; ++c) text += r.getColumnTextAt(c) + "|";
        text += "\n";
      }
    }
    return text;
  }
  int ListRowOf(int rid) { return form->State.FindRow(rid); }
  void Select(int rid) {
    form->ListView1->setFocus();
    form->ListView1->clearSelection();
    form->ListView1->selectRow(ListRowOf(rid));
  }
  QAction* ListAction(const char* name) { return form->ListView1->findChild<QAction*>(name); }
  // Answers the next real message box with Enter; what its default button was goes to pressed.
  static void EnterOnNextBox(QMessageBox::StandardButton* pressed) {
    OnceModal<QMessageBox>([pressed](QMessageBox* box) {
      *pressed = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
      QTest::keyClick(box, Qt::Key_Return);
    });
  }

  cSCRIPTEDPROMPTS prompts;
  cDBCONNECTION conn;
  std::unique_ptr<cSQLITE3> seed;
  std::unique_ptr<TForm1> form;
  int key = 1;
};

// Delete then Enter, and Enter on "Διαγραφή όλων", with the program's own message boxes.
TEST_P(MainWindowUseTest, EnterOnTheDeleteQuestionsDeletesNothing) {
  const int first = AddDocument("1.1");
  AddDocument("1.1", "2024-03-06");
  StartOnMarch(1);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  const std::string before = Snapshot();
  SetPrompts(nullptr);  // the real boxes

  QMessageBox::StandardButton pressed = QMessageBox::NoButton;
  EnterOnNextBox(&pressed);
  Select(first);
  QTest::keyClick(form->ListView1, Qt::Key_Delete);
  EXPECT_EQ(pressed, QMessageBox::No);
  EXPECT_EQ(Snapshot(), before);

  pressed = QMessageBox::NoButton;
  EnterOnNextBox(&pressed);
  QTest::mouseClick(form->findChild<QPushButton*>("BitBtnDelAll"), Qt::LeftButton);
  EXPECT_EQ(pressed, QMessageBox::Cancel);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(form->ListView1->model()->rowCount(), 2);
}

// Every question of the program whose Yes loses or changes data, reached the way the operator reaches it and
// answered as Enter answers it: No (or Cancel) is the default and nothing changes.
TEST_P(MainWindowUseTest, EveryQuestionThatChangesDataDefaultsToNo) {
  const int retail = AddDocument("11.1");
  SeedProperty(*seed, retail, "invoiceSummary/totalNetValue", "-10.00");
  sSEEDRECORD sent;
  sent.mark = "400000000000321";
  const int accepted = Add(sent);
  SeedProperty(*seed, accepted, "invoiceHeader/invoiceType", "1.1");
  SeedProperty(*seed, accepted, "issuer/branch", "5");
  seed->exec("UPDATE ostrel SET RETVAL='0' WHERE RID=" + std::to_string(accepted));
  sSEEDRECORD classification;
  classification.recType = 2;
  const int earlier = Add(classification);
  seed->exec("UPDATE ostrel SET FHMKEY='CLASS.400000000000321' WHERE RID=" + std::to_string(earlier));
  StartOnMarch(1);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 3);

  struct sCASE {
    const char* question;  // part of the question's text
    int enter;             // what Enter answers
    std::function<void()> ask;
    std::function<void()> unchanged = {};  // checks beside the database, may be empty
  };
  bool kept = false;
  const sCASE cases[] = {
      {"Να διαγραφεί 1 εγγραφή;", IDNO, [&] { Select(retail), QTest::keyClick(form->ListView1, Qt::Key_Delete); }},
      {"Να διαγραφούν οι μη αποσταλείσες", IDCANCEL,
       [&] { QTest::mouseClick(form->findChild<QPushButton*>("BitBtnDelAll"), Qt::LeftButton); }},
      {"Να εφαρμοστεί θετικό πρόσημο", IDNO, [&] { Select(retail), ListAction("NSetPositive")->trigger(); }},
      {"θα δημιουργηθεί ακυρωτική εγγραφή και νέο αντίγραφο", IDNO,
       [&] { Select(accepted), ListAction("ActionReset")->trigger(); }},
      {"Ήδη έχει χαρακτηρισθεί", IDNO, [&] { Select(accepted), ListAction("N_Class")->trigger(); }},
      {"θα αλλάξει η ταυτότητα (FHMKEY)", IDNO,
       [&] { form->menuBar()->findChild<QAction*>("ActionLianNewkey")->trigger(); }},
      {"θα διαγραφούν τα στοιχεία του αποδέκτη", IDNO,
       [&] { form->menuBar()->findChild<QAction*>("ActionLianReset")->trigger(); }},
      {"Αποστολή όλων (ίδιας έκδοσης και τρίτων)", IDNO,
       [&] { QTest::mouseClick(form->BitBtnSend, Qt::LeftButton); }},
      // The preferences' company list.
      {"Διαγραφή της εταιρίας #2?", IDNO, [&] { kept = !DeleteAgent(2); }, [&] { EXPECT_TRUE(kept); }},
      // The device-file tab's folder swap.
      {"Θα γίνει αντιστροφή αξίας",
       IDNO,
       [&] {
         form->SyncTab->EditSrc->setText(QString::fromStdString(*root / "devices"));
         QTest::mouseClick(form->SyncTab->findChild<QPushButton*>("BitBtnReset"), Qt::LeftButton);
       },
       [&] {
         EXPECT_EQ(form->SyncTab->EditSrc->text().toStdString(), *root / "devices");
         EXPECT_TRUE(MyGlobal.ImportSources.empty());
       }},
      // The automation switch before a device-file copy.
      {"Η αυτόματη συλλογή δεδομένων και αυτόματη αποστολή, θα απενεργοποιηθούν", IDNO,
       [&] {
         int saved = -1;
         kept = !SuspendAutomation(saved);
       },
       [&] {
         EXPECT_TRUE(kept);
         platform::RegistryKey key;
         uint32_t enable = 0;
         ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read));
         ASSERT_TRUE(key.ReadDword("MyEnableService", enable));
         EXPECT_EQ(enable, 3u);
       }},
      // The list editor's duplicate value.
      {"Έχετε δηλώσει 2 φορές την ίδια αξία: 1.1", IDNO,
       [&] {
         std::string joined;
         kept = !JoinListValues({"1.1", "1.1"}, 1, joined);
       },
       [&] { EXPECT_TRUE(kept); }},
      // The CSV import profiles: closing with unsaved changes, deleting a profile.
      {"Υπάρχουν μεταβολές που δεν σώθηκαν", IDNO,
       [&] {
         form->CsvForm->BitBtnSave->setEnabled(true);
         kept = !form->CsvForm->FormClose();
         form->CsvForm->BitBtnSave->setEnabled(false);
       },
       [&] { EXPECT_TRUE(kept); }},
      {"χρησιμοποιούν αυτό ή επόμενο προφίλ CSV", IDNO,
       [&] {
         MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
         MyGlobal.ImportSources[0].EafdssImportModel = 2;
         MyGlobal.ImportSources[0].CsvProfile = 1;
         form->CsvForm->RefreshData();  // what showing the window loads
         while (form->CsvForm->profiles.size() < 2) form->CsvForm->BitBtnAddClick();
         form->CsvForm->BitBtnDelClick();
         kept = form->CsvForm->profiles.size() == 2;
         MyGlobal.ImportSources.clear();
       },
       [&] { EXPECT_TRUE(kept); }},
      // The record editor: closing with unsaved changes, re-reading the record from its file.
      {"Υπάρχουν αλλαγές που δεν αποθηκεύτηκαν!", IDNO,
       [&] {
         form->RecordForm->ButtonSave->setEnabled(true);
         kept = !form->RecordForm->FormCloseQuery();
         form->RecordForm->ButtonSave->setEnabled(false);
       },
       [&] { EXPECT_TRUE(kept); }},
      {"θα καταστρέψει οποιεσδήποτε υπάρχουσες πληροφορίες", IDNO, [&] { form->RecordForm->BitBtnReeClick(); }},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(c.question);
    const std::string before = Snapshot();
    prompts.boxes.clear();
    prompts.answers.clear();  // every box gets its default button, as Enter would press it
    kept = false;
    c.ask();
    EXPECT_EQ(prompts.DefaultAnswerOf(c.question), c.enter);
    EXPECT_EQ(Snapshot(), before);
    if (c.unchanged) c.unchanged();
  }
}

// R, U and M on the selected record, as the keyboard help names them; the letters of a Greek keyboard
// layout on the same keys do the same.
TEST_P(MainWindowUseTest, KeysRUAndMActOnTheSelectedRecord) {
  const int document = AddDocument("1.1");
  sSEEDRECORD answered;
  const int withAnswer = Add(answered);
  seed->exec("UPDATE ostrel SET RETVAL='0', RETDATA='" + std::string(kUseAccepted) + "' WHERE RID=" +
             std::to_string(withAnswer));
  StartOnMarch(1);
  QTest::mouseClick(form->ButtonHelp, Qt::LeftButton);
  for (const char* named : {"C (cancel)", "R (ready)/ U (unready)", "Μ (mark)", "Del "})
    EXPECT_TRUE(prompts.Asked(named)) << named;

  struct sCASE {
    int rid;
    int key;
    Qt::KeyboardModifiers mods;
    const char* isReady;  // the stored ISREADY afterwards ("" NULL)
    const char* mark;     // the stored MARK afterwards
  };
  const sCASE cases[] = {
      {document, Qt::Key_R, Qt::ShiftModifier, "", ""},  // Shift+R does nothing
      {document, Qt::Key_R, Qt::NoModifier, "7", ""},
      {document, Qt::Key_U, Qt::NoModifier, "", ""},
      {document, 0x03A1, Qt::NoModifier, "7", ""},  // Ρ
      {document, 0x0398, Qt::NoModifier, "", ""},   // Θ
      {withAnswer, Qt::Key_M, Qt::NoModifier, "", "400000000000321"},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(c.key);
    Select(c.rid);
    // Sent as the keyboard sends it (the test library has no text for the Greek letters).
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
    QApplication::sendEvent(form->ListView1, &press);
    EXPECT_EQ(Column(c.rid, "ISREADY"), c.isReady);
    EXPECT_EQ(Column(c.rid, "MARK"), c.mark);
  }
  // The list shows the stored states: ready text and the mark fetched from the answer.
  EXPECT_EQ(form->ListView1->model()->index(ListRowOf(withAnswer), 3).data().toString().toStdString(),
            "400000000000321");
  Select(document);
  QTest::keyClick(form->ListView1, Qt::Key_R);
  EXPECT_EQ(form->ListView1->model()->index(ListRowOf(document), 4).data().toString().toStdString(), "Ostrel");
}

// R and U on a selection of which one record a running process holds for sending (a sender command's lease
// of this station): that one keeps its claim, and the message names it; the other is queued and taken off the
// queue. Once its holder has ended, U frees it too.
TEST_P(MainWindowUseTest, ReadyAndUnreadyLeaveARecordARunningLeaseHolds) {
  const int held = AddDocument("1.1"), other = AddDocument("1.1", "2024-03-06");
  platform::ChildProcess lease;
  ASSERT_TRUE(StartSleeper(lease, 60));
  seed->exec("UPDATE ostrel SET XMLTOSEND='<sent/>', ISREADY=-" + std::to_string(held) +
             ", CLAIMBY=7, CLAIMTIME=GETDATE(), CLAIMPID=" + std::to_string(lease.Pid()) + ", CLAIMSTART='" + ClaimantOf(lease.Pid()) +
             "' WHERE RID=" + std::to_string(held));
  StartOnMarch(1);
  const std::string why = "Η εγγραφή " + std::to_string(held) +
                          " αποστέλλεται αυτή τη στιγμή από άλλο πρόγραμμα (σταθμός 7) και δεν άλλαξε!";
  for (const int key : {Qt::Key_R, Qt::Key_U}) {
    SCOPED_TRACE(key == Qt::Key_R ? "R" : "U");
    form->ListView1->setFocus();
    form->ListView1->selectAll();
    prompts.boxes.clear();
    QTest::keyClick(form->ListView1, static_cast<Qt::Key>(key));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0], why);
    EXPECT_EQ(Column(held, "ISREADY"), "-" + std::to_string(held));
    EXPECT_EQ(Column(held, "CLAIMPID"), std::to_string(lease.Pid()));
    EXPECT_EQ(Column(held, "XMLTOSEND"), "<sent/>");
    EXPECT_EQ(Column(other, "ISREADY"), key == Qt::Key_R ? "7" : "");
  }
  lease.Kill();
  Select(held);
  prompts.boxes.clear();
  QTest::keyClick(form->ListView1, Qt::Key_U);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_EQ(Column(held, "ISREADY"), "");
  EXPECT_EQ(Column(held, "CLAIMPID"), "");
}

// Records sent without an answer are settled from the list: "Χωρίς απάντηση" lists them whatever their period;
// R asks first, Enter keeping the record aside and Yes queueing it; the mark found on the platform is written
// to another (a mark the platform could not have given refused with its reason); then none is left to settle.
TEST_P(MainWindowUseTest, ARecordSentWithoutAnAnswerIsSettledFromTheList) {
  const int february = AddDocument("1.1", "2024-02-10");
  const int march = AddDocument("1.1");
  const int plain = AddDocument("1.1", "2024-03-06");
  for (const int rid : {february, march})
    seed->exec("UPDATE ostrel SET LASTSENT='2024-03-05 10:00:00', RETVAL=102, RETDATA='tried, no answer', "
               "XMLTOSEND='<InvoicesDoc/>' WHERE RID=" + std::to_string(rid));
  StartOnMarch(1);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  QTest::mouseClick(form->BitBtnTried, Qt::LeftButton);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  for (const int rid : {february, march}) {
    ASSERT_GE(ListRowOf(rid), 0) << rid;
    EXPECT_EQ(form->ListView1->model()->index(ListRowOf(rid), 3).data().toString().toStdString(),
              "Στάλθηκε, χωρίς απάντηση");
  }

  Select(february);
  prompts.boxes.clear();
  prompts.answers.clear();
  QTest::keyClick(form->ListView1, Qt::Key_R);
  EXPECT_EQ(prompts.DefaultAnswerOf("η πλατφόρμα μπορεί να την έχει ήδη καταχωρίσει"), IDNO);
  EXPECT_EQ(Column(february, "ISREADY"), "");
  prompts.answers = {IDYES};
  Select(february);
  QTest::keyClick(form->ListView1, Qt::Key_R);
  EXPECT_EQ(Column(february, "ISREADY"), "7");
  EXPECT_EQ(form->ListView1->model()->index(ListRowOf(february), 4).data().toString().toStdString(), "Ostrel");

  Select(march);
  prompts.boxes.clear();
  prompts.input = "40000000000055Ο";  // a Greek capital O typed for the zero
  form->ActionFoundMark->trigger();
  EXPECT_TRUE(prompts.Asked("δεν είναι ΜΑΡΚ")) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_EQ(Column(march, "MARK"), "");
  prompts.input = "400000000000555";
  Select(march);
  form->ActionFoundMark->trigger();
  EXPECT_EQ(Column(march, "MARK"), "400000000000555");
  EXPECT_EQ(form->ListView1->model()->index(ListRowOf(march), 3).data().toString().toStdString(), "400000000000555");

  prompts.boxes.clear();
  QTest::mouseClick(form->BitBtnTried, Qt::LeftButton);
  EXPECT_TRUE(prompts.Asked("Δεν υπάρχουν εγγραφές που στάλθηκαν χωρίς να ληφθεί απάντηση."));
  EXPECT_EQ(Column(plain, "ISREADY") + Column(plain, "MARK"), "");
}

// "Ανανέωση" lists what the processor stored meanwhile, on the picker's period, without saving the date.
TEST_P(MainWindowUseTest, RefreshShowsWhatAnotherProgramStored) {
  const int document = AddDocument("1.1");
  StartOnMarch(1);
  ASSERT_NE(form->BitBtnRe, nullptr);
  EXPECT_EQ(form->ListView1->model()->rowCount(), 1);
  EXPECT_FALSE(form->BitBtnGo->isEnabled());
  // The processor marks the document and imports another.
  seed->exec("UPDATE ostrel SET MARK='400000000000999' WHERE RID=" + std::to_string(document));
  AddDocument("1.1", "2024-03-07");
  QTest::mouseClick(form->BitBtnRe, Qt::LeftButton);
  ASSERT_EQ(form->ListView1->model()->rowCount(), 2);
  EXPECT_EQ(form->ListView1->model()->index(ListRowOf(document), 3).data().toString().toStdString(), "400000000000999");
  EXPECT_EQ(form->PageControl1->currentIndex(), 1);
  EXPECT_EQ(form->DateTimePickerRec->date(), QDate(2024, 3, 20));

  // A new date without loading: the refresh lists that period and leaves the stored date alone.
  AddDocument("1.1", "2024-04-02");
  form->DateTimePickerRec->setDate(QDate(2024, 4, 10));
  QTest::mouseClick(form->BitBtnRe, Qt::LeftButton);
  EXPECT_EQ(form->ListView1->model()->rowCount(), 1);
  sVIEWSETTINGS stored;
  stored.Read();
  EXPECT_EQ(stored.QueryDate, DateToStored(2024, 3, 20));
}

// The cancellations tab lists the cancelling documents of the company selected in the grid, and names it.
TEST_P(MainWindowUseTest, CancellationsTabFollowsTheGridsCompany) {
  const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  sSEEDRECORD sale;
  sale.agentId = 2;
  sale.submission = today;
  sale.mark = "400000000000777";
  const int sold = Add(sale);
  sSEEDRECORD cancelling;
  cancelling.agentId = 2;
  cancelling.submission = today;
  cancelling.xflag = std::to_string(sold);
  const int pending = Add(cancelling);
  StartOnMarch(1);  // company 1's records were on show
  EXPECT_EQ(form->State.AgentId, 1);
  form->PageControl1->setCurrentIndex(0);
  QTest::mouseClick(form->StringGrid1->viewport(), Qt::LeftButton, Qt::NoModifier,
                    form->StringGrid1->visualItemRect(form->StringGrid1->item(1, 0)).center());
  ASSERT_EQ(form->StringGrid1->currentRow(), 1);
  QTabBar* tabs = form->PageControl1->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(2).center());
  ASSERT_EQ(form->PageControl1->currentIndex(), 2);
  ASSERT_EQ(form->ListView2->model()->rowCount(), 1);
  EXPECT_EQ(form->ListView2->model()->index(0, 0).data().toString().toStdString(), std::to_string(pending));
  EXPECT_EQ(form->State.AgentId, 2);
  EXPECT_NE(form->LabelCan->text().toStdString().find("Εταιρία #2"), std::string::npos);
  EXPECT_NE(form->LabelCan->text().toStdString().find("Beta Services"), std::string::npos);
}

// Both lists' context menus open the record; Ctrl + click on the sync tab's retail box counts the summary rows.
TEST_P(MainWindowUseTest, ContextMenusAndTheRetailCount) {
  const int document = AddDocument("1.1");
  for (int i = 0; i < 3; ++i)
    seed->exec("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (" + std::to_string(document) + ", 'd" +
               std::to_string(i) + "')");
  StartOnMarch(1);
  ASSERT_NE(form->ActionEditView, nullptr);
  EXPECT_EQ(form->ListView1->actions().front(), form->ActionEditView);
  EXPECT_EQ(form->ActionEditView->text().toStdString(), "Επεξεργασία/ Προβολή");
  const QList<QAction*> can = form->ListView2->actions();
  ASSERT_EQ(can.size(), 2);
  EXPECT_EQ(can[0], form->ActionEditView);
  EXPECT_EQ(can[1]->text().toStdString(), "Ακύρωση (νέα εγγραφή)");
  // The entry opens the selected record in the editor.
  bool opened = false;
  WhenShown(form->RecordForm, [&] {
    opened = form->RecordForm->isVisible();
    form->RecordForm->reject();
  });
  Select(document);
  form->ActionEditView->trigger();
  EXPECT_TRUE(opened);

  form->PageControl1->setCurrentWidget(form->SyncTab);
  prompts.boxes.clear();
  QTest::mouseClick(form->SyncTab->CheckBoxLian, Qt::LeftButton);
  EXPECT_TRUE(prompts.boxes.empty());
  QTest::mouseClick(form->SyncTab->CheckBoxLian, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"3 εγγραφές"});
}

// Enter in the submission-date dialog confirms the day (here of a cancellation made with C).
TEST_P(MainWindowUseTest, EnterConfirmsTheSubmissionDay) {
  sSEEDRECORD sale;
  sale.mark = "400000000000555";
  const int sold = Add(sale);
  seed->exec("UPDATE ostrel SET RETVAL='0' WHERE RID=" + std::to_string(sold));
  StartOnMarch(1);
  bool confirmed = false;
  WhenShown(form->SubmitDateForm, [&] {
    form->SubmitDateForm->MonthCalendar1->setSelectedDate(QDate(2024, 3, 12));
    QWidget* days = form->SubmitDateForm->MonthCalendar1->focusProxy();
    QTest::keyClick(days ? days : form->SubmitDateForm->MonthCalendar1, Qt::Key_Return);
    confirmed = !form->SubmitDateForm->isVisible();
    if (!confirmed) form->SubmitDateForm->reject();  // so that a failure does not wait for ever
  });
  Select(sold);
  QTest::keyClick(form->ListView1, Qt::Key_C);
  EXPECT_TRUE(confirmed);
  cSQLITE3 r("cancellation", conn, true);
  r.prepare("SELECT SUBMISSION FROM ostrel WHERE FHMKEY='CAN.400000000000555'");
  ASSERT_TRUE(r.stepQuery());
  EXPECT_EQ(r.getColumnTextAt(0).substr(0, 10), "2024-03-12");
}

// Escape closes the statistics page while the page itself has the focus.
TEST_P(MainWindowUseTest, EscapeClosesTheReportPageFromThePage) {
  AddDocument("1.1");
  Start();
  bool closed = false;
  TWebForm* window = form->ReportWindow();
  WhenShown(
      window,
      [&] {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        QWidget* page = window->WebBrowser1->focusProxy();
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        closed = !window->isVisible();
        if (!closed) window->reject();
      },
      [window] { return window->WebBrowser1->focusProxy() != nullptr; });
  QTest::mouseClick(form->BitBtnTotal, Qt::LeftButton);
  EXPECT_TRUE(closed);
}

// A station that cannot reach the update service: the failed check is told once a day, in Greek; without
// an address no check runs at all. The Help items whose address is not set are disabled and say why.
TEST_P(MainWindowUseTest, AStationWithoutNetworkIsToldOnceADay) {
  WriteLastVersionCheck(0);
  Start();
  // The companion service is not installed here: said once, in Greek, with what to do; later starts are quiet.
  const std::string missing = CompanionServiceMissingText(kCompanionService);
  EXPECT_EQ(std::count(prompts.boxes.begin(), prompts.boxes.end(), missing), 1);
  EXPECT_FALSE(prompts.Asked("curl"));
  EXPECT_FALSE(prompts.Asked(kVersionCheckFailedText));
  QAction* help = form->menuBar()->findChild<QAction*>("N_Help");
  EXPECT_FALSE(help->isEnabled());
  EXPECT_NE(help->toolTip().toStdString().find("HelpPageUrl"), std::string::npos);
  EXPECT_FALSE(form->menuBar()->findChild<QAction*>("N11")->isEnabled());
  form->close();
  form.reset();

  // An address nobody answers on: two starts on the same day, one box.
  WriteSettings("\"UpdateHost\"=\"127.0.0.1:1\"\n\"HelpPageUrl\"=\"https://help.test/ostrel\"\n");
  for (int start = 1; start <= 2; ++start) {
    Start();
    EXPECT_TRUE(form->menuBar()->findChild<QAction*>("N_Help")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const std::string log = DailyLogText(Env().DataDir);
          std::size_t n = 0;
          for (std::size_t at = log.find("Version check failed"); at != std::string::npos;
               at = log.find("Version check failed", at + 1))
            ++n;
          return n == static_cast<std::size_t>(start);
        },
        20000));
    form->close();
    form.reset();
  }
  std::size_t told = 0;
  for (const std::string& box : prompts.boxes) told += box.rfind(kVersionCheckFailedText, 0) == 0;
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(std::count(prompts.boxes.begin(), prompts.boxes.end(), missing), 1);
  EXPECT_EQ(ReadLastVersionCheck(), 0.0) << "a failed check is tried again at the next start";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MainWindowUseTest, kBothBackEnds, BackEndName);

}  // namespace

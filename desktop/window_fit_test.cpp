// Every window of ostrel and pellory opened the way its user opens it, at its default size, with the Greek
// texts the programs install, over a seeded records database: each shows its texts whole and fits a laptop
// screen. A PNG of each lands in <build>/windows/ as the user sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <unistd.h>

#include "desktop/dialogs/find_record_form.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/dialogs/setup_filter_form.h"
#include "desktop/dialogs/submit_date_form.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/editor/editor_actions.h"
#include "desktop/editor/record_form.h"
#include "desktop/jobviewer/doc_zoom_form.h"
#include "desktop/mainwindow/main_window_test_support.h"
#include "desktop/mainwindow/record_actions.h"
#include "desktop/mainwindow/send_month.h"
#include "desktop/mainwindow/startup.h"
#include "desktop/monitor/tax_source_form.h"
#include "desktop/prefs/ostrel_pref_form.h"
#include "desktop/sending/sending_form.h"
#include "desktop/setup/check_form.h"
#include "desktop/setup/registry_transfer.h"
#include "desktop/webview/web_form.h"
#include "message/msg_time_dialog_form.h"
#include "qtcommon/greek_texts.h"
#include "qtcommon/ui_prompts.h"
#include "qtcommon/window_fit_check.h"
#include "records/claims.h"

namespace {

const QSize kScreen(1280, 720);
const QSize kMainScreen(1024, 700);

// Calls act when the watched window shows.
class cONSHOW : public QObject {
 public:
  explicit cONSHOW(std::function<void(QWidget*)> act) : act_(std::move(act)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) act_(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  std::function<void(QWidget*)> act_;
};

class WindowFitTest : public MainWindowStationTest {
 protected:
  void SetUp() override {
    MainWindowStationTest::SetUp();
    InstallGreekTexts();
    shots = std::string(QB_BINARY_DIR) + "/windows";
    std::filesystem::create_directories(shots);
  }
  void TearDown() override {
    SetPrompts(nullptr);
    RemoveGreekTexts();
    MainWindowStationTest::TearDown();
  }

  // The station's month under a long company name.
  void SeedLongNamedMonth() {
    seed->prepare("UPDATE myagent SET CNAME=:CNAME WHERE AGENTID=1");
    seed->bind(":CNAME", "Αλφα Εμπορική Ανώνυμη Εταιρία Διανομών και Αποθηκών");
    seed->stepDo();
    SeedMonth();
    // A credit note and a document in USD, as the totals page shows them.
    seed->exec("UPDATE myprop SET PVALUE='5.2' WHERE PNAME='invoiceHeader/invoiceType' AND RID=(SELECT MIN(RID) "
               "FROM ostrel)");
    SeedProperty(*seed, 2, "invoiceHeader/currency", "USD");
    for (const int rid : {1, 2}) {
      SeedProperty(*seed, rid, "invoiceSummary/totalNetValue", "10000.00");
      SeedProperty(*seed, rid, "invoiceSummary/totalVatAmount", "2400.00");
    }
  }

  // Waits until each web page on screen shows its text, so that its picture is the page a user reads.
  static void WaitForPages(QWidget* window) {
    for (QWebEngineView* view : window->findChildren<QWebEngineView*>()) {
      if (!windowfit::Showing(view)) continue;
      auto text = std::make_shared<QString>();
      EXPECT_TRUE(QTest::qWaitFor([&] {
        view->page()->toPlainText([text](const QString& t) { *text = t; });
        return !text->trimmed().isEmpty();
      }, 15000)) << windowfit::Where(view) << " shows no page";
      QTest::qWait(300);  // the text is there before its first paint
    }
  }

  // Checks the window, saves its picture and notes its size.
  void Inspect(QWidget* window, const std::string& name, const QSize& limit = kScreen, bool settle = true) {
    if (settle) QTest::qWait(150);  // layouts, lazy loads and first paints settle
    WaitForPages(window);
    const std::vector<std::string> faults = windowfit::WindowFaults(window, limit);
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << name << " at " << window->width() << "x" << window->height() << ":" << all;
    EXPECT_TRUE(windowfit::SavePicture(window, shots + "/" + name + ".png")) << name;
    sizes[name] = window->size();
  }

  // The tab widget whose page holds w, or none.
  static QTabWidget* EnclosingTabs(const QWidget* w) {
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(p)) return tabs;
    return nullptr;
  }
  static std::string Slug(const QString& title) {
    std::string out;
    for (QChar c : windowfit::Plain(title).trimmed()) out += c.isLetterOrNumber() ? QString(c).toStdString() : "_";
    return out;
  }

  // Shows every tab of the window in turn, the tabs nested in a page while that page shows, and checks and
  // pictures each as "<window>_<tab title>[_<nested tab title>]".
  void InspectTabs(QWidget* window, const std::string& name, const QSize& limit, QTabWidget* within = nullptr,
                   QWidget* page = nullptr) {
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
      if (tabs->window() != window || EnclosingTabs(tabs) != within || (page && !page->isAncestorOf(tabs))) continue;
      const int shown = tabs->currentIndex();
      for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const std::string shot = name + "_" + Slug(tabs->tabText(i));
        Inspect(window, shot, limit);
        tabPictures.insert(shot);
        InspectTabs(window, shot, limit, tabs, tabs->widget(i));
      }
      tabs->setCurrentIndex(shown);
    }
  }

  static std::set<QWidget*> ShownWindows() {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) shown.insert(w);
    return shown;
  }

  // Opens a window the way its user does (open may run the window's own event loop), inspects the first new
  // window that shows, lets look run on it, and closes it.
  void Visit(const std::string& name, const std::function<void()>& open, const QSize& limit = kScreen,
             const std::function<void(QWidget*)>& look = {}) {
    const std::set<QWidget*> before = ShownWindows();
    bool done = false;
    auto* poll = new QTimer;
    poll->setInterval(20);
    int tries = 500;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || before.count(w) || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
          continue;
        poll->stop();
        Inspect(w, name, limit);
        InspectTabs(w, name, limit);
        if (look) look(w);
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        else w->close();
        done = true;
        return;
      }
      if (--tries == 0) {
        poll->stop();
        done = true;
        ADD_FAILURE() << name << " did not show";
      }
    });
    poll->start();
    open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000)) << name;
    delete poll;
  }

  QAction* MenuAction(const char* name) {
    QAction* action = form->menuBar()->findChild<QAction*>(name);
    if (action == nullptr) {
      for (QAction* a : form->findChildren<QAction*>())
        if (a->objectName() == name || a->text() == QString::fromUtf8(name)) action = a;
    }
    EXPECT_NE(action, nullptr) << name;
    return action;
  }
  void VisitMenu(const std::string& shot, const char* action) {
    QAction* a = MenuAction(action);
    if (a != nullptr) Visit(shot, [a] { a->trigger(); });
  }

  std::string shots;
  std::map<std::string, QSize> sizes;
  std::set<std::string> tabPictures;
};

TEST_F(WindowFitTest, EveryWindowShowsItsTextsWholeOnALaptopScreen) {
  SeedLongNamedMonth();
  Start();

  // The main window, page by page; the records page is the README's picture.
  for (int page = 0; page < form->PageControl1->count(); ++page) {
    if (page == 1) continue;
    form->PageControl1->setCurrentIndex(page);
    Inspect(form.get(), "ostrel_main_page" + std::to_string(page), kMainScreen);
  }
  form->PageControl1->setCurrentIndex(0);
  QTest::mouseClick(form->BitBtnOk, Qt::LeftButton);
  QTest::qWait(50);
  form->ListView1->scrollToTop();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->ListView1->model()->index(0, 12).data().toString() != ""; }, 5000));
  form->Timer1Timer();
  Inspect(form.get(), "ostrel_main_window", kMainScreen);
  // What an accountant looks for shows whole: the mark, the dates and the document type.
  std::vector<std::string> cells;
  windowfit::CheckWholeCells(form->ListView1, {3, 5, 6, 7, 11}, cells);
  for (const std::string& c : cells) ADD_FAILURE() << c;

  // The record editor, from a double-click on the first row.
  {
    const QPoint at = form->ListView1->visualRect(form->ListView1->model()->index(0, 0)).center();
    Visit("ostrel_record_editor", [&] {
      QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
    });
  }

  // The record list's own dialogs.
  Visit("ostrel_filter", [&] { form->BitBtnFilterClick(); });
  Visit("ostrel_period_list", [&] { form->BitBtnFindClick(); });
  Visit("ostrel_find_record", [&] { form->BitBtnFiRecClick(); });
  Visit("ostrel_submit_date", [&] { form->SubmitDateForm->exec(); }, kScreen, [](QWidget* w) {
    // The calendar's months are Greek.
    auto* calendar = w->findChild<QCalendarWidget*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->locale().monthName(3, QLocale::LongFormat), "Μαρτίου");
  });
  {
    // The sending window closes itself once its sender ends, which here is at once: seen as it shows.
    bool seen = false;
    cONSHOW onShow([&](QWidget* w) {
      Inspect(w, "ostrel_sending", kScreen, false);
      seen = true;
    });
    form->SendingForm->installEventFilter(&onShow);
    form->SendingForm->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->SendingForm->isVisible(); }, 10000));
    form->SendingForm->removeEventFilter(&onShow);
  }

  // The menus' windows.
  VisitMenu("ostrel_preferences", "NEditPref");
  VisitMenu("ostrel_import_profiles", "import1");
  VisitMenu("ostrel_csv_profiles", "CSV1");
  VisitMenu("ostrel_about", "N4");
  VisitMenu("ostrel_eafdss_import", "Εισαγωγή από ΕΑΦΔΣΣ");
  VisitMenu("ostrel_log_live", "Παρακολούθηση καταγραφής");
  // A file tab of the live log on a day whose log file is not there yet says so, whole.
  if (QAction* live = MenuAction("Παρακολούθηση καταγραφής"))
    Visit("ostrel_log_live_no_file", [live] { live->trigger(); }, kScreen, [&](QWidget* w) {
      auto* tabs = w->findChild<QTabBar*>("TabControl1");
      auto* memo = w->findChild<QPlainTextEdit*>("Memo1");
      ASSERT_TRUE(tabs != nullptr && memo != nullptr);
      QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
      ASSERT_TRUE(QTest::qWaitFor([&] { return memo->toPlainText().startsWith("(το αρχείο"); }, 5000))
          << memo->toPlainText().left(300).toStdString();
      Inspect(w, "ostrel_log_live_no_file");
      const QFontMetrics metrics(memo->font());
      for (const QString& line : memo->toPlainText().split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), memo->viewport()->width()) << line.toStdString();
    });
  VisitMenu("ostrel_log_files", "Προετοιμασία δεδομένων");
  VisitMenu("ostrel_saltmere", "Saltmere ΦΗΜ");
  VisitMenu("ostrel_ubl_match", "Αντιστοίχιση Peppol");
  VisitMenu("ostrel_company", "Στοιχεία εταιρίας");

  // The self-test window with a long step, the tax-source reader and the captured-document viewer.
  Visit("ostrel_self_test", [&] {
    form->MyCheckForm->show();
    form->MyCheckForm->Start();
    form->MyCheckForm->AddStep(1, "Σφάλμα στο άνοιγμα του https://api.ostrel-platform.example/: HttpSendRequest failed, "
                                  "the server name could not be resolved");
    form->MyCheckForm->AddStep(0, "Τέλος");
    form->MyCheckForm->Finish();
  }, kScreen, [](QWidget* w) {
    // A cut step text can be read: it scrolls into view or shows whole as its tooltip.
    auto* list = w->findChild<QTreeWidget*>();
    ASSERT_NE(list, nullptr);
    QTreeWidgetItem* item = list->topLevelItem(0);
    ASSERT_NE(item, nullptr);
    const bool whole = list->columnWidth(0) >= QFontMetrics(list->font()).horizontalAdvance(item->text(0));
    EXPECT_TRUE(whole || item->toolTip(0) == item->text(0));
  });
  Visit("ostrel_tax_source", [&] { form->OstrelPrefForm->ShowTaxSourceReader(*root / "devices"); });
  Visit("ostrel_doc_zoom", [&] {
    auto* zoom = new TDocZoomForm(form.get());
    zoom->setAttribute(Qt::WA_DeleteOnClose);
    zoom->show();
  });

  // A question box and a file dialog speak Greek.
  Visit("ostrel_question", [&] { cQTPROMPTS().MessageBox("Αποστολή όλων των εγγραφών του 03/2024;", "Quenbrook",
                                                          MB_YESNOCANCEL | MB_ICONQUESTION); },
        kScreen, [](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          ASSERT_NE(box, nullptr);
          EXPECT_EQ(windowfit::Plain(box->button(QMessageBox::Yes)->text()), "Ναι");
          EXPECT_EQ(windowfit::Plain(box->button(QMessageBox::No)->text()), "Όχι");
          EXPECT_EQ(windowfit::Plain(box->button(QMessageBox::Cancel)->text()), "Άκυρο");
        });
  // The boxes of the editor and its edit page: amounts typed that the platform would refuse, amounts that
  // no longer add up after "Σύνολα", and the question of a page closed with values typed; the reload's notice.
  {
    PropertyMap typed = {{"invoiceDetails.2/netValue", "-12,50"}, {"invoiceDetails.1/netValue", "0,005"}};
    PropertyMap read = typed;
    ReadAmountFields(1, read);
    const std::string refused = RefusedAmountsText(1, RefusedAmounts(1, read, typed, {}));
    Visit("ostrel_box_amounts_refused", [&] { cQTPROMPTS().MessageBox(refused, "Quenbrook", kWarningBox); });
    PropertyMap doc = {{"invoiceDetails.2/netValue", "1675.70"},
                       {"invoiceDetails.2/incomeClassification.1/N1:classificationCategory", "category1_1"},
                       {"invoiceDetails.2/incomeClassification.1/N1:amount", "1000.00"},
                       {"invoiceDetails.2/incomeClassification.2/N1:classificationCategory", "category1_2"},
                       {"invoiceDetails.2/incomeClassification.2/N1:amount", "297.88"},
                       {"paymentMethods/paymentMethodDetails.1/type", "3"},
                       {"paymentMethods/paymentMethodDetails.1/amount", "1000.00"},
                       {"paymentMethods/paymentMethodDetails.2/type", "1"},
                       {"paymentMethods/paymentMethodDetails.2/amount", "815.64"}};
    std::vector<std::string> unbalanced;
    RebuildTotals(doc, &unbalanced);
    EXPECT_EQ(unbalanced.size(), 2u);
    Visit("ostrel_box_totals_unbalanced",
          [&] { cQTPROMPTS().MessageBox(UnbalancedAmountsText(unbalanced), "Quenbrook", kWarningBox); });
    // "Εφαρμογή" refused for amounts that do not add up, and the close question after a stored one.
    PropertyMap page = doc;
    const PropertyMap before = page;
    page["paymentMethods/paymentMethodDetails.2/amount"] = "915,64";
    PropertyMap applied = page;
    ReadAmountFields(1, applied);
    const std::vector<std::string> problems = CarryTypedAmounts(applied, before, page);
    EXPECT_FALSE(problems.empty());
    Visit("ostrel_box_apply_unbalanced",
          [&] { cQTPROMPTS().MessageBox(CarriedAmountsText(problems), "Quenbrook", kWarningBox); });
    // "Εφαρμογή" refused for a line net typed beside its old VAT and an amount typed into an empty
    // classification row.
    const PropertyMap stored = {{"invoiceDetails.2/lineNumber", "2"},    {"invoiceDetails.2/netValue", "1297.88"},
                                {"invoiceDetails.2/vatCategory", "1"},   {"invoiceDetails.2/vatAmount", "311.49"},
                                {"invoiceSummary/totalNetValue", "1297.88"}, {"invoiceSummary/totalVatAmount", "311.49"},
                                {"invoiceSummary/totalGrossValue", "1609.37"}};
    PropertyMap typedNet = stored;
    typedNet["invoiceDetails.2/netValue"] = "1.500,00";
    typedNet["invoiceDetails.2/expensesClassification/ecls:amount"] = "1.500,00";
    PropertyMap readNet = typedNet;
    ReadAmountFields(1, readNet);
    const std::vector<std::string> vat = CarryTypedAmounts(readNet, stored, typedNet);
    EXPECT_EQ(vat.size(), 2u);
    Visit("ostrel_box_apply_vat", [&] { cQTPROMPTS().MessageBox(CarriedAmountsText(vat), "Quenbrook", kWarningBox); });
    // "Εφαρμογή" refused for values the platform would refuse: a counterpart's VAT number with a wrong check
    // digit and no branch, another currency without its rate, a unit of no list.
    PropertyMap values = {{"invoiceHeader/series", "Α"},          {"invoiceHeader/aa", "120"},
                          {"invoiceHeader/issueDate", "2026-11-30"}, {"invoiceHeader/invoiceType", "1.1"},
                          {"invoiceHeader/currency", "USD"},       {"counterpart/vatNumber", "145162314"},
                          {"counterpart/country", "GR"},           {"invoiceDetails.2/lineNumber", "2"},
                          {"invoiceDetails.2/measurementUnit", "99"}};
    const std::vector<sVALUEFAULT> faults = DocumentValueFaults(values);
    EXPECT_EQ(faults.size(), 4u);
    Visit("ostrel_box_apply_values",
          [&] { cQTPROMPTS().MessageBox(DocumentFaultsText(faults, values), "Quenbrook", kWarningBox); });
    // «Πρόγραμμα μηνυμάτων» → «Παύση» while it does not run.
    Visit("ostrel_box_pellory_not_running",
          [&] { cQTPROMPTS().MessageBox(kPelloryNotRunningText, "Quenbrook", kWarningBox); });
    Visit("ostrel_box_close_after_save",
          [&] { cQTPROMPTS().MessageBox(kCloseAfterSaveQuestion, "Quenbrook", kDataQuestion); });
    Visit("ostrel_box_page_discard", [&] {
      cQTPROMPTS().MessageBox(kDiscardTypedQuestion, "Quenbrook", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    });
    Visit("ostrel_box_reload_notice", [&] { cQTPROMPTS().MessageBox(kReloadRestartNotice, "Quenbrook", kWarningBox); });
    // Ready / not ready on a record another station's process is sending.
    Visit("ostrel_box_held_elsewhere",
          [&] { cQTPROMPTS().MessageBox(HeldElsewhereText(1234567, 12), "Quenbrook", kWarningBox); });
  }
  Visit("ostrel_file_dialog", [&] {
    QFileDialog dialog(form.get(), "Εξαγωγή", QString::fromStdString(root->Path()), "Excel (*.xml)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.exec();
  }, kScreen, [](QWidget* w) {
    std::set<QString> labels;
    for (QLabel* l : w->findChildren<QLabel*>()) labels.insert(windowfit::Plain(l->text()));
    EXPECT_TRUE(labels.count("Αναζήτηση σε:"));
    EXPECT_TRUE(labels.count("Όνομα αρχείου:"));
    auto* buttons = w->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(windowfit::Plain(buttons->buttons().front()->text()), "Αποθήκευση");
  });

  // The report pages' windows (the month's totals and the statistics), the connection-string dialog and an
  // input box.
  Visit("ostrel_report_totals", [&] { form->NTotAllClick(); });
  Visit("ostrel_report_statistics", [&] { form->ShowStatistics(); });
  Visit("ostrel_connection_string", [&] {
    std::string text = dbPath;
    form->OstrelPrefForm->EditConnectionString(text);
  });
  Visit("ostrel_input_box", [&] {
    std::string value = "1";
    cQTPROMPTS().InputBox("Quenbrook", "Αριθμός αντιγράφων", value);
  }, kScreen, [](QWidget* w) {
    auto* buttons = w->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(windowfit::Plain(buttons->button(QDialogButtonBox::Ok)->text()), "ΟΚ");
    EXPECT_EQ(windowfit::Plain(buttons->button(QDialogButtonBox::Cancel)->text()), "Άκυρο");
  });

  // The preferences' address menu names the providers.
  QAction* orvane = form->OstrelPrefForm->findChild<QAction*>("Orvanenet1");
  ASSERT_NE(orvane, nullptr);
  EXPECT_EQ(orvane->text(), "Orvane Net");

  // Pellory's notice, a long one.
  {
    TMsgTimeDialogForm notice;
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "Η εγγραφή " + std::to_string(i) + " δεν στάλθηκε: σφάλμα σύνδεσης.\r\n";
    notice.SetNoticeText(text + "\r\nΔημιουργήθηκε στις 05/03/2024 10:20:30\r\n");
    Visit("pellory_notice", [&] { notice.exec(); });
  }

  // Tabs a user opens by hand, nested ones included, each have their picture.
  const std::pair<const char*, const char*> tabs[] = {
      {"ostrel_record_editor", "Στοιχεία_αποστολής"},
      {"ostrel_record_editor", "JSON_αποστολής_Οργάνωση"},
      {"ostrel_preferences", "Εταιρίες__Χρήστες"},
      {"ostrel_preferences", "Πηγές"},
      {"ostrel_preferences", "Ασφάλεια_TCP"},
      {"ostrel_import_profiles", "Παραστατικά"},
      {"ostrel_ubl_match", "ΑΦΜ__Email"},
      {"ostrel_doc_zoom", "Αρχείο_Ε_Μετάφραση"},
      {"ostrel_doc_zoom", "Ημερολόγιο"},
  };
  for (const auto& [window, tab] : tabs)
    EXPECT_TRUE(tabPictures.count(std::string(window) + "_" + tab)) << window << " / " << tab << " was not shown";

  std::string list;
  for (const auto& [name, size] : sizes)
    list += "\n  " + name + " " + std::to_string(size.width()) + "x" + std::to_string(size.height());
  std::printf("Windows at their default sizes:%s\n", list.c_str());
}

// Settling the records sent without an answer: the list of them on the records page, the question before one
// is sent again, the box that asks for the mark found on the platform and the refusal of a mistyped mark, at
// the window's default size and on the two laptop screens.
TEST_F(WindowFitTest, TheRecordsSentWithoutAnAnswerAndTheirBoxesShowWhole) {
  SeedLongNamedMonth();
  ASSERT_TRUE(seed->exec("UPDATE ostrel SET FHMKEY='QBR1000791900010001_e.txt', LASTSENT='2024-03-20 10:00:00', "
                         "RETVAL=102, RETDATA='tried, no answer' WHERE RECTYPE=1 AND MARK IS NULL AND "
                         "ISREADY IS NULL"));
  Start();
  QTest::mouseClick(form->BitBtnOk, Qt::LeftButton);
  QTest::qWait(50);
  QTest::mouseClick(form->BitBtnTried, Qt::LeftButton);
  ASSERT_GT(form->ListView1->model()->rowCount(), 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->ListView1->model()->index(0, 12).data().toString() != ""; }, 5000));
  form->Timer1Timer();
  Inspect(form.get(), "ostrel_main_sent_without_answer", kMainScreen);
  std::vector<std::string> cells;
  windowfit::CheckWholeCells(form->ListView1, {3}, cells);
  for (const std::string& c : cells) ADD_FAILURE() << c;
  for (const QSize screen : {QSize(1366, 768), QSize(1280, 720)}) {
    form->resize(screen);
    const std::string name = "ostrel_main_sent_without_answer_" + std::to_string(screen.width());
    Inspect(form.get(), name, screen);
  }
  const std::string key = "QBR1000791900010001_e.txt";
  // The longest look-up text a document gives: the longest type name, a long series and number.
  const std::string document = "8.6 Δελτίο Παραγγελίας Εστίασης, σειρά ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠ, α/α 1234567890, 30/11/2026, "
                               "συνολική αξία 1.234.567,89 USD";
  Visit("ostrel_box_resend_tried",
        [&] { cQTPROMPTS().MessageBox(ResendTriedQuestion(1234567, key, document), "Quenbrook", kDataQuestion); }, kScreen,
        [](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          ASSERT_NE(box, nullptr);
          EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        });
  Visit("ostrel_input_found_mark", [&] {
    std::string value = "400000000000555";
    cQTPROMPTS().InputBox(kFoundMarkCaption, FoundMarkPrompt(1234567, key, document), value);
  });
  // A correction of a record set aside is refused with its reason.
  Visit("ostrel_box_set_aside_not_corrected",
        [&] { cQTPROMPTS().MessageBox(RefusedChangeText(kStateTriedNoAnswer), "Quenbrook", kWarningBox); });
  // Its editor: its own state, and the answer page without an error.
  {
    const QPoint at = form->ListView1->visualRect(form->ListView1->model()->index(0, 0)).center();
    Visit("ostrel_record_editor_sent_without_answer", [&] {
      QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, at);
    }, kScreen, [&](QWidget* w) {
      auto* editor = dynamic_cast<TMyRecordForm*>(w);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->LabelStatus->text().toStdString(), "Στάλθηκε, χωρίς απάντηση");
    });
  }
  // The box at the end of a month send: some sent without an answer, some refused, some never handed over.
  {
    std::vector<int> aside, refused, kept;
    seed->prepare("SELECT RID FROM ostrel WHERE RECTYPE=1 AND RETVAL=102 ORDER BY RID");
    while (seed->stepQuery()) aside.push_back(std::stoi(seed->getColumnTextAt(0)));
    seed->finalize();
    ASSERT_GE(aside.size(), 4u);
    for (std::vector<int>* last : {&kept, &refused}) {
      last->push_back(aside.back());
      aside.pop_back();
    }
    const std::string ids = [](const std::vector<int>& rids) {
      std::string text;
      for (const int rid : rids) text += (text.empty() ? "" : ",") + std::to_string(rid);
      return text;
    }(refused);
    ASSERT_TRUE(seed->exec("UPDATE ostrel SET RETVAL=1, RETDATA='<ResponseDoc><response><statusCode>ValidationError"
                           "</statusCode><errors><error><message>Το άθροισμα των χαρακτηρισμών εσόδων δεν είναι ίσο "
                           "με την καθαρή αξία της γραμμής</message><code>299</code></error></errors></response>"
                           "</ResponseDoc>' WHERE RID IN (" + ids + ")"));
    for (const int rid : kept)
      ASSERT_TRUE(seed->exec("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, ISREADY=7, CLAIMBY=7, CLAIMPID=" +
                             std::to_string(::getpid()) + ", CLAIMSTART='" + ClaimantOf(::getpid()) +
                             "' WHERE RID=" + std::to_string(rid)));
    sSENDMONTH send;
    send.db = seed.get();
    send.agentId = 1;
    send.year = 2024;
    send.month = 3;
    sSENTBATCH direct;
    direct.rids = aside;
    direct.rids.insert(direct.rids.end(), refused.begin(), refused.end());
    direct.rids.insert(direct.rids.end(), kept.begin(), kept.end());
    direct.notRun = "ο τοπικός διακομιστής (proxy) της αποστολής δεν ξεκίνησε";
    const std::string summary = SendMonthSummary(*seed, send, direct, sSENTBATCH{});
    EXPECT_NE(summary.find("Δεν στάλθηκαν:"), std::string::npos) << summary;
    Visit("ostrel_box_send_month_summary", [&] { cQTPROMPTS().MessageBox(summary, "Quenbrook", kWarningBox); });
  }
  const std::string refusal = FoundMarkRefusal(*seed, 1, "4000-0000-0555");
  ASSERT_FALSE(refusal.empty());
  Visit("ostrel_box_found_mark_refused", [&] { cQTPROMPTS().MessageBox(refusal, "Quenbrook", kWarningBox); });
}

}  // namespace

namespace {

// The check itself: each kind of text it watches is reported when squeezed and passes with room.
TEST(WindowFitCheck, ReportsEachKindOfCutTextAndATooLargeMinimum) {
  struct sCASE {
    const char* kind;
    std::function<void(QWidget* window, int width)> place;
  };
  const sCASE cases[] = {
      {"button", [](QWidget* w, int width) { (new QPushButton("Αποθήκευση", w))->setGeometry(0, 0, width, 30); }},
      {"label", [](QWidget* w, int width) { (new QLabel("Αποστάλθηκε επιτυχώς", w))->setGeometry(0, 0, width, 30); }},
      {"check box", [](QWidget* w, int width) { (new QCheckBox("Μετακίνηση", w))->setGeometry(0, 0, width, 30); }},
      {"group title",
       [](QWidget* w, int width) { (new QGroupBox("Προέλευση παραστατικών", w))->setGeometry(0, 0, width, 60); }},
      {"tab",
       [](QWidget* w, int width) {
         auto* tabs = new QTabWidget(w);
         tabs->addTab(new QWidget, "Παράμετροι");
         tabs->addTab(new QWidget, "Παραστατικά αποστολής");
         tabs->setGeometry(0, 0, width, 100);
       }},
      {"column title",
       [](QWidget* w, int width) {
         auto* grid = new QTableWidget(1, 1, w);
         grid->setHorizontalHeaderLabels({"Κατηγορία Χαρ. Εσόδου"});
         grid->setColumnWidth(0, width - 30);
         grid->setGeometry(0, 0, 400, 100);
       }},
  };
  for (const sCASE& c : cases) {
    for (const bool squeezed : {true, false}) {
      QWidget window;
      window.resize(420, 200);
      c.place(&window, squeezed ? 60 : 400);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      const std::size_t faults = windowfit::WindowFaults(&window, kScreen).size();
      if (squeezed) EXPECT_GE(faults, 1u) << c.kind << " squeezed";
      else EXPECT_EQ(faults, 0u) << c.kind << " with room";
    }
  }
  // A window whose contents need more than the screen.
  QWidget wide;
  auto* row = new QHBoxLayout(&wide);
  for (int i = 0; i < 12; ++i) row->addWidget(new QPushButton("Διαγραφή αντιστοίχισης"));
  wide.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
  const std::vector<std::string> faults = windowfit::WindowFaults(&wide, kScreen);
  ASSERT_FALSE(faults.empty());
  EXPECT_NE(faults.front().find("minimum size"), std::string::npos) << faults.front();
}

}  // namespace

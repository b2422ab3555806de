// The preferences window on real widgets over a seeded records database and a settings store in a
// temporary root: loading, editing, the ordered save with its stops, the lock, and a picture of it.
#include "desktop/prefs/ostrel_pref_form.h"
#include "qtcommon/window_fit_check.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QStyleOptionViewItem>
#include <QValidator>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "data/db_driver.h"
#include "desktop/desktop_test_support.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/monitor/tax_source_form.h"
#include "desktop/prefs/pref_params.h"
#include "desktop/prefs/pref_test_support.h"
#include "desktop/prefs/pref_tools.h"
#include "platform/admin.h"
#include "platform/registry.h"

namespace {

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

// Fixture for the tests below: it seeds two companies, a handful of stored settings and one TCP
// rule, then builds the form without showing it. Since only a show reloads by itself, the tests
// that use this form call RefreshAll() first.
class PrefFormTest : public PrefTest {
 protected:
  // The seeded values are picked to be told apart after conversion, so changing one here changes
  // the texts expected in several tests.
  void SetUp() override {
    PrefTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so the check is repeated
    // here before the database is touched.
    if (IsSkipped()) return;
    SeedCompany(*db, 1, "094019245", "Πρώτη", "anna");
    SeedCompany(*db, 2, "111111111", "Δεύτερη", "bob");
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true));
    key.WriteInteger("StationId", 77);
    key.WriteString("OstrelConnectionString", conn.text);
    // Times are stored as hours * 100 + minutes: 2345 is shown as 23:45, and 07:30 is written back
    // as 730.
    key.WriteInteger("AutoExportTime", 2345);
    // 7 matches none of the four choices of general row 1. The form shows the first choice,
    // "Χωρίς", and the next save replaces the 7 with 0.
    key.WriteInteger("MyEnableService", 7);
    key.WriteString("EafdssImportPath", "/srv/first");
    // Dates are stored as yymmdd in a number-like text without its leading zero: 10101 stands for
    // 010101, shown as 01/01/2001. The 1 ending the name is not a source number; this value
    // belongs to the first source, whose folder is the unnumbered EafdssImportPath.
    key.WriteString("EafdssImportDate1", "10101");
    RegistryKey rules;
    ASSERT_TRUE(rules.Open(RegHive::LocalMachine, std::string(kSettingsKey) + "\\TcpSecurity", RegAccess::ReadWrite, true));
    // A rule is the flag, a # and the address pattern. 1 allows and 0 rejects; the value names
    // count from 1 in list order.
    rules.WriteString("1", "1#192.168.1.*");
    env->IsAdmin = true;
    form = std::make_unique<TOstrelPrefForm>();
    // Replaces the form's own restart of the service, so a test only counts the request and no
    // real service is touched.
    form->OnRestartService = [this] { ++restarts; };
  }
  void TearDown() override {
    // The form goes before the base fixture takes down the database and settings it works on.
    // After a skipped SetUp the pointer is still null and the reset does nothing.
    form.reset();
    platform::SetAdministratorOverride(std::nullopt);
    PrefTest::TearDown();
  }
  std::string Cell(QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().toStdString() : std::string("<none>");
  }
  std::string Stored(const char* name) {
    RegistryKey key;
    std::string text = "<none>";
    if (!key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::Read)) return text;
    int32_t n = 0;
    if (key.ReadString(name, text)) return text;
    if (key.ReadInteger(name, n)) return std::to_string(n);
    return "<none>";
  }
  std::string Rule(const char* name) {
    RegistryKey key;
    std::string text = "<none>";
    if (key.Open(RegHive::LocalMachine, std::string(kSettingsKey) + "\\TcpSecurity", RegAccess::Read))
      key.ReadString(name, text);
    return text;
  }
  // Selects cells of one row only, after dropping the old selection, because Star and Del on the
  // companies tab refuse anything but exactly one selected row.
  void SelectAgentRow(int row) {
    form->StringGridAgent->clearSelection();
    form->StringGridAgent->setRangeSelected(QTableWidgetSelectionRange(row, 1, row, 2), true);
  }

  // Takes the place of the interactive prompts: it counts the beeps and supplies the file name in
  // picked when the backup asks for one.
  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<TOstrelPrefForm> form;
  int restarts = 0;
};

TEST_F(PrefFormTest, ShowsTheStoredStateAndReloadDiscardsEdits) {
  form->RefreshAll();
  EXPECT_EQ(form->GeneralText(kRowStationId), "77");
  EXPECT_EQ(form->GeneralText(kRowExportTime), "23:45");
  EXPECT_EQ(form->GeneralText(1), "Χωρίς");
  // Filling the grids during a load must not count as an edit, so Save stays off until something
  // is really changed.
  EXPECT_FALSE(form->ToolButtonGSave->isEnabled());
  EXPECT_EQ(form->StringGridAgent->rowCount(), 2);
  EXPECT_EQ(Cell(form->StringGridAgent, 1, kAgName), "Δεύτερη");
  // The kSrc constants count rows from 1, while the table's data rows start at 0, hence the - 1 on
  // every direct cell access. StringGridSrcSelectCell takes the constant unshifted. The kAg
  // constants need no such shift; they are used directly as columns.
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcFolder - 1, 0), "/srv/first");
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcStartDate - 1, 0), "01/01/2001");
  ASSERT_EQ(form->ListViewTcp->topLevelItemCount(), 1);
  EXPECT_EQ(form->ListViewTcp->topLevelItem(0)->text(1).toStdString(), "Επιτρέπεται");
  // The station row cannot be edited; the others can.
  EXPECT_FALSE(form->ValueListEditor1->item(kRowStationId, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(form->ValueListEditor1->item(kRowExportTime, 1)->flags() & Qt::ItemIsEditable);

  // One edit each in the general rows, the sources and the TCP list, so the reload below has to
  // discard changes from three tabs.
  form->SetGeneralText(kRowExportTime, "11:00");
  form->StringGridSrcSelectCell(kSrcMove, 0);
  form->TcpEdit1->setText("10");
  form->BitBtnAddClick();
  EXPECT_TRUE(form->ToolButtonGSave->isEnabled());
  form->ToolButtonReClick();
  EXPECT_EQ(form->GeneralText(kRowExportTime), "23:45");
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcMove - 1, 0), "Όχι");
  EXPECT_EQ(form->ListViewTcp->topLevelItemCount(), 1);
  EXPECT_FALSE(form->ToolButtonGSave->isEnabled());
}

TEST_F(PrefFormTest, SaveWritesEveryTabAndOffersTheRestart) {
  form->RefreshAll();
  form->SetGeneralText(kRowExportTime, "07:30");
  // The list is tidied on saving: blanks around an entry go, the empty piece after the last
  // semicolon goes, and ABC is dropped as a repeat of abc because case is ignored. What remains is
  // abc;DEF.
  form->SetGeneralText(kRowExcludeFhm, "abc; DEF ;ABC;");
  // A new company: Add fills a row with the next id, then its VAT number is typed.
  form->PageControl1->setCurrentIndex(1);
  // Add works on the tab that is open, so the tab has to be switched first; the same button adds a
  // source further down.
  form->ToolButtonAddClick();
  ASSERT_EQ(form->StringGridAgent->rowCount(), 3);
  EXPECT_EQ(Cell(form->StringGridAgent, 2, kAgId), "3");
  EXPECT_EQ(Cell(form->StringGridAgent, 2, kAgName), "Νέα εταιρία");
  form->StringGridAgent->item(2, kAgCafm)->setText("222222222");
  EXPECT_EQ(Cell(form->StringGridAgent, 2, kAgChannel), "Δοκιμαστικός");
  // A click on this cell moves to the next channel instead of opening an editor. The text reached
  // here is stored as 2 in OSTRELDEV.
  form->StringGridAgentSelectCell(2, kAgChannel);
  EXPECT_EQ(Cell(form->StringGridAgent, 2, kAgChannel), "Επίσημος (LP)");
  form->StringGridAgentSelectCell(2, kAgSaltmere);
  EXPECT_EQ(Cell(form->StringGridAgent, 2, kAgSaltmere), "NAI");
  // A second source, and a TCP rule.
  form->PageControl1->setCurrentIndex(2);
  form->ToolButtonAddClick();
  ASSERT_EQ(form->StringGridSrc->columnCount(), 2);
  EXPECT_EQ(form->StringGridSrc->horizontalHeaderItem(1)->text().toStdString(), "Πηγή #2");
  form->StringGridSrcSelectCell(kSrcModel, 1);
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcModel - 1, 1), "Εσωτερική βάση Dunmark");
  form->StringGridSrc->item(kSrcFolder - 1, 1)->setText("/srv/second");
  // The four boxes make up one pattern. The third is left empty and becomes 0, and 7x is cut to 7,
  // so the rule is written as 0#10.1-5.0.7, with the range 1-5 kept as typed.
  form->TcpEdit1->setText("10");
  form->TcpEdit2->setText("1-5");
  form->TcpEdit4->setText("7x");
  form->RadioTcpReject->setChecked(true);
  form->BitBtnAddClick();
  // The second click offers the same rule again and must be answered with a message. Rule 2 is
  // then checked in the store.
  form->BitBtnAddClick();
  EXPECT_EQ(boxes.back(), "Ήδη υπάρχει η εγγραφή!");
  EXPECT_TRUE(form->ToolButtonGSave->isEnabled());

  // Clears the message about the duplicate, so that the count below covers only what the save
  // itself shows.
  boxes.clear();
  boxAnswer = IDYES;
  form->ToolButtonGSaveClick();
  ASSERT_EQ(boxes.size(), 1u) << boxes.front();
  EXPECT_EQ(boxes[0], "Πρέπει να επανεκκινήσετε την υπηρεσία, για να λάβει υπόψη τις αλλαγές!\r\nΕπανεκκίνηση τώρα;");
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(form->ToolButtonGSave->isEnabled());
  EXPECT_EQ(Stored("AutoExportTime"), "730");
  EXPECT_EQ(Stored("ExcludeFhm"), "abc;DEF");
  EXPECT_EQ(Stored("MyEnableService"), "0");
  EXPECT_EQ(Stored("StationId"), "77");
  EXPECT_EQ(Scalar("SELECT OSTRELDEV FROM myagent WHERE AGENTID=3"), "2");
  EXPECT_EQ(Scalar("SELECT USESALTMERE FROM myagent WHERE AGENTID=3"), "1");
  // From the second source on, the value names carry a number one lower than the column heading:
  // "Πηγή #2" is stored under EafdssImportPath1.
  EXPECT_EQ(Stored("EafdssImportPath1"), "/srv/second");
  EXPECT_EQ(Stored("EafdssImportModel1"), "0");
  EXPECT_EQ(Rule("1"), "1#192.168.1.*");
  EXPECT_EQ(Rule("2"), "0#10.1-5.0.7");
  // The save also updates the settings held in memory, so the running program sees 730 without
  // reading the store again.
  EXPECT_EQ(MyGlobal.AutoExportTime, 730);

  const std::string path = std::string(QB_BINARY_DIR) + "/ostrel_preferences.png";
  // The tab and size are fixed so the picture shows the general rows at the same size on every
  // run. The picture is only written out, not compared with another.
  form->PageControl1->setCurrentIndex(0);
  form->resize(700, 380);
  ASSERT_TRUE(windowfit::SavePicture(form.get(), path));
}

TEST_F(PrefFormTest, CompanyErrorStopsAfterTheGeneralValues) {
  form->RefreshAll();
  form->SetGeneralText(kRowExportTime, "08:15");
  // Eight digits, one short of the seeded VAT numbers. The save runs in the order general values,
  // companies, sources, rules, and this stops it at the second step.
  form->StringGridAgent->item(1, kAgCafm)->setText("12345678");
  form->StringGridSrc->item(kSrcFolder - 1, 0)->setText("/srv/changed");
  // An empty list would remove the stored rule if the save got that far, so finding rule 1 still
  // stored proves the early stop.
  form->ListViewTcp->clear();
  boxes.clear();
  form->ToolButtonGSaveClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Ακατάλληλο ΑΦΜ: 12345678");
  EXPECT_EQ(Stored("AutoExportTime"), "815");  // the general values stay written
  EXPECT_EQ(Stored("EafdssImportPath"), "/srv/first");
  EXPECT_EQ(Rule("1"), "1#192.168.1.*");
  EXPECT_EQ(restarts, 0);
  // Unsaved edits remain after a stopped save, so Save has to stay available for another try.
  EXPECT_TRUE(form->ToolButtonGSave->isEnabled());

  // A bad source date ends the save before the rules too.
  form->StringGridAgent->item(1, kAgCafm)->setText("111111111");
  // February has no 31st. The companies are valid again, so the save now passes them and stops at
  // the sources; the rule list on screen is still empty, which keeps the check on rule 1
  // meaningful.
  form->StringGridSrc->item(kSrcStartDate - 1, 0)->setText("31-02-2024");
  boxes.clear();
  form->ToolButtonGSaveClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Λάθος μορφή ημερομηνίας!");
  EXPECT_EQ(Rule("1"), "1#192.168.1.*");
}

TEST_F(PrefFormTest, ToolbarFollowsTheTabAndActsOnTheSelection) {
  form->RefreshAll();
  EXPECT_FALSE(form->ToolButtonAdd->isEnabled());
  // Changing the tab is what sets the toolbar's buttons, through PageControl1Change.
  form->PageControl1->setCurrentIndex(1);
  EXPECT_TRUE(form->ToolButtonTest->isEnabled());
  EXPECT_TRUE(form->ToolButtonStar->isEnabled());
  form->PageControl1->setCurrentIndex(3);
  EXPECT_FALSE(form->ToolButtonStar->isEnabled());
  EXPECT_TRUE(form->ToolButtonDel->isEnabled());

  // Companies: Star and Del need exactly one selected row.
  form->PageControl1->setCurrentIndex(1);
  // With no row selected, Star must beep and change nothing. The beep count is cumulative, so the
  // 2 expected further down also shows that the company actions in between did not beep.
  form->StringGridAgent->clearSelection();
  form->ToolButtonStarClick();
  EXPECT_EQ(prompts.beeps, 1);
  SelectAgentRow(1);
  form->StringGridAgent->item(1, kAgDevices)->setText("A1");
  form->ToolButtonStarClick();
  // Star replaces the device list already in the cell, here A1, rather than adding to it.
  EXPECT_EQ(Cell(form->StringGridAgent, 1, kAgDevices), "ALL");
  boxAnswer = IDYES;
  form->ToolButtonDelClick();
  // Deleting a company reaches the table at once after the confirmation, without waiting for Save.
  // Row 1 still shows id 2, but its VAT number is empty.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myagent WHERE AGENTID=2"), 0);
  EXPECT_EQ(Cell(form->StringGridAgent, 1, kAgId), "2");
  EXPECT_EQ(Cell(form->StringGridAgent, 1, kAgCafm), "");

  // Sources: a single source cannot be deleted.
  form->PageControl1->setCurrentIndex(2);
  form->StringGridSrc->setCurrentCell(0, 0);
  form->ToolButtonDelClick();
  EXPECT_EQ(prompts.beeps, 2);

  // TCP: the selected rule goes.
  form->PageControl1->setCurrentIndex(3);
  form->ListViewTcp->setCurrentItem(form->ListViewTcp->topLevelItem(0));
  form->ToolButtonDelClick();
  EXPECT_EQ(form->ListViewTcp->topLevelItemCount(), 0);
}

TEST_F(PrefFormTest, RowEditorsAndSourceCells) {
  form->RefreshAll();
  QTableWidget* grid = form->ValueListEditor1;
  // Asks the grid's delegate for the editor of a row directly, without opening it on screen. The
  // caller owns the widget, which is freed before the form because the pointers are local to the
  // test.
  auto editor = [grid](int row) {
    return std::unique_ptr<QWidget>(
        grid->itemDelegate()->createEditor(grid->viewport(), QStyleOptionViewItem(), grid->model()->index(row, 1)));
  };
  EXPECT_EQ(editor(kRowStationId), nullptr);
  auto list = editor(1);
  auto* box = qobject_cast<QComboBox*>(list.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 4);
  EXPECT_FALSE(box->isEditable());  // only the list's entries can be chosen
  auto time = editor(kRowExportTime);
  auto* edit = qobject_cast<QLineEdit*>(time.get());
  ASSERT_TRUE(edit && edit->validator());
  QString text = "2a:00";
  int pos = 0;
  // Invalid, unlike Intermediate, means the text cannot become right by typing on, so the line
  // edit refuses the letter as it is typed.
  EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Invalid);
  text = "23:45";
  EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Acceptable);

  // Source cells: the model runs through its list, the date picker writes its date, the CSV profile goes
  // to the next alias.
  db->exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, 'MyCsvAlias', 'Πρώτο')");
  // Ids 1 to 3 have no alias, so the click must jump from 0 to 4. The cell shows the id plus one,
  // "5 Πέμπτο", while the store gets the id itself, 4.
  db->exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (4, 'MyCsvAlias', 'Πέμπτο')");
  // The aliases are read during a load, so rows inserted afterwards show up only after another
  // one.
  form->RefreshAll();
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcCsvProfile - 1, 0), "1 Πρώτο");
  form->StringGridSrcSelectCell(kSrcCsvProfile, 0);
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcCsvProfile - 1, 0), "5 Πέμπτο");
  for (int i = 0; i < 4; ++i) form->StringGridSrcSelectCell(kSrcModel, 0);
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcModel - 1, 0), "Κατάλογος δίσκου Dunmark");
  form->StringGridSrcSelectCell(kSrcStartDate, 0);
  EXPECT_EQ(form->DateTimePickerH->date(), QDate(2001, 1, 1));
  // Setting the date fires the picker's change handler, which writes into the source cell clicked
  // last; without the click above there would be no target cell.
  form->DateTimePickerH->setDate(QDate(2024, 2, 29));
  EXPECT_EQ(Cell(form->StringGridSrc, kSrcStartDate - 1, 0), "29/02/2024");
  form->StringGridSrcSelectCell(kSrcFolder, 0);
  // isHidden() reports an explicit hide. isVisible() would be false here in any case, since the
  // window itself is never shown.
  EXPECT_TRUE(form->DateTimePickerH->isHidden());
  form->N_OPENDIRClick();
  EXPECT_EQ(boxes.back(), "Ο φάκελος δεν υπάρχει: /srv/first");
  form->N1Click();
  EXPECT_EQ(boxes.back(), "Δεν υποστηρίζεται!");
  ASSERT_TRUE(form->ToolButtonGSave->isEnabled());
  boxAnswer = IDNO;
  form->ToolButtonGSaveClick();
  // 29/02/2024 is written as yymmdd, giving 240229.
  EXPECT_EQ(Stored("EafdssImportDate1"), "240229");
  EXPECT_EQ(Stored("CsvProfile"), "4");
  EXPECT_EQ(Stored("EafdssImportModel"), "1");
  EXPECT_EQ(restarts, 0);  // the restart was declined
}

TEST_F(PrefFormTest, ANewDatabaseGetsItsTablesBeforeTheCompanies) {
  form->RefreshAll();
  const std::string fresh = *root / "fresh.db3";
  // A plain file path serves as the connection text of an SQLite database. The general values are
  // saved first, so by the time the companies are written the connection already points to this
  // new file.
  form->SetGeneralText(kRowConnection, fresh);
  form->ToolButtonGSaveClick();
  ASSERT_EQ(boxes.size(), 1u) << boxes.front();  // only the restart question
  cSQLITE3 check("check", cDBCONNECTION(fresh), true);
  check.prepare("SELECT COUNT(*) FROM myagent");
  ASSERT_TRUE(check.stepQuery());
  // Both companies on screen were loaded from the old database and are now written to the new one.
  EXPECT_EQ(check.getColumnTextAt(0), "2");
  EXPECT_EQ(Stored("OstrelConnectionString"), fresh);
}

TEST_F(PrefFormTest, CompanyCellsEditedThroughTheListDialog) {
  form->RefreshAll();
  // Inserted after the load and still offered by the dialog, so the profiles are read when the
  // cell is clicked, unlike the CSV aliases.
  db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (2, 'PROFINAME', 'Χονδρική')");
  // The dialog is modal: the timer answers it as the operator would, with its own save button.
  auto answer = [this](const std::function<void()>& act) {
    QTimer::singleShot(0, form->ListEditForm, [this, act] {
      act();
      form->ListEditForm->ToolButtonSaveClick();
    });
  };
  form->StringGridAgent->item(0, kAgDevices)->setText("B2; a1 ");
  answer([] {});
  form->StringGridAgentSelectCell(0, kAgDevices);
  // The dialog gives the list back without blanks but in the typed order. Only the save sorts it,
  // ignoring case, which is why the table holds a1;B2 although a capital B comes before a small a
  // in plain character order.
  EXPECT_EQ(Cell(form->StringGridAgent, 0, kAgDevices), "B2;a1");
  EXPECT_TRUE(form->ToolButtonGSave->isEnabled());
  answer([this] {
    QTreeWidget* list = form->ListEditForm->ListView1;
    list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
  });
  form->StringGridAgentSelectCell(0, kAgProfExp);
  // The number before the name is the profile id itself, not the id plus one as in the CSV column.
  EXPECT_EQ(Cell(form->StringGridAgent, 0, kAgProfExp), "2 Χονδρική");
  boxAnswer = IDNO;
  form->ToolButtonGSaveClick();
  EXPECT_EQ(Scalar("SELECT EAFDSS FROM myagent WHERE AGENTID=1"), "a1;B2");
  EXPECT_EQ(Scalar("SELECT PROFEXPID FROM myagent WHERE AGENTID=1"), "2");
}

TEST_F(PrefFormTest, LockedForAUserWithoutAdministratorRights) {
  env->IsAdmin = false;
  // Typed in capitals on purpose: the company belongs to "anna", so its row appears only if user
  // names are compared without regard to case.
  env->UserName = "ANNA";
  form->LockSettings();
  form->RefreshAll();
  EXPECT_FALSE(form->TabSheetGen->isEnabled());
  EXPECT_FALSE(form->TabSheetUsers->isEnabled());
  EXPECT_FALSE(form->TabSheetSrc->isEnabled());
  EXPECT_FALSE(form->ToolBar2->isEnabled());
  // The TCP page stays enabled, but with the whole toolbar off its list cannot be saved from
  // there.
  EXPECT_TRUE(form->TabSheetTcp->isEnabled());
  ASSERT_EQ(form->StringGridAgent->rowCount(), 1);
  EXPECT_EQ(Cell(form->StringGridAgent, 0, kAgName), "Πρώτη");
}

TEST_F(PrefFormTest, TheMainWindowsMenuOpensItLockedForOthers) {
  env->IsAdmin = false;
  env->UserName = "anna";
  TForm1 main;
  ASSERT_NE(main.OstrelPrefForm, nullptr);
  QAction* item = nullptr;
  for (QAction* menu : main.menuBar()->actions()) {
    for (QAction* a : menu->menu()->actions())
      if (a->text() == QString::fromUtf8("Προτιμήσεις")) item = a;
  }
  ASSERT_NE(item, nullptr);
  std::string shownStation;
  // The timer is set before the menu item is triggered, since trigger() blocks until the window
  // closes. No RefreshAll() is called here, so reading 77 shows that the show itself loaded the
  // settings.
  QTimer::singleShot(0, main.OstrelPrefForm, [&] {
    shownStation = main.OstrelPrefForm->GeneralText(kRowStationId);
    main.OstrelPrefForm->reject();
  });
  item->trigger();  // shows it modally until the timer closes it
  EXPECT_EQ(shownStation, "77");
  EXPECT_FALSE(main.OstrelPrefForm->ToolBar2->isEnabled());
  EXPECT_FALSE(main.OstrelPrefForm->TabSheetGen->isEnabled());
  // "Ανάγνωση" of a source opens the main window's folder reader on that source's folder.
  ASSERT_TRUE(main.OstrelPrefForm->ShowTaxSourceReader);
  EXPECT_TRUE(main.OstrelPrefForm->ShowTaxSourceReader(*root / "source"));
  ASSERT_NE(main.TaxSourceReader, nullptr);
  EXPECT_TRUE(main.TaxSourceReader->isVisible());
  EXPECT_EQ(main.TaxSourceReader->folder, *root / "source");
}

// "Ανάγνωση" while Preferences is open: the reader takes the operator's clicks there and then (a click
// through the window system, which a modal window would block), and Start reads the folder.
TEST_F(PrefFormTest, TheFolderReaderWorksWhilePreferencesIsOpen) {
  TForm1 main;
  bool started = false, finished = false;
  QTimer::singleShot(0, main.OstrelPrefForm, [&] {
    ASSERT_TRUE(main.OstrelPrefForm->ShowTaxSourceReader(*root / "source"));
    TFormReadTaxSource* reader = main.TaxSourceReader;
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(reader));
    QObject::connect(reader->BitBtnStart, &QPushButton::clicked, [&] { started = true; });
    // The click goes to the window and not to the button, so the button's centre has to be
    // converted to window coordinates.
    const QPoint at = reader->BitBtnStart->mapTo(reader, reader->BitBtnStart->rect().center());
    QTest::mouseClick(reader->windowHandle(), Qt::LeftButton, {}, at);
    // Start enabled with Stop disabled is the reader at rest; together with started it tells that
    // a reading was begun and has ended.
    finished = reader->BitBtnStart->isEnabled() && !reader->BitBtnStop->isEnabled();
    main.OstrelPrefForm->reject();
  });
  main.OstrelPrefForm->exec();
  EXPECT_TRUE(started);
  EXPECT_TRUE(finished);
}

TEST_F(PrefFormTest, AddressPresetsAndConnectionActions) {
  form->RefreshAll();
  // PresetClick() fills the row whose address menu is open. No menu is opened here, so the row is
  // set by hand.
  form->UrlRow = kRowProviderDevUrl;
  form->PresetClick(1);
  EXPECT_EQ(form->GeneralText(kRowProviderDevUrl), ProviderPreset(1, true));
  EXPECT_TRUE(form->ToolButtonGSave->isEnabled());
  form->EditConnectionString = [](std::string& text) {
    text = "host=db.example dbname=ostrel";
    return true;
  };
  form->N_MakeClick();
  EXPECT_EQ(form->GeneralText(kRowConnection), "host=db.example dbname=ostrel");
  // The connection test uses the text in the row, so the made-up host is first replaced by the
  // stored connection that works.
  form->ToolButtonReClick();
  form->N_TestClick();
  EXPECT_EQ(boxes.back(), kConnectionTestPassed);
  // An empty row (the default local database) gets an answer too, naming what it tested.
  form->SetGeneralText(kRowConnection, "");
  boxes.clear();
  form->N_TestClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes.back().find("προεπιλεγμένη τοπική βάση"), std::string::npos) << boxes.back();
  EXPECT_NE(boxes.back().find(kRecordsDbFile), std::string::npos) << boxes.back();
  // The backup works on the stored connection, whatever the row shows.
  form->SetGeneralText(kRowConnection, "host=db.example dbname=ostrel");
  prompts.picked = *root / "saved.zip";
  form->BAK1Click();
  EXPECT_EQ(boxes.back(), "Ολοκληρώθηκε!");
  // The picked name ends in .zip, yet the backup is saved with the extension .bak.
  EXPECT_TRUE(std::filesystem::exists(*root / "saved.bak"));

  // The PHP test runs the stored program, not the one typed in the row.
  std::filesystem::create_directories(env->InstallDir + "/web");
  const std::string php = *root / "php";
  // A small script plays the PHP program and prints one line. The message shows that output, a
  // blank line and the verdict.
  WriteWholeFile(php, "#!/bin/sh\nprintf 'curl\\n'\n");
  std::filesystem::permissions(php, std::filesystem::perms::owner_all);
  MyGlobal.PhpExePath = php;
  // No program exists at this path, so getting the script's output proves that the row's text was
  // not used.
  form->SetGeneralText(kRowPhpExe, *root / "typed/php");
  form->NTestPhpClick();
  EXPECT_EQ(boxes.back(), "curl\n\nΕΝΤΑΞΕΙ!");
}

}  // namespace

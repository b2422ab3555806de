// The import-profile and CSV-profile windows on real widgets over a seeded records database.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QValidator>
#include <memory>
#include <fstream>

#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "desktop/dialogs/csv_form.h"
#include "desktop/dialogs/import_form.h"
#include "qtcommon/window_fit_check.h"
#include "tests/support/records_db.h"

namespace {

// The number is part of the text, so a test that compares against it must leave the country empty
// in the profile numbered 1.
const std::string kCountryRefused =
    "Το πεδίο «Χώρα παραλήπτη» του προφίλ #1 δεν έχει χώρα της λίστας: επιλέξτε χώρα. Δεν αποθηκεύτηκε τίποτα.";

// The tests call the click handlers directly, so a handler runs even when its button is disabled.
// Rows and triggers must be in the database before the window loads its profiles.
class ProfileFormsTest : public RecordsDbTest {
 protected:
  // Only inserts, one row for each parameter, so a test gives each pair of id and name once.
  void Row(int id, const std::string& name, const std::string& value) {
    db->prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (?, ?, ?)");
    db->bindParams({cPARAMDB2(id), cPARAMDB2(name), cPARAMDB2(value)});
    db->stepDo();
  }
  // A trigger past the dialect that refuses the value.
  void Refuse(const std::string& table, const std::string& value) {
    // The trigger is stored in the database file, so it also stops inserts made through the
    // fixture's own connection. Rows with other values still go in. The value is spliced into the
    // SQL text, so it may hold no single quote.
    cDBCONNECTION plain;
    plain.text = root->Path() + "/records.db3";
    cSQLITE3("test", plain, true)
        .exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN NEW.PVALUE = '" + value +
              "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // Finds the first row of a document type with no series (column 2 empty) and returns it counted
  // from 1, as StringGridDocSelectCell takes it; item() counts from 0, hence the "- 1" in the
  // tests. Gives -1 when there is no such row.
  static int GridRow(const TImportForm& f, int type) {
    for (int r = 0; r < f.StringGridDoc->rowCount(); ++r) {
      if (f.StringGridDoc->item(r, 0)->text() == QString::number(type) && f.StringGridDoc->item(r, 2)->text().isEmpty())
        return r + 1;
    }
    return -1;
  }
  // A test sets input, selected or picked before the call that will ask, and reads selectCaptions
  // and beeps afterwards.
  cSCRIPTEDPROMPTS prompts;
};

// Profile numbers are kept for good: after #2 is deleted, #3 is still #3 and the next new profile
// is #4, not the freed 2.
TEST_F(ProfileFormsTest, ImportFormTabsDeleteAddAndSave) {
  for (int id : {1, 2, 3}) {
    Row(id, "PROFINAME", "P" + std::to_string(id));
    Row(id, "CPARTCOUNTRY", "GR");
  }
  TImportForm f;
  f.LoadProfiles();
  ASSERT_EQ(f.TabControl1->count(), 3);
  EXPECT_EQ(f.TabControl1->tabText(2).toStdString(), "Προφίλ #3");
  EXPECT_EQ(f.ValueListEditorGen->item(0, 1)->text().toStdString(), "P1");
  EXPECT_FALSE(f.ToolButtonOk->isEnabled());
  f.TabControl1->setCurrentIndex(1);
  EXPECT_EQ(f.ValueListEditorGen->item(0, 1)->text().toStdString(), "P2");
  f.ToolButtonDelPClick();
  EXPECT_EQ(f.TabControl1->count(), 2);
  EXPECT_EQ(f.TabControl1->tabText(f.TabControl1->currentIndex()).toStdString(), "Προφίλ #1");
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile WHERE PROFILEID=2"), 2);  // gone only with the Save
  f.ToolButtonOkClick();
  EXPECT_FALSE(f.ToolButtonOk->isEnabled());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile WHERE PROFILEID=2"), 0);
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=3 AND PNAME='PROFINAME'"), "P3");
  // A new profile copied from #1: its name is empty and rows 2, 7 and 8 get the new defaults.
  prompts.input = "1";
  f.ToolButtonAddPClick();
  EXPECT_EQ(f.TabControl1->tabText(f.TabControl1->currentIndex()).toStdString(), "Προφίλ #4");
  EXPECT_EQ(f.ValueListEditorGen->item(0, 1)->text().toStdString(), "");
  EXPECT_EQ(f.ValueListEditorGen->item(1, 1)->text().toStdString(), "0");
  EXPECT_FALSE(f.ToolButtonOk->isEnabled());
  // The button is disabled for an untouched new profile, but the handler called directly still
  // writes its rows.
  f.ToolButtonOkClick();
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=4 AND PNAME='PROC173'"), "0");
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=4 AND PNAME='CPARTCOUNTRY'"), "GR");
}

// The window opens on every parameter whole: no row cut at the bottom, none behind a scroll bar.
TEST_F(ProfileFormsTest, ImportFormOpensWithEveryParameterWhole) {
  Row(1, "PROFINAME", "P1");
  Row(1, "CPARTCOUNTRY", "GR");
  TImportForm f;
  f.show();
  // Row positions and scroll bars are settled only once the window is laid out, so the checks wait
  // for it and stop here if it never shows.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QTableWidget* table = f.ValueListEditorGen;
  EXPECT_EQ(table->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
  for (int r = 0; r < table->rowCount(); ++r) {
    // visualRect is in viewport coordinates, so a row cut by a single pixel at the bottom is not
    // contained. Column 0 is enough, since the cells of a row share its height.
    const QRect cell = table->visualRect(table->model()->index(r, 0));
    EXPECT_TRUE(table->viewport()->rect().contains(cell)) << r << " " << table->item(r, 0)->text().toStdString() << " vp " << table->viewport()->height() << " cell " << cell.bottom() << " win " << f.height();
  }
  EXPECT_TRUE(windowfit::SavePicture(&f, std::string(QB_BINARY_DIR) + "/ostrel_import_profiles_opened.png"));
}

// The trigger refuses the new name in the middle of the save. The old name and the count of 2 show
// that a failed save leaves the table as it was, so rows changed before the failure must be taken
// back.
TEST_F(ProfileFormsTest, ImportFormSaveFailureKeepsTheTableAndTheSaveButton) {
  Row(1, "PROFINAME", "old");
  Row(1, "CPARTCOUNTRY", "GR");
  Refuse("myprofile", "new");
  TImportForm f;
  f.LoadProfiles();
  f.ValueListEditorGen->item(0, 1)->setText("new");
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  f.ToolButtonOkClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Σφάλμα βάσης δεδομένων: ", 0), 0u);
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=1 AND PNAME='PROFINAME'"), "old");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile"), 2);
}

TEST_F(ProfileFormsTest, ImportFormCountryPickAndBranchDigits) {
  Row(1, "CPARTCOUNTRY", "GR");
  TImportForm f;
  f.LoadProfiles();
  prompts.selected = "(κενό)";
  f.ValueListEditorGenEditButtonClick();
  EXPECT_EQ(f.ValueListEditorGen->item(kCountryRow, 1)->text().toStdString(), "");
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  EXPECT_EQ(prompts.selectCaptions.back(), "Χώρα παραλήπτη");
  f.ToolButtonOkClick();  // the empty country cannot be collected: nothing is saved
  EXPECT_EQ(boxes.front(), kCountryRefused);
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PNAME='CPARTCOUNTRY'"), "GR");
  QAbstractItemDelegate* delegate = f.ValueListEditorGen->itemDelegateForColumn(1);
  for (int row : {1, 7}) {
    // The digit limit sits in the validator of the cell's editor, so the test makes an editor by
    // hand; setText on the item would go past it.
    std::unique_ptr<QWidget> editor(
        delegate->createEditor(f.ValueListEditorGen->viewport(), {}, f.ValueListEditorGen->model()->index(row, 1)));
    auto* line = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(line, nullptr);
    QString text = "123456";
    int pos = 0;
    // Invalid, unlike Intermediate, means that a sixth digit cannot even be typed.
    EXPECT_EQ(line->validator()->validate(text, pos), QValidator::Invalid) << row;
    text = "12345";
    EXPECT_EQ(line->validator()->validate(text, pos), QValidator::Acceptable) << row;
  }
}

// The demo's profile 1 has no country. A save refused for that writes nothing, keeps the edit on screen and
// Save enabled, and names the field in Greek; the edited tab is not left either. With a country chosen the
// same edit is saved.
TEST_F(ProfileFormsTest, ImportFormSaveRefusedForTheCountryKeepsTheEdit) {
  Row(1, "PROFINAME", "P1");
  Row(2, "PROFINAME", "P2");
  Row(2, "CPARTCOUNTRY", "GR");
  TImportForm f;
  f.LoadProfiles();
  f.PageControl1->setCurrentWidget(f.TabSheetDoc);
  const int r161 = GridRow(f, 161);
  prompts.selected = "3 Μετρητά";
  f.StringGridDocSelectCell(r161, 6);
  // Looks the row up on every call instead of keeping the item, so it still reads the right cell
  // if the grid has been filled again in between.
  const auto payment = [&] { return f.StringGridDoc->item(GridRow(f, 161) - 1, 6)->text().toStdString(); };
  const std::string rowsBefore = Scalar("SELECT COUNT(*) FROM myprofile");
  f.ToolButtonOkClick();
  EXPECT_EQ(boxes, std::vector<std::string>{kCountryRefused});
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  EXPECT_EQ(payment(), "3 Μετρητά");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM myprofile"), rowsBefore);
  // Leaving the edited tab meets the same refusal: a second box appears and the index goes back to
  // 0.
  f.TabControl1->setCurrentIndex(1);
  EXPECT_EQ(f.TabControl1->currentIndex(), 0);
  EXPECT_EQ(payment(), "3 Μετρητά");
  EXPECT_EQ(boxes.size(), 2u);

  f.ValueListEditorGen->item(kCountryRow, 1)->setText("GR");
  boxes.clear();
  f.ToolButtonOkClick();
  // The streamed text is built only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_FALSE(f.ToolButtonOk->isEnabled());
  // The cell shows "3 Μετρητά", but only the code 3 is stored, under a name that ends in the
  // document type 161.
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=1 AND PNAME='MYPAYTYPE161'"), "3");
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=1 AND PNAME='CPARTCOUNTRY'"), "GR");
}

// Runs on an empty myprofile table, for which the window still offers a tab for #1. The steps
// build on each other: the selection, series and payment set early are used further down.
TEST_F(ProfileFormsTest, ImportFormGridCommandsThroughTheWindow) {
  TImportForm f;
  f.LoadProfiles();
  EXPECT_EQ(f.TabControl1->tabText(0).toStdString(), "Προφίλ #1");
  // Grid buttons work on the documents page only.
  f.ToolButtonFillClick();
  f.ToolButtonExpClick();
  EXPECT_EQ(prompts.beeps, 2);
  // This command answers with a box where the two before it beep. Comparing the whole list also
  // shows that those two opened no box.
  f.ToolButtonLNotClick();
  EXPECT_EQ(boxes, std::vector<std::string>{"Επιλέξτε πρώτα το Tab [Αντιστοίχιση]!"});
  f.PageControl1->setCurrentWidget(f.TabSheetDoc);
  const int r161 = GridRow(f, 161);
  prompts.selected = "3 Μετρητά";
  f.StringGridDocSelectCell(r161, 6);
  EXPECT_EQ(f.StringGridDoc->item(r161 - 1, 6)->text().toStdString(), "3 Μετρητά");
  EXPECT_EQ(prompts.selectCaptions.back(), "Μέθοδος πληρωμής");
  EXPECT_TRUE(f.ToolButtonOk->isEnabled());
  // Ctrl+A selects every row; Ctrl+Shift+A does not.
  f.StringGridDoc->clearSelection();
  QTest::keyClick(f.StringGridDoc, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(f.StringGridDoc->selectedRanges().isEmpty());
  QTest::keyClick(f.StringGridDoc, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(f.StringGridDoc->selectedRanges().size(), 1);
  EXPECT_EQ(f.StringGridDoc->selectedRanges()[0].rowCount(), f.StringGridDoc->rowCount());
  // Every row is still selected from Ctrl+A, the one of type 999 among them. The same selection is
  // why the first EditSeries call below is refused.
  f.ApplyProcessing("NAI");
  EXPECT_EQ(f.StringGridDoc->item(GridRow(f, 999) - 1, 3)->text().toStdString(), "NAI");
  // A series needs exactly one row.
  f.EditSeries(false);
  EXPECT_EQ(boxes.back(), "Πρέπει να επιλέξετε μια σειρά!");
  f.SelectGridRows(r161, r161);
  prompts.input = "A";
  f.EditSeries(false);
  // With its series filled, this row no longer matches GridRow, so the later steps search by the
  // payment instead.
  EXPECT_EQ(f.StringGridDoc->item(r161 - 1, 2)->text().toStdString(), "A");
  // Export and import through the pickers.
  prompts.picked = root->Path() + "/profile";
  f.ToolButtonExpClick();
  // The picked path has no extension, and the export adds ".csv" to it. The import further down is
  // given the full name.
  std::ifstream exported(prompts.picked + ".csv", std::ios::binary);
  ASSERT_TRUE(exported.good());
  // The payment taken away in the window after the export: the import brings the file's back.
  const auto paymentRow = [&] {
    for (int r = 0; r < f.StringGridDoc->rowCount(); ++r)
      if (f.StringGridDoc->item(r, 6)->text() == QString::fromUtf8("3 Μετρητά")) return r + 1;
    return -1;
  };
  ASSERT_GT(paymentRow(), 0);
  prompts.selected = "(κενό)";
  // Each pass empties the first row that still holds the payment. The limit of 5 ends the loop if
  // a pick has no effect, and the check after it then fails the test.
  for (int i = 0; i < 5 && paymentRow() > 0; ++i) f.StringGridDocSelectCell(paymentRow(), 6);  // 161 and 161-A
  ASSERT_EQ(paymentRow(), -1);
  // Earlier refusals are still in boxes, so the import is checked for adding none, not for an
  // empty list.
  const std::size_t boxesBefore = boxes.size();
  prompts.picked += ".csv";
  f.ToolButtonImpClick();
  EXPECT_EQ(boxes.size(), boxesBefore);
  const int back = paymentRow();
  ASSERT_GT(back, 0);
  EXPECT_EQ(f.StringGridDoc->item(back - 1, 0)->text().toStdString(), "161");
}

TEST_F(ProfileFormsTest, CsvFormAddSavePreviewAndColumnPick) {
  TCsvForm f;
  f.RefreshData();
  // With nothing saved the window still starts with one tab. Captions count from 1 but PROFILEID
  // from 0, so the tab "2# " is saved as PROFILEID 1.
  ASSERT_EQ(f.TabControl1->count(), 1);
  EXPECT_EQ(f.TabControl1->tabText(0).toStdString(), "1# ");
  EXPECT_FALSE(f.BitBtnSave->isEnabled());
  f.BitBtnAddClick();
  ASSERT_EQ(f.TabControl1->count(), 2);
  EXPECT_EQ(f.TabControl1->tabText(1).toStdString(), "2# 2");
  EXPECT_FALSE(f.BitBtnSave->isEnabled());  // adding alone is no change
  f.EditAlias->setText("Πωλήσεις");
  EXPECT_EQ(f.TabControl1->tabText(1).toStdString(), "2# Πωλήσεις");
  const std::string file = root->Path() + "/in.csv";
  std::ofstream(file, std::ios::binary) << "1;2;3\nα;β;γ\n";
  f.EditFile->setText(QString::fromStdString(file));
  f.ComboBoxHdr->setCurrentIndex(1);
  // A source that writes "1.234,56": its mark is the profile's.
  f.RadioButtonMarkComma->click();
  EXPECT_TRUE(f.BitBtnSave->isEnabled());
  f.BitBtnSaveClick();
  EXPECT_FALSE(f.BitBtnSave->isEnabled());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myascii"), 18);
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myascii WHERE PROFILEID=1 AND PNAME='MyCsvAlias'"), "Πωλήσεις");
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myascii WHERE PROFILEID=1 AND PNAME='MyCsvDecimal'"), ",");
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myascii WHERE PROFILEID=0 AND PNAME='MyCsvDecimal'"), "");
  // Going back and forth shows that each tab keeps its own mark: the empty stored value selects
  // RadioButtonMarkFile, "," selects RadioButtonMarkComma.
  f.TabControl1->setCurrentIndex(0);
  EXPECT_TRUE(f.RadioButtonMarkFile->isChecked());
  f.TabControl1->setCurrentIndex(1);
  EXPECT_TRUE(f.RadioButtonMarkComma->isChecked());
  f.BitBtnViewClick();
  ASSERT_EQ(f.ListView1->columnCount(), 3);
  // With ComboBoxHdr at 1 the file's first line, 1;2;3, gives the field of each column, which is
  // why a click on a column is refused below.
  EXPECT_EQ(f.ListView1->headerItem()->text(0).toStdString(), "1# ΑΦΜ Εκδότη");
  EXPECT_EQ(f.ListView1->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0);  // the header line
  EXPECT_EQ(f.LabelProgress->text().toStdString(), "2 γραμμές");
  f.ListView1ColumnClick(1);
  EXPECT_EQ(boxes.back(), "Αυτόματη επικεφαλίδα: δεν αλλάζει!");
  f.ComboBoxHdr->setCurrentIndex(0);
  f.EditField->setText("1;2;3");
  f.BitBtnViewClick();
  prompts.selected = "5 Ημερομηνία (YYYY-MM-DD/ YYYYMMDD/ YYMMDD/ YYYYMMDDhhmm)";
  f.ListView1ColumnClick(1);
  // Columns count from 0, so picking field 5 for column 1 turns 1;2;3 into 1;5;3, written back
  // with a closing semicolon.
  EXPECT_EQ(f.EditField->text().toStdString(), "1;5;3;");
  EXPECT_EQ(prompts.selectCaptions.back(), "Πεδία ascii");
  f.ButtonSTxtClick();
  f.Label4Click();
  EXPECT_EQ(boxes.back(), "Πλήθος πεδίων: 23");
  f.ListView1->setCurrentItem(nullptr);
  f.ListView1DblClick();
  EXPECT_EQ(prompts.beeps, 1);
  // Closing with unsaved changes asks; No keeps the window.
  boxAnswer = IDNO;
  // The header choice and the field list were changed after the last save, so there is something
  // to lose. False means that the window stays open.
  EXPECT_FALSE(f.FormClose());
  EXPECT_EQ(boxes.back(), "Υπάρχουν μεταβολές που δεν σώθηκαν!\r\nΣυνέχεια;");
}

// CsvProfile is the profile's position counted from 0, so 2 means the third tab. Deleting the
// second tab moves the third to position 1, and the source at index 2, shown as #3, no longer
// matches; hence the question before the delete.
TEST_F(ProfileFormsTest, CsvFormWarnsBeforeADeleteReTargetsSources) {
  // MyGlobal outlives the test, so its sources are put back at the end.
  const auto saved = MyGlobal.ImportSources;
  MyGlobal.ImportSources.assign(3, MYIMPORTSRC());
  MyGlobal.ImportSources[2].EafdssImportModel = 2;
  MyGlobal.ImportSources[2].CsvProfile = 2;
  TCsvForm f;
  f.RefreshData();
  f.BitBtnAddClick();
  f.BitBtnAddClick();
  f.TabControl1->setCurrentIndex(1);
  boxAnswer = IDNO;
  f.BitBtnDelClick();
  EXPECT_EQ(f.TabControl1->count(), 3);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().rfind("Οι πηγές #3 ", 0), 0u);
  boxAnswer = IDYES;
  f.BitBtnDelClick();
  EXPECT_EQ(f.TabControl1->count(), 2);
  // The profile with alias 3 has moved up to number 2: CSV profiles are renumbered by a delete,
  // while import profiles keep their numbers.
  EXPECT_EQ(f.TabControl1->tabText(1).toStdString(), "2# 3");
  EXPECT_TRUE(f.BitBtnSave->isEnabled());
  MyGlobal.ImportSources = saved;
}

TEST_F(ProfileFormsTest, CsvFormImportsThroughTheLoaderWithProgress) {
  const auto saved = MyGlobal.ImportSources;
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
  // The agent's PROFILEID 1 leads to the import profile that the Row calls below fill with the
  // settings for type 173.
  db->exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, PROFILEID) VALUES (3, 'Εταιρεία', '099999999', 1)");
  Row(1, "PROC173", "1");
  Row(1, "MYDOCID173", "1.1");
  Row(1, "MYPAYTYPE173", "5");  // the file's lines name no payment method
  TCsvForm f;
  f.RefreshData();
  const std::string file = std::string(QB_TESTDATA_DIR) + "/csv/invoices_utf8_header.csv";
  f.EditFile->setText(QString::fromStdString(file));
  f.ComboBoxHdr->setCurrentIndex(1);
  f.BitBtnOkClick();
  EXPECT_EQ(boxes.back(), "Η εισαγωγή τελείωσε: αποθηκεύτηκαν 3 εγγραφές, παραλείφθηκαν 0 γραμμές.");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 3);
  EXPECT_EQ(f.LabelProgress->text().toStdString(), "Αποθηκεύτηκαν: 3, παραλείφθηκαν: 0");
  EXPECT_GE(f.progressMessages, 3);  // a status text per line reached the window while the loader ran
  EXPECT_TRUE(f.isEnabled());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myascii"), 0);  // the import does not save the profile
  ForgetTakenCsvLines(file);
  MyGlobal.ImportSources = saved;
}

TEST_F(ProfileFormsTest, CsvFormImportWithAMissingFile) {
  TCsvForm f;
  f.RefreshData();
  f.EditFile->setText(QString::fromStdString(root->Path() + "/none.csv"));
  f.BitBtnOkClick();
  EXPECT_EQ(boxes.back(), "Δεν βρέθηκε το αρχείο: " + root->Path() + "/none.csv");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 0);
}

}  // namespace

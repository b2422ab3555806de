// UBL code matching: defaults and load, a save of a fresh table, group 3 warnings and order, and a failed
// save that leaves the table and the process-wide map as committed and offers no restart.
#include "desktop/monitor/ubl_match_form.h"

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "desktop/monitor/monitor_test_support.h"
#include "records/record_model.h"

namespace {

class UblMatchTest : public MonitorWindowTest {
 protected:
  void TearDown() override {
    PeppolMap.clear();
    MonitorWindowTest::TearDown();
  }
  static int RowOf(TUblMatchForm& f, int group, const std::string& code) {
    QTableWidget* e = f.Editors[static_cast<std::size_t>(group)];
    for (int r = 0; r < e->rowCount(); ++r) {
      if (UblCode(e->item(r, 0)->text().toStdString()) == code) return r;
    }
    return -1;
  }
  static void SetValue(TUblMatchForm& f, int group, int row, const std::string& value, int column = 1) {
    f.Editors[static_cast<std::size_t>(group)]->item(row, column)->setText(QString::fromStdString(value));
  }
  static void AddEmail(TUblMatchForm& f, const std::string& afm, const std::string& email) {
    f.AddEmailRow();
    QTableWidget* e = f.Editors[3];
    e->setItem(e->rowCount() - 1, 0, new QTableWidgetItem(QString::fromStdString(afm)));
    e->setItem(e->rowCount() - 1, 1, new QTableWidgetItem(QString::fromStdString(email)));
  }
  static std::string Mapped(int group, const std::string& value) {
    const auto it = PeppolMap.find(cPEPPOLKEY{group, value});
    return it == PeppolMap.end() ? "(none)" : it->second;
  }
  // The map as group:value=ubl texts.
  static std::vector<std::string> Flat() {
    std::vector<std::string> out;
    for (const auto& [k, v] : PeppolMap) out.push_back(std::to_string(k.group) + ":" + k.value + "=" + v);
    return out;
  }
  int restarts = 0;
};

TEST(UblMatchDefaults, PagesAndTheirDefaultCodes) {
  const tUBLPAGES pages = DefaultUblPages();
  ASSERT_EQ(pages[0].size(), 53u);  // the platform's document types
  ASSERT_EQ(pages[1].size(), 7u);
  ASSERT_EQ(pages[2].size(), 10u);
  EXPECT_TRUE(pages[3].empty());
  EXPECT_EQ(pages[0][0], (sUBLROW{"1.1 Τιμολόγιο Πώλησης", "380"}));
  int invoices = 0, credits = 0;
  for (const sUBLROW& r : pages[0]) {
    invoices += r.value == "380";
    credits += r.value == "381";
  }
  EXPECT_EQ(invoices, 18);
  EXPECT_EQ(credits, 4);
  EXPECT_EQ(pages[1][3].value, "H87");
  EXPECT_EQ(pages[2][9].value, "S");
  EXPECT_EQ(UblCode("13.31 Πιστωτικό"), "13.31");
  EXPECT_EQ(UblCode("7"), "7");
}

TEST_F(UblMatchTest, FreshTableSavesThirtyEightCodeRowsAndReloadsTheMap) {
  TUblMatchForm form;
  form.RestartService = [this] { ++restarts; };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Χρειάζεται ενημέρωση!"}));
  SaveWindowPicture(form, "ostrel_ubl_match");

  SetValue(form, 0, RowOf(form, 0, "1.1"), "");
  SetValue(form, 1, RowOf(form, 1, "2"), " KGM ");
  AddEmail(form, "123", "a@example.gr");           // not a VAT number: warned, written
  AddEmail(form, " 940000012 ", "b@example.gr");
  AddEmail(form, "", "nobody@example.gr");           // no VAT number: warned, not written
  AddEmail(form, "940000000", "");                   // an empty address is kept
  prompts.boxes.clear();
  prompts.answers = {IDOK, IDOK, IDYES};
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Λάθος ΑΦΜ: 123", "Λάθος ΑΦΜ: ", kRestartQuestion}));
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myublmatch WHERE PGROUP < 3"), 38);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myublmatch WHERE PGROUP = 3"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myublmatch WHERE PGROUP = 0 AND MYVALUE = '1.1'"), 0);
  EXPECT_EQ(Mapped(1, "2"), "KGM");
  EXPECT_EQ(Mapped(0, "5.1"), "381");
  EXPECT_EQ(Mapped(3, "940000012"), "b@example.gr");
  EXPECT_EQ(PeppolMap.size(), 41u);

  // A refresh shows the same, needs no update and says nothing.
  prompts.boxes.clear();
  QTest::mouseClick(form.ToolButtonRe, Qt::LeftButton);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());
  EXPECT_EQ(form.Editors[1]->item(RowOf(form, 1, "2"), 1)->text(), "KGM");
  // The stored VAT numbers come first on the e-mail page, in ascending order.
  EXPECT_EQ(form.Editors[3]->item(0, 0)->text(), "123");
  EXPECT_EQ(form.Editors[3]->item(1, 0)->text(), "940000000");
  EXPECT_EQ(form.Editors[3]->item(2, 0)->text(), "940000012");

  // Rows beyond the stored ones stay as they were: here the fourth, which a save would now refuse as a
  // second row of its VAT number. Ctrl+Delete removes the current row, Insert adds an empty one (not
  // written).
  ASSERT_EQ(form.Editors[3]->rowCount(), 4);
  EXPECT_EQ(form.Editors[3]->item(3, 0)->text(), "940000000");
  form.PageControl1->setCurrentIndex(3);
  form.Editors[3]->setCurrentCell(3, 0);
  QTest::keyClick(form.Editors[3], Qt::Key_Delete, Qt::ControlModifier);
  form.Editors[3]->setCurrentCell(0, 0);
  QTest::keyClick(form.Editors[3], Qt::Key_Delete, Qt::ControlModifier);
  QTest::keyClick(form.Editors[3], Qt::Key_Insert);
  EXPECT_EQ(form.Editors[3]->rowCount(), 3);
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());
  prompts.answers = {IDNO};
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myublmatch WHERE PGROUP = 3"), 2);
  EXPECT_EQ(Mapped(3, "123"), "(none)");
}

TEST_F(UblMatchTest, ADuplicateVatNumberFailsTheWholeSaveAndKeepsWhatIsCommitted) {
  TUblMatchForm form;
  form.RestartService = [this] { ++restarts; };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  AddEmail(form, "940000012", "first@example.gr");
  prompts.answers = {IDOK, IDNO};
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM myublmatch"), 40);
  const auto committed = Flat();
  ASSERT_EQ(committed.size(), 40u);

  prompts.boxes.clear();
  SetValue(form, 1, RowOf(form, 1, "1"), "KGM");
  SetValue(form, 3, 0, "second@example.gr");
  AddEmail(form, "940000012", "again@example.gr");
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("Σφάλμα βάσης δεδομένων: ", 0), 0u) << prompts.boxes[0];
  EXPECT_FALSE(prompts.Asked("Επανεκκίνηση"));
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());  // nothing was saved
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myublmatch"), 40);
  EXPECT_EQ(Scalar("SELECT UBLVALUE FROM myublmatch WHERE PGROUP = 1 AND MYVALUE = '1'"), "H87");
  EXPECT_EQ(Flat(), committed);
  EXPECT_EQ(Mapped(3, "940000012"), "first@example.gr");

  // The same through the function, with the map emptied first: it is reloaded from the table.
  PeppolMap.clear();
  cMYSQLITE3 db;
  const sUBLSAVE result = SaveUblTable(db, form.Pages());
  EXPECT_FALSE(result.saved);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(Flat(), committed);
}

}  // namespace

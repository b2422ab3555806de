// The list-of-values, filter, date and find dialogs on real widgets.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "desktop/desktop_test_support.h"
#include "desktop/dialogs/find_record_form.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/dialogs/setup_filter_form.h"
#include "desktop/dialogs/submit_date_form.h"
#include "records/code_lists.h"
#include "tests/support/temp_root.h"

namespace {

// Each test gets a new fixture object from Google Test, so the recordings in prompts start afresh.
// A test sets answers or selected before the action that will ask, then reads boxes, beeps,
// selectCaptions or selectCurrents to see what was asked.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMsgBoxPresenter(); }
  void TearDown() override { SetMsgBoxPresenter(nullptr); }
  cSCRIPTEDPROMPTS prompts;
};

TEST_F(DialogsTest, ListValuesJoinedWithRepeatsAskedOnce) {
  std::string result;
  EXPECT_TRUE(JoinListValues({""}, 4, result));
  EXPECT_EQ(result, "");
  prompts.answers = {IDYES};
  // The spaces around b are trimmed. The third a raises no second question: one IDYES covers the
  // value, yet both repeats stay in the result.
  EXPECT_TRUE(JoinListValues({"a", " b ", "a", "a"}, 4, result));
  EXPECT_EQ(result, "a;b;a;a");
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Έχετε δηλώσει 2 φορές την ίδια αξία: a\r\nΣυνέχεια;"}));
  prompts.answers = {IDNO};
  // A refusal returns false and leaves what was joined before the repeat, so A is there while the
  // later c is not.
  EXPECT_FALSE(JoinListValues({"A", "a", "c"}, 5, result));  // letter case does not matter
  EXPECT_EQ(result, "A");
  // boxes gathers across calls; without this the check below would still see the earlier
  // questions.
  prompts.boxes.clear();
  // In mode 7 the value 99 may repeat without a question.
  EXPECT_TRUE(JoinListValues({"99", "3", "99", "99"}, 7, result));
  EXPECT_EQ(result, "99;3;99;99");
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(DialogsTest, ListEditFormEditsAndConfirms) {
  TListEditForm form;
  form.SetMode(4);
  form.LoadList("");
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
  EXPECT_TRUE(form.ToolButton1->isEnabled());
  form.LoadList("maria;nikos");
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  // One row goes and the other must become current by itself, since the next click acts without
  // choosing a row again.
  QTest::mouseClick(form.ToolButton2, Qt::LeftButton);
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
  QTest::mouseClick(form.ToolButton2, Qt::LeftButton);  // the last row is emptied, not removed
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(form.ListView1->topLevelItem(0)->text(0), "");
  form.ListView1->clearSelection();
  form.ListView1->setCurrentItem(nullptr);
  QTest::mouseClick(form.ToolButton2, Qt::LeftButton);
  EXPECT_EQ(prompts.beeps, 1);
  // ToolButton1 leaves its row current, which the next line relies on to set the text.
  QTest::mouseClick(form.ToolButton1, Qt::LeftButton);
  form.ListView1->currentItem()->setText(0, "eleni");
  QTest::mouseClick(form.ToolButtonSave, Qt::LeftButton);
  EXPECT_EQ(form.result(), 1);
  // The row emptied earlier adds no separator: the result is eleni, not ;eleni.
  EXPECT_EQ(form.ResultText, "eleni");

  // Mode 6 lists rows to choose from, so adding is off and a double click accepts the current row.
  form.SetMode(6);
  EXPECT_FALSE(form.ToolButton1->isEnabled());
  form.ClearList();
  form.AddRow("03-2024", "12");
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  form.ListView1DblClick();
  EXPECT_EQ(form.result(), 1);
  EXPECT_EQ(form.SelectedCaption(), "03-2024");

  form.SetMode(8);
  form.LoadVatClassList("K/K");
  EXPECT_EQ(form.SelectedCaption(), "K/K");
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 5);
}

// Mode 7, the field order of a CSV profile: each field number with its catalogue description ("Ignore" for
// 99 and for a number the catalogue lacks); add and a double-click on a row pick the field from "Πεδία ascii"
// instead of typing it.
TEST_F(DialogsTest, FieldOrderRowsShowAndPickCatalogueFields) {
  std::vector<cIKEYDESC> catalogue;
  GetImportFieldNames(catalogue);
  // Builds the "key description" text that a row shows and the pick list offers; an unknown key
  // gives an empty text.
  const auto pair = [&](const std::string& key) {
    for (const cIKEYDESC& f : catalogue)
      if (f.key == key) return f.key + " " + f.desc;
    return std::string();
  };
  // An empty text stands for nothing picked in prompts.selected, so the picks below prove
  // something only if field 10 exists.
  ASSERT_FALSE(pair("10").empty());
  TListEditForm form;
  // Flattens the tree into one string, number and description per row with a bar after each, so
  // that one comparison covers content and order.
  const auto rows = [&] {
    std::string text;
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = form.ListView1->topLevelItem(i);
      text += row->text(0).toStdString() + " " + row->text(1).toStdString() + "|";
    }
    return text;
  };
  form.SetMode(7);
  form.LoadList("1;2;99;150");
  EXPECT_EQ(rows(), pair("1") + "|" + pair("2") + "|99 Ignore|150 Ignore|");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  prompts.selected = pair("10");
  QTest::mouseClick(form.ToolButton1, Qt::LeftButton);
  EXPECT_EQ(prompts.selectCaptions, std::vector<std::string>{"Πεδία ascii"});
  EXPECT_EQ(prompts.selectCurrents, std::vector<std::string>{""});
  EXPECT_EQ(rows(), pair("1") + "|" + pair("2") + "|99 Ignore|150 Ignore|" + pair("10") + "|");
  EXPECT_EQ(form.ListView1->currentItem(), form.ListView1->topLevelItem(4));

  QTreeWidgetItem* second = form.ListView1->topLevelItem(1);
  EXPECT_FALSE(second->flags() & Qt::ItemIsEditable);
  prompts.selected = pair("5");
  const QPoint at = form.ListView1->visualItemRect(second).center();
  QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(prompts.selectCurrents.back(), pair("2"));
  EXPECT_EQ(rows(), pair("1") + "|" + pair("5") + "|99 Ignore|150 Ignore|" + pair("10") + "|");
  EXPECT_EQ(form.ListView1->indexWidget(form.ListView1->currentIndex()), nullptr);  // no editor opened

  // Nothing picked: nothing changes.
  prompts.selected.clear();
  QTest::mouseClick(form.ToolButton1, Qt::LeftButton);
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 5);
  // Saving joins the numbers without their descriptions, with the replaced 5 in its old place and
  // the added 10 last.
  form.ToolButtonSaveClick();
  EXPECT_EQ(form.ResultText, "1;5;99;150;10");
}

// A folder counts when its name has 11 characters, a zip when its name with extension has 19:
// ABC12345678, 2024 and .ZIP make 11 + 4 + 4. The extension's letter case does not matter, and a
// serial found both ways is listed once.
TEST_F(DialogsTest, DeviceSerialsFromFoldersAndArchives) {
  TempRoot root;
  std::filesystem::create_directories(root / "devices/ABC12345678");
  std::filesystem::create_directories(root / "devices/abc12345678x");  // 12 characters: not a serial
  WriteWholeFile(root / "devices/ABC123456782024.ZIP", "");  // 19 characters: its first 11
  WriteWholeFile(root / "devices/XYZ987654322024.zip", "");
  WriteWholeFile(root / "devices/QQQ987654322024.txt", "");
  WriteWholeFile(root / "devices/RRR98765432_2024.zip", "");  // 20 characters
  EXPECT_EQ(DeviceSerialsInFolder(root / "devices"), (std::vector<std::string>{"ABC12345678", "XYZ98765432"}));
}

TEST_F(DialogsTest, FilterDialogRoundTrip) {
  TSetupFilterForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The box at index i stands for type i + 1, so types 1 and 3 leave index 1 unchecked.
  form.SetFilter({1, 3}, 0, 0);
  EXPECT_TRUE(form.CheckBoxes[0]->isChecked());
  EXPECT_FALSE(form.CheckBoxes[1]->isChecked());
  EXPECT_TRUE(form.RadioButtonAll->isChecked());
  EXPECT_TRUE(form.RadioButtonSentAll->isChecked());
  // The empty set must clear the earlier boxes, or types 1 and 3 would come back together with the
  // clicked 6.
  form.SetFilter({}, 1, 2);
  QTest::mouseClick(form.CheckBoxes[5], Qt::LeftButton);
  std::set<int> types;
  int ready = -1, sent = -1;
  form.GetFilter(types, ready, sent);
  EXPECT_EQ(types, (std::set<int>{6}));
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(sent, 2);
  for (QCheckBox* box : form.CheckBoxes) box->setChecked(false);
  // types still holds 6 here, so GetFilter has to empty the set before filling it.
  form.GetFilter(types, ready, sent);
  EXPECT_TRUE(types.empty());
}

TEST_F(DialogsTest, DateDialogLimitedToOneMonth) {
  TSubmitDateForm form;
  // 2024 is a leap year, so the month ends on the 29th.
  form.LimitToMonth(QDate(2024, 2, 10));
  EXPECT_EQ(form.MonthCalendar1->minimumDate(), QDate(2024, 2, 1));
  EXPECT_EQ(form.MonthCalendar1->maximumDate(), QDate(2024, 2, 29));
  form.LimitToMonth(QDate(2023, 12, 31));
  EXPECT_EQ(form.MonthCalendar1->minimumDate(), QDate(2023, 12, 1));
  EXPECT_EQ(form.MonthCalendar1->maximumDate(), QDate(2023, 12, 31));
  // From an earlier month to a later one: the maximum is widened first.
  form.LimitToMonth(QDate(2025, 7, 4));
  EXPECT_EQ(form.MonthCalendar1->minimumDate(), QDate(2025, 7, 1));
  EXPECT_EQ(form.MonthCalendar1->maximumDate(), QDate(2025, 7, 31));
}

TEST_F(DialogsTest, FindDialogFieldsPickTheirKind) {
  TFindRecordForm form;
  form.show();
  // Focus moves only inside the active window: on a real display the window manager activates it later.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_TRUE(form.RadioButtonId->isChecked());
  form.EditType->setFocus();
  QTest::keyClicks(form.EditType, "11%");
  EXPECT_TRUE(form.RadioButtonDoc->isChecked());
  sFINDREQUEST r = form.Request();
  EXPECT_EQ(r.kind, eFINDKIND::Document);
  // Only the type is filled in, so the query joins T4 for it and leaves out T2, the series join.
  const auto query = BuildFindQuery(r, std::set<int>{3, 5});
  ASSERT_TRUE(query);
  EXPECT_NE(query->sql.find(" AND T4.PVALUE LIKE :DOCTYPE "), std::string::npos);
  EXPECT_NE(query->sql.find(" AND T1.AGENTID IN (3,5) "), std::string::npos);
  EXPECT_EQ(query->sql.find("T2."), std::string::npos);
  // Focus alone switches the kind, with nothing typed.
  form.EditFhm->setFocus();
  EXPECT_TRUE(form.RadioButtonFhm->isChecked());
  // A document search with nothing typed asks nothing.
  sFINDREQUEST empty;
  empty.kind = eFINDKIND::Document;
  EXPECT_FALSE(BuildFindQuery(empty, std::nullopt));
}

}  // namespace

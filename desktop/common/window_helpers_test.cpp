// Column widths, clipboard, grid rows and the translation of control texts.
#include "desktop/common/window_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTableWidget>

#include "tests/support/temp_root.h"

namespace {

TEST(ColumnWidths, TextParsingClampsAndStops) {
  EXPECT_EQ(ColumnWidthText({64, 120, 80}), "64:120:80:");
  EXPECT_EQ(ParseColumnWidthText("64:120:80:", 3), (std::vector<int>{64, 120, 80}));
  EXPECT_EQ(ParseColumnWidthText("5:900:abc:", 3), (std::vector<int>{10, 500, 10}));
  // No colon after 60 ends the parse, and the third column keeps the -1 for no width given.
  EXPECT_EQ(ParseColumnWidthText("50:60", 3), (std::vector<int>{50, 60, -1}));
  EXPECT_EQ(ParseColumnWidthText("50:60:70:80:90:", 2), (std::vector<int>{50, 60}));
  // strtol skips the blank and accepts a sign, so these read as -5 and 30, and the clamp lifts the
  // first to 10.
  EXPECT_EQ(ParseColumnWidthText(" -5:+30:", 2), (std::vector<int>{10, 30}));
}

TEST(ColumnWidths, SavedInTheUserStoreAndRestored) {
  TempRoot root;
  QTableWidget grid(1, 3);
  grid.setColumnWidth(0, 64);
  grid.setColumnWidth(1, 120);
  grid.setColumnWidth(2, 80);
  SaveColumnWidths(grid.horizontalHeader(), "SOFTWARE\\Corvantis\\Quenbrook", "TestGrid");
  // A new grid has default widths, so the values checked below have to come from the stored text.
  QTableWidget other(1, 3);
  LoadColumnWidths(other.horizontalHeader(), "SOFTWARE\\Corvantis\\Quenbrook", "TestGrid");
  EXPECT_EQ(other.columnWidth(0), 64);
  EXPECT_EQ(other.columnWidth(1), 120);
  EXPECT_EQ(other.columnWidth(2), 80);
  // A missing value leaves the widths alone.
  LoadColumnWidths(other.horizontalHeader(), "SOFTWARE\\Corvantis\\Quenbrook", "Missing");
  EXPECT_EQ(other.columnWidth(1), 120);
}

TEST(WindowHelpers, ClipboardAndGridRows) {
  EXPECT_EQ(CopyTextToClipboard("Ωρα συστήματος"), 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Ωρα συστήματος");

  QTableWidget grid(2, 3);
  for (int c = 0; c < 3; ++c) grid.setItem(0, c, new QTableWidgetItem(QString::number(c)));
  grid.setVerticalHeaderItem(0, new QTableWidgetItem("head"));
  // With one fixed column the clearing starts at column 1, and column 0 keeps its "0".
  GridClearRow(&grid, 0, 1);
  EXPECT_EQ(grid.item(0, 0)->text(), "0");
  EXPECT_EQ(grid.item(0, 2)->text(), "");
  GridClearRow2(&grid, 0);
  EXPECT_EQ(grid.item(0, 0)->text(), "");
  EXPECT_EQ(grid.verticalHeaderItem(0)->text(), "");
  GridClearRow(&grid, 5);  // past the last row: nothing
}

TEST(Translation, KnownGreekTranslatedUnknownCollected) {
  // The set lasts for the whole process, so texts collected by an earlier test have to go first.
  UntranslatedTexts().clear();
  sLANGDATA data("Ωρα συστήματος", "Κάτι άγνωστο");
  TranslateLangData(data);
  EXPECT_EQ(data.trans1, "System time");
  EXPECT_EQ(data.trans2, "");
  EXPECT_EQ(UntranslatedTexts().count("Κάτι άγνωστο"), 1u);
  sLANGDATA ascii("Plain text", "");
  TranslateLangData(ascii);
  EXPECT_EQ(UntranslatedTexts().count("Plain text"), 0u);

  TempRoot root;
  const std::string file = root / "undef.txt";
  // The first line is in the translation table and must go. Alpha comes before alpha, so its
  // spelling is the one kept.
  WriteWholeFile(file, "Ωρα συστήματος\nzeta\nAlpha\nalpha\n");
  // Relies on the unknown text that TranslateLangData collected above, which is still in the set.
  SaveUndefTexts(file);
  // Sorted without regard to case, duplicates dropped, translated lines gone, new texts in.
  EXPECT_EQ(ReadWholeFile(file), "Alpha\nzeta\nΚάτι άγνωστο\n");
}

TEST(Translation, ControlTextsTranslatedAndRestored) {
  QTableWidget grid(0, 2);
  grid.setObjectName("ListView1");
  grid.setHorizontalHeaderLabels({QString::fromUtf8("Σειρά"), "RID"});
  TranslateControlTexts("Form1", &grid, 0);
  EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), "Series");
  // "RID" has no table entry, so its trans1 stays empty and the caption is not touched.
  EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), "RID");
  // Works from the record the mode 0 call made; the same prefix and object name are needed to find
  // it.
  TranslateControlTexts("Form1", &grid, 1);
  EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), QString::fromUtf8("Σειρά"));
}

}  // namespace

// What a row of the record list shows, and the finder's period captions. The queries themselves are tried
// on data in record_list_state_test.cpp.
#include "desktop/mainwindow/record_list.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/record_list_query.h"

namespace {

// The remaining fields keep their defaults, so a row built here has no answer and no mark and does
// not count as refused until a test fills those in.
cMYRECLIST Row(int recType, int taxOrig = 0) {
  cMYRECLIST row;
  row.RECTYPE = recType;
  row.TAXORIG = taxOrig;
  return row;
}

// The origin changes the icon of type 1 only on side 1, where origins 0, 1 and 2 give 0, 10 and
// 12. The same type with origin 1 on side 2 gives 1, so the side is decided before the origin.
// Types 7 and 0 both end at icon 7.
TEST(RecordListRow, IconByTypeOriginAndSide) {
  struct Case {
    int recType, taxOrig, ownOther, icon;
  } cases[] = {
      {1, 0, 1, 0}, {1, 1, 1, 10}, {1, 2, 1, 12}, {1, 1, 2, 1}, {2, 0, 1, 5},  {3, 0, 1, 6},
      {4, 0, 1, 4}, {5, 0, 1, 3},  {6, 0, 1, 2},  {12, 0, 1, 11}, {7, 0, 1, 7}, {0, 0, 2, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordIcon(Row(c.recType, c.taxOrig), c.ownOther), c.icon)
        << "type " << c.recType << " origin " << c.taxOrig << " side " << c.ownOther;
  }
}

TEST(RecordListRow, PackedTextsKeepTheirNeighboursWhenRewritten) {
  cMYRECLIST row;
  row.SetText(cMYRECLIST::CounterpartVat, "999999999");
  row.SetText(cMYRECLIST::FHMKEY, "K1");
  row.SetText(cMYRECLIST::Aa, "17");
  // The key grows from 2 characters to 29 while other texts are already stored, and line by line
  // below it later shrinks to one. A rewrite that shifted the wrong characters would show in the
  // VAT number or the mark.
  row.SetText(cMYRECLIST::FHMKEY, "A much longer key than before");
  // Clearing a text must leave it reading as empty, just like the two at the end that were never
  // set.
  row.SetText(cMYRECLIST::Aa, "");
  row.SetText(cMYRECLIST::MARK, "400001");
  row.SetText(cMYRECLIST::FHMKEY, "K");
  EXPECT_EQ(row.Text(cMYRECLIST::FHMKEY), "K");
  EXPECT_EQ(row.Text(cMYRECLIST::MARK), "400001");
  EXPECT_EQ(row.Text(cMYRECLIST::Aa), "");
  EXPECT_EQ(row.Text(cMYRECLIST::CounterpartVat), "999999999");
  EXPECT_EQ(row.Text(cMYRECLIST::SUBMISSION), "");
  EXPECT_EQ(row.Text(cMYRECLIST::Branch), "");
}

TEST(RecordListRow, MarkAndReadyTexts) {
  cMYRECLIST row;
  EXPECT_EQ(MarkText(row), "");
  row.SetText(cMYRECLIST::XFLAG, "8123");
  EXPECT_EQ(MarkText(row), "X/8123");
  // XFLAG is still set here, so this pins the precedence: the "X/" form shows only while there is
  // no mark.
  row.SetText(cMYRECLIST::MARK, "400001");
  EXPECT_EQ(MarkText(row), "400001");

  const int station = 7;
  EXPECT_EQ(ReadyText(0, station), "");
  EXPECT_EQ(ReadyText(101, station), "TCP");
  EXPECT_EQ(ReadyText(201, station), "Provider");
  // A claim equal to the station passed in reads as this program's own. Number 8 matches neither
  // the station nor a fixed code, so it falls to the text for others.
  EXPECT_EQ(ReadyText(7, station), "Ostrel");
  EXPECT_EQ(ReadyText(8, station), "ΑΛΛΟΣ");
  // The fixed codes win over a station that happens to carry the same number.
  EXPECT_EQ(ReadyText(101, 101), "TCP");
}

// Only a document or cancellation that holds an answer and no mark, and is neither claimed nor awaiting a
// provider's answer, reads as refused.
TEST(RecordListRow, RefusedRecordsSayTheyWereRefused) {
  const struct {
    int recType, isReady, dataLen;
    const char* retval;
    const char* mark;
    bool refused;
  } cases[] = {
      {1, 0, 120, "1", "", true},     {6, 0, 40, "0", "", true},       {2, 0, 5, "", "", true},
      {1, 0, 0, "1", "", false},      {1, 7, 120, "0", "", false},     {1, 0, 120, "101", "", false},
      {1, 0, 120, "0", "400001", false}, {4, 0, 900, "0", "", false},  {5, 0, 900, "1", "", false},
  };
  // What counts as an answer is its length, not its code: type 2 with 5 characters and an empty
  // RETVAL is refused, while type 1 with RETVAL "1" and length 0 is not. Types 4 and 5 are never
  // refused here, even with 900 characters.
  for (const auto& c : cases) {
    cMYRECLIST row = Row(c.recType);
    row.ISREADY = c.isReady;
    row.DATALEN = c.dataLen;
    row.SetText(cMYRECLIST::RETVAL, c.retval);
    row.SetText(cMYRECLIST::MARK, c.mark);
    EXPECT_EQ(IsRefused(row), c.refused) << c.recType << " " << c.isReady << " " << c.retval;
    // Its dot is not the sent document's green.
    if (c.refused) {
      EXPECT_EQ(RecordIcon(row, 1), kRefusedIcon) << c.recType;
    } else if (c.recType == 1) {
      // Checked for type 1 alone, because types 4 and 5 have icons of their own.
      EXPECT_EQ(RecordIcon(row, 1), 0);
    }
    // XFLAG is never set in these rows, so a row that is not refused must show exactly its stored
    // mark, empty or not.
    EXPECT_EQ(MarkText(row), c.refused ? kRefusedText : c.mark) << c.recType << " " << c.retval;
  }
}

TEST(RecordListRow, CellTextsOfADocument) {
  cMYRECLIST row = Row(1);
  row.RID = 42;
  row.SetText(cMYRECLIST::FHMKEY, "AB12345678-20240305");
  row.SetText(cMYRECLIST::SUBMISSION, "2024-03-05");
  row.ISREADY = 7;
  row.SetProperty("INVOICEHEADER/SERIES", "A");  // paths compare without regard to case
  row.SetProperty("invoiceHeader/aa", "17");
  row.SetProperty("invoiceHeader/invoiceType", "1.1");
  row.SetProperty("invoiceSummary/totalGrossValue", "124.00");
  row.SetProperty("other/path", "ignored");
  row.LineCount = 3;
  // The test does not set this flag itself; a row filled through SetProperty must already report
  // its properties as loaded.
  EXPECT_TRUE(row.PropsLoaded);
  EXPECT_EQ(RecListCellText(row, 0, 7), "42");
  EXPECT_EQ(RecListCellText(row, 1, 7), "Παραστατικό");
  EXPECT_EQ(RecListCellText(row, 2, 7), "AB12345678-20240305");
  EXPECT_EQ(RecListCellText(row, 4, 7), "Ostrel");
  EXPECT_EQ(RecListCellText(row, 5, 7), "05/03/2024");
  EXPECT_EQ(RecListCellText(row, 11, 7), "1.1 Τιμολόγιο Πώλησης");
  EXPECT_EQ(RecListCellText(row, 12, 7), "A");
  EXPECT_EQ(RecListCellText(row, 13, 7), "17");
  // Cells are reformatted for display: the stored decimal point becomes a comma, as the stored
  // 2024-03-05 becomes 05/03/2024 in column 5.
  EXPECT_EQ(RecListCellText(row, 15, 7), "124,00");
  EXPECT_EQ(RecListCellText(row, 16, 7), "3");
}

TEST(RecordListRow, DocumentTypeText) {
  EXPECT_EQ(DocTypeText("1.1"), "1.1 Τιμολόγιο Πώλησης");
  // A code without a known description comes back unchanged, so the cell still shows what the
  // document holds.
  EXPECT_EQ(DocTypeText("99.9"), "99.9");
  EXPECT_EQ(DocTypeText(""), "");
  EXPECT_EQ(DocTypeText("1."), "1.");  // exact codes only
}

// Model 0 reads day, month and year; model 1 reads month and year and gives the first day, so
// "03/2024" becomes 2024, 3, 1. Days are checked against the calendar: 29/02 passes in 2024 and
// fails in 2023. "05/03" fails under model 0 for want of a year, while "03-2024" shows that a
// slash is not required.
TEST(RecordListQuery, FinderCaptionToDate) {
  struct Case {
    const char* caption;
    int model;
    bool ok;
    int y, m, d;
  } cases[] = {
      {"03/2024", 1, true, 2024, 3, 1},  {"12/2023", 1, true, 2023, 12, 1}, {"29/02/2024", 0, true, 2024, 2, 29},
      {"29/02/2023", 0, false, 0, 0, 0}, {"13/2024", 1, false, 0, 0, 0},   {"", 1, false, 0, 0, 0},
      {"05/03", 0, false, 0, 0, 0},      {"x/2024", 1, false, 0, 0, 0},     {"03-2024", 1, true, 2024, 3, 1},
  };
  for (const Case& c : cases) {
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(PeriodCaptionToDate(c.caption, c.model, y, m, d), c.ok) << c.caption;
    // The date is compared only on success; what the outputs hold after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(y, c.y);
      EXPECT_EQ(m, c.m);
      EXPECT_EQ(d, c.d);
    }
  }
  EXPECT_EQ(MonthCaption("2024-03"), "03/2024");
}

}  // namespace

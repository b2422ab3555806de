// The import-profile editor's model: load, show, collect and save of myprofile; the grid commands; the
// profile CSV round trip.
#include "desktop/dialogs/import_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "data/sqlite3_wrapper.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"

namespace {

// Scans from row 1, so the title row never matches. Both texts must match exactly, and the default
// empty series finds the base row, not a series row of the same type. With duplicates the upper
// row is returned. The -1 for no match is not a valid index for At.
int RowOf(const cDOCGRID& grid, int type, const std::string& series = "") {
  for (int r = 1; r < grid.RowCount(); ++r) {
    if (grid.At(r, 0) == std::to_string(type) && grid.At(r, 2) == series) return r;
  }
  return -1;
}

class ImportProfileDbTest : public RecordsDbTest {
 protected:
  void Row(int id, const std::string& name, const std::string& value) {
    // Writes straight into the table, past the editor, so a test can store keys and codes that the
    // editor itself would not produce. The assertion below leaves only this helper when it fails:
    // the step is then skipped, but the calling test runs on.
    db->prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (?, ?, ?)");
    ASSERT_TRUE(db->bindParams({cPARAMDB2(id), cPARAMDB2(name), cPARAMDB2(value)}));
    db->stepDo();
  }
  std::string Value(int id, const std::string& name) {
    return Scalar("SELECT PVALUE FROM myprofile WHERE PROFILEID=" + std::to_string(id) + " AND PNAME='" + name + "'");
  }
};

TEST_F(ImportProfileDbTest, LoadShowCollectSaveKeepsTheMappingAndDropsWhatTheEditorCannotShow) {
  Row(1, "PROFINAME", "Πωλήσεις");
  Row(1, "CPARTCOUNTRY", "gr");
  Row(1, "PROC161", "1");
  // The part after the hyphen is the series. This key alone makes the grid show an extra row 161
  // with series A, although no PROC161-A is stored.
  Row(1, "MYDOCID161-A", "1.1");
  Row(1, "MYPAYTYPE161", "99");  // not in the payment list
  Row(1, "proc165", "1");        // lower case: not shown
  // Profile 2 is loaded and saved but never shown or stored, which makes it the control for the
  // last two checks.
  Row(2, "PROFINAME", "Untouched");
  Row(2, "proc165", "1");
  cIMPORTPROFILEEDITOR ed;
  ed.Load(*db);
  ASSERT_EQ(ed.profiles.size(), 2u);
  ed.ShowProfile(1);
  EXPECT_EQ(ed.general[0], "Πωλήσεις");
  EXPECT_EQ(ed.general[kCountryRow].rfind("GR ", 0), 0u);  // the country list's line
  const int base = RowOf(ed.grid, 161), series = RowOf(ed.grid, 161, "A");
  ASSERT_GT(base, 0);
  ASSERT_EQ(series, base + 1);  // the base row comes first
  EXPECT_EQ(ed.grid.At(base, 3), "NAI");
  EXPECT_EQ(ed.grid.At(base, 6), "");  // unknown code shows empty
  EXPECT_EQ(ed.grid.At(series, 3), "");
  // The table holds only "1.1" while the cell shows the whole code line. Storing goes the other
  // way and keeps the first word, so the saved value is "1.1" again.
  EXPECT_EQ(ed.grid.At(series, 5), "1.1 Τιμολόγιο Πώλησης");
  EXPECT_EQ(ed.grid.At(RowOf(ed.grid, 165), 3), "");  // "proc165" is not a PROC key
  EXPECT_EQ(ed.grid.At(RowOf(ed.grid, 158), 4), "Δ/κ");
  ed.general[1] = "";  // an empty value writes no row
  ASSERT_TRUE(ed.StoreProfile(1));
  ed.Save(*db);
  EXPECT_EQ(Value(1, "PROC161"), "1");
  // Processing is written for every grid row, an empty cell as "0". The code columns differ: an
  // empty cell there writes no row, which is how the unknown payment code 99 disappears below.
  EXPECT_EQ(Value(1, "PROC161-A"), "0");
  EXPECT_EQ(Value(1, "MYDOCID161-A"), "1.1");
  EXPECT_EQ(Value(1, "CPARTCOUNTRY"), "GR");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile WHERE PROFILEID=1 AND PNAME='MYPAYTYPE161'"), 0);
  EXPECT_EQ(Value(1, "PROC165"), "0");  // the lower-case key is dropped (names compare without case in SQL)
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile WHERE PROFILEID=1 AND PNAME='ISSUEBRANCH'"), 0);
  // A profile whose tab was never collected keeps every key, the lower-case one too.
  EXPECT_EQ(Value(2, "proc165"), "1");
  EXPECT_EQ(Value(2, "PROFINAME"), "Untouched");
}

TEST_F(ImportProfileDbTest, CountryMustBeInTheListAndNewProfilesCopyByTheRules) {
  cIMPORTPROFILEEDITOR ed;
  ed.Load(*db);
  EXPECT_TRUE(ed.profiles.empty());
  // Profile 1 does not exist yet, so this shows empty general values and the bare types. The
  // country is then empty too, and StoreProfile must refuse before it creates a map entry.
  ed.ShowProfile(1);
  EXPECT_EQ(ed.general[kCountryRow], "");
  EXPECT_FALSE(ed.StoreProfile(1));
  EXPECT_EQ(boxes, std::vector<std::string>{"Το πεδίο «Χώρα παραλήπτη» του προφίλ #1 δεν έχει χώρα της λίστας: "
                                            "επιλέξτε χώρα. Δεν αποθηκεύτηκε τίποτα."});
  EXPECT_TRUE(ed.profiles.empty());
  // Only the first word counts, and its case does not. "gr greece" is stored as "GR", in the
  // spelling of the list, and the field itself is replaced by the list's full line.
  ed.general[kCountryRow] = "gr greece";
  ASSERT_TRUE(ed.StoreProfile(1));
  EXPECT_EQ(ed.profiles[1]["CPARTCOUNTRY"], "GR");
  EXPECT_EQ(ed.general[kCountryRow].rfind("GR ", 0), 0u);
  // Copies: only from an existing profile between 1 and the tab count.
  ed.profiles[1]["PROFINAME"] = "Alpha";
  ed.profiles[1]["ISSUEBRANCH"] = "7";
  ed.profiles[3]["PROFINAME"] = "Three";
  // Source 2 lies within the tab count but has no profile; source 3 has a profile but lies beyond
  // the tab count of 2. Neither may create profile 4. The check uses count because operator[]
  // would itself add the entry.
  ed.CopyForNewProfile(2, 2, 4);
  ed.CopyForNewProfile(3, 2, 4);
  EXPECT_EQ(ed.profiles.count(4), 0u);
  ed.CopyForNewProfile(1, 2, 4);
  ASSERT_EQ(ed.profiles.count(4), 1u);
  EXPECT_EQ(ed.profiles[4]["PROFINAME"], "");
  ed.ShowProfile(4);
  // The defaults come after ShowProfile, which fills general from the copied keys and would
  // overwrite them if it ran second.
  ed.SetNewProfileDefaults();
  EXPECT_EQ(ed.general[1], "0");  // over the copied "7"
  EXPECT_EQ(ed.general[7], "0");
  EXPECT_EQ(ed.general[kCountryRow].rfind("GR ", 0), 0u);
}

TEST_F(ImportProfileDbTest, TwoRowsOfOneTypeAndSeriesStoreTheLowerOne) {
  cIMPORTPROFILEEDITOR ed;
  ed.ShowProfile(1);
  ed.general[kCountryRow] = "GR";
  const int r = RowOf(ed.grid, 165);
  // Puts a copy of row r directly below it, so two rows share type 165 and the empty series and
  // both lead to the key PROC165. Inserting an element of the vector into itself is allowed here,
  // as insert must cope with such a reference.
  ed.grid.cells.insert(ed.grid.cells.begin() + r + 1, ed.grid.cells[static_cast<std::size_t>(r)]);
  ed.grid.At(r, 3) = "NAI";
  ed.grid.At(r + 1, 3) = "Λιανική";
  ASSERT_TRUE(ed.StoreProfile(1));
  // "NAI" is stored as "1" and "Λιανική" as "2", so the "2" shows that the lower row overwrote the
  // upper one.
  EXPECT_EQ(ed.profiles[1]["PROC165"], "2");
}

TEST_F(ImportProfileDbTest, AFailedBindRollsTheWholeSaveBack) {
  Row(1, "PROFINAME", "before");
  cIMPORTPROFILEEDITOR ed;
  ed.profiles[1]["PROFINAME"] = "after";
  ed.profiles[1]["PROC161"] = "1";
  // A connection that does not raise: the failed bind alone must stop the save.
  cSQLITE3 quiet("test", conn, false);
  // The statement has two placeholders for three values, so the third value has nowhere to go and
  // its bind fails. As the connection does not raise, the exception can only come from Save
  // checking the bind result.
  EXPECT_THROW(ed.Save(quiet, "INSERT INTO myprofile (PROFILEID, PNAME) VALUES (?, ?)"), std::runtime_error);
  // The transaction must be closed as well, because the save further down runs on the same
  // database. The single remaining row with its old name shows that the removal of the old rows
  // was undone together with the inserts.
  EXPECT_FALSE(quiet.inTransaction());
  EXPECT_EQ(Value(1, "PROFINAME"), "before");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprofile"), 1);
  // The failed attempt left the map as it was, so the same editor can save again without loading
  // or collecting anything.
  ed.Save(*db);
  EXPECT_EQ(Value(1, "PROFINAME"), "after");
}

TEST(ImportProfileText, LabelsSuffixesAndCodeLines) {
  EXPECT_EQ(DocTypeLabel(173), "ΑΠΟΔΕΙΞΗ ΛΙΑΝΙΚΗΣ ΠΩΛΗΣΗΣ ΕΜΠΟΡΕΥΜΑΤΩΝ (Λιανική) (χ)");
  EXPECT_EQ(DocTypeLabel(169), "ΠΙΣΤΩΤΙΚΟ ΤΙΜΟΛΟΓΙΟ (π)");
  EXPECT_EQ(DocTypeLabel(158), "ΔΕΛΤΙΟ ΑΠΟΣΤΟΛΗΣ (0)");
  EXPECT_EQ(DocTypeLabel(7), "Ορισμένο από τον χρήστη");
  EXPECT_EQ(ProfileKeySuffix("161", ""), "161");
  // A series may contain hyphens itself. It is appended as it stands, so only the first hyphen of
  // the suffix separates type and series.
  EXPECT_EQ(ProfileKeySuffix("161", "A-1"), "161-A-1");
  EXPECT_EQ(FindCodeLine("", ColumnCodeLines(5)), "");
  EXPECT_EQ(FindCodeLine("1.1", ColumnCodeLines(5)), "1.1 Τιμολόγιο Πώλησης");
  // The whole first word must match: "1." is the beginning of "1.1" but no code of its own.
  EXPECT_EQ(FindCodeLine("1.", ColumnCodeLines(5)), "");
  EXPECT_EQ(ProfileNumberOfCaption("Προφίλ #12"), 12);
  EXPECT_EQ(ProfileNumberOfCaption("Alpha"), -1);
  EXPECT_EQ(ProfileCsvFileName("Προφίλ #3"), "eafdss_profile_3.csv");
  EXPECT_EQ(ProfileCsvFileName("Alpha"), "eafdss_profile_0.csv");
  EXPECT_EQ(PickedText(" (κενό) "), "");
  // Pair 0 is the blank entry, so index 1 is the first real choice of the processing column. The
  // blank entry has an empty code, and therefore its description is what the next line gets back.
  EXPECT_EQ(PairText(ColumnPickPairs(3)[1]), "NAI");
  EXPECT_EQ(PairText(ColumnPickPairs(6)[0]), "(κενό)");
}

// The code columns and the country offer the platform's codes, and only those: a rule or a country picked
// here is one the platform takes.
TEST(ImportProfileText, CodeColumnsOfferThePlatformsCodes) {
  // A code counts as offered only when the pick list has it and a code line can be found for it
  // too. A code in the pick list without a line could be chosen but would show empty once the
  // profile is shown again.
  const auto offered = [](int column, const std::string& code) {
    for (const cIKEYDESC& pair : ColumnPickPairs(column))
      if (pair.key == code) return !FindCodeLine(code, ColumnCodeLines(column)).empty();
    return false;
  };
  const struct {
    int column;
    const char* code;
    bool offered;
  } codes[] = {
      {5, "8.7", false},         {5, "8.6", true},           {7, "E3_598_001", true}, {7, "E3_598_003", true},
      {7, "E3_561_001", true},   {12, "E3_103", true},       {12, "NOT_VAT_295", true}, {12, "E3_881_001", true},
      {12, "E3_999_999", false},
  };
  for (const auto& c : codes) EXPECT_EQ(offered(c.column, c.code), c.offered) << c.column << " " << c.code;
  // The constructor alone fills the country list; no database and no ShowProfile are needed.
  const cIMPORTPROFILEEDITOR editor;
  EXPECT_FALSE(FindCountryLine("AN", editor.countries).empty());
  EXPECT_TRUE(FindCountryLine("CW", editor.countries).empty());
}

// A grid of every known type, as a fresh profile shows it.
cDOCGRID FreshGrid() {
  cIMPORTPROFILEEDITOR ed;
  // The number is in no map, so the grid gets one row for each known type and nothing else.
  // Without this call it would hold only the title row.
  ed.ShowProfile(1);
  return ed.grid;
}

TEST(DocTypeGrid, ApplyAndProcessingCommandsActOnTheSelectedRows) {
  cDOCGRID g = FreshGrid();
  EXPECT_FALSE(ApplyToSelectedRows(g, 6, "3 Μετρητά"));  // no selection: nothing, Save untouched
  const int r161 = RowOf(g, 161);
  // The test needs exactly one row between 161 and 163. That row stays without processing and
  // shows that the column command skips it while it fills its two neighbours.
  ASSERT_EQ(RowOf(g, 163), r161 + 2);
  g.At(r161, 3) = "NAI";
  g.At(r161 + 2, 3) = "Λιανική";
  g.Select(1, r161, 1, r161 + 2);
  EXPECT_TRUE(ApplyToSelectedRows(g, 6, "3 Μετρητά"));
  EXPECT_EQ(g.At(r161, 6), "3 Μετρητά");
  EXPECT_EQ(g.At(r161 + 1, 6), "");
  EXPECT_EQ(g.At(r161 + 2, 6), "3 Μετρητά");
  // Setting the processing has no such condition: it reaches all selected rows, including the
  // middle one that was skipped above.
  EXPECT_TRUE(SetProcessing(g, "NAI"));
  EXPECT_EQ(g.At(r161 + 1, 3), "NAI");
  EXPECT_TRUE(ClearProcessing(g));
  for (int c = 3; c < cDOCGRID::kColumns; ++c) EXPECT_EQ(g.At(r161 + 2, c), "") << c;
  // The result says whether the cell changed. The blank entry stands for the empty text, so
  // picking it for an empty cell changes nothing, while picking it for a filled cell, as below,
  // does.
  EXPECT_FALSE(PickCellValue(g, r161, 5, "(κενό)"));  // already empty
  EXPECT_TRUE(PickCellValue(g, r161, 5, " 1.1 Τιμολόγιο Πώλησης "));
  EXPECT_EQ(g.At(r161, 5), "1.1 Τιμολόγιο Πώλησης");
  EXPECT_TRUE(PickCellValue(g, r161, 5, "(κενό)"));
  EXPECT_EQ(g.At(r161, 5), "");
}

TEST(DocTypeGrid, DeleteMappingKeepsTheIdentityOfAnOnlyRow) {
  cDOCGRID g = FreshGrid();
  const int r165 = RowOf(g, 165);
  g.At(r165, 3) = "NAI";
  g.At(r165, 6) = "3";
  g.Select(1, r165, 1, r165);
  // Type 165 is a known type and has no series row, so only columns 3 to 13 are emptied. Type and
  // label stay, and the row can be mapped again.
  EXPECT_TRUE(DeleteMapping(g));
  EXPECT_EQ(g.At(r165, 0), "165");
  EXPECT_NE(g.At(r165, 1), "");
  EXPECT_EQ(g.At(r165, 3), "");
  EXPECT_EQ(g.At(r165, 6), "");
  EXPECT_EQ(g.selTop, 1);
  // A base row with a series row below loses its identity too.
  int r161 = RowOf(g, 161);
  g.Select(1, r161, 1, r161);
  // The new series row is inserted above, which pushes the base row down by one. Row numbers taken
  // earlier are stale after this and after the sort, so they are looked up again each time.
  ASSERT_EQ(EditSeries(g, r161, false, "A"), eSERIESRESULT::Done);
  r161 = RowOf(g, 161);
  ASSERT_EQ(RowOf(g, 161, "A"), r161 - 1);  // the new row sits where the selection was
  SortRows(g, 0);
  r161 = RowOf(g, 161);
  ASSERT_EQ(RowOf(g, 161, "A"), r161 + 1);
  g.Select(1, r161, 1, r161);
  DeleteMapping(g);
  EXPECT_EQ(g.At(r161, 0), "");
  EXPECT_EQ(g.At(r161, 1), "");
  EXPECT_EQ(g.At(r161 + 1, 0), "161");
}

TEST(DocTypeGrid, ClearRetailTouchesTheSeriesColumnOnly) {
  cDOCGRID g = FreshGrid();
  const int r = RowOf(g, 173);
  g.At(r, 2) = "Λιανική";
  g.At(r, 3) = "Λιανική";
  EXPECT_TRUE(ClearRetail(g));
  EXPECT_EQ(g.At(r, 2), "");
  EXPECT_EQ(g.At(r, 3), "Λιανική");
}

TEST(DocTypeGrid, FillWithKnownTypes) {
  cDOCGRID g = FreshGrid();
  // RowCount includes the title row, so passing it as the number of data rows makes the grid one
  // row longer.
  g.SetDataRows(g.RowCount());  // one more row, of a number that is no known type
  g.At(g.RowCount() - 1, 0) = "7";
  // The selection covers only row 1, yet rows all over the grid are filled: this command ignores
  // the selection and clears it afterwards.
  g.Select(1, 1, 1, 1);
  const int r165 = RowOf(g, 165);
  g.At(r165, 6) = "5 Επί Πιστώσει";  // a filled cell stays
  EXPECT_TRUE(FillKnownTypes(g));
  EXPECT_FALSE(g.HasSelection());
  const int r173 = RowOf(g, 173);
  EXPECT_EQ(g.At(r173, 3), "Λιανική");
  EXPECT_EQ(g.At(r173, 5), "11.1 ΑΛΠ");
  EXPECT_EQ(g.At(r173, 6), "3 Μετρητά");
  EXPECT_EQ(g.At(r173, 7), "E3_561_003 Πωλήσεις αγαθών και υπηρεσιών Λιανικές - Ιδιωτική Πελατεία");
  EXPECT_EQ(g.At(r173, 8), "category1_1 Έσοδα από Πώληση Εμπορευμάτων (+) / (-)");
  const int r158 = RowOf(g, 158);
  EXPECT_EQ(g.At(r158, 3), "NAI");
  EXPECT_EQ(g.At(r158, 4), "Δ/κ");
  EXPECT_EQ(g.At(r158, 5), "9.3 Δελτίο Αποστολής");
  EXPECT_EQ(g.At(r158, 6), "");
  // Type 999 gets its processing and no codes at all, unlike 158, which also receives column 4 and
  // a document code.
  const int r999 = RowOf(g, 999);
  EXPECT_EQ(g.At(r999, 3), "NAI");
  for (int c = 4; c < cDOCGRID::kColumns; ++c) EXPECT_EQ(g.At(r999, c), "") << c;
  EXPECT_EQ(g.At(r165, 6), "5 Επί Πιστώσει");
  EXPECT_EQ(g.At(r165, 5), "1.1 Τιμολόγιο Πώλησης");
  EXPECT_EQ(g.At(g.RowCount() - 1, 3), "");
}

TEST(DocTypeGrid, SeriesSelectCopyAndSort) {
  cDOCGRID g = FreshGrid();
  EXPECT_EQ(SelectedSingleRow(g), 0);
  int r = RowOf(g, 161);
  g.Select(1, r, 3, r + 1);
  EXPECT_EQ(SelectedSingleRow(g), 0);
  g.Select(1, r, 1, r);
  ASSERT_EQ(SelectedSingleRow(g), r);
  // Adding with an empty answer would make a second base row for the type, so it is refused as
  // existing.
  EXPECT_EQ(EditSeries(g, r, false, ""), eSERIESRESULT::Exists);  // the base row's series is empty
  ASSERT_EQ(EditSeries(g, r, false, " A "), eSERIESRESULT::Done);
  EXPECT_EQ(g.At(r, 2), "A");
  EXPECT_EQ(g.At(r + 1, 2), "");
  EXPECT_EQ(EditSeries(g, r + 1, false, "a"), eSERIESRESULT::Exists);
  // Series compare without regard to case. When a row is edited, its own series in another case
  // counts as unchanged, whereas the same text for a new row is a clash.
  EXPECT_EQ(EditSeries(g, r, true, "a"), eSERIESRESULT::Unchanged);
  EXPECT_EQ(EditSeries(g, r, true, "B"), eSERIESRESULT::Done);
  EXPECT_EQ(g.At(r, 2), "B");
  SortRows(g, 0);
  // The sort is by number: as text, "161" would come before "58".
  EXPECT_LT(RowOf(g, 58), RowOf(g, 161));
  EXPECT_EQ(RowOf(g, 161, "B"), RowOf(g, 161) + 1);
  SelectAllRows(g);
  EXPECT_EQ(g.selTop, 1);
  EXPECT_EQ(g.selBottom, g.RowCount() - 1);
  g.At(1, 0) = "a";
  g.At(1, 1) = "b";
  g.At(2, 0) = "c";
  g.At(2, 1) = "d";
  g.Select(0, 1, 1, 2);
  // A semicolon ends every cell, the last one of a row included. CR LF stands between the rows
  // only, so nothing follows the final "d;".
  EXPECT_EQ(CopySelection(g), "a;b;\r\nc;d;");
  g.ClearSelection();
  EXPECT_EQ(CopySelection(g), "");
}

class ProfileCsvTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = root.Path() + "/" + name;
    // Binary mode keeps CR LF and a byte-order mark exactly as given. The stream is a temporary
    // and closes at the end of this statement, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempRoot root;
};

TEST_F(ProfileCsvTest, ExportImportRoundTripKeepsEveryReadColumnAndTheExpenseCategory) {
  cDOCGRID g = FreshGrid();
  FillKnownTypes(g);
  const int r = RowOf(g, 173);
  g.At(r, 12) = "category2_1 x";
  g.At(r, 13) = "E3_102_001 y";
  g.SetDataRows(g.RowCount());  // an empty row is eleven ";"
  const std::string path = root.Path() + "/eafdss_profile_1.csv";
  ASSERT_EQ(ExportGridCsvFile(path, g), "");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\r\n;;;;;;;;;;;\r\n"), std::string::npos);
  cDOCGRID fresh = FreshGrid();
  ASSERT_EQ(ImportGridCsvFile(path, fresh), "");
  // The loop is bounded by the fresh grid, since the import adds no row for the empty line.
  // Columns 2 and 4 are left out of the comparison because the file does not carry them.
  for (int row = 1; row < fresh.RowCount(); ++row) {
    for (int c : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
      EXPECT_EQ(fresh.At(row, c), g.At(row, c)) << "row " << row << " column " << c;
    }
  }
  // The same file with a byte-order mark reads the same.
  cDOCGRID bom = FreshGrid();
  ASSERT_EQ(ImportGridCsvFile(Write("bom.csv", "\xEF\xBB\xBF" + text), bom), "");
  EXPECT_EQ(bom.cells, fresh.cells);
}

TEST_F(ProfileCsvTest, ShortLinesUnknownNumbersAndTinyFiles) {
  cDOCGRID g = FreshGrid();
  const int r161 = RowOf(g, 161), r165 = RowOf(g, 165);
  // The old values prove that an imported line replaces its row completely: the first line of the
  // file has only four fields, and the columns it does not reach must end up empty.
  for (int c : {3, 5, 6, 12, 13}) g.At(r161, c) = "old";
  g.At(r165, 3) = "NAI";
  ASSERT_EQ(ImportGridCsvFile(Write("a.csv", "161;x;NAI;1.1\r\n165;x;nai\nx;y;NAI\r\n7;Ορισμένο από τον χρήστη;NAI\n"), g), "");
  EXPECT_EQ(g.At(r161, 3), "NAI");
  EXPECT_EQ(g.At(r161, 5), "1.1");
  EXPECT_EQ(g.At(r161, 6), "");
  EXPECT_EQ(g.At(r161, 12), "");
  EXPECT_EQ(g.At(r165, 3), "");  // "nai" is no processing value
  EXPECT_EQ(RowOf(g, 7), -1);    // no row is added
  // Two lines of one type: the later wins.
  ASSERT_EQ(ImportGridCsvFile(Write("b.csv", "161;;NAI\n161;;Λιανική\n"), g), "");
  EXPECT_EQ(g.At(r161, 3), "Λιανική");
  // The size limit counts bytes. "161" with LF makes four and is refused, with CR LF it makes five
  // and is read. That line has no processing field, so the import empties the cell.
  EXPECT_EQ(ImportGridCsvFile(Write("four.csv", "161\n"), g), "Το αρχείο είναι πολύ μικρό!");
  EXPECT_EQ(ImportGridCsvFile(Write("five.csv", "161\r\n"), g), "");
  EXPECT_EQ(g.At(r161, 3), "");
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the message and leaves the rest open.
  EXPECT_EQ(ImportGridCsvFile(root.Path() + "/missing.csv", g).rfind("Σφάλμα ανοίγματος αρχείου ", 0), 0u);
  EXPECT_EQ(ExportGridCsvFile(root.Path() + "/no/such/folder.csv", g).rfind("Σφάλμα ανοίγματος αρχείου ", 0), 0u);
}

}  // namespace

// The CSV-profile editor's model: quote stripping, the preview's columns and rows, the save to myascii,
// the warning before a delete re-targets sources, and the import start.
#include "desktop/dialogs/csv_profile_editor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "foundation/system_helpers.h"
#include "tests/support/intake_db.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"

namespace {

// Pairs of input and expected result, covering a closed, an unclosed and an absent quotation, and
// the results that would be empty.
TEST(CsvProfileText, QuoteStripping) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\"b", "a\"b"},
      {"\"abc\"", "abc"},
      {"\"a\"\"b\"", "a\"b"},
      {"\"abc\"xyz", "abc"},
      {"\"abc", "ab"},      // no closing quote: the opening quote and the last character go
      {"\"Άλφα", "Άλφ"},    // a character, not a byte
      {"\"a", "\"a"},       // that would leave nothing: unchanged
      {"\"\"", "\"\""},     // empty between the quotes: unchanged
      {"\"Άλφα\"", "Άλφα"},
      {"", ""},
  };
  // The input is streamed into the failure message, since one loop serves all the pairs.
  for (const auto& [in, out] : cases) EXPECT_EQ(StripCsvQuotes(in), out) << in;
}

// Key 7 is not in the catalogue and " 1" fails on its leading space, so both are captioned Ignore
// while the caption keeps the key as given.
TEST(CsvProfileText, CaptionsFieldListsAndTabs) {
  std::vector<cIKEYDESC> catalogue;
  GetImportFieldNames(catalogue);
  EXPECT_EQ(CsvFieldCaption("1", catalogue), "1# ΑΦΜ Εκδότη");
  EXPECT_EQ(CsvFieldCaption("99", catalogue), "99# Ignore");
  EXPECT_EQ(CsvFieldCaption("7", catalogue), "7# Ignore");
  EXPECT_EQ(CsvFieldCaption(" 1", catalogue), " 1# Ignore");
  EXPECT_EQ(FieldListOfCaptions({"1# ΑΦΜ Εκδότη", "5# Σειρά", "3# x"}), "1;5;3;");
  // Eight entries up to the third 99 in a row, fourteen from 9 to 22 and the closing 99 make 23.
  EXPECT_EQ(CountFieldListParts(kSTxtFieldList), 23);
  EXPECT_EQ(CountFieldListParts("1,2;3"), 3);
  EXPECT_EQ(CsvTabCaption(2, "Πωλήσεις"), "3# Πωλήσεις");
}

// Gives each test a profile over a file in its own temporary folder.
class CsvPreviewTest : public ::testing::Test {
 protected:
  // Writes in binary mode so that the line ends and code page bytes under test reach the file
  // unchanged. The path is the same on every call, so a second call replaces the earlier content.
  // Delimiter and encoding keep the defaults of cCSVPARAM.
  cCSVPARAM Profile(const std::string& content, int headerMode, const std::string& fields = "") {
    cCSVPARAM p;
    p.file = root.Path() + "/preview.csv";
    std::ofstream(p.file, std::ios::binary) << content;
    p.headerMode = headerMode;
    p.fieldList = fields;
    return p;
  }
  TempRoot root;
};

TEST_F(CsvPreviewTest, AutoHeaderCaptionsFromTheCatalogue) {
  sCSVPREVIEW v;
  // The content mixes the line ends CRLF, LF and a lone CR and has none after the last line, yet
  // must give four rows, the header included.
  ASSERT_EQ(BuildCsvPreview(Profile("1;2;5\r\na;b;c\nd;e;f\rg", 1), v), ePREVIEW::Shown);
  EXPECT_EQ(v.columns, (std::vector<std::string>{"1# ΑΦΜ Εκδότη", "2# ΑΦΜ Παραλήπτη",
                                                  "5# Ημερομηνία (YYYY-MM-DD/ YYYYMMDD/ YYMMDD/ YYYYMMDDhhmm)"}));
  ASSERT_EQ(v.rows.size(), 4u);
  EXPECT_EQ(v.rows[0].image, 0);
  EXPECT_EQ(v.rows[1].image, 1);
  // The last line has one value under three columns; its row keeps one cell.
  EXPECT_EQ(v.rows[3].cells, std::vector<std::string>{"g"});
  // Quotes around a header key are stripped but spaces are not trimmed, so "2" in quotes finds its
  // field and " 1" does not.
  ASSERT_EQ(BuildCsvPreview(Profile(" 1;\"2\"\n", 1), v), ePREVIEW::Shown);
  EXPECT_EQ(v.columns[0], " 1# Ignore");
  EXPECT_EQ(v.columns[1], "2# ΑΦΜ Παραλήπτη");
}

TEST_F(CsvPreviewTest, FixedListsGrowAndQuotesDoNotProtectTheDelimiter) {
  sCSVPREVIEW v;
  // Unlike a header line, a fixed list is trimmed and may use commas. Its two keys are fewer than
  // the four values, so two ignored columns are added.
  ASSERT_EQ(BuildCsvPreview(Profile("x;y;z;w\n", 0, " 1 ,2"), v), ePREVIEW::Shown);
  EXPECT_EQ(v.columns, (std::vector<std::string>{"1# ΑΦΜ Εκδότη", "2# ΑΦΜ Παραλήπτη", "99# Ignore", "99# Ignore"}));
  EXPECT_EQ(v.rows[0].image, 1);
  // Header mode 2 takes the captions from the list but still shows the first line, marked as a
  // header.
  ASSERT_EQ(BuildCsvPreview(Profile("h;h\n\"Παπαδόπουλος; Ο.Ε.\";1\n", 2, "1;2"), v), ePREVIEW::Shown);
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[0].image, 0);
  // The line is split before quotes are looked at. The first piece has an opening quote without a
  // closing one and loses its last letter; the second does not begin with a quote and keeps the
  // one at its end.
  EXPECT_EQ(v.rows[1].cells, (std::vector<std::string>{"Παπαδόπουλο", " Ο.Ε.\"", "1"}));
  // The encoding applies to every cell.
  cCSVPARAM p = Profile(Utf8ToCodePage("Αθήνα;1\n", kCpWindowsGreek), 0, "1;2");
  // Encoding 1 must turn the Windows Greek bytes back into UTF-8, so the file is written in that
  // code page first.
  p.encoding = 1;
  ASSERT_EQ(BuildCsvPreview(p, v), ePREVIEW::Shown);
  EXPECT_EQ(v.rows[0].cells[0], "Αθήνα");
  p.file += ".missing";
  EXPECT_EQ(BuildCsvPreview(p, v), ePREVIEW::NoFile);
  // v still held the row of the preview before; a missing file must clear it.
  EXPECT_TRUE(v.rows.empty());
}

class CsvProfileDbTest : public RecordsDbTest {};

// Each profile's eight values and the source's decimal mark are saved and read back.
TEST_F(CsvProfileDbTest, SaveWritesNineRowsPerPositionAndReadsBack) {
  // Between them the three profiles use encodings 0, 1 and 2 and the decimal marks none, comma and
  // point, so each saved form is read back once.
  std::vector<cCSVPARAM> profiles(3);
  profiles[0].alias = "Πωλήσεις";
  profiles[1].alias = "Δεύτερο";
  profiles[1].identification = 0;
  profiles[1].ownOther = 2;
  profiles[1].encoding = 2;
  profiles[1].delimiter = '|';
  profiles[1].headerMode = 2;
  profiles[1].fieldList = "1;2;99";
  profiles[1].file = "/data/in.csv";
  profiles[1].decimalMark = ',';
  profiles[2].encoding = 1;
  profiles[2].decimalMark = '.';
  SaveCsvProfiles(*db, profiles);
  // Three profiles of nine rows each.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myascii"), 27);
  EXPECT_EQ(Scalar("SELECT PVALUE FROM myascii WHERE PROFILEID=1 AND PNAME='MyCsvEncoding'"), "437");
  std::vector<cCSVPARAM> read;
  ASSERT_TRUE(ReadCsvProfileData(read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].alias, "Πωλήσεις");
  EXPECT_EQ(read[1].identification, 0);
  EXPECT_EQ(read[1].ownOther, 2);
  EXPECT_EQ(read[1].encoding, 2);
  EXPECT_EQ(read[1].delimiter, '|');
  EXPECT_EQ(read[1].headerMode, 2);
  EXPECT_EQ(read[1].fieldList, "1;2;99");
  EXPECT_EQ(read[1].file, "/data/in.csv");
  EXPECT_EQ(read[2].encoding, 1);
  // No mark is saved as empty text and must come back as 0, not as a character.
  EXPECT_EQ(read[0].decimalMark, 0);
  EXPECT_EQ(read[1].decimalMark, ',');
  EXPECT_EQ(read[2].decimalMark, '.');
  // Removes the middle profile. The two left must take positions 0 and 1, with 18 rows and none
  // remaining from the earlier save.
  profiles.erase(profiles.begin() + 1);
  SaveCsvProfiles(*db, profiles);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myascii"), 18);
  EXPECT_EQ(Count("SELECT MAX(PROFILEID) FROM myascii"), 1);
}

// The refused value is the alias of the second profile, so the save fails after the delete and the
// first profile's insert have gone through. Finding 18 rows afterwards shows that both were rolled
// back.
TEST_F(CsvProfileDbTest, AFailedWriteKeepsThePreviousRows) {
  std::vector<cCSVPARAM> profiles(2);
  SaveCsvProfiles(*db, profiles);
  // A connection that does not raise: a statement that cannot be bound must still stop the save.
  cSQLITE3 quiet("test", conn, false);
  profiles[1].alias = "new";
  cDBCONNECTION plain;  // triggers go past the dialect, on the file as it is
  plain.text = root->Path() + "/records.db3";
  ASSERT_TRUE(cSQLITE3("test", plain, true).exec("CREATE TRIGGER no_new BEFORE INSERT ON myascii WHEN NEW.PVALUE = 'new' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The connection only returns false here; the exception comes from the check inside
  // SaveCsvProfiles.
  EXPECT_THROW(SaveCsvProfiles(quiet, profiles), std::runtime_error);
  EXPECT_FALSE(quiet.inTransaction());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myascii"), 18);
}

TEST_F(CsvProfileDbTest, DeleteNamesTheSourcesThatWouldChangeProfile) {
  // The import sources are global state, so they are put back at the end for the tests that
  // follow.
  const auto saved = MyGlobal.ImportSources;
  MyGlobal.ImportSources.assign(4, MYIMPORTSRC());
  MyGlobal.ImportSources[0].EafdssImportModel = 2;  // profile 0: unaffected by deleting 1
  MyGlobal.ImportSources[1].EafdssImportModel = 2;
  MyGlobal.ImportSources[1].CsvProfile = 1;
  MyGlobal.ImportSources[2].CsvProfile = 3;  // not a CSV source
  MyGlobal.ImportSources[3].EafdssImportModel = 2;
  MyGlobal.ImportSources[3].CsvProfile = 2;
  // Source 0 has an earlier profile and source 2 is of another model, which leaves 1 and 3; the
  // question counts from one and names them #2 and #4.
  EXPECT_EQ(SourcesFromCsvProfile(1), (std::vector<int>{1, 3}));
  EXPECT_EQ(CsvProfileDeleteQuestion(1).rfind("Οι πηγές #2, #4 ", 0), 0u);
  // Source 2 does point at profile 3 but is not a CSV source, and source 3 points at 2, so there
  // is nothing to ask.
  EXPECT_EQ(CsvProfileDeleteQuestion(3), "");
  MyGlobal.ImportSources = saved;
}

// The body is a function of its own because a failed ASSERT returns only from the function it
// stands in; the cleanup in the test below then still runs, after the IntakeDb is destroyed.
void ImportThroughTheLoader();

TEST(CsvImportStart, MissingFileAndARealImport) {
  ImportThroughTheLoader();
  // The intake database leaves an empty descriptor set behind; later tests take the environment's.
  ClearRecordDbConnection();
}

void ImportThroughTheLoader() {
  IntakeDb t;
  ASSERT_TRUE(t.Available()) << t.Why();
  std::vector<std::string> boxes;
  // The hook's lambda captures nothing, so it reaches the local vector through this static
  // pointer. The hook is removed before the vector goes out of scope.
  static std::vector<std::string>* sink = nullptr;
  sink = &boxes;
  SetMsgBoxHook([](void*, const std::string& text, const std::string&, unsigned) {
    sink->push_back(text);
    return 1;
  });
  const auto saved = MyGlobal.ImportSources;
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
  cCSVPARAM p;
  p.file = t.Root().Path() + "/none.csv";
  // Without the file the call fails with a single box and nothing is written to ostrel.
  EXPECT_FALSE(StartCsvImport(p));
  EXPECT_EQ(boxes, std::vector<std::string>{"Δεν βρέθηκε το αρχείο: " + p.file});
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 0);
  t.AddAgent(3, "099999999", 1);
  t.AddProfileRow(1, "PROC173", "1");
  t.AddProfileRow(1, "MYDOCID173", "1.1");
  t.AddProfileRow(1, "MYPAYTYPE173", "5");
  // A file of a company that is not declared: nothing stored, and the end says so, with the reasons.
  p.file = t.Root().Path() + "/other.csv";
  std::string text = ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/csv/invoices_utf8_header.csv");
  // Both numbers have nine digits and the new one does not contain the old, so the columns stay as
  // they were and the loop ends.
  for (std::size_t at; (at = text.find("099999999")) != std::string::npos;) text.replace(at, 9, "012345678");
  WriteWholeFile(p.file, text);
  boxes.clear();
  cCSVLOADCOUNTS none;
  // The call still returns true: the import ran, and only the counts and the message show that all
  // three lines were skipped.
  EXPECT_TRUE(StartCsvImport(p, &none));
  EXPECT_EQ(none.stored, 0);
  EXPECT_EQ(none.skipped, 3);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Η εισαγωγή τελείωσε: αποθηκεύτηκαν 0 εγγραφές, παραλείφθηκαν 3 γραμμές.\r\nΓιατί παραλείφθηκαν:\r\n"
            "Ο ΑΦΜ 012345678 δεν έχει δηλωθεί στο Ostrel., γραμμή 2, αρχείο " + p.file + "\r\n"
            "Ο ΑΦΜ 012345678 δεν έχει δηλωθεί στο Ostrel., γραμμή 3, αρχείο " + p.file + "\r\n"
            "Ο ΑΦΜ 012345678 δεν έχει δηλωθεί στο Ostrel., γραμμή 4, αρχείο " + p.file);
  EXPECT_EQ(CsvImportCountsText(none), "Αποθηκεύτηκαν: 0, παραλείφθηκαν: 3");
  ForgetTakenCsvLines(p.file);

  // The same data with its own number, which AddAgent declared above, now stores all three lines.
  p.file = std::string(QB_TESTDATA_DIR) + "/csv/invoices_utf8_header.csv";
  boxes.clear();
  cCSVLOADCOUNTS counts;
  EXPECT_TRUE(StartCsvImport(p, &counts));
  EXPECT_EQ(counts.stored, 3);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 3);
  EXPECT_EQ(boxes.back(), "Η εισαγωγή τελείωσε: αποθηκεύτηκαν 3 εγγραφές, παραλείφθηκαν 0 γραμμές.");
  ForgetTakenCsvLines(p.file);
  SetMsgBoxHook(nullptr);
  MyGlobal.ImportSources = saved;
}

}  // namespace

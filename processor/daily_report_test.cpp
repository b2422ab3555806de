// The daily CSV report on a seeded records database (both back ends) and the day of the last report.
#include "processor/daily_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/settings.h"
#include "foundation/calendar.h"
#include "foundation/system_helpers.h"
#include "tests/support/records_db.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeaderLine =
    "Id εγγραφής;Τύπος εγγραφής;Ταυτότητα;Ετοιμη;Προς υποβολή;Δημιουργήθηκε;Αποστάλθηκε;Απάντηση;Mark;"
    "Απάντηση (bytes);Υποκ/μα;Είδος παρ/κού;Σειρά;Α/Α;ΑΦΜ;Καθ.αξία;Συνολ.αξία;Τύπος εσόδου;Κατηγορία εσόδου\r\n";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The header, then the data lines sorted (the report has no order of its own), each with its CR LF.
std::string Normalised(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

class DailyReport : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    saved = MyGlobal;
    MyGlobal.AutoExportPath = *root / "reports/daily";
    AddCompany(1, 0);
  }
  void TearDown() override {
    if (!IsSkipped()) MyGlobal = saved;
    RecordsDbBackEndsTest::TearDown();
  }
  // An own or received document created at the given time, with its header values.
  int Doc(const std::string& created, int ownOther, const std::string& aa) {
    const int rid = AddRecord(1, 1, ownOther);
    Set(rid, "CREDAYTIME", created);
    Set(rid, "SUBMISSION", created.substr(0, 10));  // a DATE column
    Set(rid, "FHMKEY", "KEY-" + aa);
    Prop(rid, "invoiceHeader/series", "A");
    Prop(rid, "invoiceHeader/aa", aa);
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    Prop(rid, "issuer/branch", "0");
    Prop(rid, "counterpart/vatNumber", "123456789");
    Prop(rid, "invoiceSummary/totalNetValue", "10.00");
    Prop(rid, "invoiceSummary/totalGrossValue", "12.40");
    return rid;
  }
  void Classification(int rid, int line, const std::string& type, const std::string& category) {
    const std::string base = "invoiceSummary/incomeClassification." + std::to_string(line) + "/N1:classification";
    Prop(rid, base + "Type", type);
    Prop(rid, base + "Category", category);
  }
  fs::path ReportOf(double day) { return fs::path(MyGlobal.AutoExportPath) / ReportFileName(day); }

  cMYGLOBAL saved;
  const double day = EncodeDate(2026, 12, 9);
};

TEST_P(DailyReport, GoldenReportOfOwnDocumentsWithClaimsClassificationsAndQuotedValues) {
  // Claimed by this station (7), sent and marked, one classification.
  const int mine = Doc("2026-12-09 09:15:00", 1, "1");
  Set(mine, "ISREADY", 7);
  Set(mine, "LASTSENT", "2026-12-09 09:16:30");
  Set(mine, "RETVAL", 0);
  Set(mine, "MARK", "400001234567890");
  Set(mine, "RETDATA", "<ok/>");
  Classification(mine, 1, "E3_561_001", "category1_1");
  // Claimed by another station, two classification lines: two report lines, each type with its own category.
  const int other = Doc("2026-12-09 10:00:00", 1, "2");
  Set(other, "ISREADY", 9);
  Classification(other, 1, "E3_561_001", "category1_1");
  Classification(other, 2, "E3_561_003", "category1_3");
  // Claimed for the provider, with a value that holds ";" and a quote and one with a line break.
  const int provider = Doc("2026-12-09 23:59:59", 1, "3;\"b\"");
  Set(provider, "ISREADY", 201);
  cSQLITE3 w("Fix", conn, true);
  w.exec("UPDATE myprop SET PVALUE='line1\nline2' WHERE RID=" + std::to_string(provider) +
         " AND PNAME='invoiceHeader/series'");
  // Unclaimed, no classification.
  Doc("2026-12-09 00:00:00", 1, "4");
  // Received from others, and own documents of the days around: none of them appear.
  Doc("2026-12-09 12:00:00", 2, "5");
  Doc("2026-12-08 23:59:59", 1, "6");
  Doc("2026-12-10 00:00:00", 1, "7");

  ASSERT_TRUE(ExtractReport(day));
  const std::string written = ReadText(ReportOf(day));
  std::string golden = ReadText(fs::path(QB_TESTDATA_DIR) / "processor/daily_report_golden.csv");
  // The golden file names the records 1 to 4; the back end numbers them from wherever it starts.
  for (const auto& [placeholder, rid] : {std::pair{"@1@", mine}, {"@2@", other}, {"@3@", provider}, {"@4@", provider + 1}}) {
    for (auto at = golden.find(placeholder); at != std::string::npos; at = golden.find(placeholder)) {
      golden.replace(at, 3, std::to_string(rid));
    }
  }
  EXPECT_EQ(Normalised(written), Normalised(golden));
  EXPECT_EQ(written.compare(0, kHeaderLine.size(), kHeaderLine), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myexport"), 1);

  double last = 0;
  ReadLastExport(last);
  EXPECT_EQ(last, day);
}

TEST_P(DailyReport, DayWithoutOwnRecordsGivesTheHeaderOnly) {
  Doc("2026-12-09 12:00:00", 2, "5");
  ASSERT_TRUE(ExtractReport(day));
  EXPECT_EQ(ReadText(ReportOf(day)), kHeaderLine);
}

TEST_P(DailyReport, WritingTheSameDayAgainOverwritesAndStillCountsAsWritten) {
  Doc("2026-12-09 12:00:00", 1, "1");
  ASSERT_TRUE(ExtractReport(day));
  cSQLITE3 w("Fix", conn, true);
  w.exec("DELETE FROM myprop");
  // The second myexport row for the same day is refused by the table's key: logged, the report stands.
  ASSERT_TRUE(ExtractReport(day));
  EXPECT_EQ(ReadText(ReportOf(day)).find("12.40"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myexport"), 1);
}

// The export folder may be one the installation's group writes: a link planted for the day's file must
// not get the processor to empty and fill another file.
TEST_P(DailyReport, ALinkPlantedForTheDaysFileIsRefused) {
  Doc("2026-12-09 12:00:00", 1, "1");
  const fs::path victim = *root / "victim.conf";
  std::ofstream(victim) << "root's settings";
  fs::create_directories(ReportOf(day).parent_path());
  fs::create_symlink(victim, ReportOf(day));
  EXPECT_FALSE(ExtractReport(day));
  EXPECT_EQ(ReadText(victim), "root's settings");
}

TEST_P(DailyReport, NoFolderSettingOrAFolderThatCannotBeMadeWritesNothing) {
  MyGlobal.AutoExportPath.clear();
  EXPECT_FALSE(ExtractReport(day));
  std::ofstream(*root / "afile") << "x";
  MyGlobal.AutoExportPath = *root / "afile/sub";
  EXPECT_FALSE(ExtractReport(day));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myexport"), 0);
}

TEST_P(DailyReport, LastExportIsOneWhenNoneAndTheNewestDayOtherwise) {
  double last = 0;
  ReadLastExport(last);
  EXPECT_EQ(last, 1);
  cSQLITE3 w("Fix", conn, true);
  w.exec("INSERT INTO myexport (EXPORTTIME, REPORTCRETIME) VALUES ('2026-12-01 00:00:00', GETDATE())");
  w.exec("INSERT INTO myexport (EXPORTTIME, REPORTCRETIME) VALUES ('2026-12-05 00:00:00', GETDATE())");
  ReadLastExport(last);
  EXPECT_EQ(last, EncodeDate(2026, 12, 5));
}

// A series from an imported file or a hand-made record that a spreadsheet would run reaches the report as
// text; a negative amount stays a number.
TEST_P(DailyReport, FormulasReachTheReportAsText) {
  const int rid = Doc("2026-12-09 12:00:00", 1, "@SUM(1+1)");
  cSQLITE3 w("Fix", conn, true);
  w.exec("UPDATE myprop SET PVALUE='=HYPERLINK(\"http://evil.example/\";\"open\")' WHERE RID=" + std::to_string(rid) +
         " AND PNAME='invoiceHeader/series'");
  w.exec("UPDATE myprop SET PVALUE='-10.00' WHERE RID=" + std::to_string(rid) +
         " AND PNAME='invoiceSummary/totalNetValue'");
  ASSERT_TRUE(ExtractReport(day));
  const std::string written = ReadText(ReportOf(day));
  EXPECT_NE(written.find(";\"'=HYPERLINK(\"\"http://evil.example/\"\";\"\"open\"\")\";'@SUM(1+1);"), std::string::npos)
      << written;
  EXPECT_NE(written.find(";-10.00;12.40;"), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DailyReport, kBothBackEnds, BackEndName);

TEST(ReportCsvField, QuotesOnlyWhatWouldShiftTheColumns) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"plain", "plain"},         {"Παραστατικό", "Παραστατικό"},
      {"a;b", "\"a;b\""}, {"say \"x\"", "\"say \"\"x\"\"\""}, {"l1\r\nl2", "\"l1\r\nl2\""},
      {"l1\nl2", "\"l1\nl2\""},
  };
  for (const auto& [value, field] : cases) EXPECT_EQ(ReportCsvField(value), field) << value;
}

}  // namespace

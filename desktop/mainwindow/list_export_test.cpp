// Exports of the record list on a seeded records database, on both back ends: the golden CSV and workbook
// files of each group, quoting that keeps the columns, classification lines paired, the period's bounds
// and the failures.
#include "desktop/mainwindow/list_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <regex>

#include "desktop/mainwindow/list_reports_test_support.h"
#include "desktop/mainwindow/list_totals.h"
#include "desktop/mainwindow/record_list_query.h"
#include "tests/support/records_db.h"

namespace {

// The fields of each line of an RFC 4180 text with ";" between fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      lines.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.back().push_back(field);
      field.clear();
      lines.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

class ListExportTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
    folder = root->Path() + "/out";
    std::filesystem::create_directories(folder);
  }
  int Rec(int recType, int ownOther, const std::string& day, int agentId = 1) {
    const int rid = AddRecord(agentId, recType, ownOther);
    Set(rid, "SUBMISSION", day);
    Set(rid, "CREDAYTIME", day + " 09:15:00");
    return rid;
  }
  // The month of March 2024 of company 1, with what each group must show and leave out.
  void SeedMonth() {
    const int sold = Rec(1, 1, "2024-03-05");
    Set(sold, "FHMKEY", std::string("E;1 \"dev\""));
    Set(sold, "ISREADY", 7);
    Set(sold, "RETVAL", std::string("1"));
    Set(sold, "RETDATA", std::string("<error/>"));
    Set(sold, "LASTSENT", std::string("2024-03-05 10:00:00"));
    for (const auto& [path, value] : std::vector<std::pair<std::string, std::string>>{
             {"issuer/branch", "0"},
             {"invoiceHeader/invoiceType", "1.1"},
             {"invoiceHeader/series", "A;B"},
             {"invoiceHeader/aa", "17"},
             {"counterpart/vatNumber", "099999999"},
             {"invoiceSummary/totalNetValue", "100.00"},
             {"invoiceSummary/totalGrossValue", "124.00"},
             {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001"},
             {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_1"},
             {"invoiceSummary/incomeClassification.1/N1:amount", "60.00"},
             {"invoiceSummary/incomeClassification.2/N1:classificationType", "E3_561_002"},
             {"invoiceSummary/incomeClassification.2/N1:classificationCategory", "category1_3"},
             {"invoiceSummary/incomeClassification.2/N1:amount", "40.00"},
             {"invoiceSummary/incomeClassification.10/N1:classificationCategory", "category1_95"}})
      Prop(sold, path, value);
    const int other = Rec(6, 1, "2024-03-07");  // another station's claim, no document fields
    Set(other, "ISREADY", 201);
    const int marked = Rec(1, 1, "2024-03-08");  // a marked record's claim is released before the export
    Set(marked, "ISREADY", 7);
    Set(marked, "MARK", std::string("400001"));
    Prop(marked, "invoiceSummary/totalNetValue", "1.00");
    const int received = Rec(1, 2, "2024-03-06");
    Prop(received, "invoiceSummary/totalNetValue", "12,50");  // not a number for a workbook
    Prop(received, "invoiceSummary/totalGrossValue", "15.50");
    Rec(1, 1, "2024-04-01");     // another month
    Rec(1, 1, "2024-03-05", 2);  // another company
  }
  sEXPORTJOB Job(int group, int format) {
    sEXPORTJOB job;
    job.agentId = 1;
    job.group = group;
    job.format = format;
    job.year = 2024;
    job.month = 3;
    job.day = 5;
    job.stationId = 7;
    return job;
  }
  std::string Export(const sEXPORTJOB& job) {
    const std::string path = folder + "/" + ExportFileName(job) + (job.format == 2 ? ".XML" : ".CSV");
    EXPECT_TRUE(ExportRecordsToFile(*db, job, path));
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // The company's records are not for every local user.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    return ReadWholeFile(path);
  }
  // The workbook without its creation time.
  static std::string Workbook(const std::string& text) {
    return std::regex_replace(text, std::regex("<Created>[^<]*</Created>"), "<Created/>");
  }

  std::string folder;
};

TEST(ListExportNames, FileNamesAndTypes) {
  sEXPORTJOB job;
  job.year = 2024;
  job.month = 3;
  job.day = 5;
  EXPECT_EQ(ExportFileName(job), "myexport-2024-03");
  job.monthView = false;
  EXPECT_EQ(ExportFileName(job), "myexport-2024-03-05");
  std::string filter, extension;
  EXPECT_TRUE(ExportFileType(2, filter, extension));
  EXPECT_EQ(filter + extension, "Αρχείο Excel XML (*.XML).XML");
  EXPECT_TRUE(ExportFileType(kExportCsvGreek, filter, extension));
  EXPECT_EQ(filter + extension, "CSV για υπολογιστικό φύλλο, ποσά 1234,50 (*.CSV).CSV");
  EXPECT_TRUE(ExportFileType(1, filter, extension));
  EXPECT_EQ(filter, "CSV για προγράμματα, ποσά 1234.50 (*.CSV)");
  EXPECT_FALSE(ExportFileType(4, filter, extension));
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {"1234.5", "1234,50"}, {"-1885.06", "-1885,06"}, {"0", "0,00"}, {"12.125", "12,125"},
           {"12,50", "12,50"}, {"", ""}, {"1e3", "1e3"}, {"USD", "USD"}})
    EXPECT_EQ(GreekDecimalText(stored), shown) << stored;
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a;b"), "\"a;b\"");
  EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(ListExportCells, NumberCellsOnlyForFiniteNumbers) {
  for (const char* number : {"15.50", "-3", "0", "1e3"}) EXPECT_TRUE(IsWorkbookNumber(number)) << number;
  for (const char* text : {"", "12,50", "15.50 ", "+1", "nan", "inf", "-infinity", "1e999", "0x10"})
    EXPECT_FALSE(IsWorkbookNumber(text)) << text;
}

TEST_P(ListExportTest, CsvOfEachGroupMatchesItsGoldenFileAndKeepsItsColumns) {
  SeedMonth();
  for (const int group : {1, 2, 3}) {
    SCOPED_TRACE(group);
    const std::string csv = Export(Job(group, 1));
    ExpectGolden("export_group" + std::to_string(group) + ".csv", csv, GetParam() == eDBBACKEND::File);
    const auto lines = ParseCsv(csv);
    ASSERT_GE(lines.size(), 2u);
    for (const auto& fields : lines) EXPECT_EQ(fields.size(), group == 3 ? 22u : 20u);
  }
  const auto own = ParseCsv(Export(Job(1, 1)));
  ASSERT_EQ(own.size(), 4u);  // titles, two invoices, the cancellation (ordered by type)
  EXPECT_EQ(own[1][2], "E;1 \"dev\"");
  EXPECT_EQ(own[1][3], "NAI");
  EXPECT_EQ(own[1][9], "8");  // the answer's length
  EXPECT_EQ(own[1][12], "A;B");
  EXPECT_EQ(own[2][3], "");
  EXPECT_EQ(own[2][8], "400001");
  EXPECT_EQ(own[3][3], "ΑΛΛΟΣ");
  // Two classification lines: two rows, each type with the category of its own line.
  const auto classified = ParseCsv(Export(Job(3, 1)));
  // A third line without a type (it is optional) comes after them, in line order.
  ASSERT_EQ(classified.size(), 6u);
  EXPECT_EQ(classified[1][17] + " " + classified[1][18], "E3_561_001 category1_1");
  EXPECT_EQ(classified[2][17] + " " + classified[2][18], "E3_561_002 category1_3");
  EXPECT_EQ(classified[3][17] + " " + classified[3][18], " category1_95");
  EXPECT_EQ(classified[3][0], classified[1][0]);
  EXPECT_EQ(classified[4][18], "");  // records without lines still show
  EXPECT_EQ(classified[5][18], "");
}

// The CSV for a person's spreadsheet under a Greek locale holds the stored form's rows but for the amounts,
// written with a decimal comma so that such a spreadsheet sums them (it reads "1234.5" as text), and opens
// with a byte-order mark so that the Greek titles read whole. The stored form stays for the programs that read it.
TEST_P(ListExportTest, TheGreekSpreadsheetCsvWritesAmountsWithADecimalComma) {
  SeedMonth();
  const int credit = Rec(1, 1, "2024-03-09");
  Prop(credit, "invoiceHeader/invoiceType", "11.4");
  Prop(credit, "invoiceSummary/totalNetValue", "1234.5");
  Prop(credit, "invoiceSummary/totalGrossValue", "1530.78");
  for (const int group : {1, 2, 3}) {
    SCOPED_TRACE(group);
    const std::string stored = Export(Job(group, 1));
    const std::string greek = Export(Job(group, kExportCsvGreek));
    EXPECT_NE(stored.rfind("\xEF\xBB\xBF", 0), 0u);
    ASSERT_EQ(greek.rfind("\xEF\xBB\xBF", 0), 0u);
    const auto plain = ParseCsv(stored), comma = ParseCsv(greek.substr(3));
    ASSERT_EQ(plain.size(), comma.size());
    for (std::size_t row = 0; row < plain.size(); ++row) {
      ASSERT_EQ(plain[row].size(), comma[row].size());
      const std::size_t last = plain[row].size();
      for (std::size_t column = 0; column < last; ++column) {
        const bool amount = row > 0 && (column == 15 || column == 16 || column + 2 >= last);
        EXPECT_EQ(comma[row][column], amount ? GreekDecimalText(plain[row][column]) : plain[row][column])
            << row << "/" << column;
      }
    }
    if (group != 2) {
      const auto found = std::find_if(comma.begin(), comma.end(),
                                      [&](const std::vector<std::string>& r) { return r[0] == std::to_string(credit); });
      ASSERT_NE(found, comma.end());
      const auto& row = *found;
      EXPECT_EQ(row[15] + " " + row[16], "1234,50 1530,78");
      EXPECT_EQ(row[row.size() - 2] + " " + row.back(), "-1234,50 -1530,78");  // a credit note subtracts
    }
  }
}

// Values from an imported file or a hand-made record that a spreadsheet would run reach the CSV file as
// text; a negative amount stays a number.
TEST_P(ListExportTest, FormulasReachTheCsvAsText) {
  const int rid = Rec(1, 1, "2024-03-05");
  Prop(rid, "invoiceHeader/series", "=HYPERLINK(\"http://evil.example/\";\"open\")");
  Prop(rid, "invoiceHeader/aa", "@SUM(1+1)");
  Prop(rid, "invoiceSummary/totalNetValue", "-10.00");
  Prop(rid, "invoiceSummary/totalGrossValue", "+cmd");
  const auto rows = ParseCsv(Export(Job(1, 1)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][12], "'=HYPERLINK(\"http://evil.example/\";\"open\")");
  EXPECT_EQ(rows[1][13], "'@SUM(1+1)");
  EXPECT_EQ(rows[1][15], "-10.00");
  EXPECT_EQ(rows[1][16], "'+cmd");
}

// A month with sales cancelled every way: summing the rows' amounts as they count (the last two columns)
// gives the totals page's figures, and each cancelled or cancelling record says so and names the other.
TEST_P(ListExportTest, TheRowsThatCountSumToTheTotalsPage) {
  const auto sale = [&](const std::string& day, const std::string& net, const std::string& gross,
                        const std::string& mark, int lines = 1) {
    const int rid = Rec(1, 1, day);
    Prop(rid, "invoiceHeader/invoiceType", "11.1");
    Prop(rid, "invoiceSummary/totalNetValue", net);
    Prop(rid, "invoiceSummary/totalVatAmount", "0.00");
    Prop(rid, "invoiceSummary/totalGrossValue", gross);
    for (int i = 1; i <= lines; ++i) {
      const std::string base = "invoiceSummary/incomeClassification." + std::to_string(i) + "/N1:";
      Prop(rid, base + "classificationType", "E3_561_003");
      Prop(rid, base + "classificationCategory", "category1_95");
    }
    if (!mark.empty()) Set(rid, "MARK", mark);
    return rid;
  };
  const int standing = sale("2024-03-02", "4250.44", "4862.62", "400001", 2);
  const int voided = sale("2024-03-03", "100.10", "124.12", "400002");
  const int voiding = sale("2024-03-04", "100.10", "124.12", "");
  Set(voiding, "XFLAG", voided);
  const int lateVoided = sale("2024-03-30", "20.00", "24.80", "400003", 2);  // voided in April
  Set(sale("2024-04-01", "20.00", "24.80", ""), "XFLAG", lateVoided);
  const int unlinked = sale("2024-03-05", "7.00", "8.68", "");  // of a February sale not found
  Set(unlinked, "XFLAG", -2);
  const int platformVoided = sale("2024-03-06", "50.00", "62.00", "400004");
  const int cancellation = Rec(6, 1, "2024-03-07");
  Set(cancellation, "XMLTOSEND", std::string("400004"));
  Rec(4, 1, "2024-03-08");  // a request: no amounts

  sRECLISTFILTER filter;
  ASSERT_TRUE(db->prepare(BuildRecordListSql(filter)));
  const std::pair<const char*, int> binds[] = {{":AGENTID", 1}, {":OWNOTHER", 1}, {":YEAR", 2024}, {":MONTH", 3}};
  for (const auto& [name, value] : binds) ASSERT_TRUE(db->bind(name, value));
  std::vector<int> rids;
  while (db->stepQuery()) rids.push_back(std::stoi(db->getColumnText("RID")));
  db->finalize();
  sLISTTOTALS totals;
  ASSERT_TRUE(ComputeListTotals(*db, rids, totals));
  const long long pageNet = std::llround(totals.summary["invoiceSummary/totalNetValue"] * 100);
  const long long pageGross = std::llround(totals.summary["invoiceSummary/totalGrossValue"] * 100);
  EXPECT_EQ(pageNet, 425044 - 700);
  EXPECT_EQ(pageGross, 486262 - 868);

  for (const int group : {1, 3}) {
    SCOPED_TRACE(group);
    const auto rows = ParseCsv(Export(Job(group, 1)));
    ASSERT_GE(rows.size(), 2u);
    const std::size_t n = rows[0].size();
    ASSERT_EQ(n, group == 3 ? 22u : 20u);
    EXPECT_EQ(rows[0][n - 3], "Κατάσταση");
    long long net = 0, gross = 0;
    std::map<int, std::string> state;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), n);
      const auto cents = [](const std::string& text) {
        // The export's numbers are locale-free; std::stod would read them by the Greek locale's comma.
        double value = 0;
        if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), value);
        return std::llround(value * 100);
      };
      net += cents(rows[i][n - 2]);
      gross += cents(rows[i][n - 1]);
      state[std::stoi(rows[i][0])] = rows[i][n - 3];
    }
    EXPECT_EQ(net, pageNet);
    EXPECT_EQ(gross, pageGross);
    EXPECT_EQ(state[standing], "");
    EXPECT_EQ(state[voided], "Ακυρωμένο από την εγγραφή " + std::to_string(voiding));
    EXPECT_EQ(state[voiding], "Ακυρωτικό της εγγραφής " + std::to_string(voided));
    EXPECT_EQ(state[lateVoided].rfind("Ακυρωμένο από την εγγραφή ", 0), 0u);
    EXPECT_EQ(state[unlinked], "Ακυρωτικό χωρίς συνδεδεμένη πώληση: αφαιρείται");
    EXPECT_EQ(state[platformVoided], "Ακυρωμένο από την εγγραφή " + std::to_string(cancellation));
    EXPECT_EQ(state[cancellation], "Ακύρωση της εγγραφής " + std::to_string(platformVoided));
  }
}

// A bookkeeper's month: an invoice, a credit note of each kind (5.2 of an invoice, 11.4 of a receipt) and an
// invoice in USD. The credit notes take back what they credit, on the page (its sums, its per-type and
// classification tables) and in the export's counted columns; the USD invoice is summed apart, in USD, and
// left out of the euro.
TEST_P(ListExportTest, CreditNotesSubtractAndAnotherCurrencyStandsApart) {
  const auto document = [&](const std::string& type, const std::string& net, const std::string& vat,
                            const std::string& gross, const std::string& category, const std::string& currency) {
    const int rid = Rec(1, 1, "2026-11-28");
    Prop(rid, "invoiceHeader/invoiceType", type);
    Prop(rid, "invoiceHeader/currency", currency);
    if (currency != "EUR") Prop(rid, "invoiceHeader/exchangeRate", "1.0865");
    Prop(rid, "invoiceSummary/totalNetValue", net);
    Prop(rid, "invoiceSummary/totalVatAmount", vat);
    Prop(rid, "invoiceSummary/totalGrossValue", gross);
    Prop(rid, "invoiceSummary/incomeClassification.1/N1:classificationCategory", category);
    Prop(rid, "invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001");
    Prop(rid, "invoiceSummary/incomeClassification.1/N1:amount", net);
    return rid;
  };
  const int invoice = document("1.1", "10000.00", "2400.00", "12400.00", "category1_1", "EUR");
  const int credit = document("5.2", "2812.69", "675.05", "3487.74", "category1_1", "EUR");
  const int retailCredit = document("11.4", "100.00", "24.00", "124.00", "category1_95", "EUR");
  const int dollars = document("1.1", "1342.35", "84.86", "1427.21", "category1_1", "USD");

  sLISTTOTALS totals;
  ASSERT_TRUE(ComputeListTotals(*db, {invoice, credit, retailCredit, dollars}, totals));
  EXPECT_EQ(totals.count, 4);
  const auto cents = [](double value) { return std::llround(value * 100); };
  EXPECT_EQ(cents(totals.summary["invoiceSummary/totalNetValue"]), 708731);
  EXPECT_EQ(cents(totals.summary["invoiceSummary/totalVatAmount"]), 170095);
  EXPECT_EQ(cents(totals.summary["invoiceSummary/totalGrossValue"]), 878826);
  EXPECT_EQ(cents(totals.invoiceTypes["1.1"]), 1000000);
  EXPECT_EQ(cents(totals.invoiceTypes["5.2"]), -281269);
  EXPECT_EQ(cents(totals.invoiceTypes["11.4"]), -10000);
  EXPECT_EQ(cents(totals.categories["category1_1"]), 718731);
  EXPECT_EQ(cents(totals.categories["category1_95"]), -10000);
  ASSERT_EQ(totals.otherCurrencies.size(), 1u);
  EXPECT_EQ(totals.otherCurrencies["USD"].count, 1);
  EXPECT_EQ(cents(totals.otherCurrencies["USD"].summary["invoiceSummary/totalGrossValue"]), 142721);
  const std::string page = BuildTotalsPage(totals, 2026, 11, "/opt/qb");
  for (const char* shown : {">7.087,31<", ">1.700,95<", ">8.788,26<", ">-2.812,69<", ">-100,00<", ">7.187,31<",
                            "<tr><td>USD</td><td style=\"text-align:right\">1</td><td style=\"text-align:right\">"
                            "1.342,35</td><td style=\"text-align:right\">84,86</td><td style=\"text-align:right\">"
                            "1.427,21</td></tr>"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
  // The USD amounts are in no euro figure of the page.
  EXPECT_EQ(page.find("11.342,35"), std::string::npos);

  for (const int format : {1, 2}) {
    SCOPED_TRACE(format);
    sEXPORTJOB job = Job(1, format);
    job.year = 2026;
    job.month = 11;
    const std::string text = Export(job);
    if (format == 2) {
      // The counted columns of the workbook, each of its rows in record order.
      for (const char* cell : {"<Data ss:Type=\"String\">Πιστωτικό: αφαιρείται</Data>",
                               "<Data ss:Type=\"Number\">-2812.69</Data>", "<Data ss:Type=\"Number\">-124.00</Data>",
                               "<Data ss:Type=\"String\">Σε USD: εκτός των συνόλων σε ευρώ</Data>"})
        EXPECT_NE(text.find(cell), std::string::npos) << cell;
      continue;
    }
    const auto rows = ParseCsv(text);
    ASSERT_EQ(rows.size(), 5u);
    const std::size_t n = rows[0].size();
    std::map<int, std::vector<std::string>> counted;  // state, net, gross by record
    for (std::size_t i = 1; i < rows.size(); ++i)
      counted[std::stoi(rows[i][0])] = {rows[i][n - 3], rows[i][n - 2], rows[i][n - 1]};
    EXPECT_EQ(counted[invoice], (std::vector<std::string>{"", "10000.00", "12400.00"}));
    EXPECT_EQ(counted[credit], (std::vector<std::string>{"Πιστωτικό: αφαιρείται", "-2812.69", "-3487.74"}));
    EXPECT_EQ(counted[retailCredit], (std::vector<std::string>{"Πιστωτικό: αφαιρείται", "-100.00", "-124.00"}));
    EXPECT_EQ(counted[dollars], (std::vector<std::string>{"Σε USD: εκτός των συνόλων σε ευρώ", "", ""}));
  }
}

TEST_P(ListExportTest, WorkbooksMatchTheirGoldenFiles) {
  SeedMonth();
  for (const int group : {1, 2, 3}) {
    SCOPED_TRACE(group);
    const std::string book = Workbook(Export(Job(group, 2)));
    ExpectGolden("export_group" + std::to_string(group) + ".xml", book, GetParam() == eDBBACKEND::File);
  }
  // "12,50" is no number: a Number cell holding it would keep the workbook from opening.
  const std::string received = Workbook(Export(Job(2, 2)));
  EXPECT_NE(received.find("<Data ss:Type=\"String\">12,50</Data>"), std::string::npos);
  EXPECT_NE(received.find("<Data ss:Type=\"Number\">15.50</Data>"), std::string::npos);
}

TEST_P(ListExportTest, TheDayViewAndAnEmptyPeriod) {
  SeedMonth();
  sEXPORTJOB day = Job(1, 1);
  day.monthView = false;
  const auto rows = ParseCsv(Export(day));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][12], "A;B");
  sEXPORTJOB empty = Job(1, 1);
  empty.year = 2023;
  EXPECT_EQ(ParseCsv(Export(empty)).size(), 1u);
  empty.format = 2;
  const std::string book = Export(empty);
  EXPECT_NE(book.find("<Row>"), std::string::npos);
  EXPECT_EQ(book.find("<Row>", book.find("<Row>") + 1), std::string::npos);
}

TEST_P(ListExportTest, FailuresAreShownAndLeaveNoFileBehindAsSuccess) {
  SeedMonth();
  EXPECT_FALSE(ExportRecordsToFile(*db, Job(1, 1), folder + "/missing/x.CSV"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Σφάλμα εξαγωγής: ", 0), 0u) << boxes[0];
  boxes.clear();
  EXPECT_FALSE(ExportRecordsToFile(*db, Job(1, 2), folder + "/missing/x.XML"));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Σφάλμα αποθήκευσης XML"}));
  boxes.clear();
  // A database failure after the title row: the file keeps what was written and the error is shown.
  db->exec("DROP TABLE myprop");
  std::string error;
  EXPECT_FALSE(WriteExport(*db, Job(1, 1), folder + "/broken.CSV", error));
  EXPECT_EQ(error.rfind("Σφάλμα εξαγωγής: ", 0), 0u) << error;
  EXPECT_EQ(ParseCsv(ReadWholeFile(folder + "/broken.CSV")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ListExportTest, kBothBackEnds, BackEndName);

}  // namespace

// The statistics page: columns per VAT category, lines by number, sums, and the external id.
#include "desktop/editor/line_statistics.h"

#include <gtest/gtest.h>

#include "tests/support/greek_locale.h"

namespace {

// A null category leaves the element out altogether.
std::string Line(const char* number, const char* category, const char* net, const char* vat) {
  std::string text = std::string("<invoiceDetails><lineNumber>") + number + "</lineNumber>";
  if (category) text += std::string("<vatCategory>") + category + "</vatCategory>";
  return text + "<netValue>" + net + "</netValue><vatAmount>" + vat + "</vatAmount></invoiceDetails>";
}

std::string Doc(const std::string& lines, const std::string& more = "") {
  return "<InvoicesDoc><invoice>" + lines + more + "</invoice></InvoicesDoc>";
}

using tROW = std::vector<std::string>;

TEST(LineStatistics, ColumnsPerCategoryLinesByNumberAndSums) {
  // The lines stand as 10, 9, 2 to prove the sort by number; as text, 10 would come first. One
  // amount has a decimal comma and one is no number.
  const sLINESTATISTICS two = LineStatistics(
      Doc(Line("10", "1", "10.00", "2.40") + Line("9", "2", "5.00", "0.65") + Line("2", "1", "1,50", "x"),
          "<invoiceSummary><totalNetValue>16.50</totalNetValue><totalGrossValue>19.91</totalGrossValue></invoiceSummary>"));
  EXPECT_EQ(two.columns, (tROW{"Γραμμή", "Καθαρή #1", "ΦΠΑ #1", "Καθαρή #2", "ΦΠΑ #2"}));
  // Three lines, their sum, a blank row, the captions, the grand totals and the XML totals make
  // eight.
  ASSERT_EQ(two.rows.size(), 8u);
  // An unreadable amount is shown as it stands and adds nothing to the sum.
  EXPECT_EQ(two.rows[0], (tROW{"2", "1,50", "x"}));
  // Category 2 is the second pair, so two blank cells come before its amounts.
  EXPECT_EQ(two.rows[1], (tROW{"9", "", "", "5,00", "0,65"}));
  EXPECT_EQ(two.rows[2], (tROW{"10", "10,00", "2,40"}));
  EXPECT_EQ(two.rows[3], (tROW{"Σύνολο", "11,50", "2,40", "5,00", "0,65"}));
  EXPECT_EQ(two.rows[4], (tROW{""}));
  EXPECT_EQ(two.rows[5], (tROW{"Γενικό σύνολο", "Καθαρή", "ΦΠΑ", "Συνολική"}));
  // Net is 11,50 + 5,00 = 16,50 and VAT is 2,40 + 0,65 = 3,05, together 19,55.
  EXPECT_EQ(two.rows[6], (tROW{"", "16,50", "3,05", "19,55"}));
  // The missing VAT total keeps its place as a blank cell. The gross is shown as the XML states
  // it, 19,91, not as computed.
  EXPECT_EQ(two.rows[7], (tROW{"Σύνολα XML", "16,50", "", "19,91"}));
  EXPECT_EQ(two.externalId, "");

  // One category is padded to four columns, and the external id loses its blanks.
  const sLINESTATISTICS one = LineStatistics(Doc(Line("1", "2", "1.00", "0.13"), "<tax><externalId> E1 </externalId></tax>"));
  EXPECT_EQ(one.columns, (tROW{"Γραμμή", "Καθαρή #2", "ΦΠΑ #2", ""}));
  EXPECT_EQ(one.externalId, "E1");
  // Without a summary the last row is its caption alone.
  EXPECT_EQ(one.rows.back(), (tROW{"Σύνολα XML"}));

  // A line without a category still gets its own pair, with an empty label.
  EXPECT_EQ(LineStatistics(Doc(Line("1", nullptr, "1.00", "0.24"))).columns, (tROW{"Γραμμή", "Καθαρή #", "ΦΠΑ #", ""}));
}

// One format in every cell of a column, whatever the C library's locale (a Greek desktop's decimal comma
// once gave "2266.20" in the rows above "2266,20").
TEST(LineStatistics, TheProcessLocaleChangesNoCell) {
  const std::string doc = Doc(Line("1", "1", "2266.20", "498.56") + Line("2", "1", "1984.24", "113.62"),
                              "<invoiceSummary><totalNetValue>4250.44</totalNetValue></invoiceSummary>");
  // Taken before the locale object exists, as the reference for the second run.
  const sLINESTATISTICS plain = LineStatistics(doc);
  EXPECT_EQ(plain.rows[0], (tROW{"1", "2.266,20", "498,56"}));
  EXPECT_EQ(plain.rows[2], (tROW{"Σύνολο", "4.250,44", "612,18"}));
  const cGREEKLOCALE greek;
  QB_REQUIRE_GREEK_LOCALE(greek);
  EXPECT_EQ(LineStatistics(doc).rows, plain.rows);
}

TEST(LineStatistics, NoInvoiceGivesOnlyTheLineColumn) {
  // Empty text, broken XML, a root without an invoice and text that is not XML must all give the
  // same result.
  for (const char* xml : {"", "<InvoicesDoc><invoice>", "<InvoicesDoc/>", "400001"}) {
    const sLINESTATISTICS s = LineStatistics(xml);
    EXPECT_EQ(s.columns, (tROW{"Γραμμή"})) << xml;
    EXPECT_TRUE(s.rows.empty()) << xml;
    EXPECT_EQ(s.externalId, "") << xml;
  }
}

}  // namespace

// The HTML edit page: rows by schema type (golden), the rows of a record tree, the whole page of a request
// record (golden), and texts that would be markup.
#include "desktop/editor/html_edit_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/editor/editor_test_support.h"
#include "desktop/webview/web_pages.h"

namespace {

// Compares with a file under testdata/webview; QB_UPDATE_GOLDEN=1 rewrites the file instead.
void ExpectPageGolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(QB_TESTDATA_DIR) + "/webview/" + name;
  if (std::getenv("QB_UPDATE_GOLDEN")) {
    // Binary mode on both sides keeps the \r\n row endings as they are, so the comparison is byte
    // for byte.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE leaves only this helper; the calling test goes on with its next check.
  ASSERT_TRUE(in) << path << " (QB_UPDATE_GOLDEN=1 writes it)";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name;
}

TEST(HtmlEditPage, RowsOfEachInputKind) {
  // One entry for each way an input is chosen: plain text, date, time, boolean, code list and
  // amount. The entries pair by index with the values below, so a new entry needs a value at the
  // same place.
  const sSCHEMANODE entries[] = {
      {"series", "Σειρά", "xs:string;100", nullptr, false},
      {"issueDate", "Ημερομηνία έκδοσης", "xs:date", nullptr, false},
      {"dispatchTime", "Ωρα αποστολής", "xs:time", nullptr, false},
      {"selfPricing", "Αυτοτιμολόγηση", "xs:boolean", nullptr, false},
      {"vatCategory", "Κατηγορία ΦΠΑ", "vatCategory", nullptr, false},
      {"currency", "Νόμισμα", "currency", nullptr, false},
      {"correlatedInvoices", "Συσχετιζόμενα", "xs:long", nullptr, true},
      {"quantity", "Ποσότητα", "xs:decimal", nullptr, false},
  };
  const char* const values[] = {"A", "2024-03-05", "10:00:00", "true", "1 ΦΠΑ συντελεστής 24%", "EUR", "400001", "1.5"};
  std::string page;
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    cROW row;
    // The levels run 0, 1, 2, 3 and start again, so currency at index 5 gets level 1 and a padding
    // of 3em.
    row.Set(static_cast<int>(i % 4), &entries[i]);
    row.repeatable = entries[i].repeatable;
    // WriteHtmlRow takes a pointer to a std::string, which must live until the call is over.
    const std::string value = values[i];
    WriteHtmlRow(row, page, &value);
  }
  cROW header;
  header.SetCaption(0, "Παραστατικό Πλατφόρμας");
  WriteHtmlRow(header, page, nullptr);
  ExpectPageGolden(page, "edit_rows.htm");
  // The type attribute goes by the whole type text.
  EXPECT_EQ(HtmlInputTypeAttribute("xs:date;10"), "type=text");
  // The last name in the code list table is found too.
  EXPECT_EQ(HtmlInputTypeAttribute("taxType"), "list=\"s_taxType\"");
  // The comparison is case sensitive, so a capital V makes it an unknown type and plain text.
  EXPECT_EQ(HtmlInputTypeAttribute("VatCategory"), "type=text");
}

TEST(HtmlEditPage, MarkupInValuesNamesAndCaptionsIsText) {
  // Each of the three schema texts holds a quote and a bracket, since each lands in a different
  // place: an attribute, a description cell and a name cell.
  const sSCHEMANODE entry = {"na<me\"", "De\"sc <b>", "xs:string\"><script>", nullptr, false};
  cROW row;
  row.Set(3, &entry);
  const std::string value = "A<B \"C\" & D'";
  std::string page;
  WriteHtmlRow(row, page, &value);
  // Level 3 gives 9em of padding. The type starts with xs:string but matches nothing as a whole,
  // so the input is plain text, and the apostrophe in the value becomes &apos;.
  EXPECT_EQ(page,
            "<tr data-model=\"xs:string&quot;&gt;&lt;script&gt;\" data-level=\"3\"><td style=\"padding-left:9em\">"
            "De&quot;sc &lt;b&gt;</td><td class=\"usri\"><input type=text value=\"A&lt;B &quot;C&quot; &amp; D&apos;\">"
            "</td><td class=\"sm\">na&lt;me&quot;</td></tr>\r\n");
}

TEST(HtmlEditPage, RowsOfAnInvoiceTree) {
  cRECORDTREE tree;
  FillRecordTree(tree, kInvoiceXml, 1);
  std::string rows;
  WriteHtmlRows(tree, rows);
  // The root is a header row with its caption, a branch a header row, a leaf a row with its value.
  EXPECT_EQ(rows.rfind("<tr data-model=\"\" data-level=\"0\"><td>Παραστατικό Πλατφόρμας</td><td class=\"usri\"></td>"
                       "<td class=\"sm\"></td></tr>\r\n", 0), 0u);
  EXPECT_NE(rows.find("data-level=\"1\"><td style=\"padding-left:3em\">Στοιχεία Εκδότη</td><td class=\"usri\"></td>"),
            std::string::npos);
  // The value comes from the leaf's child node and the name from its schema entry, joined in one
  // row.
  EXPECT_NE(rows.find("<input type=text value=\"099999991\"></td><td class=\"sm\">vatNumber</td>"), std::string::npos);
  EXPECT_NE(rows.find("<input type=text class=\"xdate\" value=\"2024-03-05\">"), std::string::npos);
  // Both lines, each with Add and Del on its header row.
  std::size_t lines = 0;
  // Stepping at by one past the start of a match keeps find from returning the same row again. The
  // pattern runs into the button markup, so a row without buttons is not counted.
  for (std::size_t at = 0; (at = rows.find("<td class=\"sm\">invoiceDetails<br><button", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u);
  // Checks just the code and the blank after it, so the description that follows may change with
  // the list.
  EXPECT_NE(rows.find("list=\"s_vatCategory\" value=\"2 "), std::string::npos);
}

TEST(HtmlEditPage, PageOfARequestRecord) {
  cRECORDTREE tree;
  // For this record type the tree is one root with the whole XML as its value, not a node per
  // element.
  FillRecordTree(tree, "<RequestTransmittedDocs><mark>400001</mark><note>a &amp; b</note></RequestTransmittedDocs>", 4);
  std::string rows;
  WriteHtmlRows(tree, rows);
  // The XML is a value here, so it is escaped once more: the &amp; already in the note becomes
  // &amp;amp;.
  EXPECT_EQ(rows,
            "<tr data-model=\"\" data-level=\"0\"><td>For MARK</td><td class=\"usri\"><input type=text value=\""
            "&lt;RequestTransmittedDocs&gt;&lt;mark&gt;400001&lt;/mark&gt;&lt;note&gt;a &amp;amp; b&lt;/note&gt;"
            "&lt;/RequestTransmittedDocs&gt;\"></td><td class=\"sm\"></td></tr>\r\n");
  ExpectPageGolden(MakeHtmlEditPage(tree, false, "/opt/Quenbrook App"), "edit_page_request.htm");
  const std::string relative = MakeHtmlEditPage(tree, true, "/opt/Quenbrook App");
  EXPECT_NE(relative.find("<link rel=\"stylesheet\" href=\"uservalue.css\">"), std::string::npos);
  // With relative addressing the install folder must not show up as a file URL.
  EXPECT_EQ(relative.find("file:"), std::string::npos);
}

TEST(WebPages, ReportHeadLinksTheProgramFolder) {
  std::string head;
  WebPageHead(head, "/opt/Quenbrook App");
  EXPECT_EQ(head,
            "<!DOCTYPE html><html lang=\"en\">\n<head>\n<meta http-equiv=\"x-ua-compatible\" content=\"ie=edge\">\n"
            "<meta charset=\"utf-8\">\n<link rel=\"stylesheet\" href=\"file:///opt/Quenbrook%20App/uservalue.css\">\n"
            "<script src=\"file:///opt/Quenbrook%20App/web/jquery-3.6.3.min.js\"></script>\n"
            "<script src=\"file:///opt/Quenbrook%20App/myfunction.js\"></script>\n");
  // Backslashes turn into slashes, a drive letter gets a third slash before it, blanks are percent
  // encoded and a closing slash is added.
  EXPECT_EQ(FileUrlBase("C:\\Program Files\\App"), "file:///C:/Program%20Files/App/");
  // A path that begins with a slash gets no extra one. The percent sign is encoded as well, as
  // %25, so it cannot be read as the start of an escape.
  EXPECT_EQ(FileUrlBase("/a\"b/<c>#?%"), "file:///a%22b/%3Cc%3E%23%3F%25/");
}

TEST(WebPages, PickListMarksTheCurrentCodeAndEscapesEveryText) {
  const std::vector<cIKEYDESC> list = {{"EUR", "Ευρώ"}, {"a<&", "x<y & z"}, {"usd", "Δολάριο"}};
  // The current value is code and description together. It selects usd although the case and the
  // rest of the text differ, so the match goes by the leading code.
  const std::string page = MakeSelectValuePage("T<&", list, "USD Δολάριο ΗΠΑ", "/q");
  EXPECT_NE(page.find("<div class=\"header\" colspan=2>T&lt;&amp;</div>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>a&lt;&amp;</td><td>x&lt;y &amp; z</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"selected\"><td>usd</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>EUR</td>"), std::string::npos);
  // An empty value, a code not in the list and a code behind a blank select nothing.
  for (const char* current : {"", "GBP", " EUR"}) {
    EXPECT_EQ(MakeSelectValuePage("t", list, current, "/q").find("selected"), std::string::npos) << current;
  }
}

}  // namespace

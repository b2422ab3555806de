/*
 * Compares whole saved workbooks with the expected text, byte for byte, so indentation, attribute
 * order and escaping are all fixed by these tests. Only the creation time varies; the helper
 * checks its form and swaps it for a fixed mark before the comparison. A change to what the
 * constructor writes has to be repeated in the shared head.
 */
#include "data/excel_xml.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temp_root.h"

namespace {

// The part common to every workbook; it stops before "Created" because that line changes from run
// to run.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
    "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:html=\"https://www.w3.org/TR/html401/\">\n"
    "\t<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n"
    "\t\t<Author>Corvantis</Author>\n";

// The saved file with the creation time replaced by a fixed mark (checked for its form here).
std::string Saved(cMYEXCEL& book, const TempRoot& root) {
  const std::string file = root / "book.xml";
  // A failed check here does not stop the helper; the comparison in the calling test then fails
  // too and shows the text.
  EXPECT_TRUE(book.save(file));
  std::string text = ReadWholeFile(file);
  const std::regex created("<Created>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</Created>");
  EXPECT_TRUE(std::regex_search(text, created)) << text;
  return std::regex_replace(text, created, "<Created>T</Created>");
}

}  // namespace

TEST(ExcelXml, NewWorkbook) {
  TempRoot root;
  cMYEXCEL book;
  EXPECT_EQ(Saved(book, root), std::string(kHead) +
                                   "\t\t<Created>T</Created>\n"
                                   "\t</DocumentProperties>\n"
                                   "</Workbook>\n");
}

TEST(ExcelXml, ExportShapedWorkbook) {
  TempRoot root;
  cMYEXCEL book;
  // Rows and columns that come before the first worksheet must leave no trace in the expected text
  // below.
  book.addRow({"ignored"}, {});  // no table yet: nothing is added
  book.addColumns({{"ss:Index", "1"}});
  book.addStyle("dec2;NumberFormat;0.00");
  // A style with neither element nor format: its "Style" must come out empty, not with a nameless
  // child.
  book.addStyle("bare");
  book.addWorksheet("Sheet 1");
  // Listed as StyleID, Index, AutoFitWidth but expected as AutoFitWidth, Index, StyleID, since the
  // map sorts by name.
  book.addColumns({{"ss:StyleID", "dec2"}, {"ss:Index", "1"}, {"ss:AutoFitWidth", "0"}});
  // Three cells with two types: the empty and the absent type both fall back to String. The values
  // also cover non-ASCII text, a number kept as written ("12.50" keeps its zero) and escaping,
  // where quotes stay as they are because they stand in element text and not in an attribute.
  book.addRow({"Ωρα", "12.50", "a<b & \"c\""}, {"", "Number"});
  EXPECT_EQ(Saved(book, root), std::string(kHead) +
                                   "\t\t<Created>T</Created>\n"
                                   "\t</DocumentProperties>\n"
                                   "\t<Styles>\n"
                                   "\t\t<Style ss:ID=\"dec2\">\n"
                                   "\t\t\t<NumberFormat ss:Format=\"0.00\" />\n"
                                   "\t\t</Style>\n"
                                   "\t</Styles>\n"
                                   "\t<Styles>\n"
                                   "\t\t<Style ss:ID=\"bare\" />\n"
                                   "\t</Styles>\n"
                                   "\t<Worksheet ss:Name=\"Sheet 1\">\n"
                                   "\t\t<Table>\n"
                                   "\t\t\t<Column ss:AutoFitWidth=\"0\" ss:Index=\"1\" ss:StyleID=\"dec2\" />\n"
                                   "\t\t\t<Row>\n"
                                   "\t\t\t\t<Cell>\n"
                                   "\t\t\t\t\t<Data ss:Type=\"String\">Ωρα</Data>\n"
                                   "\t\t\t\t</Cell>\n"
                                   "\t\t\t\t<Cell>\n"
                                   "\t\t\t\t\t<Data ss:Type=\"Number\">12.50</Data>\n"
                                   "\t\t\t\t</Cell>\n"
                                   "\t\t\t\t<Cell>\n"
                                   "\t\t\t\t\t<Data ss:Type=\"String\">a&lt;b &amp; \"c\"</Data>\n"
                                   "\t\t\t\t</Cell>\n"
                                   "\t\t\t</Row>\n"
                                   "\t\t</Table>\n"
                                   "\t</Worksheet>\n"
                                   "</Workbook>\n");
}

TEST(ExcelXml, SaveIntoMissingFolderFails) {
  TempRoot root;
  cMYEXCEL book;
  // Saving does not create folders, so a missing one has to show up as false.
  EXPECT_FALSE(book.save(root / "no/such/folder/book.xml"));
}

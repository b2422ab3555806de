// The editor's answer and JSON trees, the delete-or-empty command and the import of an invoice file.
#include "desktop/editor/editor_trees.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/editor/editor_test_support.h"
#include "tests/support/temp_root.h"

namespace {

std::vector<sRECORDTREEROW> AnswerRows(const std::string& retval, const std::string& retdata, bool* expand = nullptr) {
  cRECORDTREE tree;
  const bool e = FillAnswerTree(tree, retval, retdata);
  if (expand) *expand = e;
  return tree.Rows();
}

TEST(EditorTrees, JsonTreeOfObjectsArraysAndValues) {
  cRECORDTREE tree;
  FillJsonTree(tree, R"({"a": 1, "b": {"c": "x"}, "d": [{"e": 2}]})");
  const std::vector<sRECORDTREEROW> expected{{0, 0, "a=1"}, {0, 0, "b"}, {1, 0, "c=\"x\""},
                                             {0, 0, "d"},   {1, 0, "0"}, {2, 0, "e=2"}};
  EXPECT_EQ(tree.Rows(), expected);

  // A top-level array gives its elements' members without nodes of their own.
  FillJsonTree(tree, R"([{"a": 1}, {"b": 2}])");
  EXPECT_EQ(tree.Rows(), (std::vector<sRECORDTREEROW>{{0, 0, "a=1"}, {0, 0, "b=2"}}));

  FillJsonTree(tree, R"({"a": 1, "b": {"c": )");
  ASSERT_FALSE(tree.Rows().empty());
  EXPECT_EQ(tree.Rows().back().caption, "(Σφάλμα ανάλυσης JSON)");
  FillJsonTree(tree, "");
  EXPECT_TRUE(tree.Empty());
}

TEST(EditorTrees, AnswerAsXmlHtmlJsonOrRaw) {
  bool expand = false;
  EXPECT_TRUE(AnswerRows("", "").empty());
  EXPECT_EQ(AnswerRows("0", ""), (std::vector<sRECORDTREEROW>{{0, 0, "O.K."}, {0, 0, ""}}));

  const std::vector<sRECORDTREEROW> html = AnswerRows("500", "<html><body>x</body></html>");
  EXPECT_EQ(html, (std::vector<sRECORDTREEROW>{
                      {0, 0, "Λάθος 500"}, {0, 0, "<html>"}, {0, 0, "<body>x"}, {0, 0, "</body>"}, {0, 0, "</html>"}}));

  const std::vector<sRECORDTREEROW> xml = AnswerRows(
      "0", "<?xml version=\"1.0\"?><ResponseDoc><response><statusCode>Success</statusCode></response></ResponseDoc>",
      &expand);
  EXPECT_TRUE(expand);
  EXPECT_EQ(xml, (std::vector<sRECORDTREEROW>{
                     {0, 0, "O.K."}, {0, 0, "ResponseDoc"}, {1, 0, "response"}, {2, 0, "statusCode = Success"}}));

  // A JSON answer goes through the bridge to XML.
  const std::vector<sRECORDTREEROW> json = AnswerRows("0", R"({"statusCode": "Success"})");
  ASSERT_GE(json.size(), 3u);
  EXPECT_EQ(json[1].level, 0);
  EXPECT_EQ(json[2], (sRECORDTREEROW{1, 0, "statusCode = Success"}));

  // Neither XML, HTML nor convertible JSON: raw, and an XML that does not parse too.
  EXPECT_EQ(AnswerRows("1", "plain error"), (std::vector<sRECORDTREEROW>{{0, 0, "Λάθος 1"}, {0, 0, "plain error"}}));
  EXPECT_EQ(AnswerRows("1", "{not json}"), (std::vector<sRECORDTREEROW>{{0, 0, "Λάθος 1"}, {0, 0, "{not json}"}}));
  EXPECT_EQ(AnswerRows("1", "<?xml version=\"1.0\"?><a>"),
            (std::vector<sRECORDTREEROW>{{0, 0, "Λάθος 1"}, {0, 0, "<?xml version=\"1.0\"?><a>"}}));

  // Sent without an answer, and then settled by the mark found on the platform: the document's state in Greek,
  // no error of the platform's.
  for (const auto& [note, state] : std::vector<std::pair<std::string, std::string>>{
           {"tried, no answer", "Στάλθηκε, χωρίς απάντηση"},
           {"tried, no answer; the mark found on the platform was written by hand",
            "Αποστάλθηκε· το ΜΑΡΚ βρέθηκε στην πλατφόρμα"}}) {
    SCOPED_TRACE(note);
    const std::vector<sRECORDTREEROW> rows = AnswerRows("102", note);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].caption, state);
    for (const sRECORDTREEROW& row : rows) {
      EXPECT_EQ(row.caption.find("Λάθος"), std::string::npos);
      EXPECT_EQ(row.caption.find("tried"), std::string::npos);
    }
  }
  EXPECT_EQ(AnswerRows("102", "tried, no answer; the mark found on the platform was written by hand")[1].caption,
            "Η απάντηση δεν ελήφθη· το ΜΑΡΚ που βρέθηκε στην πλατφόρμα καταχωρίστηκε με το χέρι.");
}

TEST(EditorTrees, DeleteARepetitionEmptyAnythingElse) {
  cRECORDTREE tree;
  FillRecordTree(tree, kInvoiceXml, 1);
  ASSERT_NE(FindElement(tree, "invoiceDetails", 1), nullptr);

  // The second of two lines goes with its branch.
  EXPECT_TRUE(DeleteOrClearBranch(tree, FindElement(tree, "invoiceDetails", 1)));
  EXPECT_EQ(FindElement(tree, "invoiceDetails", 1), nullptr);
  EXPECT_EQ(ValueOf(FindElement(tree, "netValue")), "100.00");

  // The only line left is emptied, its element captions kept.
  cRECORDTREENODE* line = FindElement(tree, "invoiceDetails");
  const std::string caption = line->caption;
  EXPECT_FALSE(DeleteOrClearBranch(tree, line));
  EXPECT_EQ(line->caption, caption);
  EXPECT_EQ(ValueOf(FindElement(tree, "netValue")), "");
  EXPECT_EQ(ValueOf(FindElement(tree, "vatCategory")), "");
  EXPECT_NE(FindElement(tree, "netValue")->caption, "");

  // A value node alone is emptied.
  cRECORDTREENODE* series = FindElement(tree, "series");
  EXPECT_EQ(ValueOf(series), "A B");
  EXPECT_FALSE(DeleteOrClearBranch(tree, series->children.front().get()));
  EXPECT_EQ(ValueOf(series), "");
  EXPECT_EQ(ValueOf(FindElement(tree, "aa")), "17");
}

TEST(EditorTrees, ImportOfAnInvoiceFile) {
  cBOXCATCHER boxes;
  TempRoot root;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
    return root / name;
  };
  cRECORDTREE tree;
  FillRecordTree(tree, "<InvoicesDoc><invoice><invoiceHeader><aa>1</aa></invoiceHeader></invoice></InvoicesDoc>", 1);

  // No invoice element: a message, the tree as it was.
  EXPECT_FALSE(ImportInvoiceXml(tree, 1, write("none.xml", "<InvoicesDoc><other/></InvoicesDoc>")));
  EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>{"Το αρχείο XML δεν είναι εντάξει (δεν υπάρχει το tag \"invoice\")!"}));
  EXPECT_EQ(ValueOf(FindElement(tree, "aa")), "1");

  // A file that does not parse.
  boxes.Boxes().clear();
  EXPECT_FALSE(ImportInvoiceXml(tree, 1, write("bad.xml", "<InvoicesDoc><invoice>")));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(ValueOf(FindElement(tree, "aa")), "1");

  // Another root only warns.
  boxes.Boxes().clear();
  EXPECT_TRUE(ImportInvoiceXml(tree, 1, write("other.xml", "<Docs><invoice><invoiceHeader><aa>9</aa></invoiceHeader>"
                                                            "</invoice></Docs>")));
  EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>{"Το αρχείο XML δεν είναι εντάξει (δεν υπάρχει root tag)!"}));
  EXPECT_EQ(ValueOf(FindElement(tree, "aa")), "9");

  boxes.Boxes().clear();
  EXPECT_TRUE(ImportInvoiceXml(tree, 1, write("full.xml", kInvoiceXml)));
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(ValueOf(FindElement(tree, "aa")), "17");
  EXPECT_NE(FindElement(tree, "invoiceDetails", 1), nullptr);
}

}  // namespace

#include "records/record_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/system_helpers.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kTreeData = std::string(QB_TESTDATA_DIR) + "/records/tree/";

std::vector<std::string> gTreeBoxes;
int CatchBox(void*, const std::string& text, const std::string&, unsigned) {
  gTreeBoxes.push_back(text);
  return IDOK;
}

class RecordTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTreeBoxes.clear();
    SetMsgBoxHook(CatchBox);
  }
  void TearDown() override { SetMsgBoxHook(nullptr); }

  static std::vector<sRECORDTREEROW> Build(const std::string& xml, int recType) {
    cRECORDTREE tree;
    FillRecordTree(tree, xml, recType);
    return tree.Rows();
  }
};

// One line per node: two blanks a level, the image index, a blank and the caption.
std::string Render(const std::vector<sRECORDTREEROW>& rows) {
  std::string text;
  for (const sRECORDTREEROW& row : rows) {
    text += std::string(static_cast<std::size_t>(row.level) * 2, ' ') + std::to_string(row.image) + " " +
            row.caption + "\n";
  }
  return text;
}

// Compares with the golden file; QB_WRITE_GOLDEN=1 rewrites it (then review the difference by eye).
void ExpectGolden(const std::vector<sRECORDTREEROW>& rows, const std::string& golden) {
  const std::string text = Render(rows);
  if (std::getenv("QB_WRITE_GOLDEN")) WriteWholeFile(kTreeData + golden, text);
  EXPECT_EQ(text, ReadWholeFile(kTreeData + golden)) << golden;
}

// The rows below the first row with this caption, one level down, up to the next sibling.
std::vector<sRECORDTREEROW> ChildrenOf(const std::vector<sRECORDTREEROW>& rows, std::size_t index) {
  std::vector<sRECORDTREEROW> children;
  for (std::size_t i = index + 1; i < rows.size() && rows[i].level > rows[index].level; ++i) {
    if (rows[i].level == rows[index].level + 1) children.push_back(rows[i]);
  }
  return children;
}

std::vector<std::size_t> IndexesOf(const std::vector<sRECORDTREEROW>& rows, const std::string& caption) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].caption == caption) found.push_back(i);
  }
  return found;
}

// The caption of the value node under the n-th leaf of this caption.
std::string ValueOf(const std::vector<sRECORDTREEROW>& rows, const std::string& leaf, std::size_t n = 0) {
  const std::vector<std::size_t> at = IndexesOf(rows, leaf);
  if (n >= at.size()) return "<no " + leaf + ">";
  const std::vector<sRECORDTREEROW> children = ChildrenOf(rows, at[n]);
  if (children.size() != 1 || children[0].image != kImgValue) return "<not a leaf>";
  return children[0].caption;
}

}  // namespace

TEST_F(RecordTreeTest, GoldenTreesOfEachKind) {
  ExpectGolden(Build(ReadWholeFile(kTreeData + "invoice.xml"), 1), "invoice.golden");
  ExpectGolden(Build(ReadWholeFile(kTreeData + "income_classification.xml"), 2), "income_classification.golden");
  // A classification of expenses with no values: the whole schema, every value node empty.
  ExpectGolden(Build("<ExpensesClassificationsDoc><expensesInvoiceClassification/></ExpensesClassificationsDoc>", 3),
               "expense_empty.golden");
  EXPECT_TRUE(gTreeBoxes.empty());
}

TEST_F(RecordTreeTest, RepetitionsValuesAndCodeLists) {
  const std::vector<sRECORDTREEROW> rows = Build(ReadWholeFile(kTreeData + "invoice.xml"), 1);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (sRECORDTREEROW{0, kImgElement, "Παραστατικό Πλατφόρμας"}));

  // Three lines: three branches captioned alike, all repeatable, each with its own values, in order.
  const std::string line = "Λεπτομέρειες Παραστατικού (invoiceDetails)";
  const std::vector<std::size_t> lines = IndexesOf(rows, line);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i : lines) EXPECT_EQ(rows[i].image, kImgRepeat);
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(ValueOf(rows, "ΑΑ Γραμμής (lineNumber)", n), std::to_string(n + 1));
  // The copies come right after the first occurrence, before the next element of the table.
  const std::vector<sRECORDTREEROW> top = ChildrenOf(rows, 0);
  std::vector<std::string> topCaptions;
  for (const auto& r : top) topCaptions.push_back(r.caption);
  EXPECT_EQ(topCaptions, (std::vector<std::string>{
                             "Αδυναμία Διαβίβασης Δεδομένων (transmissionFailure)", "Στοιχεία Εκδότη (issuer)",
                             "Στοιχεία Λήπτη (counterpart)", "Γενικά Στοιχεία (invoiceHeader)",
                             "Πληρωμές (paymentMethods)", line, line, line,
                             "Σύνολα Φόρων (εκτός ΦΠΑ) (taxesTotals)", "Συγκεντρωτικά Στοιχεία (invoiceSummary)"}));

  // A repeatable leaf: the first from the schema with image 2, the copy with image 1, one value each.
  const std::vector<std::size_t> correlated = IndexesOf(rows, "Συσχετιζόμενα Παραστατικά (correlatedInvoices)");
  ASSERT_EQ(correlated.size(), 2u);
  EXPECT_EQ(rows[correlated[0]].image, kImgLeaf);
  EXPECT_EQ(rows[correlated[1]].image, kImgRepeat);
  EXPECT_EQ(ValueOf(rows, "Συσχετιζόμενα Παραστατικά (correlatedInvoices)", 0), "400001");
  EXPECT_EQ(ValueOf(rows, "Συσχετιζόμενα Παραστατικά (correlatedInvoices)", 1), "400002");

  struct Case {
    const char* leaf;
    std::size_t n;
    const char* caption;
  } cases[] = {
      {"Κατηγορία ΦΠΑ (vatCategory)", 0, "1 ΦΠΑ συντελεστής 24%"},
      {"Κατηγορία ΦΠΑ (vatCategory)", 1, ""},  // 99 is in no row: the value node stays empty
      {"Κατηγορία ΦΠΑ (vatCategory)", 2, "8 Εγγραφές χωρίς ΦΠΑ (πχ Μισθοδοσία, Αποσβέσεις)"},
      {"Κωδ. Χώρας (country)", 0, "GR Ελλάδα"},  // letter case ignored
      {"Κωδ. Χώρας (country)", 1, ""},
      {"Κωδικός Καυσίμου (fuelCode)", 1, "99"},  // not a captioned list: unchanged
      {"Ημερομηνία Έκδοσης Παραστατικού (issueDate)", 0, "2024-05-03"},
      {"Σειρά παραστατικού (series)", 0, "Α Β"},
      {"Επωνυμία (name)", 1, "Ο \"Καλός\" Πελάτης"},
      {"Ένδειξη μη συμμετοχής στο ΦΠΑ (notVAT195)", 1, "true"},
      {"Τύπος Πληρωμής (type)", 0, "3 Μετρητά"},
      {"Κωδικός Χαρακτηρισμού (N1:classificationType)", 0,
       "E3_561_001 Πωλήσεις αγαθών και υπηρεσιών Χονδρικές - Επιτηδευματιών"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(rows, c.leaf, c.n), c.caption) << c.leaf << " #" << c.n;
  }
  EXPECT_EQ(ValueOf(rows, "Είδος Παραστατικού (invoiceType)").rfind("1.1 ", 0), 0u);
  // Elements the schema does not know are not shown.
  EXPECT_TRUE(IndexesOf(rows, "not in the schema").empty());
}

TEST_F(RecordTreeTest, RunsOnlyCountNeighbours) {
  // a, b, a: the third is not a repetition and fills the first a again.
  const std::string xml =
      "<InvoicesDoc><invoice><invoiceHeader>"
      "<correlatedInvoices>1</correlatedInvoices><aa>5</aa><correlatedInvoices>2</correlatedInvoices>"
      "</invoiceHeader></invoice></InvoicesDoc>";
  const std::vector<sRECORDTREEROW> rows = Build(xml, 1);
  EXPECT_EQ(IndexesOf(rows, "Συσχετιζόμενα Παραστατικά (correlatedInvoices)").size(), 1u);
  EXPECT_EQ(ValueOf(rows, "Συσχετιζόμενα Παραστατικά (correlatedInvoices)"), "2");
  EXPECT_EQ(ValueOf(rows, "ΑΑ Παραστατικού (aa)"), "5");
}

TEST_F(RecordTreeTest, TextWhereElementsBelongLeavesCaptionsAlone) {
  const std::vector<sRECORDTREEROW> rows =
      Build("<InvoicesDoc><invoice><issuer>oops</issuer></invoice></InvoicesDoc>", 1);
  // The party table is under issuer, counterpart and both entityData: each keeps its own entry caption.
  EXPECT_EQ(IndexesOf(rows, "ΑΦΜ (vatNumber)").size(), 4u);
  EXPECT_TRUE(IndexesOf(rows, "oops").empty());
}

TEST_F(RecordTreeTest, RequestAndOtherTypes) {
  const std::string cancel = "400000777";
  for (int type : {4, 5, 6}) {
    EXPECT_EQ(Build(cancel, type), (std::vector<sRECORDTREEROW>{{0, kImgLeaf, "For MARK"}, {1, kImgValue, cancel}}));
  }
  for (int type : {0, 7, 12, -1}) EXPECT_TRUE(Build(ReadWholeFile(kTreeData + "invoice.xml"), type).empty()) << type;
  EXPECT_TRUE(gTreeBoxes.empty());
}

TEST_F(RecordTreeTest, BrokenDocumentsLeaveTheTreeEmptyAfterOneBox) {
  struct Case {
    const char* xml;
    const char* box;  // null: the parser's own text
  } cases[] = {
      {"<InvoicesDoc><invoice>", nullptr},
      {"", nullptr},  // no element at all is already a parse error
      {"<InvoicesDoc/>", "Δεν βρέθηκε το 1o tag!"},
  };
  for (const Case& c : cases) {
    gTreeBoxes.clear();
    EXPECT_TRUE(Build(c.xml, 1).empty()) << c.xml;
    ASSERT_EQ(gTreeBoxes.size(), 1u) << c.xml;
    if (c.box) {
      EXPECT_EQ(gTreeBoxes[0], c.box);
    }
  }
}

TEST_F(RecordTreeTest, PlainXmlMirror) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((kTreeData + "answer.xml").c_str()));
  cRECORDTREE tree;
  cRECORDTREENODE* root = tree.AddRoot(doc.first_child().name(), kImgElement);
  AddXmlNodeChildren(doc.first_child(), *root);
  EXPECT_EQ(Render(tree.Rows()),
            "0 ResponseDoc\n"
            "  0 response\n"
            "    0 index = 1\n"
            "    0 invoiceUid = A1B2\n"
            "    0 invoiceMark = 400000999\n"
            "    0 qrUrl = https://example.invalid/q?a=1&b=\"2\"\n"
            "    0 statusCode = Success\n");
  // Text and an element child under one element: the text on the element's caption, the element below.
  ASSERT_TRUE(doc.load_string("<a>x<b/></a>"));
  cRECORDTREE mixed;
  AddXmlNodeChildren(doc.first_child(), *mixed.AddRoot("a", kImgElement));
  EXPECT_EQ(Render(mixed.Rows()), "0 a = x\n  0 b\n");
}

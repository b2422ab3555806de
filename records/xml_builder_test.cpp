#include "records/xml_builder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "data/settings.h"
#include "tests/support/failing_stream.h"
#include "tests/support/temp_root.h"

namespace {

std::string ReadGolden(const std::string& name) {
  return ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/records/xml/" + name);
}

PropertyMap ZeroLineProps(const char* invoiceType, const char* netValue2, const char* vatAmount2) {
  return {{"invoiceHeader/invoiceType", invoiceType},
          {"invoiceDetails.1/lineNumber", "1"},
          {"invoiceDetails.1/netValue", "10.00"},
          {"invoiceDetails.1/vatAmount", "2.40"},
          {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"},
          {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1"},
          {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_001"},
          {"invoiceDetails.2/lineNumber", "2"},
          {"invoiceDetails.2/netValue", netValue2},
          {"invoiceDetails.2/vatAmount", vatAmount2},
          {"invoiceDetails.2/incomeClassification.1/N1:amount", "0.00"},
          {"invoiceDetails.2/incomeClassification.1/N1:classificationCategory", "category1_1"},
          {"invoiceDetails.2/incomeClassification.1/N1:classificationType", "E3_561_001"}};
}

PropertyMap PrintHeaderProps() {
  PropertyMap p;
  // Twelve lines reach two-digit suffixes, where text order and number order part: as text,
  // "printline.10" sorts before "printline.2". The golden fixes the order in which they come out.
  for (int n = 1; n <= 12; ++n) p["x_printheader/printline." + std::to_string(n)] = "Γραμμή " + std::to_string(n);
  return p;
}

// Several cases may name the same golden: empty_invoice.xml serves types 1 and 7, which must
// therefore give identical bytes for an empty map.
struct GoldenCase {
  const char* golden;
  int recType;
  PropertyMap props;
};

// In a key, "/" separates levels and a numeric suffix tells repeated elements apart:
// "invoiceDetails.2/netValue" is the netValue of the second invoiceDetails element.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"empty_invoice.xml", 1, {}},
      {"empty_invoice.xml", 7, {}},
      {"empty_income.xml", 2, {}},
      {"empty_expenses.xml", 3, {}},
      {"two_lines.xml",
       1,
       {{"invoiceDetails.1/netValue", "10.00"},
        {"invoiceDetails.1/vatAmount", "2.40"},
        {"invoiceDetails.2/netValue", "5.00"}}},
      {"zero_line_sales.xml", 1, ZeroLineProps("1.1", "0.00", "0")},
      {"zero_line_other_type.xml", 1, ZeroLineProps("11.1", "0.00", "0")},
      {"vat_only_line.xml", 1, ZeroLineProps("1.1", "0", "1,20")},
      {"loading_address.xml",
       1,
       {{"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/city", "Αθήνα"},
        {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/number", "12"},
        {"invoiceHeader/series", "Α"}}},
      {"print_header.xml", 1, PrintHeaderProps()},
      {"digit_leaf.xml", 1, {{"1abc", "top"}, {"budget/1abc", "leaf"}}},
      {"dropped_name.xml", 1, {{"counterpart", ""}, {"counterpart/name", "lost"}, {"issuer/vatNumber", "094019245"}}},
      {"same_leaf_suffix.xml", 1, {{"x.1", "first"}, {"x.2", "second"}}},
      {"full_invoice.xml",
       1,
       {{"counterpart/address/city", "Θεσσαλονίκη"},
        {"counterpart/address/postalCode", "54624"},
        {"counterpart/country", "GR"},
        {"counterpart/name", "Α & Β <ΟΕ>"},
        {"counterpart/vatNumber", "800000001"},
        {"invoiceDetails.1/lineNumber", "1"},
        {"invoiceDetails.1/netValue", "100.00"},
        {"invoiceDetails.1/vatAmount", "24.00"},
        {"invoiceDetails.1/vatCategory", "1"},
        {"invoiceDetails.1/incomeClassification.1/N1:amount", "100.00"},
        {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1"},
        {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_001"},
        {"invoiceHeader/aa", "17"},
        {"invoiceHeader/currency", "EUR"},
        {"invoiceHeader/invoiceType", "1.1"},
        {"invoiceHeader/issueDate", "2024-03-05"},
        {"invoiceHeader/series", "Α"},
        {"invoiceSummary/incomeClassification.1/N1:amount", "100.00"},
        {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_1"},
        {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001"},
        {"invoiceSummary/totalGrossValue", "124.00"},
        {"invoiceSummary/totalNetValue", "100.00"},
        {"invoiceSummary/totalVatAmount", "24.00"},
        {"issuer/branch", "0"},
        {"issuer/country", "GR"},
        {"issuer/vatNumber", "094019245"},
        {"paymentMethods/paymentMethodDetails.1/amount", "124.00"},
        {"paymentMethods/paymentMethodDetails.1/type", "3"},
        {"transmissionFailure", "3"},
        {"x_recipients", "a@b.gr"}}},
      {"income_classification.xml",
       2,
       {{"invoiceMark", "400001234567890"},
        {"invoicesIncomeClassificationDetails.1/lineNumber", "1"},
        {"invoicesIncomeClassificationDetails.1/incomeClassificationDetailData.1/N1:amount", "100.00"},
        {"invoicesIncomeClassificationDetails.1/incomeClassificationDetailData.1/N1:classificationCategory",
         "category1_1"},
        {"invoicesIncomeClassificationDetails.1/incomeClassificationDetailData.1/N1:classificationType",
         "E3_561_001"}}},
      {"expense_classification.xml",
       3,
       {{"invoiceMark", "400009876543210"},
        {"invoicesExpensesClassificationDetails.1/lineNumber", "1"},
        {"invoicesExpensesClassificationDetails.1/expensesClassificationDetailData.1/ecls:amount", "50.00"},
        {"invoicesExpensesClassificationDetails.1/expensesClassificationDetailData.1/ecls:classificationCategory",
         "category2_1"},
        {"invoicesExpensesClassificationDetails.1/expensesClassificationDetailData.1/ecls:classificationType",
         "E3_102_001"},
        {"invoicesExpensesClassificationDetails.2/lineNumber", "2"},
        {"invoicesExpensesClassificationDetails.2/expensesClassificationDetailData.1/ecls:amount", "20.00"},
        {"invoicesExpensesClassificationDetails.2/expensesClassificationDetailData.1/ecls:classificationCategory",
         "category2_4"}}},
  };
}

}  // namespace

TEST(XmlBuilder, MatchesGoldenFilesByteForByte) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(std::string(c.golden) + " type " + std::to_string(c.recType));
    std::ostringstream out;
    // A refused build ends the whole test here, so later cases do not run; a mere difference in
    // bytes below is recorded and the loop goes on.
    ASSERT_TRUE(BuildRecordXml(c.recType, c.props, out));
    EXPECT_EQ(out.str(), ReadGolden(c.golden));
  }
}

// The input is one for which the builder must add something: type 1.1 with a zero second line gets
// a recType that no property holds. An addition made in the caller's map instead of a working copy
// would show up here.
TEST(XmlBuilder, LeavesTheCallersMapUnchanged) {
  const PropertyMap props = ZeroLineProps("1.1", "0.00", "0");
  const PropertyMap before = props;
  std::ostringstream out;
  ASSERT_TRUE(BuildRecordXml(1, props, out));
  EXPECT_EQ(props, before);
}

TEST(XmlBuilder, RefusesWithoutWriting) {
  struct Case {
    const char* what;
    int recType;
    PropertyMap props;
  };
  // The six-level case also holds a valid issuer/vatNumber: one path that is too deep must refuse
  // the whole document, not just drop that property. The empty key counts as a path of 0 levels.
  const Case cases[] = {
      {"request type", 4, {{"mark", "1"}}},
      {"cancellation type", 6, {}},
      {"payment type", 12, {}},
      {"six levels", 1, {{"a/b/c/d/e/f", "1"}, {"issuer/vatNumber", "1"}}},
      {"empty path", 1, {{"", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    EXPECT_FALSE(BuildRecordXml(c.recType, c.props, out));
    EXPECT_TRUE(out.str().empty());
  }
}

// The upper bound from the accepted side: a/b/c/d/e has five levels, and its value must arrive in
// the innermost element.
TEST(XmlBuilder, FiveLevelsAreAccepted) {
  std::ostringstream out;
  EXPECT_TRUE(BuildRecordXml(1, {{"a/b/c/d/e", "1"}}, out));
  EXPECT_NE(out.str().find("<e>1</e>"), std::string::npos);
}

TEST(XmlBuilder, FailingStreamIsReportedAsFailure) {
  const PropertyMap props = {{"issuer/vatNumber", "094019245"}};
  {
    std::ostringstream out;
    // The stream is already bad before the build starts, so not a single byte can be written.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(BuildRecordXml(1, props, out));
  }
  {
    // The buffer takes 20 bytes and refuses the rest, so the failure comes in the middle of the
    // document. The 20 bytes stay behind, which is why a caller must discard the output when the
    // result is false.
    FailingStreamBuf buf(20);
    std::ostream out(&buf);
    EXPECT_FALSE(BuildRecordXml(1, props, out));
    EXPECT_EQ(buf.taken().size(), 20u);
  }
  {
    FailingStreamBuf buf(0);
    std::ostream out(&buf);
    // With this mask the stream raises std::ios_base::failure as soon as a write sets badbit. It
    // is set while the stream is still good, because exceptions() itself throws when a masked bit
    // is already on.
    out.exceptions(std::ios::badbit);
    EXPECT_FALSE(BuildRecordXml(1, props, out));  // no exception escapes
  }
}

TEST(XmlBuilder, ZeroLineRuleReadsAmountsLoosely) {
  struct Case {
    const char* invoiceType;
    const char* netValue;  // nullptr: absent
    const char* vatAmount;
    bool becomesType6;
  };
  const Case cases[] = {
      {"1.1", " 0,00 ", nullptr, true}, {"1.6", nullptr, nullptr, true}, {"1.2", "0", "0.01", false},
      {"1.1", "-0", "0", true},         {"2.1", "0", "0", false},        {"11.1", "0", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.invoiceType) + " " + (c.netValue ? c.netValue : "-"));
    // The only line is number 12, so the rule has to find lines by their actual suffix, two digits
    // included, and not by counting up from 1.
    PropertyMap p = {{"invoiceHeader/invoiceType", c.invoiceType}, {"invoiceDetails.12/lineNumber", "12"}};
    if (c.netValue) p["invoiceDetails.12/netValue"] = c.netValue;
    if (c.vatAmount) p["invoiceDetails.12/vatAmount"] = c.vatAmount;
    std::ostringstream out;
    ASSERT_TRUE(BuildRecordXml(1, p, out));
    EXPECT_EQ(out.str().find("<recType>6</recType>") != std::string::npos, c.becomesType6);
  }
}

TEST(XmlBuilder, AnAddressWithoutPostalCodeOrCityIsBuiltWithTheirStandIns) {
  struct sRESTORE {
    // Copies the settings when restore is declared, which must come before AutoMoreText is
    // changed. The destructor then puts them back even when an ASSERT leaves the test early, so
    // later tests do not see the changed text.
    cMYGLOBAL saved = MyGlobal;
    ~sRESTORE() { MyGlobal = saved; }
  } restore;
  MyGlobal.AutoMoreText = "Όπως γράφεται";
  struct Case {
    const char* what;
    PropertyMap props;
    const char* address;     // the path of the address element; null: the document has none
    const char* postalCode;  // as built
    const char* city;
  };
  const Case cases[] = {
      {"foreign counterpart's street alone",
       {{"counterpart/vatNumber", "DE123456789"}, {"counterpart/address/street", "Hauptstr"},
        {"counterpart/address/number", "0"}},
       "counterpart/address", "00000", "Όπως γράφεται"},
      {"name, street and city, no postal code",
       {{"counterpart/address/street", "Οδός 2"}, {"counterpart/address/city", "Πάτρα"}},
       "counterpart/address", "00000", "Πάτρα"},
      {"postal code without a city", {{"counterpart/address/postalCode", "10563"}}, "counterpart/address", "10563",
       "Όπως γράφεται"},
      {"whole address", {{"counterpart/address/postalCode", "10115"}, {"counterpart/address/city", "BERLIN"}},
       "counterpart/address", "10115", "BERLIN"},
      {"issuer's number alone", {{"issuer/address/number", "4"}}, "issuer/address", "00000", "Όπως γράφεται"},
      {"empty postal code and city stay as given", {{"issuer/address/postalCode", ""}, {"issuer/address/city", ""}},
       "issuer/address", "", ""},
      {"delivery address of a street alone",
       {{"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/street", "Οδός"}},
       "invoiceHeader/otherDeliveryNoteHeader/deliveryAddress", "00000", "Όπως γράφεται"},
      {"no address", {{"counterpart/vatNumber", "800000001"}, {"issuer/vatNumber", "094019245"}}, nullptr, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    ASSERT_TRUE(BuildRecordXml(1, c.props, out));
    pugi::xml_document doc;
    // load_string parses a copy of the text, so doc stays valid after the temporary string is
    // gone.
    ASSERT_TRUE(doc.load_string(out.str().c_str()));
    const pugi::xml_node invoice = doc.document_element().child("invoice");
    // The raw text is searched so that an address element under any parent would be noticed. The
    // case ends here because there is no path to look up.
    if (c.address == nullptr) {
      EXPECT_EQ(out.str().find("address"), std::string::npos) << out.str();
      continue;
    }
    const pugi::xml_node address = invoice.first_element_by_path(c.address);
    ASSERT_TRUE(address) << out.str();
    EXPECT_STREQ(address.child_value("postalCode"), c.postalCode);
    EXPECT_STREQ(address.child_value("city"), c.city);
    EXPECT_EQ(std::distance(address.children("postalCode").begin(), address.children("postalCode").end()), 1);
  }
}

// The platform takes a credit note of several invoices, each mark an element of its own, and no empty code:
// a classification whose type is empty goes without the element, as one without a type.
TEST(XmlBuilder, FurtherMarksAreElementsOfTheirOwnAndAnEmptyClassificationTypeIsLeftOut) {
  const PropertyMap props = {{"invoiceHeader/correlatedInvoices", "400000000000001"},
                             {"invoiceHeader/correlatedInvoices.2", "400000000000002"},
                             {"invoiceHeader/correlatedInvoices.3", "400000000000003"},
                             {"invoiceHeader/series", "A"},
                             {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category3"},
                             {"invoiceDetails.1/incomeClassification.1/N1:classificationType", ""},
                             {"invoiceDetails.1/expensesClassification.1/ecls:classificationType", " "},
                             {"invoiceDetails.1/expensesClassification.1/ecls:amount", "1.00"}};
  std::ostringstream out;
  ASSERT_TRUE(BuildRecordXml(1, props, out));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(out.str().c_str()));
  const pugi::xml_node header = doc.document_element().child("invoice").child("invoiceHeader");
  std::vector<std::string> marks;
  // Siblings are visited in document order, so the comparison checks the order of the marks as
  // well as their number. The suffixes .2 and .3 must not appear in the element names.
  for (pugi::xml_node m : header.children("correlatedInvoices")) marks.push_back(m.child_value());
  EXPECT_EQ(marks, (std::vector<std::string>{"400000000000001", "400000000000002", "400000000000003"}));
  EXPECT_STREQ(header.child_value("series"), "A");
  const pugi::xml_node line = doc.document_element().child("invoice").child("invoiceDetails");
  EXPECT_FALSE(line.child("incomeClassification").child("N1:classificationType")) << out.str();
  // Shows that only the type element was left out: the check above would also pass if the whole
  // classification were gone, since child() on a null node gives another null node.
  EXPECT_STREQ(line.child("incomeClassification").child_value("N1:classificationCategory"), "category3");
  // The stored type here is a single blank, which counts as empty too.
  EXPECT_FALSE(line.child("expensesClassification").child("ecls:classificationType")) << out.str();
}

// A ship's identity stored under the editor's earlier spelling is written under the schema's name, which the
// platform reads exactly.
TEST(XmlBuilder, AShipsIdentityIsWrittenAsTheSchemaNamesIt) {
  // Both spellings must lead to the same element, so a record that already uses the schema's name
  // passes through unchanged.
  for (const char* stored : {"shipId", "shipID"}) {
    const PropertyMap props = {{"invoiceDetails.1/lineNumber", "1"},
                               {"invoiceDetails.1/dienergia/applicationId", "X1"},
                               {"invoiceDetails.1/dienergia/applicationDate", "2024-05-01"},
                               {std::string("invoiceDetails.1/dienergia/") + stored, "S1"}};
    std::ostringstream out;
    ASSERT_TRUE(BuildRecordXml(1, props, out));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out.str().c_str()));
    const pugi::xml_node dienergia =
        doc.document_element().child("invoice").child("invoiceDetails").child("dienergia");
    EXPECT_STREQ(dienergia.child_value("shipId"), "S1") << stored;
    // pugixml compares names case-sensitively, so this catches the old spelling being written
    // beside the new one.
    EXPECT_FALSE(dienergia.child("shipID")) << out.str();
  }
}

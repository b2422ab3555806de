#include "records/record_model.h"

#include <gtest/gtest.h>

namespace {

PropertyMap Flatten(const char* xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml));
  simple_walker walker;
  doc.first_child().traverse(walker);
  return walker.props;
}

}  // namespace

TEST(RecordModel, RecTypeNames) {
  EXPECT_EQ(GetRecTypeName(1), "Παραστατικό");
  EXPECT_EQ(GetRecTypeName(2), "Χαρακτ.εσόδων");
  EXPECT_EQ(GetRecTypeName(3), "Χαρακτ.εξόδων");
  EXPECT_EQ(GetRecTypeName(4), "Ζήτηση παρ.τρίτων");
  EXPECT_EQ(GetRecTypeName(5), "Ζήτηση αποσταλέντων");
  EXPECT_EQ(GetRecTypeName(6), "Ακύρωση παραστατικού");
  EXPECT_EQ(GetRecTypeName(12), "Πληρωμή παραστατικού");
  EXPECT_EQ(GetRecTypeName(7), "7# unknown type");
  EXPECT_EQ(GetRecTypeName(-3), "-3# unknown type");
}

TEST(RecordModel, EmptyRecordHolder) {
  const cMYRECORD r(42);
  EXPECT_EQ(r.RID, 42);
  EXPECT_EQ(r.RECTYPE, 0);
  EXPECT_TRUE(r.XMLTOSEND.empty());
  EXPECT_TRUE(r.JSONTOSEND.empty());
}

TEST(RecordModel, PropertyMapIgnoresCaseAndOrdersLinesAsText) {
  PropertyMap m;
  m["invoiceDetails.2/netValue"] = "2";
  m["invoiceDetails.10/netValue"] = "10";
  m["invoiceDetails.1/netValue"] = "1";
  m["counterpart/vatNumber"] = "c";
  m["INVOICEDETAILS.1/NETVALUE"] = "one";  // same path, other case
  std::vector<std::string> order;
  for (const auto& [k, v] : m) order.push_back(k);
  const std::vector<std::string> expected = {"counterpart/vatNumber", "invoiceDetails.1/netValue",
                                             "invoiceDetails.10/netValue", "invoiceDetails.2/netValue"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(m.at("invoicedetails.1/netvalue"), "one");
}

TEST(RecordModel, WalkerKeepsRepeatedLinesWithSuffix) {
  const PropertyMap p = Flatten(
      "<invoice><mark>7</mark><invoiceHeader><issueDate>2024-01-02</issueDate></invoiceHeader>"
      "<invoiceDetails><lineNumber>1</lineNumber></invoiceDetails>"
      "<invoiceDetails><lineNumber>2</lineNumber></invoiceDetails></invoice>");
  const PropertyMap expected = {{"mark", "7"},
                                {"invoiceHeader/issueDate", "2024-01-02"},
                                {"invoiceDetails.1/lineNumber", "1"},
                                {"invoiceDetails.2/lineNumber", "2"}};
  EXPECT_EQ(p, expected);
}

TEST(RecordModel, WalkerNumbersEveryRepeatedLevel) {
  const PropertyMap p = Flatten(
      "<invoice>"
      "<paymentMethods><paymentMethodDetails><type>3</type><amount>10</amount></paymentMethodDetails>"
      "<paymentMethodDetails><type>5</type><amount>2.40</amount></paymentMethodDetails></paymentMethods>"
      "<invoiceDetails><lineNumber>1</lineNumber>"
      "<incomeClassification><N1:classificationType>E3_561_001</N1:classificationType>"
      "<N1:amount>5</N1:amount></incomeClassification>"
      "<incomeClassification><N1:classificationType>E3_561_002</N1:classificationType>"
      "<N1:amount>7</N1:amount></incomeClassification></invoiceDetails>"
      "<invoiceSummary><incomeClassification><N1:amount>12</N1:amount></incomeClassification>"
      "</invoiceSummary></invoice>");
  const PropertyMap expected = {
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "10"},
      {"paymentMethods/paymentMethodDetails.2/type", "5"},
      {"paymentMethods/paymentMethodDetails.2/amount", "2.40"},
      {"invoiceDetails/lineNumber", "1"},
      {"invoiceDetails/incomeClassification.1/N1:classificationType", "E3_561_001"},
      {"invoiceDetails/incomeClassification.1/N1:amount", "5"},
      {"invoiceDetails/incomeClassification.2/N1:classificationType", "E3_561_002"},
      {"invoiceDetails/incomeClassification.2/N1:amount", "7"},
      {"invoiceSummary/incomeClassification/N1:amount", "12"},
  };
  EXPECT_EQ(p, expected);
}

TEST(RecordModel, WalkerTextRules) {
  // Elements holding only elements and empty elements give nothing; attributes are ignored;
  // CDATA gives its parent's path with "/"; a mixed element takes its first text.
  const PropertyMap p = Flatten(
      "<invoice a='1'><issuer><vatNumber>0999</vatNumber><name/></issuer>"
      "<note><![CDATA[x<y]]></note><mixed>first<b>in</b>second</mixed>"
      "<greek>Οδός Ερμού</greek></invoice>");
  const PropertyMap expected = {{"issuer/vatNumber", "0999"}, {"note", "x<y"}, {"note/", "x<y"},
                                {"mixed", "first"},           {"mixed/b", "in"}, {"greek", "Οδός Ερμού"}};
  EXPECT_EQ(p, expected);
}

TEST(RecordModel, WalkerKeepsFirstOfPathsThatDifferOnlyInCase) {
  const PropertyMap p = Flatten("<invoice><Mark>1</Mark><mark>2</mark></invoice>");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.begin()->second, "1");
}

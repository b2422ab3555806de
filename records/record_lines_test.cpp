/*
 * Checks the money properties computed from a line record, mostly through one table of cases. Each
 * case starts from the same small receipt, changes the record through a setup function, may supply
 * XML as the client would send it, and is turned into a property map whose paths and texts are
 * then compared. Two later tests run part of the same table again, choosing cases by how their
 * names begin, add issuer and header properties, and put the finished document before the
 * platform's rules. A case's name is therefore also its selector. The remaining tests cover the
 * parsing of one payment text and the VAT rate of each slot.
 */
#include "records/record_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "records/platform_rules.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"

namespace {

// One row of the table. A null setup leaves the base receipt as it is. The expected texts must
// match exactly, and an expected empty text still demands that the path exists, whereas a path
// under absent must not be in the map at all. A property named in neither list goes unchecked.
struct LinesCase {
  const char* name;
  std::function<void(cEDATA&)> setup;
  const char* xml;  // the document element's inner XML, or null
  std::map<std::string, std::string> expected;
  std::vector<std::string> absent;
};

// The base record has a net of 10.00 in position 13 and its VAT of 1.30 in position 18. Position
// 21 is not set, so the total is their sum, 11.30, until a case says otherwise. Cases add to these
// positions, so one that wants other slots has to blank 13 and 18 first.
cEDATA Receipt13() {
  cEDATA e;
  e.setPos(13, "10.00");
  e.setPos(18, "1.30");
  e.doc.MYDOCID = "11.1";
  e.doc.MYPAYTYPE = "3";
  return e;
}

// Builds the properties of one case. The order matters: setup runs before anything is computed, so
// changes to the rule, the positions or the card exclusions reach both the card collection and the
// money properties.
PropertyMap RunCase(const LinesCase& c, pugi::xml_document& xml) {
  cEDATA e = Receipt13();
  if (c.setup) c.setup(e);
  // Without XML this stays an empty node, on which pugixml lookups simply find nothing. The lines
  // and payments then come from the record and its rule alone.
  pugi::xml_node doc;
  if (c.xml != nullptr) {
    // The cases hold only the inner XML, often several siblings in a row. The wrapper gives them
    // the one parent element under which the code looks for invoiceDetails, paymentMethods and
    // tax_paymentStr.
    const std::string text = std::string("<invoice>") + c.xml + "</invoice>";
    EXPECT_TRUE(xml.load_string(text.c_str())) << c.name;
    doc = xml.child("invoice");
  }
  PropertyMap props;
  // The cards come from the same node and record as the rest. With a total of 11.30, cards of 500
  // and 630 cents cover it and stand alone, while a single card of 500 cents leaves 6.30 for the
  // rule's payment of type 3, which is then numbered before the card.
  AddMoneyProperties(props, e, doc, CollectCardPayments(doc, e));
  return props;
}

// Paths number lines and payments from 1, in the order they are written. The first case shows the
// plain result: net 10.00 plus VAT 1.30 gives a gross of 11.30, paid in full by type 3. The two
// after it change only the company's VAT class: slot 13 is category 2 in the base case and under
// class 3, but category 5 under class 4.
const LinesCase kCases[] = {
    {"receipt at 13 percent, class O/K",
     nullptr,
     nullptr,
     {{"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "10.00"},
      {"invoiceDetails.1/vatCategory", "2"},
      {"invoiceDetails.1/vatAmount", "1.30"},
      {"invoiceSummary/totalNetValue", "10.00"},
      {"invoiceSummary/totalVatAmount", "1.30"},
      {"invoiceSummary/totalGrossValue", "11.30"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalFeesAmount", "0.00"},
      {"invoiceSummary/totalStampDutyAmount", "0.00"},
      {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "11.30"}},
     {"invoiceDetails.2/lineNumber", "invoiceDetails.1/vatExemptionCategory",
      "invoiceDetails.1/incomeClassification.1/N1:amount", "invoiceSummary/incomeClassification.1/N1:amount"}},
    {"class M/M keeps the slot's rate of table 2 only",
     [](cEDATA& e) { e.VATCLASS = 4; },
     nullptr,
     {{"invoiceDetails.1/vatCategory", "5"}},
     {}},
    {"class K/K keeps table 1",
     [](cEDATA& e) { e.VATCLASS = 3; },
     nullptr,
     {{"invoiceDetails.1/vatCategory", "2"}},
     {}},
    {"total given in position 21",
     [](cEDATA& e) { e.setPos(21, "11.31"); },
     nullptr,
     {{"invoiceSummary/totalGrossValue", "11.31"}, {"paymentMethods/paymentMethodDetails.1/amount", "11.31"}},
     {}},
    {"no VAT at all: every line exempt",
     [](cEDATA& e) {
       // Blanking position 18 removes the only VAT, so the document has no VAT class. Both nets,
       // 10.00 from position 13 and 5.00 from position 16, then become category 7 lines with the
       // rule's exemption.
       e.setPos(18, "");
       e.setPos(16, "5");
       e.doc.MYVATEXEMPT = "1";
     },
     nullptr,
     {{"invoiceDetails.1/vatCategory", "7"},
      {"invoiceDetails.1/vatExemptionCategory", "1"},
      {"invoiceDetails.2/netValue", "5.00"},
      {"invoiceDetails.2/vatExemptionCategory", "1"}},
     {}},
    {"with VAT only the zero-VAT line is exempt",
     [](cEDATA& e) {
       e.setPos(16, "5");
       e.doc.MYVATEXEMPT = "1";
     },
     nullptr,
     {{"invoiceDetails.2/vatExemptionCategory", "1"}, {"invoiceDetails.2/vatCategory", "7"}},
     {"invoiceDetails.1/vatExemptionCategory"}},
    {"8.4 with a zero-VAT slot",
     [](cEDATA& e) {
       // For type 8.4 the line without VAT gets category 8, not the 7 that the base type gives.
       // The rule names no exemption, so none may be written, not even an empty one.
       e.doc.MYDOCID = "8.4";
       e.setPos(16, "5");
     },
     nullptr,
     {{"invoiceDetails.2/vatCategory", "8"}},
     {"invoiceDetails.2/vatExemptionCategory"}},
    {"8.4 with a zero-VAT slot and its rule's exemption",
     [](cEDATA& e) {
       // The same document with an exemption in its rule: the category stays 8 and the exemption
       // is written beside it, so the two are decided separately.
       e.doc.MYDOCID = "8.4";
       e.doc.MYVATEXEMPT = "1";
       e.setPos(16, "5");
     },
     nullptr,
     {{"invoiceDetails.2/vatCategory", "8"}, {"invoiceDetails.2/vatExemptionCategory", "1"}},
     {}},
    {"withheld amount split over the nets",
     [](cEDATA& e) {
       e.setPos(13, "");
       e.setPos(18, "");
       e.setPos(14, "60");
       e.setPos(19, "14.40");
       e.setPos(16, "40");
       // The 10.00 withheld is shared by net: 60 of 100 gives 6.00 and 40 of 100 gives 4.00.
       e.setPos(29, "10");
       // Position 21 holds the total before withholding, 60 + 14.40 + 40 = 114.40. The gross and
       // the payment are what remains after it, 114.40 - 10.00 = 104.40.
       e.setPos(21, "114.40");
       e.doc.MYWITHHELDCTG = "3";
     },
     nullptr,
     {{"invoiceDetails.1/withheldAmount", "6.00"},
      {"invoiceDetails.1/withheldPercentCategory", "3"},
      {"invoiceDetails.2/withheldAmount", "4.00"},
      {"invoiceDetails.2/withheldPercentCategory", "3"},
      {"invoiceSummary/totalWithheldAmount", "10.00"},
      {"invoiceSummary/totalGrossValue", "104.40"},
      // The buyer pays what it does not withhold.
      {"paymentMethods/paymentMethodDetails.1/amount", "104.40"}},
     {"paymentMethods/paymentMethodDetails.2/type"}},
    {"withheld amount shared by the document's own lines, paid at the gross",
     [](cEDATA& e) {
       // Lines sent in the XML share the withheld amount just as slot lines do: 2.00 x 6.00 /
       // 10.00 = 1.20 and 2.00 x 4.00 / 10.00 = 0.80. The payment falls to 11.30 - 2.00 = 9.30.
       e.setPos(29, "2.00");
       e.setPos(21, "11.30");
       e.doc.MYWITHHELDCTG = "3";
     },
     "<invoiceDetails><netValue>6.00</netValue><vatCategory>2</vatCategory><vatAmount>0.78</vatAmount>"
     "</invoiceDetails><invoiceDetails><netValue>4.00</netValue><vatCategory>2</vatCategory>"
     "<vatAmount>0.52</vatAmount></invoiceDetails>",
     {{"invoiceDetails.1/withheldAmount", "1.20"},
      {"invoiceDetails.1/withheldPercentCategory", "3"},
      {"invoiceDetails.2/withheldAmount", "0.80"},
      {"invoiceDetails.2/withheldPercentCategory", "3"},
      {"invoiceSummary/totalWithheldAmount", "2.00"},
      {"invoiceSummary/totalGrossValue", "9.30"},
      {"paymentMethods/paymentMethodDetails.1/amount", "9.30"}},
     {}},
    {"withheld amount without the profile's category stays the summary's",
     [](cEDATA& e) {
       // With three nets of 10 and VAT of 1.30 the total is 31.30, and the gross 29.30 after
       // withholding 2.00. MYWITHHELDCTG is left unset, so no line carries a withheld amount, yet
       // the summary and the payment still take it into account.
       e.setPos(14, "10");
       e.setPos(16, "10");
       e.setPos(29, "2.00");
     },
     nullptr,
     {{"invoiceSummary/totalWithheldAmount", "2.00"}, {"invoiceSummary/totalGrossValue", "29.30"},
      {"paymentMethods/paymentMethodDetails.1/amount", "29.30"}},
     {"invoiceDetails.1/withheldAmount", "invoiceDetails.1/withheldPercentCategory", "invoiceDetails.2/withheldAmount"}},
    {"card payment of the gross of a document that withholds replaces the others",
     [](cEDATA& e) {
       // The card's 930 cents equal the gross, 11.30 - 2.00 = 9.30. Measured against the total
       // before withholding, the card would seem 2.00 short and a second payment of type 3 would
       // appear, which the absent path rules out.
       e.setPos(29, "2.00");
       e.doc.MYWITHHELDCTG = "3";
     },
     "<tax_paymentStr>(T1,1,SIG,930,TERM,NSP)</tax_paymentStr>",
     {{"paymentMethods/paymentMethodDetails.1/type", "7"}, {"paymentMethods/paymentMethodDetails.1/amount", "9.30"}},
     {"paymentMethods/paymentMethodDetails.2/type"}},
    {"a line's own withheld amount is kept, not shared again",
     [](cEDATA& e) {
       // The XML line already states 2.00 withheld under category 2. Both stay as sent, although
       // the rule names category 3. Sharing the amount again would count it twice.
       e.setPos(29, "2.00");
       e.doc.MYWITHHELDCTG = "3";
     },
     "<invoiceDetails><netValue>10.00</netValue><vatCategory>2</vatCategory><vatAmount>1.30</vatAmount>"
     "<withheldAmount>2.00</withheldAmount><withheldPercentCategory>2</withheldPercentCategory></invoiceDetails>",
     {{"invoiceDetails.1/withheldAmount", "2.00"},
      {"invoiceDetails.1/withheldPercentCategory", "2"},
      {"paymentMethods/paymentMethodDetails.1/amount", "9.30"}},
     {}},
    {"withheld shares add up to the withheld total",
     [](cEDATA& e) {
       // A third of 10.00 is 3.33 to the cent, and three of those make only 9.99. The last line
       // takes what is left, 10.00 - 3.33 - 3.33 = 3.34, so the lines add up to the summary's
       // total.
       e.setPos(14, "10");
       e.setPos(16, "10");
       e.setPos(29, "10");
       e.doc.MYWITHHELDCTG = "3";
     },
     nullptr,
     {{"invoiceDetails.1/withheldAmount", "3.33"},
      {"invoiceDetails.2/withheldAmount", "3.33"},
      {"invoiceDetails.3/withheldAmount", "3.34"},
      {"invoiceSummary/totalWithheldAmount", "10.00"}},
     {}},
    {"withheld total with a third decimal",
     [](cEDATA& e) {
       e.setPos(14, "10");
       e.setPos(16, "10");
       // The total is written as 7.12, while each even share, 2.375, is written as 2.38. The last
       // line has to make up the difference to the written total, not to 7.125: 7.12 - 2.38 - 2.38
       // = 2.36.
       e.setPos(29, "7.125");
       e.doc.MYWITHHELDCTG = "3";
     },
     nullptr,
     {{"invoiceDetails.1/withheldAmount", "2.38"},
      {"invoiceDetails.2/withheldAmount", "2.38"},
      {"invoiceDetails.3/withheldAmount", "2.36"},
      {"invoiceSummary/totalWithheldAmount", "7.12"}},
     {}},
    {"positions that read as infinite or not-a-number count as 0",
     [](cEDATA& e) {
       // The C number parsers take the first three letters of "Info" as infinity, and 1e999
       // overflows to it. One such value would spoil every sum it enters, so these positions count
       // as 0: only slot 13 gives a line, and the totals are those of the base receipt.
       e.setPos(14, "Info");
       e.setPos(15, "nan");
       e.setPos(16, "1e999");
       e.setPos(19, "-inf");
       e.setPos(29, "NaN");
     },
     nullptr,
     {{"invoiceSummary/totalNetValue", "10.00"},
      {"invoiceSummary/totalVatAmount", "1.30"},
      {"invoiceSummary/totalGrossValue", "11.30"},
      {"invoiceSummary/totalWithheldAmount", "0.00"}},
     {"invoiceDetails.2/lineNumber"}},
    // A source that names no payment method gives a document without payments, never one of no method.
    {"no payment type and no XML payments",
     [](cEDATA& e) { e.doc.MYPAYTYPE = ""; },
     nullptr,
     {{"invoiceSummary/totalGrossValue", "11.30"}},
     {"paymentMethods/paymentMethodDetails.1/type", "paymentMethods/paymentMethodDetails.1/amount"}},
    {"no payment type, a card paying part",
     [](cEDATA& e) { e.doc.MYPAYTYPE = ""; },
     "<tax_paymentStr>(T1,1,SIG,500,TERM,NSP)</tax_paymentStr>",
     {{"paymentMethods/paymentMethodDetails.1/type", "7"}, {"paymentMethods/paymentMethodDetails.1/amount", "5.00"}},
     {"paymentMethods/paymentMethodDetails.2/type"}},
    // An income classification of a category alone has no type: no empty element of one.
    {"a rule's classification category without its type",
     [](cEDATA& e) { e.doc.MYCLASSCTG = "category1_2"; },
     nullptr,
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"},
      {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_2"}},
     {"invoiceDetails.1/incomeClassification.1/N1:classificationType",
      "invoiceSummary/incomeClassification.1/N1:classificationType"}},
    {"a client's lines with a rule's category without its type",
     [](cEDATA& e) { e.doc.MYCLASSCTG = "category1_2"; },
     "<invoiceDetails><netValue>10.00</netValue><vatCategory>2</vatCategory><vatAmount>1.30</vatAmount></invoiceDetails>",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"}},
     {"invoiceDetails.1/incomeClassification.1/N1:classificationType"}},
    {"a client's lines and a rule without classification",
     nullptr,
     "<invoiceDetails><netValue>10.00</netValue><vatCategory>2</vatCategory><vatAmount>1.30</vatAmount></invoiceDetails>",
     {{"invoiceDetails.1/netValue", "10.00"}},
     {"invoiceDetails.1/incomeClassification.1/N1:classificationType",
      "invoiceDetails.1/incomeClassification.1/N1:classificationCategory",
      "invoiceDetails.1/incomeClassification.1/N1:amount"}},
    {"an expense rule of a category without its type",
     [](cEDATA& e) { e.doc.MYEXPCLASSCTG = "category2_1"; },
     nullptr,
     {{"invoiceDetails.1/expensesClassification.1/ecls:classificationCategory", "category2_1"}},
     {"invoiceDetails.1/expensesClassification.1/ecls:classificationType",
      "invoiceSummary/expensesClassification.1/ecls:classificationType"}},
    {"a delivery type builds no payments", [](cEDATA& e) { e.doc.MYDOCID = "9.1"; }, nullptr, {},
     {"paymentMethods/paymentMethodDetails.1/type"}},
    {"card payments covering the total replace the others",
     nullptr,
     "<tax_paymentStr>(T1,1,SIG,500,TERM,NSP)(T2,5,SIG2,630,TERM2,NSP2)</tax_paymentStr>",
     {{"paymentMethods/paymentMethodDetails.1/type", "7"},
      {"paymentMethods/paymentMethodDetails.1/amount", "5.00"},
      {"paymentMethods/paymentMethodDetails.1/platformTransId", "T1"},
      {"paymentMethods/paymentMethodDetails.1/paySign", "SIG"},
      {"paymentMethods/paymentMethodDetails.1/terminalId", "TERM"},
      {"paymentMethods/paymentMethodDetails.1/nspId", "NSP"},
      {"paymentMethods/paymentMethodDetails.2/type", "7"},
      {"paymentMethods/paymentMethodDetails.2/amount", "6.30"}},
     {"paymentMethods/paymentMethodDetails.3/type"}},
    {"card payments short of the total leave the other payment the rest",
     nullptr,
     "<tax_paymentStr>(T1,1,SIG,500,TERM,NSP)</tax_paymentStr>",
     {{"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "6.30"},
      {"paymentMethods/paymentMethodDetails.2/type", "7"},
      {"paymentMethods/paymentMethodDetails.2/amount", "5.00"}},
     {"paymentMethods/paymentMethodDetails.3/type"}},
    {"excluded and zero card types are dropped",
     [](cEDATA& e) { e.EftExclude = {5}; },
     "<tax_paymentStr>(T1,5,SIG,1130,TERM,NSP)(T2,0,S,1130,T,N)(T3,3,S)</tax_paymentStr>",
     {{"paymentMethods/paymentMethodDetails.1/type", "3"}},
     {"paymentMethods/paymentMethodDetails.2/type"}},
    {"XML payment methods replace the profile's",
     nullptr,
     "<paymentMethods><paymentMethodDetails><type>5</type><amount>1.30</amount></paymentMethodDetails>"
     "<paymentMethodDetails><type>3</type><amount>10.00</amount></paymentMethodDetails></paymentMethods>",
     {{"paymentMethods/paymentMethodDetails.1/type", "5"},
      {"paymentMethods/paymentMethodDetails.1/amount", "1.30"},
      {"paymentMethods/paymentMethodDetails.2/type", "3"}},
     {}},
    {"XML lines without netValue are skipped and take no number",
     [](cEDATA& e) {
       e.doc.MYCLASSTYPE = "E3_561_003";
       // The client's line carries no classification of its own, so the rule's type and category
       // are added to it with the line's net, 10.00, as the amount.
       e.doc.MYCLASSCTG = "category1_2";
     },
     "<invoiceDetails><itemDescr>skip</itemDescr></invoiceDetails>"
     "<invoiceDetails><netValue>10.00</netValue><vatCategory>2</vatCategory><itemCode>A1</itemCode></invoiceDetails>",
     {{"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "10.00"},
      {"invoiceDetails.1/vatCategory", "2"},
      {"invoiceDetails.1/itemCode", "A1"},
      {"invoiceDetails.1/itemDescr", ""},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"}},
     {"invoiceDetails.2/lineNumber"}},
    {"delivery line keeps its other children",
     [](cEDATA& e) { e.doc.MYDOCID = "9.3"; },
     "<invoiceDetails><itemDescr>Παλέτα</itemDescr><quantity>2</quantity><vatAmount>1</vatAmount></invoiceDetails>",
     {{"invoiceDetails.1/itemDescr", "Παλέτα"},
      {"invoiceDetails.1/quantity", "2"},
      {"invoiceDetails.1/netValue", "0.00"},
      {"invoiceDetails.1/vatAmount", "0.00"},
      {"invoiceDetails.1/vatCategory", "8"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category3"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "0.00"},
      {"invoiceSummary/totalNetValue", "0.00"},
      {"invoiceSummary/totalVatAmount", "0.00"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"invoiceSummary/totalGrossValue", "0.00"},
      {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category3"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "0.00"}},
     {"invoiceDetails.1/itemCode", "invoiceDetails.1/incomeClassification.1/N1:classificationType",
      "paymentMethods/paymentMethodDetails.1/type"}},
    // Lines made from the amounts keep them, and the summary adds them up.
    {"delivery without lines of its own",
     [](cEDATA& e) { e.doc.MYDOCID = "9.3"; },
     nullptr,
     {{"invoiceDetails.1/netValue", "10.00"},
      {"invoiceDetails.1/vatAmount", "1.30"},
      {"invoiceSummary/totalNetValue", "10.00"},
      {"invoiceSummary/totalVatAmount", "1.30"},
      {"invoiceSummary/totalGrossValue", "11.30"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "10.00"}},
     {"paymentMethods/paymentMethodDetails.1/type"}},
    {"14.31 expense classification with the VAT expense type",
     [](cEDATA& e) {
       // Setup names only E3_102_001, yet a second classification, VAT_364, is expected with the
       // same amount of 10.00. Both are repeated in the summary under the same numbers.
       e.doc.MYDOCID = "14.31";
       e.doc.MYEXPCLASSTYPE = "E3_102_001";
       e.doc.MYEXPCLASSCTG = "category2_1";
     },
     nullptr,
     {{"invoiceDetails.1/expensesClassification.1/ecls:classificationType", "E3_102_001"},
      {"invoiceDetails.1/expensesClassification.1/ecls:classificationCategory", "category2_1"},
      {"invoiceDetails.1/expensesClassification.1/ecls:amount", "10.00"},
      {"invoiceDetails.1/expensesClassification.2/ecls:classificationType", "VAT_364"},
      {"invoiceDetails.1/expensesClassification.2/ecls:amount", "10.00"},
      {"invoiceSummary/expensesClassification.1/ecls:classificationType", "E3_102_001"},
      {"invoiceSummary/expensesClassification.2/ecls:classificationType", "VAT_364"},
      {"invoiceSummary/expensesClassification.2/ecls:amount", "10.00"}},
     {}},
    {"measurement unit and income classification from the rule",
     [](cEDATA& e) {
       // The rule gives only the unit, and the line gets a quantity of 1 along with it.
       e.doc.MYMEASUREUNIT = "1";
       e.doc.MYCLASSTYPE = "E3_561_003";
       e.doc.MYCLASSCTG = "category1_2";
     },
     nullptr,
     {{"invoiceDetails.1/measurementUnit", "1"},
      {"invoiceDetails.1/quantity", "1"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"},
      {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "10.00"}},
     {}},
};

// Runs the whole table. Every message starts with the case's name, because the loop would
// otherwise not show which row failed.
TEST(RecordLines, TableOfLineRecords) {
  for (const LinesCase& c : kCases) {
    pugi::xml_document xml;
    const PropertyMap props = RunCase(c, xml);
    for (const auto& [path, value] : c.expected) {
      const auto it = props.find(path);
      // A missing path ends the test here, since the next line reads through the iterator. The
      // cases after it are then not run, whereas a wrong value is only noted and the loop goes on.
      ASSERT_NE(it, props.end()) << c.name << ": missing " << path;
      EXPECT_EQ(it->second, value) << c.name << ": " << path;
    }
    for (const std::string& path : c.absent) EXPECT_EQ(props.count(path), 0u) << c.name << ": unexpected " << path;
  }
}

// The amount arrives as whole cents and is kept as text with two decimals, so 1250 becomes 12.50.
// The text here has no closing parenthesis, while the table's payments do, and the last piece
// reads the same either way.
TEST(RecordLines, PaymentDetailParsing) {
  const cPAYINFO p("T1,3,SIG,1250,TERM,NSP");
  EXPECT_EQ(p.platformTransId, "T1");
  EXPECT_EQ(p.type, 3);
  EXPECT_EQ(p.paySign, "SIG");
  EXPECT_EQ(p.amount, "12.50");
  EXPECT_EQ(p.terminalId, "TERM");
  EXPECT_EQ(p.nspId, "NSP");
  // Three pieces are too few, so nothing is taken over, not even the type 3 that could be read.
  // The type stays 0, and the table shows that a payment of type 0 is not collected.
  const cPAYINFO shortOne("T1,3,SIG");
  EXPECT_EQ(shortOne.type, 0);
  EXPECT_EQ(shortOne.amount, "");
  EXPECT_EQ(shortOne.platformTransId, "");
}

// The slots' parts keep their rates: a per-unit part nearer another rate drags no other line with it.
TEST(RecordLines, SlotLinesKeepTheirSlotsRate) {
  // VAT worked out per unit is 0.41 x 6% = 0.0246, rounded to 0.02, which makes 2.00 for 100 units
  // instead of 2.46. That is only about 4.9% of 41.00, but the slot must still come out as
  // category 3, and its neighbour as category 1.
  cEDATA e;
  e.doc.MYDOCID = "1.1";
  e.setPos(12, "41.00");  // 0.41 x 100 at 6 %, VAT per unit
  e.setPos(17, "2.00");
  e.setPos(14, "30.00");  // exactly 24 %
  e.setPos(19, "7.20");
  e.VATCLASS = 0;
  PropertyMap props;
  AddMoneyProperties(props, e, pugi::xml_node(), {});
  // A missing path would be created empty by the index operator and so fail the comparison, which
  // makes a separate check for presence unnecessary.
  EXPECT_EQ(props["invoiceDetails.1/vatCategory"], "3");
  EXPECT_EQ(props["invoiceDetails.2/vatCategory"], "1");
  std::string fault;
  // Positions 12 with 17 and 14 with 19 make two parts. The rounded 2.00 is accepted as VAT of its
  // slot's rate, so no fault is reported.
  EXPECT_EQ(SlotVatParts(e, 0, fault).size(), 2u);
  EXPECT_EQ(fault, "");
  // 24% of 30.00 is 7.20, far from 20.00. The message is compared in full because it has to name
  // the rate, the net and both fields that the user must correct.
  e.setPos(19, "20.00");  // no rounding of 24 % gives it
  SlotVatParts(e, 0, fault);
  EXPECT_EQ(fault, "VAT 20.00 is not a VAT of category 1 (24%) on 30.00 (fields 14 and 19)");
}

// The issuer and header a whole document of the type carries beside its lines.
void AddHeader(PropertyMap& props, const char* type) {
  // Values already under these paths are replaced. The temporary map is itself the range of the
  // loop, so it lives until the loop ends.
  for (const auto& [path, value] : PropertyMap{{"issuer/vatNumber", "094019245"},
                                               {"issuer/country", "GR"},
                                               {"issuer/branch", "0"},
                                               {"invoiceHeader/series", "A"},
                                               {"invoiceHeader/aa", "1"},
                                               {"invoiceHeader/issueDate", "2024-05-02"},
                                               {"invoiceHeader/invoiceType", type}})
    props[path] = value;
}

}  // namespace

// A POS receipt with an amount without VAT is a document the platform takes: the book finds no fault in it.
TEST(RecordLines, PosReceiptsWithoutVatPassTheRuleBook) {
  // The rules are applied to the property map itself, once the header makes it a whole document.
  // An empty fault text means that none was found.
  for (const LinesCase& c : kCases) {
    // Matches only at the start of the name. A new case for this type must have a name beginning
    // with "8.4" to be included here.
    if (std::string(c.name).rfind("8.4", 0) != 0) continue;
    SCOPED_TRACE(c.name);
    pugi::xml_document xml;
    PropertyMap props = RunCase(c, xml);
    AddHeader(props, "8.4");
    EXPECT_EQ(DocumentFault(props), "");
  }
}

// A delivery declares no values, yet its document carries every amount and total the platform requires.
TEST(RecordLines, DeliveriesPassThePlatformRules) {
  for (const LinesCase& c : kCases) {
    // Two cases begin this way: one sends its own line and ends with totals of 0.00, the other has
    // lines made from the record's amounts and totals of 10.00 and 1.30. The case named "a
    // delivery type builds no payments" does not match.
    if (std::string(c.name).rfind("delivery", 0) != 0) continue;
    SCOPED_TRACE(c.name);
    pugi::xml_document xml;
    PropertyMap props = RunCase(c, xml);
    AddHeader(props, "9.3");
    std::ostringstream out;
    // The next check reads the text written here, so a failed build ends the test.
    ASSERT_TRUE(BuildRecordXml(1, props, out));
    // The rules are applied to the finished XML, so an element lost or misplaced while writing is
    // noticed as well as a missing property.
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(out.str())), "");
  }
}

// The platform's rules, stated once: the values the schema takes and refuses at their bounds, the VAT bound
// that every way of rounding passes, and one table of documents judged by the check of built documents and by
// the stand-ins alike.
#include "records/platform_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/platform_document.h"

namespace {

TEST(PlatformRulesTest, ValuesAreTheSchemasAtTheirBounds) {
  const struct {
    const char* what;
    bool (*judge)(std::string_view);
    const char* value;
    bool taken;
  } rows[] = {
      // xs:long
      {"mark", IsPlatformMark, "400000000000001", true},
      {"mark", IsPlatformMark, "9223372036854775807", true},
      {"mark", IsPlatformMark, "9223372036854775808", false},
      {"mark", IsPlatformMark, "9999999999999999999", false},
      {"mark", IsPlatformMark, "00009223372036854775807", true},
      {"mark", IsPlatformMark, "", false},
      {"mark", IsPlatformMark, "-1", false},
      {"mark", IsPlatformMark, "4000000000000O1", false},
      // xs:time
      {"time", IsPlatformTime, "10:15:00", true},
      {"time", IsPlatformTime, "10:15:30.5", true},
      {"time", IsPlatformTime, "23:59:59.999999", true},
      {"time", IsPlatformTime, "10:15:30Z", true},
      {"time", IsPlatformTime, "10:15:30.25+02:00", true},
      {"time", IsPlatformTime, "10:15:30-14:00", true},
      {"time", IsPlatformTime, "10:15:30+14:01", false},
      {"time", IsPlatformTime, "10:15:30.", false},
      {"time", IsPlatformTime, "25:00:00", false},
      {"time", IsPlatformTime, "10:60:00", false},
      {"time", IsPlatformTime, "10:15", false},
      // xs:date as the system writes it
      {"date", IsPlatformDate, "2024-02-29", true},
      {"date", IsPlatformDate, "2023-02-29", false},
      {"date", IsPlatformDate, "02/05/2024", false},
      {"boolean", IsPlatformBoolean, "true", true},
      {"boolean", IsPlatformBoolean, "0", true},
      {"boolean", IsPlatformBoolean, "yes", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.judge(r.value), r.taken) << r.what << " " << r.value;
}

TEST(PlatformRulesTest, CodesAreTheSchemasListsAndRanges) {
  const struct {
    ePLATFORMCODE list;
    const char* code;
    bool taken;
  } rows[] = {
      {ePLATFORMCODE::MovePurpose, "1", true},
      {ePLATFORMCODE::MovePurpose, "20", true},
      {ePLATFORMCODE::MovePurpose, "21", false},
      {ePLATFORMCODE::MovePurpose, "0", false},
      {ePLATFORMCODE::SpecialInvoiceCategory, "13", true},
      {ePLATFORMCODE::SpecialInvoiceCategory, "14", false},
      {ePLATFORMCODE::PaymentMethod, "8", true},
      {ePLATFORMCODE::PaymentMethod, "9", false},
      {ePLATFORMCODE::PaymentMethod, "0", false},
      {ePLATFORMCODE::PaymentMethod, "", false},
      {ePLATFORMCODE::IncomeClassificationType, "E3_561_003", true},
      {ePLATFORMCODE::IncomeClassificationType, "", false},
      {ePLATFORMCODE::Currency, "EUR", true},
      {ePLATFORMCODE::Currency, "ZMW", false},
  };
  for (const auto& r : rows) EXPECT_EQ(IsPlatformCode(r.list, r.code), r.taken) << static_cast<int>(r.list) << " " << r.code;
  // No type must carry a payment; a delivery document carries none.
  for (const char* type : {"1.1", "2.1", "5.1", "6.1", "8.1", "11.1", "17.1", "9.1", "9.3", "10.1"})
    EXPECT_FALSE(PaymentsOfType(type).required) << type;
  EXPECT_TRUE(PaymentsOfType("17.1").carries);
  EXPECT_FALSE(PaymentsOfType("9.1").carries);
  EXPECT_FALSE(PaymentsOfType("10.2").carries);
}

// Every way of rounding a line's VAT passes; a VAT no rounding of its category's rate gives does not.
TEST(PlatformRulesTest, ALinesVatIsOneSomeRoundingOfItsRateGives) {
  const struct {
    const char* what;
    long long net, vat;
    int category;
    const char* quantity;
    bool plausible;
  } rows[] = {
      {"the rate to the cent", 1000, 240, 1, "", true},
      {"7 x (1.03 + 0.25), VAT per unit", 721, 175, 1, "7", true},
      {"7 x (1.03 + 0.25), no quantity given", 721, 175, 1, "", true},
      {"an ERP's lines rounded each, summed", 15527, 3728, 1, "", true},
      {"500 items of 0.02, VAT per unit 0.00", 1000, 0, 1, "500", true},
      {"the same without its quantity", 1000, 0, 1, "", false},
      {"1.01 at 24% rounded up", 101, 25, 1, "", true},
      {"three decimals rounded", 3, 1, 1, "", true},
      {"12.5 kg, VAT per kg", 1250, 313, 1, "12.5", true},
      {"island rate 17%", 1000, 170, 4, "", true},
      {"island rate 9%", 1000, 90, 5, "", true},
      {"13% under category 1", 1000, 130, 1, "", false},
      {"24% under category 2", 1000, 240, 2, "", false},
      {"17% under category 1", 1000, 170, 1, "", false},
      {"6% under category 1", 1000, 60, 1, "", false},
      {"VAT 0.50 on 10.00 under category 1", 1000, 50, 1, "", false},
      {"no VAT under category 7", 1000, 0, 7, "", true},
      {"VAT under category 7", 1000, 20, 7, "", false},
      {"VAT on no net", 0, 240, 1, "", false},
      // A VAT worked out per unit of a cheap item, each unit's VAT rounded, needs no quantity within the
      // amounts a source is taken to round.
      {"0.41 x 100 at 6%, VAT per unit", 4100, 200, 3, "", true},
      {"0.11 x 100 at 13%, VAT per unit", 1100, 100, 2, "", true},
      {"0.07 x 200 at 13%, VAT per unit", 1400, 200, 2, "", true},
      {"0.40 x 200 at 6%, VAT per unit, its quantity given", 8000, 400, 3, "200", true},
      {"the same without its quantity", 8000, 400, 3, "", false},
      // No rounding of the rate gives these.
      {"VAT 20.00 on 100.00 at 24%", 10000, 2000, 1, "", false},
      {"VAT 99.00 on 100.00 at 24%", 10000, 9900, 1, "", false},
      {"VAT the net at 24%", 10000, 10000, 1, "", false},
      {"VAT 0.01 on 1,000.00 at 6%", 100000, 1, 3, "", false},
      {"VAT 18.00 on 100.00 at 13%", 10000, 1800, 2, "", false},
      {"VAT 9.50 on 100.00 at 13%", 10000, 950, 2, "", false},
      {"VAT 0.60 on 50.00 at 6%", 5000, 60, 3, "", false},
      {"VAT 24% on an island rate of 17%", 10000, 2400, 4, "", false},
      {"18.5% of 1,000,000.00 at 24%", 100000000, 18500000, 1, "", false},
      {"1,000,000 units of 0.01, VAT 10% at 24%", 1000000, 100000, 1, "1000000", false},
      {"1,000,000 units of 0.01, VAT per unit 0.00", 1000000, 0, 1, "1000000", true},
      {"250,000 units of 1.20, VAT 18% at 24%", 30000000, 5400000, 1, "250000", false},
      {"1,000,000 units without VAT, VAT 4,000.00", 1000000, 400000, 7, "1000000", false},
  };
  for (const auto& r : rows) {
    const std::string fault = VatPlausibilityFault(r.net, r.vat, r.category, r.quantity);
    EXPECT_EQ(fault.empty(), r.plausible) << r.what << ": " << fault;
  }
  EXPECT_EQ(VatPlausibilityFault(1000, 50, 1, ""), "VAT 0.50 is not a VAT of category 1 (24%) on 10.00");
}

// A slot states its part's rate: the part keeps it, in the table the company's VAT class and the amounts give
// the document, or the document is refused with the part no rounding explains.
TEST(PlatformRulesTest, EachSlotKeepsItsRateInTheTableItsClassGives) {
  const struct {
    const char* what;
    int vatClass;
    std::vector<std::pair<long long, long long>> slots;  // net and VAT (cents) of slots 1-5; {0, 0}: none
    std::vector<int> categories;                          // of the parts, in slot order
    bool taken;
  } rows[] = {
      {"each rate in its slot", 0, {{1000, 60}, {1000, 130}, {1000, 240}, {0, 0}, {500, 0}}, {3, 2, 1, 7}, true},
      {"a per-unit 6% part nearer 4%, a mainland company", 0, {{4100, 200}}, {3}, true},
      {"a per-unit 13% part nearer 9%", 0, {{0, 0}, {1100, 100}}, {2}, true},
      {"a per-unit 6% part beside an exact 24% one", 0, {{4100, 200}, {0, 0}, {3000, 720}}, {3, 1}, true},
      {"9.50 on 100.00 in the 13% slot of a mainland company", 0, {{0, 0}, {10000, 950}}, {2}, false},
      {"17% in the normal slot of a mainland company", 0, {{0, 0}, {0, 0}, {10000, 1700}}, {1}, false},
      {"an island company at its rates", 4, {{1000, 40}, {1000, 90}, {1000, 170}}, {6, 5, 4}, true},
      {"an island company at 24%", 4, {{0, 0}, {0, 0}, {10000, 2400}}, {4}, false},
      {"a per-unit 4% part of an island company", 1, {{4100, 200}}, {6}, true},
      {"a company of both tables, each part by its rate", 2, {{0, 0}, {1000, 90}, {1000, 240}}, {5, 1}, true},
      {"nets swapped between the 6% and 24% slots", 0, {{5000, 60}, {0, 0}, {1000, 1200}}, {3, 1}, false},
      {"a 9-cent item at 6% in the normal slot", 0, {{0, 0}, {284, 36}, {9, 1}}, {2, 1}, true},
      {"VAT on no net", 0, {{0, 0}, {0, 100}, {1000, 240}}, {8, 1}, true},
      {"the high rate no longer applied: the nearest", 3, {{0, 0}, {0, 0}, {0, 0}, {1000, 240}}, {1}, true},
  };
  for (const auto& r : rows) {
    std::vector<sSLOTVAT> parts;
    for (std::size_t k = 0; k < r.slots.size(); ++k)
      if (r.slots[k].first != 0 || r.slots[k].second != 0)
        parts.push_back({static_cast<int>(k) + 1, r.slots[k].first, r.slots[k].second});
    const std::string fault = SlotVatCategories(parts, r.vatClass);
    std::vector<int> categories;
    for (const sSLOTVAT& p : parts) categories.push_back(p.category);
    EXPECT_EQ(categories, r.categories) << r.what;
    EXPECT_EQ(fault.empty(), r.taken) << r.what << ": " << fault;
  }
  // A class's label's second letter, for its receipts and invoices alike.
  const int tables[5] = {1, 2, 3, 1, 2};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(VatClassTables(c), tables[c]) << c;
}

std::string Xml(const PropertyMap& props) {
  std::ostringstream out;
  EXPECT_TRUE(BuildRecordXml(1, props, out));
  return out.str();
}

// The ready receipt with the changes put in; nullopt: the property is removed.
PropertyMap ReceiptWith(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  PropertyMap props = PlatformReadyReceipt();
  for (const auto& [path, value] : changes) {
    if (value) props[path] = *value;
    else props.erase(path);
  }
  return props;
}

// One table of documents: the check of a built document and the stand-ins judge each alike, since both read
// the one rule book. nullopt: the property is removed.
TEST(PlatformRulesTest, BuiltDocumentsAreJudgedAsTheStandInsJudgeThem) {
  const std::optional<std::string> kRemoved;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    const char* fault;  // a part of the first reason; null: taken
  } rows[] = {
      {"the receipt as it stands", {}, nullptr},
      {"no payment method", {{"paymentMethods/paymentMethodDetails.1/type", kRemoved},
                             {"paymentMethods/paymentMethodDetails.1/amount", kRemoved}}, nullptr},
      {"a classification without a type",
       {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", kRemoved}}, nullptr},
      {"a line rounded per unit", {{"invoiceDetails.1/netValue", "7.21"}, {"invoiceDetails.1/vatAmount", "1.75"},
                                   {"invoiceDetails.1/quantity", "7"},
                                   {"invoiceDetails.1/incomeClassification.1/N1:amount", "7.21"},
                                   {"invoiceSummary/totalNetValue", "12.21"}, {"invoiceSummary/totalVatAmount", "1.75"},
                                   {"invoiceSummary/totalGrossValue", "13.96"},
                                   {"paymentMethods/paymentMethodDetails.1/amount", "13.96"}}, nullptr},
      {"a credit note of two invoices", {{"invoiceHeader/invoiceType", "11.4"},
                                         {"invoiceHeader/correlatedInvoices", "400000000000001"},
                                         {"invoiceHeader/correlatedInvoices.2", "400000000000002"}}, nullptr},
      {"the greatest mark", {{"invoiceHeader/multipleConnectedMarks", "9223372036854775807"}}, nullptr},
      {"a special category of the schema's range", {{"invoiceHeader/specialInvoiceCategory", "13"}}, nullptr},
      {"a dispatch time with its fraction", {{"invoiceHeader/dispatchTime", "10:15:30.5"}}, nullptr},
      {"the schema's further header elements", {{"invoiceHeader/reverseDeliveryNote", "false"},
                                                {"invoiceHeader/toWeigh", "true"}}, nullptr},
      // The builder leaves an empty type out: the classification goes without one.
      {"an empty classification type",
       {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", ""}}, nullptr},
      {"an empty classification category",
       {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", ""}}, "classification 1: category is empty"},
      {"a classification without its category",
       {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", kRemoved}}, "has no category"},
      {"a mark above the schema's long", {{"invoiceHeader/correlatedInvoices", "9223372036854775808"}}, "is not a mark"},
      {"a payment of no method", {{"paymentMethods/paymentMethodDetails.1/type", "0"}}, "is not in the platform's list"},
      {"a payment without its amount", {{"paymentMethods/paymentMethodDetails.1/amount", ""}}, "amount is empty"},
      {"an empty measurement unit", {{"invoiceDetails.1/measurementUnit", ""}}, "measurementUnit is empty"},
      {"a special category beyond the range", {{"invoiceHeader/specialInvoiceCategory", "14"}}, "is not in the platform's list"},
      {"a VAT of another category", {{"invoiceDetails.1/vatAmount", "1.30"}, {"invoiceSummary/totalVatAmount", "1.30"},
                                     {"invoiceSummary/totalGrossValue", "16.30"},
                                     {"paymentMethods/paymentMethodDetails.1/amount", "16.30"}},
       "is not a VAT of category 1"},
      {"a line without VAT and without its exemption", {{"invoiceDetails.2/vatExemptionCategory", kRemoved}},
       "needs its VAT exemption category"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const PropertyMap props = ReceiptWith(r.changes);
    const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
    const std::string xml = Xml(props);
    const auto breaches = doc_rules::JudgePlatformXml(xml);
    if (r.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << faults.front().english;
      EXPECT_EQ(doc_rules::BreachText(breaches), "");
      EXPECT_EQ(xml.find("<N1:classificationType></N1:classificationType>"), std::string::npos) << xml;
      continue;
    }
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().english.find(r.fault), std::string::npos) << faults.front().english;
    EXPECT_FALSE(faults.front().greek.empty());
    EXPECT_EQ(DocumentFault(props), faults.front().english);
    EXPECT_FALSE(breaches.empty()) << "the stand-in takes what the check refuses";
  }
}

// The summary's classifications are the lines' by type and category: a summary that keeps a category its lines
// left (a line's category corrected by hand) puts the amount under the wrong category in the books. A summary
// that names none, one that splits a type and category in two, or one of a kind the lines do not carry is
// taken.
TEST(PlatformRulesTest, TheSummaryClassificationsAreTheLinesByTypeAndCategory) {
  const std::optional<std::string> kRemoved;
  const std::string line2 = "invoiceDetails.2/incomeClassification.1/N1:";
  const std::string s1 = "invoiceSummary/incomeClassification.1/N1:", s2 = "invoiceSummary/incomeClassification.2/N1:";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    const char* fault;  // the first reason in English; null: taken
  } rows[] = {
      {"a summary without classifications", {}, nullptr},
      {"the summary as the lines", {{s1 + "classificationType", "E3_561_003"}, {s1 + "classificationCategory", "category1_2"},
                                    {s1 + "amount", "10.00"}}, nullptr},
      {"a type and category split in two", {{s1 + "classificationType", "E3_561_003"},
                                            {s1 + "classificationCategory", "category1_2"}, {s1 + "amount", "6.00"},
                                            {s2 + "classificationType", "E3_561_003"},
                                            {s2 + "classificationCategory", "category1_2"}, {s2 + "amount", "4.00"}},
       nullptr},
      {"two categories of two lines", {{line2 + "classificationType", "E3_561_003"},
                                       {line2 + "classificationCategory", "category1_3"}, {line2 + "amount", "5.00"},
                                       {s1 + "classificationType", "E3_561_003"},
                                       {s1 + "classificationCategory", "category1_2"}, {s1 + "amount", "10.00"},
                                       {s2 + "classificationType", "E3_561_003"},
                                       {s2 + "classificationCategory", "category1_3"}, {s2 + "amount", "5.00"}},
       nullptr},
      {"expenses classified in the summary alone", {{"invoiceSummary/expensesClassification.1/ecls:classificationType", "E3_102_001"},
                                                     {"invoiceSummary/expensesClassification.1/ecls:classificationCategory", "category2_1"},
                                                     {"invoiceSummary/expensesClassification.1/ecls:amount", "15.00"}},
       nullptr},
      {"the whole under the category the line left", {{s1 + "classificationType", "E3_561_003"},
                                                      {s1 + "classificationCategory", "category1_1"}, {s1 + "amount", "10.00"}},
       "the summary's income classifications E3_561_003 / category1_1 10.00 are not the lines' 0.00"},
      {"a cent off", {{s1 + "classificationType", "E3_561_003"}, {s1 + "classificationCategory", "category1_2"},
                      {s1 + "amount", "10.01"}},
       "the summary's income classifications E3_561_003 / category1_2 10.01 are not the lines' 10.00"},
      {"the second line's category kept under the first's", {{line2 + "classificationType", "E3_561_003"},
                                                             {line2 + "classificationCategory", "category1_3"},
                                                             {line2 + "amount", "5.00"},
                                                             {s1 + "classificationType", "E3_561_003"},
                                                             {s1 + "classificationCategory", "category1_2"},
                                                             {s1 + "amount", "15.00"}},
       "the summary's income classifications E3_561_003 / category1_2 15.00 are not the lines' 10.00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const PropertyMap props = ReceiptWith(r.changes);
    const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
    if (r.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << faults.front().english;
      continue;
    }
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults.front().english, r.fault);
  }
  PropertyMap props = PlatformReadyReceipt();
  props[s1 + "classificationType"] = "E3_561_003";
  props[s1 + "classificationCategory"] = "category1_1";
  props[s1 + "amount"] = "10.00";
  const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].greek, "η σύνοψη: οι χαρακτηρισμοί εσόδων E3_561_003 / category1_1 10,00 δεν είναι των γραμμών 0,00");
  EXPECT_EQ(faults[1].greek, "η σύνοψη: οι χαρακτηρισμοί εσόδων E3_561_003 / category1_2 0,00 δεν είναι των γραμμών 10,00");
}

TEST(PlatformRulesTest, AFaultIsSaidInGreekForAPerson) {
  PropertyMap props = PlatformReadyReceipt();
  props["invoiceDetails.1/vatAmount"] = "0.50";
  props["invoiceSummary/totalVatAmount"] = "0.50";
  props["invoiceSummary/totalGrossValue"] = "15.50";
  props["paymentMethods/paymentMethodDetails.1/amount"] = "15.50";
  props["invoiceHeader/issueDate"] = "2999-01-02";
  const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].greek, "η ημερομηνία έκδοσης 02/01/2999 είναι μετά τη σημερινή");
  EXPECT_EQ(faults[1].greek, "γραμμή 1: ο ΦΠΑ 0,50 δεν είναι ΦΠΑ της κατηγορίας 1 (24%) επί 10,00");
}

// A record holds an element that occurs once without its number: its values are judged as a numbered one's.
TEST(PlatformRulesTest, AnElementARecordHoldsOnceIsJudgedWithoutItsNumber) {
  PropertyMap props;
  for (const auto& [path, value] : PlatformReadyReceipt()) {
    std::string once = path;
    for (const std::string numbered : {"paymentMethodDetails.1/", "incomeClassification.1/"})
      if (const std::size_t at = once.find(numbered); at != std::string::npos)
        once.replace(at, numbered.size(), numbered.substr(0, numbered.size() - 3) + "/");
    props[once] = value;
  }
  ASSERT_EQ(props.count("paymentMethods/paymentMethodDetails/amount"), 1u);
  ASSERT_EQ(props.count("invoiceDetails.1/incomeClassification/N1:amount"), 1u);
  EXPECT_EQ(DocumentFault(props), "");
  PropertyMap classified = props;
  classified["invoiceDetails.1/incomeClassification/N1:amount"] = "9.00";
  EXPECT_NE(DocumentFault(classified), "");
  PropertyMap paid = props;
  paid["paymentMethods/paymentMethodDetails/type"] = "99";
  EXPECT_NE(DocumentFault(paid), "");
}

}  // namespace

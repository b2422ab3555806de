// The stand-ins judge documents as the platform would: one table of documents, each built from its
// properties by the platform XML builder, sent through the sender command and test-service stand-ins
// (which read the XML) and through the provider client to the provider stand-in (which reads the JSON
// made from that XML); and a table of XML texts for what only the XML shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

#include <pugixml.hpp>

#include "data/http_client.h"
#include "records/answers.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/peer_process.h"
#include "tests/support/platform_document.h"
#include "transmission/provider_test_peer.h"

namespace {

using provider_test::ProviderTest;

// Record type 1 is the invoice document here; the classification tests below build types 2 and 3.
// The failure check is an EXPECT, since an ASSERT would need a void function, so a failed build
// still returns whatever was written and the row's later checks run on it. An empty map gives a
// document with an empty invoice element.
std::string Xml(const PropertyMap& props) {
  std::ostringstream out;
  EXPECT_TRUE(BuildRecordXml(1, props, out));
  return out.str();
}

// A change of the good receipt: a property set to a value, or removed (none).
using tCHANGES = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One row of the table that RuleTableOnEveryStandIn runs: a few changes to the receipt and the
// verdict expected from each side. The two verdicts are kept apart because a value that the
// provider's JSON cannot carry, or writes differently, gets another outcome there than at the
// sender.
struct sRULECASE {
  const char* what;
  // Paths name elements from the invoice down, and a number after a dot picks one of a repeated
  // element, as in invoiceDetails.2. A path that the receipt lacks is added, so
  // paymentMethodDetails.2 makes a second payment. A path with an empty string stays in the map
  // and is written as an empty element, which is another case than a removed one.
  tCHANGES changes;
  // The test service is held to this code as well, because it gets the same XML.
  int senderCode;    // the breach the sender stand-in answers; 0: marked
  int providerCode;  // the same for the provider stand-in; kNotPosted: the provider client posts nothing
};

// Negative, so that it cannot be taken for 0, which means accepted. ExpectProviderOutcome then
// checks only that the record got neither a mark nor a provider status; with kRefusedUnsent it
// also looks for the client's reason in the record.
constexpr int kNotPosted = -1;
// The provider client refuses it, with its reason, before anything is posted: the provider's document would
// carry it otherwise than the platform reads it.
constexpr int kRefusedUnsent = -2;

// An optional without a value, by which a row tells removal from setting a path to an empty
// string. It has to stand above the table: the objects of one source file are initialized from top
// to bottom, and the rows copy it.
const std::optional<std::string> kRemoved;

// The rows depend on the receipt's figures: lines of 10.00 net with 2.40 VAT and of 5.00 net
// without, so 15.00 + 2.40 = 17.40 gross, paid in full. A change to one amount therefore has to
// bring the sums along, unless the broken sum is the case itself: VAT 1.30 needs a VAT total of
// 1.30 and 16.30 in both the gross total and the payment, or the totals would be at fault and not
// the line. Several limits come in pairs, the longest value accepted and one more refused, such as
// names of 200 and 201 characters.
const sRULECASE kRuleCases[] = {
    {"a document the platform takes", {}, 0, 0},
    // The schema makes payments optional for every type, and no published error asks them of one.
    {"no payment method",
     {{"paymentMethods/paymentMethodDetails.1/type", kRemoved}, {"paymentMethods/paymentMethodDetails.1/amount", kRemoved}},
     0, 0},
    // What a profile without a payment type makes; the provider's JSON leaves a payment of 0 out.
    {"payment type 0 without amount",
     {{"paymentMethods/paymentMethodDetails.1/type", "0"}, {"paymentMethods/paymentMethodDetails.1/amount", ""}},
     doc_rules::kCodePaymentType, kRefusedUnsent},
    {"payment without amount", {{"paymentMethods/paymentMethodDetails.1/amount", ""}}, doc_rules::kCodePaymentAmount, kRefusedUnsent},
    {"payment type not in the list", {{"paymentMethods/paymentMethodDetails.1/type", "9"}},
     doc_rules::kCodePaymentType, doc_rules::kCodePaymentType},
    {"line without VAT and without exemption category", {{"invoiceDetails.2/vatExemptionCategory", kRemoved}},
     doc_rules::kCodeVatExemption, doc_rules::kCodeVatExemption},
    {"VAT category not in the list", {{"invoiceDetails.1/vatCategory", "11"}}, doc_rules::kCodeVatCategory,
     doc_rules::kCodeVatCategory},
    {"no VAT category", {{"invoiceDetails.1/vatCategory", kRemoved}}, doc_rules::kCodeVatCategory,
     doc_rules::kCodeVatCategory},
    {"invoice type not in the list", {{"invoiceHeader/invoiceType", "11.9"}}, doc_rules::kCodeInvoiceType,
     doc_rules::kCodeInvoiceType},
    // The provider client makes no document without a type.
    {"no invoice type", {{"invoiceHeader/invoiceType", kRemoved}}, doc_rules::kCodeInvoiceType, kNotPosted},
    {"classification type not in the list",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_999"}}, doc_rules::kCodeClassification,
     doc_rules::kCodeClassification},
    {"classification category not in the list",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category9_9"}},
     doc_rules::kCodeClassification, doc_rules::kCodeClassification},
    // The provider's JSON carries no classification amount.
    {"classification without amount", {{"invoiceDetails.1/incomeClassification.1/N1:amount", kRemoved}},
     doc_rules::kCodeClassification, kRefusedUnsent},
    {"gross total that does not add up", {{"invoiceSummary/totalGrossValue", "17.50"}}, doc_rules::kCodeTotals, kRefusedUnsent},
    // The provider's JSON carries the gross total only.
    {"net total that does not add up", {{"invoiceSummary/totalNetValue", "15.10"}}, doc_rules::kCodeTotals, kRefusedUnsent},
    {"VAT total that does not add up", {{"invoiceSummary/totalVatAmount", "2.41"}}, doc_rules::kCodeTotals, kRefusedUnsent},

    // The parties.
    {"issuer without VAT number", {{"issuer/vatNumber", kRemoved}}, doc_rules::kCodeVatNumber,
     doc_rules::kCodeVatNumber},
    {"issuer VAT number with a wrong check digit", {{"issuer/vatNumber", "094019246"}}, doc_rules::kCodeVatNumber,
     doc_rules::kCodeVatNumber},
    {"issuer VAT number that is no number", {{"issuer/vatNumber", "13525004X"}}, doc_rules::kCodeVatNumber,
     doc_rules::kCodeVatNumber},
    {"issuer VAT number of sixteen digits", {{"issuer/vatNumber", "0940192450940192"}}, doc_rules::kCodeVatNumber,
     doc_rules::kCodeVatNumber},
    {"issuer without country", {{"issuer/country", kRemoved}}, doc_rules::kCodeParty, doc_rules::kCodeParty},
    {"issuer country not in the list", {{"issuer/country", "ZZ"}}, doc_rules::kCodeParty, doc_rules::kCodeParty},
    {"Greek counterpart whose VAT number has a wrong check digit",
     {{"counterpart/vatNumber", "123456784"}, {"counterpart/country", "GR"}, {"counterpart/branch", "0"}},
     doc_rules::kCodeVatNumber, doc_rules::kCodeVatNumber},
    {"Greek counterpart with its check digit", 
     {{"counterpart/vatNumber", "123456783"}, {"counterpart/country", "GR"}, {"counterpart/branch", "0"}}, 0, 0},
    // Other countries' VAT numbers follow rules of their own.
    {"foreign counterpart", {{"counterpart/vatNumber", "DE123456789"}, {"counterpart/country", "DE"},
                             {"counterpart/branch", "0"}}, 0, 0},
    {"counterpart without country", {{"counterpart/vatNumber", "123456783"}, {"counterpart/branch", "0"}},
     doc_rules::kCodeParty, doc_rules::kCodeParty},
    // The parties' texts, as long as the platform takes them and a character more.
    {"foreign counterpart named, with an address, at the lengths the platform takes",
     {{"counterpart/vatNumber", "DE" + std::string(28, '1')}, {"counterpart/country", "DE"}, {"counterpart/branch", "0"},
      {"counterpart/name", std::string(200, 'N')}, {"counterpart/address/street", std::string(150, 'S')},
      {"counterpart/address/postalCode", "10115"}, {"counterpart/address/city", std::string(150, 'B')}},
     0, 0},
    {"foreign counterpart VAT number of 31 characters",
     {{"counterpart/vatNumber", "DE" + std::string(29, '1')}, {"counterpart/country", "DE"}, {"counterpart/branch", "0"}},
     doc_rules::kCodeVatNumber, kRefusedUnsent},
    {"counterpart name of 201 characters",
     {{"counterpart/vatNumber", "DE123456789"}, {"counterpart/country", "DE"}, {"counterpart/branch", "0"},
      {"counterpart/name", std::string(201, 'N')}},
     doc_rules::kCodeParty, kRefusedUnsent},
    {"counterpart street of 151 characters",
     {{"counterpart/vatNumber", "DE123456789"}, {"counterpart/country", "DE"}, {"counterpart/branch", "0"},
      {"counterpart/address/street", std::string(151, 'S')}, {"counterpart/address/postalCode", "10115"},
      {"counterpart/address/city", "BERLIN"}},
     doc_rules::kCodeParty, kRefusedUnsent},
    {"counterpart city of 151 characters",
     {{"counterpart/vatNumber", "DE123456789"}, {"counterpart/country", "DE"}, {"counterpart/branch", "0"},
      {"counterpart/address/postalCode", "10115"}, {"counterpart/address/city", std::string(151, 'B')}},
     doc_rules::kCodeParty, kRefusedUnsent},
    {"issuer name of 201 characters", {{"issuer/name", std::string(201, 'E')}}, doc_rules::kCodeParty, kRefusedUnsent},

    // The header.
    {"no series", {{"invoiceHeader/series", kRemoved}}, doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"no number", {{"invoiceHeader/aa", kRemoved}}, doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"no issue date", {{"invoiceHeader/issueDate", kRemoved}}, doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"issue date not in the calendar", {{"invoiceHeader/issueDate", "2024-13-45"}}, doc_rules::kCodeHeader,
     doc_rules::kCodeHeader},
    {"issue date of 29 February in a leap year", {{"invoiceHeader/issueDate", "2024-02-29"}}, 0, 0},
    {"issue date of 29 February in another year", {{"invoiceHeader/issueDate", "2023-02-29"}},
     doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"currency not in the list", {{"invoiceHeader/currency", "XYZ"}}, doc_rules::kCodeHeader,
     doc_rules::kCodeHeader},
    // The platform's rules beside its schema: another currency goes with its rate, an invoice with its counterpart.
    {"currency USD without an exchange rate", {{"invoiceHeader/currency", "USD"}}, doc_rules::kCodeHeader,
     doc_rules::kCodeHeader},
    {"currency USD with its exchange rate", {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "1.08"}},
     0, 0},
    {"invoice 1.1 without a counterpart", {{"invoiceHeader/invoiceType", "1.1"}}, doc_rules::kCodeParty,
     doc_rules::kCodeParty},
    // Codes of the platform's schema, and codes it does not have.
    {"currency ZMW with its exchange rate", {{"invoiceHeader/currency", "ZMW"}, {"invoiceHeader/exchangeRate", "25.5"}},
     doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"currency ZWL with its exchange rate", {{"invoiceHeader/currency", "ZWL"}, {"invoiceHeader/exchangeRate", "400"}},
     0, 0},
    {"counterpart in CW",
     {{"counterpart/vatNumber", "CW1234567"}, {"counterpart/country", "CW"}, {"counterpart/branch", "0"}},
     doc_rules::kCodeParty, doc_rules::kCodeParty},
    {"counterpart in AN",
     {{"counterpart/vatNumber", "AN1234567"}, {"counterpart/country", "AN"}, {"counterpart/branch", "0"}}, 0, 0},
    {"invoice type 8.7", {{"invoiceHeader/invoiceType", "8.7"}}, doc_rules::kCodeInvoiceType,
     doc_rules::kCodeInvoiceType},
    {"classification type E3_598_001", {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_598_001"}},
     0, 0},
    // The rate to EUR as the schema takes it.
    {"exchange rate 60000", {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "60000"}},
     doc_rules::kCodeHeader, kRefusedUnsent},
    {"exchange rate 1.0850000", {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "1.0850000"}}, 0, 0},
    {"exchange rate of six decimals", {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "1.085001"}},
     doc_rules::kCodeHeader, kRefusedUnsent},
    // The header's further values reach the provider as the platform names them.
    {"self-billing", {{"invoiceHeader/selfPricing", "true"}}, 0, 0},
    {"self-billing flag that is no truth value", {{"invoiceHeader/selfPricing", "yes"}}, doc_rules::kCodeHeader,
     kRefusedUnsent},
    {"a credit note's invoice and the dispatch",
     {{"invoiceHeader/correlatedInvoices", "400000000000001"}, {"invoiceHeader/dispatchDate", "2024-03-01"},
      {"invoiceHeader/dispatchTime", "10:15:00"}, {"invoiceHeader/vehicleNumber", "ΙΚΥ1234"}},
     0, 0},
    {"dispatch time that is no time", {{"invoiceHeader/dispatchTime", "25:00:00"}}, doc_rules::kCodeHeader,
     doc_rules::kCodeHeader},
    {"correlated invoice that is no mark", {{"invoiceHeader/correlatedInvoices", "A-1"}}, doc_rules::kCodeHeader,
     kRefusedUnsent},
    {"special invoice category outside the list", {{"invoiceHeader/specialInvoiceCategory", "99"}},
     doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"move purpose title of 151 characters",
     {{"invoiceHeader/movePurpose", "19"}, {"invoiceHeader/otherMovePurposeTitle", std::string(151, 'T')}},
     doc_rules::kCodeHeader, kRefusedUnsent},
    {"delivery street of 151 characters",
     {{"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/postalCode", "10431"},
      {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/city", "ΑΘΗΝΑ"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/street", std::string(151, 'S')},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/postalCode", "10431"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/city", "ΑΘΗΝΑ"}},
     doc_rules::kCodeHeader, kRefusedUnsent},

    // The lines; the provider's JSON writes a missing amount as 0, which the line's VAT rate then shows.
    {"line without line number", {{"invoiceDetails.1/lineNumber", kRemoved}}, doc_rules::kCodeLine,
     doc_rules::kCodeLine},
    {"line without net value", {{"invoiceDetails.1/netValue", kRemoved}}, doc_rules::kCodeLine,
     kRefusedUnsent},
    {"line without VAT amount", {{"invoiceDetails.1/vatAmount", kRemoved}}, doc_rules::kCodeLine,
     kRefusedUnsent},
    {"negative net value", {{"invoiceDetails.2/netValue", "-5.00"}}, doc_rules::kCodeLine, kRefusedUnsent},
    {"measurement unit 0", {{"invoiceDetails.1/measurementUnit", "0"}}, doc_rules::kCodeMeasurementUnit,
     doc_rules::kCodeMeasurementUnit},
    {"measurement unit not in the list", {{"invoiceDetails.1/measurementUnit", "99"}},
     doc_rules::kCodeMeasurementUnit, doc_rules::kCodeMeasurementUnit},
    // An empty element is no unit for the platform; the provider's JSON leaves it out.
    {"empty measurement unit", {{"invoiceDetails.1/measurementUnit", ""}}, doc_rules::kCodeMeasurementUnit, kRefusedUnsent},
    {"measurement unit of the list", {{"invoiceDetails.1/measurementUnit", "1"}}, 0, 0},
    {"TaricNo of 10 characters", {{"invoiceDetails.1/TaricNo", "0901210000"}}, 0, 0},
    {"TaricNo of 5 characters", {{"invoiceDetails.1/TaricNo", "12345"}}, doc_rules::kCodeLine, kRefusedUnsent},
    {"line with its own move purpose",
     {{"invoiceDetails.1/movePurposeLine", "19"}, {"invoiceDetails.1/otherMovePurposeLineTitle", "ΔΕΙΓΜΑ"}}, 0, 0},

    // Every total of the summary is required; the provider's JSON carries the gross total only.
    {"no total net value", {{"invoiceSummary/totalNetValue", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total VAT amount", {{"invoiceSummary/totalVatAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total withheld amount", {{"invoiceSummary/totalWithheldAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total fees amount", {{"invoiceSummary/totalFeesAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total stamp duty amount", {{"invoiceSummary/totalStampDutyAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total other taxes amount", {{"invoiceSummary/totalOtherTaxesAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total deductions amount", {{"invoiceSummary/totalDeductionsAmount", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},
    {"no total gross value", {{"invoiceSummary/totalGrossValue", kRemoved}}, doc_rules::kCodeSummary, kRefusedUnsent},

    // The platform's rules beyond presence: lengths, signs, sums and rates, dates.
    {"series of 50 characters", {{"invoiceHeader/series", std::string(50, 'S')}}, 0, 0},
    {"series of 51 characters", {{"invoiceHeader/series", std::string(51, 'S')}}, doc_rules::kCodeHeader,
     kRefusedUnsent},
    {"Greek series of 50 characters", {{"invoiceHeader/series", [] {
       // Alpha takes two bytes in UTF-8, so the string constructor that repeats one char cannot
       // make this text. The result is 100 bytes but 50 characters, and since the row expects
       // acceptance while 51 Latin letters are refused, the limit has to be counted in characters
       // and not in bytes.
       std::string series;
       for (int i = 0; i < 50; ++i) series += "Α";
       return series;
     }()}}, 0, 0},
    {"number of 60 characters", {{"invoiceHeader/aa", std::string(60, '9')}}, doc_rules::kCodeHeader,
     kRefusedUnsent},
    {"quantity 2 of unit 1", {{"invoiceDetails.1/quantity", "2"}, {"invoiceDetails.1/measurementUnit", "1"}}, 0, 0},
    {"quantity -2", {{"invoiceDetails.1/quantity", "-2"}, {"invoiceDetails.1/measurementUnit", "1"}},
     doc_rules::kCodeLine, kRefusedUnsent},
    // The provider's JSON writes 0 for a line without a quantity.
    {"quantity 0", {{"invoiceDetails.1/quantity", "0"}}, doc_rules::kCodeLine, 0},
    {"payment of 1.00 for a gross value of 17.40", {{"paymentMethods/paymentMethodDetails.1/amount", "1.00"}},
     doc_rules::kCodePaymentAmount, doc_rules::kCodePaymentAmount},
    {"cash and card payments above the gross value",
     {{"paymentMethods/paymentMethodDetails.2/type", "7"}, {"paymentMethods/paymentMethodDetails.2/amount", "10.00"}},
     doc_rules::kCodePaymentAmount, doc_rules::kCodePaymentAmount},
    {"cash and card payments of the gross value",
     {{"paymentMethods/paymentMethodDetails.1/amount", "7.40"},
      {"paymentMethods/paymentMethodDetails.2/type", "7"},
      {"paymentMethods/paymentMethodDetails.2/amount", "10.00"}},
     0, 0},
    // A line's VAT is held only to a bound every way of rounding passes: the rate of another category is
    // beyond it, a VAT rounded per unit within it.
    {"VAT of 13 % on a 24 % line of 10.00, totals and payment agreeing",
     {{"invoiceDetails.1/vatAmount", "1.30"}, {"invoiceSummary/totalVatAmount", "1.30"},
      {"invoiceSummary/totalGrossValue", "16.30"}, {"paymentMethods/paymentMethodDetails.1/amount", "16.30"}},
     doc_rules::kCodeLine, doc_rules::kCodeLine},
    {"7 x (1.03 + 0.25), VAT per unit", {{"invoiceDetails.1/netValue", "7.21"}, {"invoiceDetails.1/vatAmount", "1.75"},
                                         {"invoiceDetails.1/quantity", "7"}, {"invoiceDetails.1/measurementUnit", "1"},
                                         {"invoiceDetails.1/incomeClassification.1/N1:amount", "7.21"},
                                         {"invoiceSummary/totalNetValue", "12.21"},
                                         {"invoiceSummary/totalVatAmount", "1.75"},
                                         {"invoiceSummary/totalGrossValue", "13.96"},
                                         {"paymentMethods/paymentMethodDetails.1/amount", "13.96"}},
     0, 0},
    {"VAT category 1 on a line without VAT", {{"invoiceDetails.2/vatCategory", "1"}}, doc_rules::kCodeLine,
     doc_rules::kCodeLine},
    {"VAT a cent off the rate", {{"invoiceDetails.1/netValue", "883.41"}, {"invoiceDetails.1/vatAmount", "212.01"},
                                 {"invoiceDetails.1/incomeClassification.1/N1:amount", "883.41"},
                                 {"invoiceSummary/totalNetValue", "888.41"}, {"invoiceSummary/totalVatAmount", "212.01"},
                                 {"invoiceSummary/totalGrossValue", "1100.42"},
                                 {"paymentMethods/paymentMethodDetails.1/amount", "1100.42"}},
     0, 0},
    // The provider's JSON carries no classification amount.
    {"line classification of 9.00 on a net of 10.00", {{"invoiceDetails.1/incomeClassification.1/N1:amount", "9.00"}},
     doc_rules::kCodeClassification, kRefusedUnsent},
    {"classification with empty values",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", ""},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", ""},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", ""}},
     doc_rules::kCodeClassification, kRefusedUnsent},
    {"issue date after today", {{"invoiceHeader/issueDate", "2099-01-01"}}, doc_rules::kCodeDate,
     doc_rules::kCodeDate},
    // The provider's JSON carries only the elements it knows.
    {"element the platform does not know in a line", {{"invoiceDetails.1/foo", "bar"}}, doc_rules::kCodeElement, kRefusedUnsent},
    {"delivery note header without a delivery address",
     {{"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/postalCode", "10431"},
      {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/city", "ΑΘΗΝΑ"}},
     doc_rules::kCodeElement, 0},
    // A payment's further elements, judged by their kinds; the provider's document has no place for them.
    {"a cash payment with its tip", {{"paymentMethods/paymentMethodDetails.1/tipAmount", "1.00"}}, 0, kRefusedUnsent},
    {"a tip of three decimals", {{"paymentMethods/paymentMethodDetails.1/tipAmount", "1.234"}}, doc_rules::kCodePayment,
     kRefusedUnsent},
    {"a card payment with its ECR's token",
     {{"paymentMethods/paymentMethodDetails.1/type", "7"},
      {"paymentMethods/paymentMethodDetails.1/ECRToken/SigningAuthor", "ECR0000001"},
      {"paymentMethods/paymentMethodDetails.1/ECRToken/SessionNumber", "123456"}},
     0, kRefusedUnsent},
    {"an ECR's token without its session",
     {{"paymentMethods/paymentMethodDetails.1/ECRToken/SigningAuthor", "ECR0000001"}}, doc_rules::kCodePayment,
     kRefusedUnsent},
    // Codes of the schema's ranges, and whole numbers of its int.
    {"line type 9", {{"invoiceDetails.1/recType", "9"}}, doc_rules::kCodeLine, doc_rules::kCodeLine},
    {"a reverse delivery note of purpose 6",
     {{"invoiceHeader/reverseDeliveryNote", "true"}, {"invoiceHeader/reverseDeliveryNotePurpose", "6"}},
     doc_rules::kCodeHeader, doc_rules::kCodeHeader},
    {"a reverse delivery note of purpose 5",
     {{"invoiceHeader/reverseDeliveryNote", "true"}, {"invoiceHeader/reverseDeliveryNotePurpose", "5"}}, 0, 0},
    {"line number 4294967297", {{"invoiceDetails.2/lineNumber", "4294967297"}}, doc_rules::kCodeLine, kRefusedUnsent},
    {"a dispatch at 24:00:00", {{"invoiceHeader/dispatchDate", "2024-05-02"}, {"invoiceHeader/dispatchTime", "24:00:00"}},
     0, 0},
    {"the system's own elements, which the sender command drops",
     {{"x_printheader/printline.1", "ΚΑΤΑΣΤΗΜΑ"}, {"tax/externalId", "X-1"}, {"Messages/type", "0"},
      {"invoiceHeader/invoiceTypeUbl", "380"}},
     0, 0},
};

// Text changes of the good receipt's XML that only the platform XML shows: namespaces and a document of
// several invoices. They go to the sender command and test-service stand-ins.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // TwoInvoices passes an empty from to get an unchanged copy. Without this return the search for
  // an empty text would match at position 0 again and again, and with an empty replacement the
  // loop would not end.
  if (from.empty()) return text;
  // The search goes on behind the text just put in, so a replacement may contain what it replaces.
  // Turning "<" into "<inv:" relies on this: starting again at the same place would find the new
  // "<" each time.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The invoice element doubled, the second one changed by the replacement.
std::string TwoInvoices(const std::string& xml, const std::string& from, const std::string& to) {
  // The search is for the bare tag, so the builder must write the invoice element without
  // attributes. It finds the first invoice, which is also the one that gets copied.
  const auto start = xml.find("<invoice>");
  // The end lies behind the closing tag, so the cut holds the whole element and the copy can stand
  // directly after it.
  const auto end = xml.find("</invoice>") + std::string("</invoice>").size();
  // The replacement runs on the copy alone. The first invoice stays good, which is what lets a
  // test tell a verdict on the second one from a verdict on the first.
  const std::string second = Replaced(xml.substr(start, end - start), from, to);
  return xml.substr(0, end) + second + xml.substr(end);
}

// This must equal, byte for byte, what the XML builder writes, since the namespace rows find the
// declaration by searching for this text. The ordered receipt is put together from it too, so both
// kinds of document declare the same namespace.
const std::string kInvoiceNsAttribute = std::string("xmlns=\"") + doc_rules::kInvoiceNs + "\"";
// The quotes and the N1 prefix belong to the searched text. A row that gives the classifications
// another prefix has to change this declaration separately, because it reads N1= and not N1: as in
// the element names.
const std::string kIncomeNsAttribute = std::string("xmlns:N1=\"") + doc_rules::kIncomeNs + "\"";

// One edit of the receipt's finished XML, with the code that the sender command and the test
// service must both answer. The edit works on text instead of properties, since the rows change
// declarations, prefixes and the number of invoices.
struct sXMLCASE {
  const char* what;
  // A plain function pointer, which lambdas without captures convert to. They can still use the
  // namespace constants and Replaced, because names at namespace scope need no capture.
  std::string (*edit)(const std::string& xml);
  int code;  // 0: marked
};

// The last row has a second user: BreachOfALaterInvoiceNamesIt takes the table's last edit and
// expects exactly the message on invoice type 99.9 in invoice 2. New rows belong above it. The
// rows with a changed prefix are accepted as long as the prefix is bound to the right address, and
// refused when N1 is bound to another one, so what counts is the namespace and not the letters
// before the colon.
const sXMLCASE kXmlCases[] = {
    {"default namespace of another address",
     [](const std::string& x) { return Replaced(x, kInvoiceNsAttribute, "xmlns=\"http://other.test/invoice/v1.0\""); },
     doc_rules::kCodeNamespace},
    {"no default namespace", [](const std::string& x) { return Replaced(x, kInvoiceNsAttribute, ""); },
     doc_rules::kCodeNamespace},
    {"invoice namespace under a prefix of its own",
     [](const std::string& x) {
       // First the default declaration becomes one for the prefix inv, then every "<" gets the
       // prefix. That is too much in three places, which the next statements put right: closing
       // tags, the XML declaration and the classification elements.
       std::string y = Replaced(Replaced(x, kInvoiceNsAttribute, std::string("xmlns:inv=\"") + doc_rules::kInvoiceNs +
                                                                     "\""),
                                "<", "<inv:");
       // A closing tag such as </aa> had become <inv:/aa> and is turned into </inv:aa>; the XML
       // declaration, which is no element, loses the prefix again.
       y = Replaced(Replaced(y, "<inv:/", "</inv:"), "<inv:?xml", "<?xml");
       // The classification elements have a prefix of their own and cannot carry two. The closing
       // form has to be looked for as </inv:N1:, because the step before has already moved the
       // slash.
       return Replaced(Replaced(y, "<inv:N1:", "<N1:"), "</inv:N1:", "</N1:");
     },
     0},
    {"classification prefix bound to another address",
     [](const std::string& x) { return Replaced(x, kIncomeNsAttribute, "xmlns:N1=\"https://other.test/income\""); },
     doc_rules::kCodeClassification},
    {"classification under another prefix",
     [](const std::string& x) { return Replaced(Replaced(x, "N1:", "icls:"), "xmlns:N1=", "xmlns:icls="); }, 0},
    {"classification under another prefix with a type not in the list",
     [](const std::string& x) {
       // The row differs from the accepted one above by this type alone. It shows that a
       // classification under icls is really read and looked up in the list, and not merely passed
       // over as unknown.
       return Replaced(Replaced(Replaced(x, "N1:", "icls:"), "xmlns:N1=", "xmlns:icls="), "E3_561_003", "E3_999_999");
     },
     doc_rules::kCodeClassification},
    {"second invoice as good as the first", [](const std::string& x) { return TwoInvoices(x, "", ""); }, 0},
    {"second invoice of a type not in the list",
     [](const std::string& x) { return TwoInvoices(x, ">11.1<", ">99.9<"); }, doc_rules::kCodeInvoiceType},
};

// A receipt written as the platform orders its elements, as another program would write it, and changes
// of it: the platform takes a document in its own order (the sender command puts the system's, the
// order of the names, in it) and refuses any other.
const std::string kOrderedReceipt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InvoicesDoc "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" " + kInvoiceNsAttribute + " " + kIncomeNsAttribute +
    " xmlns:ecls=\"" + doc_rules::kExpensesNs + "\">\n"
    "<invoice>\n"
    "<issuer><vatNumber>135250041</vatNumber><country>GR</country><branch>0</branch></issuer>\n"
    "<invoiceHeader><series>0</series><aa>1</aa><issueDate>2024-05-02</issueDate><invoiceType>11.1</invoiceType>"
    "<currency>EUR</currency></invoiceHeader>\n"
    "<paymentMethods><paymentMethodDetails><type>3</type><amount>1173.07</amount></paymentMethodDetails>"
    "</paymentMethods>\n"
    "<invoiceDetails><lineNumber>1</lineNumber><netValue>883.41</netValue><vatCategory>1</vatCategory>"
    "<vatAmount>212.01</vatAmount><incomeClassification><N1:classificationType>E3_561_003</N1:classificationType>"
    "<N1:classificationCategory>category1_2</N1:classificationCategory><N1:amount>883.41</N1:amount>"
    "</incomeClassification></invoiceDetails>\n"
    "<invoiceDetails><lineNumber>2</lineNumber><netValue>77.65</netValue><vatCategory>7</vatCategory>"
    "<vatAmount>0.00</vatAmount><vatExemptionCategory>27</vatExemptionCategory><incomeClassification>"
    "<N1:classificationType>E3_561_003</N1:classificationType><N1:classificationCategory>category1_2"
    "</N1:classificationCategory><N1:amount>77.65</N1:amount></incomeClassification></invoiceDetails>\n"
    "<invoiceSummary><totalNetValue>961.06</totalNetValue><totalVatAmount>212.01</totalVatAmount>"
    "<totalWithheldAmount>0.00</totalWithheldAmount><totalFeesAmount>0.00</totalFeesAmount>"
    "<totalStampDutyAmount>0.00</totalStampDutyAmount><totalOtherTaxesAmount>0.00</totalOtherTaxesAmount>"
    "<totalDeductionsAmount>0.00</totalDeductionsAmount><totalGrossValue>1173.07</totalGrossValue>"
    "<incomeClassification><N1:classificationType>E3_561_003</N1:classificationType><N1:classificationCategory>"
    "category1_2</N1:classificationCategory><N1:amount>961.06</N1:amount></incomeClassification></invoiceSummary>\n"
    "</invoice>\n</InvoicesDoc>\n";

using tREPLACED = std::vector<std::pair<std::string, std::string>>;  // every occurrence, in order

// One change of a document in both forms, where the provider's JSON can carry it: the XML's on the sender
// command and test-service stand-ins, the JSON's (of the good receipt as the provider client writes it) on
// the provider stand-in.
struct sCRAFTED {
  const char* what;
  // Each pair is applied to the result of the ones before, and each must find its text at that
  // moment, or the test stops with an assertion. A pair changes all places at once: "1173.07"
  // stands in the payment and in the gross total, so one pair keeps the two equal.
  tREPLACED replaced;
  int code;  // 0: marked
  // Left empty, the row skips the provider. The searched texts are those of the good receipt, not
  // of the ordered one: its payment reads 17.40 here where the XML column says 1173.07.
  tREPLACED json = {};
  // Read only when json holds a change; a code other than 0 is then looked for in the record's
  // PERRCODE.
  int jsonCode = 0;  // the provider stand-in's first breach; 0: signed
};

// A copy of the issuer's text in the ordered receipt, line break included. The row that swaps
// issuer and header searches for kIssuer + kHeader, so an edit of the receipt has to be made here
// too, or that row stops at its assertion.
const std::string kIssuer = "<issuer><vatNumber>135250041</vatNumber><country>GR</country><branch>0</branch></issuer>\n";
// Kept equal to the receipt's header for the same search. The row with a second header also builds
// on it: it puts the header back followed by a copy whose series is too long, and the answer must
// still name the repeated element.
const std::string kHeader =
    "<invoiceHeader><series>0</series><aa>1</aa><issueDate>2024-05-02</issueDate><invoiceType>11.1</invoiceType>"
    "<currency>EUR</currency></invoiceHeader>\n";

// The text of the receipt from one text up to another.
std::string Between(const std::string& from, const std::string& to) {
  // The search for the end starts at the found beginning, so an earlier occurrence of to is passed
  // over. If from is not in the receipt, substr throws std::out_of_range while the constants below
  // are being initialized, before any test runs.
  const auto start = kOrderedReceipt.find(from);
  return kOrderedReceipt.substr(start, kOrderedReceipt.find(to, start) - start);
}
// The cut keeps the line break after the payments. These pieces are taken from the receipt and not
// written out again, so they follow any edit of it; they have to stay below it, because it must be
// initialized first.
const std::string kPayments = Between("<paymentMethods>", "<invoiceDetails>");
// Both lines at once, since the end is the summary and not the next line.
const std::string kLines = Between("<invoiceDetails>", "<invoiceSummary>");
// The start is this long because the lines hold classifications that begin with the same text;
// only the amount 961.06 marks the summary's. The row without lines removes this piece before it
// turns 961.06 into 0.00. The other way round, the piece would no longer be found and the row
// would stop.
const std::string kSummaryClassification = Between("<incomeClassification><N1:classificationType>E3_561_003</N1:"
                                                   "classificationType><N1:classificationCategory>category1_2</N1:"
                                                   "classificationCategory><N1:amount>961.06",
                                                   "</invoiceSummary>");
// The closing tag is not part of this text: the rows add a startShippingBranch and then close the
// element. Both addresses are complete, so the branch is the one thing that differs between the
// accepted row and the refused ones.
const std::string kDeliveryHeader =
    "<otherDeliveryNoteHeader><loadingAddress><street>Α</street><number>1</number><postalCode>10563</postalCode><city>"
    "ΑΘΗΝΑ</city></loadingAddress><deliveryAddress><street>Β</street><number>2</number><postalCode>54624</postalCode>"
    "<city>ΘΕΣΣΑΛΟΝΙΚΗ</city></deliveryAddress>";

// The first row sends the receipt unchanged; only because that one is accepted does a refusal
// further down prove its own change. With a line of 4999999999999.99, the net total becomes
// 4999999999999.99 + 883.41 = 5000000000883.40 and, with 212.01 VAT, the gross 5000000001095.41,
// which is accepted; one more whole digit, with sums that still agree, is refused as a line's
// amount. The JSON columns start from the smaller receipt, with lines of 10.00 and 5.00 and a
// payment of 17.40.
const sCRAFTED kCrafted[] = {
    {"receipt in the platform's order", {}, 0},
    // The schema's lexical forms: a whole number with leading zeros or a "+", a decimal with a "+".
    {"a VAT category and a line number written with a leading zero",
     {{"<vatCategory>1</vatCategory>", "<vatCategory>01</vatCategory>"},
      {"<lineNumber>2</lineNumber>", "<lineNumber>+02</lineNumber>"}},
     0},
    {"a payment of +1173.07", {{"<amount>1173.07</amount>", "<amount>+1173.07</amount>"}}, 0},
    {"invoice with a counterpart, quantity 2 and unit 1",
     {{"<invoiceType>11.1<", "<invoiceType>1.1<"},
      {"</issuer>\n", "</issuer>\n<counterpart><vatNumber>893151200</vatNumber><country>GR</country><branch>0</branch>"
                      "</counterpart>\n"},
      {"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><quantity>2</quantity><measurementUnit>1"
                                     "</measurementUnit>"}},
     0},
    {"classifications under a prefix of their own", {{"xmlns:N1=", "xmlns:icls="}, {"N1:", "icls:"}}, 0},
    {"gross value written with three decimals and a series of 50 characters",
     {{"<totalGrossValue>1173.07<", "<totalGrossValue>1173.070<"}, {"<series>0<", "<series>" + std::string(50, 'A') + "<"}},
     0},
    // Fifteen whole digits add up to the cent, as the platform adds them; a third decimal is no amount.
    {"amounts of thirteen whole digits adding up to the cent",
     {{"77.65", "4999999999999.99"}, {"961.06", "5000000000883.40"}, {"1173.07", "5000000001095.41"}}, 0},
    // The schema's amounts have fifteen digits, two of them decimals.
    {"amounts of fourteen whole digits adding up to the cent",
     {{"77.65", "49999999999999.99"}, {"961.06", "50000000000883.40"}, {"1173.07", "50000000001095.41"}},
     doc_rules::kCodeLine},
    {"net value with a third decimal", {{"<netValue>883.41<", "<netValue>883.415<"}}, doc_rules::kCodeLine},
    {"header before the issuer", {{kIssuer + kHeader, kHeader + kIssuer}}, doc_rules::kCodeElement},
    {"VAT before the net value in a line",
     {{"<netValue>883.41</netValue><vatCategory>1</vatCategory><vatAmount>212.01</vatAmount>",
       "<vatAmount>212.01</vatAmount><vatCategory>1</vatCategory><netValue>883.41</netValue>"}},
     doc_rules::kCodeElement},
    {"element the platform does not know in the header",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><discountCode>X1</discountCode>"}}, doc_rules::kCodeElement},
    {"series of 51 characters", {{"<series>0<", "<series>" + std::string(51, 'A') + "<"}}, doc_rules::kCodeHeader},
    {"header's further values as the platform takes them, a quantity of 0.004 kg",
     {{"<currency>EUR</currency>", "<vatPaymentSuspension>false</vatPaymentSuspension><currency>EUR</currency>"
                                   "<correlatedInvoices>400001234567890</correlatedInvoices><dispatchDate>2024-05-02"
                                   "</dispatchDate><movePurpose>1</movePurpose><fuelInvoice>false</fuelInvoice>"
                                   "<isDeliveryNote>false</isDeliveryNote>"},
      {"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><quantity>0.004</quantity><measurementUnit>2"
                                     "</measurementUnit>"}},
     0},
    {"move purpose 99", {{"<currency>EUR</currency>", "<currency>EUR</currency><movePurpose>99</movePurpose>"}},
     doc_rules::kCodeHeader},
    {"delivery note flag \"yes\"",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><isDeliveryNote>yes</isDeliveryNote>"}},
     doc_rules::kCodeHeader},
    {"correlated invoice that is no mark",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><correlatedInvoices>A-17</correlatedInvoices>"}},
     doc_rules::kCodeHeader},
    {"quantity -2",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><quantity>-2</quantity><measurementUnit>1"
                                     "</measurementUnit>"}},
     doc_rules::kCodeLine},
    // What the schema takes and refuses, and nothing besides: an element written holds a value of its type.
    {"an empty classification type",
     {{"<N1:classificationType>E3_561_003</N1:classificationType><N1:classificationCategory>category1_2"
       "</N1:classificationCategory><N1:amount>883.41",
       "<N1:classificationType></N1:classificationType><N1:classificationCategory>category1_2"
       "</N1:classificationCategory><N1:amount>883.41"}},
     doc_rules::kCodeClassification},
    {"a classification of its category alone",
     {{"<N1:classificationType>E3_561_003</N1:classificationType><N1:classificationCategory>category1_2"
       "</N1:classificationCategory><N1:amount>883.41",
       "<N1:classificationCategory>category1_2</N1:classificationCategory><N1:amount>883.41"}},
     0},
    {"an empty measurement unit",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><quantity>2</quantity><measurementUnit>"
                                     "</measurementUnit>"}},
     doc_rules::kCodeMeasurementUnit},
    {"a correlated mark above the schema's long",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><correlatedInvoices>9223372036854775808"
                                   "</correlatedInvoices>"}},
     doc_rules::kCodeHeader},
    {"two correlated marks, the greatest long one of them",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><correlatedInvoices>400000000000001</correlatedInvoices>"
                                   "<correlatedInvoices>9223372036854775807</correlatedInvoices>"}},
     0},
    {"move purpose 20 and special category 13 of the schema's ranges",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><movePurpose>20</movePurpose>"
                                   "<specialInvoiceCategory>13</specialInvoiceCategory>"}},
     0},
    {"special category 14", {{"<currency>EUR</currency>", "<currency>EUR</currency><specialInvoiceCategory>14"
                                                          "</specialInvoiceCategory>"}},
     doc_rules::kCodeHeader},
    {"dispatch time with a fraction and a zone",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><dispatchDate>2024-05-02</dispatchDate><dispatchTime>"
                                   "10:15:30.5+02:00</dispatchTime>"}},
     0},
    {"the header's reverse delivery note and weighing",
     {{"<invoiceType>11.1</invoiceType>", "<invoiceType>11.1</invoiceType>"},
      {"<currency>EUR</currency>", "<currency>EUR</currency><reverseDeliveryNote>false</reverseDeliveryNote>"
                                   "<toWeigh>false</toWeigh>"}},
     0},
    {"a document without payments", {{"<paymentMethods><paymentMethodDetails><type>3</type><amount>1173.07</amount>"
                                      "</paymentMethodDetails></paymentMethods>\n", ""}},
     0},
    {"issue date after today", {{"2024-05-02", "2099-01-01"}}, doc_rules::kCodeDate},
    {"VAT 12.01 on a 24 % line of 883.41, totals and payment agreeing",
     {{"<vatAmount>212.01<", "<vatAmount>12.01<"}, {"<totalVatAmount>212.01<", "<totalVatAmount>12.01<"},
      {"1173.07", "973.07"}},
     doc_rules::kCodeLine},
    {"VAT category 1 on a line without VAT",
     {{"<vatCategory>7</vatCategory><vatAmount>0.00</vatAmount><vatExemptionCategory>27</vatExemptionCategory>",
       "<vatCategory>1</vatCategory><vatAmount>0.00</vatAmount>"}},
     doc_rules::kCodeLine},
    {"payment of 1.00 for a gross value of 1173.07", {{"<amount>1173.07<", "<amount>1.00<"}},
     doc_rules::kCodePaymentAmount},
    {"line classification of 880.00 on a net of 883.41", {{"<N1:amount>883.41<", "<N1:amount>880.00<"}},
     doc_rules::kCodeClassification},
    // A Windows-1253 alpha under the UTF-8 declaration.
    {"series in Windows-1253 bytes", {{"<series>0<", "<series>\xC1<"}}, doc_rules::kCodeSyntax},
    {"fuel line in litres at a discount, and a line in boxes",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><itemCode>" + std::string(50, 'C') + "</itemCode>"
                                     "<itemDescr>" + std::string(300, 'D') + "</itemDescr><fuelCode>10</fuelCode>"
                                     "<quantity>6.5</quantity><measurementUnit>3</measurementUnit>"},
      {"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><discountOption>true</discountOption>"
                                        "<lineComments>" + std::string(150, 'L') + "</lineComments>"},
      {"<lineNumber>2</lineNumber>", "<lineNumber>2</lineNumber><quantity>3</quantity><measurementUnit>7"
                                     "</measurementUnit>"},
      {"</N1:amount></incomeClassification></invoiceDetails>\n<invoiceSummary>",
       "</N1:amount></incomeClassification><otherMeasurementUnitQuantity>12</otherMeasurementUnitQuantity>"
       "<otherMeasurementUnitTitle>ΚΙΒΩΤΙΟ</otherMeasurementUnitTitle></invoiceDetails>\n<invoiceSummary>"}},
     0},
    {"item description of 301 characters",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><itemDescr>" + std::string(301, 'D') + "</itemDescr>"}},
     doc_rules::kCodeLine},
    {"item code of 51 characters",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><itemCode>" + std::string(51, 'C') + "</itemCode>"}},
     doc_rules::kCodeLine},
    {"line comments of 151 characters",
     {{"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><lineComments>" + std::string(151, 'L') +
                                            "</lineComments>"}},
     doc_rules::kCodeLine},
    {"fuel code not in the list",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><fuelCode>99</fuelCode>"}}, doc_rules::kCodeLine},
    {"net value written twice side by side",
     {{"<netValue>883.41</netValue>", "<netValue>883.41</netValue><netValue>999.99</netValue>"}},
     doc_rules::kCodeElement},
    {"second header with a series of 51 characters",
     {{kHeader, kHeader + Replaced(kHeader, "<series>0<", "<series>" + std::string(51, 'A') + "<")}},
     doc_rules::kCodeElement},

    // Every element of every part is judged by its kind in the book, as written.
    // Amounts, wherever they stand: at most 13 whole digits and 2 decimals.
    {"a line net of sixteen whole digits", {{"<netValue>77.65<", "<netValue>1234567890123456.00<"}}, doc_rules::kCodeLine,
     {{"\"netValue\":5.00", "\"netValue\":1234567890123456.00"}}, doc_rules::kCodeLine},
    {"a line classification of 883.4149", {{"<N1:amount>883.41<", "<N1:amount>883.4149<"}},
     doc_rules::kCodeClassification},
    {"a summary classification of 961.069", {{"<N1:amount>961.06<", "<N1:amount>961.069<"}},
     doc_rules::kCodeClassification},
    {"a summary classification of sixteen whole digits", {{"<N1:amount>961.06<", "<N1:amount>1234567890123456.00<"}},
     doc_rules::kCodeClassification},
    {"a payment of three decimals", {{"<amount>1173.07<", "<amount>1173.071<"}}, doc_rules::kCodePaymentAmount,
     {{"\"amount\":17.40", "\"amount\":17.405"}}, doc_rules::kCodePaymentAmount},
    {"a tip of three decimals", {{"<amount>1173.07</amount>", "<amount>1173.07</amount><tipAmount>1.234</tipAmount>"}},
     doc_rules::kCodePayment, {{"\"amount\":17.40", "\"amount\":17.40,\"tipAmount\":1.234"}}, doc_rules::kCodePayment},
    {"an empty tip", {{"<amount>1173.07</amount>", "<amount>1173.07</amount><tipAmount></tipAmount>"}},
     doc_rules::kCodePayment},
    {"a tip, a terminal and an ECR's token as the platform takes them",
     {{"<type>3</type><amount>1173.07</amount>",
       "<type>7</type><amount>1173.07</amount><paymentMethodInfo>POS</paymentMethodInfo><tipAmount>1.00</tipAmount>"
       "<transactionId>T-1</transactionId><tid>" + std::string(200, 'T') + "</tid><ECRToken><SigningAuthor>"
       "ECR0000001</SigningAuthor><SessionNumber>123456</SessionNumber></ECRToken>"}},
     0, {{"\"amount\":17.40", "\"amount\":17.40,\"tipAmount\":1.00"}}, 0},
    {"taxes of three decimals",
     {{"<invoiceSummary>", "<taxesTotals><taxes><taxType>1</taxType><taxCategory>1</taxCategory><underlyingValue>1.234"
                           "</underlyingValue><taxAmount>0.001</taxAmount></taxes></taxesTotals><invoiceSummary>"}},
     doc_rules::kCodeTaxes},
    {"a line net of 883.410", {{"<netValue>883.41<", "<netValue>883.410<"}}, 0},
    // Whole numbers by their ranges: the schema's int, byte and lists.
    {"line type 9", {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><recType>9</recType>"}},
     doc_rules::kCodeLine, {{"\"recType\":0", "\"recType\":9"}}, doc_rules::kCodeLine},
    {"line type 0", {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><recType>0</recType>"}},
     doc_rules::kCodeLine},
    {"line type 7", {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><recType>7</recType>"}}, 0,
     {{"\"recType\":0", "\"recType\":7"}}, 0},
    {"line number 4294967297", {{"<lineNumber>2<", "<lineNumber>4294967297<"}}, doc_rules::kCodeLine,
     {{"\"lineNumber\":2", "\"lineNumber\":4294967297"}}, doc_rules::kCodeLine},
    {"line number 2147483647", {{"<lineNumber>2<", "<lineNumber>2147483647<"}}, 0},
    {"issuer branch 2147483648", {{"<branch>0<", "<branch>2147483648<"}}, doc_rules::kCodeParty,
     {{"\"issuer\":{\"branch\":0", "\"issuer\":{\"branch\":2147483648"}}, doc_rules::kCodeParty},
    {"issuer branch 2147483647", {{"<branch>0<", "<branch>2147483647<"}}, 0,
     {{"\"issuer\":{\"branch\":0", "\"issuer\":{\"branch\":2147483647"}}, 0},
    {"reverse delivery note of purpose 6",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><reverseDeliveryNote>true</reverseDeliveryNote>"
                                   "<reverseDeliveryNotePurpose>6</reverseDeliveryNotePurpose>"}},
     doc_rules::kCodeHeader,
     {{"\"currency\":\"EUR\"", "\"currency\":\"EUR\",\"reverseDeliveryNote\":true,\"reverseDeliveryNotePurpose\":6"}},
     doc_rules::kCodeHeader},
    {"reverse delivery note of purpose 5",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><reverseDeliveryNote>true</reverseDeliveryNote>"
                                   "<reverseDeliveryNotePurpose>5</reverseDeliveryNotePurpose>"}},
     0},
    {"transmission failure 5", {{"<invoice>\n", "<invoice>\n<transmissionFailure>5</transmissionFailure>"}},
     doc_rules::kCodeInvoice},
    {"transmission failure 3, as a delayed document says", {{"<invoice>\n", "<invoice>\n<transmissionFailure>3</transmissionFailure>"}},
     0},
    {"an empty transmission failure", {{"<invoice>\n", "<invoice>\n<transmissionFailure></transmissionFailure>"}},
     doc_rules::kCodeInvoice},
    {"tax type 6",
     {{"<invoiceSummary>", "<taxesTotals><taxes><taxType>6</taxType><taxCategory>1</taxCategory><taxAmount>0.00"
                           "</taxAmount></taxes></taxesTotals><invoiceSummary>"}},
     doc_rules::kCodeTaxes},
    {"other correlated entity of type 7",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><otherCorrelatedEntities><type>7</type><entityData><vatNumber>"
                                   "893151200</vatNumber><country>GR</country><branch>0</branch></entityData>"
                                   "</otherCorrelatedEntities>"}},
     doc_rules::kCodeHeader},
    {"other correlated entity of type 6",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><otherCorrelatedEntities><type>6</type><entityData><vatNumber>"
                                   "893151200</vatNumber><country>GR</country><branch>0</branch></entityData>"
                                   "</otherCorrelatedEntities>"}},
     0},
    {"summary classification id 200", {{"<N1:amount>961.06</N1:amount>", "<N1:amount>961.06</N1:amount><N1:id>200</N1:id>"}},
     doc_rules::kCodeClassification},
    {"summary classification id 127", {{"<N1:amount>961.06</N1:amount>", "<N1:amount>961.06</N1:amount><N1:id>127</N1:id>"}},
     0},
    {"an empty summary classification id", {{"<N1:amount>961.06</N1:amount>", "<N1:amount>961.06</N1:amount><N1:id></N1:id>"}},
     doc_rules::kCodeClassification},
    {"delivery note leaving branch \"abc\"",
     {{"<currency>EUR</currency>", "<currency>EUR</currency>" + kDeliveryHeader + "<startShippingBranch>abc"
                                   "</startShippingBranch></otherDeliveryNoteHeader>"}},
     doc_rules::kCodeHeader},
    {"delivery note leaving an empty branch",
     {{"<currency>EUR</currency>", "<currency>EUR</currency>" + kDeliveryHeader + "<startShippingBranch>"
                                   "</startShippingBranch></otherDeliveryNoteHeader>"}},
     doc_rules::kCodeHeader},
    {"delivery note leaving branch 1", {{"<currency>EUR</currency>", "<currency>EUR</currency>" + kDeliveryHeader +
                                                                        "<startShippingBranch>1</startShippingBranch>"
                                                                        "</otherDeliveryNoteHeader>"}},
     0},
    {"expense classification of VAT category 11",
     {{"<N1:amount>77.65</N1:amount></incomeClassification>",
       "<N1:amount>77.65</N1:amount></incomeClassification><expensesClassification><ecls:classificationType>VAT_361"
       "</ecls:classificationType><ecls:amount>77.65</ecls:amount><ecls:vatAmount>0.00</ecls:vatAmount><ecls:vatCategory>"
       "11</ecls:vatCategory></expensesClassification>"}},
     doc_rules::kCodeClassification},
    {"expense classification of VAT alone beside the income",
     {{"<N1:amount>77.65</N1:amount></incomeClassification>",
       "<N1:amount>77.65</N1:amount></incomeClassification><expensesClassification><ecls:classificationType>VAT_361"
       "</ecls:classificationType><ecls:amount>77.65</ecls:amount></expensesClassification>"}},
     0},
    // Texts as written: a blank is part of a code and of a text's length.
    {"invoice type \"11.1 \"", {{"<invoiceType>11.1<", "<invoiceType>11.1 <"}}, doc_rules::kCodeInvoiceType,
     {{"\"invoiceType\":\"11.1\"", "\"invoiceType\":\"11.1 \""}}, doc_rules::kCodeInvoiceType},
    {"issuer country \"GR \"", {{"<country>GR<", "<country>GR <"}}, doc_rules::kCodeParty,
     {{"\"country\":\"GR\"", "\"country\":\"GR \""}}, doc_rules::kCodeParty},
    {"currency \" EUR\"", {{"<currency>EUR<", "<currency> EUR<"}}, doc_rules::kCodeHeader},
    {"line classification category \"category1_2 \"", {{"category1_2<", "category1_2 <"}}, doc_rules::kCodeClassification},
    {"line classification type \"E3_561_003 \"", {{"E3_561_003<", "E3_561_003 <"}}, doc_rules::kCodeClassification},
    {"series of 50 characters and a blank", {{"<series>0<", "<series>" + std::string(50, 'A') + " <"}},
     doc_rules::kCodeHeader, {{"\"series\":\"A\"", "\"series\":\"" + std::string(50, 'A') + " \""}},
     doc_rules::kCodeHeader},
    {"VAT category written \" 1 \", a number the schema reads without its blanks",
     {{"<vatCategory>1<", "<vatCategory> 1 <"}}, 0},
    // Elements the book judges, once judged by their names only.
    {"counterpart document number of 101 characters",
     {{"</issuer>\n", "</issuer>\n<counterpart><vatNumber>893151200</vatNumber><country>GR</country><branch>0</branch>"
                      "<documentIdNo>" + std::string(101, 'D') + "</documentIdNo></counterpart>\n"}},
     doc_rules::kCodeParty},
    {"counterpart supply account of 101 characters",
     {{"</issuer>\n", "</issuer>\n<counterpart><vatNumber>893151200</vatNumber><country>GR</country><branch>0</branch>"
                      "<supplyAccountNo>" + std::string(101, 'S') + "</supplyAccountNo></counterpart>\n"}},
     doc_rules::kCodeParty},
    {"payment terminal id of 201 characters",
     {{"<amount>1173.07</amount>", "<amount>1173.07</amount><tid>" + std::string(201, 'T') + "</tid>"}},
     doc_rules::kCodePayment, {{"\"amount\":17.40", "\"amount\":17.40,\"tid\":\"" + std::string(201, 'T') + "\""}},
     doc_rules::kCodePayment},
    {"ECR token session of 5 characters",
     {{"<amount>1173.07</amount>", "<amount>1173.07</amount><ECRToken><SigningAuthor>A1</SigningAuthor><SessionNumber>"
                                   "12345</SessionNumber></ECRToken>"}},
     doc_rules::kCodePayment},
    {"provider's signature of a signer of 21 characters",
     {{"<amount>1173.07</amount>", "<amount>1173.07</amount><ProvidersSignature><SigningAuthor>" + std::string(21, 'A') +
                                   "</SigningAuthor><Signature>S</Signature></ProvidersSignature>"}},
     doc_rules::kCodePayment},
    {"provider's signature without its signature",
     {{"<amount>1173.07</amount>", "<amount>1173.07</amount><ProvidersSignature><SigningAuthor>A1</SigningAuthor>"
                                   "</ProvidersSignature>"}},
     doc_rules::kCodePayment},
    {"dienergia with its application alone",
     {{"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><dienergia><applicationId>X1</applicationId>"
                                        "</dienergia>"}},
     doc_rules::kCodeLine},
    {"dienergia of a tax office of 151 characters",
     {{"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><dienergia><applicationId>X1</applicationId>"
                                        "<applicationDate>2024-05-01</applicationDate><doy>" + std::string(151, 'D') +
                                        "</doy><shipId>S1</shipId></dienergia>"}},
     doc_rules::kCodeLine},
    {"dienergia dated 2024/05/01",
     {{"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><dienergia><applicationId>X1</applicationId>"
                                        "<applicationDate>2024/05/01</applicationDate><shipId>S1</shipId></dienergia>"}},
     doc_rules::kCodeLine},
    {"dienergia as the platform takes it",
     {{"<vatAmount>212.01</vatAmount>", "<vatAmount>212.01</vatAmount><dienergia><applicationId>X1</applicationId>"
                                        "<applicationDate>2024-05-01</applicationDate><doy>" + std::string(150, 'D') +
                                        "</doy><shipId>S1</shipId></dienergia>"}},
     0},
    {"other correlated entity without its data",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><otherCorrelatedEntities><type>1</type>"
                                   "</otherCorrelatedEntities>"}},
     doc_rules::kCodeElement},
    {"other correlated entity named in 201 characters",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><otherCorrelatedEntities><type>1</type><entityData><vatNumber>"
                                   "893151200</vatNumber><country>GR</country><branch>0</branch><name>" +
                                   std::string(201, 'N') + "</name></entityData></otherCorrelatedEntities>"}},
     doc_rules::kCodeParty},
    {"taxes without their amount",
     {{"<invoiceSummary>", "<taxesTotals><taxes><taxType>1</taxType><taxCategory>1</taxCategory></taxes></taxesTotals>"
                           "<invoiceSummary>"}},
     doc_rules::kCodeTaxes},
    {"taxes totals without taxes", {{"<invoiceSummary>", "<taxesTotals></taxesTotals><invoiceSummary>"}},
     doc_rules::kCodeElement},
    {"payment methods without a payment",
     {{"<paymentMethodDetails><type>3</type><amount>1173.07</amount></paymentMethodDetails>", ""}},
     doc_rules::kCodeElement},
    // Marks of the invoice itself, the schema's long.
    {"the invoice's mark past the long", {{"<invoice>\n", "<invoice>\n<mark>9223372036854775808</mark>"}},
     doc_rules::kCodeInvoice},
    {"the invoice's mark of the long's top", {{"<invoice>\n", "<invoice>\n<mark>9223372036854775807</mark>"}}, 0},
    {"an empty mark of the invoice", {{"<invoice>\n", "<invoice>\n<mark></mark>"}}, doc_rules::kCodeInvoice},
    {"a cancelling mark of twenty digits",
     {{"<invoice>\n", "<invoice>\n<cancelledByMark>99999999999999999999</cancelledByMark>"}}, doc_rules::kCodeInvoice},
    {"a correlated mark past the long, in JSON too",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><correlatedInvoices>9223372036854775808</correlatedInvoices>"}},
     doc_rules::kCodeHeader,
     {{"\"currency\":\"EUR\"", "\"currency\":\"EUR\",\"correlatedInvoices\":9223372036854775808"}},
     doc_rules::kCodeHeader},
    // Dates and times as the schema reads them.
    {"issue date 0000-01-01", {{"<issueDate>2024-05-02<", "<issueDate>0000-01-01<"}}, doc_rules::kCodeHeader,
     {{"\"issueDate\":\"2024-05-02\"", "\"issueDate\":\"0000-01-01\""}}, doc_rules::kCodeHeader},
    {"issue date with a zone", {{"<issueDate>2024-05-02<", "<issueDate>2024-05-02+02:00<"}}, 0,
     {{"\"issueDate\":\"2024-05-02\"", "\"issueDate\":\"2024-05-02+02:00\""}}, 0},
    {"issue date in UTC", {{"<issueDate>2024-05-02<", "<issueDate>2024-05-02Z<"}}, 0},
    {"dispatch at 24:00:00",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><dispatchDate>2024-05-02</dispatchDate><dispatchTime>24:00:00"
                                   "</dispatchTime>"}},
     0, {{"\"currency\":\"EUR\"", "\"currency\":\"EUR\",\"dispatchTime\":\"24:00:00\""}}, 0},
    {"dispatch at 24:00:01",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><dispatchTime>24:00:01</dispatchTime>"}},
     doc_rules::kCodeHeader},
    {"dispatch dated 30 February, in JSON",
     {{"<currency>EUR</currency>", "<currency>EUR</currency><dispatchDate>2024-02-30</dispatchDate>"}},
     doc_rules::kCodeHeader,
     {{"\"currency\":\"EUR\"", "\"currency\":\"EUR\",\"dispatchDate\":\"2024-02-30\""}}, doc_rules::kCodeHeader},
    {"move purpose 21, in JSON", {{"<currency>EUR</currency>", "<currency>EUR</currency><movePurpose>21</movePurpose>"}},
     doc_rules::kCodeHeader, {{"\"movePurpose\":0", "\"movePurpose\":21"}}, doc_rules::kCodeHeader},
    {"measurement unit 8, in JSON",
     {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><quantity>1</quantity><measurementUnit>8</measurementUnit>"}},
     doc_rules::kCodeMeasurementUnit, {{"\"vatAmount\":2.40", "\"vatAmount\":2.40,\"measurementUnit\":8"}},
     doc_rules::kCodeMeasurementUnit},
    // A document has its lines.
    {"a document without lines, its totals 0.00 and no payment",
     {{kPayments, ""}, {kLines, ""}, {kSummaryClassification, ""}, {"961.06", "0.00"}, {"212.01", "0.00"},
      {"1173.07", "0.00"}},
     doc_rules::kCodeLine},
    // The form: the schema's elements of the invoice, no attribute, no text beside elements.
    {"other transport details, which the schema does not take",
     {{"</invoiceSummary>\n", "</invoiceSummary>\n<otherTransportDetails><vehicleNumber>ABC1234</vehicleNumber>"
                              "</otherTransportDetails>"}},
     doc_rules::kCodeElement},
    {"an attribute on a net value", {{"<netValue>883.41<", "<netValue cur=\"EUR\">883.41<"}}, doc_rules::kCodeElement},
    {"a text beside a line's elements", {{"<lineNumber>1</lineNumber>", "x<lineNumber>1</lineNumber>"}},
     doc_rules::kCodeElement},
    {"the delivery's status", {{"</invoiceSummary>\n", "</invoiceSummary>\n<invoiceDeliveryStatus>1</invoiceDeliveryStatus>"}},
     0},
    {"the delivery's status 8", {{"</invoiceSummary>\n", "</invoiceSummary>\n<invoiceDeliveryStatus>8</invoiceDeliveryStatus>"}},
     doc_rules::kCodeInvoice},
    {"the invoice's download address",
     {{"</invoiceSummary>\n", "</invoiceSummary>\n<downloadingInvoiceUrl>https://example.test/inv/1</downloadingInvoiceUrl>"}},
     0},
    {"the packings declared",
     {{"</invoiceSummary>\n", "</invoiceSummary>\n<packingsDeclarations><Packages><packagingType>1</packagingType><quantity>2"
                              "</quantity></Packages></packingsDeclarations>"}},
     0},
    {"the delivery's lifecycle",
     {{"</invoiceSummary>\n", "</invoiceSummary>\n<deliveryLifecycle><deliveryEvents><eventType>x</eventType>"
                              "<eventTimestamp>2024-05-02T10:00:00</eventTimestamp><actorVat>135250041</actorVat>"
                              "</deliveryEvents></deliveryLifecycle>"}},
     0},
    {"an empty series, which the schema takes as a text", {{"<series>0<", "<series><"}}, 0},
};

class StandInRulesTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // A skip in the base class ends only its own SetUp and not this one. Without this check a
    // skipped test would still start a process and could fail on it.
    if (IsSkipped()) return;
    testService = std::make_unique<PeerProcess>("test_post_peer", std::vector<std::string>{});
    // The process's own output goes into the message, to tell why it did not come up. A failed
    // assertion in SetUp keeps the test body from running, but TearDown still runs.
    ASSERT_GT(testService->Port(), 0) << testService->Output();
  }
  void TearDown() override {
    // The service goes before the base class takes down what it set up, in the reverse order of
    // SetUp. After a skip the pointer is empty, and reset does nothing.
    testService.reset();
    ProviderTest::TearDown();
  }

  // A document record of company 1 holding the XML, claimed as a send would claim it.
  int Stored(const std::string& xml, int claim) {
    // The second argument is the record type, 1 for an invoice document. The record is filled
    // field by field, and nothing is sent until SendDirect or the client's Post gets the returned
    // id.
    const int rid = AddRecord(1, 1);
    Set(rid, "XMLTOSEND", xml);
    // The claim value differs by route: the tests pass 7 for records that SendDirect sends and 201
    // for those of the provider client. After a refusal on the provider's route the field is
    // expected to be null again.
    Set(rid, "ISREADY", claim);
    return rid;
  }

  // The sender command stand-in sends one record, as the single-record post starts it.
  void SendDirect(int rid) {
    ::setenv("QB_SENDER_DB", conn.text.c_str(), 1);
    // The quotes keep a peers directory with spaces in its path as one word for the shell that
    // std::system starts. The database is not on the command line: the child gets it from
    // QB_SENDER_DB, which is set just before and removed right after, so that nothing started
    // later inherits it.
    const std::string command = "\"" + std::string(QB_PEERS_DIR) + "/sender_cmd\" /RID=" + std::to_string(rid) +
                                " /AGENTID=1 /TIMEOUT=10";
    // std::system waits for the command, so the record holds the outcome when this returns. Exit
    // status 0 is expected for refused documents as well, because the verdict is in the record and
    // not in the status. It is an EXPECT and not an ASSERT, so the variable is removed in either
    // case.
    EXPECT_EQ(std::system(command.c_str()), 0);
    ::unsetenv("QB_SENDER_DB");
  }

  // The platform's answer names the breach's code and carries no mark; an accepted document has one.
  static void ExpectPlatformAnswer(const std::string& answer, int code) {
    if (code == 0) {
      EXPECT_NE(answer.find("<statusCode>Success</statusCode>"), std::string::npos) << answer;
      return;
    }
    // Searching the whole text, and not one element, also catches a mark given to one invoice of a
    // document whose other invoice was refused.
    EXPECT_EQ(answer.find("invoiceMark"), std::string::npos) << answer;
    // Text that cannot be parsed has a status word of its own; the other codes passed here come
    // under ValidationError.
    const char* status = code == doc_rules::kCodeSyntax ? "XMLSyntaxError" : "ValidationError";
    EXPECT_NE(answer.find(std::string("<statusCode>") + status + "</statusCode>"), std::string::npos) << answer;
    // The code only has to be among those in the answer. A document may break several rules at
    // once, as the second header with a series too long does, and the row names the one it is
    // about.
    EXPECT_NE(answer.find("<code>" + std::to_string(code) + "</code>"), std::string::npos) << answer;
  }

  // What the sender stand-in left: a mark (code 0), or the platform's error answer naming the code.
  void ExpectDirectOutcome(int rid, int code) {
    // RETVAL says whether the exchange took place, not how the document was judged, so it is 0 for
    // a refusal too. The provider client differs: a document that it refuses itself leaves 1.
    EXPECT_EQ(Get(rid, "RETVAL"), "0");
    const std::string answer = Get(rid, "RETDATA");
    EXPECT_EQ(GetMarkAndUpdate(*db, rid, 1, nullptr, nullptr, answer), code == 0 ? 1 : 0) << answer;
    // Both directions are checked: an accepted document must have a mark in the record, and a
    // refused one must have left the field null.
    EXPECT_EQ(IsNull(rid, "MARK"), code != 0);
    ExpectPlatformAnswer(answer, code);
  }

  // The test service's answer to the XML posted as test sending posts it.
  std::string PostToTestService(const std::string& xml) {
    iCINTERNET net;
    const std::vector<std::string> headers = {"accept: application/xml", "APIKey: Z9876",
                                              "Content-Type: application/xml"};
    // The port is the one that the service process reported when it started. A failed post is
    // recorded with the client's error text but does not stop the function, which has to return a
    // string and so cannot use ASSERT.
    EXPECT_TRUE(net.OpenPostUrl("http://127.0.0.1:" + std::to_string(testService->Port()) + "/ostrel/demopost.php",
                                xml, &headers))
        << net.ErrorText;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }

  // What the provider client stored of the provider stand-in's answer.
  void ExpectProviderOutcome(int rid, int code) {
    // In both unsent cases no answer of the provider may have touched the record, so neither a
    // mark nor a provider status is there. What a kNotPosted row leaves in the other fields is not
    // looked at.
    if (code == kNotPosted || code == kRefusedUnsent) {
      EXPECT_TRUE(IsNull(rid, "MARK"));
      EXPECT_TRUE(IsNull(rid, "PSTATUS"));
      if (code == kRefusedUnsent) {
        // The refusal is the client's own, so it shows as a failure in RETVAL and as a reason in
        // RETDATA, where an answer would otherwise stand.
        EXPECT_EQ(Get(rid, "RETVAL"), "1");
        // rfind with start position 0 can match only at the beginning, so this is a test for a
        // prefix. The reason that follows the prefix is not compared, but the whole text is shown
        // when the check fails.
        EXPECT_EQ(Get(rid, "RETDATA").rfind("The document is not sent as the platform takes it: ", 0), 0u)
            << Get(rid, "RETDATA");
        // The claim is given up, so the record is not left held by a send that did not take place.
        EXPECT_TRUE(IsNull(rid, "ISREADY"));
      }
      return;
    }
    if (code == 0) {
      EXPECT_FALSE(Get(rid, "MARK").empty()) << Get(rid, "RETDATA");
      return;
    }
    EXPECT_TRUE(IsNull(rid, "MARK"));
    // A refusal by the provider differs from an unsent document by this status: the client got an
    // answer and stored what it said.
    EXPECT_EQ(Get(rid, "PSTATUS"), "2");
    // The code is stored as text of eight digits with leading zeros, so the number has to be
    // written the same way for the comparison; 42 would be 00000042. Sixteen characters hold any
    // int in this form with its terminating zero.
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%08d", code);
    // The field holds one code, while the platform's answer may list several. A row that breaks
    // more than one rule must therefore name the first breach here.
    EXPECT_EQ(Get(rid, "PERRCODE"), wanted) << Get(rid, "RETDATA");
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
  }

  // A pointer, because the process is started in SetUp and ended in TearDown and not with the
  // fixture's construction. It stays empty when the base class skips the test.
  std::unique_ptr<PeerProcess> testService;
};

}  // namespace

// Takes each row through the three routes. The sender and the test service get the same XML and
// must give the same code. The provider gets a record of its own, because the sender has already
// written its outcome into the first one, and the provider's expectations need fields that are
// still null.
TEST_F(StandInRulesTest, RuleTableOnEveryStandIn) {
  for (const sRULECASE& c : kRuleCases) {
    SCOPED_TRACE(c.what);
    // A fresh receipt for each row, so that no change of one row reaches the next.
    PropertyMap props = PlatformReadyReceipt();
    for (const auto& [path, value] : c.changes) {
      if (value) props[path] = *value;
      else props.erase(path);
    }
    const std::string xml = Xml(props);
    const int direct = Stored(xml, 7);
    SendDirect(direct);
    ExpectDirectOutcome(direct, c.senderCode);
    ExpectPlatformAnswer(PostToTestService(xml), c.senderCode);

    // The id names the document to the provider, so it is made from nextKey and not fixed. In the
    // row of the system's own elements this overwrites the X-1 of the changes: the sender's XML,
    // already built, has that one, and the provider's document has this.
    props["tax/externalId"] = "rules-" + std::to_string(nextKey);
    // The XML is built a second time, since the id has been added to the properties after the
    // first.
    const int provided = Stored(Xml(props), 201);
    Client()->Post(provided);
    ExpectProviderOutcome(provided, c.providerCode);
  }
}

// Namespaces and invoices that only the platform XML has, judged by the stand-ins that read it.
TEST_F(StandInRulesTest, XmlTableOnTheXmlStandIns) {
  // Built once, because the edits return a changed copy and leave it as it was.
  const std::string good = Xml(PlatformReadyReceipt());
  for (const sXMLCASE& c : kXmlCases) {
    SCOPED_TRACE(c.what);
    const std::string xml = c.edit(good);
    // The edits search for fixed text. If the builder came to write it otherwise, Replaced would
    // change nothing, and a row that expects acceptance would pass without having tested anything.
    // The assertion ends the test instead. The row with an equal second invoice meets it too,
    // since the text has grown.
    ASSERT_NE(xml, good);
    const int direct = Stored(xml, 7);
    SendDirect(direct);
    ExpectDirectOutcome(direct, c.code);
    ExpectPlatformAnswer(PostToTestService(xml), c.code);
  }
}

// Documents written in the platform's own element order, as other programs write them, each one change
// from a good one with the verdict the platform's rules give it; the same change of the provider's JSON,
// where it carries one, on the provider stand-in.
TEST_F(StandInRulesTest, CraftedDocumentsOnEveryStandIn) {
  PropertyMap ready = PlatformReadyReceipt();
  ready["tax/externalId"] = "crafted";
  std::string identifier, goodJson;
  // The client itself writes the base JSON, so the changes are made to the form it really sends.
  // It comes back through the last argument together with the identifier, which is needed below to
  // find the id in the text. Without this base no JSON row could run, hence the ASSERT.
  ASSERT_TRUE(Client()->FillJson8(Stored(Xml(ready), 201), identifier, goodJson));
  int posted = 0;
  for (const sCRAFTED& c : kCrafted) {
    SCOPED_TRACE(c.what);
    // Each row starts from the unchanged receipt, while the pairs within a row build on each
    // other.
    std::string xml = kOrderedReceipt;
    for (const auto& [from, to] : c.replaced) {
      // Checked before each replacement and against the text as changed so far. A pair whose text
      // is gone would otherwise leave the document partly changed, and its verdict would be about
      // another case than the row describes.
      ASSERT_NE(xml.find(from), std::string::npos) << from;
      xml = Replaced(xml, from, to);
    }
    const int direct = Stored(xml, 7);
    SendDirect(direct);
    ExpectDirectOutcome(direct, c.code);
    ExpectPlatformAnswer(PostToTestService(xml), c.code);
    if (c.json.empty()) continue;
    // The id is matched together with its key and quotes, exactly as the client writes it, so the
    // same text elsewhere in the document is not touched.
    const std::string id = "\"externalSystemId\":\"" + identifier + "\"";
    ASSERT_NE(goodJson.find(id), std::string::npos) << goodJson;
    // Each posted document gets an id of its own, the first crafted-1, the second crafted-2; rows
    // without a JSON change do not count. With the id of the base, the provider would be sent the
    // same identifier in each row.
    std::string json = Replaced(goodJson, id, "\"externalSystemId\":\"crafted-" + std::to_string(++posted) + "\"");
    for (const auto& [from, to] : c.json) {
      // The whole JSON is printed here, because its form comes from the client and the row's text
      // has to match it, spacing included.
      ASSERT_NE(json.find(from), std::string::npos) << from << " in " << json;
      json = Replaced(json, from, to);
    }
    // The record holds the unchanged receipt; the change under test is in the text set below.
    const int provided = Stored(Xml(ready), 201);
    auto client = Client();
    client->jsonToSend = json;
    client->Post(provided);
    ExpectProviderOutcome(provided, c.jsonCode);
  }
}

// Income and expense classifications of a registered invoice are judged by their own document.
TEST_F(StandInRulesTest, ClassificationDocuments) {
  // A classification of line 1 as the record holds it; category and type null: left out.
  const auto classification = [](int recType, const std::string& mark, const char* category = "",
                                 const char* type = "") {
    // Record type 2 is income and 3 expense. The flag selects matching element names, prefix and
    // default codes throughout, so that the document is consistent for its type.
    const bool income = recType == 2;
    // The part of the path that the amount, category and type share. It points at the first detail
    // of the first line, so a document made here classifies a single line.
    const std::string data = std::string(income ? "invoicesIncomeClassificationDetails.1/" : "invoicesExpensesClassificationDetails.1/") +
                             (income ? "incomeClassificationDetailData.1/N1:" : "expensesClassificationDetailData.1/ecls:");
    // An empty mark is still set as a property and not left out; the row without the invoice's
    // mark passes one and expects a refusal.
    PropertyMap props = {{"invoiceMark", mark},
                         {std::string(income ? "invoicesIncomeClassificationDetails.1/" : "invoicesExpensesClassificationDetails.1/") + "lineNumber", "1"},
                         {data + "amount", "10.00"}};
    // An empty string takes the default of the record type, and any other text is used as it is.
    // With recType 3, "" gives category2_1, while "category9_9" goes through unchanged, which is
    // how a row gets a value outside the list.
    if (category != nullptr) props[data + "classificationCategory"] = *category ? category : (income ? "category1_1" : "category2_1");
    // The type follows the same cases, with E3_561_001 for income and E3_102_001 for expenses as
    // its defaults.
    if (type != nullptr) props[data + "classificationType"] = *type ? type : (income ? "E3_561_001" : "E3_102_001");
    std::ostringstream out;
    EXPECT_TRUE(BuildRecordXml(recType, props, out));
    return out.str();
  };
  // These three documents are accepted as they stand, which their own rows check. The rows that
  // change them by Replaced therefore differ from a good document by that change alone.
  const std::string income = classification(2, "400000000000001");
  const std::string expense = classification(3, "400000000000001");
  // Null and not empty for the category: an empty string would put category2_1 in.
  const std::string vatOnly = classification(3, "400000000000001", nullptr, "VAT_361");
  // Builds a document with the invoice's mark and a transaction mode but without any classified
  // line. The lambda above cannot make it, since that one always sets a line number and an amount.
  const auto modeAlone = [](const char* mode) {
    std::ostringstream out;
    EXPECT_TRUE(BuildRecordXml(2, {{"invoiceMark", "400000000000001"}, {"transactionMode", mode}}, out));
    return out.str();
  };
  // A row carries finished XML, and the record type decides as what it is sent: the row with an
  // invoice document in a record of type 3 is refused by its namespace. A refused row whose
  // searched text were missing would send the accepted base and so fail.
  const struct {
    const char* what;
    int recType;
    std::string xml;
    int code;  // 0: marked
  } cases[] = {
      {"income classification", 2, income, 0},
      {"expense classification", 3, expense, 0},
      {"income classification by category alone", 2, classification(2, "400000000000001", "", nullptr), 0},
      {"expense of VAT alone, by its type", 3, vatOnly, 0},
      {"income classification that is no XML", 2, "this is not xml <", doc_rules::kCodeSyntax},
      {"empty expense classification", 3, "", doc_rules::kCodeSyntax},
      {"income classification without the invoice's mark", 2, classification(2, ""), doc_rules::kCodeCancelMark},
      {"expense classification in an invoice document", 3, Xml(PlatformReadyReceipt()), doc_rules::kCodeNamespace},
      // As the main window's classify action stores it before the user picks a category.
      {"income classification of an amount alone", 2, classification(2, "400000000000001", nullptr, nullptr),
       doc_rules::kCodeClassification},
      {"income category not in the list", 2, classification(2, "400000000000001", "category9_9"),
       doc_rules::kCodeClassification},
      {"expense type not in the list", 3, classification(3, "400000000000001", "", "E3_999_999"),
       doc_rules::kCodeClassification},
      {"element the platform does not know in a classification", 2,
       Replaced(income, "<N1:amount>", "<note>x</note><N1:amount>"), doc_rules::kCodeElement},
      {"amount before the type, in neither order", 2,
       Replaced(Replaced(income, "<N1:amount>10.00</N1:amount>", ""), "</N1:classificationType>",
                "</N1:classificationType><N1:amount>10.00</N1:amount>"),
       doc_rules::kCodeElement},
      {"amount written twice", 2, Replaced(income, "<N1:amount>10.00</N1:amount>", "<N1:amount>10.00</N1:amount><N1:amount>99.00</N1:amount>"),
       doc_rules::kCodeElement},
      // Each element by its kind in the book, as in an invoice.
      {"the invoice's mark past the long", 2, classification(2, "9223372036854775808"), doc_rules::kCodeCancelMark},
      {"a classification mark \"abc\"", 2,
       Replaced(income, "</invoiceMark>", "</invoiceMark><classificationMark>abc</classificationMark>"),
       doc_rules::kCodeCancelMark},
      {"an amount of three decimals", 2, Replaced(income, "<N1:amount>10.00<", "<N1:amount>10.004<"),
       doc_rules::kCodeClassification},
      {"an amount of sixteen whole digits", 2, Replaced(income, "<N1:amount>10.00<", "<N1:amount>1234567890123456.00<"),
       doc_rules::kCodeClassification},
      {"a classification id 300", 2,
       Replaced(income, "</incomeClassificationDetailData>", "<N1:id>300</N1:id></incomeClassificationDetailData>"),
       doc_rules::kCodeClassification},
      {"a classification id 1", 2,
       Replaced(income, "</incomeClassificationDetailData>", "<N1:id>1</N1:id></incomeClassificationDetailData>"), 0},
      {"an expense of VAT category 11", 3,
       Replaced(vatOnly, "</expensesClassificationDetailData>",
                "<ecls:vatAmount>2.40</ecls:vatAmount><ecls:vatCategory>11</ecls:vatCategory></expensesClassificationDetailData>"),
       doc_rules::kCodeClassification},
      {"an expense's VAT of three decimals", 3,
       Replaced(vatOnly, "</expensesClassificationDetailData>",
                "<ecls:vatAmount>2.404</ecls:vatAmount><ecls:vatCategory>1</ecls:vatCategory></expensesClassificationDetailData>"),
       doc_rules::kCodeClassification},
      {"an expense's VAT of its category", 3,
       Replaced(vatOnly, "</expensesClassificationDetailData>",
                "<ecls:vatAmount>2.40</ecls:vatAmount><ecls:vatCategory>1</ecls:vatCategory></expensesClassificationDetailData>"),
       0},
      {"posted in mode 2", 3,
       Replaced(expense, "</expensesInvoiceClassification>",
                "<classificationPostMode>2</classificationPostMode></expensesInvoiceClassification>"),
       doc_rules::kCodeClassification},
      {"posted in mode 1", 3,
       Replaced(expense, "</expensesInvoiceClassification>",
                "<classificationPostMode>1</classificationPostMode></expensesInvoiceClassification>"),
       0},
      // A document refuses or disputes its invoice by its transaction mode alone, or classifies its lines.
      {"an invoice refused by transaction mode 1 alone", 2, modeAlone("1"), 0},
      {"transaction mode 3", 2, modeAlone("3"), doc_rules::kCodeClassification},
      {"transaction mode 1 beside a classified line", 2,
       Replaced(income, "</incomeInvoiceClassification>", "<transactionMode>1</transactionMode></incomeInvoiceClassification>"),
       doc_rules::kCodeElement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record has the row's type, unlike those made by Stored, which are invoices. No claim is
    // set here; the command is given the record's id directly.
    const int rid = AddRecord(1, c.recType);
    Set(rid, "XMLTOSEND", c.xml);
    SendDirect(rid);
    EXPECT_EQ(Get(rid, "RETVAL"), "0");
    const std::string answer = Get(rid, "RETDATA");
    // The mark of an accepted classification is named classificationMark, so it is searched for by
    // that name besides the success status.
    if (c.code == 0) {
      EXPECT_NE(answer.find("<statusCode>Success</statusCode>"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<classificationMark>"), std::string::npos) << answer;
    } else {
      // Only the end of a tag name is searched for, so this rules out invoiceMark and
      // classificationMark together, in opening and closing tags.
      EXPECT_EQ(answer.find("Mark>"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<code>" + std::to_string(c.code) + "</code>"), std::string::npos) << answer;
    }
  }
}

// The second invoice's breach says which invoice it is.
TEST_F(StandInRulesTest, BreachOfALaterInvoiceNamesIt) {
  // Takes the last row of kXmlCases by position, the one whose second invoice has type 99.9, and
  // calls the rules directly instead of through a process, because the message's exact wording is
  // wanted and not just a code.
  const auto breaches = doc_rules::JudgePlatformXml(kXmlCases[std::size(kXmlCases) - 1].edit(Xml(PlatformReadyReceipt())));
  // One breach and no more: the first invoice is good and may not be named. It is an ASSERT
  // because the next line reads the first element.
  ASSERT_EQ(breaches.size(), 1u);
  // Invoices are counted from 1 in the message, and the 99.9 is the value that the edit put into
  // the copy.
  EXPECT_EQ(breaches[0].message, "Invoice 2: Header: invoiceType 99.9 is not in the platform's list");
}

// Each stand-in gives marks of its own, so that no two records of one database ever share a mark.
TEST_F(StandInRulesTest, EachStandInMarksFromARangeOfItsOwn) {
  PropertyMap props = PlatformReadyReceipt();
  const int direct = Stored(Xml(props), 7);
  SendDirect(direct);
  ExpectDirectOutcome(direct, 0);
  props["tax/externalId"] = "rules-marks";
  const int provided = Stored(Xml(props), 201);
  Client()->Post(provided);

  // The test service's answer is not stored in a record here, so its mark is taken out of the
  // answer's XML.
  pugi::xml_document answer;
  ASSERT_TRUE(answer.load_string(PostToTestService(Xml(PlatformReadyReceipt())).c_str()));
  // pugixml returns empty nodes and an empty text for what is missing, so an answer of another
  // form does not crash here but fails the length check below.
  const std::string tested = answer.document_element().child("response").child_value("invoiceMark");
  // Sender, provider, test service: the last three checks count on this order.
  const std::string marks[] = {Get(direct, "MARK"), Get(provided, "MARK"), tested};
  // With fifteen characters in each mark, different first digits mean ranges that cannot overlap.
  for (const std::string& mark : marks) EXPECT_EQ(mark.size(), 15u) << mark;
  EXPECT_EQ(marks[0][0], '4');
  EXPECT_EQ(marks[1][0], '5');
  EXPECT_EQ(marks[2][0], '6');
}

// What cannot be read is refused as well: an empty or broken XML by the sender, a JSON without an
// invoice by the provider, and a cancellation that names no mark.
TEST_F(StandInRulesTest, UnreadableDocuments) {
  // Nothing at all, and a document that breaks off before its closing tags. Both count as syntax
  // errors, so XMLSyntaxError is expected as the status and not ValidationError.
  for (const std::string& xml : {std::string(), std::string("<InvoicesDoc><invoice>")}) {
    const int rid = Stored(xml, 7);
    SendDirect(rid);
    ExpectDirectOutcome(rid, doc_rules::kCodeSyntax);
  }
  // This one is well-formed, so it gets past the parser and is refused by its content; the missing
  // invoice type is the breach looked for among those in the answer.
  const int noInvoice = Stored(Xml({}), 7);  // an empty invoice element
  SendDirect(noInvoice);
  ExpectDirectOutcome(noInvoice, doc_rules::kCodeInvoiceType);

  // Record type 6 is a cancellation, and the root element stored below has nothing in it that
  // could name a mark. Only the code is looked for in the answer.
  const int cancel = AddRecord(1, 6);
  Set(cancel, "XMLTOSEND", std::string("<x/>"));
  SendDirect(cancel);
  EXPECT_NE(Get(cancel, "RETDATA").find("<code>" + std::to_string(doc_rules::kCodeCancelMark) + "</code>"),
            std::string::npos);

  const int rid = Stored("<InvoicesDoc/>", 201);
  auto client = Client();
  // The id is there, so the refusal is about the missing invoice alone.
  client->jsonToSend = "{\"externalSystemId\":\"rules-bare\"}";
  client->Post(rid);
  ExpectProviderOutcome(rid, doc_rules::kCodeNoInvoice);
}

// The stand-ins date a document's "today" as the platform does, in Greece, whatever their own zone: around
// midnight and on the nights the clocks change.
TEST(StandInDate, TodayIsTheDateInGreece) {
  // Greece is two hours ahead of UTC in winter and three in summer, so the date changes at 22:00
  // or at 21:00 UTC. In 2027 the clocks change at 01:00 UTC on 28 March and on 31 October. The
  // night before the spring change the date still turns at 22:00, the night before the autumn
  // change at 21:00, and on 31 October itself at 22:00 again. Pairs of rows take the last second
  // of a day and the first of the next, so an offset wrong by an hour would show.
  const struct {
    const char* utc;  // a moment, UTC
    const char* greek;
  } cases[] = {
      {"2026-12-16 21:59:59", "2026-12-16"}, {"2026-12-16 22:00:00", "2026-12-17"},
      {"2026-12-31 22:30:00", "2027-01-01"}, {"2027-03-28 00:59:59", "2027-03-28"},
      {"2027-03-27 21:59:59", "2027-03-27"}, {"2027-03-27 22:00:00", "2027-03-28"},
      {"2027-06-15 20:59:59", "2027-06-15"}, {"2027-06-15 21:00:00", "2027-06-16"},
      {"2027-10-30 20:59:59", "2027-10-30"}, {"2027-10-30 21:00:00", "2027-10-31"},
      {"2027-10-31 00:59:59", "2027-10-31"}, {"2027-10-31 22:00:00", "2027-11-01"},
      {"2027-10-31 21:59:59", "2027-10-31"},
  };
  for (const auto& c : cases) {
    // Zeroed, because strptime sets only the fields that its format names.
    std::tm t{};
    ASSERT_NE(::strptime(c.utc, "%Y-%m-%d %H:%M:%S", &t), nullptr);
    // timegm reads the fields as UTC. mktime would take them as local time, and the result would
    // depend on the zone of the machine that runs the test.
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&t));
    EXPECT_EQ(doc_rules::PlatformDate(at), c.greek) << c.utc;
  }
}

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

// The rows stand on both sides of a bound. 9223372036854775807 is the greatest signed 64-bit
// number and is taken; one more is refused. The same number behind four zeros is taken too, while
// 9999999999999999999, which has as many digits as the greatest, is not. So a mark is judged by
// its value, and neither a count of digits nor a plain comparison of texts would pass these rows.
TEST(PlatformRulesTest, ValuesAreTheSchemasAtTheirBounds) {
  const struct {
    const char* what;
    // A pointer to the judge lets one table drive five functions of the same signature. A new kind
    // of value needs rows here and no new loop, as long as its judge takes a string_view and
    // returns a bool.
    bool (*judge)(std::string_view);
    const char* value;
    // The same text can have two verdicts under two judges: "2024-05-02+02:00" is taken as a date
    // and refused as a day. A zone reaches 14:00 and no further, so "-14:00" is taken and "+14:01"
    // refused. Hour 24 is taken with zero minutes, seconds and fraction, so "24:00:00.000+02:00"
    // passes and "24:00:00.5" does not.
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
      // xs:time: the day's end, and nothing after it
      {"time", IsPlatformTime, "24:00:00", true},
      {"time", IsPlatformTime, "24:00:00.000+02:00", true},
      {"time", IsPlatformTime, "24:00:01", false},
      {"time", IsPlatformTime, "24:30:00", false},
      {"time", IsPlatformTime, "24:00:00.5", false},
      // xs:date, with a zone or not; the calendar has no year 0
      {"date", IsPlatformDate, "2024-02-29", true},
      {"date", IsPlatformDate, "2023-02-29", false},
      {"date", IsPlatformDate, "02/05/2024", false},
      {"date", IsPlatformDate, "2024-05-02+02:00", true},
      {"date", IsPlatformDate, "2024-05-02Z", true},
      {"date", IsPlatformDate, "2024-05-02-14:00", true},
      {"date", IsPlatformDate, "2024-05-02+15:00", false},
      {"date", IsPlatformDate, "2024-05-02 ", false},
      {"date", IsPlatformDate, "0000-01-01", false},
      {"date", IsPlatformDate, "0001-01-01", true},
      {"date", IsPlatformDate, "2024-5-2", false},
      // the date the system keeps: the day alone
      {"day", IsPlatformDay, "2024-05-02", true},
      {"day", IsPlatformDay, "2024-05-02+02:00", false},
      {"day", IsPlatformDay, "0000-01-01", false},
      {"boolean", IsPlatformBoolean, "true", true},
      {"boolean", IsPlatformBoolean, "0", true},
      {"boolean", IsPlatformBoolean, "yes", false},
  };
  // EXPECT rather than ASSERT: a failing row is reported with its kind and value, and the rows
  // after it are still judged.
  for (const auto& r : rows) EXPECT_EQ(r.judge(r.value), r.taken) << r.what << " " << r.value;
}

// Each element's value as written, by the kind its part gives it: texts by their length with their blanks,
// codes of texts with their blanks, numbers and amounts as the schema reads them.
TEST(PlatformRulesTest, ElementsAreJudgedByTheirPartsKindsAsWritten) {
  const struct {
    // The part is needed beside the name, since a name alone does not settle the kind: "type"
    // stands in a payment and in a correlated entity, each with its own list of codes. Codes also
    // differ in their lower bound: "0" is refused as a recType and taken as a
    // classificationPostMode.
    ePLATFORMPART part;
    const char* element;
    // A std::string and not a literal, so that a row can build a text of an exact length: 50
    // letters for a series are taken, and the same 50 with one blank after them are 51 and
    // refused.
    std::string value;
    // Numbers are judged at their full size, before any narrowing. 4294967297 is 2^32 + 1 and
    // would become line number 1 if it were cut to 32 bits; it must be refused. Blanks depend on
    // the kind: " 0 " is a branch and " 1 " a VAT category, but "GR " is no country. Amounts are
    // held to their value: "1173.070" is taken, since its third decimal is a zero, and "1.234" is
    // not.
    bool taken;
  } rows[] = {
      // xs:int and xs:byte without a sign; a line's number from 1
      {ePLATFORMPART::Party, "branch", "2147483647", true},
      {ePLATFORMPART::Party, "branch", "2147483648", false},
      {ePLATFORMPART::Party, "branch", "1234567890", true},
      {ePLATFORMPART::Party, "branch", "-1", false},
      {ePLATFORMPART::Party, "branch", " 0 ", true},
      {ePLATFORMPART::Line, "lineNumber", "4294967297", false},
      {ePLATFORMPART::Line, "lineNumber", "0", false},
      {ePLATFORMPART::Line, "lineNumber", "2147483647", true},
      {ePLATFORMPART::IncomeClassification, "id", "127", true},
      {ePLATFORMPART::IncomeClassification, "id", "128", false},
      {ePLATFORMPART::IncomeClassification, "id", "", false},
      {ePLATFORMPART::Tax, "taxCategory", "300", false},
      // codes of the schema's ranges
      {ePLATFORMPART::Line, "recType", "7", true},
      {ePLATFORMPART::Line, "recType", "8", false},
      {ePLATFORMPART::Line, "recType", "0", false},
      {ePLATFORMPART::Header, "reverseDeliveryNotePurpose", "5", true},
      {ePLATFORMPART::Header, "reverseDeliveryNotePurpose", "6", false},
      {ePLATFORMPART::CorrelatedEntity, "type", "6", true},
      {ePLATFORMPART::CorrelatedEntity, "type", "7", false},
      {ePLATFORMPART::Invoice, "transmissionFailure", "4", true},
      {ePLATFORMPART::Invoice, "transmissionFailure", "5", false},
      {ePLATFORMPART::Invoice, "invoiceDeliveryStatus", "7", true},
      {ePLATFORMPART::Invoice, "invoiceDeliveryStatus", "8", false},
      {ePLATFORMPART::IncomeClassificationDocument, "transactionMode", "2", true},
      {ePLATFORMPART::IncomeClassificationDocument, "transactionMode", "3", false},
      {ePLATFORMPART::ExpenseClassificationDocument, "classificationPostMode", "0", true},
      {ePLATFORMPART::ExpenseClassificationDocument, "classificationPostMode", "2", false},
      // codes of texts keep their blanks; codes of numbers do not
      {ePLATFORMPART::Party, "country", "GR", true},
      {ePLATFORMPART::Party, "country", "GR ", false},
      {ePLATFORMPART::Header, "currency", " EUR", false},
      {ePLATFORMPART::Header, "invoiceType", "11.1 ", false},
      {ePLATFORMPART::IncomeClassification, "classificationType", "E3_561_003 ", false},
      {ePLATFORMPART::Line, "vatCategory", " 1 ", true},
      // texts by their length, blanks counted
      {ePLATFORMPART::Header, "series", std::string(50, 'A'), true},
      {ePLATFORMPART::Header, "series", std::string(50, 'A') + " ", false},
      {ePLATFORMPART::Header, "series", "", true},
      {ePLATFORMPART::Payment, "tid", std::string(200, 'T'), true},
      {ePLATFORMPART::Payment, "tid", std::string(201, 'T'), false},
      {ePLATFORMPART::EcrToken, "SessionNumber", "123456", true},
      {ePLATFORMPART::EcrToken, "SessionNumber", "12345", false},
      {ePLATFORMPART::ProvidersSignature, "SigningAuthor", std::string(21, 'A'), false},
      {ePLATFORMPART::Dienergia, "doy", std::string(151, 'D'), false},
      {ePLATFORMPART::Party, "documentIdNo", std::string(101, 'D'), false},
      // amounts wherever they stand: 13 whole digits, 2 decimals
      {ePLATFORMPART::Payment, "tipAmount", "1.00", true},
      {ePLATFORMPART::Payment, "tipAmount", "1.234", false},
      {ePLATFORMPART::Payment, "tipAmount", "", false},
      {ePLATFORMPART::Tax, "underlyingValue", "9999999999999.99", true},
      {ePLATFORMPART::Tax, "underlyingValue", "10000000000000.00", false},
      {ePLATFORMPART::ExpenseClassification, "vatAmount", "1.234", false},
      {ePLATFORMPART::Summary, "totalGrossValue", "1173.070", true},
      // marks: the schema's long
      {ePLATFORMPART::Invoice, "mark", "9223372036854775807", true},
      {ePLATFORMPART::Invoice, "cancelledByMark", "99999999999999999999", false},
      {ePLATFORMPART::IncomeClassificationDocument, "classificationMark", "abc", false},
      // dates and times as the schema reads them
      {ePLATFORMPART::Header, "dispatchTime", "24:00:00", true},
      {ePLATFORMPART::Header, "issueDate", "2024-05-02+02:00", true},
      {ePLATFORMPART::Dienergia, "applicationDate", "2024/05/01", false},
  };
  for (const auto& r : rows) {
    const sPLATFORMELEMENT* e = PlatformPartElement(r.part, r.element);
    // ASSERT, because the next line dereferences the element. A name the part does not hold ends
    // the whole test here, with the rows after it unjudged, so a misspelt row must be put right
    // before the others say anything.
    ASSERT_NE(e, nullptr) << r.element;
    // An empty fault means the value is taken. The value is printed in quotes because several rows
    // differ by a blank alone.
    EXPECT_EQ(PlatformElementFault(*e, r.value).empty(), r.taken) << r.element << " \"" << r.value << "\"";
  }
}

// The schema's elements and none besides, part by part; a path below the invoice finds its element.
TEST(PlatformRulesTest, EachPartHoldsTheSchemasElements) {
  const struct {
    // A path may number a repeated element or leave the number out, and may carry a namespace
    // prefix: "paymentMethodDetails.2/tipAmount", "paymentMethodDetails/ECRToken/SessionNumber"
    // and "incomeClassification.2/N1:id" each find their element. A path that goes on below a
    // plain value, such as "invoiceDetails/netValue/x", finds none.
    const char* path;
    bool found;
  } rows[] = {
      {"invoiceDeliveryStatus", true},
      {"downloadingInvoiceUrl", true},
      {"packingsDeclarations", true},
      {"deliveryLifecycle", true},
      {"otherTransportDetails", false},
      {"paymentMethods/paymentMethodDetails.2/tipAmount", true},
      {"paymentMethods/paymentMethodDetails/ECRToken/SessionNumber", true},
      {"paymentMethods/paymentMethodDetails/ProvidersSignature/Signature", true},
      {"invoiceHeader/otherCorrelatedEntities.1/entityData/address/city", true},
      {"invoiceHeader/otherDeliveryNoteHeader/startShippingBranch", true},
      {"invoiceDetails.3/dienergia/shipId", true},
      {"invoiceDetails.3/incomeClassification.2/N1:id", true},
      {"invoiceSummary/expensesClassification/ecls:vatCategory", true},
      {"taxesTotals/taxes.2/underlyingValue", true},
      {"invoiceHeader/otherTransportDetails", false},
      {"invoiceDetails/netValue/x", false},
      {"issuer/phone", false},
  };
  // Null is the answer for a path that leads to no element, so the pointer must be tested before
  // it is used, as the rows that expect false show.
  for (const auto& r : rows) EXPECT_EQ(PlatformElementAt(r.path) != nullptr, r.found) << r.path;
  // A part's elements are the schema's, in its order.
  std::vector<std::string> payment;
  for (const sPLATFORMELEMENT& e : PlatformPartElements(ePLATFORMPART::Payment)) payment.push_back(e.name);
  // The vectors are compared place by place, so an element added, dropped or moved within the
  // payment part fails here, even where each name is still known. The order matters because an XML
  // schema's sequence fixes the order in which the elements may stand.
  EXPECT_EQ(payment, (std::vector<std::string>{"type", "amount", "paymentMethodInfo", "tipAmount", "transactionId", "tid",
                                               "ProvidersSignature", "ECRToken"}));
}

TEST(PlatformRulesTest, CodesAreTheSchemasListsAndRanges) {
  const struct {
    // The list is named directly here, without going through a part and an element, so these rows
    // hold the lists themselves. Each range is tried at its last code and one past it: 20 and 21
    // for the purpose of movement, 8 and 9 for the payment method, 13 and 14 for the special
    // category.
    ePLATFORMCODE list;
    const char* code;
    // An empty code belongs to neither of the two lists tried with one. A document with an empty
    // classification type is still taken further down, because the builder leaves that element out
    // and the list is never asked.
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
      {ePLATFORMCODE::RecType, "1", true},
      {ePLATFORMCODE::RecType, "7", true},
      {ePLATFORMCODE::RecType, "8", false},
      {ePLATFORMCODE::RecType, "0", false},
      {ePLATFORMCODE::ReverseDeliveryNotePurpose, "1", true},
      {ePLATFORMCODE::ReverseDeliveryNotePurpose, "5", true},
      {ePLATFORMCODE::ReverseDeliveryNotePurpose, "6", false},
      {ePLATFORMCODE::ReverseDeliveryNotePurpose, "0", false},
  };
  // The list is an enum class, which has no stream output of its own, so it is cast to its number
  // for the message.
  for (const auto& r : rows) EXPECT_EQ(IsPlatformCode(r.list, r.code), r.taken) << static_cast<int>(r.list) << " " << r.code;
  // No type must carry a payment; a delivery document carries none.
  for (const char* type : {"1.1", "2.1", "5.1", "6.1", "8.1", "11.1", "17.1", "9.1", "9.3", "10.1"})
    EXPECT_FALSE(PaymentsOfType(type).required) << type;
  // The two answers are separate: required says a document without a payment is refused, carries
  // says a payment may stand at all. For 17.1 required is false and carries is true, so its
  // payment is optional; for 9.1 both are false, so it has none.
  EXPECT_TRUE(PaymentsOfType("17.1").carries);
  EXPECT_FALSE(PaymentsOfType("9.1").carries);
  EXPECT_FALSE(PaymentsOfType("10.2").carries);
}

// Every way of rounding a line's VAT passes; a VAT no rounding of its category's rate gives does not.
TEST(PlatformRulesTest, ALinesVatIsOneSomeRoundingOfItsRateGives) {
  const struct {
    const char* what;
    // Both amounts are whole cents, so 721 is 7.21. Whole numbers keep the expected amounts exact,
    // where a binary fraction could not hold a value such as 0.24.
    long long net, vat;
    // The category chooses the rate. As the rows use them, 1 is 24%, 2 is 13%, 3 is 6%, 4 is 17%,
    // 5 is 9% and 7 has no VAT. The number is not the rate's rank, so 240 on 1000 is right under
    // category 1 and refused under category 2.
    int category;
    // The quantity is text as a document writes it, and may have decimals; empty means it was not
    // given. It lets VAT rounded per unit be recognised: 500 items of 0.02 have 0.0048 VAT each,
    // rounded to 0.00, so no VAT on 10.00 is taken with the quantity and refused without it.
    const char* quantity;
    // Seven items of 1.03 show the margin. The VAT of one is 0.2472, rounded to 0.25, which makes
    // 1.75 for seven, while 24% of 7.21 is 1.73. Both ways of rounding are proper, so the two
    // cents between them must not refuse the line, with or without its quantity.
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
  // Without a quantity the margin has an end. 100 items of 0.41 at 6% carry 0.02 each, 2.00 in
  // place of 2.46, and that gap of 0.46 is taken. 200 items of 0.40 carry 4.00 in place of 4.80,
  // and that gap of 0.80 needs the quantity. Widening the margin to let the second pass would also
  // loosen the check for lines that were never rounded per unit.
  for (const auto& r : rows) {
    // A large quantity must not simply widen the margin by half a cent a unit. For 1,000,000 units
    // of 0.01 that would be 5,000.00, more than the whole 2,400.00 of VAT, and a VAT of 1,000.00
    // would pass. One unit's VAT is 0.0024, which rounds to 0.00, so a total of 0.00 is taken and
    // 1,000.00 refused. Category 7 leaves no margin either: 4,000.00 on a million units is
    // refused.
    const std::string fault = VatPlausibilityFault(r.net, r.vat, r.category, r.quantity);
    EXPECT_EQ(fault.empty(), r.plausible) << r.what << ": " << fault;
  }
  // The whole text is held here, because the check of a document builds its line's fault from the
  // same facts: the amount, the category, its rate and the net. The cents come out as amounts with
  // two decimals, 50 as 0.50 and 1000 as 10.00.
  EXPECT_EQ(VatPlausibilityFault(1000, 50, 1, ""), "VAT 0.50 is not a VAT of category 1 (24%) on 10.00");
}

// A slot states its part's rate: the part keeps it, in the table the company's VAT class and the amounts give
// the document, or the document is refused with the part no rounding explains.
TEST(PlatformRulesTest, EachSlotKeepsItsRateInTheTableItsClassGives) {
  const struct {
    const char* what;
    // The class says which rates a slot may stand for. Slot 2 is 13% for class 0 and 9% for class
    // 4; class 2 may use either table, and there the amounts decide: 90 on 1000 in slot 2 gives
    // category 5, and 240 on 1000 in slot 3 gives category 1.
    int vatClass;
    std::vector<std::pair<long long, long long>> slots;  // net and VAT (cents) of slots 1-5; {0, 0}: none
    // The slot comes before the nearest rate. 2.00 on 41.00 is 4.88%, nearer to 4% than to 6%, yet
    // slot 1 of class 0 gives category 3 (6%), since 100 items of 0.41 rounded one by one explain
    // it. The same amounts under class 1 give category 6 (4%). Choosing by nearness would file the
    // first part under a rate the company does not use.
    std::vector<int> categories;                          // of the parts, in slot order
    // A refused document still has its categories, so both columns are expected in each row. The
    // swapped nets, 0.60 on 50.00 and 12.00 on 10.00, keep categories 3 and 1 from their slots,
    // and it is the fault that stops them.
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
    // The slot's number is its place in the row, counted from 1, so an empty slot is passed over
    // without moving the ones after it: with {0, 0} in fourth place the fifth part is still slot
    // 5. A slot is empty when both amounts are zero; VAT of 1.00 on no net is kept as a part and
    // gets category 8.
    for (std::size_t k = 0; k < r.slots.size(); ++k)
      if (r.slots[k].first != 0 || r.slots[k].second != 0)
        parts.push_back({static_cast<int>(k) + 1, r.slots[k].first, r.slots[k].second});
    // The call writes each part's category into the vector it is given and returns the fault apart
    // from it, so the categories must be read after the call. They are compared in slot order,
    // which the loop above keeps.
    const std::string fault = SlotVatCategories(parts, r.vatClass);
    std::vector<int> categories;
    for (const sSLOTVAT& p : parts) categories.push_back(p.category);
    // The categories are compared before the verdict and for refused rows as well, so a part put
    // into the wrong table shows up even when the document would be refused anyway.
    EXPECT_EQ(categories, r.categories) << r.what;
    EXPECT_EQ(fault.empty(), r.taken) << r.what << ": " << fault;
  }
  // A class's label's second letter, for its receipts and invoices alike.
  const int tables[5] = {1, 2, 3, 1, 2};
  // Read with the rows above, 1 is the mainland's table, 2 the islands' and 3 both together.
  // Classes 0 and 3 share the first and classes 1 and 4 the second, so a class's number must not
  // be taken for its table.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(VatClassTables(c), tables[c]) << c;
}

std::string Xml(const PropertyMap& props) {
  std::ostringstream out;
  EXPECT_TRUE(BuildRecordXml(1, props, out));
  return out.str();
}

// The ready receipt with the changes put in; nullopt: the property is removed.
PropertyMap ReceiptWith(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  // Each call starts from a new ready receipt, so no row sees the changes of another. The changes
  // are put in as the row lists them, and for a path named twice the last one counts.
  PropertyMap props = PlatformReadyReceipt();
  for (const auto& [path, value] : changes) {
    // An empty string and nullopt are different changes. The empty string stays in the record as a
    // property without text, and nullopt takes the property away: an empty classification category
    // gives "category is empty", a removed one "has no category".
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
    // The text is looked for inside the first fault, so a row can name the words that matter and
    // leave out the rest. Null is kept apart from an empty text because an empty text would be
    // found in any fault.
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
      // Every element of every part by its kind in the book.
      {"a delayed document's transmission failure", {{"transmissionFailure", "3"}}, nullptr},
      // A VAT-only expense classifies the net again: it shares nothing out.
      {"a line's expense of VAT alone", {{"invoiceDetails.1/expensesClassification.1/ecls:classificationType", "VAT_361"},
                                         {"invoiceDetails.1/expensesClassification.1/ecls:amount", "10.00"}},
       nullptr},
      {"a transmission failure of no code", {{"transmissionFailure", "5"}}, "transmissionFailure \"5\" is not in"},
      {"a cash payment with its tip", {{"paymentMethods/paymentMethodDetails.1/tipAmount", "1.00"}}, nullptr},
      {"a tip of three decimals", {{"paymentMethods/paymentMethodDetails.1/tipAmount", "1.234"}},
       "paymentMethods/paymentMethodDetails.1/tipAmount \"1.234\" is not an amount"},
      {"an ECR's token with its session", {{"paymentMethods/paymentMethodDetails.1/ECRToken/SigningAuthor", "ECR1"},
                                           {"paymentMethods/paymentMethodDetails.1/ECRToken/SessionNumber", "123456"}},
       nullptr},
      {"an ECR's token without its session", {{"paymentMethods/paymentMethodDetails.1/ECRToken/SigningAuthor", "ECR1"}},
       "ECRToken has no SessionNumber"},
      {"an element of no payment", {{"paymentMethods/paymentMethodDetails.1/discount", "1.00"}}, "is not the platform's"},
      {"line type 9", {{"invoiceDetails.1/recType", "9"}}, "recType \"9\" is not in the platform's list"},
      {"a reverse delivery note of purpose 6", {{"invoiceHeader/reverseDeliveryNote", "true"},
                                                {"invoiceHeader/reverseDeliveryNotePurpose", "6"}},
       "reverseDeliveryNotePurpose \"6\" is not in"},
      {"line number 4294967297", {{"invoiceDetails.2/lineNumber", "4294967297"}}, "lineNumber \"4294967297\" is not"},
      {"issuer branch 2147483648", {{"issuer/branch", "2147483648"}}, "issuer/branch \"2147483648\" is not"},
      {"issuer branch 1234567890", {{"issuer/branch", "1234567890"}}, nullptr},
      {"issuer country \"GR \"", {{"issuer/country", "GR "}}, "issuer/country \"GR \" is not in the platform's list"},
      {"a counterpart without its branch", {{"counterpart/vatNumber", "123456783"}, {"counterpart/country", "GR"}},
       "counterpart has no branch"},
      {"a dispatch at the day's end", {{"invoiceHeader/dispatchDate", "2024-05-02"},
                                       {"invoiceHeader/dispatchTime", "24:00:00"}}, nullptr},
      {"an other correlated entity of type 7",
       {{"invoiceHeader/otherCorrelatedEntities.1/type", "7"},
        {"invoiceHeader/otherCorrelatedEntities.1/entityData/vatNumber", "893151200"},
        {"invoiceHeader/otherCorrelatedEntities.1/entityData/country", "GR"},
        {"invoiceHeader/otherCorrelatedEntities.1/entityData/branch", "0"}},
       "otherCorrelatedEntities.1/type \"7\" is not in"},
      {"an other correlated entity without its data", {{"invoiceHeader/otherCorrelatedEntities.1/type", "1"}},
       "has no entityData"},
      {"dienergia as the platform takes it", {{"invoiceDetails.1/dienergia/applicationId", "X1"},
                                              {"invoiceDetails.1/dienergia/applicationDate", "2024-05-01"},
                                              {"invoiceDetails.1/dienergia/shipId", "S1"}},
       nullptr},
      {"dienergia stored under the editor's earlier spelling of the ship",
       {{"invoiceDetails.1/dienergia/applicationId", "X1"},
        {"invoiceDetails.1/dienergia/applicationDate", "2024-05-01"},
        {"invoiceDetails.1/dienergia/shipID", "S1"}},
       nullptr},
      {"dienergia without its date", {{"invoiceDetails.1/dienergia/applicationId", "X1"},
                                      {"invoiceDetails.1/dienergia/shipId", "S1"}},
       "dienergia has no applicationDate"},
      {"taxes of a tax type 6", {{"taxesTotals/taxes.1/taxType", "6"}, {"taxesTotals/taxes.1/taxAmount", "0.00"}},
       "taxType \"6\" is not in"},
      {"taxes of three decimals", {{"taxesTotals/taxes.1/taxType", "1"}, {"taxesTotals/taxes.1/taxAmount", "0.001"}},
       "taxAmount \"0.001\" is not an amount"},
      {"a classification id 200", {{"invoiceDetails.1/incomeClassification.1/N1:id", "200"}}, "id \"200\" is not"},
      {"an element the platform does not have", {{"otherTransportDetails/vehicleNumber", "ABC1234"}},
       "the element otherTransportDetails is not the platform's"},
      {"an element in the summary the platform does not have", {{"invoiceSummary/totalTipAmount", "1.00"}},
       "the element invoiceSummary/totalTipAmount is not the platform's"},
      {"a document without lines", [] {
         std::vector<std::pair<std::string, std::optional<std::string>>> changes;
         // The lines and payments are taken from the receipt itself, so the row still empties the
         // document when the receipt gains a property. A path that begins with one of the two
         // names is removed; rfind with position 0 looks at the beginning alone.
         for (const auto& [path, value] : PlatformReadyReceipt())
           if (path.rfind("invoiceDetails", 0) == 0 || path.rfind("paymentMethods", 0) == 0) changes.emplace_back(path, std::nullopt);
         // With the lines and payments gone the totals must be zero too. The old totals would
         // disagree with a document that has no lines, and that could be reported ahead of the
         // missing line.
         for (const char* total : {"invoiceSummary/totalNetValue", "invoiceSummary/totalVatAmount", "invoiceSummary/totalGrossValue"})
           changes.emplace_back(total, "0.00");
         // The function is called where it stands, while the table is being built, so the row
         // holds a plain list of changes like the others.
         return changes;
       }(), "the document has no line"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const PropertyMap props = ReceiptWith(r.changes);
    const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
    const std::string xml = Xml(props);
    const auto breaches = doc_rules::JudgePlatformXml(xml);
    if (r.fault == nullptr) {
      // The message reads the first fault, which is there whenever it is needed: a streamed
      // message is worked out when the expectation fails, and this one fails when the list is not
      // empty.
      EXPECT_TRUE(faults.empty()) << faults.front().english;
      EXPECT_EQ(doc_rules::BreachText(breaches), "");
      // An empty type must be left out of the XML altogether. An element without text would be a
      // code outside the list, so the row with an empty classification type depends on this, and
      // the other taken rows are held to it too.
      EXPECT_EQ(xml.find("<N1:classificationType></N1:classificationType>"), std::string::npos) << xml;
      continue;
    }
    // ASSERT guards the calls to front() below, which are undefined on an empty list. It leaves
    // the whole test, so the rows after a document that was wrongly taken are not judged in that
    // run.
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().english.find(r.fault), std::string::npos) << faults.front().english;
    EXPECT_FALSE(faults.front().greek.empty());
    // The single fault is the first of the list in its English form. Callers of either function so
    // see the same reason, and a change in the order of the checks changes both.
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
  // The prefixes end in "N1:", so a row adds the bare element's name. s1 and s2 are the summary's
  // first and second classification; line2 gives the second line a classification of its own,
  // which brings its 5.00 into the sums.
  const std::string s1 = "invoiceSummary/incomeClassification.1/N1:", s2 = "invoiceSummary/incomeClassification.2/N1:";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    // The whole text is compared here, not a part of it, because the two amounts in it are the
    // point: first what the summary states for a type and category, then what the lines add up to.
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
    // The amounts are summed by type and category before they are compared. 6.00 and 4.00 under
    // one category make the lines' 10.00 and are taken, while 10.01 is refused, for a cent is no
    // rounding here. With the second line moved to category1_3, a summary of 15.00 under
    // category1_2 is refused against the first line's 10.00.
    const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
    if (r.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << faults.front().english;
      continue;
    }
    ASSERT_FALSE(faults.empty());
    // This reason is the first one, and others may follow it, as the two faults below for a single
    // wrong category show.
    EXPECT_EQ(faults.front().english, r.fault);
  }
  PropertyMap props = PlatformReadyReceipt();
  props[s1 + "classificationType"] = "E3_561_003";
  // One wrong category is wrong on both sides. The summary has 10.00 under category1_1 where the
  // lines have nothing, and nothing under category1_2 where the lines have 10.00. Both are
  // reported, so a person sees where the amount stands and where it belongs.
  props[s1 + "classificationCategory"] = "category1_1";
  props[s1 + "amount"] = "10.00";
  const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
  // ASSERT, since both places are read below. The count also holds the rule that a pair found on
  // one side alone is compared with 0.00 and not passed over.
  ASSERT_EQ(faults.size(), 2u);
  // The Greek text writes its amounts with a decimal comma, 10,00, and leaves the codes as they
  // are. The fault for category1_1 comes before the one for category1_2, and the next line depends
  // on that order.
  EXPECT_EQ(faults[0].greek, "η σύνοψη: οι χαρακτηρισμοί εσόδων E3_561_003 / category1_1 10,00 δεν είναι των γραμμών 0,00");
  EXPECT_EQ(faults[1].greek, "η σύνοψη: οι χαρακτηρισμοί εσόδων E3_561_003 / category1_2 0,00 δεν είναι των γραμμών 10,00");
}

// The schema takes an issue date with a zone; the system keeps, compares and files by the day alone, so a
// document it builds has none.
TEST(PlatformRulesTest, AnIssueDateIsKeptAsTheDayAlone) {
  PropertyMap props = PlatformReadyReceipt();
  props["invoiceHeader/issueDate"] = "2024-05-02+02:00";
  // Here the check is stricter than the schema on purpose: the judge of dates takes this value and
  // the judge of days refuses it. This is why the case stands apart from the table above, whose
  // rows expect both sides to agree.
  EXPECT_EQ(DocumentFault(props), "issue date \"2024-05-02+02:00\" is not a date (YYYY-MM-DD)");
  EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(Xml(props))), "");
}

// Two faults are put into one receipt to hold their order, their number and their Greek form
// together. The order is the document's and not that of the changes: the header's date comes first
// although it is set last.
TEST(PlatformRulesTest, AFaultIsSaidInGreekForAPerson) {
  PropertyMap props = PlatformReadyReceipt();
  props["invoiceDetails.1/vatAmount"] = "0.50";
  props["invoiceSummary/totalVatAmount"] = "0.50";
  props["invoiceSummary/totalGrossValue"] = "15.50";
  // The payment and the totals follow the VAT, 15.00 net and 0.50 VAT making 15.50, so the sums
  // agree and the line's VAT is the one amount at fault. Otherwise the count of two below would
  // not hold.
  props["paymentMethods/paymentMethodDetails.1/amount"] = "15.50";
  // A year this far ahead keeps the date after today whenever the test is run, since the check
  // compares it with the current day.
  props["invoiceHeader/issueDate"] = "2999-01-02";
  const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
  ASSERT_EQ(faults.size(), 2u);
  // Dates are turned round for a Greek reader, 2999-01-02 to 02/01/2999. Day and month are both
  // small here and differ, so a swap of the two would show.
  EXPECT_EQ(faults[0].greek, "η ημερομηνία έκδοσης 02/01/2999 είναι μετά τη σημερινή");
  EXPECT_EQ(faults[1].greek, "γραμμή 1: ο ΦΠΑ 0,50 δεν είναι ΦΠΑ της κατηγορίας 1 (24%) επί 10,00");
}

// A record holds an element that occurs once without its number: its values are judged as a numbered one's.
TEST(PlatformRulesTest, AnElementARecordHoldsOnceIsJudgedWithoutItsNumber) {
  PropertyMap props;
  // A second record is made with the same values under paths without a number. Two kinds of
  // element are renamed; the lines keep theirs, so
  // "invoiceDetails.1/incomeClassification.1/N1:amount" becomes
  // "invoiceDetails.1/incomeClassification/N1:amount".
  for (const auto& [path, value] : PlatformReadyReceipt()) {
    // The path is copied because a key cannot be changed in place. The three characters cut from
    // the end of each numbered name are the point, the 1 and the slash, and the slash is then put
    // back.
    std::string once = path;
    for (const std::string numbered : {"paymentMethodDetails.1/", "incomeClassification.1/"})
      if (const std::size_t at = once.find(numbered); at != std::string::npos)
        once.replace(at, numbered.size(), numbered.substr(0, numbered.size() - 3) + "/");
    props[once] = value;
  }
  // Without these two the test could pass for the wrong reason: if the receipt's paths changed and
  // nothing was renamed, the numbered elements would be judged as before. ASSERT stops it there.
  ASSERT_EQ(props.count("paymentMethods/paymentMethodDetails/amount"), 1u);
  ASSERT_EQ(props.count("invoiceDetails.1/incomeClassification/N1:amount"), 1u);
  // The renamed receipt must be taken first, so that the faults below can come from the changed
  // values and not from the missing numbers.
  EXPECT_EQ(DocumentFault(props), "");
  PropertyMap classified = props;
  classified["invoiceDetails.1/incomeClassification/N1:amount"] = "9.00";
  EXPECT_NE(DocumentFault(classified), "");
  // A new copy of the good record, so the payment is judged without the classification's fault,
  // which would satisfy the last line by itself. Code 99 lies outside the payment methods, which
  // end at 8.
  PropertyMap paid = props;
  paid["paymentMethods/paymentMethodDetails/type"] = "99";
  EXPECT_NE(DocumentFault(paid), "");
}

}  // namespace

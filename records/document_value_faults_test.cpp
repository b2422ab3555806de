// The values of a document judged as the intake judges a received one's, on a sound invoice changed one way at
// a time; whatever the judge names, the platform's stand-in refuses too, and what it lets pass, the stand-in
// takes.
#include "records/submission_checks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"

namespace {

// A 1.1 invoice of one line, classified, totalled and paid, as the platform takes it.
PropertyMap SoundInvoice() {
  // The figures agree with each other: 100.00 net and 24.00 VAT make the 124.00 that is both the
  // gross total and the payment, and both classifications carry the full 100.00. Keep them in step
  // when editing, because the first case expects neither judge to find anything here.
  return {{"issuer/vatNumber", "094019245"},
          {"issuer/country", "GR"},
          {"issuer/branch", "0"},
          {"counterpart/vatNumber", "145162313"},
          {"counterpart/country", "GR"},
          {"counterpart/branch", "0"},
          {"counterpart/name", "Πελάτης Α.Ε."},
          {"invoiceHeader/series", "A"},
          {"invoiceHeader/aa", "17"},
          {"invoiceHeader/issueDate", "2024-03-05"},
          {"invoiceHeader/invoiceType", "1.1"},
          {"invoiceHeader/currency", "EUR"},
          {"paymentMethods/paymentMethodDetails/type", "3"},
          {"paymentMethods/paymentMethodDetails/amount", "124.00"},
          {"invoiceDetails/lineNumber", "1"},
          {"invoiceDetails/netValue", "100.00"},
          {"invoiceDetails/vatCategory", "1"},
          {"invoiceDetails/vatAmount", "24.00"},
          {"invoiceDetails/incomeClassification/N1:classificationType", "E3_561_001"},
          {"invoiceDetails/incomeClassification/N1:classificationCategory", "category1_1"},
          {"invoiceDetails/incomeClassification/N1:amount", "100.00"},
          {"invoiceSummary/totalNetValue", "100.00"},
          {"invoiceSummary/totalVatAmount", "24.00"},
          {"invoiceSummary/totalWithheldAmount", "0.00"},
          {"invoiceSummary/totalFeesAmount", "0.00"},
          {"invoiceSummary/totalStampDutyAmount", "0.00"},
          {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
          {"invoiceSummary/totalDeductionsAmount", "0.00"},
          {"invoiceSummary/totalGrossValue", "124.00"},
          {"invoiceSummary/incomeClassification/N1:classificationType", "E3_561_001"},
          {"invoiceSummary/incomeClassification/N1:classificationCategory", "category1_1"},
          {"invoiceSummary/incomeClassification/N1:amount", "100.00"}};
}

// Gives the word that the expected texts below use for a fault. The switch has no default label,
// so a compiler that warns about unhandled enumerators can point at a newly added one; until it
// gets a case here it prints as "?".
const char* KindName(eVALUEFAULT fault) {
  switch (fault) {
    case eVALUEFAULT::Missing: return "Missing";
    case eVALUEFAULT::NotInList: return "NotInList";
    case eVALUEFAULT::VatNumber: return "VatNumber";
    case eVALUEFAULT::WithoutVatNumber: return "WithoutVatNumber";
    case eVALUEFAULT::TooLong: return "TooLong";
    case eVALUEFAULT::WrongLength: return "WrongLength";
    case eVALUEFAULT::NotDate: return "NotDate";
    case eVALUEFAULT::AfterToday: return "AfterToday";
    case eVALUEFAULT::NotTime: return "NotTime";
    case eVALUEFAULT::NotBoolean: return "NotBoolean";
    case eVALUEFAULT::NotWhole: return "NotWhole";
    case eVALUEFAULT::NotMark: return "NotMark";
    case eVALUEFAULT::NotRate: return "NotRate";
    case eVALUEFAULT::NotQuantity: return "NotQuantity";
  }
  return "?";
}

// Each case edits a fresh copy of the sound invoice, writes the faults found as short texts and
// compares them with the expected list. The same properties are then built into XML for the second
// judge, which only has to agree on whether anything is wrong, not on which path or kind.
TEST(DocumentValueFaults, EachValueAsTheIntakeJudgesItAndThePlatformWould) {
  using tPAIRS = std::vector<std::pair<std::string, std::string>>;
  // Four removals shared by the three lists below. They are entries with empty values, which the
  // loop turns into erasures.
  const tPAIRS noCounterpart = {{"counterpart/vatNumber", ""}, {"counterpart/country", ""},
                                {"counterpart/branch", ""}, {"counterpart/name", ""}};
  tPAIRS receiptWithStreet = noCounterpart;
  // Replaces type 1.1 of the sound invoice, under which the missing counterpart would itself be a
  // fault; with 11.1 only the street is reported.
  receiptWithStreet.push_back({"invoiceHeader/invoiceType", "11.1"});
  receiptWithStreet.push_back({"counterpart/address/street", "Ερμού 12"});
  tPAIRS receiptWithEmptyStreet = noCounterpart;
  receiptWithEmptyStreet.push_back({"invoiceHeader/invoiceType", "11.1"});
  // One space is not an empty string, so the street stays in the map while the values are judged,
  // and the case expects no fault for it.
  receiptWithEmptyStreet.push_back({"counterpart/address/street", " "});
  // The type stays 1.1 here, so the missing counterpart number is a fault and the invoice type is
  // named as its cause.
  tPAIRS invoiceWithoutCounterpart = noCounterpart;
  // Braces follow the member order: name, changes, expected faults. The expected faults must stand
  // in the order in which DocumentValueFaults returns them, as with dispatchTime before
  // movePurpose, whatever the order of the changes.
  const struct {
    const char* name;
    tPAIRS changes;  // an empty value removes the property; a blank one keeps it, empty
    std::vector<std::string> faults;  // path kind [because]
  } cases[] = {
      {"a sound invoice", {}, {}},
      {"a Greek VAT number with a wrong check digit", {{"counterpart/vatNumber", "145162314"}},
       {"counterpart/vatNumber VatNumber"}},
      {"a foreign VAT number", {{"counterpart/vatNumber", "CY10000001"}, {"counterpart/country", "CY"}}, {}},
      {"a street of a receipt without a counterpart", receiptWithStreet,
       {"counterpart/address/street WithoutVatNumber"}},
      {"an empty street of a receipt", receiptWithEmptyStreet, {}},
      {"an invoice without its counterpart", invoiceWithoutCounterpart,
       {"counterpart/vatNumber Missing invoiceHeader/invoiceType"}},
      {"a counterpart without branch and country", {{"counterpart/branch", ""}, {"counterpart/country", ""}},
       {"counterpart/branch Missing counterpart/vatNumber", "counterpart/country Missing counterpart/vatNumber"}},
      {"a country not of the list", {{"counterpart/country", "XX"}}, {"counterpart/country NotInList"}},
      {"a branch that is no number", {{"counterpart/branch", "A"}}, {"counterpart/branch NotWhole"}},
      {"a name too long", {{"counterpart/name", std::string(201, 'N')}}, {"counterpart/name TooLong 200"}},
      {"another currency without its rate", {{"invoiceHeader/currency", "USD"}},
       {"invoiceHeader/exchangeRate Missing invoiceHeader/currency"}},
      {"another currency with its rate",
       {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "1.0865"}},
       {}},
      {"a rate of 0", {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "0"}},
       {"invoiceHeader/exchangeRate NotRate"}},
      {"a currency not of the list", {{"invoiceHeader/currency", "ZZZ"}, {"invoiceHeader/exchangeRate", "1"}},
       {"invoiceHeader/currency NotInList"}},
      {"a day that does not exist", {{"invoiceHeader/issueDate", "2024-02-30"}}, {"invoiceHeader/issueDate NotDate"}},
      {"a date after today", {{"invoiceHeader/issueDate", "2099-01-05"}}, {"invoiceHeader/issueDate AfterToday"}},
      {"a type not of the list", {{"invoiceHeader/invoiceType", "1.9"}}, {"invoiceHeader/invoiceType NotInList"}},
      {"a header's code, time and flag",
       {{"invoiceHeader/movePurpose", "99"}, {"invoiceHeader/dispatchTime", "25:00:00"},
        {"invoiceHeader/selfPricing", "ναι"}},
       {"invoiceHeader/dispatchTime NotTime", "invoiceHeader/movePurpose NotInList",
        "invoiceHeader/selfPricing NotBoolean"}},
      {"a line without VAT and its exemption", {{"invoiceDetails/vatCategory", "7"}},
       {"invoiceDetails/vatExemptionCategory Missing invoiceDetails/vatCategory"}},
      {"a second line's unit and quantity",
       {{"invoiceDetails.2/measurementUnit", "99"}, {"invoiceDetails.2/quantity", "0"}},
       {"invoiceDetails.2/measurementUnit NotInList", "invoiceDetails.2/quantity NotQuantity"}},
      {"a classification's category", {{"invoiceSummary/incomeClassification/N1:classificationCategory", "category9"}},
       {"invoiceSummary/incomeClassification/N1:classificationCategory NotInList"}},
      {"a payment's type", {{"paymentMethods/paymentMethodDetails/type", "9"}},
       {"paymentMethods/paymentMethodDetails/type NotInList"}},
  };
  for (const auto& c : cases) {
    // All cases run through the same lines, so the name in the trace is what tells a failing case
    // from the others.
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps one case's changes from reaching the next.
    PropertyMap props = SoundInvoice();
    for (const auto& [path, value] : c.changes) {
      // Tests the length and not the content: "" removes the path, while " " falls to the other
      // branch. There the index operator replaces an existing value or adds a new path, such as
      // the exchange rate that the sound invoice lacks.
      if (value.empty()) props.erase(path);
      else props[path] = value;
    }
    std::vector<std::string> found;
    // The judging comes before blank values are dropped, so that the judge itself meets them.
    for (const sVALUEFAULT& f : DocumentValueFaults(props)) {
      std::string text = f.path + " " + KindName(f.fault);
      // A limit of 0 is left out of the text. The name of 201 letters gives "counterpart/name
      // TooLong 200", the limit standing after the kind and before any cause.
      if (f.limit) text += " " + std::to_string(f.limit);
      if (!f.because.empty()) text += " " + f.because;
      found.push_back(text);
    }
    // Compares the whole lists, so a surplus fault, a lacking one or a different order fails.
    // Being an EXPECT, it lets the case go on to the second judge.
    EXPECT_EQ(found, c.faults);
    // The platform's stand-in agrees: it refuses what is named, and takes a document with nothing named.
    // As the record would be stored: a blank value is no property.
    std::erase_if(props, [](const auto& p) { return p.second.find_first_not_of(' ') == std::string::npos; });
    // From here props has no blank values, so the receipt with the empty street is built as if the
    // street had never been given.
    std::ostringstream xml;
    // A failed build ends the whole test, not just this case, since ASSERT returns from the
    // function.
    ASSERT_TRUE(BuildRecordXml(1, props, xml));
    const std::string breaches = doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str()));
    // Two yes-or-no answers are compared: the country "XX" has one expected fault, so breaches
    // must hold some text, and for the sound invoice it must be empty. The breaches are printed on
    // a mismatch.
    EXPECT_EQ(breaches.empty(), c.faults.empty()) << breaches;
  }
}

}  // namespace

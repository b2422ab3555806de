// The provider document: the record's stored platform XML turned into the provider's JSON through fixed
// field tables, with the identifier, delayed-process code, payment rule and the extras of provider_extras.h.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "data/json_writer.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "records/code_lists.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/platform_texts.h"
#include "records/profiles.h"
#include "records/record_model.h"
#include "records/submission_checks.h"
#include "records/written_amount.h"
#include "records/xml_builder.h"
#include "transmission/provider_client.h"
#include "transmission/provider_extras.h"

namespace {

enum : int {
  kText = 0,
  kInteger = 1,
  kNumber = 2,
  kCodeOrNothing = 3,
  // Written only when the element is there: the line's further values, each under the platform's name.
  kTextIfThere = 4,
  kIntegerIfThere = 5,
  kNumberIfThere = 6,
  kBooleanIfThere = 7,
  // A mark of the platform, written as the number it is.
  kMarkIfThere = 8,
};

const sJSONFIELD kIssuerFields[] = {
    {kInteger, "branch", nullptr, nullptr},
    {kText, "country", nullptr, nullptr},
    {kText, "vatNumber", nullptr, nullptr},
};
const sJSONFIELD kPartyAddressFields[] = {
    {kText, "street", nullptr, nullptr},
    {kText, "number", "streetNumber", nullptr},
    {kText, "postalCode", nullptr, nullptr},
    {kText, "city", nullptr, nullptr},
};
const sJSONFIELD kCounterpartFields[] = {
    {kInteger, "branch", nullptr, nullptr},
    {kText, "country", nullptr, nullptr},
    {kText, "vatNumber", nullptr, nullptr},
    {kText, "name", nullptr, nullptr},
};
const sJSONFIELD kHeaderFields[] = {
    {kText, "aa", nullptr, nullptr},
    {kText, "series", nullptr, nullptr},
    {kText, "issueDate", nullptr, nullptr},
    {kText, "invoiceType", nullptr, nullptr},
    {kText, "currency", nullptr, nullptr},
    {kInteger, "movePurpose", nullptr, nullptr},
    {kText, "otherMovePurposeTitle", nullptr, nullptr},
    {kText, "invoiceTypeUbl", nullptr, "0:invoiceType"},
};
// The header's further elements of the platform, carried under its names as the record holds them: the
// rate to EUR of a document in another currency, a self-billing or a credit note's invoice, the dispatch.
const sJSONFIELD kHeaderMoreFields[] = {
    {kNumberIfThere, "exchangeRate", nullptr, nullptr},
    {kBooleanIfThere, "vatPaymentSuspension", nullptr, nullptr},
    {kMarkIfThere, "correlatedInvoices", nullptr, nullptr},
    {kBooleanIfThere, "selfPricing", nullptr, nullptr},
    {kTextIfThere, "dispatchDate", nullptr, nullptr},
    {kTextIfThere, "dispatchTime", nullptr, nullptr},
    {kTextIfThere, "vehicleNumber", nullptr, nullptr},
    {kBooleanIfThere, "fuelInvoice", nullptr, nullptr},
    {kIntegerIfThere, "specialInvoiceCategory", nullptr, nullptr},
    {kIntegerIfThere, "invoiceVariationType", nullptr, nullptr},
    {kBooleanIfThere, "thirdPartyCollection", nullptr, nullptr},
    {kMarkIfThere, "multipleConnectedMarks", nullptr, nullptr},
    {kTextIfThere, "tableAA", nullptr, nullptr},
    {kBooleanIfThere, "totalCancelDeliveryOrders", nullptr, nullptr},
    {kBooleanIfThere, "reverseDeliveryNote", nullptr, nullptr},
    {kIntegerIfThere, "reverseDeliveryNotePurpose", nullptr, nullptr},
    {kBooleanIfThere, "toWeigh", nullptr, nullptr},
};
// Header elements the provider's document has no place for.
constexpr const char* kHeaderNotCarried[] = {"otherCorrelatedEntities"};
const sJSONFIELD kDeliveryAddressFields[] = {
    {kText, "street", nullptr, nullptr},
    {kText, "number", nullptr, nullptr},
    {kText, "postalCode", nullptr, nullptr},
    {kText, "city", nullptr, nullptr},
};
const sJSONFIELD kLineFields[] = {
    {kInteger, "lineNumber", nullptr, nullptr},
    {kInteger, "recType", nullptr, nullptr},
    {kNumber, "quantity", nullptr, nullptr},
    {kText, "itemDescr", "entityName", nullptr},
    {kNumber, "netValue", nullptr, nullptr},
    {kInteger, "vatCategory", nullptr, nullptr},
    {kInteger, "vatExemptionCategory", "vatExemption", nullptr},
    {kNumber, "vatAmount", nullptr, nullptr},
    // The platform has no unit 0: a line without a unit goes without one.
    {kCodeOrNothing, "measurementUnit", nullptr, nullptr},
    {kText, "lineComments", nullptr, nullptr},
    {kText, "vatCategoryUbl", nullptr, "2:vatCategory"},
    {kText, "measurementUnitUbl", nullptr, "1:measurementUnit"},
};
// The line's further elements of the platform, carried as the record holds them.
const sJSONFIELD kLineMoreFields[] = {
    {kTextIfThere, "TaricNo", nullptr, nullptr},
    {kIntegerIfThere, "fuelCode", nullptr, nullptr},
    {kIntegerIfThere, "invoiceDetailType", nullptr, nullptr},
    {kBooleanIfThere, "discountOption", nullptr, nullptr},
    {kNumberIfThere, "quantity15", nullptr, nullptr},
    {kIntegerIfThere, "otherMeasurementUnitQuantity", nullptr, nullptr},
    {kTextIfThere, "otherMeasurementUnitTitle", nullptr, nullptr},
    {kBooleanIfThere, "notVAT195", nullptr, nullptr},
    {kIntegerIfThere, "movePurposeLine", nullptr, nullptr},
    {kTextIfThere, "otherMovePurposeLineTitle", nullptr, nullptr},
};
// Line elements the provider's document has no place for.
constexpr const char* kLineNotCarried[] = {"dienergia", "withheldPercentCategory", "stampDutyPercentCategory",
                                            "feesPercentCategory", "otherTaxesPercentCategory"};
// Line amounts it has no place for either: only a zero one goes without saying so.
constexpr const char* kLineAmountsNotCarried[] = {"withheldAmount", "stampDutyAmount", "feesAmount", "otherTaxesAmount",
                                                  "deductionsAmount"};
const sJSONFIELD kClassificationFields[] = {
    {kText, "N1:classificationCategory", "classificationCategory", nullptr},
    {kText, "N1:classificationType", "classificationType", nullptr},
};
const sJSONFIELD kSummaryFields[] = {
    {kNumber, "totalGrossValue", "totalValue", nullptr},
};

// Names every element as the document is read below, by what its namespace is, whatever prefix the text
// used: the invoice's own elements by their local names, classifications under "N1:" and "ecls:". An
// element of any other namespace, or of none, is no part of the platform's document.
std::string NameByNamespace(pugi::xml_node node) {
  std::vector<std::pair<pugi::xml_node, std::string>> renamed;
  for (pugi::xml_node n = node; n;) {
    if (n.type() == pugi::node_element) {
      const std::string ns = XmlNamespaceOf(n);
      const std::string local = XmlLocalName(n);
      if (ns == kOstrelInvoiceNs) renamed.emplace_back(n, local);
      else if (ns == kOstrelIncomeNs) renamed.emplace_back(n, "N1:" + local);
      else if (ns == kOstrelExpensesNs) renamed.emplace_back(n, "ecls:" + local);
      else return "the element " + LogSafe(n.name(), 60) + " is of no namespace of the platform (" + LogSafe(ns, 80) + ")";
    }
    // Depth first, every element once.
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  // Names are changed after the walk: a name read later still finds its prefix's declaration.
  for (auto& [n, name] : renamed) n.set_name(name.c_str());
  return std::string();
}

// The children each part of the platform's invoice may have, by the name of the element that holds them:
// the rule book's parts, a classification's under its prefix. The system's own elements besides.
const std::map<std::string, std::map<std::string, const sPLATFORMELEMENT*>>& PlatformParts() {
  static const auto parts = [] {
    std::map<std::string, std::map<std::string, const sPLATFORMELEMENT*>> made;
    const auto add = [&made](const auto& self, const std::string& holder, ePLATFORMPART part) -> void {
      if (made.count(holder)) return;
      const char* prefix = part == ePLATFORMPART::IncomeClassification    ? "N1:"
                           : part == ePLATFORMPART::ExpenseClassification ? "ecls:"
                                                                          : "";
      auto& children = made[holder];
      for (const sPLATFORMELEMENT& e : PlatformPartElements(part)) {
        children[prefix + std::string(e.name)] = &e;
        // What the schema holds without stating it here is not read.
        if (e.kind == ePLATFORMVALUE::Parts && e.part != ePLATFORMPART::Unstated) self(self, e.name, e.part);
      }
    };
    add(add, "invoice", ePLATFORMPART::Invoice);
    return made;
  }();
  return parts;
}

bool SystemsOwn(const std::string& name) { return IsSystemsOwnElement(name); }

// The elements below a part, each the platform's and at most once unless it repeats; parts below it in
// their turn.
std::string FormFault(pugi::xml_node part, const std::string& label) {
  const auto form = PlatformParts().find(part.name());
  if (form == PlatformParts().end()) return std::string();  // a part the provider's document does not read
  std::set<std::string> seen;
  for (pugi::xml_node child : part.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string c = child.name();
    if (SystemsOwn(c)) continue;
    const auto e = form->second.find(c);
    if (e == form->second.end()) return label + ": the element " + LogSafe(c, 60) + " is not the platform's";
    if (!seen.insert(c).second && !e->second->repeats) return label + ": the element " + c + " is written twice";
    if (const std::string fault = FormFault(child, label + "/" + c); !fault.empty()) return fault;
  }
  return std::string();
}

// A boolean as the platform writes it; empty when it is none.
std::optional<bool> BooleanText(std::string_view text) {
  text = Trim(text);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

bool Digits(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An amount as the rule book takes it, in cents; with anyDecimals a quantity's digits and one point, its
// cents taken.
std::optional<long long> AmountCents(std::string_view text, bool anyDecimals = false) {
  text = Trim(text);
  if (!anyDecimals) return PlatformAmountCents(text);
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 15 || whole.find_first_not_of("0123456789") != std::string_view::npos ||
      (point != std::string_view::npos && fraction.empty()) ||
      fraction.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long cents = 0;
  for (const char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  if (fraction.size() >= 1) cents += (fraction[0] - '0') * 10;
  if (fraction.size() >= 2) cents += fraction[1] - '0';
  return cents;
}

// Where the provider's document would read the invoice otherwise than the platform reads it: numbers the
// fixed tables would take in part (a branch "A" as 0, "1173,07" as 1173.07), totals it leaves out, and
// amounts that do not add up, which the direct channel's platform refuses.
std::string ValuesFault(pugi::xml_node inv) {
  // Texts of other lengths than the platform takes, as the direct channel's platform refuses them.
  int line = 0;
  for (pugi::xml_node part : inv.children()) {
    const std::string name = part.name();
    if (name != "issuer" && name != "counterpart" && name != "invoiceHeader" && name != "invoiceDetails") continue;
    const std::string label = name == "invoiceDetails" ? "Line " + std::to_string(++line) : name;
    if (std::string fault = PlatformTextsFault(part, name, label + ": "); !fault.empty()) return fault;
  }
  for (const char* party : {"issuer", "counterpart"})
    if (const pugi::xml_node p = inv.child(party); p && p.child("branch") && !Digits(Trim(p.child_value("branch"))))
      return std::string(party) + ": branch \"" + LogSafe(p.child_value("branch")) + "\" is not a branch number";
  const pugi::xml_node header = inv.child("invoiceHeader");
  if (header.child("movePurpose") && !Digits(Trim(header.child_value("movePurpose"))))
    return "Header: movePurpose \"" + LogSafe(header.child_value("movePurpose")) + "\" is not a number";
  if (header.child("exchangeRate"))
    if (const std::string fault = ExchangeRateTextFault(header.child_value("exchangeRate")); !fault.empty())
      return "Header: exchangeRate \"" + LogSafe(header.child_value("exchangeRate")) + "\" " + fault;
  for (const char* flag : {"vatPaymentSuspension", "selfPricing", "fuelInvoice", "thirdPartyCollection",
                           "totalCancelDeliveryOrders", "reverseDeliveryNote", "toWeigh"})
    if (header.child(flag) && !BooleanText(header.child_value(flag)))
      return std::string("Header: ") + flag + " \"" + LogSafe(header.child_value(flag)) + "\" is not true or false";
  for (const char* code : {"specialInvoiceCategory", "invoiceVariationType", "reverseDeliveryNotePurpose"})
    if (header.child(code) && !Digits(Trim(header.child_value(code))))
      return std::string("Header: ") + code + " \"" + LogSafe(header.child_value(code)) + "\" is not a number";
  for (const char* marks : {"correlatedInvoices", "multipleConnectedMarks"}) {
    const auto count = std::distance(header.children(marks).begin(), header.children(marks).end());
    if (count > 1)
      return std::string("Header: ") + std::to_string(count) + " " + marks +
             ", where the provider's document carries one: send it directly to the platform";
    const std::string mark(Trim(header.child_value(marks)));
    if (count == 1 && !IsPlatformMark(mark))
      return std::string("Header: ") + marks + " \"" + LogSafe(header.child_value(marks)) + "\" is not a mark";
  }
  for (const char* element : kHeaderNotCarried)
    if (header.child(element))
      return std::string("Header: the provider's document cannot carry its ") + element +
             ": send it directly to the platform";
  const pugi::xml_node deliveryHeader = header.child("otherDeliveryNoteHeader");
  for (const char* branch : {"startShippingBranch", "completeShippingBranch"})
    if (deliveryHeader.child(branch) && !Digits(Trim(deliveryHeader.child_value(branch))))
      return std::string("Header: ") + branch + " \"" + LogSafe(deliveryHeader.child_value(branch)) +
             "\" is not a branch number";
  long long net = 0, vat = 0;
  int n = 0;
  for (pugi::xml_node line : inv.children("invoiceDetails")) {
    const std::string label = "Line " + std::to_string(++n) + ": ";
    for (const char* code : {"lineNumber", "recType", "vatCategory", "vatExemptionCategory", "measurementUnit",
                             "fuelCode", "invoiceDetailType", "otherMeasurementUnitQuantity", "movePurposeLine"})
      if (line.child(code) && !Digits(Trim(line.child_value(code))))
        return label + code + " \"" + LogSafe(line.child_value(code)) + "\" is not a number";
    for (const char* quantity : {"quantity", "quantity15"})
      if (line.child(quantity) && !AmountCents(line.child_value(quantity), true))
        return label + quantity + " \"" + LogSafe(line.child_value(quantity)) + "\" is not a quantity";
    for (const char* flag : {"discountOption", "notVAT195"})
      if (line.child(flag) && !BooleanText(line.child_value(flag)))
        return label + flag + " \"" + LogSafe(line.child_value(flag)) + "\" is not true or false";
    for (const char* element : kLineNotCarried)
      if (line.child(element))
        return label + "the provider's document cannot carry its " + element + ": send it directly to the platform";
    for (const char* element : kLineAmountsNotCarried)
      if (line.child(element) && AmountCents(line.child_value(element)).value_or(1) != 0)
        return label + "the provider's document cannot carry its " + element + " \"" +
               LogSafe(line.child_value(element)) + "\": send it directly to the platform";
    // A line without a value is the platform's to refuse: the provider's document carries it as zero.
    const auto lineNet = line.child("netValue") ? AmountCents(line.child_value("netValue")) : 0LL;
    const auto lineVat = line.child("vatAmount") ? AmountCents(line.child_value("vatAmount")) : 0LL;
    if (!lineNet) return label + "netValue \"" + LogSafe(line.child_value("netValue")) + "\" is not an amount";
    if (!lineVat) return label + "vatAmount \"" + LogSafe(line.child_value("vatAmount")) + "\" is not an amount";
    net += *lineNet;
    vat += *lineVat;
    long long classified = 0;
    bool any = false;
    for (pugi::xml_node c : line.children("incomeClassification")) {
      if (Trim(c.child_value("N1:classificationCategory")).empty())
        return label + "an income classification without its category";
      const auto amount = AmountCents(c.child_value("N1:amount"));
      if (!amount) return label + "an income classification without its amount";
      classified += *amount;
      any = true;
    }
    if (any && classified != *lineNet)
      return label + "income classifications " + Money(classified / 100.0) + " differ from the net " +
             Money(*lineNet / 100.0);
  }
  // The totals the provider's document leaves out: a summary with any of them has them all, and they add
  // up to the lines and the gross value; a withheld amount, fees, stamp duty, other taxes or deductions
  // it cannot carry at all.
  const pugi::xml_node summary = inv.child("invoiceSummary");
  if (!summary) return std::string();  // said where the summary is read
  long long totals[8] = {};
  const char* const names[8] = {"totalNetValue",         "totalVatAmount",        "totalWithheldAmount",
                                "totalFeesAmount",       "totalStampDutyAmount",  "totalOtherTaxesAmount",
                                "totalDeductionsAmount", "totalGrossValue"};
  bool parts = false;
  for (int i = 0; i < 7; ++i) parts = parts || summary.child(names[i]);
  for (int i = 0; i < 8; ++i) {
    if (!summary.child(names[i])) {
      if (parts || i == 7) return std::string("Summary has no ") + names[i];
      continue;
    }
    const auto cents = AmountCents(summary.child_value(names[i]));
    if (!cents)
      return std::string("Summary: ") + names[i] + " \"" + LogSafe(summary.child_value(names[i])) + "\" is not an amount";
    totals[i] = *cents;
  }
  for (int i = 2; i < 7; ++i)
    if (totals[i] != 0)
      return std::string("Summary: ") + names[i] + " " + Money(totals[i] / 100.0) +
             ", which the provider's document cannot carry: send it directly to the platform";
  if (parts) {
    if (n > 0 && (totals[0] != net || totals[1] != vat))
      return "the lines' net " + Money(net / 100.0) + " and VAT " + Money(vat / 100.0) + " differ from the totals " +
             Money(totals[0] / 100.0) + " and " + Money(totals[1] / 100.0);
    if (totals[7] != totals[0] + totals[1])
      return "Summary: totalGrossValue " + Money(totals[7] / 100.0) + " differs from the totals' " +
             Money((totals[0] + totals[1]) / 100.0);
  }
  // The payments are read as they stand; what they leave of the gross, the provider's document gives the
  // cash-like one.
  int p = 0;
  for (pugi::xml_node d : inv.child("paymentMethods").children("paymentMethodDetails")) {
    const std::string label = "Payment " + std::to_string(++p) + ": ";
    if (!Digits(Trim(d.child_value("type"))))
      return label + "type \"" + LogSafe(d.child_value("type")) + "\" is not a number";
    if (!AmountCents(d.child_value("amount")))
      return label + "amount \"" + LogSafe(d.child_value("amount")) + "\" is not an amount";
    // A tip, a terminal's or a signer's data the platform takes with a payment: the provider's payment has
    // a type and an amount, and a card's data only from the system's own elements.
    for (pugi::xml_node c : d.children())
      if (c.type() == pugi::node_element && std::string_view(c.name()) != "type" &&
          std::string_view(c.name()) != "amount" && !SystemsOwn(c.name()))
        return label + "the provider's document cannot carry its " + LogSafe(c.name(), 40) +
               ": send it directly to the platform";
  }
  return std::string();
}

// The amount's decimal text with exactly `decimals` decimals, rounded half up ("5" is "5.00"); empty for a
// text that is no amount of at least 0.
std::string FixedText(std::string_view text, int decimals) {
  sWRITTENAMOUNT amount;
  if (!ReadWrittenAmount(text, amount) || amount.units < 0) return std::string();
  return UnitsText(AmountAt(amount, decimals), decimals);
}

std::string CentsText(long long cents) { return UnitsText(cents, 2); }

// An amount of the document in cents, as it was judged before the document was made (0 when absent).
long long CentsOf(pugi::xml_node node, const char* child) { return AmountCents(node.child_value(child)).value_or(0); }

// The decimal text exactly as written, with at least `decimals` decimals (a quantity "2" is "2.000");
// empty for a text that is no amount of at least 0.
std::string ExactText(std::string_view text, int decimals) {
  sWRITTENAMOUNT amount;
  if (!ReadWrittenAmount(text, amount) || amount.units < 0) return std::string();
  if (amount.decimals > decimals) decimals = amount.decimals;
  return UnitsText(AmountAt(amount, decimals), decimals);
}

template <std::size_t N>
void AddFields(pugi::xml_node source, cJNODE& target, const sJSONFIELD (&rows)[N]) {
  cPAROCHOS::AddFieldsFromXml(source, target, rows, static_cast<int>(N));
}

const char* kOp = "cPAROCHOS::FillJson8";

// The type and amount of a detail whose amount the card total is taken from; none when nothing is left.
void AddReducedPayment(cJNODE& array, int type, long long amount, long long cardTotal) {
  const long long rest = amount - cardTotal;
  if (rest == 0) return;
  cJNODE& object = array.addObject();
  object.addInt("type", type);
  object.addDecimal("amount", CentsText(rest));
}

void AddCardPayment(cJNODE& array, pugi::xml_node detail, int type, long long amount) {
  cJNODE& object = array.addObject();
  object.addInt("type", type);
  object.addDecimal("amount", CentsText(amount));
  object.addString("transactionId", detail.child("platformTransId").text().as_string());
  object.addString("signature", detail.child("paySign").text().as_string());
  object.addString("terminalId", detail.child("terminalId").text().as_string());
  object.addString("nspCode", detail.child("nspId").text().as_string());
}

// Cash-like details carry what is left after the card payments, which are sent with their own data. A
// document whose details already add up to its gross value was split so when it was built, and each
// detail keeps its amount. Amounts are added in cents: every one of them was judged an amount before.
void AddPayments(pugi::xml_node methods, cJNODE& invoice) {
  cJNODE& array = invoice.addNode("paymentMethods", 6);
  int plain = 0;
  long long cardTotal = 0, sum = 0;
  for (pugi::xml_node d = methods.child("paymentMethodDetails"); d; d = d.next_sibling("paymentMethodDetails")) {
    sum += CentsOf(d, "amount");
    if (!d.child("platformTransId")) ++plain;
    else if (XmlChildInt(d, "type") == 7) cardTotal += CentsOf(d, "amount");
  }
  const pugi::xml_node summary = methods.parent().child("invoiceSummary");
  if (summary.child("totalGrossValue") && sum == CentsOf(summary, "totalGrossValue")) cardTotal = 0;
  for (pugi::xml_node d = methods.child("paymentMethodDetails"); d; d = d.next_sibling("paymentMethodDetails")) {
    const int type = XmlChildInt(d, "type");
    const long long amount = CentsOf(d, "amount");
    const bool card = !!d.child("platformTransId");
    if (plain == 1) {
      if (card) AddCardPayment(array, d, type, amount);
      else AddReducedPayment(array, type, amount, cardTotal);
    } else if (type == 7 && card) {
      AddCardPayment(array, d, type, amount);
    } else if (type == 7 || type == 1) {
      AddReducedPayment(array, type, amount, cardTotal);
    } else {
      cJNODE& object = array.addObject();
      object.addInt("type", type);
      object.addDecimal("amount", CentsText(amount));
    }
  }
}

void AddPaymentTerms(pugi::xml_node invoice, cJNODE& header) {
  const std::string type =
      invoice.child("paymentMethods").child("paymentMethodDetails").child("type").text().as_string();
  if (type.empty()) return;
  const std::string key = std::to_string(LeadingInt(type));
  std::vector<cIKEYDESC> rows;
  GetPaymentTypes(rows);
  for (const cIKEYDESC& row : rows) {
    if (row.key == key) {
      header.addString("paymentTerms", row.desc);
      return;
    }
  }
}

}  // namespace

void cPAROCHOS::AddFieldsFromXml(pugi::xml_node source, cJNODE& target, const sJSONFIELD* rows, int count) {
  for (int i = 0; i < count; ++i) {
    const sJSONFIELD& row = rows[i];
    std::string text = source ? source.child(row.xml).text().as_string() : "";
    if (text.empty() && row.ubl) text = GetPeppolValue(source, row.ubl);
    const std::string name = row.json ? row.json : row.xml;
    if (row.kind >= kTextIfThere && !(source && source.child(row.xml))) continue;
    switch (row.kind) {
      case kInteger:
      case kIntegerIfThere: target.addInt(name, LeadingInt(text)); break;
      case kBooleanIfThere: target.addNode(name, 3).boolValue = BooleanText(text).value_or(false); break;
      case kMarkIfThere: {
        std::string mark(Trim(text));
        // A JSON number has no leading zeros: the mark's value as the platform reads it.
        if (IsPlatformMark(mark)) target.addDecimal(name, mark.erase(0, std::min(mark.find_first_not_of('0'), mark.size() - 1)));
        else target.addString(name, text);
        break;
      }
      case kCodeOrNothing:
        if (!Trim(text).empty()) target.addInt(name, LeadingInt(text));
        break;
      case kNumber:
      case kNumberIfThere: {
        // Written from its decimal text, so that every amount the platform takes goes out to the cent and
        // every quantity as written; any other text is read as the system reads amounts ("," a decimal
        // point too).
        const bool quantity = name == "quantity" || name == "quantity15";
        const bool asWritten = quantity || name == "exchangeRate";
        const int decimals = quantity ? 3 : 2;
        if (const std::string exact = asWritten ? ExactText(text, decimals) : FixedText(text, decimals); !exact.empty())
          target.addDecimal(name, exact);
        else
          target.addDouble(name, StrToFloatDot(text), decimals);
        break;
      }
      default: target.addString(name, text); break;
    }
  }
}

int cPAROCHOS::GetIssuerBranch(pugi::xml_node invoice) {
  const pugi::xml_node issuer = invoice.child("issuer");
  return issuer ? XmlChildInt(issuer, "branch") : 0;
}

bool MakeExternalSystemId(pugi::xml_node root, const std::string& invoiceType, std::string& identifier) {
  const pugi::xml_node invoice = root.child("invoice");
  const pugi::xml_node branch = invoice.child("issuer").child("branch");
  const pugi::xml_node header = invoice.child("invoiceHeader");
  const pugi::xml_node series = header.child("series");
  const pugi::xml_node number = header.child("aa");
  const pugi::xml_node date = header.child("issueDate");
  if (!invoice || !branch || !series || !number || !date) return false;
  identifier = std::string(branch.text().as_string()) + "." + invoiceType + "." + series.text().as_string() + "." +
               number.text().as_string() + "." + date.text().as_string();
  return true;
}

bool cPAROCHOS::FillJson8(int rid, std::string& identifier, std::string& json) {
  unreadableDocument.clear();
  unsendableDocument.clear();
  std::string xml;
  int pstatus = 0, perrcode = 0, profileId = 0;
  bool notBuilt = false;
  if (!db) {
    Show(kOp, "query 1: no database connection");
    return false;
  }
  try {
    DbCheck(*db, db->prepare("SELECT T1.XMLTOSEND, T1.PSTATUS, T1.PERRCODE, T2.PROFILEID, "
                             "CASE WHEN T1.XMLTOSEND IS NULL THEN 1 ELSE 0 END FROM ostrel T1  LEFT JOIN "
                             "MYAGENT T2 ON (T2.AGENTID=T1.AGENTID)  WHERE T1.RID=:RID AND T1.MARK IS NULL"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      ShowMsgBox("FillJson8(): record disappeared (rid): " + std::to_string(rid), MB_ICONEXCLAMATION | MB_TOPMOST);
      return false;
    }
    xml = db->getColumnTextAt(0);
    pstatus = IntFromText(db->getColumnTextAt(1));
    perrcode = IntFromText(db->getColumnTextAt(2));
    profileId = IntFromText(db->getColumnTextAt(3));
    notBuilt = IntFromText(db->getColumnTextAt(4)) != 0;
    db->finalize();
  } catch (const std::exception& e) {
    db->finalize();
    Show(kOp, std::string("query 1: ") + e.what());
    return false;
  }
  if (xml.empty()) {
    // A document not yet built is built when it is queued; an empty one gives nothing, now or later, and
    // is answered as refused rather than tried at every run.
    if (!notBuilt) unreadableDocument = "it is empty";
    Show(kOp, "Empty XMLTOSEND for rid=" + std::to_string(rid));
    return false;
  }

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    unreadableDocument = parsed.description();
    Show(kOp, unreadableDocument);
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) {
    unreadableDocument = "Could not find root";
    Show(kOp, unreadableDocument);
    return false;
  }
  // The document is read by what its names mean: a prefix of its own for the platform's namespace reads
  // as well as the usual one, and a document of another namespace, or of none, is not the platform's.
  if (const std::string fault = NameByNamespace(root); !fault.empty()) {
    unreadableDocument = fault;
    Show(kOp, unreadableDocument);
    return false;
  }
  const pugi::xml_node inv = root.child("invoice");
  if (std::string(root.name()) != "InvoicesDoc" || !inv) {
    unreadableDocument = "invoice node not found in xmltosend";
    Show(kOp, unreadableDocument);
    return false;
  }
  // The provider's document carries one invoice, read as the platform would read it.
  if (const auto count = std::distance(root.children("invoice").begin(), root.children("invoice").end()); count > 1) {
    unsendableDocument = "it holds " + std::to_string(count) + " invoices; the provider's document carries one";
    return false;
  }
  if (std::string fault = FormFault(inv, "Invoice"); !fault.empty() || !(fault = ValuesFault(inv)).empty()) {
    unsendableDocument = fault;
    return false;
  }
  std::string externalId;
  if (const pugi::xml_node tax = inv.child("tax")) externalId = Trim(tax.child("externalId").text().as_string());
  const pugi::xml_node header = inv.child("invoiceHeader");
  if (!header) {
    unreadableDocument = "it has no invoiceHeader";
    WriteLog("invoiceHeader node not found in xmltosend");
    return false;
  }
  const std::string invoiceType(Trim(header.child("invoiceType").text().as_string()));
  if (invoiceType.empty()) {
    unreadableDocument = "it has no invoice type";
    Show(kOp, "Empty invoice type");
    return false;
  }
  identifier = externalId;
  if (identifier.empty() && !MakeExternalSystemId(root, invoiceType, identifier)) {
    unreadableDocument = "it has no issuer branch, series, number or issue date to name it by";
    Show(kOp, "Could not get document Id for rid=" + std::to_string(rid));
    return false;
  }
  if (!ScopeIdentifier(rid, std::string(Trim(inv.child("issuer").child("vatNumber").text().as_string())), identifier))
    return false;

  sPROVEXTRAS extras;
  if (inv.child("x_printlayout") &&
      !ReadPrParams(profileId, extras.transmissionType, extras.printProfileId, extras.templateId))
    return false;
  if (!ReadB2G(rid, extras.b2g)) return false;

  cJNODE document(std::string(), 5);
  document.addString("externalSystemId", identifier);
  AddDocumentExtras(document, isParochos, extras);
  cJNODE& source = document.addNode("source", 5);
  AddSourceExtras(source, extras);
  cJNODE& invoice = source.addNode("invoice", 5);

  const pugi::xml_node issuer = inv.child("issuer");
  if (!issuer) {
    unreadableDocument = "it has no issuer";
    WriteLog("issuer node not found in xmltosend");
    return false;
  }
  {
    cJNODE& node = invoice.addNode("issuer", 5);
    AddFields(issuer, node, kIssuerFields);
    if (const pugi::xml_node address = issuer.child("address")) AddFields(address, node, kPartyAddressFields);
  }
  {
    const pugi::xml_node counterpart = inv.child("counterpart");
    cJNODE& node = invoice.addNode("counterpart", 5);
    AddFields(counterpart, node, kCounterpartFields);
    if (const pugi::xml_node address = counterpart.child("address")) AddFields(address, node, kPartyAddressFields);
  }
  if (const pugi::xml_node issueDate = header.child("issueDate")) {
    // Dates compare as "yyyy-mm-dd" texts: only a document issued before today is late.
    if (LocalDateText(0) > std::string(issueDate.text().as_string())) {
      const bool resent = pstatus == 2 && (perrcode == 10030 || perrcode == 10032 || perrcode == 10040);
      invoice.addString("delayedProcessCode", resent ? "2" : "1");
    }
  }
  const pugi::xml_node deliveryHeader = header.child("otherDeliveryNoteHeader");
  if (!isParochos) {
    if (const pugi::xml_node address = deliveryHeader.child("deliveryAddress"))
      AddFields(address, invoice.addNode("deliveryAddress", 5), kPartyAddressFields);
  }

  bool deliveryNote = false;
  {
    cJNODE& node = invoice.addNode("invoiceHeader", 5);
    AddFields(header, node, kHeaderFields);
    AddFields(header, node, kHeaderMoreFields);
    if (const pugi::xml_node flag = header.child("isDeliveryNote")) {
      deliveryNote = CompareNoCase(flag.text().as_string(), "true") == 0;
      node.addInt("isDeliveryNote", deliveryNote ? 1 : 0);
    }
    if ((IsDeliveryDocType(invoiceType) || deliveryNote) && deliveryHeader) {
      cJNODE& other = node.addNode("otherDeliveryNoteHeader", 5);
      if (const pugi::xml_node a = deliveryHeader.child("loadingAddress"))
        AddFields(a, other.addNode("loadingAddress", 5), kDeliveryAddressFields);
      if (const pugi::xml_node a = deliveryHeader.child("deliveryAddress"))
        AddFields(a, other.addNode("deliveryAddress", 5), kDeliveryAddressFields);
      // The branches the goods leave and reach: the record's where it names them.
      other.addInt("startShippingBranch", deliveryHeader.child("startShippingBranch")
                                              ? LeadingInt(deliveryHeader.child_value("startShippingBranch"))
                                              : GetIssuerBranch(inv));
      other.addInt("completeShippingBranch", LeadingInt(deliveryHeader.child_value("completeShippingBranch")));
    }
    if (isParochos) AddPaymentTerms(inv, node);
  }

  const bool itemCodes = invoiceType == "9.3" || deliveryNote || !extras.b2g.empty();
  {
    cJNODE& lines = invoice.addNode("invoiceDetails", 6);
    for (pugi::xml_node line = inv.child("invoiceDetails"); line; line = line.next_sibling("invoiceDetails")) {
      cJNODE& node = lines.addObject();
      AddFields(line, node, kLineFields);
      node.addDouble("vatPercent", GetVatRate(LeadingInt(line.child("vatCategory").text().as_string())), 2);
      for (pugi::xml_node c = line.child("incomeClassification"); c; c = c.next_sibling("incomeClassification"))
        AddFields(c, node, kClassificationFields);
      AddLineExtras(node, extras);
      // Every line's own code goes out; these documents write the member on every line, empty or not.
      const std::string itemCode = line.child("itemCode").text().as_string();
      if (itemCodes || !itemCode.empty()) node.addString("itemCode", itemCode);
      AddFields(line, node, kLineMoreFields);
    }
  }

  if (const pugi::xml_node methods = inv.child("paymentMethods")) AddPayments(methods, invoice);
  else WriteLog("paymentMethods node not found in xmltosend");

  const pugi::xml_node summary = inv.child("invoiceSummary");
  if (!summary) {
    unreadableDocument = "it has no invoiceSummary";
    WriteLog("invoiceSummary node not found in xmltosend");
    return false;
  }
  AddFields(summary, invoice.addNode("invoiceSummary", 5), kSummaryFields);
  AddInvoiceExtras(inv, invoice, extras);

  json.clear();
  cJDOM::writeNode(document, json);
  return true;
}

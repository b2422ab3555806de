#include "tests/peers/document_rules.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "data/json_reader.h"
#include "data/json_writer.h"
#include "foundation/param_file.h"
#include "records/platform_rules.h"
#include "records/record_model.h"
#include "records/written_amount.h"

namespace doc_rules {

namespace {

using P = ePLATFORMPART;

// The platform's lists are the rule book's (records/platform_rules.h): what the stand-ins take is what the
// system's own checks take.
bool InList(ePLATFORMCODE list, const std::string& code) { return IsPlatformCode(list, code); }

// The schema reads every value but a text without the blanks around it.
std::string Collapsed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A number as the schema's lexical forms allow it, written as the rule book reads it: a decimal
// (xs:decimal) may carry a leading "+", a whole number (xs:int, xs:byte) a "+" and leading zeros too ("+01"
// is 1). Anything else stays as written.
std::string DecimalForm(const std::string& text) {
  std::string value = Collapsed(text);
  if (value.size() > 1 && value.front() == '+' && value[1] != '+' && value[1] != '-') value.erase(0, 1);
  return value;
}
std::string WholeForm(const std::string& text) {
  std::string value = DecimalForm(text);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
  const std::size_t first = value.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : value.substr(first);
}

// An amount as the rule book reads it, in cents; none for anything else.
std::optional<long long> Amount(const std::string& text) { return PlatformAmountCents(DecimalForm(text)); }

std::string Money(long long cents) { return UnitsText(cents, 2); }

// Whether the bytes are UTF-8 as the platform reads it: no stray continuation byte, no cut or overlong
// sequence, no surrogate and nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int more = 0;
    unsigned long code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) return false;
      code = (code << 6) | (n & 0x3F);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// Nine digits whose last is the check digit: the first eight weighted 256, 128 ... 2, the sum mod 11,
// that mod 10.
bool IsGreekVatNumber(const std::string& text) {
  if (text.size() != 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += (text[i] - '0') << (8 - i);
  return sum % 11 % 10 == text[8] - '0';
}

// Whether a document of the type must carry a payment method: the rule book's table.
bool NeedsPayments(const std::string& invoiceType) { return PaymentsOfType(invoiceType).required; }

std::string Field(const tFIELDS& fields, const std::string& name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// ---- The rule book's elements: what each part holds, in both forms of the document ----

// The breach a value of an element of the part gives; `inherited` is its part's.
int CodeOf(P part, std::string_view name, int inherited) {
  switch (part) {
    case P::Party: return name == "vatNumber" ? kCodeVatNumber : kCodeParty;
    case P::Header: return name == "invoiceType" ? kCodeInvoiceType : kCodeHeader;
    case P::CorrelatedEntity:
    case P::DeliveryNoteHeader: return kCodeHeader;
    case P::Payment:
      return name == "type" ? kCodePaymentType : name == "amount" ? kCodePaymentAmount : kCodePayment;
    case P::PaymentMethods:
    case P::ProvidersSignature:
    case P::EcrToken: return kCodePayment;
    case P::Line:
      return name == "vatCategory"            ? kCodeVatCategory
             : name == "vatExemptionCategory" ? kCodeVatExemption
             : name == "measurementUnit"      ? kCodeMeasurementUnit
                                              : kCodeLine;
    case P::Dienergia: return kCodeLine;
    case P::IncomeClassification:
    case P::ExpenseClassification: return kCodeClassification;
    case P::TaxesTotals:
    case P::Tax: return kCodeTaxes;
    case P::Summary: return kCodeSummary;
    case P::IncomeClassificationDocument:
    case P::ExpenseClassificationDocument:
      return name == "invoiceMark" || name == "classificationMark" ? kCodeCancelMark : kCodeClassification;
    case P::IncomeClassificationLine:
    case P::ExpenseClassificationLine: return name == "lineNumber" ? kCodeLine : kCodeClassification;
    case P::Invoice: return kCodeInvoice;
    case P::Address:
    case P::Unstated: break;
  }
  return inherited;
}

// A value of an element judged by the book, as written: a breach when the platform refuses it.
void JudgeValue(const sPLATFORMELEMENT& e, P part, const std::string& value, const std::string& label, int inherited,
                std::vector<sBREACH>& out) {
  // The codes that are numbers are xs:int to the schema; amounts, quantities and rates xs:decimal.
  const bool whole = e.kind == ePLATFORMVALUE::Count || e.kind == ePLATFORMVALUE::Ordinal ||
                     e.kind == ePLATFORMVALUE::Byte ||
                     (e.kind == ePLATFORMVALUE::Code && IsPlatformNumberCode(e.list));
  const bool decimal = e.kind == ePLATFORMVALUE::Amount || e.kind == ePLATFORMVALUE::Quantity ||
                       e.kind == ePLATFORMVALUE::Rate;
  const std::string fault = PlatformElementFault(e, whole ? WholeForm(value) : decimal ? DecimalForm(value) : value);
  if (!fault.empty())
    out.push_back({CodeOf(part, e.name, inherited),
                   label + ": " + e.name + " " + (value.empty() ? "(empty)" : value) + " " + fault});
}

// The fields of a part read from the provider's JSON: each the book knows judged by its kind (the
// provider's own members are passed over), and those the part requires there.
void JudgeFields(P part, const tFIELDS& fields, const std::string& label, int inherited,
                 const std::set<std::string>& required, std::vector<sBREACH>& out) {
  for (const auto& [name, value] : fields)
    if (const sPLATFORMELEMENT* e = PlatformPartElement(part, name); e && e->kind != ePLATFORMVALUE::Parts)
      JudgeValue(*e, part, value, label, inherited, out);
  for (const std::string& name : required)
    if (!fields.count(name)) out.push_back({CodeOf(part, name, inherited), label + " has no " + name});
}

// The leaf elements a part requires.
std::set<std::string> Required(P part) {
  std::set<std::string> names;
  for (const sPLATFORMELEMENT& e : PlatformPartElements(part))
    if (e.required && e.kind != ePLATFORMVALUE::Parts) names.insert(e.name);
  return names;
}

// ---- The rules beyond the schema: sums, the platform's published errors, today ----

// The provider's JSON carries a classification's type and category, the XML its amount too. The XML's
// codes and amounts are the schema's, judged with its elements; the JSON writes both members always,
// empty for none.
void JudgeClassifications(const sPART& part, const std::string& label, bool xml, std::vector<sBREACH>& out) {
  for (const sCLASSIFICATION& c : part.classifications) {
    const std::string kind = c.expense ? "expense" : "income";
    const std::string type = Field(c.fields, "classificationType");
    const std::string category = Field(c.fields, "classificationCategory");
    // An expense of VAT alone is classified by its type; every other classification has its category.
    const bool vatOnly = c.expense && type.rfind("VAT_", 0) == 0;
    if (category.empty() && !vatOnly && !(xml && c.fields.count("classificationCategory"))) {
      if (xml && !c.expense) continue;  // the schema's own requirement, said with the element
      out.push_back({kCodeClassification, label + ": an " + kind + " classification without its category"});
      continue;
    }
    if (xml) continue;
    const bool typeOk = type.empty() || InList(c.expense ? ePLATFORMCODE::ExpenseClassificationType
                                                         : ePLATFORMCODE::IncomeClassificationType,
                                               type);
    const bool categoryOk = category.empty() || InList(c.expense ? ePLATFORMCODE::ExpenseClassificationCategory
                                                                 : ePLATFORMCODE::IncomeClassificationCategory,
                                                       category);
    if (!typeOk || !categoryOk)
      out.push_back({kCodeClassification, label + ": classification " + (category.empty() ? "(empty)" : category) +
                                              " / " + type + " is not in the platform's lists"});
  }
}

// A line's classifications of one kind share its net out between them.
void JudgeClassifiedAmounts(const sPART& line, const std::string& label, std::vector<sBREACH>& out) {
  const auto net = Amount(Field(line.fields, "netValue"));
  if (!net) return;
  for (const bool expense : {false, true}) {
    long long sum = 0;
    bool any = false, read = true;
    for (const sCLASSIFICATION& c : line.classifications)
      if (c.expense == expense && Field(c.fields, "classificationType").rfind("VAT_", 0) != 0) {
        any = true;
        const auto amount = Amount(Field(c.fields, "amount"));
        read = read && amount.has_value();
        sum += amount.value_or(0);
      }
    if (any && read && sum != *net)
      out.push_back({kCodeClassification, label + ": " + (expense ? "expense" : "income") +
                                               " classifications " + Money(sum) + " differ from the net " + Money(*net)});
  }
}

std::string Today() { return PlatformDate(std::chrono::system_clock::now()); }

// The sums: the lines to the totals, the totals to the gross value; none over a value the schema refused.
void JudgeTotals(const sINVOICE& invoice, long long net, long long vat, std::vector<sBREACH>& out) {
  const tFIELDS& s = invoice.summary.fields;
  const std::string gross = Field(s, "totalGrossValue");
  if (!invoice.summaryParts) {
    if (Amount(gross) && *Amount(gross) != net + vat)
      out.push_back({kCodeTotals, "Total value " + gross + " differs from the lines' " + Money(net + vat)});
    return;
  }
  long long totals[8] = {};
  const char* names[8] = {"totalNetValue",         "totalVatAmount",        "totalWithheldAmount",
                          "totalFeesAmount",       "totalStampDutyAmount", "totalOtherTaxesAmount",
                          "totalDeductionsAmount", "totalGrossValue"};
  for (int i = 0; i < 8; ++i) {
    const auto cents = Amount(Field(s, names[i]));
    if (!cents) return;
    totals[i] = *cents;
  }
  if (totals[0] != net)
    out.push_back({kCodeTotals, "Total net value " + Field(s, names[0]) + " differs from the lines' " + Money(net)});
  if (totals[1] != vat)
    out.push_back({kCodeTotals, "Total VAT amount " + Field(s, names[1]) + " differs from the lines' " + Money(vat)});
  const long long sum = totals[0] + totals[1] - totals[2] + totals[3] + totals[4] + totals[5] - totals[6];
  if (totals[7] != sum)
    out.push_back({kCodeTotals, "Total gross value " + gross + " differs from the totals' " + Money(sum)});
}

void JudgeParty(const sPART& party, const std::string& label, std::vector<sBREACH>& out) {
  // Only Greek VAT numbers carry the check digit; any other is its country's, of the schema's length.
  const std::string vat = Field(party.fields, "vatNumber");
  const std::string country = Field(party.fields, "country");
  if (!vat.empty() && (country.empty() || country == "GR") && !IsGreekVatNumber(vat))
    out.push_back({kCodeVatNumber, label + ": vatNumber " + vat + " is not a valid Greek VAT number"});
}

void JudgeInvoice(const sINVOICE& invoice, std::vector<sBREACH>& out) {
  // What the schema takes: the XML's every element, or what the provider's JSON carries of them.
  out.insert(out.end(), invoice.form.begin(), invoice.form.end());
  const bool xml = invoice.summaryParts;
  if (!xml) {
    if (invoice.issuer.present) JudgeFields(P::Party, invoice.issuer.fields, "Issuer", kCodeParty, Required(P::Party), out);
    if (invoice.counterpart.present)
      JudgeFields(P::Party, invoice.counterpart.fields, "Counterpart", kCodeParty, Required(P::Party), out);
    JudgeFields(P::Header, invoice.header.fields, "Header", kCodeHeader, Required(P::Header), out);
    for (const auto& [label, address] : invoice.addresses) JudgeFields(P::Address, address.fields, label, kCodeHeader, {}, out);
    for (std::size_t i = 0; i < invoice.payments.size(); ++i)
      JudgeFields(P::Payment, invoice.payments[i].fields, "Payment method " + std::to_string(i + 1), kCodePayment,
                  Required(P::Payment), out);
    for (std::size_t i = 0; i < invoice.lines.size(); ++i)
      JudgeFields(P::Line, invoice.lines[i].fields, "Line " + std::to_string(i + 1), kCodeLine, Required(P::Line), out);
    if (invoice.summary.present)
      JudgeFields(P::Summary, invoice.summary.fields, "Summary", kCodeSummary, {"totalGrossValue"}, out);
  }
  if (invoice.issuer.present) JudgeParty(invoice.issuer, "Issuer", out);
  if (invoice.counterpart.present) JudgeParty(invoice.counterpart, "Counterpart", out);
  const std::string type = Field(invoice.header.fields, "invoiceType");
  if (TypeNeedsCounterpart(type) && !invoice.counterpart.present)
    out.push_back({kCodeParty, "An invoice of type " + type + " has no counterpart"});
  if (const std::string currency = Field(invoice.header.fields, "currency");
      CurrencyNeedsExchangeRate(currency, type) && !invoice.header.fields.count("exchangeRate"))
    out.push_back({kCodeHeader, "Header: currency " + currency + " has no exchangeRate"});
  // A date's day compares as its text does; its zone names no other day.
  if (const std::string date = Collapsed(Field(invoice.header.fields, "issueDate"));
      IsPlatformDate(date) && date.substr(0, 10) > Today())
    out.push_back({kCodeDate, "Header: issueDate " + date + " is after today"});
  if (NeedsPayments(type) && invoice.payments.empty())
    out.push_back({kCodeNoPayment, "The document has no payment method"});

  long long net = 0, vat = 0;
  bool summed = true;
  for (std::size_t i = 0; i < invoice.lines.size(); ++i) {
    const tFIELDS& line = invoice.lines[i].fields;
    const std::string label = "Line " + std::to_string(i + 1);
    const std::string category = WholeForm(Field(line, "vatCategory"));
    if (category == "7" && !line.count("vatExemptionCategory"))
      out.push_back({kCodeVatExemption, label + ": a line without VAT needs a VAT exemption category"});
    JudgeClassifications(invoice.lines[i], label, xml, out);
    if (xml) JudgeClassifiedAmounts(invoice.lines[i], label, out);
    // The platform ties no line's VAT to its rate: the rule book's bound, which every way of rounding passes,
    // catches only a line under the wrong category.
    const auto lineNet = Amount(Field(line, "netValue")), lineVat = Amount(Field(line, "vatAmount"));
    if (lineNet && lineVat && InList(ePLATFORMCODE::VatCategory, category))
      if (const std::string fault =
              VatPlausibilityFault(*lineNet, *lineVat, std::stoi(category), DecimalForm(Field(line, "quantity")));
          !fault.empty())
        out.push_back({kCodeLine, label + ": " + fault});
    summed = summed && lineNet && lineVat;
    net += lineNet.value_or(0);
    vat += lineVat.value_or(0);
  }

  if (!invoice.summary.present) {
    if (!xml) out.push_back({kCodeTotals, "The document has no summary"});
    return;
  }
  JudgeClassifications(invoice.summary, "Summary", xml, out);
  if (summed) JudgeTotals(invoice, net, vat, out);
  // The payments pay the gross value, to the cent.
  long long paid = 0;
  bool read = true;
  for (const sPART& payment : invoice.payments) {
    const auto amount = Amount(Field(payment.fields, "amount"));
    read = read && amount.has_value();
    paid += amount.value_or(0);
  }
  const std::string gross = Field(invoice.summary.fields, "totalGrossValue");
  if (!invoice.payments.empty() && read && Amount(gross) && paid != *Amount(gross))
    out.push_back({kCodePaymentAmount, "The payments " + Money(paid) + " differ from the gross value " + gross});
}

// ---- Reading the platform XML by namespace ----

std::string LocalName(pugi::xml_node node) { return XmlLocalName(node); }

std::string NamespaceOf(pugi::xml_node node) { return XmlNamespaceOf(node); }

bool Is(pugi::xml_node node, const char* ns, const char* local) {
  return node.type() == pugi::node_element && LocalName(node) == local && NamespaceOf(node) == ns;
}

std::vector<pugi::xml_node> Children(pugi::xml_node parent, const char* ns, const char* local) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : parent.children())
    if (Is(child, ns, local)) found.push_back(child);
  return found;
}

pugi::xml_node Child(pugi::xml_node parent, const char* ns, const char* local) {
  for (pugi::xml_node child : parent.children())
    if (Is(child, ns, local)) return child;
  return pugi::xml_node();
}

// The first of each element of the namespace below the node, by local name, with its text as written.
tFIELDS Fields(pugi::xml_node node, const char* ns) {
  tFIELDS fields;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element && NamespaceOf(child) == ns) fields.emplace(LocalName(child), child.child_value());
  return fields;
}

sPART XmlPart(pugi::xml_node node) {
  sPART part;
  part.present = !!node;
  if (!node) return part;
  part.fields = Fields(node, kInvoiceNs);
  for (const auto& [name, ns, expense] : {std::make_tuple("incomeClassification", kIncomeNs, false),
                                          std::make_tuple("expensesClassification", kExpensesNs, true)})
    for (pugi::xml_node c : Children(node, kInvoiceNs, name)) part.classifications.push_back({expense, Fields(c, ns)});
  return part;
}

// ---- The XML's form: every element of each part the book's, in its order, as often as it may be ----

// The namespace a part's elements are of.
const char* NamespaceOfPart(P part) {
  switch (part) {
    case P::IncomeClassification:
    case P::IncomeClassificationDocument:
    case P::IncomeClassificationLine: return kIncomeNs;
    case P::ExpenseClassification:
    case P::ExpenseClassificationDocument:
    case P::ExpenseClassificationLine: return kExpensesNs;
    default: return kInvoiceNs;
  }
}

// How a breach names a part below another: the parts of an invoice as people call them, others by name.
std::string LabelOf(const std::string& parent, const sPLATFORMELEMENT& e, int n, bool several) {
  static const std::map<std::string, std::string> kNamed = {
      {"issuer", "Issuer"},       {"counterpart", "Counterpart"},       {"invoiceHeader", "Header"},
      {"invoiceDetails", "Line"}, {"paymentMethods", "Payment methods"}, {"paymentMethodDetails", "Payment method"},
      {"invoiceSummary", "Summary"}, {"otherDeliveryNoteHeader", "Delivery note header"},
      {"loadingAddress", "Loading address"}, {"deliveryAddress", "Delivery address"}, {"taxesTotals", "Taxes"},
      {"taxes", "Tax"},           {"invoicesIncomeClassificationDetails", "Line"},
      {"invoicesExpensesClassificationDetails", "Line"}};
  const std::string number = several || e.repeats ? " " + std::to_string(n) : std::string();
  if (const auto it = kNamed.find(e.name); it != kNamed.end()) return it->second + number;
  if (std::string_view(e.name) == "incomeClassification") return parent + " income classification" + number;
  if (std::string_view(e.name) == "expensesClassification") return parent + " expense classification" + number;
  return parent + " " + e.name + number;
}

// The system's own elements, which the sender command drops before it sends.
bool SystemsOwn(pugi::xml_node node) {
  return NamespaceOf(node) == kInvoiceNs && IsSystemsOwnElement(LocalName(node));
}

int NoCase(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// One part of the XML against the book (a missing part as a null node): its children each the part's, of
// its namespace, in the platform's order or, as the system stores a document, in the order of their names,
// no more often than the schema lets and no less; no text beside them and no attribute; each value of its
// element's kind; the parts below it in their turn.
void JudgeXmlPart(pugi::xml_node node, P part, const std::string& label, int inherited, std::vector<sBREACH>& out) {
  const char* ns = NamespaceOfPart(part);
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string name = a.name();
    if (name != "xmlns" && name.rfind("xmlns:", 0) != 0)
      out.push_back({kCodeElement, label + ": the attribute " + name + " is not expected"});
  }
  std::vector<std::size_t> places;
  std::vector<std::string> names;
  std::map<std::string, int> count;
  const std::vector<sPLATFORMELEMENT>& elements = PlatformPartElements(part);
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      if (!Collapsed(child.value()).empty()) out.push_back({kCodeElement, label + ": a text beside its elements"});
      continue;
    }
    if (child.type() != pugi::node_element || SystemsOwn(child)) continue;
    const std::string local = LocalName(child);
    const sPLATFORMELEMENT* e = PlatformPartElement(part, local);
    if (e == nullptr || NamespaceOf(child) != ns) {
      out.push_back({kCodeElement, label + ": the element " + std::string(child.name()) + " is not expected"});
      continue;
    }
    places.push_back(static_cast<std::size_t>(e - elements.data()));
    names.push_back(child.name());
    const int n = ++count[e->name];
    // A second value of an element that does not repeat would go unread.
    if (n > 1 && !e->repeats) {
      out.push_back({kCodeElement, label + ": the element " + std::string(child.name()) + " is written twice"});
      continue;
    }
    if (e->kind != ePLATFORMVALUE::Parts) {
      if (child.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; }))
        out.push_back({kCodeElement, label + ": " + e->name + " holds elements, not a value"});
      else
        JudgeValue(*e, part, child.child_value(), label, inherited, out);
      for (pugi::xml_attribute a : child.attributes())
        if (std::string(a.name()).rfind("xmlns", 0) != 0)
          out.push_back({kCodeElement, label + ": " + e->name + " has the attribute " + a.name() + ", not expected"});
      continue;
    }
    if (e->part != P::Unstated)
      JudgeXmlPart(child, e->part, LabelOf(label, *e, n, false), CodeOf(part, e->name, inherited), out);
  }
  bool inOrder = true, byName = true;
  for (std::size_t i = 1; i < places.size(); ++i) {
    inOrder = inOrder && places[i - 1] <= places[i];
    byName = byName && NoCase(names[i - 1], names[i]) <= 0;
  }
  if (!inOrder && !byName) out.push_back({kCodeElement, label + ": the elements are not in the platform's order"});
  // What the part requires; of a choice, one and only one.
  std::map<int, int> chosen;
  for (const sPLATFORMELEMENT& e : elements)
    if (e.choice > 0 && count.count(e.name)) ++chosen[e.choice];
  for (const sPLATFORMELEMENT& e : elements) {
    if (e.choice > 0) {
      if (chosen[e.choice] > 1 && count.count(e.name))
        out.push_back({kCodeElement, label + ": " + e.name + " is written beside another of its choice"});
      if (chosen[e.choice] > 0 || !e.required) continue;
    }
    if (!e.required || count.count(e.name)) continue;
    const std::string name = e.name;
    if (e.kind != ePLATFORMVALUE::Parts) {
      out.push_back({CodeOf(part, name, inherited), label + " has no " + name});
    } else if (name == "invoiceSummary") {
      out.push_back({kCodeTotals, "The document has no summary"});
    } else if (name == "invoiceDetails") {
      out.push_back({kCodeLine, "The document has no line"});
    } else {
      out.push_back({kCodeElement, label + " has no " + name});
      // What it would hold, said too: a missing header has no type.
      if (!e.repeats) JudgeXmlPart(pugi::xml_node(), e.part, LabelOf(label, e, 1, false), CodeOf(part, name, inherited), out);
    }
  }
}

sINVOICE XmlInvoice(pugi::xml_node invoice) {
  sINVOICE out;
  out.summaryParts = true;
  JudgeXmlPart(invoice, P::Invoice, "Invoice", kCodeInvoice, out.form);
  out.issuer = XmlPart(Child(invoice, kInvoiceNs, "issuer"));
  out.counterpart = XmlPart(Child(invoice, kInvoiceNs, "counterpart"));
  out.header = XmlPart(Child(invoice, kInvoiceNs, "invoiceHeader"));
  out.summary = XmlPart(Child(invoice, kInvoiceNs, "invoiceSummary"));
  for (pugi::xml_node line : Children(invoice, kInvoiceNs, "invoiceDetails")) out.lines.push_back(XmlPart(line));
  for (pugi::xml_node methods : Children(invoice, kInvoiceNs, "paymentMethods"))
    for (pugi::xml_node detail : Children(methods, kInvoiceNs, "paymentMethodDetails"))
      out.payments.push_back(XmlPart(detail));
  return out;
}

// ---- Reading the provider's JSON ----

// A value as text: strings decoded, null empty, numbers as written.
std::string ValueText(const std::string& raw) {
  if (raw == "null") return std::string();
  if (!raw.empty() && raw[0] == '"') return json::DecodeJsonString(raw);
  return raw;
}

std::optional<json::jobject> JsonChild(const json::jobject& o, const std::string& key) {
  if (!o.HasKey(key)) return std::nullopt;
  const std::string& raw = o.Get(key);
  if (raw.empty() || (raw[0] != '{' && raw[0] != '[')) return std::nullopt;
  return json::jobject::ParseString(raw);
}

// Whether a JSON number is zero ("0", "0.0").
bool IsZero(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0.") == std::string::npos && text.find('0') != std::string::npos;
}

// The members that hold a value, under the platform's element names; an empty text stands for an element
// the XML did not have.
tFIELDS JsonFields(const json::jobject& o) {
  static const std::map<std::string, std::string> kPlatformNames = {
      {"vatExemption", "vatExemptionCategory"}, {"totalValue", "totalGrossValue"}, {"entityName", "itemDescr"}};
  // Codes the provider's document writes always, 0 for none.
  static const std::set<std::string> kZeroForNone = {"vatExemption", "movePurpose", "recType"};
  tFIELDS fields;
  for (const json::kvp& member : o.entries()) {
    if (!member.value.empty() && (member.value[0] == '{' || member.value[0] == '[')) continue;
    const std::string value = ValueText(member.value);
    if (value.empty() || (IsZero(value) && kZeroForNone.count(member.key))) continue;
    const auto renamed = kPlatformNames.find(member.key);
    fields.emplace(renamed == kPlatformNames.end() ? member.key : renamed->second, value);
  }
  return fields;
}

sPART JsonPart(const std::optional<json::jobject>& o) {
  sPART part;
  part.present = o.has_value() && !o->IsArray();
  if (part.present) part.fields = JsonFields(*o);
  return part;
}

sPART JsonLine(const json::jobject& detail) {
  sPART line = JsonPart(detail);
  // The provider's document writes a quantity of 0 for a line without one.
  if (const auto q = line.fields.find("quantity"); q != line.fields.end() && IsZero(q->second)) line.fields.erase(q);
  // A line carries one pair of members per classification, one pair after the other.
  for (const json::kvp& member : detail.entries()) {
    if (member.key == "classificationCategory")
      line.classifications.push_back({false, {{"classificationCategory", ValueText(member.value)}}});
    else if (member.key == "classificationType" && !line.classifications.empty())
      line.classifications.back().fields["classificationType"] = ValueText(member.value);
  }
  return line;
}

}  // namespace

bool ReadPlatformXml(const std::string& text, sDOCUMENT& doc, sBREACH& breach) {
  doc = sDOCUMENT{};
  pugi::xml_document xml;
  if (text.empty() || !xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto) ||
      !xml.document_element()) {
    breach = {kCodeSyntax, text.empty() ? "The document is empty" : "The document is not well-formed XML"};
    return false;
  }
  if (!IsUtf8(text)) {
    breach = {kCodeSyntax, "The document's bytes are not UTF-8"};
    return false;
  }
  const pugi::xml_node root = xml.document_element();
  if (!Is(root, kInvoiceNs, "InvoicesDoc")) {
    breach = {kCodeNamespace, "The document is no InvoicesDoc of the platform's invoice namespace (" +
                                  NamespaceOf(root) + ")"};
    return false;
  }
  for (pugi::xml_node invoice : Children(root, kInvoiceNs, "invoice")) doc.invoices.push_back(XmlInvoice(invoice));
  if (doc.invoices.empty()) {
    breach = {kCodeNoInvoice, "The document holds no invoice"};
    return false;
  }
  return true;
}

bool ReadProviderJson(const std::string& text, sDOCUMENT& doc, sBREACH& breach) {
  doc = sDOCUMENT{};
  try {
    const json::jobject root = json::jobject::ParseString(text);
    const auto source = JsonChild(root, "source");
    const auto invoice = source ? JsonChild(*source, "invoice") : std::nullopt;
    if (root.IsArray() || !invoice || invoice->IsArray()) {
      breach = {kCodeNoInvoice, "The document holds no invoice"};
      return false;
    }
    sINVOICE out;
    out.issuer = JsonPart(JsonChild(*invoice, "issuer"));
    // The provider's document always has a counterpart object; an empty one stands for none.
    out.counterpart = JsonPart(JsonChild(*invoice, "counterpart"));
    const tFIELDS& c = out.counterpart.fields;
    out.counterpart.present = c.count("vatNumber") || c.count("country") || c.count("name");
    out.header = JsonPart(JsonChild(*invoice, "invoiceHeader"));
    if (const auto a = JsonChild(*invoice, "deliveryAddress"))
      out.addresses.emplace_back("Delivery address", JsonPart(a));
    if (const auto header = JsonChild(*invoice, "invoiceHeader"))
      if (const auto delivery = JsonChild(*header, "otherDeliveryNoteHeader"))
        for (const auto& [name, label] : {std::pair{"loadingAddress", "Loading address"},
                                          std::pair{"deliveryAddress", "Delivery address"}})
          if (const auto a = JsonChild(*delivery, name)) out.addresses.emplace_back(label, JsonPart(a));
    out.summary = JsonPart(JsonChild(*invoice, "invoiceSummary"));
    if (const auto details = JsonChild(*invoice, "invoiceDetails"))
      for (const json::kvp& entry : details->entries())
        out.lines.push_back(JsonLine(json::jobject::ParseString(entry.value)));
    if (const auto methods = JsonChild(*invoice, "paymentMethods"))
      for (const json::kvp& entry : methods->entries())
        out.payments.push_back(JsonPart(json::jobject::ParseString(entry.value)));
    doc.invoices.push_back(std::move(out));
    return true;
  } catch (const std::exception&) {
    breach = {kCodeSyntax, text.empty() ? "The document is empty" : "The document is not readable JSON"};
    return false;
  }
}

std::vector<sBREACH> JudgeDocument(const sDOCUMENT& doc) {
  std::vector<sBREACH> out;
  for (std::size_t i = 0; i < doc.invoices.size(); ++i) {
    std::vector<sBREACH> breaches;
    JudgeInvoice(doc.invoices[i], breaches);
    // With several invoices in one document, each breach says which.
    for (sBREACH& b : breaches) {
      if (doc.invoices.size() > 1) b.message = "Invoice " + std::to_string(i + 1) + ": " + b.message;
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::vector<sBREACH> JudgePlatformXml(const std::string& text) {
  sDOCUMENT doc;
  sBREACH breach;
  if (!ReadPlatformXml(text, doc, breach)) return {breach};
  return JudgeDocument(doc);
}

std::vector<sBREACH> JudgeProviderJson(const std::string& text) {
  sDOCUMENT doc;
  sBREACH breach;
  if (!ReadProviderJson(text, doc, breach)) return {breach};
  return JudgeDocument(doc);
}

bool RulesOn() {
  const char* value = std::getenv("QB_PEER_RULES");
  return value == nullptr || std::string(value) != "off";
}

namespace {

// An income (type 2) or expense (type 3) classification of a registered invoice: its document of the
// classification namespace, judged by the book's parts, and each classification of an expense with its
// category but for one of VAT alone.
std::vector<sBREACH> JudgeClassificationXml(bool income, const std::string& text) {
  pugi::xml_document xml;
  if (text.empty() || !xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto) ||
      !xml.document_element())
    return {{kCodeSyntax, text.empty() ? "The document is empty" : "The document is not well-formed XML"}};
  if (!IsUtf8(text)) return {{kCodeSyntax, "The document's bytes are not UTF-8"}};
  const char* ns = income ? kIncomeNs : kExpensesNs;
  const char* rootName = income ? "IncomeClassificationsDoc" : "ExpensesClassificationsDoc";
  const pugi::xml_node root = xml.document_element();
  if (!Is(root, ns, rootName))
    return {{kCodeNamespace, std::string("The document is no ") + rootName + " of the platform's classification namespace"}};
  const pugi::xml_node doc = Child(root, ns, income ? "incomeInvoiceClassification" : "expensesInvoiceClassification");
  if (!doc) return {{kCodeNoInvoice, "The document holds no classification"}};
  std::vector<sBREACH> out;
  JudgeXmlPart(doc, income ? P::IncomeClassificationDocument : P::ExpenseClassificationDocument, "Classification",
               kCodeClassification, out);
  if (income) return out;
  int n = 0;
  for (pugi::xml_node line : Children(doc, ns, "invoicesExpensesClassificationDetails")) {
    const std::string label = "Line " + std::to_string(++n);
    for (pugi::xml_node d : Children(line, ns, "expensesClassificationDetailData"))
      if (!Child(d, ns, "classificationCategory") &&
          std::string(Child(d, ns, "classificationType").child_value()).rfind("VAT_", 0) != 0)
        out.push_back({kCodeClassification, label + ": a classification without its category"});
  }
  return out;
}

}  // namespace

std::vector<sBREACH> JudgeSentRecord(int recType, const std::string& xmlToSend) {
  if (!RulesOn()) return {};
  if (recType == 1 || recType == 7) return JudgePlatformXml(xmlToSend);
  if (recType == 2 || recType == 3) return JudgeClassificationXml(recType == 2, xmlToSend);
  if (recType == 6) {
    const std::string mark = Collapsed(xmlToSend);
    if (!IsPlatformMark(mark))
      return {{kCodeCancelMark, "The mark to cancel '" + mark + "' is not a mark"}};
  }
  return {};
}

std::vector<sBREACH> JudgePostedJson(const std::string& json) {
  if (!RulesOn()) return {};
  return JudgeProviderJson(json);
}

std::string ProviderRefusalAnswer(const std::string& externalSystemId, const std::vector<sBREACH>& breaches) {
  cJDOM answer(5);
  answer.addNode("signing", 4);  // null: nothing was signed
  answer.addString("externalSystemId", externalSystemId);
  answer.addInt("status", 2);
  answer.addString("errorCategory", "BED");
  char code[16];
  std::snprintf(code, sizeof code, "%08d", breaches.empty() ? 0 : breaches.front().code);
  answer.addString("errorCode", code);
  answer.addString("errorMessage", BreachText(breaches));
  return answer.toString();
}

std::string PlatformErrorAnswer(const std::vector<sBREACH>& breaches) {
  pugi::xml_document answer;
  pugi::xml_node declaration = answer.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node response = answer.append_child("ResponseDoc").append_child("response");
  response.append_child("index").text() = "1";
  const bool syntax = !breaches.empty() && breaches.front().code == kCodeSyntax;
  response.append_child("statusCode").text() = syntax ? "XMLSyntaxError" : "ValidationError";
  pugi::xml_node errors = response.append_child("errors");
  for (const sBREACH& b : breaches) {
    pugi::xml_node error = errors.append_child("error");
    error.append_child("message").text() = b.message.c_str();
    error.append_child("code").text() = b.code;
  }
  std::ostringstream out;
  answer.save(out, "", pugi::format_raw);
  return out.str();
}

std::string BreachText(const std::vector<sBREACH>& breaches) {
  std::string text;
  for (const sBREACH& b : breaches) text += (text.empty() ? "" : "; ") + std::to_string(b.code) + ": " + b.message;
  return text;
}

std::string PlatformDate(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const year_month_day day{DayInGreece(now)};
  const auto two = [](unsigned v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
  return std::to_string(int(day.year())) + "-" + two(unsigned(day.month())) + "-" + two(unsigned(day.day()));
}

}  // namespace doc_rules

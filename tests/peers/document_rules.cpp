#include "tests/peers/document_rules.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "data/json_reader.h"
#include "data/json_writer.h"
#include "foundation/param_file.h"
#include "records/code_lists.h"
#include "records/platform_rules.h"
#include "records/platform_texts.h"
#include "records/record_model.h"

namespace doc_rules {

namespace {

// The platform's lists are the rule book's (records/platform_rules.h): what the stand-ins take is what the
// system's own checks take.
bool InList(ePLATFORMCODE list, const std::string& code) { return IsPlatformCode(list, code); }

// Cents, held exactly however many digits an amount has: a sum of large amounts must not drift as doubles
// would, nor a product of a net and a rate overflow.
using tCENTS = __int128;

// A decimal text ("-12.50", "3") in cents, read exactly; decimals after the cents round half away from
// zero. None for anything else, the empty text included, and for more than 30 whole digits.
std::optional<tCENTS> Cents(const std::string& text) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const std::size_t first = i;
  tCENTS whole = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
  if (i == first || i - first > 30) return std::nullopt;
  tCENTS cents = whole * 100;
  if (i < text.size() && text[i] == '.') {
    const std::size_t point = ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const int digit = text[i] - '0';
      if (i - point == 0) cents += digit * 10;
      else if (i - point == 1) cents += digit;
      else if (i - point == 2 && digit >= 5) cents += 1;
    }
  }
  if (i != text.size()) return std::nullopt;
  return negative ? -cents : cents;
}

tCENTS CentsOr0(const std::string& text) { return Cents(text).value_or(0); }

// Whether a decimal text has no decimal other than zeros after its cents: the platform's amounts have
// two decimals ("1173.070" is 1173.07; "883.415" is no amount).
bool WithinCents(const std::string& text) {
  const std::size_t point = text.find('.');
  return point == std::string::npos || text.size() <= point + 3 ||
         text.find_first_not_of('0', point + 3) == std::string::npos;
}

std::string Money(tCENTS cents) {
  const bool negative = cents < 0;
  if (negative) cents = -cents;
  std::string digits;
  for (tCENTS rest = cents / 100; digits.empty() || rest > 0; rest /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  const int fraction = static_cast<int>(cents % 100);
  return (negative ? "-" : "") + digits + "." + static_cast<char>('0' + fraction / 10) +
         static_cast<char>('0' + fraction % 10);
}

std::size_t Utf8Chars(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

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

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsDate(const std::string& text) { return IsPlatformDate(text); }

// Nine digits whose last is the check digit: the first eight weighted 256, 128 ... 2, the sum mod 11,
// that mod 10.
bool IsGreekVatNumber(const std::string& text) {
  if (text.size() != 9 || !AllDigits(text)) return false;
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += (text[i] - '0') << (8 - i);
  return sum % 11 % 10 == text[8] - '0';
}

// Whether a document of the type must carry a payment method: the rule book's table.
bool NeedsPayments(const std::string& invoiceType) { return PaymentsOfType(invoiceType).required; }

std::string Trimmed(const char* text) {
  std::string s(text);
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Field(const tFIELDS& fields, const std::string& name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// ---- The rules: what each part of an invoice must hold ----

enum class eCHECK { Text, Exact10, Text50, Text150, Text200, Text300, List, Date, Time, VatNumber, Amount, LineNumber, Branch, Quantity, Rate, Count, Boolean, Mark };

struct sRULE {
  const char* element;
  bool required;
  eCHECK check;
  ePLATFORMCODE list;  // for eCHECK::List
  int code;
};

const sRULE kPartyRules[] = {
    {"vatNumber", true, eCHECK::VatNumber, ePLATFORMCODE::InvoiceType, kCodeVatNumber},
    {"country", true, eCHECK::List, ePLATFORMCODE::Country, kCodeParty},
    {"branch", true, eCHECK::Branch, ePLATFORMCODE::InvoiceType, kCodeParty},
    {"name", false, eCHECK::Text200, ePLATFORMCODE::InvoiceType, kCodeParty},
    {"street", false, eCHECK::Text150, ePLATFORMCODE::InvoiceType, kCodeParty},
    {"city", false, eCHECK::Text150, ePLATFORMCODE::InvoiceType, kCodeParty},
};
// A delivery note's addresses.
const sRULE kAddressRules[] = {
    {"street", false, eCHECK::Text150, ePLATFORMCODE::InvoiceType, kCodeHeader},
    {"city", false, eCHECK::Text150, ePLATFORMCODE::InvoiceType, kCodeHeader},
};
// The header's elements the schema requires; every other element of the platform's header (the rule book's
// table) is judged by its kind where it is written (JudgeElements).
const sRULE kHeaderRules[] = {
    {"series", true, eCHECK::Text50, ePLATFORMCODE::InvoiceType, kCodeHeader},
    {"aa", true, eCHECK::Text50, ePLATFORMCODE::InvoiceType, kCodeHeader},
    {"issueDate", true, eCHECK::Date, ePLATFORMCODE::InvoiceType, kCodeHeader},
    {"invoiceType", true, eCHECK::List, ePLATFORMCODE::InvoiceType, kCodeInvoiceType},
};
const sRULE kXmlPartyRules[] = {
    {"countryDocumentId", false, eCHECK::List, ePLATFORMCODE::Country, kCodeParty},
};
// The line's elements the schema requires; the rest are judged by the rule book (JudgeElements).
const sRULE kLineRules[] = {
    {"lineNumber", true, eCHECK::LineNumber, ePLATFORMCODE::InvoiceType, kCodeLine},
    {"netValue", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeLine},
    {"vatCategory", true, eCHECK::List, ePLATFORMCODE::VatCategory, kCodeVatCategory},
    {"vatAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeLine},
};
const sRULE kPaymentRules[] = {
    {"type", true, eCHECK::List, ePLATFORMCODE::PaymentMethod, kCodePaymentType},
    {"amount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodePaymentAmount},
};
const sRULE kSummaryRules[] = {
    {"totalNetValue", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalVatAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalWithheldAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalFeesAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalStampDutyAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalOtherTaxesAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalDeductionsAmount", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
    {"totalGrossValue", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
};
// The provider's JSON carries the gross total only.
const sRULE kGrossOnlyRules[] = {
    {"totalGrossValue", true, eCHECK::Amount, ePLATFORMCODE::InvoiceType, kCodeSummary},
};

// What a value breaks; none when it passes.
std::string Fault(const sRULE& rule, const std::string& value, const tFIELDS& part) {
  switch (rule.check) {
    case eCHECK::Text: return std::string();
    case eCHECK::Exact10: return Utf8Chars(value) == 10 ? std::string() : "is not of 10 characters";
    case eCHECK::Text50: return Utf8Chars(value) <= 50 ? std::string() : "is longer than 50 characters";
    case eCHECK::Text150: return Utf8Chars(value) <= 150 ? std::string() : "is longer than 150 characters";
    case eCHECK::Text200: return Utf8Chars(value) <= 200 ? std::string() : "is longer than 200 characters";
    case eCHECK::Text300: return Utf8Chars(value) <= 300 ? std::string() : "is longer than 300 characters";
    case eCHECK::Count: return AllDigits(value) && value.size() <= 9 ? std::string() : "is not a whole number";
    case eCHECK::Mark: return IsPlatformMark(value) ? std::string() : "is not a mark";
    case eCHECK::Boolean: return IsPlatformBoolean(value) ? std::string() : "is not true or false";
    case eCHECK::Quantity: {
      // Any number of decimals: 0.004 (kg) is a quantity, though it is no cent.
      double amount = 0;
      const bool number = Cents(value).has_value() &&
                          std::from_chars(value.data(), value.data() + value.size(), amount).ec == std::errc();
      return number && amount > 0 ? std::string() : "is not a quantity above 0";
    }
    case eCHECK::List: return InList(rule.list, value) ? std::string() : "is not in the platform's list";
    case eCHECK::Date: return IsDate(value) ? std::string() : "is not a date";
    case eCHECK::Time: return IsPlatformTime(value) ? std::string() : "is not a time of day";
    case eCHECK::Rate: return PlatformValueFault(ePLATFORMVALUE::Rate, rule.list, value);
    case eCHECK::Amount: return Cents(value).value_or(-1) >= 0 && WithinCents(value) ? std::string() : "is not an amount";
    case eCHECK::LineNumber: return AllDigits(value) && std::atoi(value.c_str()) > 0 ? std::string() : "is not a line number";
    case eCHECK::Branch: return IsPlatformBranch(value) ? std::string() : "is not a branch number";
    case eCHECK::VatNumber: {
      // Only Greek VAT numbers carry the check digit; any other has up to 30 characters.
      const std::string country = Field(part, "country");
      if (!country.empty() && country != "GR") return Utf8Chars(value) <= 30 ? std::string() : "is longer than 30 characters";
      return IsGreekVatNumber(value) ? std::string() : "is not a valid Greek VAT number";
    }
  }
  return std::string();
}

template <std::size_t N>
void Judge(const sRULE (&rules)[N], const std::string& label, const tFIELDS& fields, std::vector<sBREACH>& out) {
  for (const sRULE& rule : rules) {
    // An optional element that is there must hold a good value: an empty one holds none.
    const auto it = fields.find(rule.element);
    if (it == fields.end() || (it->second.empty() && rule.required)) {
      if (rule.required) out.push_back({rule.code, label + " has no " + rule.element});
    } else if (const std::string fault = Fault(rule, it->second, fields); !fault.empty()) {
      const std::string value = it->second.empty() ? "(empty)" : it->second;
      out.push_back({rule.code, label + ": " + rule.element + " " + value + " " + fault});
    }
  }
}

// The elements of a part that the rule book knows (the header's or a line's), each judged by its kind where
// it is written; those judged by the part's own rules, and the provider's extras, are passed over.
template <std::size_t N>
void JudgeElements(const sRULE (&own)[N], const std::vector<sPLATFORMELEMENT>& elements, const std::string& path,
                   const std::string& label, int code, const tFIELDS& fields, std::vector<sBREACH>& out) {
  for (const auto& [name, value] : fields) {
    if (std::any_of(std::begin(own), std::end(own), [&](const sRULE& r) { return name == r.element; })) continue;
    const auto e = std::find_if(elements.begin(), elements.end(), [&](const sPLATFORMELEMENT& x) { return name == x.name; });
    if (e == elements.end() || e->kind == ePLATFORMVALUE::Parts) continue;
    std::string fault;
    if (e->kind == ePLATFORMVALUE::Text) {
      const std::size_t limit = PlatformTextLimit(path + name);
      if (!PlatformTextFits(path + name, value))
        fault = PlatformTextExact(path + name) ? "is not of " + std::to_string(limit) + " characters"
                                               : "is longer than " + std::to_string(limit) + " characters";
    } else {
      fault = PlatformValueFault(e->kind, e->list, value);
    }
    if (fault.empty()) continue;
    const int breach = name == "measurementUnit" ? kCodeMeasurementUnit
                       : name == "vatExemptionCategory" ? kCodeVatExemption
                                                        : code;
    out.push_back({breach, label + ": " + name + " " + (value.empty() ? "(empty)" : value) + " " + fault});
  }
}

// The provider's JSON carries a classification's type and category, the XML its amount too. In the XML an
// element written holds a code of its list: an empty type is refused, as the schema refuses it; the JSON
// writes both members always, empty for none.
void JudgeClassifications(const sPART& part, const std::string& label, bool xml, std::vector<sBREACH>& out) {
  for (const sCLASSIFICATION& c : part.classifications) {
    const std::string kind = c.expense ? "expense" : "income";
    const std::string type = Field(c.fields, "classificationType");
    const std::string category = Field(c.fields, "classificationCategory");
    // An expense of VAT alone is classified by its type; every other classification has its category.
    const bool vatOnly = c.expense && type.rfind("VAT_", 0) == 0;
    if (category.empty() && !vatOnly && !(xml && c.fields.count("classificationCategory"))) {
      out.push_back({kCodeClassification, label + ": an " + kind + " classification without its category"});
      continue;
    }
    if (xml && Cents(Field(c.fields, "amount")).value_or(-1) < 0)
      out.push_back({kCodeClassification, label + ": an " + kind + " classification without its amount"});
    const bool typeOk = (type.empty() && !(xml && c.fields.count("classificationType"))) ||
                        InList(c.expense ? ePLATFORMCODE::ExpenseClassificationType
                                         : ePLATFORMCODE::IncomeClassificationType,
                               type);
    const bool categoryOk = (category.empty() && !(xml && c.fields.count("classificationCategory"))) ||
                            InList(c.expense ? ePLATFORMCODE::ExpenseClassificationCategory
                                             : ePLATFORMCODE::IncomeClassificationCategory,
                                   category);
    if (!typeOk || !categoryOk)
      out.push_back({kCodeClassification, label + ": classification " + (category.empty() ? "(empty)" : category) +
                                              " / " + (type.empty() && c.fields.count("classificationType") ? "(empty)" : type) +
                                              " is not in the platform's lists"});
  }
}

// A line's classifications of one kind share its net out between them.
void JudgeClassifiedAmounts(const sPART& line, const std::string& label, std::vector<sBREACH>& out) {
  const tCENTS net = CentsOr0(Field(line.fields, "netValue"));
  for (const bool expense : {false, true}) {
    tCENTS sum = 0;
    bool any = false;
    for (const sCLASSIFICATION& c : line.classifications)
      if (c.expense == expense) {
        any = true;
        sum += CentsOr0(Field(c.fields, "amount"));
      }
    if (any && sum != net)
      out.push_back({kCodeClassification, label + ": " + (expense ? "expense" : "income") +
                                               " classifications " + Money(sum) + " differ from the net " + Money(net)});
  }
}

std::string Today() { return PlatformDate(std::chrono::system_clock::now()); }

void JudgeTotals(const sINVOICE& invoice, tCENTS net, tCENTS vat, std::vector<sBREACH>& out) {
  const tFIELDS& s = invoice.summary.fields;
  const std::string gross = Field(s, "totalGrossValue");
  if (!invoice.summaryParts) {
    if (CentsOr0(gross) != net + vat)
      out.push_back({kCodeTotals, "Total value " + gross + " differs from the lines' " + Money(net + vat)});
    return;
  }
  const std::string totalNet = Field(s, "totalNetValue"), totalVat = Field(s, "totalVatAmount");
  if (CentsOr0(totalNet) != net)
    out.push_back({kCodeTotals, "Total net value " + totalNet + " differs from the lines' " + Money(net)});
  if (CentsOr0(totalVat) != vat)
    out.push_back({kCodeTotals, "Total VAT amount " + totalVat + " differs from the lines' " + Money(vat)});
  const tCENTS sum = CentsOr0(totalNet) + CentsOr0(totalVat) - CentsOr0(Field(s, "totalWithheldAmount")) +
                        CentsOr0(Field(s, "totalFeesAmount")) + CentsOr0(Field(s, "totalStampDutyAmount")) +
                        CentsOr0(Field(s, "totalOtherTaxesAmount")) - CentsOr0(Field(s, "totalDeductionsAmount"));
  if (CentsOr0(gross) != sum)
    out.push_back({kCodeTotals, "Total gross value " + gross + " differs from the totals' " + Money(sum)});
}

void JudgeInvoice(const sINVOICE& invoice, std::vector<sBREACH>& out) {
  out.insert(out.end(), invoice.form.begin(), invoice.form.end());
  if (invoice.issuer.present) Judge(kPartyRules, "Issuer", invoice.issuer.fields, out);
  if (invoice.counterpart.present) Judge(kPartyRules, "Counterpart", invoice.counterpart.fields, out);
  Judge(kHeaderRules, "Header", invoice.header.fields, out);
  JudgeElements(kHeaderRules, PlatformHeaderElements(), "invoiceHeader/", "Header", kCodeHeader, invoice.header.fields,
                out);
  if (invoice.summaryParts) {
    if (invoice.issuer.present) Judge(kXmlPartyRules, "Issuer", invoice.issuer.fields, out);
    if (invoice.counterpart.present) Judge(kXmlPartyRules, "Counterpart", invoice.counterpart.fields, out);
  }
  for (const auto& [label, address] : invoice.addresses) Judge(kAddressRules, label, address.fields, out);
  const std::string type = Field(invoice.header.fields, "invoiceType");
  if (TypeNeedsCounterpart(type) && !invoice.counterpart.present)
    out.push_back({kCodeParty, "An invoice of type " + type + " has no counterpart"});
  if (const std::string currency = Field(invoice.header.fields, "currency");
      CurrencyNeedsExchangeRate(currency, type) && Field(invoice.header.fields, "exchangeRate").empty())
    out.push_back({kCodeHeader, "Header: currency " + currency + " has no exchangeRate"});
  // Dates compare as their texts do.
  if (const std::string date = Field(invoice.header.fields, "issueDate"); IsDate(date) && date > Today())
    out.push_back({kCodeDate, "Header: issueDate " + date + " is after today"});

  const std::string invoiceType = Field(invoice.header.fields, "invoiceType");
  if (NeedsPayments(invoiceType) && invoice.payments.empty())
    out.push_back({kCodeNoPayment, "The document has no payment method"});
  for (std::size_t i = 0; i < invoice.payments.size(); ++i)
    Judge(kPaymentRules, "Payment method " + std::to_string(i + 1), invoice.payments[i].fields, out);

  tCENTS net = 0, vat = 0;
  for (std::size_t i = 0; i < invoice.lines.size(); ++i) {
    const tFIELDS& line = invoice.lines[i].fields;
    const std::string label = "Line " + std::to_string(i + 1);
    Judge(kLineRules, label, line, out);
    JudgeElements(kLineRules, PlatformLineElements(), "invoiceDetails/", label, kCodeLine, line, out);
    if (Field(line, "vatCategory") == "7" && !line.count("vatExemptionCategory"))
      out.push_back({kCodeVatExemption, label + ": a line without VAT needs a VAT exemption category"});
    JudgeClassifications(invoice.lines[i], label, invoice.summaryParts, out);
    if (invoice.summaryParts) JudgeClassifiedAmounts(invoice.lines[i], label, out);
    // The platform ties no line's VAT to its rate: the rule book's bound takes every VAT some rounding of the
    // line's rate gives.
    if (const auto lineNet = Cents(Field(line, "netValue")), lineVat = Cents(Field(line, "vatAmount"));
        lineNet && lineVat && *lineNet >= 0 && *lineVat >= 0 && InList(ePLATFORMCODE::VatCategory, Field(line, "vatCategory")))
      if (const std::string fault = VatPlausibilityFault(static_cast<long long>(*lineNet), static_cast<long long>(*lineVat),
                                                         std::stoi(Field(line, "vatCategory")), Field(line, "quantity"));
          !fault.empty())
        out.push_back({kCodeLine, label + ": " + fault});
    net += CentsOr0(Field(line, "netValue"));
    vat += CentsOr0(Field(line, "vatAmount"));
  }

  if (!invoice.summary.present) {
    out.push_back({kCodeTotals, "The document has no summary"});
    return;
  }
  const std::size_t before = out.size();
  if (invoice.summaryParts) Judge(kSummaryRules, "Summary", invoice.summary.fields, out);
  else Judge(kGrossOnlyRules, "Summary", invoice.summary.fields, out);
  JudgeClassifications(invoice.summary, "Summary", invoice.summaryParts, out);
  // Sums over missing totals would only repeat what is missing.
  if (out.size() != before) return;
  JudgeTotals(invoice, net, vat, out);
  // The payments pay the gross value, to the cent.
  tCENTS paid = 0;
  for (const sPART& payment : invoice.payments) paid += CentsOr0(Field(payment.fields, "amount"));
  const std::string gross = Field(invoice.summary.fields, "totalGrossValue");
  if (!invoice.payments.empty() && paid != CentsOr0(gross))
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

// The first of each element of the namespace below the node, by local name.
tFIELDS Fields(pugi::xml_node node, const char* ns) {
  tFIELDS fields;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element && NamespaceOf(child) == ns)
      fields.emplace(LocalName(child), Trimmed(child.child_value()));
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

// ---- The XML's form: the platform's elements of each part in its order ----

struct sFORM {
  const char* part;                 // the part's element (its local name)
  std::vector<const char*> order;   // the platform's children in its order
  std::vector<const char*> needed;  // children it must have beyond those the value rules ask for
};

// The rule book's elements of a part, in the schema's order.
std::vector<const char*> Names(const std::vector<sPLATFORMELEMENT>& elements) {
  std::vector<const char*> names;
  for (const sPLATFORMELEMENT& e : elements) names.push_back(e.name);
  return names;
}

const sFORM kAddressForm = {"address", {"street", "number", "postalCode", "city"}, {"postalCode", "city"}};
const sFORM kForms[] = {
    {"invoice",
     {"uid", "mark", "cancelledByMark", "authenticationCode", "transmissionFailure", "issuer", "counterpart",
      "invoiceHeader", "paymentMethods", "invoiceDetails", "taxesTotals", "invoiceSummary", "qrCodeUrl",
      "otherTransportDetails"},
     {}},
    {"party",
     {"vatNumber", "country", "branch", "name", "address", "documentIdNo", "supplyAccountNo", "countryDocumentId"},
     {}},
    {"invoiceHeader", Names(PlatformHeaderElements()), {}},
    {"otherDeliveryNoteHeader",
     {"loadingAddress", "deliveryAddress", "startShippingBranch", "completeShippingBranch"},
     {"loadingAddress", "deliveryAddress"}},
    {"paymentMethods", {"paymentMethodDetails"}, {}},
    {"paymentMethodDetails",
     {"type", "amount", "paymentMethodInfo", "tipAmount", "transactionId", "tid", "ProvidersSignature", "ECRToken"},
     {}},
    {"invoiceDetails", Names(PlatformLineElements()), {}},
    {"invoiceSummary",
     {"totalNetValue", "totalVatAmount", "totalWithheldAmount", "totalFeesAmount", "totalStampDutyAmount",
      "totalOtherTaxesAmount", "totalDeductionsAmount", "totalGrossValue", "incomeClassification",
      "expensesClassification"},
     {}},
    {"incomeClassification", {"classificationType", "classificationCategory", "amount", "id"}, {}},
    // The classification documents of a registered invoice.
    {"incomeInvoiceClassification",
     {"invoiceMark", "classificationMark", "entityVatNumber", "transactionMode", "invoicesIncomeClassificationDetails"},
     {}},
    {"expensesInvoiceClassification",
     {"invoiceMark", "classificationMark", "entityVatNumber", "transactionMode", "invoicesExpensesClassificationDetails",
      "classificationPostMode"},
     {}},
    {"invoicesIncomeClassificationDetails", {"lineNumber", "incomeClassificationDetailData"}, {}},
    {"invoicesExpensesClassificationDetails", {"lineNumber", "expensesClassificationDetailData"}, {}},
    {"incomeClassificationDetailData", {"classificationType", "classificationCategory", "amount", "id"}, {}},
    {"expensesClassificationDetailData",
     {"classificationType", "classificationCategory", "amount", "vatAmount", "vatCategory", "vatExemptionCategory",
      "id"},
     {}},
    {"expensesClassification",
     {"classificationType", "classificationCategory", "amount", "vatAmount", "vatCategory", "vatExemptionCategory",
      "id"},
     {}},
};

const sFORM* FormOf(const std::string& part) {
  for (const sFORM& form : kForms)
    if (part == form.part) return &form;
  return nullptr;
}

// The system's own elements, which the sender command drops before it sends.
bool SystemsOwn(const std::string& local) { return IsSystemsOwnElement(local); }

int NoCase(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The children of one part: each the platform's, of the part's namespace, in one of the two orders; then
// the part's children that the parts below it hold.
void JudgeForm(pugi::xml_node node, const sFORM& form, const char* ns, const std::string& label,
               std::vector<sBREACH>& out) {
  std::vector<std::size_t> places;
  std::vector<std::string> names;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string local = LocalName(child);
    if (NamespaceOf(child) == kInvoiceNs && SystemsOwn(local)) continue;
    std::size_t place = 0;
    while (place < form.order.size() && local != form.order[place]) ++place;
    if (place == form.order.size() || NamespaceOf(child) != ns) {
      out.push_back({kCodeElement, label + ": the element " + std::string(child.name()) + " is not expected"});
      continue;
    }
    places.push_back(place);
    names.push_back(child.name());
  }
  // Only lists repeat an element; a second value of any other would go unread.
  static const std::set<std::string> kRepeated = [] {
    std::set<std::string> names = {"invoiceDetails", "otherTransportDetails", "paymentMethodDetails",
                                   "invoicesIncomeClassificationDetails", "invoicesExpensesClassificationDetails",
                                   "incomeClassificationDetailData", "expensesClassificationDetailData"};
    for (const auto* elements : {&PlatformHeaderElements(), &PlatformLineElements()})
      for (const sPLATFORMELEMENT& e : *elements)
        if (e.repeats) names.insert(e.name);
    return names;
  }();
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < places.size(); ++i)
    if (!seen.insert(places[i]).second && !kRepeated.count(form.order[places[i]]))
      out.push_back({kCodeElement, label + ": the element " + names[i] + " is written twice"});
  bool inOrder = true, byName = true;
  for (std::size_t i = 1; i < places.size(); ++i) {
    inOrder = inOrder && places[i - 1] <= places[i];
    byName = byName && NoCase(names[i - 1], names[i]) <= 0;
  }
  if (!inOrder && !byName)
    out.push_back({kCodeElement, label + ": the elements are not in the platform's order"});
  for (const char* needed : form.needed)
    if (!Child(node, ns, needed))
      out.push_back({kCodeElement, label + " has no " + needed});
}

void JudgeAddress(pugi::xml_node address, const std::string& label, std::vector<sBREACH>& out) {
  if (address) JudgeForm(address, kAddressForm, kInvoiceNs, label, out);
}

void JudgeInvoiceForm(pugi::xml_node invoice, std::vector<sBREACH>& out) {
  JudgeForm(invoice, *FormOf("invoice"), kInvoiceNs, "Invoice", out);
  for (const auto& [part, label] : {std::make_pair("issuer", "Issuer"), std::make_pair("counterpart", "Counterpart")}) {
    const pugi::xml_node p = Child(invoice, kInvoiceNs, part);
    if (!p) continue;
    JudgeForm(p, *FormOf("party"), kInvoiceNs, label, out);
    JudgeAddress(Child(p, kInvoiceNs, "address"), std::string(label) + " address", out);
  }
  const pugi::xml_node header = Child(invoice, kInvoiceNs, "invoiceHeader");
  if (header) JudgeForm(header, *FormOf("invoiceHeader"), kInvoiceNs, "Header", out);
  if (const pugi::xml_node delivery = Child(header, kInvoiceNs, "otherDeliveryNoteHeader")) {
    JudgeForm(delivery, *FormOf("otherDeliveryNoteHeader"), kInvoiceNs, "Delivery note header", out);
    JudgeAddress(Child(delivery, kInvoiceNs, "loadingAddress"), "Loading address", out);
    JudgeAddress(Child(delivery, kInvoiceNs, "deliveryAddress"), "Delivery address", out);
  }
  for (pugi::xml_node methods : Children(invoice, kInvoiceNs, "paymentMethods")) {
    JudgeForm(methods, *FormOf("paymentMethods"), kInvoiceNs, "Payment methods", out);
    int n = 0;
    for (pugi::xml_node d : Children(methods, kInvoiceNs, "paymentMethodDetails"))
      JudgeForm(d, *FormOf("paymentMethodDetails"), kInvoiceNs, "Payment method " + std::to_string(++n), out);
  }
  const auto classifications = [&](pugi::xml_node part, const std::string& label) {
    for (pugi::xml_node c : Children(part, kInvoiceNs, "incomeClassification"))
      JudgeForm(c, *FormOf("incomeClassification"), kIncomeNs, label + " income classification", out);
    for (pugi::xml_node c : Children(part, kInvoiceNs, "expensesClassification"))
      JudgeForm(c, *FormOf("expensesClassification"), kExpensesNs, label + " expense classification", out);
  };
  int n = 0;
  for (pugi::xml_node line : Children(invoice, kInvoiceNs, "invoiceDetails")) {
    const std::string label = "Line " + std::to_string(++n);
    JudgeForm(line, *FormOf("invoiceDetails"), kInvoiceNs, label, out);
    classifications(line, label);
  }
  if (const pugi::xml_node summary = Child(invoice, kInvoiceNs, "invoiceSummary")) {
    JudgeForm(summary, *FormOf("invoiceSummary"), kInvoiceNs, "Summary", out);
    classifications(summary, "Summary");
  }
}

sINVOICE XmlInvoice(pugi::xml_node invoice) {
  sINVOICE out;
  out.summaryParts = true;
  JudgeInvoiceForm(invoice, out.form);
  out.issuer = XmlPart(Child(invoice, kInvoiceNs, "issuer"));
  out.counterpart = XmlPart(Child(invoice, kInvoiceNs, "counterpart"));
  // A party's address is judged with the party, as the provider's JSON writes it.
  for (const auto& [name, part] : {std::pair{"issuer", &out.issuer}, std::pair{"counterpart", &out.counterpart}})
    part->fields.merge(Fields(Child(Child(invoice, kInvoiceNs, name), kInvoiceNs, "address"), kInvoiceNs));
  out.header = XmlPart(Child(invoice, kInvoiceNs, "invoiceHeader"));
  const pugi::xml_node delivery =
      Child(Child(invoice, kInvoiceNs, "invoiceHeader"), kInvoiceNs, "otherDeliveryNoteHeader");
  for (const auto& [name, label] :
       {std::pair{"loadingAddress", "Loading address"}, std::pair{"deliveryAddress", "Delivery address"}})
    if (const pugi::xml_node a = Child(delivery, kInvoiceNs, name)) out.addresses.emplace_back(label, XmlPart(a));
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

// The members that hold a value, under the platform's element names; an empty text stands for an element
// the XML did not have.
tFIELDS JsonFields(const json::jobject& o) {
  static const std::map<std::string, std::string> kPlatformNames = {{"vatExemption", "vatExemptionCategory"},
                                                                    {"totalValue", "totalGrossValue"}};
  // Codes the provider's document writes always, 0 for none.
  static const std::set<std::string> kZeroForNone = {"vatExemption", "movePurpose"};
  tFIELDS fields;
  for (const json::kvp& member : o.entries()) {
    if (!member.value.empty() && (member.value[0] == '{' || member.value[0] == '[')) continue;
    const std::string value = ValueText(member.value);
    if (value.empty() || (value == "0" && kZeroForNone.count(member.key))) continue;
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
  if (const auto q = line.fields.find("quantity"); q != line.fields.end() && Cents(q->second) == 0)
    line.fields.erase(q);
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
// classification namespace, the invoice's mark and at least one classified line with a line number and
// an amount.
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
  JudgeForm(doc, *FormOf(LocalName(doc)), ns, "Classification", out);
  const pugi::xml_node mark = Child(doc, ns, "invoiceMark");
  if (!mark || !AllDigits(Trimmed(mark.child_value())))
    out.push_back({kCodeCancelMark, "The mark '" + Trimmed(mark.child_value()) + "' is not a mark"});
  const char* group = income ? "invoicesIncomeClassificationDetails" : "invoicesExpensesClassificationDetails";
  const char* data = income ? "incomeClassificationDetailData" : "expensesClassificationDetailData";
  const std::vector<pugi::xml_node> lines = Children(doc, ns, group);
  if (lines.empty()) out.push_back({kCodeClassification, "The document classifies no line"});
  int n = 0;
  for (pugi::xml_node line : lines) {
    const std::string label = "Line " + std::to_string(++n);
    const pugi::xml_node number = Child(line, ns, "lineNumber");
    if (!number || !AllDigits(Trimmed(number.child_value())))
      out.push_back({kCodeLine, label + " has no line number"});
    JudgeForm(line, *FormOf(group), ns, label, out);
    const std::vector<pugi::xml_node> details = Children(line, ns, data);
    if (details.empty()) out.push_back({kCodeClassification, label + " has no classification"});
    for (pugi::xml_node d : details) {
      JudgeForm(d, *FormOf(data), ns, label + " classification", out);
      if (Cents(Trimmed(Child(d, ns, "amount").child_value())).value_or(-1) < 0)
        out.push_back({kCodeClassification, label + ": a classification without its amount"});
      const std::string type = Trimmed(Child(d, ns, "classificationType").child_value());
      const std::string category = Trimmed(Child(d, ns, "classificationCategory").child_value());
      // An expense of VAT alone is classified by its type; every other classification has its category.
      if (category.empty() && (income || type.rfind("VAT_", 0) != 0)) {
        out.push_back({kCodeClassification, label + ": a classification without its category"});
        continue;
      }
      const bool typeOk =
          type.empty() || InList(income ? ePLATFORMCODE::IncomeClassificationType : ePLATFORMCODE::ExpenseClassificationType, type);
      const bool categoryOk =
          category.empty() ||
          InList(income ? ePLATFORMCODE::IncomeClassificationCategory : ePLATFORMCODE::ExpenseClassificationCategory, category);
      if (!typeOk || !categoryOk)
        out.push_back({kCodeClassification,
                       label + ": classification " + category + " / " + type + " is not in the platform's lists"});
    }
  }
  return out;
}

}  // namespace

std::vector<sBREACH> JudgeSentRecord(int recType, const std::string& xmlToSend) {
  if (!RulesOn()) return {};
  if (recType == 1 || recType == 7) return JudgePlatformXml(xmlToSend);
  if (recType == 2 || recType == 3) return JudgeClassificationXml(recType == 2, xmlToSend);
  if (recType == 6) {
    const std::string mark = Trimmed(xmlToSend.c_str());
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

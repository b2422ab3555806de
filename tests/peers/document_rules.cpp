#include "tests/peers/document_rules.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "data/json_reader.h"
#include "data/json_writer.h"
#include "records/code_lists.h"

namespace doc_rules {

namespace {

using CodeGetter = void (*)(std::vector<cIKEYDESC>&);

std::set<std::string> Codes(CodeGetter get) {
  std::vector<cIKEYDESC> rows;
  get(rows);
  std::set<std::string> codes;
  for (const cIKEYDESC& row : rows) codes.insert(row.key);
  return codes;
}

bool InList(CodeGetter get, const std::string& code) {
  // Built once, before any thread of a stand-in asks; the lists are constant.
  static const std::map<CodeGetter, std::set<std::string>> lists = [] {
    std::map<CodeGetter, std::set<std::string>> made;
    for (CodeGetter g : {GetInvoiceTypes, GetPaymentTypes, GetVatCategories, GetVatExemptionCategories,
                         GetIncomeClassificationTypes, GetIncomeClassificationCategories,
                         GetExpenseClassificationTypes, GetExpenseClassificationCategories})
      made[g] = Codes(g);
    return made;
  }();
  return lists.at(get).count(code) > 0;
}

// A decimal text ("-12.50", "3") in cents; none for anything else, the empty text included.
std::optional<long long> Cents(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (i != text.size()) return std::nullopt;
  return std::llround(std::strtod(text.c_str(), nullptr) * 100.0);
}

long long CentsOr0(const std::string& text) { return Cents(text).value_or(0); }

std::string Money(long long cents) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100, std::llabs(cents) % 100);
  return buf;
}

// Types without a value or a sale carry no payment.
bool CarriesPayments(const std::string& invoiceType) {
  return invoiceType != "9.3" && invoiceType.rfind("17.", 0) != 0;
}

std::string Trimmed(const char* text) {
  std::string s(text);
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string XmlText(pugi::xml_node parent, const char* name) { return Trimmed(parent.child_value(name)); }

// A value as text: strings decoded, null empty, numbers as written.
std::string ValueText(const std::string& raw) {
  if (raw == "null") return std::string();
  if (!raw.empty() && raw[0] == '"') return json::DecodeJsonString(raw);
  return raw;
}

std::string JsonText(const json::jobject& o, const std::string& key) {
  return o.HasKey(key) ? ValueText(o.Get(key)) : std::string();
}

std::optional<json::jobject> JsonChild(const json::jobject& o, const std::string& key) {
  if (!o.HasKey(key)) return std::nullopt;
  const std::string& raw = o.Get(key);
  if (raw.empty() || (raw[0] != '{' && raw[0] != '[')) return std::nullopt;
  return json::jobject::ParseString(raw);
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
  const pugi::xml_node invoice = xml.document_element().child("invoice");
  if (!invoice) {
    breach = {kCodeNoInvoice, "The document holds no invoice"};
    return false;
  }
  doc.invoiceType = XmlText(invoice.child("invoiceHeader"), "invoiceType");
  for (pugi::xml_node detail : invoice.children("invoiceDetails")) {
    sLINE line;
    line.number = std::atoi(detail.child_value("lineNumber"));
    line.vatCategory = XmlText(detail, "vatCategory");
    line.vatExemption = XmlText(detail, "vatExemptionCategory");
    line.netValue = XmlText(detail, "netValue");
    line.vatAmount = XmlText(detail, "vatAmount");
    for (pugi::xml_node c : detail.children("incomeClassification"))
      line.classifications.push_back({false, XmlText(c, "N1:classificationType"), XmlText(c, "N1:classificationCategory")});
    for (pugi::xml_node c : detail.children("expensesClassification"))
      line.classifications.push_back(
          {true, XmlText(c, "ecls:classificationType"), XmlText(c, "ecls:classificationCategory")});
    doc.lines.push_back(std::move(line));
  }
  for (pugi::xml_node detail : invoice.child("paymentMethods").children("paymentMethodDetails"))
    doc.payments.push_back({XmlText(detail, "type"), XmlText(detail, "amount")});
  if (const pugi::xml_node summary = invoice.child("invoiceSummary")) {
    doc.hasSummary = true;
    doc.summaryParts = true;
    doc.totalNet = XmlText(summary, "totalNetValue");
    doc.totalVat = XmlText(summary, "totalVatAmount");
    doc.totalGross = XmlText(summary, "totalGrossValue");
    doc.withheld = XmlText(summary, "totalWithheldAmount");
    doc.fees = XmlText(summary, "totalFeesAmount");
    doc.stampDuty = XmlText(summary, "totalStampDutyAmount");
    doc.otherTaxes = XmlText(summary, "totalOtherTaxesAmount");
    doc.deductions = XmlText(summary, "totalDeductionsAmount");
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
    if (const auto header = JsonChild(*invoice, "invoiceHeader")) doc.invoiceType = JsonText(*header, "invoiceType");
    if (const auto details = JsonChild(*invoice, "invoiceDetails")) {
      for (const json::kvp& entry : details->entries()) {
        const json::jobject detail = json::jobject::ParseString(entry.value);
        sLINE line;
        line.number = std::atoi(JsonText(detail, "lineNumber").c_str());
        line.vatCategory = JsonText(detail, "vatCategory");
        line.vatExemption = JsonText(detail, "vatExemption");
        line.netValue = JsonText(detail, "netValue");
        line.vatAmount = JsonText(detail, "vatAmount");
        // A line carries one pair of members per classification, one pair after the other.
        for (const json::kvp& member : detail.entries()) {
          const std::string value = ValueText(member.value);
          if (member.key == "classificationCategory") line.classifications.push_back({false, "", value});
          else if (member.key == "classificationType" && !line.classifications.empty())
            line.classifications.back().type = value;
        }
        doc.lines.push_back(std::move(line));
      }
    }
    if (const auto methods = JsonChild(*invoice, "paymentMethods")) {
      for (const json::kvp& entry : methods->entries()) {
        const json::jobject method = json::jobject::ParseString(entry.value);
        doc.payments.push_back({JsonText(method, "type"), JsonText(method, "amount")});
      }
    }
    if (const auto summary = JsonChild(*invoice, "invoiceSummary")) {
      doc.hasSummary = true;
      doc.totalGross = JsonText(*summary, "totalValue");
    }
    return true;
  } catch (const std::exception&) {
    breach = {kCodeSyntax, text.empty() ? "The document is empty" : "The document is not readable JSON"};
    return false;
  }
}

std::vector<sBREACH> JudgeDocument(const sDOCUMENT& doc) {
  std::vector<sBREACH> out;
  if (doc.invoiceType.empty()) out.push_back({kCodeInvoiceType, "The invoice type is missing"});
  else if (!InList(GetInvoiceTypes, doc.invoiceType))
    out.push_back({kCodeInvoiceType, "Invoice type " + doc.invoiceType + " is not in the platform's list"});

  if (CarriesPayments(doc.invoiceType) && doc.payments.empty())
    out.push_back({kCodeNoPayment, "The document has no payment method"});
  for (std::size_t i = 0; i < doc.payments.size(); ++i) {
    const sPAYMENT& p = doc.payments[i];
    const std::string which = "Payment method " + std::to_string(i + 1);
    if (p.type.empty()) out.push_back({kCodePaymentType, which + " has no type"});
    else if (!InList(GetPaymentTypes, p.type))
      out.push_back({kCodePaymentType, which + ": type " + p.type + " is not in the platform's list"});
    if (!Cents(p.amount)) out.push_back({kCodePaymentAmount, which + " has no amount"});
  }

  long long net = 0, vat = 0;
  for (const sLINE& line : doc.lines) {
    const std::string which = "Line " + std::to_string(line.number);
    if (!InList(GetVatCategories, line.vatCategory)) {
      out.push_back({kCodeVatCategory, which + ": VAT category '" + line.vatCategory + "' is not in the platform's list"});
    } else if (line.vatCategory == "7" && !InList(GetVatExemptionCategories, line.vatExemption)) {
      out.push_back({kCodeVatExemption, which + ": a line without VAT needs a VAT exemption category"});
    }
    for (const sCLASSIFICATION& c : line.classifications) {
      const bool typeOk = c.type.empty() || InList(c.expense ? GetExpenseClassificationTypes
                                                              : GetIncomeClassificationTypes, c.type);
      const bool categoryOk = c.category.empty() || InList(c.expense ? GetExpenseClassificationCategories
                                                                      : GetIncomeClassificationCategories, c.category);
      if (!typeOk || !categoryOk)
        out.push_back({kCodeClassification, which + ": classification " + c.category + " / " + c.type +
                                                " is not in the platform's lists"});
    }
    net += CentsOr0(line.netValue);
    vat += CentsOr0(line.vatAmount);
  }

  if (!doc.hasSummary) {
    out.push_back({kCodeTotals, "The document has no summary"});
  } else if (doc.summaryParts) {
    if (CentsOr0(doc.totalNet) != net)
      out.push_back({kCodeTotals, "Total net value " + doc.totalNet + " differs from the lines' " + Money(net)});
    if (CentsOr0(doc.totalVat) != vat)
      out.push_back({kCodeTotals, "Total VAT amount " + doc.totalVat + " differs from the lines' " + Money(vat)});
    const long long gross = CentsOr0(doc.totalNet) + CentsOr0(doc.totalVat) - CentsOr0(doc.withheld) +
                            CentsOr0(doc.fees) + CentsOr0(doc.stampDuty) + CentsOr0(doc.otherTaxes) -
                            CentsOr0(doc.deductions);
    if (CentsOr0(doc.totalGross) != gross)
      out.push_back({kCodeTotals, "Total gross value " + doc.totalGross + " differs from the totals' " + Money(gross)});
  } else if (CentsOr0(doc.totalGross) != net + vat) {
    out.push_back({kCodeTotals, "Total value " + doc.totalGross + " differs from the lines' " + Money(net + vat)});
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

std::vector<sBREACH> JudgeSentRecord(int recType, const std::string& xmlToSend) {
  if (!RulesOn()) return {};
  if (recType == 1 || recType == 7) return JudgePlatformXml(xmlToSend);
  if (recType == 6) {
    const std::string mark = Trimmed(xmlToSend.c_str());
    if (mark.empty() || mark.find_first_not_of("0123456789") != std::string::npos)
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

}  // namespace doc_rules

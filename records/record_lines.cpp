#include "records/record_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "foundation/string_helpers.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/submission_checks.h"

namespace {

double Amount(const cEDATA& line, int position) { return std::fabs(StrToFloatDot(line.pos(position))); }

// head, n, '/', field in one allocation: a document's property paths are built by the dozen.
std::string NumberedPath(std::string_view head, int n, std::string_view field) {
  char digits[12];
  const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  std::string path;
  path.reserve(head.size() + count + 1 + field.size());
  path.append(head).append(digits, count).append(1, '/').append(field);
  return path;
}

std::string Line(int n, std::string_view rest) { return NumberedPath("invoiceDetails.", n, rest); }

std::string PayPath(int n, std::string_view field) {
  return NumberedPath("paymentMethods/paymentMethodDetails.", n, field);
}

// The VAT expense type that goes with a document type, or null.
const char* VatExpenseType(const std::string& docId) {
  if (docId == "14.1" || docId == "14.2" || docId == "14.31") return "VAT_364";
  if (docId == "14.3" || docId == "14.4") return "VAT_365";
  return nullptr;
}

// A classification "<prefix>classificationType", "...Category", "...amount": an element of an empty code is
// left out, since the platform takes no empty code (a classification without a type has none).
void AddClassification(PropertyMap& props, const std::string& prefix, const std::string& type,
                       const std::string& category, const std::string& amount) {
  if (!type.empty()) props[prefix + "classificationType"] = type;
  if (!category.empty()) props[prefix + "classificationCategory"] = category;
  props[prefix + "amount"] = amount;
}

// The line values a delivery document's XML lines leave out.
const std::set<std::string>& DeliveryLeftOut() {
  static const std::set<std::string> names = {"vatAmount", "vatCategory", "vatExemptionCategory", "netValue"};
  return names;
}

// The elements of a client's payment beyond its type and amount, with the leaves of those that hold
// elements, by their paths below the payment; the submission check has judged each (PaymentFurtherFault).
void AddFurtherPaymentElements(pugi::xml_node node, const std::string& above,
                               std::vector<std::pair<std::string, std::string>>& out) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string path = above + c.name();
    if (above.empty() && (path == "type" || path == "amount")) continue;
    if (c.find_child([](pugi::xml_node x) { return x.type() == pugi::node_element; }))
      AddFurtherPaymentElements(c, path + "/", out);
    else
      out.emplace_back(path, c.child_value());
  }
}

}  // namespace

cPAYINFO::cPAYINFO(const std::string& text) {
  const cANSISTRSPLIT parts(text, ",)");
  if (parts.Count() <= 5) return;
  platformTransId = std::string(Trim(parts.Item(0)));
  type = IntOrZero(parts.Item(1));
  paySign = std::string(Trim(parts.Item(2)));
  amount = FloatToStrDot(IntOrZero(parts.Item(3)) * 0.01, 2);
  terminalId = std::string(Trim(parts.Item(4)));
  nspId = parts.Item(5);
}

double GrossValue(const sDOCAMOUNTS& a) {
  return static_cast<double>(std::llround(a.total * 100.0) - std::llround(a.withheld * 100.0)) / 100.0;
}

sDOCAMOUNTS DocAmounts(const cEDATA& line) {
  sDOCAMOUNTS a;
  for (int p = 12; p <= 16; ++p) a.net += Amount(line, p);
  bool anyVat = false;
  for (int p = 17; p <= 20; ++p) {
    const double v = Amount(line, p);
    a.vat += v;
    anyVat = anyVat || v != 0.0;
  }
  if (!line.pos(29).empty()) a.withheld = Amount(line, 29);
  a.total = line.pos(21).empty() ? a.net + a.vat : Amount(line, 21);
  a.vatClassArg = anyVat ? line.VATCLASS : -1;
  return a;
}

std::vector<cPAYINFO> CollectCardPayments(pugi::xml_node document, const cEDATA& line) {
  std::vector<cPAYINFO> cards;
  const pugi::xml_node payStr = document.child("tax_paymentStr");
  if (!payStr) return cards;
  for (const std::string& part : cANSISTRSPLIT(payStr.child_value(), "(")) {
    if (part.empty()) continue;
    cPAYINFO info(part);
    if (info.type <= 0 || line.EftExclude.count(info.type)) continue;
    info.type = 7;
    cards.push_back(std::move(info));
  }
  return cards;
}

std::vector<sSLOTVAT> SlotVatParts(const cEDATA& line, int vatClass, std::string& fault) {
  std::vector<sSLOTVAT> parts;
  for (int k = 1; k <= 5; ++k) {
    sSLOTVAT part{k, PositionCents(line, 11 + k), k <= 4 ? PositionCents(line, 16 + k) : 0};
    if (part.net != 0 || part.vat != 0) parts.push_back(part);
  }
  fault = SlotVatCategories(parts, vatClass);
  if (!fault.empty())
    for (const sSLOTVAT& part : parts)
      if (!VatPlausibilityFault(part.net, part.vat, part.category, std::string_view()).empty()) {
        fault += " (fields " + std::to_string(11 + part.slot) + " and " + std::to_string(16 + part.slot) + ")";
        break;
      }
  return parts;
}

void AddSlotLineTo(PropertyMap& props, int n, int vatClassArg, int category, double net, double vat, double withheld,
                   const cMYPROFDOC& doc) {
  props[Line(n, "lineNumber")] = std::to_string(n);
  props[Line(n, "netValue")] = Money(net);
  props[Line(n, "vatCategory")] = std::to_string(category);
  props[Line(n, "vatAmount")] = Money(vat);
  if ((vatClassArg < 0 || vat == 0.0) && !doc.MYVATEXEMPT.empty())
    props[Line(n, "vatExemptionCategory")] = doc.MYVATEXEMPT;
  // A POS receipt's amount without VAT is a record without VAT (category 8), which names no exemption
  // unless its rule gives one: "0" is no exemption of the platform's list.
  if (doc.MYDOCID == "8.4" && vat == 0.0) props[Line(n, "vatCategory")] = "8";
  // A line's share needs its category (an empty one is no category of the platform's list); the intakes
  // take no withholding document without one, since the summary must withhold what its lines do.
  if (withheld > 0.0 && !Trim(doc.MYWITHHELDCTG).empty()) {
    props[Line(n, "withheldAmount")] = Money(withheld);
    props[Line(n, "withheldPercentCategory")] = doc.MYWITHHELDCTG;
  }
  if (!doc.MYMEASUREUNIT.empty()) {
    props[Line(n, "measurementUnit")] = doc.MYMEASUREUNIT;
    props[Line(n, "quantity")] = "1";
  }
  if (!doc.MYCLASSTYPE.empty() || !doc.MYCLASSCTG.empty()) {
    AddClassification(props, Line(n, "incomeClassification.1/N1:"), doc.MYCLASSTYPE, doc.MYCLASSCTG, Money(net));
  }
  if (!doc.MYEXPCLASSTYPE.empty() || !doc.MYEXPCLASSCTG.empty()) {
    const std::string e = Money(net);
    AddClassification(props, Line(n, "expensesClassification.1/ecls:"), doc.MYEXPCLASSTYPE, doc.MYEXPCLASSCTG, e);
    if (const char* x = VatExpenseType(doc.MYDOCID)) {
      props[Line(n, "expensesClassification.2/ecls:classificationType")] = x;
      props[Line(n, "expensesClassification.2/ecls:amount")] = e;
    }
  }
}

void AddPaymentMethods(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                       const std::vector<cPAYINFO>& cards, const sDOCAMOUNTS& amounts) {
  // The payments pay the gross value: the total less what the buyer withholds.
  const double due = GrossValue(amounts);
  // The rule's (or the line's) method pays the whole; a document whose source names none carries no
  // payment of its own, never one of no method.
  std::vector<cPAYINFO> pays;
  if (!Trim(line.doc.MYPAYTYPE).empty()) {
    pays.emplace_back();
    pays[0].type = IntOrZero(line.doc.MYPAYTYPE);
    pays[0].amount = Money(due);
  }

  const pugi::xml_node methods = document.child("paymentMethods");
  if (methods.child("paymentMethodDetails")) {
    pays.clear();
    for (pugi::xml_node d : methods.children("paymentMethodDetails")) {
      cPAYINFO p;
      p.type = IntOrZero(d.child_value("type"));
      p.amount = d.child_value("amount");
      AddFurtherPaymentElements(d, std::string(), p.further);
      pays.push_back(std::move(p));
    }
  }
  if (!cards.empty()) {
    double sum = 0.0;
    for (const cPAYINFO& c : cards) sum += StrToFloatDot(c.amount);
    if (std::fabs(due - sum) >= 0.001) {
      std::erase_if(pays, [](const cPAYINFO& p) { return p.type == 7; });
      // Cash and the like pay only what the cards leave: a single such payment carries the rest, so that
      // the payments add up to the gross value.
      if (pays.size() == 1) {
        const double rest = due - sum;
        if (rest >= 0.005) pays[0].amount = Money(rest);
        else pays.clear();
      }
    } else {
      pays.clear();
    }
    pays.insert(pays.end(), cards.begin(), cards.end());
  }
  int n = 0;
  for (const cPAYINFO& p : pays) {
    ++n;
    props[PayPath(n, "type")] = std::to_string(p.type);
    props[PayPath(n, "amount")] = p.amount;
    if (!p.platformTransId.empty()) props[PayPath(n, "platformTransId")] = p.platformTransId;
    if (!p.paySign.empty()) props[PayPath(n, "paySign")] = p.paySign;
    if (!p.terminalId.empty()) props[PayPath(n, "terminalId")] = p.terminalId;
    if (!p.nspId.empty()) props[PayPath(n, "nspId")] = p.nspId;
    for (const auto& [path, value] : p.further) props[PayPath(n, path)] = value;
  }
}

void AddDetailLines(PropertyMap& props, const cEDATA& line, pugi::xml_node document, const sDOCAMOUNTS& amounts) {
  const cMYPROFDOC& doc = line.doc;
  const bool delivery = IsDeliveryDocType(doc.MYDOCID);
  int n = 0;
  if (document.child("invoiceDetails")) {
    // A document that withholds, whose lines say nothing of it: the lines share the withheld amount as
    // their nets do, the last line with a net taking what the shares before it left.
    bool withheldShares = !delivery && amounts.withheld > 0.0 && amounts.net != 0.0 && !Trim(doc.MYWITHHELDCTG).empty();
    int lastShare = 0, written = 0;
    for (pugi::xml_node detail : document.children("invoiceDetails")) {
      if (!delivery && !detail.child("netValue")) continue;
      ++written;
      if (detail.child("withheldAmount")) withheldShares = false;
      if (std::fabs(StrToFloatDot(detail.child_value("netValue"))) != 0.0) lastShare = written;
    }
    double sharesGiven = 0.0;
    for (pugi::xml_node detail : document.children("invoiceDetails")) {
      if (!delivery && !detail.child("netValue")) continue;
      ++n;
      for (pugi::xml_node child : detail.children()) {
        if (child.type() != pugi::node_element) continue;
        if (delivery && DeliveryLeftOut().count(child.name())) continue;
        props[Line(n, child.name())] = child.child_value();
      }
      // The lines are numbered as written, whatever number a line of the document gave itself.
      props[Line(n, "lineNumber")] = std::to_string(n);
      if (delivery) {
        // A delivery declares no values, but the platform wants every line's amounts: zero ones.
        props[Line(n, "netValue")] = "0.00";
        props[Line(n, "vatAmount")] = "0.00";
        props[Line(n, "vatCategory")] = "8";
      }
      if (!delivery && !line.IsDeliveryNote) {
        props.emplace(Line(n, "itemCode"), std::string());
        props.emplace(Line(n, "itemDescr"), std::string());
      }
      if (!delivery && withheldShares) {
        const auto net = props.find(Line(n, "netValue"));
        const double lineNet = net == props.end() ? 0.0 : std::fabs(StrToFloatDot(net->second));
        const double w = n == lastShare ? StrToFloatDot(Money(amounts.withheld)) - sharesGiven
                                        : lineNet * amounts.withheld / amounts.net;
        if (n != lastShare) sharesGiven += StrToFloatDot(Money(w));
        if (lineNet != 0.0 && w > 0.0) {
          props[Line(n, "withheldAmount")] = Money(w);
          props[Line(n, "withheldPercentCategory")] = doc.MYWITHHELDCTG;
        }
      }
      if (delivery) {
        // An empty type is no type of the platform's list: the classification goes without one.
        props.erase(Line(n, "incomeClassification.1/N1:classificationType"));
        props[Line(n, "incomeClassification.1/N1:classificationCategory")] = "category3";
        props[Line(n, "incomeClassification.1/N1:amount")] = "0.00";
      } else {
        const auto net = props.find(Line(n, "netValue"));
        // The rule's classification, where the line names none: a rule of none classifies nothing.
        const std::string first = Line(n, "incomeClassification.1/N1:");
        if (net != props.end() && !net->second.empty() && (!doc.MYCLASSTYPE.empty() || !doc.MYCLASSCTG.empty()) &&
            !props.count(first + "classificationType") && !props.count(first + "classificationCategory") &&
            !props.count(first + "amount"))
          AddClassification(props, first, doc.MYCLASSTYPE, doc.MYCLASSCTG, std::string(net->second));
      }
    }
    return;
  }
  const int c = amounts.vatClassArg;
  // Each slot's category; a part no rounding of its slot's rate explains is refused with the document.
  std::string fault;
  const std::vector<sSLOTVAT> parts = SlotVatParts(line, c, fault);
  // The lines' rounded shares must add up to the document's withheld amount: the last line with a
  // net takes what the shares before it left.
  int lastShare = 0;
  for (int k = 1; k <= 5; ++k)
    if (Amount(line, 11 + k) != 0.0) lastShare = k;
  double sharesGiven = 0.0;
  for (int k = 1; k <= 5; ++k) {
    const double net = Amount(line, 11 + k);
    const double vat = k <= 4 ? Amount(line, 16 + k) : 0.0;
    if (net == 0.0 && vat == 0.0) continue;
    double w = amounts.net != 0.0 ? net * amounts.withheld / amounts.net : 0.0;
    if (w > 0.0) {
      if (k == lastShare) w = StrToFloatDot(Money(amounts.withheld)) - sharesGiven;
      else sharesGiven += StrToFloatDot(Money(w));
    }
    const auto part = std::find_if(parts.begin(), parts.end(), [k](const sSLOTVAT& p) { return p.slot == k; });
    const int category = part != parts.end() ? part->category : GuessVatCategoryIn(1, net, vat);
    AddSlotLineTo(props, ++n, c, category, net, vat, w, doc);
  }
}

void AddInvoiceSummary(PropertyMap& props, const cEDATA& line, const sDOCAMOUNTS& a) {
  const cMYPROFDOC& doc = line.doc;
  if (IsDeliveryDocType(doc.MYDOCID)) {
    // The platform wants every total of a delivery too: those of the lines written, whose values a
    // delivery's own lines leave at zero.
    double net = 0.0, vat = 0.0;
    for (const auto& [path, value] : props) {
      const auto slash = path.find('/');
      if (path.rfind("invoiceDetails.", 0) != 0 || path.find('/', slash + 1) != std::string::npos) continue;
      if (path.compare(slash + 1, std::string::npos, "netValue") == 0) net += StrToFloatDot(value);
      else if (path.compare(slash + 1, std::string::npos, "vatAmount") == 0) vat += StrToFloatDot(value);
    }
    props["invoiceSummary/totalNetValue"] = Money(net);
    props["invoiceSummary/totalVatAmount"] = Money(vat);
    for (const char* zero : {"invoiceSummary/totalWithheldAmount", "invoiceSummary/totalFeesAmount",
                             "invoiceSummary/totalStampDutyAmount", "invoiceSummary/totalOtherTaxesAmount",
                             "invoiceSummary/totalDeductionsAmount"})
      props[zero] = "0.00";
    props["invoiceSummary/totalGrossValue"] = Money(net + vat);
    props["invoiceSummary/incomeClassification.1/N1:classificationCategory"] = "category3";
    props["invoiceSummary/incomeClassification.1/N1:amount"] = Money(net);
    return;
  }
  props["invoiceSummary/totalNetValue"] = Money(a.net);
  props["invoiceSummary/totalVatAmount"] = Money(a.vat);
  // The platform wants every total, a zero one too.
  props["invoiceSummary/totalWithheldAmount"] = Money(a.withheld);
  for (const char* zero : {"invoiceSummary/totalFeesAmount", "invoiceSummary/totalStampDutyAmount",
                           "invoiceSummary/totalOtherTaxesAmount", "invoiceSummary/totalDeductionsAmount"})
    props[zero] = "0.00";
  props["invoiceSummary/totalGrossValue"] = Money(GrossValue(a));
  if (!doc.MYCLASSTYPE.empty() || !doc.MYCLASSCTG.empty())
    AddClassification(props, "invoiceSummary/incomeClassification.1/N1:", doc.MYCLASSTYPE, doc.MYCLASSCTG, Money(a.net));
  if (!doc.MYEXPCLASSTYPE.empty() || !doc.MYEXPCLASSCTG.empty()) {
    const std::string e = Money(a.net);
    AddClassification(props, "invoiceSummary/expensesClassification.1/ecls:", doc.MYEXPCLASSTYPE, doc.MYEXPCLASSCTG, e);
    if (const char* x = VatExpenseType(doc.MYDOCID)) {
      props["invoiceSummary/expensesClassification.2/ecls:classificationType"] = x;
      props["invoiceSummary/expensesClassification.2/ecls:amount"] = e;
    }
  }
}

void AddMoneyProperties(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                        const std::vector<cPAYINFO>& cards) {
  const sDOCAMOUNTS amounts = DocAmounts(line);
  if (PaymentsOfType(line.doc.MYDOCID).carries) AddPaymentMethods(props, line, document, cards, amounts);
  AddDetailLines(props, line, document, amounts);
  AddInvoiceSummary(props, line, amounts);
}

int cSENDFILEOSTREL::ChooseVatTable(const cEDATA& line, int vatClassArg) {
  std::string fault;
  for (const sSLOTVAT& part : SlotVatParts(line, vatClassArg, fault))
    if (const sVATCHOICE held = FindVatTable(part.category); held.table != 0) return held.table;
  return 1;
}

void cSENDFILEOSTREL::AddSlotLine(int lineNumber, int vatClassArg, int table, double net, double vat,
                                  double withheld, const cMYPROFDOC& doc) {
  AddSlotLineTo(props, lineNumber, vatClassArg, GuessVatCategoryIn(table, net, vat), net, vat, withheld, doc);
}

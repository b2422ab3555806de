#include "records/submission_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "records/code_lists.h"
#include "records/device_cancel.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_texts.h"
#include "records/profiles.h"
#include "records/platform_rules.h"
#include "records/record_lines.h"
#include "records/written_amount.h"

namespace {

bool InList(ePLATFORMCODE list, std::string_view code) { return IsPlatformCode(list, code); }

// An amount as the platform writes it, blanks around it allowed; in cents.
std::optional<long long> PlainCents(std::string_view text) { return PlatformAmountCents(Trim(text)); }

long long CentsOf(double amount) { return std::llround(amount * 100.0); }

std::string CentsText(long long cents) { return UnitsText(cents, 2); }

std::string Quoted(std::string_view text) { return "\"" + LogSafe(text) + "\""; }

// How the intake takes an element of the platform's line that a client writes; every other element of the
// platform's line (platform_rules.h) is judged by its kind and copied.
enum class eLINEVALUE {
  Copied,      // judged by its kind and copied
  Renumbered,  // the line is numbered as written, whatever it says
  FreeLine,    // the line type: only a free line's, whose values are zero
  Amount,      // netValue, vatAmount, vatCategory, vatExemptionCategory: judged with the line's sums
  Withheld,    // summed over the lines: the e-line's withheld amount
  NoSummary,   // an amount the summary, built from the e-line, leaves at zero: only a zero one
  Parts,       // holds elements the record cannot keep
};

eLINEVALUE LineValue(std::string_view name) {
  if (name == "lineNumber") return eLINEVALUE::Renumbered;
  if (name == "recType") return eLINEVALUE::FreeLine;
  if (name == "netValue" || name == "vatCategory" || name == "vatAmount" || name == "vatExemptionCategory")
    return eLINEVALUE::Amount;
  if (name == "withheldAmount") return eLINEVALUE::Withheld;
  if (name == "stampDutyAmount" || name == "feesAmount" || name == "otherTaxesAmount" || name == "deductionsAmount")
    return eLINEVALUE::NoSummary;
  if (name == "dienergia" || name == "incomeClassification" || name == "expensesClassification")
    return eLINEVALUE::Parts;
  return eLINEVALUE::Copied;
}

// The sums of the client's lines.
struct sLINESUMS {
  long long net = 0, vat = 0, withheld = 0;
  bool anyWithheld = false;
};

// What the value of one element breaks; empty when it passes.
std::string ValueFault(const sPLATFORMELEMENT& e, pugi::xml_node child, bool zeroLine, sLINESUMS& sums) {
  const std::string name = std::string_view(e.name) == "measurementUnit" ? std::string("measurement unit") : e.name;
  const std::string text(Trim(child.child_value()));
  switch (LineValue(e.name)) {
    case eLINEVALUE::Renumbered:
    case eLINEVALUE::Amount: return std::string();
    case eLINEVALUE::FreeLine:
      if (text == "6" && zeroLine) return std::string();
      return "the line type recType " + Quoted(text) +
             " is not taken: only a free line's (6, with no values), since the totals come from the e-line";
    case eLINEVALUE::Withheld: {
      const auto cents = PlainCents(text);
      if (!cents) return name + " " + Quoted(text) + " is not an amount";
      sums.withheld += *cents;
      sums.anyWithheld = true;
      return std::string();
    }
    case eLINEVALUE::NoSummary: {
      const auto cents = PlainCents(text);
      if (!cents) return name + " " + Quoted(text) + " is not an amount";
      if (*cents == 0) return std::string();
      return name + " " + CentsText(*cents) + " is not taken: the document's totals come from its e-line, which has none";
    }
    case eLINEVALUE::Parts: return "the element " + name + " is not taken in a line";
    case eLINEVALUE::Copied: break;
  }
  // A text as it will be sent: the value as written, blanks included.
  if (e.kind == ePLATFORMVALUE::Text)
    return PlatformTextFault(std::string("invoiceDetails/") + e.name, child.child_value(), name);
  if (std::string fault = PlatformValueFault(e.kind, e.list, text); !fault.empty())
    return name + (text.empty() ? std::string() : " " + Quoted(text)) + " " + fault;
  return std::string();
}

std::string LineFault(pugi::xml_node detail, int n, bool delivery, sLINESUMS& sums) {
  const std::string label = "line " + std::to_string(n) + ": ";
  const auto zeroCents = [&](const char* name) {
    const auto cents = PlainCents(detail.child_value(name));
    return !detail.child(name) || (cents && *cents == 0);
  };
  const bool zeroLine = zeroCents("netValue") && zeroCents("vatAmount");
  std::set<std::string> seen;
  for (pugi::xml_node child : detail.children()) {
    if (child.type() != pugi::node_element) continue;
    const sPLATFORMELEMENT* e = PlatformLineElement(child.name());
    if (e == nullptr) return label + "the element " + LogSafe(child.name(), 40) + " is not taken in a line";
    if (!seen.insert(child.name()).second) return label + "the element " + e->name + " is written twice";
    const eLINEVALUE taken = LineValue(e->name);
    if (taken != eLINEVALUE::Parts && child.first_child() && child.first_child().type() == pugi::node_element)
      return label + e->name + " holds elements, not a value";
    if (delivery && taken == eLINEVALUE::Amount) continue;  // a delivery's values are left out
    if (const std::string fault = ValueFault(*e, child, zeroLine, sums); !fault.empty()) return label + fault;
  }
  if (delivery) return std::string();  // a delivery's lines carry no values

  const pugi::xml_node netNode = detail.child("netValue");
  if (!netNode) return label + "it has no netValue";
  const auto lineNet = PlainCents(netNode.child_value());
  if (!lineNet) return label + "netValue " + Quoted(netNode.child_value()) + " is not an amount";
  const pugi::xml_node vatNode = detail.child("vatAmount");
  if (!vatNode) return label + "it has no vatAmount";
  const auto lineVat = PlainCents(vatNode.child_value());
  if (!lineVat) return label + "vatAmount " + Quoted(vatNode.child_value()) + " is not an amount";
  const std::string category(Trim(detail.child_value("vatCategory")));
  if (!InList(ePLATFORMCODE::VatCategory, category))
    return label + "VAT category " + Quoted(category) + " is not in the platform's list";
  // Judged only by the bound every way of rounding passes: the platform ties no line's VAT to its rate.
  if (std::string fault = VatPlausibilityFault(*lineNet, *lineVat, std::atoi(category.c_str()),
                                               Trim(detail.child_value("quantity")));
      !fault.empty())
    return label + fault;
  const std::string exemption(Trim(detail.child_value("vatExemptionCategory")));
  if (category == "7" || detail.child("vatExemptionCategory"))
    if (!InList(ePLATFORMCODE::VatExemption, exemption))
      return label + "VAT exemption category " + Quoted(exemption) + " is not in the platform's list";
  if (detail.child("withheldAmount") && !detail.child("withheldPercentCategory"))
    return label + "a withheld amount needs its withheldPercentCategory";
  sums.net += *lineNet;
  sums.vat += *lineVat;
  return std::string();
}

// The platform refuses a Greek counterpart whose VAT number fails its check digit. The counterpart is the one
// the record will hold (record_insert): the e-line's VAT number, in the country of e-line field 31, else of the
// client's counterpart when the number is no Greek one, else of the import profile. Stored, such a document was
// never sent and its key answered a bare error code for good.
std::string CounterpartVatFault(pugi::xml_node document, const cEDATA& line) {
  if (IsRetailSaleType(line.doc.MYDOCID)) return std::string();  // a retail sale: no counterpart
  const std::string vat(Trim(line.pos(2)));
  if (vat.empty() || vat == line.pos(1) || IsValidAfm(vat)) return std::string();
  std::string country = line.CpartCountry;
  if (const pugi::xml_node c = document.child("counterpart").child("country")) country = c.child_value();
  if (!line.pos(31).empty()) country = line.pos(31);
  if (!EqualsNoCase(Trim(country), "GR")) return std::string();
  return "counterpart VAT number " + Quoted(vat) + " is not a valid Greek VAT number";
}

// The e-line's texts the record copies into the document, by their place in the document.
struct sELINETEXT {
  int position;
  const char* path;
  const char* label;
};
constexpr sELINETEXT kElineTexts[] = {
    {2, "counterpart/vatNumber", "counterpart VAT number"},
    {33, "counterpart/name", "counterpart name"},
    {34, "counterpart/address/street", "counterpart street"},
    {37, "counterpart/address/city", "counterpart city"},
    {40, "issuer/name", "issuer name"},
    {41, "issuer/address/street", "issuer street"},
    {44, "issuer/address/city", "issuer city"},
};

// A retail sale's receipt, which the record stores without a counterpart.
bool IsRetail(const cEDATA& line) { return IsRetailSaleType(line.doc.MYDOCID); }

// The currency of the e-line (field 22), EUR when it names none.
std::string Currency(const cEDATA& line) {
  const std::string currency(Trim(line.pos(22)));
  return currency.empty() || currency == "0" ? std::string("EUR") : currency;
}

// What the e-line's own values break, whatever the rest of the document says.
std::string ElineFieldsFault(const cEDATA& line) {
  // The rule's type, chosen from an older list perhaps, is the document's type on the platform. A rule
  // without one gives the visible placeholder "(code)", stored so that the operator sees and sets it.
  const std::string& type = line.doc.MYDOCID;
  const bool placeholder = type.size() > 2 && type.front() == '(' && type.back() == ')';
  if (!placeholder && !InList(ePLATFORMCODE::InvoiceType, type))
    return "the document type " + Quoted(type) + " is not in the platform's list";
  // The e-line's date becomes the issue date unless the client gives its own.
  if (!line.DocDate.empty() && line.DocDate > TodayText())
    return "the document's date " + line.DocDate + " is after today";
  const std::string currency = Currency(line);
  if (currency != "EUR" && !InList(ePLATFORMCODE::Currency, currency))
    return "currency " + Quoted(currency) + " (field 22) is not in the platform's list";
  for (const auto& [position, party] : {std::pair{31, "counterpart"}, std::pair{38, "issuer"}}) {
    const std::string country(Trim(line.pos(position)));
    if (!line.pos(position).empty() && !InList(ePLATFORMCODE::Country, country))
      return std::string(party) + " country " + Quoted(country) + " (field " + std::to_string(position) +
             ") is not in the platform's list";
    const std::string branch(Trim(line.pos(position + 1)));
    if (!line.pos(position + 1).empty() && !IsPlatformBranch(branch))
      return std::string(party) + " branch " + Quoted(branch) + " (field " +
             std::to_string(position + 1) + ") is not a branch number";
  }
  // The texts' elements, found once: every e-line is judged by them.
  static const std::vector<const sPLATFORMELEMENT*> elements = [] {
    std::vector<const sPLATFORMELEMENT*> found;
    for (const sELINETEXT& t : kElineTexts) found.push_back(PlatformTextElement(t.path));
    return found;
  }();
  for (std::size_t i = 0; i < std::size(kElineTexts); ++i) {
    const sELINETEXT& t = kElineTexts[i];
    if (t.position == 2 && IsRetail(line)) continue;  // a receipt has no counterpart
    if (PlatformTextFitsIn(elements[i], line.pos(t.position))) continue;  // the label only for a fault
    const std::string label = std::string(t.label) + " (field " + std::to_string(t.position) + ")";
    if (std::string fault = PlatformTextFault(t.path, line.pos(t.position), label); !fault.empty()) return fault;
  }
  // The platform registers no invoice of the 1.x types without its counterpart, which the record takes
  // from the e-line's VAT number alone. A device's cancelling document is never sent itself: the
  // cancellation check deals with one that names no recipient.
  if (TypeNeedsCounterpart(line.doc.MYDOCID) && Trim(line.pos(2)).empty() &&
      !InitialXFlag(line.OWNOTHER, LeadingInt(line.pos(9)), line.FHMKEY))
    return "an invoice of type " + line.doc.MYDOCID +
           " needs its counterpart: the counterpart's VAT number (field 2) is empty";
  return std::string();
}

// What the e-line withholds, when the document's lines say nothing of it: the profile's category gives
// the lines their shares, which the summary's withheld amount must add up to.
std::string WithholdingFault(const cEDATA& line, const sDOCAMOUNTS& amounts) {
  const long long withheld = CentsOf(amounts.withheld);
  if (withheld <= 0) return std::string();
  if (withheld > CentsOf(amounts.total))
    return "the withheld amount " + CentsText(withheld) + " exceeds the total " + CentsText(CentsOf(amounts.total));
  const std::string category(Trim(line.doc.MYWITHHELDCTG));
  if (category.empty())
    return "the document withholds " + CentsText(withheld) +
           ", but no withholding category is given (import profile or field 30) for the lines to carry it";
  if (!InList(ePLATFORMCODE::WithheldCategory, category))
    return "the withholding category " + Quoted(category) + " of the import profile is not in the platform's list";
  return std::string();
}

// The counterpart's country, when the import profile gives it: a profile saved from an older list may name
// a country the platform does not know. A country of e-line field 31, or of the client's counterpart that
// the record takes, stands in its place.
std::string ProfileCountryFault(pugi::xml_node document, const cEDATA& line) {
  if (IsRetail(line) || Trim(line.pos(2)).empty() || !line.pos(31).empty()) return std::string();
  const std::string vat(Trim(line.pos(2)));
  const bool addressCase = IsDeliveryDocType(line.doc.MYDOCID) || line.IsDeliveryNote;
  if (document.child("counterpart").child("country") && (!IsValidAfm(vat) || addressCase)) return std::string();
  const std::string country(Trim(line.CpartCountry));
  if (country.empty() || InList(ePLATFORMCODE::Country, country)) return std::string();
  return "the import profile's counterpart country " + Quoted(country) + " is not in the platform's list";
}

// How the record takes an element of the platform's invoice header that a client writes; every other
// element of the platform's header (platform_rules.h) is judged by its kind and copied as written.
enum class eHEADVALUE {
  Copied,    // judged by its kind and copied
  Record,    // the record's own, from the e-line or its rule: the client's must say the same
  Judged,    // taken where the document is judged and built (issueDate, exchangeRate)
  Delivery,  // the delivery note's addresses and branches: only for a delivery document
  NotKept,   // the platform's, but the record has no place for it
};

eHEADVALUE HeaderValue(std::string_view name) {
  if (name == "series" || name == "aa" || name == "invoiceType" || name == "currency" || name == "isDeliveryNote")
    return eHEADVALUE::Record;
  if (name == "issueDate" || name == "exchangeRate") return eHEADVALUE::Judged;
  if (name == "otherDeliveryNoteHeader") return eHEADVALUE::Delivery;
  if (name == "otherCorrelatedEntities") return eHEADVALUE::NotKept;
  return eHEADVALUE::Copied;
}

bool IsTrue(std::string_view text) { return text == "true" || text == "1"; }

// Whether the device's document type is a self-billing one, which the record marks so itself.
bool SelfBilling(const cEDATA& line) {
  const int code = LeadingInt(line.pos(9));
  return code == 753 || code == -753 || code == 763 || code == -763;
}

// What a client's value of one of the record's own header elements breaks: it must be the record's.
std::string RecordValueFault(const std::string& name, const std::string& text, const cEDATA& line) {
  const bool delivery = IsDeliveryDocType(line.doc.MYDOCID);
  if (name == "series") {
    std::string series = line.pos(10);
    series = std::string(Trim(series.substr(0, std::min(series.find('#'), series.find('[')))));
    if (series.empty()) series = "0";
    if (text == series) return std::string();
    return "invoiceHeader/series " + Quoted(text) + " differs from the e-line's series " + Quoted(series) +
           " (field 10)";
  }
  if (name == "aa") {
    const std::string number(Trim(line.pos(11)));
    if (text == number) return std::string();
    return "invoiceHeader/aa " + Quoted(text) + " differs from the e-line's number " + Quoted(number) + " (field 11)";
  }
  if (name == "invoiceType") {
    if (text == line.doc.MYDOCID) return std::string();
    return "invoiceHeader/invoiceType " + Quoted(text) + " differs from the type " + line.doc.MYDOCID +
           " the import profile gives the document";
  }
  if (name == "currency") {
    // A delivery document names no currency; EUR says nothing else.
    if (delivery) return text == "EUR" ? std::string() : "invoiceHeader/currency " + Quoted(text) +
                                                             " is not taken: a delivery document names no currency";
    if (text == Currency(line)) return std::string();
    return "invoiceHeader/currency " + Quoted(text) + " differs from the e-line's currency " +
           Quoted(Currency(line)) + " (field 22)";
  }
  // isDeliveryNote: a document is made a delivery note by tax_preproc_da, which the record writes.
  if (!IsPlatformBoolean(text)) return "isDeliveryNote " + Quoted(text) + " is not true or false";
  if (IsTrue(text) && !delivery && !line.IsDeliveryNote)
    return "isDeliveryNote " + Quoted(text) + " is not taken: a document is marked a delivery note with tax_preproc_da";
  if (!IsTrue(text) && line.IsDeliveryNote)
    return "isDeliveryNote " + Quoted(text) + " contradicts tax_preproc_da, which marks the document a delivery note";
  return std::string();
}

// A delivery note's header: the addresses and the branches goods leave and reach.
std::string DeliveryHeaderFault(pugi::xml_node part) {
  std::set<std::string> seen;
  for (pugi::xml_node child : part.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const std::string label = "otherDeliveryNoteHeader/" + LogSafe(name, 40);
    if (!seen.insert(name).second) return "the element " + label + " is written twice";
    if (name == "loadingAddress" || name == "deliveryAddress") {
      std::set<std::string> parts;
      for (pugi::xml_node a : child.children()) {
        if (a.type() != pugi::node_element) continue;
        const std::string n = a.name();
        if (n != "street" && n != "number" && n != "postalCode" && n != "city")
          return "the element " + label + "/" + LogSafe(n, 40) + " is not taken in an address";
        if (!parts.insert(n).second) return "the element " + label + "/" + n + " is written twice";
      }
    } else if (name == "startShippingBranch" || name == "completeShippingBranch") {
      const std::string text(Trim(child.child_value()));
      if (!IsPlatformBranch(text)) return label + " " + Quoted(text) + " is not a branch number";
    } else {
      return "the element " + label + " is not taken in the delivery note's header";
    }
  }
  return std::string();
}

// What the client's invoiceHeader breaks: an element the platform's header does not have, one written
// twice that the platform takes once, a value the platform refuses, or one the record would write
// otherwise; empty when every element is taken as it stands. Nothing of the header is dropped: what the
// record cannot keep is refused.
std::string HeaderFault(pugi::xml_node header, const cEDATA& line, bool provider) {
  const bool addressCase = IsDeliveryDocType(line.doc.MYDOCID) || line.IsDeliveryNote;
  std::set<std::string> seen;
  for (pugi::xml_node child : header.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const sPLATFORMELEMENT* e = PlatformHeaderElement(name);
    if (e == nullptr) return "the element " + LogSafe(name, 40) + " is not taken in the header";
    if (!seen.insert(name).second) {
      if (!e->repeats) return "the element " + name + " is written twice in the header";
      // The provider's document carries one mark of each.
      if (provider && e->kind == ePLATFORMVALUE::Mark)
        return "the header names more than one " + name +
               ", where the provider's document carries one: send it directly to the platform";
    }
    const eHEADVALUE taken = HeaderValue(name);
    const bool parts = child.first_child() && child.first_child().type() == pugi::node_element;
    if (parts && taken != eHEADVALUE::Delivery && taken != eHEADVALUE::NotKept)
      return "invoiceHeader/" + name + " holds elements, not a value";
    const std::string text(Trim(child.child_value()));
    std::string fault;
    switch (taken) {
      case eHEADVALUE::Judged: break;
      case eHEADVALUE::Record: fault = RecordValueFault(name, text, line); break;
      case eHEADVALUE::Delivery:
        if (!addressCase)
          fault = "otherDeliveryNoteHeader is taken only for a delivery document or one marked a delivery note "
                  "(tax_preproc_da)";
        else
          fault = DeliveryHeaderFault(child);
        break;
      case eHEADVALUE::NotKept:
        fault = "the header element " + name + " is not taken: the record has no place for it";
        break;
      case eHEADVALUE::Copied:
        if (e->kind == ePLATFORMVALUE::Text) {
          // A text as it will be sent: the value as written, blanks included.
          fault = PlatformTextFault("invoiceHeader/" + name, child.child_value(), name);
        } else if (std::string bad = PlatformValueFault(e->kind, e->list, text); !bad.empty()) {
          fault = name + (text.empty() ? std::string() : " " + Quoted(text)) + " " + bad;
        } else if (name == "selfPricing" && !IsTrue(text) && SelfBilling(line)) {
          fault = "selfPricing " + Quoted(text) + " contradicts the device's self-billing document type " +
                  std::to_string(LeadingInt(line.pos(9)));
        }
        break;
    }
    if (!fault.empty()) return fault;
  }
  return std::string();
}

// A client's payment beyond its type and amount: each element the platform's payment has, of its kind as
// written (a signer's or an ECR's token whole, with what it requires), which the record keeps and sends;
// any other is refused by name, as is one the provider's document has no place for. `first` names the
// first element there is.
std::string PaymentFurtherFault(pugi::xml_node detail, bool provider, std::string& first) {
  std::set<std::string> seen;
  for (pugi::xml_node c : detail.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string name = c.name();
    if (name == "type" || name == "amount") {
      if (!seen.insert(name).second) return "the element " + name + " is written twice";
      continue;
    }
    const sPLATFORMELEMENT* e = PlatformPartElement(ePLATFORMPART::Payment, name);
    if (e == nullptr || name.find(':') != std::string::npos)
      return "the element " + LogSafe(name, 40) + " is not taken in a payment";
    if (!seen.insert(name).second) return "the element " + name + " is written twice";
    if (provider) return "the provider's document cannot carry its " + name + ": send it directly to the platform";
    if (first.empty()) first = name;
    const bool parts = c.find_child([](pugi::xml_node x) { return x.type() == pugi::node_element; });
    if (e->kind != ePLATFORMVALUE::Parts) {
      if (parts) return name + " holds elements, not a value";
      if (std::string fault = PlatformElementFault(*e, c.child_value()); !fault.empty())
        return name + " " + Quoted(c.child_value()) + " " + fault;
      continue;
    }
    std::set<std::string> inner;
    for (pugi::xml_node x : c.children()) {
      if (x.type() != pugi::node_element) continue;
      const sPLATFORMELEMENT* f = PlatformPartElement(e->part, x.name());
      if (f == nullptr || std::string_view(x.name()).find(':') != std::string_view::npos)
        return "the element " + name + "/" + LogSafe(x.name(), 40) + " is not taken in a payment";
      if (!inner.insert(x.name()).second) return "the element " + name + "/" + x.name() + " is written twice";
      if (x.find_child([](pugi::xml_node y) { return y.type() == pugi::node_element; }))
        return name + "/" + x.name() + " holds elements, not a value";
      if (std::string fault = PlatformElementFault(*f, x.child_value()); !fault.empty())
        return name + "/" + x.name() + " " + Quoted(x.child_value()) + " " + fault;
    }
    for (const sPLATFORMELEMENT& f : PlatformPartElements(e->part))
      if (f.required && !inner.count(f.name)) return name + " has no " + f.name;
  }
  return std::string();
}

// A document in another currency than EUR goes with its rate to EUR, which only the client's document
// gives; a delivery document names no currency.
std::string ExchangeRateFault(pugi::xml_node header, const cEDATA& line) {
  const std::string currency = Currency(line);
  // A rate given anyway is not copied.
  if (!CurrencyNeedsExchangeRate(currency, line.doc.MYDOCID)) return std::string();
  const pugi::xml_node rate = header.child("exchangeRate");
  if (!rate) return "currency " + currency + " (field 22) needs its exchange rate (invoiceHeader/exchangeRate)";
  if (std::string fault = ExchangeRateTextFault(rate.child_value()); !fault.empty())
    return "exchange rate " + Quoted(rate.child_value()) + " " + fault;
  return std::string();
}

}  // namespace

std::string ExchangeRateTextFault(std::string_view text) {
  return PlatformValueFault(ePLATFORMVALUE::Rate, ePLATFORMCODE::InvoiceType, Trim(text));
}

const std::vector<sCOPIEDHEADER>& CopiedHeaderElements() {
  static const std::vector<sCOPIEDHEADER> names = [] {
    std::vector<sCOPIEDHEADER> out;
    for (const sPLATFORMELEMENT& e : PlatformHeaderElements())
      if (HeaderValue(e.name) == eHEADVALUE::Copied && e.kind != ePLATFORMVALUE::Parts)
        out.push_back({e.name, e.kind == ePLATFORMVALUE::Text, e.repeats});
    return out;
  }();
  return names;
}

std::string LineCurrencyFault(const cEDATA& line) {
  const std::string currency = Currency(line);
  if (currency == "EUR") return std::string();
  if (!InList(ePLATFORMCODE::Currency, currency))
    return "currency " + Quoted(currency) + " (field 22) is not in the platform's list";
  if (!CurrencyNeedsExchangeRate(currency, line.doc.MYDOCID)) return std::string();
  // Only a client's document can carry an exchange rate.
  return "currency " + currency + " (field 22) needs an exchange rate, which only a submitted document can give";
}

std::string ElineValuesFault(const cEDATA& line) {
  if (std::string fault = ElineFieldsFault(line); !fault.empty()) return fault;
  if (std::string fault = ProfileCountryFault(pugi::xml_node(), line); !fault.empty()) return fault;
  if (std::string fault = CounterpartVatFault(pugi::xml_node(), line); !fault.empty()) return fault;
  if (std::string fault = LineCurrencyFault(line); !fault.empty()) return fault;
  if (!IsDeliveryDocType(line.doc.MYDOCID))
    if (std::string fault = WithholdingFault(line, DocAmounts(line)); !fault.empty()) return fault;
  return std::string();
}

std::string SubmissionFault(pugi::xml_node document, const cEDATA& line, bool provider) {
  // The series and number as the record keeps them.
  std::string series = line.pos(10);
  series = series.substr(0, series.find('#'));
  series = series.substr(0, series.find('['));
  if (std::string fault = PlatformTextFault("invoiceHeader/series", series, "the series"); !fault.empty())
    return fault;
  if (std::string fault = PlatformTextFault("invoiceHeader/aa", line.pos(11), "the number"); !fault.empty())
    return fault;

  const pugi::xml_node header = document.child("invoiceHeader");
  if (const pugi::xml_node d = header.child("issueDate")) {
    const std::string text(Trim(d.child_value()));
    if (!IsPlatformDay(text)) return "issue date " + Quoted(text) + " is not a date (YYYY-MM-DD)";
    if (text > TodayText()) return "issue date " + text + " is after today";
  }
  for (const char* party : {"counterpart", "issuer"})
    if (const pugi::xml_node c = document.child(party).child("country"))
      if (!InList(ePLATFORMCODE::Country, Trim(c.child_value())))
        return std::string(party) + " country " + Quoted(c.child_value()) + " is not in the platform's list";

  if (const std::string fault = ElineFieldsFault(line); !fault.empty()) return fault;
  if (const std::string fault = ProfileCountryFault(document, line); !fault.empty()) return fault;
  if (const std::string fault = HeaderFault(header, line, provider); !fault.empty()) return fault;
  if (const std::string fault = CounterpartVatFault(document, line); !fault.empty()) return fault;
  // The client's texts the record copies: the parties' names and addresses, the delivery note's.
  for (const char* party : {"issuer", "counterpart"})
    if (std::string fault = PlatformTextsFault(document.child(party), party, std::string(party) + "/");
        !fault.empty())
      return fault;
  if (std::string fault = PlatformTextsFault(header.child("otherDeliveryNoteHeader"),
                                             "invoiceHeader/otherDeliveryNoteHeader", "otherDeliveryNoteHeader/");
      !fault.empty())
    return fault;
  if (const std::string fault = ExchangeRateFault(header, line); !fault.empty()) return fault;

  const sDOCAMOUNTS amounts = DocAmounts(line);
  const bool delivery = IsDeliveryDocType(line.doc.MYDOCID);
  sLINESUMS sums;
  if (document.child("invoiceDetails")) {
    int n = 0;
    for (pugi::xml_node detail : document.children("invoiceDetails"))
      if (const std::string fault = LineFault(detail, ++n, delivery, sums); !fault.empty()) return fault;
    if (!delivery && (sums.net != CentsOf(amounts.net) || sums.vat != CentsOf(amounts.vat)))
      return "the lines do not add up to the e-line: net " + CentsText(sums.net) + " and VAT " +
             CentsText(sums.vat) + " for " + Money(amounts.net) + " and " + Money(amounts.vat);
  }
  if (delivery) return std::string();
  const long long withheld = CentsOf(amounts.withheld);
  if (sums.anyWithheld && sums.withheld != withheld)
    return "the lines withhold " + CentsText(sums.withheld) + " where the e-line withholds " + CentsText(withheld);
  if (withheld > 0 && provider)
    return "the document withholds " + CentsText(withheld) +
           ", which the provider's document cannot carry: send it directly to the platform";
  if (withheld > CentsOf(amounts.total))
    return "the withheld amount " + CentsText(withheld) + " exceeds the total " + CentsText(CentsOf(amounts.total));
  // Lines that carry no withheld amount of their own share the e-line's by the profile's category.
  if (!sums.anyWithheld)
    if (std::string fault = WithholdingFault(line, amounts); !fault.empty()) return fault;

  // The payments as the record will hold them must pay the document's gross value.
  long long cardsPaid = 0;
  int n = 0;
  const std::vector<cPAYINFO> cards = CollectCardPayments(document, line);
  for (const cPAYINFO& card : cards) {
    ++n;
    const long long cents = CentsOf(StrToFloatDot(card.amount));
    if (cents <= 0) return "card payment " + std::to_string(n) + " has no amount";
    cardsPaid += cents;
  }
  // What is paid is the gross: the total less what the buyer withholds.
  const long long total = CentsOf(amounts.total) - withheld;
  if (cardsPaid > total) return "the card payments " + CentsText(cardsPaid) + " exceed the total " + CentsText(total);
  const pugi::xml_node methods = document.child("paymentMethods");
  if (!methods.child("paymentMethodDetails")) return std::string();  // the profile's one payment of the total
  struct sPAY {
    int type;
    long long cents;
    std::string further;  // the first element beyond the type and amount, when it has one
  };
  std::vector<sPAY> pays;
  n = 0;
  for (pugi::xml_node d : methods.children("paymentMethodDetails")) {
    const std::string label = "payment " + std::to_string(++n) + ": ";
    const std::string type(Trim(d.child_value("type")));
    if (!InList(ePLATFORMCODE::PaymentMethod, type)) return label + "type " + Quoted(type) + " is not in the platform's list";
    const auto cents = PlainCents(d.child_value("amount"));
    if (!cents) return label + "amount " + Quoted(d.child_value("amount")) + " is not an amount";
    std::string further;
    if (std::string fault = PaymentFurtherFault(d, provider, further); !fault.empty()) return label + fault;
    pays.push_back({std::atoi(type.c_str()), *cents, further});
  }
  // As the record is built: card payments of the whole total replace the client's, others take the place
  // of its card details and leave a single other payment what they do not pay. A payment's further
  // elements go only with the payment: one that is replaced is refused, never dropped.
  if (!cards.empty()) {
    const auto replaced = [](const sPAY& p) {
      return "the payment of type " + std::to_string(p.type) + " with its " + p.further +
             " is not taken: the e-line's card payments (tax_paymentStr) take its place";
    };
    for (const sPAY& p : pays)
      if (!p.further.empty() && (cardsPaid == total || p.type == 7)) return replaced(p);
    if (cardsPaid == total) {
      pays.clear();
    } else {
      std::erase_if(pays, [](const sPAY& p) { return p.type == 7; });
      if (pays.size() == 1) pays[0].cents = total - cardsPaid;
    }
  }
  long long paid = cardsPaid;
  for (const sPAY& p : pays) paid += p.cents;
  if (paid != total) return "the payments do not add up to the total: " + CentsText(paid) + " for " + CentsText(total);
  return std::string();
}

// The retail summary's own rule for its lines, which it builds itself: |VAT - rate x net| <= 0.01.
std::string LineVatRateFault(long long netCents, long long vatCents, int category) {
  const int rate = PlatformVatPercent(category);
  const long long off = vatCents * 100 - netCents * rate;  // hundredths of a cent
  if (off <= 100 && off >= -100) return std::string();
  return "VAT " + CentsText(vatCents) + " is not " + std::to_string(rate) + "% of " + CentsText(netCents);
}

long long PositionCents(const cEDATA& line, int position) {
  sWRITTENAMOUNT a;
  if (line.pos(position).empty() || !ReadWrittenAmount(line.pos(position), a)) return 0;
  const __int128 cents = AmountAt(a, 2);
  return static_cast<long long>(cents < 0 ? -cents : cents);
}

namespace {

// Where a code of the line comes from, for a reason: the line's field when it gives one, else its
// import profile's rule.
std::string CodeSource(const cEDATA& line, int position) {
  return line.pos(position).empty() ? "the import profile's rule" : "field " + std::to_string(position);
}

}  // namespace

bool HasNetWithoutVat(const cEDATA& line) {
  for (int k = 1; k <= 5; ++k)
    if (PositionCents(line, 11 + k) != 0 && (k == 5 || PositionCents(line, 16 + k) == 0)) return true;
  return false;
}

std::string LineCodesFault(const cEDATA& line) {
  const cMYPROFDOC& doc = line.doc;
  // A received document is stored, never sent: nothing of the issuer's codes is needed to store it.
  if (line.OWNOTHER != 1) return std::string();
  // A rule without the platform's type stores its record under a placeholder, "(173)", for a person to
  // complete before it can be sent: its codes are judged then.
  if (!InList(ePLATFORMCODE::InvoiceType, doc.MYDOCID)) return std::string();
  const auto notListed = [&](const char* what, const std::string& code, int position) {
    return std::string(what) + " " + Quoted(code) + " (" + CodeSource(line, position) +
           ") is not in the platform's list";
  };
  // A payment method, when given, is one of the list; none given, the document carries no payments.
  if (PaymentsOfType(doc.MYDOCID).carries) {
    const std::string pay(Trim(doc.MYPAYTYPE));
    if (pay.empty() && PaymentsOfType(doc.MYDOCID).required)
      return "no payment method: neither the line (field 25) nor its import profile's rule gives one for type " +
             doc.MYDOCID;
    if (!pay.empty() && !InList(ePLATFORMCODE::PaymentMethod, pay))
      return notListed("payment method", doc.MYPAYTYPE, 25);
  }
  // A classification has its category; its type is optional.
  if (!doc.MYCLASSTYPE.empty() || !doc.MYCLASSCTG.empty()) {
    if (!doc.MYCLASSTYPE.empty() && !InList(ePLATFORMCODE::IncomeClassificationType, doc.MYCLASSTYPE))
      return notListed("income classification type", doc.MYCLASSTYPE, 26);
    if (doc.MYCLASSCTG.empty())
      return "the income classification " + doc.MYCLASSTYPE + " has no category (field 27 or the import profile)";
    if (!InList(ePLATFORMCODE::IncomeClassificationCategory, doc.MYCLASSCTG))
      return notListed("income classification category", doc.MYCLASSCTG, 27);
  }
  if (!doc.MYEXPCLASSTYPE.empty() && !InList(ePLATFORMCODE::ExpenseClassificationType, doc.MYEXPCLASSTYPE))
    return notListed("expense classification type", doc.MYEXPCLASSTYPE, 45);
  if (!doc.MYEXPCLASSCTG.empty() && !InList(ePLATFORMCODE::ExpenseClassificationCategory, doc.MYEXPCLASSCTG))
    return notListed("expense classification category", doc.MYEXPCLASSCTG, 46);
  // An expense classification without its category classifies VAT alone.
  if (doc.MYEXPCLASSCTG.empty() && !doc.MYEXPCLASSTYPE.empty() && doc.MYEXPCLASSTYPE.rfind("VAT_", 0) != 0)
    return "the expense classification " + doc.MYEXPCLASSTYPE + " has no category (field 46 or the import profile)";
  // Written only on a line without VAT, which the platform takes only with its exemption category.
  if (!IsDeliveryDocType(doc.MYDOCID) && doc.MYDOCID != "8.4" && HasNetWithoutVat(line)) {
    if (Trim(doc.MYVATEXEMPT).empty())
      return "an amount without VAT needs its VAT exemption category, which neither the line (field 28) nor its "
             "import profile's rule gives for type " +
             doc.MYDOCID;
    if (!InList(ePLATFORMCODE::VatExemption, Trim(doc.MYVATEXEMPT)))
      return notListed("VAT exemption category", doc.MYVATEXEMPT, 28);
  }
  return std::string();
}

std::string ReceivedLineFault(const cEDATA& line) {
  const std::string& type = line.doc.MYDOCID;
  const bool placeholder = type.size() > 2 && type.front() == '(' && type.back() == ')';
  if (!placeholder && !InList(ePLATFORMCODE::InvoiceType, type))
    return "the document type " + Quoted(type) + " is not in the platform's list";
  return std::string();
}

namespace {

// A record's path without its repetition numbers: "invoiceDetails.2/incomeClassification.1/N1:amount" is
// "invoiceDetails/incomeClassification/N1:amount", the path the platform's lengths are kept under.
std::string SchemaPathOf(std::string_view path) {
  std::string out;
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    std::string_view part = path.substr(from, slash - from);
    const std::size_t dot = part.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < part.size() &&
        part.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
      part = part.substr(0, dot);
    if (from > 0) out += '/';
    out += part;
    from = slash + 1;
  }
  return out;
}

}  // namespace

std::vector<sVALUEFAULT> DocumentValueFaults(const PropertyMap& props) {
  std::vector<sVALUEFAULT> out;
  const auto value = [&](const std::string& path) {
    const auto it = props.find(path);
    return it == props.end() ? std::string() : std::string(Trim(it->second));
  };
  const auto fault = [&](const std::string& path, eVALUEFAULT kind, std::size_t limit = 0, std::string because = {}) {
    out.push_back({path, kind, limit, std::move(because)});
  };
  const auto listed = [&](const std::string& path, const std::string& text, ePLATFORMCODE list) {
    if (!IsPlatformCode(list, text)) fault(path, eVALUEFAULT::NotInList);
  };
  // A value of an element of the platform's header or line, judged by the book for its kind; amounts and
  // texts are judged elsewhere.
  const auto judged = [&](const std::string& path, const std::string& text, const sPLATFORMELEMENT& e) {
    static const std::map<ePLATFORMVALUE, eVALUEFAULT> faults = {
        {ePLATFORMVALUE::Code, eVALUEFAULT::NotInList},  {ePLATFORMVALUE::Boolean, eVALUEFAULT::NotBoolean},
        {ePLATFORMVALUE::Date, eVALUEFAULT::NotDate},    {ePLATFORMVALUE::Time, eVALUEFAULT::NotTime},
        {ePLATFORMVALUE::Mark, eVALUEFAULT::NotMark},    {ePLATFORMVALUE::Rate, eVALUEFAULT::NotRate},
        {ePLATFORMVALUE::Quantity, eVALUEFAULT::NotQuantity}, {ePLATFORMVALUE::Count, eVALUEFAULT::NotWhole},
        {ePLATFORMVALUE::Ordinal, eVALUEFAULT::NotWhole},      {ePLATFORMVALUE::Byte, eVALUEFAULT::NotWhole}};
    const auto it = faults.find(e.kind);
    if (it != faults.end() && !PlatformValueFault(e.kind, e.list, text).empty()) fault(path, it->second);
  };

  // What every document has.
  const std::string type = value("invoiceHeader/invoiceType");
  for (const char* needed : {"invoiceHeader/series", "invoiceHeader/aa", "invoiceHeader/issueDate",
                             "invoiceHeader/invoiceType"})
    if (value(needed).empty()) fault(needed, eVALUEFAULT::Missing);
  const std::string currency = value("invoiceHeader/currency");
  if (CurrencyNeedsExchangeRate(currency, type) && value("invoiceHeader/exchangeRate").empty())
    fault("invoiceHeader/exchangeRate", eVALUEFAULT::Missing, 0, "invoiceHeader/currency");

  // A party is named by its VAT number, country and branch, a Greek counterpart's VAT number with its check
  // digit. A counterpart's name or address without its VAT number is no counterpart, which the platform
  // refuses.
  bool counterpartJudged = false;
  for (const std::string party : {"issuer", "counterpart"}) {
    std::string first;
    for (const auto& [path, text] : props)
      if (path.rfind(party + "/", 0) == 0 && !Trim(text).empty()) {
        first = path;
        break;
      }
    if (first.empty()) continue;
    counterpartJudged = counterpartJudged || party == "counterpart";
    const std::string vat = value(party + "/vatNumber");
    if (vat.empty()) {
      if (party == "counterpart") fault(first, eVALUEFAULT::WithoutVatNumber);
      else fault(party + "/vatNumber", eVALUEFAULT::Missing);
      continue;
    }
    for (const char* part : {"/country", "/branch"})
      if (value(party + part).empty()) fault(party + part, eVALUEFAULT::Missing, 0, party + "/vatNumber");
    // The issuer is the company, found by its VAT number as the intake finds it.
    const std::string country = value(party + "/country");
    if (party == "counterpart" && (country.empty() || country == "GR") && !IsValidAfm(vat))
      fault(party + "/vatNumber", eVALUEFAULT::VatNumber);
  }
  // The platform registers no invoice of the 1.x types without its counterpart.
  if (!counterpartJudged && TypeNeedsCounterpart(type))
    fault("counterpart/vatNumber", eVALUEFAULT::Missing, 0, "invoiceHeader/invoiceType");

  for (const auto& [path, raw] : props) {
    const std::string text(Trim(raw));
    if (text.empty()) continue;
    const std::string schema = SchemaPathOf(path);
    if (!PlatformTextFits(schema, text)) {
      fault(path, PlatformTextExact(schema) ? eVALUEFAULT::WrongLength : eVALUEFAULT::TooLong,
            PlatformTextLimit(schema));
      continue;
    }
    const std::size_t slash = schema.find('/');
    const std::string head = schema.substr(0, slash);
    const std::string name = schema.substr(schema.rfind('/') + 1);
    const bool twoParts = slash != std::string::npos && schema.find('/', slash + 1) == std::string::npos;
    // A classification, wherever it is: its codes are of its kind's lists.
    const bool income = schema.find("ncomeClassification") != std::string::npos;
    if (income || schema.find("xpensesClassification") != std::string::npos) {
      if (name.ends_with(":classificationType"))
        listed(path, text,
               income ? ePLATFORMCODE::IncomeClassificationType : ePLATFORMCODE::ExpenseClassificationType);
      else if (name.ends_with(":classificationCategory"))
        listed(path, text,
               income ? ePLATFORMCODE::IncomeClassificationCategory : ePLATFORMCODE::ExpenseClassificationCategory);
      continue;
    }
    if (head == "issuer" || head == "counterpart") {
      if (name == "country" || name == "countryDocumentId") listed(path, text, ePLATFORMCODE::Country);
      else if (name == "branch" && !IsPlatformBranch(text)) fault(path, eVALUEFAULT::NotWhole);
    } else if (head == "invoiceHeader") {
      if (name == "startShippingBranch" || name == "completeShippingBranch") {
        if (!IsPlatformBranch(text)) fault(path, eVALUEFAULT::NotWhole);
        continue;
      }
      const sPLATFORMELEMENT* e = twoParts ? PlatformHeaderElement(name) : nullptr;
      if (e == nullptr || (name == "currency" && text == "EUR")) continue;
      judged(path, text, *e);
      // The issue date is kept and compared as the day alone.
      if (name == "issueDate" && !IsPlatformDay(text) && IsPlatformDate(text)) fault(path, eVALUEFAULT::NotDate);
      if (name == "issueDate" && IsPlatformDay(text) && text > TodayText()) fault(path, eVALUEFAULT::AfterToday);
    } else if (head == "invoiceDetails" && twoParts) {
      const std::string line = path.substr(0, path.find('/'));
      const sPLATFORMELEMENT* e = PlatformLineElement(name);
      if (e == nullptr) continue;
      judged(path, text, *e);
      if (name == "vatCategory" && text == "7" && value(line + "/vatExemptionCategory").empty()) {
        fault(line + "/vatExemptionCategory", eVALUEFAULT::Missing, 0, path);
      } else if (name == "withheldAmount") {
        const auto cents = PlainCents(text);
        if (cents && *cents > 0 && value(line + "/withheldPercentCategory").empty())
          fault(line + "/withheldPercentCategory", eVALUEFAULT::Missing, 0, path);
      }
    } else if (schema == "paymentMethods/paymentMethodDetails/type") {
      listed(path, text, ePLATFORMCODE::PaymentMethod);
    } else if (schema == "taxesTotals/taxes/taxType") {
      listed(path, text, ePLATFORMCODE::TaxType);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const sVALUEFAULT& a, const sVALUEFAULT& b) { return a.path < b.path; });
  return out;
}

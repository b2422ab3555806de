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
#include "records/record_lines.h"
#include "records/written_amount.h"

namespace {

// The code lists are fixed: each is read once into a set of its codes, shared by every thread. Every
// document of an import is judged here, so the list must not be made again for each.
bool InList(void (*get)(std::vector<cIKEYDESC>&), const std::string& code) {
  static std::mutex lock;
  static std::map<void (*)(std::vector<cIKEYDESC>&), std::set<std::string>> lists;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = lists.find(get);
  if (it == lists.end()) {
    std::vector<cIKEYDESC> rows;
    get(rows);
    std::set<std::string> codes;
    for (cIKEYDESC& row : rows) codes.insert(std::move(row.key));
    it = lists.emplace(get, std::move(codes)).first;
  }
  return it->second.count(code) > 0;
}

// An amount as the platform writes it: digits, at most two decimals after a point other than trailing
// zeros ("12.400" is 12.40), no sign; in cents. Up to the whole digits a record keeps to the cent, decimals
// or none, so that sums and rates of them stay exact.
std::optional<long long> PlainCents(std::string_view text) {
  text = Trim(text);
  long long whole = 0;
  int digits = 0, decimals = 0, fraction = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9' || (!point && digits >= kStoredWholeDigits)) {
      return std::nullopt;
    } else if (!point) {
      whole = whole * 10 + (c - '0');
      ++digits;
    } else if (++decimals > 2) {
      if (c != '0') return std::nullopt;
    } else {
      fraction = fraction * 10 + (c - '0');
    }
  }
  if (digits == 0) return std::nullopt;
  return whole * 100 + fraction * (decimals == 1 ? 10 : 1);
}

// The rate of a VAT category of the platform's list in percent; 0 for the categories without VAT.
int VatPercent(int category) {
  switch (category) {
    case 1: return 24;
    case 2: return 13;
    case 3: return 6;
    case 4: return 17;
    case 5: return 9;
    case 6: return 4;
    case 9: return 3;
    case 10: return 4;
    default: return 0;
  }
}

long long CentsOf(double amount) { return std::llround(amount * 100.0); }

std::string CentsText(long long cents) { return UnitsText(cents, 2); }

std::string Quoted(std::string_view text) { return "\"" + LogSafe(text) + "\""; }

bool IsBoolean(std::string_view text) { return text == "true" || text == "false" || text == "1" || text == "0"; }

bool IsDecimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
         std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
}

// How the value of one element of the platform's line is judged.
enum class eLINEVALUE {
  Renumbered,  // the line is numbered as written, whatever it says
  FreeLine,    // the line type: only a free line's, whose values are zero
  Text,        // a text of at most the platform's length for it
  List,        // a code of the list
  Quantity,    // a decimal above 0
  Count,       // a whole number
  Boolean,
  Amount,      // netValue, vatAmount: judged with the line's sums
  Withheld,    // summed over the lines: the e-line's withheld amount
  NoSummary,   // an amount the summary, built from the e-line, leaves at zero: only a zero one
  Parts,       // holds elements the record cannot keep
};

struct sLINEVALUE {
  const char* name;
  eLINEVALUE kind;
  void (*list)(std::vector<cIKEYDESC>&) = nullptr;
  const char* label = nullptr;  // how a reason names it, when not by its name
};

// Every element of the platform's invoice line.
constexpr sLINEVALUE kLineValues[] = {
    {"lineNumber", eLINEVALUE::Renumbered},
    {"recType", eLINEVALUE::FreeLine},
    {"TaricNo", eLINEVALUE::Text},
    {"itemCode", eLINEVALUE::Text},
    {"itemDescr", eLINEVALUE::Text},
    {"fuelCode", eLINEVALUE::List, GetFuelCodes},
    {"quantity", eLINEVALUE::Quantity},
    {"measurementUnit", eLINEVALUE::List, GetMeasurementUnits, "measurement unit"},
    {"invoiceDetailType", eLINEVALUE::List, GetInvoiceDetailTypes},
    {"netValue", eLINEVALUE::Amount},
    {"vatCategory", eLINEVALUE::Amount},
    {"vatAmount", eLINEVALUE::Amount},
    {"vatExemptionCategory", eLINEVALUE::Amount},
    {"dienergia", eLINEVALUE::Parts},
    {"discountOption", eLINEVALUE::Boolean},
    {"withheldAmount", eLINEVALUE::Withheld},
    {"withheldPercentCategory", eLINEVALUE::List, GetWithheldPercentCategories},
    {"stampDutyAmount", eLINEVALUE::NoSummary},
    {"stampDutyPercentCategory", eLINEVALUE::List, GetStampDutyCategories},
    {"feesAmount", eLINEVALUE::NoSummary},
    {"feesPercentCategory", eLINEVALUE::List, GetFeesCategories},
    {"otherTaxesPercentCategory", eLINEVALUE::List, GetOtherTaxesCategories},
    {"otherTaxesAmount", eLINEVALUE::NoSummary},
    {"deductionsAmount", eLINEVALUE::NoSummary},
    {"lineComments", eLINEVALUE::Text},
    {"incomeClassification", eLINEVALUE::Parts},
    {"expensesClassification", eLINEVALUE::Parts},
    {"quantity15", eLINEVALUE::Quantity},
    {"otherMeasurementUnitQuantity", eLINEVALUE::Count},
    {"otherMeasurementUnitTitle", eLINEVALUE::Text},
    {"notVAT195", eLINEVALUE::Boolean},
    {"movePurposeLine", eLINEVALUE::List, GetMovePurposes},
    {"otherMovePurposeLineTitle", eLINEVALUE::Text},
};

const sLINEVALUE* LineValue(std::string_view name) {
  for (const sLINEVALUE& v : kLineValues)
    if (name == v.name) return &v;
  return nullptr;
}

// The sums of the client's lines.
struct sLINESUMS {
  long long net = 0, vat = 0, withheld = 0;
  bool anyWithheld = false;
};

// What the value of one element breaks; empty when it passes.
std::string ValueFault(const sLINEVALUE& v, pugi::xml_node child, bool zeroLine, sLINESUMS& sums) {
  const std::string name = v.label ? v.label : v.name;
  const std::string text(Trim(child.child_value()));
  switch (v.kind) {
    case eLINEVALUE::Renumbered:
    case eLINEVALUE::Amount: return std::string();
    case eLINEVALUE::FreeLine:
      if (text == "6" && zeroLine) return std::string();
      return "the line type recType " + Quoted(text) +
             " is not taken: only a free line's (6, with no values), since the totals come from the e-line";
    case eLINEVALUE::Text:
      // A text as it will be sent: the value as written, blanks included.
      return PlatformTextFault(std::string("invoiceDetails/") + v.name, child.child_value(), name);
    case eLINEVALUE::List:
      return InList(v.list, text) ? std::string() : name + " " + Quoted(text) + " is not in the platform's list";
    case eLINEVALUE::Quantity:
      return IsDecimal(text) && StrToFloatDot(text) > 0.0 ? std::string()
                                                          : name + " " + Quoted(text) + " is not a quantity above 0";
    case eLINEVALUE::Count:
      return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : name + " " + Quoted(text) + " is not a whole number";
    case eLINEVALUE::Boolean:
      return IsBoolean(text) ? std::string() : name + " " + Quoted(text) + " is not true or false";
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
  }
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
    const sLINEVALUE* v = LineValue(child.name());
    if (v == nullptr) return label + "the element " + LogSafe(child.name(), 40) + " is not taken in a line";
    if (!seen.insert(child.name()).second) return label + "the element " + v->name + " is written twice";
    if (v->kind != eLINEVALUE::Parts && child.first_child() && child.first_child().type() == pugi::node_element)
      return label + v->name + " holds elements, not a value";
    if (delivery && v->kind == eLINEVALUE::Amount) continue;  // a delivery's values are left out
    if (const std::string fault = ValueFault(*v, child, zeroLine, sums); !fault.empty()) return label + fault;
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
  if (!InList(GetVatCategories, category))
    return label + "VAT category " + Quoted(category) + " is not in the platform's list";
  if (std::string fault = LineVatRateFault(*lineNet, *lineVat, std::atoi(category.c_str())); !fault.empty())
    return label + fault;
  const std::string exemption(Trim(detail.child_value("vatExemptionCategory")));
  if (category == "7" || detail.child("vatExemptionCategory"))
    if (!InList(GetVatExemptionCategories, exemption))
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
  if (line.doc.MYDOCID == "11.1" || line.doc.MYDOCID == "11.2") return std::string();  // retail: no counterpart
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

bool IsRetail(const cEDATA& line) { return line.doc.MYDOCID == "11.1" || line.doc.MYDOCID == "11.2"; }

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
  if (!placeholder && !InList(GetInvoiceTypes, type))
    return "the document type " + Quoted(type) + " is not in the platform's list";
  // The e-line's date becomes the issue date unless the client gives its own.
  if (!line.DocDate.empty() && line.DocDate > TodayText())
    return "the document's date " + line.DocDate + " is after today";
  const std::string currency = Currency(line);
  if (currency != "EUR" && !InList(GetCurrencies, currency))
    return "currency " + Quoted(currency) + " (field 22) is not in the platform's list";
  for (const auto& [position, party] : {std::pair{31, "counterpart"}, std::pair{38, "issuer"}}) {
    const std::string country(Trim(line.pos(position)));
    if (!line.pos(position).empty() && !InList(GetCountries, country))
      return std::string(party) + " country " + Quoted(country) + " (field " + std::to_string(position) +
             ") is not in the platform's list";
    const std::string branch(Trim(line.pos(position + 1)));
    if (!line.pos(position + 1).empty() &&
        (branch.empty() || branch.size() > 9 || branch.find_first_not_of("0123456789") != std::string::npos))
      return std::string(party) + " branch " + Quoted(branch) + " (field " +
             std::to_string(position + 1) + ") is not a branch number";
  }
  for (const sELINETEXT& t : kElineTexts) {
    if (t.position == 2 && IsRetail(line)) continue;  // a receipt has no counterpart
    if (PlatformTextFits(t.path, line.pos(t.position))) continue;  // the label only for a fault
    const std::string label = std::string(t.label) + " (field " + std::to_string(t.position) + ")";
    if (std::string fault = PlatformTextFault(t.path, line.pos(t.position), label); !fault.empty()) return fault;
  }
  // The platform registers no invoice of the 1.x types without its counterpart, which the record takes
  // from the e-line's VAT number alone. A device's cancelling document is never sent itself: the
  // cancellation check deals with one that names no recipient.
  if (line.doc.MYDOCID.rfind("1.", 0) == 0 && Trim(line.pos(2)).empty() &&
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
  if (!InList(GetWithheldPercentCategories, category))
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
  if (country.empty() || InList(GetCountries, country)) return std::string();
  return "the import profile's counterpart country " + Quoted(country) + " is not in the platform's list";
}

bool IsDateText(std::string_view text) {
  int year = 0, month = 0, day = 0;
  const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                      DigitsValue(text.substr(0, 4), year) && DigitsValue(text.substr(5, 2), month) &&
                      DigitsValue(text.substr(8, 2), day);
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  return shaped && ymd.ok();
}

// A time of day as the platform writes it, hh:mm:ss.
bool IsTimeText(std::string_view text) {
  int hour = 0, minute = 0, second = 0;
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && DigitsValue(text.substr(0, 2), hour) &&
         DigitsValue(text.substr(3, 2), minute) && DigitsValue(text.substr(6, 2), second) && hour < 24 &&
         minute < 60 && second < 60;
}

// A mark of the platform: up to 19 digits.
bool IsMarkText(std::string_view text) {
  return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// How an element of the client's invoiceHeader is judged, and whether the record takes it.
enum class eHEADVALUE {
  Record,    // the record's own, from the e-line or its rule: the client's must say the same
  Judged,    // taken where the document is judged and built (issueDate, exchangeRate)
  Boolean,   // taken as written, once judged
  Date,
  Time,
  Text,
  List,
  Mark,      // taken; the record keeps one
  Delivery,  // the delivery note's addresses and branches: only for a delivery document
  NotKept,   // the platform's, but the record has no place for it
};

struct sHEADVALUE {
  const char* name;
  eHEADVALUE kind;
  void (*list)(std::vector<cIKEYDESC>&) = nullptr;
};

// Every element of the platform's invoice header.
constexpr sHEADVALUE kHeaderValues[] = {
    {"series", eHEADVALUE::Record},
    {"aa", eHEADVALUE::Record},
    {"issueDate", eHEADVALUE::Judged},
    {"invoiceType", eHEADVALUE::Record},
    {"vatPaymentSuspension", eHEADVALUE::Boolean},
    {"currency", eHEADVALUE::Record},
    {"exchangeRate", eHEADVALUE::Judged},
    {"correlatedInvoices", eHEADVALUE::Mark},
    {"selfPricing", eHEADVALUE::Boolean},
    {"dispatchDate", eHEADVALUE::Date},
    {"dispatchTime", eHEADVALUE::Time},
    {"vehicleNumber", eHEADVALUE::Text},
    {"movePurpose", eHEADVALUE::List, GetMovePurposes},
    {"fuelInvoice", eHEADVALUE::Boolean},
    {"specialInvoiceCategory", eHEADVALUE::List, GetSpecialInvoiceCategories},
    {"invoiceVariationType", eHEADVALUE::List, GetInvoiceVariationTypes},
    {"otherCorrelatedEntities", eHEADVALUE::NotKept},
    {"otherDeliveryNoteHeader", eHEADVALUE::Delivery},
    {"isDeliveryNote", eHEADVALUE::Record},
    {"otherMovePurposeTitle", eHEADVALUE::Text},
    {"thirdPartyCollection", eHEADVALUE::Boolean},
    {"multipleConnectedMarks", eHEADVALUE::Mark},
    {"tableAA", eHEADVALUE::Text},
    {"totalCancelDeliveryOrders", eHEADVALUE::Boolean},
};

const sHEADVALUE* HeaderValue(std::string_view name) {
  for (const sHEADVALUE& v : kHeaderValues)
    if (name == v.name) return &v;
  return nullptr;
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
  if (!IsBoolean(text)) return "isDeliveryNote " + Quoted(text) + " is not true or false";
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
      if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return label + " " + Quoted(text) + " is not a branch number";
    } else {
      return "the element " + label + " is not taken in the delivery note's header";
    }
  }
  return std::string();
}

// What the client's invoiceHeader breaks: an element the platform's header does not have, one written
// twice, a value the platform refuses, or one the record would write otherwise; empty when every element
// is taken as it stands. Nothing of the header is dropped: what the record cannot keep is refused.
std::string HeaderFault(pugi::xml_node header, const cEDATA& line) {
  const bool addressCase = IsDeliveryDocType(line.doc.MYDOCID) || line.IsDeliveryNote;
  std::set<std::string> seen;
  for (pugi::xml_node child : header.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const sHEADVALUE* v = HeaderValue(name);
    if (v == nullptr) return "the element " + LogSafe(name, 40) + " is not taken in the header";
    if (!seen.insert(name).second)
      return v->kind == eHEADVALUE::Mark ? "the header names more than one " + name + "; the record keeps one"
                                         : "the element " + name + " is written twice in the header";
    const bool parts = child.first_child() && child.first_child().type() == pugi::node_element;
    if (parts && v->kind != eHEADVALUE::Delivery && v->kind != eHEADVALUE::NotKept)
      return "invoiceHeader/" + name + " holds elements, not a value";
    const std::string text(Trim(child.child_value()));
    std::string fault;
    switch (v->kind) {
      case eHEADVALUE::Judged: break;
      case eHEADVALUE::Record: fault = RecordValueFault(name, text, line); break;
      case eHEADVALUE::Boolean:
        if (!IsBoolean(text)) fault = name + " " + Quoted(text) + " is not true or false";
        else if (name == "selfPricing" && !IsTrue(text) && SelfBilling(line))
          fault = "selfPricing " + Quoted(text) + " contradicts the device's self-billing document type " +
                  std::to_string(LeadingInt(line.pos(9)));
        break;
      case eHEADVALUE::Date:
        if (!IsDateText(text)) fault = name + " " + Quoted(text) + " is not a date (YYYY-MM-DD)";
        break;
      case eHEADVALUE::Time:
        if (!IsTimeText(text)) fault = name + " " + Quoted(text) + " is not a time of day (hh:mm:ss)";
        break;
      case eHEADVALUE::Text:
        // A text as it will be sent: the value as written, blanks included.
        fault = PlatformTextFault("invoiceHeader/" + name, child.child_value(), name);
        break;
      case eHEADVALUE::List:
        if (!InList(v->list, text)) fault = name + " " + Quoted(text) + " is not in the platform's list";
        break;
      case eHEADVALUE::Mark:
        if (!IsMarkText(text)) fault = name + " " + Quoted(text) + " is not a mark";
        break;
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
    }
    if (!fault.empty()) return fault;
  }
  return std::string();
}

// A document in another currency than EUR goes with its rate to EUR, which only the client's document
// gives; a delivery document names no currency.
std::string ExchangeRateFault(pugi::xml_node header, const cEDATA& line) {
  if (IsDeliveryDocType(line.doc.MYDOCID)) return std::string();
  const std::string currency = Currency(line);
  if (currency == "EUR") return std::string();  // a rate given anyway is not copied
  const pugi::xml_node rate = header.child("exchangeRate");
  if (!rate) return "currency " + currency + " (field 22) needs its exchange rate (invoiceHeader/exchangeRate)";
  if (std::string fault = ExchangeRateTextFault(rate.child_value()); !fault.empty())
    return "exchange rate " + Quoted(rate.child_value()) + " " + fault;
  return std::string();
}

}  // namespace

std::string ExchangeRateTextFault(std::string_view text) {
  text = Trim(text);
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!IsDecimal(text)) return "is not a rate";
  if (whole.empty()) whole = "0";  // ".5" is 0.5
  // Zeros after the last other decimal change no rate: the platform counts the decimals of the value.
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (fraction.size() > 5) return "has more than 5 decimals";
  if (whole == "0" && fraction.empty()) return "is not a rate above 0";
  // Compared as digits: at most 50000 itself.
  if (whole.size() > 5 || (whole.size() == 5 && (whole > "50000" || (whole == "50000" && !fraction.empty()))))
    return "is above 50000, the highest rate the platform takes";
  return std::string();
}

const std::vector<sCOPIEDHEADER>& CopiedHeaderElements() {
  static const std::vector<sCOPIEDHEADER> names = [] {
    std::vector<sCOPIEDHEADER> out;
    for (const sHEADVALUE& v : kHeaderValues)
      if (v.kind != eHEADVALUE::Record && v.kind != eHEADVALUE::Judged && v.kind != eHEADVALUE::Delivery &&
          v.kind != eHEADVALUE::NotKept)
        out.push_back({v.name, v.kind == eHEADVALUE::Text});
    return out;
  }();
  return names;
}

std::string LineCurrencyFault(const cEDATA& line) {
  const std::string currency = Currency(line);
  if (currency == "EUR") return std::string();
  if (!InList(GetCurrencies, currency))
    return "currency " + Quoted(currency) + " (field 22) is not in the platform's list";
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
    if (!IsDateText(text)) return "issue date " + Quoted(text) + " is not a date (YYYY-MM-DD)";
    if (text > TodayText()) return "issue date " + text + " is after today";
  }
  for (const char* party : {"counterpart", "issuer"})
    if (const pugi::xml_node c = document.child(party).child("country"))
      if (!InList(GetCountries, std::string(Trim(c.child_value()))))
        return std::string(party) + " country " + Quoted(c.child_value()) + " is not in the platform's list";

  if (const std::string fault = ElineFieldsFault(line); !fault.empty()) return fault;
  if (const std::string fault = ProfileCountryFault(document, line); !fault.empty()) return fault;
  if (const std::string fault = HeaderFault(header, line); !fault.empty()) return fault;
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
  std::vector<std::pair<int, long long>> pays;
  n = 0;
  for (pugi::xml_node d : methods.children("paymentMethodDetails")) {
    const std::string label = "payment " + std::to_string(++n) + ": ";
    const std::string type(Trim(d.child_value("type")));
    if (!InList(GetPaymentTypes, type)) return label + "type " + Quoted(type) + " is not in the platform's list";
    const auto cents = PlainCents(d.child_value("amount"));
    if (!cents) return label + "amount " + Quoted(d.child_value("amount")) + " is not an amount";
    pays.emplace_back(std::atoi(type.c_str()), *cents);
  }
  // As the record is built: card payments of the whole total replace the client's, others take the place
  // of its card details and leave a single other payment what they do not pay.
  if (!cards.empty()) {
    if (cardsPaid == total) {
      pays.clear();
    } else {
      std::erase_if(pays, [](const auto& p) { return p.first == 7; });
      if (pays.size() == 1) pays[0].second = total - cardsPaid;
    }
  }
  long long paid = cardsPaid;
  for (const auto& p : pays) paid += p.second;
  if (paid != total) return "the payments do not add up to the total: " + CentsText(paid) + " for " + CentsText(total);
  return std::string();
}

int PlatformVatPercent(int category) { return VatPercent(category); }

// What the platform checks of a line's VAT: its published interface documentation lists the errors by
// which it refuses a document ("Operational errors"), and none of them ties a line's VAT to its
// category's rate: it checks that the lines add up to the totals (codes 207 to 209), that the gross value
// is the net plus the taxes (203) and that a line of category 7 names its exemption (217). This system
// holds each line to the rounding of a single amount and no more, |VAT - rate x net| <= 0.01, so that no
// document it sends leans on that leniency: a line that sums receipts, each rounded on its own, is built
// to stay within it (the retail summary cache). The stand-ins judge by the same rule.
std::string LineVatRateFault(long long netCents, long long vatCents, int category) {
  const int rate = VatPercent(category);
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
  // A rule without the platform's type stores its record under a placeholder, "(173)", for a person to
  // complete before it can be sent: its codes are judged then.
  if (!InList(GetInvoiceTypes, doc.MYDOCID)) return std::string();
  const auto notListed = [&](const char* what, const std::string& code, int position) {
    return std::string(what) + " " + Quoted(code) + " (" + CodeSource(line, position) +
           ") is not in the platform's list";
  };
  // Every document but a delivery's carries one payment of its gross value, of this method.
  if (!IsDeliveryDocType(doc.MYDOCID)) {
    const std::string pay(Trim(doc.MYPAYTYPE));
    if (pay.empty())
      return "no payment method: neither the line (field 25) nor its import profile's rule gives one for type " +
             doc.MYDOCID;
    if (!InList(GetPaymentTypes, pay)) return notListed("payment method", doc.MYPAYTYPE, 25);
  }
  if (!doc.MYCLASSTYPE.empty() || !doc.MYCLASSCTG.empty()) {
    if (!doc.MYCLASSTYPE.empty() && !InList(GetIncomeClassificationTypes, doc.MYCLASSTYPE))
      return notListed("income classification type", doc.MYCLASSTYPE, 26);
    if (doc.MYCLASSCTG.empty())
      return "the income classification " + doc.MYCLASSTYPE + " has no category (field 27 or the import profile)";
    if (!InList(GetIncomeClassificationCategories, doc.MYCLASSCTG))
      return notListed("income classification category", doc.MYCLASSCTG, 27);
  }
  if (!doc.MYEXPCLASSTYPE.empty() && !InList(GetExpenseClassificationTypes, doc.MYEXPCLASSTYPE))
    return notListed("expense classification type", doc.MYEXPCLASSTYPE, 45);
  if (!doc.MYEXPCLASSCTG.empty() && !InList(GetExpenseClassificationCategories, doc.MYEXPCLASSCTG))
    return notListed("expense classification category", doc.MYEXPCLASSCTG, 46);
  // Written only on a line without VAT, which the platform takes only with its exemption category.
  if (!IsDeliveryDocType(doc.MYDOCID) && doc.MYDOCID != "8.4" && HasNetWithoutVat(line)) {
    if (Trim(doc.MYVATEXEMPT).empty())
      return "an amount without VAT needs its VAT exemption category, which neither the line (field 28) nor its "
             "import profile's rule gives for type " +
             doc.MYDOCID;
    if (!InList(GetVatExemptionCategories, std::string(Trim(doc.MYVATEXEMPT))))
      return notListed("VAT exemption category", doc.MYVATEXEMPT, 28);
  }
  return std::string();
}

namespace {

// The number N of a path "<prefix>.N/..." and the rest after its slash; 0 when the path is no such one.
int PathNumber(const std::string& path, const std::string& prefix, std::string& rest) {
  if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 || path[prefix.size()] != '.')
    return 0;
  const std::size_t slash = path.find('/', prefix.size() + 1);
  if (slash == std::string::npos) return 0;
  int n = 0;
  if (!DigitsValue(std::string_view(path).substr(prefix.size() + 1, slash - prefix.size() - 1), n)) return 0;
  rest = path.substr(slash + 1);
  return n;
}

struct sPROPCLASS {
  std::string type, category, amount;
};

// The classifications of one kind below a part ("incomeClassification.M/N1:..." or the expense form),
// by number.
std::map<int, sPROPCLASS> Classifications(const std::map<std::string, std::string>& part, const std::string& kind) {
  std::map<int, sPROPCLASS> found;
  for (const auto& [name, value] : part) {
    std::string leaf;
    const int m = PathNumber(name, kind, leaf);
    if (m == 0) continue;
    leaf = leaf.substr(leaf.find(':') + 1);
    if (leaf == "classificationType") found[m].type = value;
    else if (leaf == "classificationCategory") found[m].category = value;
    else if (leaf == "amount") found[m].amount = value;
  }
  return found;
}

// An amount the platform takes: at most the whole digits a record keeps and two decimals.
std::optional<long long> PropertyCents(const std::string& value) { return PlainCents(value); }

std::string AmountFault(const std::string& label, const std::string& value) {
  return label + " " + Quoted(value) + " is not an amount of at most " + std::to_string(kStoredWholeDigits) +
         " whole digits and 2 decimals";
}

std::string ClassificationsFault(const std::map<std::string, std::string>& part, const std::string& label,
                                 std::optional<long long> net) {
  for (const bool income : {true, false}) {
    const auto found = Classifications(part, income ? "incomeClassification" : "expensesClassification");
    long long sum = 0;
    for (const auto& [m, c] : found) {
      const std::string what = label + (income ? "income" : "expense") + " classification " + std::to_string(m);
      if (c.category.empty() && (income || c.type.rfind("VAT_", 0) != 0)) return what + " has no category";
      if (!c.category.empty() &&
          !InList(income ? GetIncomeClassificationCategories : GetExpenseClassificationCategories, c.category))
        return what + ": category " + Quoted(c.category) + " is not in the platform's list";
      if (!c.type.empty() && !InList(income ? GetIncomeClassificationTypes : GetExpenseClassificationTypes, c.type))
        return what + ": type " + Quoted(c.type) + " is not in the platform's list";
      const auto amount = PropertyCents(c.amount);
      if (!amount) return AmountFault(what + ": amount", c.amount);
      if (c.category.empty()) continue;  // a VAT-only expense classifies the same net again
      sum += *amount;
    }
    if (net && !found.empty() && sum != *net)
      return label + (income ? "income" : "expense") + " classifications " + CentsText(sum) + " differ from the net " +
             CentsText(*net);
  }
  return std::string();
}

}  // namespace

std::string PropertiesFault(const PropertyMap& props) {
  const auto value = [&](const std::string& path) {
    const auto it = props.find(path);
    return it == props.end() ? std::string() : std::string(Trim(it->second));
  };
  const std::string type = value("invoiceHeader/invoiceType");
  if (!InList(GetInvoiceTypes, type)) return "invoice type " + Quoted(type) + " is not in the platform's list";
  const std::string date = value("invoiceHeader/issueDate");
  std::string day;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
      !DateOfDigits(date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2), day))
    return "issue date " + Quoted(date) + " is not a date (YYYY-MM-DD)";
  if (date > TodayText()) return "issue date " + date + " is after today";
  if (const std::string currency = value("invoiceHeader/currency");
      !currency.empty() && currency != "EUR" && !InList(GetCurrencies, currency))
    return "currency " + Quoted(currency) + " is not in the platform's list";

  // Each line's and each payment's values, by number.
  std::map<int, std::map<std::string, std::string>> lines, payments;
  std::map<std::string, std::string> summary;
  for (const auto& [path, text] : props) {
    std::string rest;
    if (const int n = PathNumber(path, "invoiceDetails", rest); n > 0) lines[n][rest] = std::string(Trim(text));
    else if (const int m = PathNumber(path, "paymentMethods/paymentMethodDetails", rest); m > 0)
      payments[m][rest] = std::string(Trim(text));
    else if (path.rfind("invoiceSummary/", 0) == 0) summary[path.substr(15)] = std::string(Trim(text));
  }
  const bool delivery = IsDeliveryDocType(type);
  long long net = 0, vat = 0;
  for (const auto& [n, line] : lines) {
    const std::string label = "line " + std::to_string(n) + ": ";
    const auto get = [&](const char* name) {
      const auto it = line.find(name);
      return it == line.end() ? std::string() : it->second;
    };
    const auto lineNet = PropertyCents(get("netValue"));
    if (!lineNet) return AmountFault(label + "netValue", get("netValue"));
    const auto lineVat = PropertyCents(get("vatAmount"));
    if (!lineVat) return AmountFault(label + "vatAmount", get("vatAmount"));
    const std::string category = get("vatCategory");
    if (!InList(GetVatCategories, category))
      return label + "VAT category " + Quoted(category) + " is not in the platform's list";
    if (!delivery)
      if (std::string fault = LineVatRateFault(*lineNet, *lineVat, std::atoi(category.c_str())); !fault.empty())
        return label + fault;
    const std::string exemption = get("vatExemptionCategory");
    if ((category == "7" || !exemption.empty()) && !InList(GetVatExemptionCategories, exemption))
      return label + (exemption.empty() ? std::string("a line without VAT needs its VAT exemption category")
                                        : "VAT exemption category " + Quoted(exemption) + " is not in the platform's list");
    if (std::string fault = ClassificationsFault(line, label, delivery ? std::nullopt : lineNet); !fault.empty())
      return fault;
    net += *lineNet;
    vat += *lineVat;
  }

  long long totals[8] = {};
  const char* names[8] = {"totalNetValue",         "totalVatAmount",        "totalWithheldAmount",
                          "totalFeesAmount",       "totalStampDutyAmount", "totalOtherTaxesAmount",
                          "totalDeductionsAmount", "totalGrossValue"};
  for (int i = 0; i < 8; ++i) {
    const auto it = summary.find(names[i]);
    if (it == summary.end()) return std::string("the summary has no ") + names[i];
    const auto cents = PropertyCents(it->second);
    if (!cents) return AmountFault(std::string("the summary's ") + names[i], it->second);
    totals[i] = *cents;
  }
  if (totals[0] != net || totals[1] != vat)
    return "the summary's totals (net " + CentsText(totals[0]) + ", VAT " + CentsText(totals[1]) +
           ") are not the lines' (net " + CentsText(net) + ", VAT " + CentsText(vat) + ")";
  const long long gross = totals[0] + totals[1] - totals[2] + totals[3] + totals[4] + totals[5] - totals[6];
  if (totals[7] != gross)
    return "the gross value " + CentsText(totals[7]) + " is not the totals' " + CentsText(gross);
  if (std::string fault = ClassificationsFault(summary, "the summary's ", std::nullopt); !fault.empty()) return fault;

  if (delivery) return std::string();
  if (payments.empty()) return "the document has no payment method";
  long long paid = 0;
  for (const auto& [m, payment] : payments) {
    const std::string label = "payment " + std::to_string(m) + ": ";
    const auto type_ = payment.find("type");
    const std::string method = type_ == payment.end() ? std::string() : type_->second;
    if (!InList(GetPaymentTypes, method)) return label + "type " + Quoted(method) + " is not in the platform's list";
    const auto amount = payment.find("amount");
    const auto cents = PropertyCents(amount == payment.end() ? std::string() : amount->second);
    if (!cents) return AmountFault(label + "amount", amount == payment.end() ? std::string() : amount->second);
    paid += *cents;
  }
  if (paid != totals[7])
    return "the payments " + CentsText(paid) + " do not add up to the gross value " + CentsText(totals[7]);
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

bool IsWholeNumber(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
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
  const auto listed = [&](const std::string& path, const std::string& text, void (*list)(std::vector<cIKEYDESC>&)) {
    if (!InList(list, text)) fault(path, eVALUEFAULT::NotInList);
  };

  // What every document has.
  const std::string type = value("invoiceHeader/invoiceType");
  for (const char* needed : {"invoiceHeader/series", "invoiceHeader/aa", "invoiceHeader/issueDate",
                             "invoiceHeader/invoiceType"})
    if (value(needed).empty()) fault(needed, eVALUEFAULT::Missing);
  const std::string currency = value("invoiceHeader/currency");
  if (!currency.empty() && currency != "EUR" && !IsDeliveryDocType(type) && value("invoiceHeader/exchangeRate").empty())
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
  if (!counterpartJudged && type.rfind("1.", 0) == 0)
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
        listed(path, text, income ? GetIncomeClassificationTypes : GetExpenseClassificationTypes);
      else if (name.ends_with(":classificationCategory"))
        listed(path, text, income ? GetIncomeClassificationCategories : GetExpenseClassificationCategories);
      continue;
    }
    if (head == "issuer" || head == "counterpart") {
      if (name == "country" || name == "countryDocumentId") listed(path, text, GetCountries);
      else if (name == "branch" && !IsWholeNumber(text)) fault(path, eVALUEFAULT::NotWhole);
    } else if (head == "invoiceHeader") {
      if (name == "startShippingBranch" || name == "completeShippingBranch") {
        if (!IsWholeNumber(text)) fault(path, eVALUEFAULT::NotWhole);
        continue;
      }
      const sHEADVALUE* v = twoParts ? HeaderValue(name) : nullptr;
      if (v == nullptr) continue;
      if (name == "invoiceType") {
        listed(path, text, GetInvoiceTypes);
      } else if (name == "currency") {
        if (text != "EUR") listed(path, text, GetCurrencies);
      } else if (name == "issueDate") {
        if (!IsDateText(text)) fault(path, eVALUEFAULT::NotDate);
        else if (text > TodayText()) fault(path, eVALUEFAULT::AfterToday);
      } else if (name == "exchangeRate") {
        if (!ExchangeRateTextFault(text).empty()) fault(path, eVALUEFAULT::NotRate);
      } else if (v->kind == eHEADVALUE::Boolean || name == "isDeliveryNote") {
        if (!IsBoolean(text)) fault(path, eVALUEFAULT::NotBoolean);
      } else if (v->kind == eHEADVALUE::Date) {
        if (!IsDateText(text)) fault(path, eVALUEFAULT::NotDate);
      } else if (v->kind == eHEADVALUE::Time) {
        if (!IsTimeText(text)) fault(path, eVALUEFAULT::NotTime);
      } else if (v->kind == eHEADVALUE::List) {
        listed(path, text, v->list);
      } else if (v->kind == eHEADVALUE::Mark) {
        if (!IsMarkText(text)) fault(path, eVALUEFAULT::NotMark);
      }
    } else if (head == "invoiceDetails" && twoParts) {
      const std::string line = path.substr(0, path.find('/'));
      const sLINEVALUE* v = LineValue(name);
      if (v == nullptr) continue;
      if (name == "vatCategory") {
        listed(path, text, GetVatCategories);
        if (text == "7" && value(line + "/vatExemptionCategory").empty())
          fault(line + "/vatExemptionCategory", eVALUEFAULT::Missing, 0, path);
      } else if (name == "vatExemptionCategory") {
        listed(path, text, GetVatExemptionCategories);
      } else if (name == "withheldAmount") {
        const auto cents = PlainCents(text);
        if (cents && *cents > 0 && value(line + "/withheldPercentCategory").empty())
          fault(line + "/withheldPercentCategory", eVALUEFAULT::Missing, 0, path);
      } else if (v->kind == eLINEVALUE::List) {
        listed(path, text, v->list);
      } else if (v->kind == eLINEVALUE::Quantity) {
        if (!IsDecimal(text) || StrToFloatDot(text) <= 0.0) fault(path, eVALUEFAULT::NotQuantity);
      } else if (v->kind == eLINEVALUE::Count) {
        if (!IsWholeNumber(text)) fault(path, eVALUEFAULT::NotWhole);
      } else if (v->kind == eLINEVALUE::Boolean) {
        if (!IsBoolean(text)) fault(path, eVALUEFAULT::NotBoolean);
      }
    } else if (schema == "paymentMethods/paymentMethodDetails/type") {
      listed(path, text, GetPaymentTypes);
    } else if (schema == "taxesTotals/taxes/taxType") {
      listed(path, text, GetTaxTypes);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const sVALUEFAULT& a, const sVALUEFAULT& b) { return a.path < b.path; });
  return out;
}

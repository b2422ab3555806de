#include "records/submission_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "foundation/string_helpers.h"
#include "records/code_lists.h"
#include "records/intake_context.h"
#include "records/profiles.h"
#include "records/record_lines.h"

namespace {

// The platform's longest series and number.
constexpr std::size_t kMaxSeriesChars = 50;

// The line values a client may give; the summary's totals come from the e-line alone, so a line's own
// withheld, fees or other taxes would leave them wrong.
const std::set<std::string>& LineValuesTaken() {
  static const std::set<std::string> names = {"lineNumber",   "itemCode",  "itemDescr",
                                              "quantity",     "measurementUnit",
                                              "netValue",     "vatCategory", "vatAmount",
                                              "vatExemptionCategory", "lineComments"};
  return names;
}

bool InList(void (*get)(std::vector<cIKEYDESC>&), const std::string& code) {
  std::vector<cIKEYDESC> rows;
  get(rows);
  for (const cIKEYDESC& row : rows)
    if (row.key == code) return true;
  return false;
}

// An amount as the platform writes it: digits, at most two decimals after a point, no sign; in cents.
std::optional<long long> PlainCents(std::string_view text) {
  text = Trim(text);
  long long whole = 0;
  int digits = 0, decimals = 0, fraction = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9' || digits >= 15) {
      return std::nullopt;
    } else if (!point) {
      whole = whole * 10 + (c - '0');
      ++digits;
    } else if (++decimals > 2) {
      return std::nullopt;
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

std::string CentsText(long long cents) { return Money(static_cast<double>(cents) / 100.0); }

std::size_t Utf8Chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string Quoted(std::string_view text) { return "\"" + LogSafe(text) + "\""; }

std::string LineFault(pugi::xml_node detail, int n, bool delivery, long long& net, long long& vat) {
  const std::string label = "line " + std::to_string(n) + ": ";
  for (pugi::xml_node child : detail.children()) {
    if (child.type() != pugi::node_element) continue;
    if (!LineValuesTaken().count(child.name()))
      return label + "the element " + LogSafe(child.name(), 40) + " is not taken in a line";
    if (child.first_child() && child.first_child().type() == pugi::node_element)
      return label + LogSafe(child.name(), 40) + " holds elements, not a value";
  }
  if (const pugi::xml_node q = detail.child("quantity")) {
    const std::string text(Trim(q.child_value()));
    const double value = StrToFloatDot(text);
    const bool number = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                        std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    if (!number || !(value > 0.0)) return label + "quantity " + Quoted(text) + " is not a quantity above 0";
  }
  if (const pugi::xml_node u = detail.child("measurementUnit"))
    if (!InList(GetMeasurementUnits, std::string(Trim(u.child_value()))))
      return label + "measurement unit " + Quoted(u.child_value()) + " is not in the platform's list";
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
  // The platform takes a line's VAT at its category's rate, to the cent.
  const int rate = VatPercent(std::atoi(category.c_str()));
  const long long expected = (*lineNet * rate + 50) / 100;
  if (std::llabs(*lineVat - expected) > 1)
    return label + "VAT " + CentsText(*lineVat) + " is not " + std::to_string(rate) + "% of " + CentsText(*lineNet);
  const std::string exemption(Trim(detail.child_value("vatExemptionCategory")));
  if (category == "7" || detail.child("vatExemptionCategory"))
    if (!InList(GetVatExemptionCategories, exemption))
      return label + "VAT exemption category " + Quoted(exemption) + " is not in the platform's list";
  net += *lineNet;
  vat += *lineVat;
  return std::string();
}

}  // namespace

std::string SubmissionFault(pugi::xml_node document, const cEDATA& line) {
  // The series and number as the record keeps them.
  std::string series = line.pos(10);
  series = series.substr(0, series.find('#'));
  series = series.substr(0, series.find('['));
  if (Utf8Chars(series) > kMaxSeriesChars)
    return "the series has " + std::to_string(Utf8Chars(series)) + " characters; the platform takes up to " +
           std::to_string(kMaxSeriesChars);
  if (Utf8Chars(line.pos(11)) > kMaxSeriesChars)
    return "the number has " + std::to_string(Utf8Chars(line.pos(11))) + " characters; the platform takes up to " +
           std::to_string(kMaxSeriesChars);

  const pugi::xml_node header = document.child("invoiceHeader");
  if (const pugi::xml_node d = header.child("issueDate")) {
    const std::string text(Trim(d.child_value()));
    int year = 0, month = 0, day = 0;
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        DigitsValue(text.substr(0, 4), year) && DigitsValue(text.substr(5, 2), month) &&
                        DigitsValue(text.substr(8, 2), day);
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    if (!shaped || !ymd.ok()) return "issue date " + Quoted(text) + " is not a date (YYYY-MM-DD)";
  }
  if (const pugi::xml_node p = header.child("movePurpose"))
    if (!InList(GetMovePurposes, std::string(Trim(p.child_value()))))
      return "move purpose " + Quoted(p.child_value()) + " is not in the platform's list";
  for (const char* party : {"counterpart", "issuer"})
    if (const pugi::xml_node c = document.child(party).child("country"))
      if (!InList(GetCountries, std::string(Trim(c.child_value()))))
        return std::string(party) + " country " + Quoted(c.child_value()) + " is not in the platform's list";

  const sDOCAMOUNTS amounts = DocAmounts(line);
  const bool delivery = IsDeliveryDocType(line.doc.MYDOCID);
  if (document.child("invoiceDetails")) {
    long long net = 0, vat = 0;
    int n = 0;
    for (pugi::xml_node detail : document.children("invoiceDetails"))
      if (const std::string fault = LineFault(detail, ++n, delivery, net, vat); !fault.empty()) return fault;
    if (!delivery && (net != CentsOf(amounts.net) || vat != CentsOf(amounts.vat)))
      return "the lines do not add up to the e-line: net " + CentsText(net) + " and VAT " + CentsText(vat) +
             " for " + Money(amounts.net) + " and " + Money(amounts.vat);
  }
  if (delivery) return std::string();

  // The payments as the record will hold them must pay the document's total.
  long long cardsPaid = 0;
  int n = 0;
  const std::vector<cPAYINFO> cards = CollectCardPayments(document, line);
  for (const cPAYINFO& card : cards) {
    ++n;
    const long long cents = CentsOf(StrToFloatDot(card.amount));
    if (cents <= 0) return "card payment " + std::to_string(n) + " has no amount";
    cardsPaid += cents;
  }
  const long long total = CentsOf(amounts.total);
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

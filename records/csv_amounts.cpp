#include "records/csv_amounts.h"

#include <algorithm>

#include "foundation/string_helpers.h"

namespace {

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char MarkChar(eDECIMALMARK mark) { return mark == eDECIMALMARK::Point ? '.' : ','; }
eDECIMALMARK MarkOf(char c) { return c == '.' ? eDECIMALMARK::Point : eDECIMALMARK::Comma; }
char Other(char c) { return c == '.' ? ',' : '.'; }

// Whole digits with thousands grouped by the mark: one to three digits, not a lone zero's group, then
// groups of three. The digits without the marks, or empty when they are not so grouped.
std::string Ungrouped(std::string_view whole, char group) {
  std::string digits;
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = whole.find(group, from);
    const std::string_view part = whole.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!Digits(part) || (first ? part.size() > 3 || part[0] == '0' : part.size() != 3)) return std::string();
    digits += part;
    if (end == std::string_view::npos) return first ? std::string() : digits;
    from = end + 1;
  }
}

// What an amount's text is, its sign taken off.
struct sSHAPE {
  enum { Invalid, Whole, Decimal, Grouped, Ambiguous } kind = Invalid;
  char mark = 0;      // Decimal: the decimal mark; Grouped: the thousands mark; Ambiguous: the single mark
  std::string whole;  // the whole digits without marks
  std::string fraction;
};

sSHAPE Shape(std::string_view text) {
  sSHAPE s;
  const std::size_t points = std::count(text.begin(), text.end(), '.');
  const std::size_t commas = std::count(text.begin(), text.end(), ',');
  if (points == 0 && commas == 0) {
    if (Digits(text)) {
      s.kind = sSHAPE::Whole;
      s.whole = std::string(text);
    }
    return s;
  }
  if (points > 0 && commas > 0) {
    // Both: the last is the decimal mark and comes once; the other groups the thousands before it.
    const std::size_t at = text.find_last_of(".,");
    const char decimal = text[at];
    if ((decimal == '.' ? points : commas) != 1) return s;
    const std::string whole = Ungrouped(text.substr(0, at), Other(decimal));
    if (whole.empty() || !Digits(text.substr(at + 1))) return s;
    s.kind = sSHAPE::Decimal;
    s.mark = decimal;
    s.whole = whole;
    s.fraction = std::string(text.substr(at + 1));
    return s;
  }
  const char mark = points > 0 ? '.' : ',';
  if ((mark == '.' ? points : commas) > 1) {
    s.whole = Ungrouped(text, mark);
    if (!s.whole.empty()) {
      s.kind = sSHAPE::Grouped;
      s.mark = mark;
    }
    return s;
  }
  const std::size_t at = text.find(mark);
  const std::string_view whole = text.substr(0, at), fraction = text.substr(at + 1);
  if (!Digits(fraction) || (!whole.empty() && !Digits(whole))) return s;
  s.mark = mark;
  s.whole = whole.empty() ? std::string("0") : std::string(whole);
  s.fraction = std::string(fraction);
  // A thousand has one to three digits before its mark, none of them a leading zero, and three after it.
  const bool couldBeThousands = fraction.size() == 3 && !whole.empty() && whole.size() <= 3 && whole[0] != '0';
  s.kind = couldBeThousands ? sSHAPE::Ambiguous : sSHAPE::Decimal;
  return s;
}

}  // namespace

void sDECIMALEVIDENCE::Note(std::string_view amount) {
  amount = Trim(amount);
  if (!amount.empty() && (amount[0] == '-' || amount[0] == '+')) amount.remove_prefix(1);
  const sSHAPE s = Shape(amount);
  char decimal = 0;
  if (s.kind == sSHAPE::Decimal) decimal = s.mark;
  else if (s.kind == sSHAPE::Grouped) decimal = Other(s.mark);
  if (decimal == '.') point = true;
  if (decimal == ',') comma = true;
}

eDECIMALMARK sDECIMALEVIDENCE::Mark() const {
  if (point == comma) return eDECIMALMARK::Unknown;
  return point ? eDECIMALMARK::Point : eDECIMALMARK::Comma;
}

eSOURCEAMOUNT ReadSourceAmount(std::string_view text, eDECIMALMARK mark, bool strict, std::string& plain) {
  plain.clear();
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  sSHAPE s = Shape(text);
  const bool stated = strict && mark != eDECIMALMARK::Unknown;
  switch (s.kind) {
    case sSHAPE::Invalid:
      return eSOURCEAMOUNT::Malformed;
    case sSHAPE::Whole:
      break;
    case sSHAPE::Decimal:
      if (stated && MarkOf(s.mark) != mark) return eSOURCEAMOUNT::Malformed;
      break;
    case sSHAPE::Grouped:
      if (stated && MarkOf(s.mark) == mark) return eSOURCEAMOUNT::Malformed;
      break;
    case sSHAPE::Ambiguous:
      if (mark == eDECIMALMARK::Unknown) return eSOURCEAMOUNT::Ambiguous;
      if (s.mark != MarkChar(mark)) {
        s.whole += s.fraction;  // a thousand
        s.fraction.clear();
      }
      break;
  }
  plain = (negative ? "-" : "") + s.whole + (s.fraction.empty() ? std::string() : "." + s.fraction);
  return eSOURCEAMOUNT::Read;
}

eDECIMALMARK DecimalMarkOf(char stated) {
  return stated == '.' ? eDECIMALMARK::Point : stated == ',' ? eDECIMALMARK::Comma : eDECIMALMARK::Unknown;
}

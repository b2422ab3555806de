/*
 * Turns stored amounts and dates, written with a decimal point and year first, into the Greek
 * forms, and reads typed amounts back into the stored form. ShownAmountText parses to a double and
 * passes it to ShownAmount, which rounds to two decimals, while TypedAmountText rearranges
 * characters alone and so drops no decimal. ReadTypedAmount splits the typed text, has AllDigits
 * or GroupedDigits check the pieces and lets PlainAmount build the result. The display functions
 * that take text hand back unreadable input unchanged; ReadTypedAmount reports it through the kind
 * instead.
 */
#include "desktop/common/text_number.h"

#include <charconv>
#include <cmath>

#include "foundation/string_helpers.h"

int TextToInt(std::string_view text) {
  const std::string_view t = Trim(text);
  const char* first = t.data();
  // from_chars accepts a minus but no plus, so a leading plus is stepped over here.
  if (!t.empty() && t.front() == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  // Parsing must reach the end of the text: "12a" gives 0, and so does a number too large for int,
  // so a caller cannot tell these from a real 0.
  return error == std::errc() && end == t.data() + t.size() && first != end ? value : 0;
}

std::string CountText(long long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string ShownAmount(double value) {
  const std::string plain = FloatToStrDot(value, 2);
  const bool negative = plain.front() == '-';
  const std::size_t point = plain.find('.');
  const std::string digits = plain.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A point goes in wherever a multiple of three digits is left: for "24056" that is at i = 2,
    // with three left, giving "24.056".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out + "," + plain.substr(point + 1);
}

std::string ShownAmountText(std::string_view stored) {
  const std::string_view t = Trim(stored);
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars also reads "nan" and "inf" as numbers, hence the finite check; the untrimmed
  // original goes back.
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::string(stored);
  return ShownAmount(value);
}

std::string TypedAmountText(std::string_view stored) {
  const std::string_view t = Trim(stored);
  const bool negative = !t.empty() && t.front() == '-';
  const std::string_view number = t.substr(negative ? 1 : 0);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view decimals = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  const auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  // Digits are needed before the point and, if there is a point, after it: ".5", "1." and "12,50"
  // come back untouched.
  if (whole.empty() || !digits(whole) || !digits(decimals) || (point != std::string_view::npos && decimals.empty()))
    return std::string(stored);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  // Every stored decimal is kept: a quantity's third one is no rounding to drop.
  out += "," + std::string(decimals);
  if (decimals.size() < 2) out.append(2 - decimals.size(), '0');
  return out;
}

std::string ShownDateText(std::string_view stored) {
  const std::string_view t = Trim(stored);
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  // The length is tested first because digits indexes t without a bounds check. Only the shape
  // counts, not whether month and day exist in the calendar.
  if (t.size() < 10 || !digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2))
    return std::string(stored);
  std::string_view time;
  if (t.size() > 10) {
    if (t[10] != ' ' && t[10] != 'T') return std::string(stored);
    time = Trim(t.substr(11));
  }
  std::string out = std::string(t.substr(8, 2)) + "/" + std::string(t.substr(5, 2)) + "/" + std::string(t.substr(0, 4));
  if (!time.empty()) out += " " + std::string(time);
  return out;
}

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "1.675.700" as Greek grouping: a first group of one to three digits, then groups of three behind points.
bool GroupedDigits(std::string_view text, std::string& digits) {
  std::size_t from = 0;
  bool first = true;
  digits.clear();
  while (true) {
    const std::size_t point = text.find('.', from);
    const std::string_view group = text.substr(from, point == std::string_view::npos ? text.npos : point - from);
    // AllDigits refuses an empty group, so group[0] can be read after it. A first group starting
    // with 0 is no grouping, which leaves "0.675" to be read as a decimal.
    if (!AllDigits(group) || (first ? group.size() > 3 || group[0] == '0' : group.size() != 3))
      return false;
    digits += group;
    first = false;
    if (point == std::string_view::npos) return true;
    from = point + 1;
  }
}

// The stored text of sign, whole digits and decimals, through the number itself: leading zeros go, the
// decimals typed stay. Empty when it holds more digits than a double keeps exactly.
std::string PlainAmount(bool negative, std::string_view whole, std::string_view decimals) {
  if (whole.size() + decimals.size() > 15) return {};
  const std::string text = std::string(whole) + (decimals.empty() ? "" : "." + std::string(decimals));
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  char buffer[64];
  // Fixed notation with the typed number of decimals: "007" and "10" become 7.1 and are written as
  // "7.10".
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                     static_cast<int>(decimals.size()));
  if (written.ec != std::errc()) return {};
  std::string out(buffer, written.ptr);
  // A typed "-0,00" is stored without its sign.
  return negative && value != 0 ? "-" + out : out;
}

}  // namespace

sTYPEDAMOUNT ReadTypedAmount(std::string_view typed) {
  sTYPEDAMOUNT result;
  std::string_view text = Trim(typed);
  if (text.empty()) {
    result.kind = eTYPEDAMOUNT::Empty;
    return result;
  }
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  const std::size_t comma = text.find(',');
  const std::size_t point = text.find('.');
  std::string whole;
  std::string_view decimals;
  if (comma != std::string_view::npos) {
    // The Greek way: one comma before the decimals, points only as grouping before it.
    const std::string_view before = text.substr(0, comma);
    decimals = text.substr(comma + 1);
    // This refuses both "1675," with nothing after the comma and a second comma, as in "1,2,3".
    if (!AllDigits(decimals)) return result;
    if (before.find('.') != std::string_view::npos) {
      if (!GroupedDigits(before, whole)) return result;
    } else {
      if (!AllDigits(before)) return result;
      whole = before;
    }
  } else if (point == std::string_view::npos) {
    if (!AllDigits(text)) return result;
    whole = text;
  } else if (text.find('.', point + 1) != std::string_view::npos) {
    if (!GroupedDigits(text, whole)) return result;
  } else {
    const std::string_view before = text.substr(0, point);
    decimals = text.substr(point + 1);
    if (!AllDigits(before) || !AllDigits(decimals)) return result;
    whole = before;
    // A separate string, since GroupedDigits overwrites its output even when it fails, and whole
    // is still needed below.
    std::string grouped;
    // "1.675" passes both tests and gets both readings, "1675" and "1.675"; "1675.700" has four
    // digits in front and falls through as a plain decimal.
    if (decimals.size() == 3 && GroupedDigits(text, grouped)) {
      result.plain = PlainAmount(negative, grouped, {});
      result.decimal = PlainAmount(negative, whole, decimals);
      if (!result.plain.empty() && !result.decimal.empty()) result.kind = eTYPEDAMOUNT::Ambiguous;
      return result;
    }
  }
  result.plain = PlainAmount(negative, whole, decimals);
  if (!result.plain.empty()) result.kind = eTYPEDAMOUNT::Read;
  return result;
}

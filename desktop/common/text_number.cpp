#include "desktop/common/text_number.h"

#include <charconv>
#include <cmath>

#include "foundation/string_helpers.h"

int TextToInt(std::string_view text) {
  const std::string_view t = Trim(text);
  const char* first = t.data();
  if (!t.empty() && t.front() == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  return error == std::errc() && end == t.data() + t.size() && first != end ? value : 0;
}

std::string ShownAmount(double value) {
  const std::string plain = FloatToStrDot(value, 2);
  const bool negative = plain.front() == '-';
  const std::size_t point = plain.find('.');
  const std::string digits = plain.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out + "," + plain.substr(point + 1);
}

std::string ShownAmountText(std::string_view stored) {
  const std::string_view t = Trim(stored);
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::string(stored);
  return ShownAmount(value);
}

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

std::string ShownDateText(std::string_view stored) {
  const std::string_view t = Trim(stored);
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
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

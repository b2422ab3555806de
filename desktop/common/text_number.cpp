#include "desktop/common/text_number.h"

#include <charconv>

#include "foundation/string_helpers.h"

int TextToInt(std::string_view text) {
  const std::string_view t = Trim(text);
  const char* first = t.data();
  if (!t.empty() && t.front() == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  return error == std::errc() && end == t.data() + t.size() && first != end ? value : 0;
}

#pragma once
// A text read as a C integer: leading blanks, an optional sign and the digits that follow; 0 without
// digits; held inside the 32-bit range instead of overflowing.
#include <cstdint>
#include <string_view>

inline int32_t CInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (v <= INT32_MAX) v = v * 10 + (text[i] - '0');
  if (negative) v = -v;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

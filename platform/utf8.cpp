/*
 * Reads and writes UTF-8 one code point at a time, without any shared state. Decode is the one
 * reader: Length, OffsetOf and IsValid step through the text with it, and Left cuts where OffsetOf
 * points. They therefore agree on how malformed bytes are counted. Append goes the other way.
 */
#include "platform/utf8.h"

namespace utf8 {

// pos must be below s.size(), as the first byte is read unchecked.
char32_t Decode(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  if (pos + len > s.size()) {
    // Only the lead byte is skipped, so E2 82 at the end of the text counts as two faults.
    ++pos;
    return kInvalid;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    // C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += '?';
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += '?';
  }
}

std::size_t Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) Decode(s, pos);
  return n;
}

std::size_t OffsetOf(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  while (n > 0 && pos < s.size()) {
    Decode(s, pos);
    --n;
  }
  return pos;
}

std::string_view Left(std::string_view s, std::size_t n) { return s.substr(0, OffsetOf(s, n)); }

bool IsValid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t before = pos;
    if (Decode(s, pos) == kInvalid) {
      // A literal U+FFFD in the text is valid; only a one-byte advance marks a fault.
      if (pos - before == 1) return false;
    }
  }
  return true;
}

}  // namespace utf8

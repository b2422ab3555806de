#include "platform/case_fold.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/utf8.h"

char32_t FoldCaseChar(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // Latin-1 capitals
  if (cp == 0xB5) return 0x3BC;                                   // micro sign folds to mu
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;  // Greek capitals, dialytika too
  switch (cp) {
    case 0x386: return 0x3AC;  // Ά
    case 0x388: return 0x3AD;  // Έ
    case 0x389: return 0x3AE;  // Ή
    case 0x38A: return 0x3AF;  // Ί
    case 0x38C: return 0x3CC;  // Ό
    case 0x38E: return 0x3CD;  // Ύ
    case 0x38F: return 0x3CE;  // Ώ
    case 0x3C2: return 0x3C3;  // final sigma compares as sigma
    default: break;
  }
  // Latin Extended-A pairs (capital even, small odd) cover the rest of the Latin letters a
  // Greek business meets in names.
  if (cp >= 0x100 && cp <= 0x137 && (cp & 1) == 0) return cp + 1;
  if (cp >= 0x14A && cp <= 0x177 && (cp & 1) == 0) return cp + 1;
  return cp;
}

std::string FoldCase(std::string_view s) {
  // File and property names are mostly ASCII: folded in place up to the first other byte.
  std::string out(s);
  std::size_t ascii = 0;
  for (; ascii < out.size() && static_cast<unsigned char>(out[ascii]) < 0x80; ++ascii)
    if (out[ascii] >= 'A' && out[ascii] <= 'Z') out[ascii] = static_cast<char>(out[ascii] + 0x20);
  if (ascii == out.size()) return out;
  out.resize(ascii);
  for (std::size_t pos = ascii; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::Decode(s, pos);
    if (cp == utf8::kInvalid && pos - start == 1) {
      out += s[start];
      continue;
    }
    utf8::Append(out, FoldCaseChar(cp));
  }
  return out;
}

char32_t BaseLetter(char32_t folded) {
  switch (folded) {
    case 0x3AC: return 0x3B1;  // ά
    case 0x3AD: return 0x3B5;  // έ
    case 0x3AE: return 0x3B7;  // ή
    case 0x3AF: case 0x3CA: case 0x390: return 0x3B9;  // ί ϊ ΐ
    case 0x3CC: return 0x3BF;  // ό
    case 0x3CD: case 0x3CB: case 0x3B0: return 0x3C5;  // ύ ϋ ΰ
    case 0x3CE: return 0x3C9;  // ώ
    default: return folded;
  }
}

namespace {
// The length of the common prefix of two byte runs of length n. Keys such as property paths share long
// prefixes, and maps compare them many times: eight bytes are compared at a time.
std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x = 0, y = 0;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Between two letters of the same base: the plain letter first, then the accented ones by code point.
char32_t AccentRank(char32_t folded) { return BaseLetter(folded) == folded ? 0 : folded; }
}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  // Equal bytes fold equally: skip the common prefix, then fold from the start of the character that
  // holds the first difference. A byte after an ASCII byte always starts a character, whatever follows.
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = CommonPrefix(a.data(), b.data(), common);
  while (i > 0 && static_cast<unsigned char>(a[i - 1]) >= 0x80) --i;
  std::size_t j = i;
  // Letters first, as a Greek reader orders them (an accent sorts with its letter); the first accent that
  // differs decides between texts of the same letters, so only equal folds compare equal.
  int accents = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {  // ASCII fast path
      const char32_t fa = FoldCaseChar(ca), fb = FoldCaseChar(cb);
      if (fa != fb) return fa < fb ? -1 : 1;
      ++i, ++j;
      continue;
    }
    const char32_t fa = FoldCaseChar(utf8::Decode(a, i));
    const char32_t fb = FoldCaseChar(utf8::Decode(b, j));
    if (fa == fb) continue;
    const char32_t la = BaseLetter(fa), lb = BaseLetter(fb);
    if (la != lb) return la < lb ? -1 : 1;
    if (accents == 0) accents = AccentRank(fa) < AccentRank(fb) ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return accents;
}

/*
 * Converts text between UTF-8, UTF-16 and five one-byte Greek code pages, and judges whether bytes
 * with Greek letters are UTF-8. FindPage builds a page's tables for both directions on its first
 * use and keeps them, so later conversions only look characters up. The public converters cut
 * their input at the first zero; those that take a code page deal with UTF-8 before asking
 * FindPage, which knows one-byte pages only. Conversions to a page read the encode table, where a
 * character the page lacks already holds the page's own question mark.
 */
#include "foundation/codepage.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/codepage_tables.h"
#include "foundation/greek_bytes.h"
#include "foundation/utf8.h"

namespace {

constexpr char16_t kNone = 0xFFFF;

// One single-byte code page with both directions ready for the fast loops.
struct SingleBytePage {
  char16_t toUnicode[256];
  unsigned char utf8[256][4];  // the UTF-8 form of each byte ("?" when it has no character)
  unsigned char utf8Len[256];
  bool asciiIdentity;  // bytes below 0x80 are ASCII, so ASCII runs copy straight through
  std::unique_ptr<unsigned char[]> fromUnicode;  // 65536 entries; 0 = no byte (U+0000 aside)
  std::unique_ptr<unsigned char[]> encode;       // the same with the page's "?" where there is no byte
};

std::unique_ptr<SingleBytePage> BuildPage(const char16_t (&table)[256]) {
  auto page = std::make_unique<SingleBytePage>();
  page->fromUnicode = std::make_unique<unsigned char[]>(0x10000);
  page->asciiIdentity = true;
  for (int b = 255; b >= 0; --b) {  // downwards, so the lowest byte wins for a repeated character
    const char16_t u = table[b];
    page->toUnicode[b] = u;
    if (b < 0x80 && u != b) page->asciiIdentity = false;
    std::string s;
    utf8::Append(s, u == kNone ? U'?' : static_cast<char32_t>(u));
    std::memcpy(page->utf8[b], s.data(), s.size());
    page->utf8Len[b] = static_cast<unsigned char>(s.size());
    // Zero is the mark for "no byte" in this table, so byte 0 is not entered.
    if (u != kNone && b != 0) page->fromUnicode[u] = static_cast<unsigned char>(b);
  }
  // A character without a byte borrows the byte of its counterpart, but never displaces one the
  // page has itself.
  for (const auto& [from, to] : codepage_tables::kSingletons)
    if (page->fromUnicode[from] == 0) page->fromUnicode[from] = page->fromUnicode[to];
  page->encode = std::make_unique<unsigned char[]>(0x10000);
  // Looked up in the page because EBCDIC does not keep "?" at 0x3F.
  const unsigned char question = page->fromUnicode[u'?'];
  // Starts at 1, so U+0000 still encodes to byte 0 and not to a question mark.
  for (std::size_t cp = 1; cp < 0x10000; ++cp)
    page->encode[cp] = page->fromUnicode[cp] ? page->fromUnicode[cp] : question;
  return page;
}

// Each page is built when first asked for and lives until the process ends, so callers may hold on
// to the pointer. UTF-8 falls into the default and gives null.
const SingleBytePage* FindPage(int codePage) {
  switch (codePage) {
    case kCpWindowsGreek: {
      static const auto page = BuildPage(codepage_tables::kCp1253ToUnicode);
      return page.get();
    }
    case kCpDosGreek: {
      static const auto page = BuildPage(codepage_tables::kCp737ToUnicode);
      return page.get();
    }
    case kCpDosGreek2: {
      static const auto page = BuildPage(codepage_tables::kCp869ToUnicode);
      return page.get();
    }
    case kCpEbcdicGreek: {
      static const auto page = BuildPage(codepage_tables::kCp875ToUnicode);
      return page.get();
    }
    case kCpIsoGreek: {
      static const auto page = BuildPage(codepage_tables::kCp28597ToUnicode);
      return page.get();
    }
    default:
      return nullptr;
  }
}

std::string_view UpToZero(std::string_view s) {
  const void* z = std::memchr(s.data(), 0, s.size());
  return z ? s.substr(0, static_cast<const char*>(z) - s.data()) : s;
}

std::u16string_view UpToZero(std::u16string_view s) {
  const auto z = s.find(u'\0');
  return z == std::u16string_view::npos ? s : s.substr(0, z);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Decodes one code point at s[i] (s[i] >= 0x80), advancing i; faults give utf8::kInvalid. The two-byte
// form (all of Greek) is handled here, the rest by the general decoder.
inline char32_t DecodeNonAscii(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. For 0xCE 0xB1 the
  // result is 0x0E << 6 | 0x31 = U+03B1.
  if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) == 0x80) {
      i += 2;
      return (static_cast<char32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
  }
  return utf8::Decode(s, i);
}

// The caller must have eight readable bytes at p. The copy avoids an unaligned read, and w stays
// filled so that the caller can write the same eight bytes out.
inline bool AsciiBlock(const unsigned char* p, std::uint64_t& w) {
  std::memcpy(&w, p, 8);
  return (w & kHighBits) == 0;
}

void EncodeUtf8To(const SingleBytePage& page, std::string_view in, std::string& out) {
  // Window by window through a small buffer, as DecodeToUtf8 does.
  constexpr std::size_t kBlock = 8192;
  // A character takes at least one input byte and gives exactly one output byte, so a window never
  // yields more than kBlock bytes.
  char buffer[kBlock + 8];
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  const unsigned char* enc = page.encode.get();
  out.clear();
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t end = std::min(n, i + kBlock);  // a character may run past it by three bytes
    char* o = buffer;
    while (i < end) {
      const unsigned b = s[i];
      // ASCII goes through the table too, since the EBCDIC page places it elsewhere.
      if (b < 0x80) {
        *o++ = static_cast<char>(enc[b]);
        ++i;
      } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
        *o++ = static_cast<char>(enc[((b & 0x1F) << 6) | (s[i + 1] & 0x3F)]);  // all of Greek
        i += 2;
      } else {
        const char32_t cp = utf8::Decode(in, i);  // faults give U+FFFD, which no page holds
        *o++ = static_cast<char>(enc[cp <= 0xFFFF ? cp : U'?']);
      }
    }
    out.append(buffer, static_cast<std::size_t>(o - buffer));
  }
}

void DecodeToUtf8(const SingleBytePage& page, std::string_view in, std::string& out) {
  // Block by block through a small buffer that stays in the cache, then appended: no sizing pass over
  // the input and no zero-filling of the output.
  constexpr std::size_t kBlock = 4096;
  // A char16_t needs at most three UTF-8 bytes; the spare room takes the surplus of the fixed
  // four-byte copy below when a block is full.
  char buffer[kBlock * 3 + 8];
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  out.clear();
  out.reserve(n + n / 2);
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    char* o = buffer;
    std::size_t i = start;
    while (i < end) {
      std::uint64_t w;
      if (page.asciiIdentity && i + 8 <= end && AsciiBlock(s + i, w)) {
        std::memcpy(o, &w, 8);
        i += 8;
        o += 8;
        continue;
      }
      const unsigned b = s[i++];
      // Copies four bytes whatever the length, then advances by the real length, so the next
      // character overwrites the surplus.
      std::memcpy(o, page.utf8[b], 4);
      o += page.utf8Len[b];
    }
    out.append(buffer, static_cast<std::size_t>(o - buffer));
  }
}

// The text as valid UTF-8, "?" for each faulty byte.
std::string CleanUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t start = i;
    const char32_t cp = utf8::Decode(in, i);
    // A genuine U+FFFD in the text decodes to the same value but takes three bytes, so a step of
    // one byte is what marks a fault.
    if (cp == utf8::kInvalid && i - start == 1)
      out += '?';
    else
      out.append(in.substr(start, i - start));
  }
  return out;
}

// Walks UTF-16 units as code points; a lone surrogate gives '?'.
template <class F>
void ForEachCodePoint(std::u16string_view w, F f) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char16_t u = w[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      f(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (w[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      f(U'?');
    } else {
      f(u);
    }
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The reverse split: 0x1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten
    // 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

bool IsKnownCodePage(int codePage) { return codePage == kCpUtf8 || FindPage(codePage) != nullptr; }

void Utf8ToCodePage(std::string_view utf8, int codePage, std::string& out) {
  utf8 = UpToZero(utf8);
  if (codePage == kCpUtf8) {
    // Not a plain copy even though both sides are UTF-8: faulty bytes still become "?".
    out = CleanUtf8(utf8);
  } else if (const SingleBytePage* page = FindPage(codePage)) {
    EncodeUtf8To(*page, utf8, out);
  } else {
    out.clear();
  }
}

void CodePageToUtf8(std::string_view bytes, int codePage, std::string& out) {
  bytes = UpToZero(bytes);
  if (codePage == kCpUtf8) {
    out = CleanUtf8(bytes);
  } else if (const SingleBytePage* page = FindPage(codePage)) {
    DecodeToUtf8(*page, bytes, out);
  } else {
    out.clear();
  }
}

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
  std::string out;
  Utf8ToCodePage(utf8, codePage, out);
  return out;
}

std::string CodePageToUtf8(std::string_view bytes, int codePage) {
  std::string out;
  CodePageToUtf8(bytes, codePage, out);
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  utf8 = UpToZero(utf8);
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = DecodeNonAscii(utf8, i);
    AppendUtf16(out, cp == utf8::kInvalid && i - start == 1 ? U'?' : cp);
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(UpToZero(wide), [&](char32_t cp) { utf8::Append(out, cp); });
  return out;
}

std::u16string CodePageToWide(std::string_view bytes, int codePage) {
  bytes = UpToZero(bytes);
  if (codePage == kCpUtf8) return Utf8ToWide(bytes);
  const SingleBytePage* page = FindPage(codePage);
  if (page == nullptr) return {};
  // One byte is one unit on these pages, so the length is known beforehand and the loop only fills
  // it in.
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char16_t u = page->toUnicode[static_cast<unsigned char>(bytes[i])];
    out[i] = u == kNone ? u'?' : u;
  }
  return out;
}

std::string WideToCodePage(std::u16string_view wide, int codePage) {
  if (codePage == kCpUtf8) return WideToUtf8(wide);
  const SingleBytePage* page = FindPage(codePage);
  if (page == nullptr) return {};
  std::string out;
  out.reserve(wide.size());
  const unsigned char* enc = page->encode.get();
  ForEachCodePoint(UpToZero(wide), [&](char32_t cp) { out += static_cast<char>(enc[cp <= 0xFFFF ? cp : U'?']); });
  return out;
}

std::u16string AnsiToWide(std::string_view text) { return Utf8ToWide(text); }

void WideAssignAnsi(std::u16string& wide, std::string_view text) { wide = Utf8ToWide(text); }

// The round trip through the page is what turns characters it lacks into "?".
std::string WideToAnsi1253(std::u16string_view wide) {
  return CodePageToUtf8(WideToCodePage(wide, kCpWindowsGreek), kCpWindowsGreek);
}

// The gaps leave out U+0387, a punctuation mark, and U+038B, U+038D and U+03A2, which hold no
// character.
bool IsGreekLetter(char32_t c) {
  return c == 0x386 || (c >= 0x388 && c <= 0x38A) || c == 0x38C || (c >= 0x38E && c <= 0x3A1) ||
         (c >= 0x3A3 && c <= 0x3CE);
}

// Judges whether valid UTF-8 with Greek letters might equally be text in the one-byte page, by
// reading each letter's bytes again in that page. 0xCE 0xB1 is alpha in UTF-8 but Ξ± in
// Windows-1253, and the sign there decides for UTF-8 at once. 0xCE 0xB8 is theta or ΞΈ, letters
// both ways, so the reading is Doubt and the search goes on. Pure ASCII, invalid UTF-8 and text
// without Greek letters return the result as constructed.
sGREEKBYTES ReadGreekBytes(std::string_view bytes, int codePage) {
  sGREEKBYTES result;
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) ||
      !utf8::IsValid(bytes))
    return result;
  const SingleBytePage* page = FindPage(codePage);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t c = utf8::Decode(bytes, i);
    if (!IsGreekLetter(c)) continue;
    // Each byte of the letter read in the one-byte page.
    const std::string_view sequence = bytes.substr(start, i - start);
    std::string other;
    // An unknown page offers no rival reading, so the first Greek letter then settles on UTF-8.
    bool letters = page != nullptr;
    for (char b : sequence) {
      const char16_t u = page != nullptr ? page->toUnicode[static_cast<unsigned char>(b)] : kNone;
      letters = letters && u != kNone && IsGreekLetter(u);
      utf8::Append(other, u == kNone ? U'?' : static_cast<char32_t>(u));
    }
    // Keeps the first letter as the sample of a doubt, and replaces it by the one that decides.
    if (result.reading == eGREEKBYTES::OneByte || !letters) {
      result.asUtf8.assign(sequence);
      result.asOneByte = other;
    }
    if (!letters) {
      result.reading = eGREEKBYTES::Utf8;
      return result;
    }
    result.reading = eGREEKBYTES::Doubt;
  }
  return result;
}

// Unlike ReadGreekBytes, this also works on bytes that are not valid UTF-8 as a whole. The lead
// bytes 0xCE and 0xCF cover U+0380 to U+03FF, where all the letters of IsGreekLetter lie.
bool HoldsUtf8GreekLetters(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b != 0xCE && b != 0xCF) continue;
    std::size_t at = i;
    if (IsGreekLetter(utf8::Decode(bytes, at))) return true;
  }
  return false;
}

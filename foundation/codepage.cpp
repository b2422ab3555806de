#include "foundation/codepage.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/codepage_tables.h"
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
    if (u != kNone && b != 0) page->fromUnicode[u] = static_cast<unsigned char>(b);
  }
  return page;
}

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

// Decodes one code point at s[i] (s[i] >= 0x80), advancing i; faults give utf8::kInvalid.
inline char32_t DecodeNonAscii(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) == 0x80) {
      i += 2;
      return (static_cast<char32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
  }
  return utf8::Decode(s, i);
}

// Copies the ASCII run at s[i] in blocks of eight; returns false when less than a block of ASCII is left.
inline bool CopyAsciiBlock(const char* s, std::size_t n, std::size_t& i, char*& o) {
  if (i + 8 > n) return false;
  std::uint64_t w;
  std::memcpy(&w, s + i, 8);
  if (w & kHighBits) return false;
  std::memcpy(o, &w, 8);
  i += 8;
  o += 8;
  return true;
}

std::string EncodeUtf8To(const SingleBytePage& page, std::string_view in) {
  const char* s = in.data();
  const std::size_t n = in.size();
  std::string out(n, '\0');
  char* o = out.data();
  const unsigned char* from = page.fromUnicode.get();
  std::size_t i = 0;
  while (i < n) {
    if (page.asciiIdentity && CopyAsciiBlock(s, n, i, o)) continue;
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      ++i;
    } else {
      cp = DecodeNonAscii(in, i);
    }
    unsigned char r = cp <= 0xFFFF ? from[cp] : 0;
    if (r == 0 && cp != 0) r = from[u'?'];
    *o++ = static_cast<char>(r);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string DecodeToUtf8(const SingleBytePage& page, std::string_view in) {
  const char* s = in.data();
  const std::size_t n = in.size();
  std::string out(n * 3 + 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    if (page.asciiIdentity && CopyAsciiBlock(s, n, i, o)) continue;
    const auto b = static_cast<unsigned char>(s[i++]);
    std::memcpy(o, page.utf8[b], 4);
    o += page.utf8Len[b];
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// The text as valid UTF-8, "?" for each faulty byte.
std::string CleanUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t start = i;
    const char32_t cp = utf8::Decode(in, i);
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
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

bool IsKnownCodePage(int codePage) { return codePage == kCpUtf8 || FindPage(codePage) != nullptr; }

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
  utf8 = UpToZero(utf8);
  if (codePage == kCpUtf8) return CleanUtf8(utf8);
  const SingleBytePage* page = FindPage(codePage);
  return page ? EncodeUtf8To(*page, utf8) : std::string();
}

std::string CodePageToUtf8(std::string_view bytes, int codePage) {
  bytes = UpToZero(bytes);
  if (codePage == kCpUtf8) return CleanUtf8(bytes);
  const SingleBytePage* page = FindPage(codePage);
  return page ? DecodeToUtf8(*page, bytes) : std::string();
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
  const unsigned char question = page->fromUnicode[u'?'];
  ForEachCodePoint(UpToZero(wide), [&](char32_t cp) {
    const unsigned char b = cp <= 0xFFFF ? page->fromUnicode[cp] : 0;
    out += static_cast<char>(b == 0 ? question : b);
  });
  return out;
}

std::u16string AnsiToWide(std::string_view text) { return Utf8ToWide(text); }

void WideAssignAnsi(std::u16string& wide, std::string_view text) { wide = Utf8ToWide(text); }

std::string WideToAnsi1253(std::u16string_view wide) {
  return CodePageToUtf8(WideToCodePage(wide, kCpWindowsGreek), kCpWindowsGreek);
}

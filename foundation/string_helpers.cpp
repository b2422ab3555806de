/*
 * Converts between text, numbers and bytes, and trims, filters and compares text, keeping nothing
 * between calls but one cached C locale. Trim is the shared first step of the float, version and
 * pattern readers. DecimalOrZero reads version parts and the field numbers of patterns, while
 * Before cuts the field values out of the text. Where a position or length counts characters, the
 * utf8 functions measure it; the space and punctuation filters work on bytes.
 */
#include "foundation/string_helpers.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal integer (optional sign, digits), else 0; out-of-range values give 0 as well.
long long DecimalOrZero(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Eighteen digits stay below the long long limit of about 9.2e18, so the loop needs no overflow
  // check. Leading zeros count towards the eighteen, and a lone sign ends here too.
  if (i == s.size() || s.size() - i > 18) return 0;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return 0;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// Cuts the piece from pos up to the separator and moves pos behind it: "a;b" with ";" and pos 0
// gives "a" and pos 2. A separator that is empty or not found yields the rest and puts pos at the
// end. pos must not exceed the text's size, or substr throws.
std::string_view Before(std::string_view text, std::size_t& pos, std::string_view separator) {
  const std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator, pos);
  std::string_view value;
  if (at == std::string_view::npos) {
    value = text.substr(pos);
    pos = text.size();
  } else {
    value = text.substr(pos, at - pos);
    pos = at + separator.size();
  }
  return value;
}

}  // namespace

// The result is a view of the caller's characters and must not outlive them. For a text of blanks
// the first loop brings b up to e, which leaves an empty view.
std::string_view Trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string LogSafe(std::string_view text, std::size_t maxChars) {
  std::string out(utf8::Left(text, maxChars));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = '?';
  return out;
}

std::string UIntToText(std::uint32_t value) { return std::to_string(value); }

double StrToFloatDot(std::string_view text) {
  const std::string_view t = Trim(text);
  // The common amount ("-12.50", "3,7"): read without a copy or the C library's locale machinery. Both
  // round to the nearest double, so the value is the same as strtod's.
  {
    const std::size_t sign = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    std::size_t digits = 0, separators = 0, separatorAt = 0;
    // Counts digits and separators to choose the way of reading. "3,7" has one separator and stays
    // on the short way; the second separator of "1.234,56" sends it to strtod_l, which stops there
    // and gives 1.234.
    for (std::size_t i = sign; i < t.size(); ++i) {
      if (t[i] >= '0' && t[i] <= '9') ++digits;
      else if (t[i] == '.' || t[i] == ',') ++separators, separatorAt = i;
      else digits = 0, separators = 2;  // anything else goes the long way
      if (separators > 1) break;
    }
    if (digits > 0 && separators <= 1 && t.size() < 64) {
      char plain[64];
      const std::size_t n = t.size() - sign;
      // The sign is left out because from_chars takes no "+"; it is put back on return, so "-0.00"
      // keeps its negative zero. Under 64 characters the copy fits in plain.
      t.copy(plain, n, sign);
      // The index shifts with the dropped sign: in "-0,25" the comma is at 2 and lands at 1 in
      // plain.
      if (separators == 1) plain[separatorAt - sign] = '.';
      double value = 0;
      const auto read = std::from_chars(plain, plain + n, value);
      if (read.ec == std::errc() && read.ptr == plain + n && std::isfinite(value))
        return t[0] == '-' ? -value : value;
    }
  }
  // strtod_l needs a terminating zero, which a view does not promise, hence the copy.
  std::string s(t);
  for (char& c : s)
    if (c == ',') c = '.';
  // The C locale, whatever locale a window library has set for the process.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const double value = strtod_l(s.c_str(), nullptr, cLocale);
  // "inf", "nan" or an overflow is no amount: it would reach totals and documents as such.
  return std::isfinite(value) ? value : 0.0;
}

std::string FloatToStrDot(double value, int decimals) {
  if (!std::isfinite(value)) value = 0.0;
  decimals = std::clamp(decimals, 0, 17);
  char text[400];  // the longest double in fixed form with 17 decimals fits
  // At most a sign, 309 digits, a point and 17 decimals are written, 328 characters, so the error
  // code needs no check. No terminating zero is written; written.ptr marks the end.
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string out(text, written.ptr);
  // "-0.00" has nothing but zeros and the point after its sign and becomes "0.00"; "-12.5" has
  // other digits and keeps it.
  if (out.front() == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
  return out;
}

bool EndsWith(std::string_view suffix, std::string_view text) {
  const std::size_t want = utf8::Length(suffix);
  const std::size_t have = utf8::Length(text);
  // Also keeps the unsigned have - want below from wrapping. Lengths are in characters, since the
  // two cases of a letter may take different numbers of bytes.
  if (want > have) return false;
  return EqualsNoCase(suffix, text.substr(utf8::OffsetOf(text, have - want)));
}

int CompareVersions(std::string_view a, std::string_view b) {
  const cANSISTRSPLIT pa(Trim(a), "._-", 4);
  const cANSISTRSPLIT pb(Trim(b), "._-", 4);
  // The first differing part decides, compared as numbers: "1.10" against "1.9.9" ends at the
  // second part with 10 over 9 and gives 1.
  for (int i = 0; i < 4; ++i) {
    const long long va = DecimalOrZero(pa.Item(i));
    const long long vb = DecimalOrZero(pb.Item(i));
    if (vb > va) return -1;
    if (vb < va) return 1;
  }
  return 0;
}

std::string SystemErrorText(int code) {
  // The refusals of the readers of shared folders are no system error numbers.
  if (platform::IsReadRefusal(code)) return platform::ReadErrorText(code);
  char buf[256];
  // The GNU form returns a pointer that may lead to a fixed text instead of buf, so the code below
  // reads text and not buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  // glibc answers codes it does not know with "Unknown error N": no text of its own.
  if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0)
    return "System error #" + std::to_string(code);
  return std::string(Trim("#" + std::to_string(code) + " " + text));
}

std::string BytesToHex(const void* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (bytes == nullptr) return out;
  out.reserve(length * 2);
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 0x0F];
  }
  return out;
}

std::string AnsiFromBuffer(const char* buffer, std::size_t length) {
  if (buffer == nullptr) return {};
  // The search stops at length, so the buffer needs no terminating zero.
  const void* z = std::memchr(buffer, 0, length);
  return std::string(buffer, z ? static_cast<std::size_t>(static_cast<const char*>(z) - buffer) : length);
}

std::string TranslateChars(std::string_view text, std::string_view from, std::string_view to) {
  // Characters of both lists as code-point texts, so Greek letters translate whole.
  auto chars = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t start = i;
      // Decode moves i behind the character it read; the loop ends through that step alone.
      utf8::Decode(s, i);
      out.push_back(s.substr(start, i - start));
    }
    return out;
  };
  const auto fromChars = chars(from);
  const auto toChars = chars(to);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    utf8::Decode(text, i);
    const std::string_view c = text.substr(start, i - start);
    // The first match in the from-list sets the position. With ";#" to "+", "#" is at 1, past the
    // end of the to-list, and is dropped.
    std::size_t p = 0;
    while (p < fromChars.size() && fromChars[p] != c) ++p;
    if (p == fromChars.size())
      out += c;
    else if (p < toChars.size())
      out += toChars[p];
  }
  return out;
}

std::string RemoveSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Filtering by bytes cannot split a UTF-8 character: the bytes of a longer one are 128 or above,
  // and IsSpace accepts none of those.
  for (char c : text)
    if (!IsSpace(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string RemoveSpacePunct(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!IsSpace(u) && !IsAsciiPunct(u)) out += c;
  }
  return out;
}

std::string SpreadsheetText(std::string_view value) {
  if (value.empty() || std::string_view("=+-@\t\r").find(value.front()) == std::string_view::npos) {
    return std::string(value);
  }
  // "=", "@", tab and CR leave at on 0, where the loop stops at once, so they get the quote.
  // "-12,50" is read to its end with four digits and returns unchanged; "-2+3" stops at the second
  // sign.
  std::size_t at = value.front() == '+' || value.front() == '-' ? 1 : 0;
  std::size_t digits = 0;
  bool separator = false;
  for (; at < value.size(); ++at) {
    const char c = value[at];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  if (at == value.size() && digits > 0) return std::string(value);
  return "'" + std::string(value);
}

// Walks the pattern with one field number pending. Literals gather in separator until the next
// digit, which shows the separator is complete and cuts the pending field's value. With "1;2", the
// "2" makes Before look for ";" and stores field 1.
void ExtractFieldsByPattern(std::string_view text, std::string_view pattern, std::map<int, std::string>& fields) {
  if (text.empty()) return;
  std::size_t pos = 0;
  std::string number;
  std::string separator;
  auto add = [&](std::string_view value) {
    // Literals ahead of the first number, as in "#1", are skipped in the text without storing a
    // value.
    if (number.empty()) return;
    fields.emplace(static_cast<int>(DecimalOrZero(number)), std::string(Trim(value)));
  };
  for (char c : pattern) {
    if (pos >= text.size()) break;
    if (!IsDigit(c)) {
      separator += c;
      continue;
    }
    if (!separator.empty()) {
      const std::string_view value = Before(text, pos, separator);
      add(value);
      number.clear();
      separator.clear();
    }
    number += c;
  }
  // The last number has no digit after it to trigger the cut. A trailing separator ends its value;
  // without one it takes the rest of the text.
  if (!number.empty() && pos < text.size()) add(Before(text, pos, separator));
}

void StreamDropFront(std::stringstream& stream, std::size_t n) {
  std::string content = stream.str();
  content.erase(0, n < content.size() ? n : content.size());
  stream.str(content);
  // A read that reached the end leaves state bits set, and with the fail bit set the seeks below
  // would do nothing.
  stream.clear();
  stream.seekg(0, std::ios_base::beg);
  // str() puts the write position at the start; without this seek, appending "gh" to "cdef" would
  // give "ghef".
  stream.seekp(0, std::ios_base::end);
}

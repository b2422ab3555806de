// The printer encodings of codepage.h: fixed byte tables built once from the code-page tables and the
// departures the devices expect.
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/codepage_tables.h"
#include "foundation/text_stream.h"
#include "foundation/utf8.h"
#include "platform/special_folders.h"

// The position is the type number that ConvertPrinterCodePage switches on, so the order here must
// follow its cases.
const char* const PrinterCodePageLabels[kPrinterCodePageCount] = {"437",     "928",    "869",
                                                                   "875",     "???",    "??G",
                                                                   "Custom",  "Unicode", "Utf-8"};

namespace {

using ByteMap = std::array<unsigned char, 256>;
using Table = char16_t[256];

// A byte range written as {first, last}; single bytes as {b, b}.
struct Range {
  int first;
  int last;
};

// Scans from byte 0 upwards, so the lowest byte wins where a page repeats a character. The scan of
// up to 256 entries is paid only while a map is being built.
unsigned char Encode(const Table& table, char16_t u, bool* found) {
  for (int b = 0; b < 256; ++b) {
    if (table[b] == u) {
      *found = true;
      return static_cast<unsigned char>(b);
    }
  }
  *found = false;
  return '?';
}

bool IsC1(char16_t u) { return u >= 0x80 && u <= 0x9F; }

// Byte to byte through the characters both pages share; departures are laid over the result: ranges
// that become "*", ranges that pass unchanged, and single replacements, each overriding the one before.
ByteMap BuildMap(const Table& from, bool fromIs1253, const Table& to, bool toIs1253,
                 std::initializer_list<Range> star, std::initializer_list<Range> keep,
                 std::initializer_list<std::pair<int, int>> special) {
  ByteMap map{};
  for (int b = 0; b < 256; ++b) {
    const char16_t u = from[b];
    bool found = false;
    // On the Windows-1253 side, control codes U+0080 to U+009F and the private-use values U+F8F9
    // to U+F8FB do not count as characters. Without this test a control code present in both
    // tables would be carried over like a sign.
    const bool noChar = u == 0xFFFF || (fromIs1253 && (IsC1(u) || (u >= 0xF8F9 && u <= 0xF8FB))) ||
                        (toIs1253 && IsC1(u));
    map[b] = noChar ? '?' : Encode(to, u, &found);
  }
  for (const auto& r : star)
    for (int b = r.first; b <= r.last; ++b) map[b] = '*';
  for (const auto& r : keep)
    for (int b = r.first; b <= r.last; ++b) map[b] = static_cast<unsigned char>(b);
  for (const auto& [b, v] : special) map[b] = static_cast<unsigned char>(v);
  return map;
}

using codepage_tables::kCp1253ToUnicode;
using codepage_tables::kCp737ToUnicode;
using codepage_tables::kCp869ToUnicode;
using codepage_tables::kCp875ToUnicode;

// Page 737 has no letter with both dialytika and tonos, so ΐ (0xC0) and ΰ (0xE0) go out as ϊ
// (0xE4) and ϋ (0xE8).
const ByteMap& To737() {
  static const ByteMap m = BuildMap(kCp1253ToUnicode, true, kCp737ToUnicode, false, {},
                                    {{0x80, 0x9F}, {0xA1, 0xA1}, {0xA3, 0xAF}, {0xB3, 0xB6}, {0xBB, 0xBB},
                                     {0xBD, 0xBD}, {0xD2, 0xD2}, {0xFF, 0xFF}},
                                    {{0xC0, 0xE4}, {0xE0, 0xE8}});
  return m;
}

// 737's signs that Windows-1253 lacks come out as the nearest sign it has.
const ByteMap& From737() {
  // 0xB0 to 0xDF are the line and block drawing signs of page 737, which become "*". Among the
  // replacements, ≥ and ≤ lose their bar, ÷ becomes a colon and ≈ a tilde.
  static const ByteMap m = BuildMap(kCp737ToUnicode, false, kCp1253ToUnicode, true, {{0xB0, 0xDF}, {0xFB, 0xFB},
                                    {0xFE, 0xFE}},
                                    {}, {{0xF2, '>'}, {0xF3, '<'}, {0xF6, ':'}, {0xF7, '~'}, {0xF9, 0xB7}, {0xFC, 'n'}});
  return m;
}

const ByteMap& To869() {
  // The micro sign 0xB5 is a different character from the Greek letter mu, so the lookup alone
  // would not take it to mu at 0xE6.
  static const ByteMap m = BuildMap(kCp1253ToUnicode, true, kCp869ToUnicode, false,
                                    {{0x80, 0x80}, {0xA4, 0xA5}, {0xAA, 0xAA}, {0xAE, 0xAE}, {0xB6, 0xB6}},
                                    {{0x81, 0x9F}, {0xD2, 0xD2}, {0xFF, 0xFF}},
                                    {{0xB4, 0xEF}, {0xB5, 0xE6}});
  return m;
}

const ByteMap& From869() {
  // The single quotation marks at 0x8B and 0x8C both come in as the accent 0xB4, so the difference
  // between them is lost. The soft hyphen 0xF0 becomes a plain one.
  static const ByteMap m = BuildMap(kCp869ToUnicode, false, kCp1253ToUnicode, true,
                                    {{0xB0, 0xB4}, {0xB9, 0xBC}, {0xBF, 0xC5}, {0xC8, 0xCE}, {0xD9, 0xDC},
                                     {0xDF, 0xDF}, {0xFE, 0xFE}},
                                    {{0x80, 0x85}, {0x87, 0x87}, {0x93, 0x94}},
                                    {{0x8B, 0xB4}, {0x8C, 0xB4}, {0xF0, '-'}});
  return m;
}

// Works on its own copy of the map and returns it. Applied after BuildMap, its value overrides the
// single replacements too.
ByteMap WithRange(ByteMap m, Range r, int value) {
  for (int b = r.first; b <= r.last; ++b) m[b] = static_cast<unsigned char>(value);
  return m;
}

// Many bytes share 0xDD here, and From875 turns 0xDD into 0xB7. So 0xB7 survives a round trip,
// while 0xB6 goes out as 0xDD and returns as 0xB7.
const ByteMap& To875() {
  static const ByteMap m = [] {
    ByteMap t = BuildMap(kCp1253ToUnicode, true, kCp875ToUnicode, false, {}, {{0xFF, 0xFF}},
                         {{'|', 0xDF}, {0x80, 0xC5}, {0xA5, 0xE8}, {0xAE, 0xD9}, {0xAF, 0x60}, {0xAA, 0x40},
                          {0xB4, 0xA0}, {0xB5, 0x9F}});
    for (Range r : {Range{0x81, 0x9F}, {0xA4, 0xA4}, {0xAD, 0xAD}, {0xB6, 0xB7}, {0xD2, 0xD2}})
      t = WithRange(t, r, 0xDD);
    return t;
  }();
  return m;
}

// Both 0x15 and 0x1E come in as the line feed 0x0A, so the two cannot be told apart afterwards.
// 0xA0 returns as 0xB4, the reverse of the entry in To875.
const ByteMap& From875() {
  static const ByteMap m = [] {
    ByteMap t = BuildMap(kCp875ToUnicode, false, kCp1253ToUnicode, true,
                         {{0xCE, 0xCF}, {0xDC, 0xDC}, {0xDE, 0xDE}, {0xE1, 0xE1}, {0xEC, 0xED}, {0xFC, 0xFD},
                          {0xFF, 0xFF}},
                         {}, {{0x15, 0x0A}, {0x1E, 0x0A}, {0xA0, 0xB4}, {0xDD, 0xB7}});
    // EBCDIC positions of the C1 control codes have no Windows-1253 byte.
    for (Range r : {Range{0x04, 0x04}, {0x06, 0x06}, {0x08, 0x0A}, {0x14, 0x14}, {0x17, 0x17}, {0x1A, 0x1B},
                    {0x20, 0x24}, {0x28, 0x2C}, {0x30, 0x31}, {0x33, 0x36}, {0x38, 0x3B}, {0x3E, 0x3E}})
      t = WithRange(t, r, 0xFF);
    return t;
  }();
  return m;
}

// Greek capitals Α..Ω in Windows-1253 (0xC1..0xD9 without 0xD2) against Latin letters.
constexpr char kLatinType4[] = "abgdezhuiklmnjoprstyfxcv";
// Goes by position in the alphabet, where type 4 goes mostly by sound: Γ, the third capital, is
// "c" here and "g" there. Both strings need exactly 24 different letters in the order of the Greek
// capitals, or the way back would be ambiguous.
constexpr char kLatinType5[] = "abcdefghijklmnopqrstuvwx";

// Takes i from 0 to 23 and steps over 0xD2, which holds no letter: 16 gives 0xD1 (Ρ), 17 gives
// 0xD3 (Σ) and 23 gives 0xD9 (Ω).
unsigned char GreekCapByIndex(int i) { return static_cast<unsigned char>(0xC1 + i + (i >= 17 ? 1 : 0)); }

// The capitals are written over the "*" that first fills the upper half, so small and accented
// Greek letters stay "*". ASCII passes unchanged.
ByteMap BuildToLatin(const char* latin) {
  ByteMap m{};
  for (int b = 0; b < 256; ++b) m[b] = b >= 128 ? '*' : static_cast<unsigned char>(b);
  for (int i = 0; i < 24; ++i) m[GreekCapByIndex(i)] = static_cast<unsigned char>(latin[i]);
  return m;
}

// Only the 24 small letters of the string turn into Greek. Latin capitals and the two small
// letters left over ("q" and "w" in type 4, "y" and "z" in type 5) pass unchanged. A small Latin
// letter that was Latin from the start becomes Greek as well.
ByteMap BuildFromLatin(const char* latin) {
  ByteMap m{};
  for (int b = 0; b < 256; ++b) m[b] = b >= 128 ? '*' : static_cast<unsigned char>(b);
  for (int i = 0; i < 24; ++i) m[static_cast<unsigned char>(latin[i])] = GreekCapByIndex(i);
  return m;
}

// One byte gives one byte, so the buffer can be rewritten in place. The cast to unsigned char
// keeps bytes from 0x80 up from becoming negative indexes.
void Apply(const ByteMap& map, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(map[static_cast<unsigned char>(buffer[i])]);
}

// Read on the first use of each direction and kept for the life of the process.
const CustomCharMap& CustomMapFromDevice() {
  static const CustomCharMap m = ReadCustomCharMap(platform::ProgramFolder() + "/custom.txt");
  return m;
}

const CustomCharMap& CustomMapToDevice() {
  static const CustomCharMap m = ReadCustomCharMap(platform::ProgramFolder() + "/custom.txt");
  return m;
}

// The printer Greek table: byte to UTF-16 unit. Windows-1253, as every other text of the system: a
// Greek table of its own would read the accented capital alpha, dialytika tonos and the euro wrong.
char16_t PrinterGreek(unsigned char b) {
  // Tested before the table so that 0xFF has a unit of its own, which UnicodeToCp1253 can turn
  // back into 0xFF.
  if (b == 0xFF) return 0xFFFC;
  const char16_t u = kCp1253ToUnicode[b];
  if (u != 0xFFFF && !(u >= 0xF8F9 && u <= 0xF8FB)) return u;
  // Unassigned bytes: the control codes keep their value, the two in the letters' range have no sign.
  return b < 0xA0 ? b : u'_';
}

}  // namespace

void Dos737ToCp1253(char* buffer, int length) { Apply(From737(), buffer, length); }
void Cp1253ToDos737(char* buffer, int length) { Apply(To737(), buffer, length); }
void Dos869ToCp1253(char* buffer, int length) { Apply(From869(), buffer, length); }
void Cp1253ToDos869(char* buffer, int length) { Apply(To869(), buffer, length); }
void TranslateBytesTable1(char* buffer, int length) { Apply(From875(), buffer, length); }
void TranslateBytesTable2(char* buffer, int length) { Apply(To875(), buffer, length); }

void LatinToGreekCaps(char* buffer, int length) {
  static const ByteMap m = BuildFromLatin(kLatinType4);
  Apply(m, buffer, length);
}

void AlphabetToGreekCaps(char* buffer, int length) {
  static const ByteMap m = BuildFromLatin(kLatinType5);
  Apply(m, buffer, length);
}

void GreekCapsToLatin(char* buffer, int length) {
  static const ByteMap m = BuildToLatin(kLatinType4);
  Apply(m, buffer, length);
}

void GreekCapsToAlphabet(char* buffer, int length) {
  static const ByteMap m = BuildToLatin(kLatinType5);
  Apply(m, buffer, length);
}

void ApplyCustomCharMap(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  const auto& map = CustomMapFromDevice().fromDevice;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(map[static_cast<unsigned char>(buffer[i])]);
}

void ApplyCustomCharMapReverse(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  const auto& map = CustomMapToDevice().toDevice;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(map[static_cast<unsigned char>(buffer[i])]);
}

// Starts from the identity and lets each line set both directions, each with its own "already set"
// flags. With the lines "65 193" and "66 193", 65 and 66 both become 193 from the device, but 193
// goes back to 65 only, because the first line has claimed it.
CustomCharMap ReadCustomCharMap(const std::string& path) {
  CustomCharMap map{};
  bool setFrom[256] = {};
  bool setTo[256] = {};
  for (int b = 0; b < 256; ++b) map.fromDevice[b] = map.toDevice[b] = static_cast<unsigned char>(b);
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // A line without numbers counts among the 256 and claims 0 to 0 in both directions, so a later
  // "0 5" no longer changes what 0 maps to.
  for (int n = 0; n < 256 && in && SafeGetline(in, line); ++n) {
    // "%d %d": a line that does not begin with a number gives 0 0, one number gives it and 0.
    const char* p = line.c_str();
    char* end = nullptr;
    long long first = std::strtoll(p, &end, 10);
    long long second = 0;
    if (end == p) {
      first = 0;
    } else {
      // Goes on where the first number stopped; strtoll skips the blanks between them itself.
      const char* q = end;
      second = std::strtoll(q, &end, 10);
      if (end == q) second = 0;
    }
    // Only the low eight bits count, so 321 is taken as 65 and -1 as 255.
    const auto a = static_cast<unsigned char>(first & 0xFF);
    const auto b = static_cast<unsigned char>(second & 0xFF);
    if (!setFrom[a]) map.fromDevice[a] = b, setFrom[a] = true;
    if (!setTo[b]) map.toDevice[b] = a, setTo[b] = true;
  }
  return map;
}

char16_t Cp1253ToUnicode(unsigned char byte) { return PrinterGreek(byte); }

unsigned char UnicodeToCp1253(char16_t unit) {
  if (unit < 0x80) return static_cast<unsigned char>(unit);
  // Zero means "nothing to print" for these marks: Utf8ToPrinterBytes drops it, while
  // WideToCp1253Bytes writes it as a zero byte.
  if ((unit >= 0x200B && unit <= 0x200F) || (unit >= 0x202A && unit <= 0x202E)) return 0;
  static const std::vector<unsigned char> reverse = [] {
    std::vector<unsigned char> r(0x10000, '_');
    // Downwards, so the lowest byte wins if two share a unit. ASCII has been answered above and
    // needs no entries.
    for (int b = 0xFF; b >= 0x80; --b) {
      const char16_t u = PrinterGreek(static_cast<unsigned char>(b));
      // Bytes shown as "_" are skipped, since "_" must keep its own byte and not turn into an
      // unassigned one.
      if (u != u'_') r[u] = static_cast<unsigned char>(b);
    }
    return r;
  }();
  return reverse[unit];
}

void Cp1253ToWideInPlace(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  // Runs from the end because the text doubles in size: byte i goes to 2i and 2i + 1, which are
  // never below i, so no unread byte is overwritten. Going forwards, the first byte would destroy
  // the second.
  for (int i = length - 1; i >= 0; --i) {
    const char16_t u = Cp1253ToUnicode(static_cast<unsigned char>(buffer[i]));
    // 0xC1 is U+0391 and is stored as 0x91 0x03.
    buffer[2 * i] = static_cast<char>(u & 0xFF);
    buffer[2 * i + 1] = static_cast<char>(u >> 8);
  }
}

// The result is written over the start of the same buffer, one byte per unit. A surrogate pair
// such as 0xD83D 0xDE00 gives a single "_", because the low half is skipped once the high half has
// been written.
int WideToCp1253Bytes(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  const int units = length / 2;
  const auto unitAt = [buffer](int i) {
    // Without the unsigned casts a low byte such as 0x91 could be sign-extended and spoil the high
    // half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(buffer[2 * i]) |
                                 (static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
  };
  int n = 0;  // never passes the read position
  for (int i = 0; i < units; ++i) {
    const char16_t unit = unitAt(i);
    buffer[n++] = static_cast<char>(UnicodeToCp1253(unit));
    // A character outside 16 bits is two units and one replacement mark.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) ++i;
  }
  return n;
}

int Utf8ToPrinterBytes(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  // Decoded over the whole buffer: a zero byte inside device data must not cut off what follows.
  const std::string_view in(buffer, static_cast<std::size_t>(length));
  int n = 0;  // never passes the read position: every unit took at least one input byte
  auto put = [&](char16_t unit) {
    // A zero byte in the input is dropped here as well, since it maps to 0; the bytes after it are
    // still converted.
    if (const unsigned char b = UnicodeToCp1253(unit)) buffer[n++] = static_cast<char>(b);
  };
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t start = i;
    char32_t cp = utf8::Decode(in, i);
    // A faulty byte thus prints as "?", while a valid character the page lacks, a real U+FFFD
    // included, prints as "_".
    if (cp == utf8::kInvalid && i - start == 1) cp = U'?';
    // A character outside 16 bits has no place in the code page: one replacement mark, as any other.
    put(cp < 0x10000 ? static_cast<char16_t>(cp) : char16_t{0xFFFD});
  }
  return n;
}

// Converts into a separate string first, as Greek letters grow from one byte to two, and stops at
// the first zero byte. With length 0 or less the buffer is left as it is, without a terminator
// being written.
int Cp1253ToUtf8InPlace(char* buffer, int length, int capacity) {
  if (buffer == nullptr || length <= 0) return 0;
  const std::string text = CodePageToUtf8(std::string_view(buffer, static_cast<std::size_t>(length)), kCpWindowsGreek);
  // The terminating zero counts: two Greek letters make four bytes and need a capacity of five.
  if (text.size() + 1 > static_cast<std::size_t>(capacity)) {
    if (capacity > 0) buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<int>(text.size());
}

// Rewrites the string in place for the types that keep one byte per character; types 7 and 8
// change its length. Type 1 and unknown numbers reach the default and leave it alone.
void ConvertPrinterCodePage(std::string& bytes, int type) {
  if (bytes.empty()) return;
  const int n = static_cast<int>(bytes.size());
  switch (type) {
    case 0: Cp1253ToDos737(bytes.data(), n); break;
    case 2: Cp1253ToDos869(bytes.data(), n); break;
    case 3: TranslateBytesTable2(bytes.data(), n); break;
    case 4: GreekCapsToLatin(bytes.data(), n); break;
    case 5: GreekCapsToAlphabet(bytes.data(), n); break;
    case 6: ApplyCustomCharMapReverse(bytes.data(), n); break;
    case 7:
      // The string must grow before the conversion, which needs 2 * n bytes, while n still holds
      // the number of bytes to convert.
      bytes.resize(bytes.size() * 2);
      Cp1253ToWideInPlace(bytes.data(), n);
      break;
    case 8: {
      // Piece by piece between zero bytes, which device data may hold and which pass unchanged.
      std::string out;
      std::size_t pos = 0;
      for (;;) {
        const std::size_t zero = bytes.find('\0', pos);
        // After the last zero byte, zero is npos and the count is far too large, which substr cuts
        // to the end of the string. "A", zero, "B" is thus converted as two pieces with the zero
        // put back between them.
        out += CodePageToUtf8(std::string_view(bytes).substr(pos, zero - pos), kCpWindowsGreek);
        if (zero == std::string::npos) break;
        out += '\0';
        pos = zero + 1;
      }
      bytes = std::move(out);
      break;
    }
    default: break;
  }
}

void ConvertFromPrinterCodePage(std::string& bytes, int type) {
  if (bytes.empty()) return;
  const int n = static_cast<int>(bytes.size());
  switch (type) {
    case 0: Dos737ToCp1253(bytes.data(), n); break;
    case 2: Dos869ToCp1253(bytes.data(), n); break;
    case 3: TranslateBytesTable1(bytes.data(), n); break;
    case 4: LatinToGreekCaps(bytes.data(), n); break;
    case 5: AlphabetToGreekCaps(bytes.data(), n); break;
    case 6: ApplyCustomCharMap(bytes.data(), n); break;
    // The conversion runs first and returns the new length, to which the string is then cut;
    // otherwise old bytes would remain at the end. Type 8 works the same way.
    case 7: bytes.resize(static_cast<std::size_t>(WideToCp1253Bytes(bytes.data(), n))); break;
    case 8: bytes.resize(static_cast<std::size_t>(Utf8ToPrinterBytes(bytes.data(), n))); break;
    default: break;
  }
}

void GreekToLatinLookalikes(std::string& text) {
  // The look-alikes are U+0391..U+03A7, all written 0xCE 0x91..0xA7.
  auto latinFor = [](unsigned char second) -> char {
    switch (second) {
      case 0x91: return 'A';
      case 0x92: return 'B';
      case 0x95: return 'E';
      case 0x96: return 'Z';
      case 0x97: return 'H';
      case 0x99: return 'I';
      case 0x9A: return 'K';
      case 0x9C: return 'M';
      case 0x9D: return 'N';
      case 0x9F: return 'O';
      case 0xA1: return 'P';
      case 0xA4: return 'T';
      case 0xA5: return 'Y';
      case 0xA7: return 'X';
      default: return 0;
    }
  };
  // The write position never passes the read position, because two bytes become one or a byte is
  // copied as it is.
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In valid UTF-8, 0xCE is only ever a lead byte, so a match cannot begin in the middle of
    // another character. The bound keeps a cut-off 0xCE at the end from reading further.
    if (static_cast<unsigned char>(text[i]) == 0xCE && i + 1 < text.size()) {
      if (const char c = latinFor(static_cast<unsigned char>(text[i + 1]))) {
        text[o++] = c;
        ++i;
        continue;
      }
    }
    // A Greek letter without a Latin twin is copied byte by byte over two rounds: ΑΓ, 0xCE 0x91
    // 0xCE 0x93, becomes "A" 0xCE 0x93.
    text[o++] = text[i];
  }
  text.resize(o);
}

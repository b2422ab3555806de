#include "printconv/pcl_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "platform/file_io.h"
#include "printconv/byte_finder.h"
#include "printconv/c_int.h"
#include "printconv/out_file.h"

namespace {

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
// A run placed further right than this lands here: wider than any page at the columns of this
// conversion (a 15-inch line), so a damaged position cannot make a line of megabytes.
constexpr int64_t kMaxColumn = 720;
constexpr int64_t kTabStop = 8;
constexpr int64_t kLimitAmount = int64_t{1} << 40;

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kMin32, kMax32)); }

// Assigns or (relative) adds a product, saturating.
void Move(int32_t& axis, int64_t amount, bool relative) {
  axis = Clamp32(relative ? axis + amount : amount);
}

// a * b * c for 32-bit a and b and a small c, held inside the 64-bit range.
int64_t Product(int64_t a, int64_t b, int64_t c = 1) {
  constexpr int64_t kLimit = int64_t{1} << 40;
  return std::clamp(a * b, -kLimit, kLimit) * c;
}

// The symbol set after an item: "(" selects the one its value names, any other the plain bytes.
ePCLSET SetAfter(const cPCLCOMMAND2& item, ePCLSET set) {
  if (item.command != "(") return set;
  if (item.value == "12" && item.terminator == "G") return ePCLSET::kGreek737;
  if (item.value == "18" && item.terminator == "N") return ePCLSET::kUtf8;
  if (item.value == "12" && item.terminator == "N") return ePCLSET::kIsoGreek;
  return ePCLSET::kBytes;
}

constexpr char kEnDash = '\x96', kEmDash = '\x97';

// The en and em dash of Windows-1253 read as the minus a credit note prints with them.
void DashesToHyphens(std::string& text) {
  for (char& c : text)
    if (c == kEnDash || c == kEmDash) c = '-';
}

unsigned char IsoGreekTo1253(unsigned char b) {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 1; i < 256; ++i) {
      const std::string w = Utf8ToCodePage(CodePageToUtf8(std::string(1, static_cast<char>(i)), kCpIsoGreek), kCpWindowsGreek);
      t[static_cast<std::size_t>(i)] = w.size() == 1 ? static_cast<unsigned char>(w[0]) : '?';
    }
    return t;
  }();
  return table[b];
}

bool IsMinusLike(uint32_t c) { return c == 0x2212 || (c >= 0x2010 && c <= 0x2015) || c == 0xFE63 || c == 0xFF0D; }

// Appends the Windows-1253 byte of the UTF-8 character at p ("?" for one that 1253 lacks or a byte that
// starts none); gives the bytes it took.
std::size_t AppendUtf8Char(std::string_view data, std::size_t p, std::string& out) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  const unsigned char lead = at(p);
  const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
  bool whole = n > 1 && p + n <= data.size();
  for (std::size_t k = 1; whole && k < n; ++k) whole = (at(p + k) & 0xC0) == 0x80;
  if (!whole) {
    out += '?';
    return 1;
  }
  uint32_t code = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) code = code << 6 | (at(p + k) & 0x3F);
  // The minus sign and the dashes 1253 lacks stand as its en dash (of about their width) until the text is
  // laid out, where every dash becomes "-".
  if (IsMinusLike(code)) {
    out += kEnDash;
    return n;
  }
  const std::string w = Utf8ToCodePage(data.substr(p, n), kCpWindowsGreek);
  out += w.size() == 1 ? w[0] : '?';
  return n;
}

// The parser proper: hands every item to add in data order; set is the symbol set as add keeps it.
template <class Add>
void ParseWith(std::string_view data, const ePCLSET& set, Add add);

}  // namespace

void cPCLVECTOR::Add(cPCLCOMMAND2 item) {
  Set = SetAfter(item, Set);
  Greek = Set == ePCLSET::kGreek737;
  Items.push_back(std::move(item));
}

unsigned char PclGreekByteToCp1253(unsigned char b) {
  // The Greek symbol set is code page 737: the same letters and signs as a DOS 737 job.
  char c = static_cast<char>(b);
  if (b >= 128) Dos737ToCp1253(&c, 1);
  return static_cast<unsigned char>(c);
}

void ParsePcl(std::string_view data, cPCLVECTOR& out) {
  ParseWith(data, out.Set, [&out](cPCLCOMMAND2&& item) { out.Add(std::move(item)); });
}

namespace {

template <class Add>
void ParseWith(std::string_view data, const ePCLSET& set, Add add) {
  const std::size_t size = data.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::string pending;
  ByteFinder lineFeeds(data, '\n');
  const auto flush = [&] {
    if (pending.empty()) return;
    add(cPCLCOMMAND2{-1, std::move(pending), {}, {}});
    pending.clear();
  };
  // The item before the byte at p was an escape sequence.
  bool afterEscape = false;
  for (std::size_t p = 0; p < size;) {
    const unsigned char b = at(p);
    const bool escaped = std::exchange(afterEscape, false);
    const auto code = static_cast<int32_t>(std::min<std::size_t>(p, static_cast<std::size_t>(kMax32)));
    if (b == 27) {
      flush();
      std::size_t i = p + 1;
      if (i >= size) break;
      const unsigned char c = at(i);
      if (c >= '0' && c <= '~') {
        add(cPCLCOMMAND2{code, {}, {}, std::string(1, static_cast<char>(c))});
        p = i + 1;
        afterEscape = true;
        continue;
      }
      std::string group;
      if (c >= '!' && c <= '/') {
        group += static_cast<char>(c);
        ++i;
        if (i < size && at(i) >= '`' && at(i) <= '~') group += static_cast<char>(at(i++));
      }
      std::string value;
      bool ended = false;
      for (; i < size && !ended; ++i) {
        const unsigned char v = at(i);
        if (v >= '@' && v <= '^') {
          add(cPCLCOMMAND2{code, group, value, std::string(1, static_cast<char>(v))});
          ended = true;
          if (v == 'W' && (group == ")s" || group == "(s" || group == "*b")) {
            const int64_t skip = std::max<int64_t>(0, CInt32(value));
            i += static_cast<std::size_t>(std::min<int64_t>(skip, static_cast<int64_t>(size - i - 1)));
          }
        } else if (v >= '`' && v <= '~') {
          add(cPCLCOMMAND2{code, group, value, std::string(1, static_cast<char>(v - 32))});
          value.clear();
        } else if ((v >= '-' && v <= '9') || v == '+') {
          // A value that starts with a sign, "+" as well as "-", moves from where the cursor is.
          value += static_cast<char>(v);
        }
      }
      p = i;
      afterEscape = true;
      continue;
    }
    if (b == 8 || b == 10 || b == 12 || b == 13) {
      flush();
      add(cPCLCOMMAND2{code, b == 8 ? "BACK_SPACE" : b == 10 ? "LINE_FEED" : b == 12 ? "PAGE_EJECT" : "CARRIAGE_RETURN", {}, {}});
    } else if (b < 32) {
      flush();
      add(cPCLCOMMAND2{code, "Unknown command #" + std::to_string(b), {}, {}});
    } else if (b >= 128) {
      if (set == ePCLSET::kUtf8) {
        p += AppendUtf8Char(data, p, pending);
        continue;
      }
      pending += static_cast<char>(set == ePCLSET::kGreek737  ? PclGreekByteToCp1253(b)
                                   : set == ePCLSET::kIsoGreek ? IsoGreekTo1253(b)
                                                               : b);
    } else if (pending.empty() && size - p >= 4 && data.compare(p, 4, "@PJL") == 0 &&
               (p == 0 || at(p - 1) == '\n' || at(p - 1) == '\r' || escaped)) {
      // A PJL line starts a line (or follows the escape that leaves PCL); inside a line of text the
      // letters are text. Drivers end PJL lines with CR LF or with LF alone; either ends the line.
      const std::size_t lf = lineFeeds.From(p + 4);
      if (lf != std::string_view::npos) {
        p = lf + 1;
        continue;
      }
      pending += static_cast<char>(b);
    } else {
      pending += static_cast<char>(b);
    }
    ++p;
  }
  flush();
}

}  // namespace

bool cPOSTEXT::Apply(const cPCLCOMMAND2& item) {
  if (item.code == -1) return true;
  const std::string& cmd = item.command;
  if (cmd == "PAGE_EJECT") {
    page = Clamp32(int64_t{page} + 1);
    x = y = 0;
    return false;
  }
  if (cmd == "BACK_SPACE") return Move(x, -Product(HMI, 6), true), false;
  // The line termination mode: 1 and 3 read a CR as CR LF, 2 and 3 a LF (and FF) as CR LF (CR FF).
  if (cmd == "LINE_FEED") {
    Move(y, Product(VMI, 15), true);
    if (LineTermination == 2 || LineTermination == 3) x = 0;
    return false;
  }
  if (cmd == "CARRIAGE_RETURN") {
    x = 0;
    if (LineTermination == 1 || LineTermination == 3) Move(y, Product(VMI, 15), true);
    return false;
  }
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  const int64_t n = CInt32(item.value);
  const bool relative = !item.value.empty() && (item.value[0] == '+' || item.value[0] == '-');
  if (cmd == "&a") {
    if (letter == 'C') Move(x, Product(n, HMI, 6), relative);
    else if (letter == 'H') Move(x, n, relative);
    else if (letter == 'R') Move(y, Product(n, VMI, 15), relative);
    else if (letter == 'V') Move(y, n, relative);
  } else if (cmd == "&f" && letter == 'S') {
    if (item.value == "1") {
      if (!Stack.empty()) {
        x = Stack.back().first;
        y = Stack.back().second;
        Stack.pop_back();
      }
    } else {
      Stack.emplace_back(x, y);
    }
  } else if (cmd == "&k") {
    if (letter == 'G') LineTermination = static_cast<int32_t>(n);
    else if (letter == 'H') HMI = static_cast<int32_t>(n);
  } else if (cmd == "&l" && letter == 'C') {
    VMI = static_cast<int32_t>(n);
  } else if (cmd == "&u" && letter == 'D') {
    UnitsPerInch = static_cast<int32_t>(n);
  } else if (cmd == "*p") {
    // Positions in units, the same scale as &a H and V: scaled by units per inch they would run
    // into the next page's lines and far beyond any column.
    if (letter == 'X') Move(x, n, relative);
    else if (letter == 'Y') Move(y, n, relative);
  }
  return false;
}

namespace {

// A positioning command: the next run starts where it says, not after the run before.
bool MovesCursor(const cPCLCOMMAND2& item) {
  const std::string& cmd = item.command;
  if (cmd == "PAGE_EJECT" || cmd == "LINE_FEED" || cmd == "CARRIAGE_RETURN") return true;
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  if (cmd == "&a") return letter == 'C' || letter == 'H' || letter == 'R' || letter == 'V';
  return cmd == "*p" && (letter == 'X' || letter == 'Y');
}

// A move up or down the page alone: the cursor stays where the last run ended along the line.
bool MovesDownOnly(const cPCLCOMMAND2& item) {
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  return (item.command == "&a" && (letter == 'R' || letter == 'V')) || (item.command == "*p" && letter == 'Y');
}

bool IsRelative(const std::string& value) { return !value.empty() && (value[0] == '+' || value[0] == '-'); }

// One run at its line and column; its text is a slice of the page's run bytes. 16 bytes: a job of many
// short runs holds one of these for each.
struct cRUNAT {
  int32_t y = 0;
  int32_t column = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The runs of one page at their columns, sorted by y and column (print order among equals), and the bytes
// of their texts. A run costs a small fixed record and its own bytes: a large damaged job of many runs far
// right does not hold each run several times over, and pages go one at a time.
struct cLAYOUT {
  std::string bytes;
  std::vector<cRUNAT> runs;
};

// What the layout needs to know of the whole job before it starts: the units per inch in force at its end
// (every column is counted with it), and the most runs and run bytes of one page.
struct cJOBFACTS {
  int32_t unitsPerInch = 300;
  std::size_t mostRuns = 0;
  std::size_t mostBytes = 0;
};

cJOBFACTS JobFacts(std::string_view data) {
  cJOBFACTS facts;
  std::size_t runs = 0, bytes = 0;
  const ePCLSET set = ePCLSET::kBytes;  // the letters do not matter here
  ParseWith(data, set, [&](cPCLCOMMAND2&& item) {
    if (item.code == -1) {
      ++runs;
      bytes += item.command.size();
      facts.mostRuns = std::max(facts.mostRuns, runs);
      facts.mostBytes = std::max(facts.mostBytes, bytes);
    } else if (item.command == "PAGE_EJECT") {
      runs = bytes = 0;
    } else if (item.command == "&u" && item.terminator == "D") {
      facts.unitsPerInch = CInt32(item.value);
    }
  });
  return facts;
}

// A run follows the one before it when the gap between them is less than this share of a blank: the
// positions are rounded to the device's dots and the face's advances are those of a common one, so a gap
// of a blank measures somewhat less or more than one.
constexpr double kFollowShare = 0.4;
// A run that starts further inside the last one than this share of its width is printed over it.
constexpr double kOverlapShare = 0.25;

// Advance widths of a common sans-serif face in thousandths of its height, by Windows-1253 byte.
const std::array<uint16_t, 256>& ProportionalWidths() {
  static const std::array<uint16_t, 256> widths = [] {
    std::array<uint16_t, 256> w{};
    w.fill(556);
    static const uint16_t ascii[95] = {
        278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // blank to /
        556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0 to ?
        1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
        667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
        333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
        556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // p to ~
    for (int c = 32; c < 127; ++c) w[static_cast<std::size_t>(c)] = ascii[c - 32];
    // The Greek capitals from 0xC1 (0xD2 has none), the accented ones, the narrow iota and the dashes.
    static const uint16_t capitals[25] = {667, 667, 552, 668, 667, 611, 722, 778, 278, 667, 668, 833, 722,
                                          650, 778, 722, 667, 556, 618, 611, 667, 798, 667, 835, 748};
    for (int c = 0; c < 25; ++c) w[static_cast<std::size_t>(0xC1 + c)] = capitals[c];
    for (const int c : {0xA2, 0xB8, 0xB9, 0xBA, 0xBC, 0xBE, 0xBF}) w[static_cast<std::size_t>(c)] = 700;
    for (const int c : {0xC0, 0xDA, 0xDF, 0xE9, 0xFA}) w[static_cast<std::size_t>(c)] = 222;
    w[0xA0] = 278;
    w[0x97] = 1000;
    return w;
  }();
  return widths;
}

// A number of a font command, with its decimals (16.67 cpi), read locale-free; 0 when it is none.
double FontNumber(const std::string& value) {
  double v = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
  return error == std::errc() && std::isfinite(v) ? v : 0;
}

// The primary font as far as its size goes: fixed (a pitch in characters per inch) or proportional (a
// height in points). The size is known once the job sets it; before (the printer's own default, which its
// panel or PJL may have changed) and after a font chosen by its number, it is not.
struct cFONT {
  bool known = false;
  bool proportional = false;
  double pitch = 10;
  double height = 12;

  void After(const cPCLCOMMAND2& item) {
    if (item.code == -1 || item.terminator.empty()) return;
    const char letter = item.terminator[0];
    if (item.command.empty() && letter == 'E') {
      *this = {};
    } else if (item.command == "(" && letter == 'X') {
      known = false;
    } else if (item.command == "&k" && letter == 'S') {
      const int32_t mode = CInt32(item.value);
      if (mode == 0 || mode == 2 || mode == 4) pitch = mode == 0 ? 10 : mode == 2 ? 16.67 : 12;
    } else if (item.command == "(s") {
      const double v = FontNumber(item.value);
      if (letter == 'P') proportional = v != 0, known = true;
      else if (letter == 'H' && v >= 0.1) pitch = v, known = true;
      else if (letter == 'V' && v >= 0.25) height = v, known = true;
    }
  }
  // Widths in units of unitsPerInch.
  double Advance(unsigned char c, double unitsPerInch) const {
    if (!proportional) return unitsPerInch / pitch;
    return ProportionalWidths()[c] * height / 72 * unitsPerInch / 1000;
  }
  double Blank(double unitsPerInch) const { return Advance(' ', unitsPerInch); }
  int64_t Width(std::string_view text, double unitsPerInch) const {
    double width = 0;
    for (const char c : text) width += Advance(static_cast<unsigned char>(c), unitsPerInch);
    return static_cast<int64_t>(std::min(width + 0.5, static_cast<double>(kLimitAmount)));
  }
};

// Where each run starts, in print order: at its x after a positioning command, else after the run before
// it (a font change, bold or underline between two runs does not move the cursor back, nor does a move up
// or down alone); a tab goes to the next stop, a backspace one character back, a relative move along the
// line as far from the last run's end as it says. A pushed position keeps where the next run would go, and
// its pop brings that back. Items are applied as they are parsed: a large job never holds its command list.
// Each page goes to onPage (its runs sorted) once its last run is placed; false from onPage stops the layout.
template <class Page>
bool LayOut(std::string_view data, int64_t divisor, const cJOBFACTS& facts, Page onPage) {
  const auto columnOf = [divisor](int32_t x) { return std::clamp<int64_t>(x / divisor, 0, kMaxColumn); };
  cLAYOUT layout;
  layout.bytes.reserve(facts.mostBytes);
  layout.runs.reserve(facts.mostRuns);
  bool going = true;
  const auto endPage = [&] {
    if (!going || layout.runs.empty()) return;
    std::stable_sort(layout.runs.begin(), layout.runs.end(), [](const cRUNAT& a, const cRUNAT& b) {
      return a.y != b.y ? a.y < b.y : a.column < b.column;
    });
    going = onPage(std::as_const(layout));
    layout.runs.clear();
    layout.bytes.clear();
  };
  cPOSTEXT cursor;
  ePCLSET set = ePCLSET::kBytes;
  cFONT font;
  const double unitsPerInch = static_cast<double>(divisor) * 20;
  std::optional<int64_t> next;
  std::vector<std::optional<int64_t>> pushed;
  // Relative moves along the line in a row count together before they become columns.
  int64_t shift = 0;
  // The run placed last, where it starts and how wide it is in units (as the font in force prints it):
  // drivers that space text themselves put every glyph (or every word) at its own x, closer together than
  // the columns of this conversion; a run placed right after the last one on its line follows it.
  struct {
    int32_t page = 0, y = 0;
    int64_t x = 0, column = 0, length = 0, width = 0;
    bool known = true;  // the width was measured with the font's size, not guessed from its columns
    bool any = false;
  } last;
  // The cursor was last put along the line by a position in units (ESC*p#X), whose scale the font's
  // advances are measured in; a position of ESC&a (decipoints, columns) is read on the column grid alone.
  bool byUnits = false;
  const auto placedColumn = [&](int32_t page, int32_t y, int32_t x) -> int64_t {
    if (!last.any || last.page != page || last.y != y || x < last.x) return columnOf(x);
    // A glyph printed again where the last one starts (bold) goes over it.
    if (x == last.x) return last.column;
    const int64_t end = last.column + last.length;
    if (!font.known || !byUnits || !last.known)
      return int64_t{x} - last.x < (last.length + 1) * divisor ? end : columnOf(x);
    // Less than a blank of the font between them: the same word; a blank or more: at its own column, yet
    // never closer than one blank after the last run (a number one blank after another stays apart). A run
    // that starts well inside the last one is printed over it (or its font is not the one measured).
    const double gap = static_cast<double>(x) - static_cast<double>(last.x + last.width);
    if (gap < -kOverlapShare * static_cast<double>(last.width)) return columnOf(x);
    if (gap < kFollowShare * font.Blank(unitsPerInch)) return end;
    return std::max(columnOf(x), end + 1);
  };
  const auto settle = [&] {
    if (next && shift != 0) next = std::clamp<int64_t>(*next + shift / divisor, 0, std::max(*next, kMaxColumn));
    shift = 0;
  };
  ParseWith(data, set, [&](cPCLCOMMAND2&& item) {
    set = SetAfter(item, set);
    font.After(item);
    if (!item.terminator.empty() && item.code != -1) {
      const char letter = item.terminator[0];
      if (item.command == "*p" && letter == 'X') byUnits = true;
      else if (item.command == "&a" && (letter == 'H' || letter == 'C')) byUnits = false;
    }
    if (!going) return;
    const int32_t page = cursor.page, x = cursor.x, y = cursor.y;
    const bool anyPushed = !cursor.Stack.empty();
    if (cursor.Apply(item)) {
      settle();
      const auto length = static_cast<int64_t>(item.command.size());
      const int64_t column = next ? *next : placedColumn(page, y, x);
      // Where the run starts in units: its own x when it was placed, else after the run before it.
      const int64_t start = !next                                                              ? int64_t{x}
                            : last.any && last.page == page && last.y == y &&
                                      column == last.column + last.length ? last.x + last.width
                                                                          : column * divisor;
      // Measured with the font when its size is known and the run's place is in units: its own x, or the end
      // of a run so placed.
      const bool continues = last.any && last.page == page && last.y == y && column == last.column + last.length;
      const bool known = font.known && (!next ? byUnits : continues && last.known);
      const int64_t width = known ? font.Width(item.command, unitsPerInch) : length * divisor;
      last = {page, y, std::clamp(start, -kLimitAmount, kLimitAmount), column, length,
              std::clamp<int64_t>(width, 0, kLimitAmount), known, true};
      // Measured as printed, read as the minus a credit note prints with a dash.
      DashesToHyphens(item.command);
      next = column + length;
      const auto offset = static_cast<uint32_t>(layout.bytes.size());
      cRUNAT* before = layout.runs.empty() ? nullptr : &layout.runs.back();
      const bool sameLine = before != nullptr && before->y == y && before->offset + before->length == offset;
      if (sameLine && column >= before->column && column + length <= int64_t{before->column} + before->length) {
        // Struck over the run before it (a backspace, bold or underline): printed into its letters at once,
        // as the line would be, so that a job of such strokes holds no record for each.
        char* at = layout.bytes.data() + before->offset + (column - before->column);
        for (const char c : item.command) {
          if ((c != '_' && c != ' ') || *at == ' ') *at = c;
          ++at;
        }
        return;
      }
      // A run that goes on where the one before it ended, on its line, is the same run (a font change between).
      if (sameLine && int64_t{before->column} + before->length == column && column + length <= kMax32)
        before->length += static_cast<uint32_t>(length);
      else
        layout.runs.push_back({y, Clamp32(column), offset, static_cast<uint32_t>(length)});
      layout.bytes.append(item.command);
    } else if (item.command == "PAGE_EJECT") {
      endPage();
      shift = 0;
      next.reset();
    } else if (item.command == "BACK_SPACE") {
      settle();
      if (next) next = std::max<int64_t>(0, *next - 1);
    } else if (item.command == "Unknown command #9") {
      settle();
      const int64_t from = next.value_or(columnOf(x));
      next = std::max(from, std::min<int64_t>((from / kTabStop + 1) * kTabStop, kMaxColumn));
    } else if (item.command == "&f" && item.terminator == "S") {
      settle();
      if (item.value != "1") {
        pushed.push_back(next);
      } else if (anyPushed) {
        next = pushed.back();
        pushed.pop_back();
      }
    } else if (MovesDownOnly(item)) {
      // The line changes, the place along it does not.
    } else if (MovesCursor(item)) {
      // A relative move along the line keeps the run's place on it; any other move starts afresh. A move in
      // columns moves as many columns of the text (a letter each), whatever the spacing its units would give.
      if (page == cursor.page && y == cursor.y && IsRelative(item.value)) {
        const bool columns = item.command == "&a" && item.terminator == "C";
        if (columns && !next) next = columnOf(x);
        const int64_t units = columns ? CInt32(item.value) * divisor : int64_t{cursor.x} - x;
        shift = std::clamp<int64_t>(shift + units, -kLimitAmount, kLimitAmount);
      } else {
        shift = 0;
        next.reset();
      }
    }
  });
  endPage();
  return going;
}

// Lays the job's lines out and hands each (with its CR LF) to write, in order of page and y, a page at a
// time. False, with the reason when asked, when the text would be more than kMaxTextGrowth times the data
// (each page is measured before its lines go; what went before it is the caller's to drop). size is the
// text's length.
template <class Write>
bool WriteLines(std::string_view data, Write write, uint64_t& size, std::string* error) {
  size = 0;
  if (data.size() > UINT32_MAX) {
    if (error != nullptr) *error = "print data of " + std::to_string(data.size()) + " bytes is more than 4 GB";
    return false;
  }
  const cJOBFACTS facts = JobFacts(data);
  int64_t divisor = static_cast<int64_t>(facts.unitsPerInch * 0.05 + 0.5);
  if (divisor < 1) {
    // Fewer than 10 units per inch: columns would divide by zero.
    WriteLog("ConvertPclToText: units per inch " + std::to_string(facts.unitsPerInch) +
             " give a column divisor below 1; 1 is used");
    divisor = 1;
  }
  // Damaged data must not fill memory and disk: the text may hold at most this many bytes.
  const uint64_t limit = static_cast<uint64_t>(data.size()) * kMaxTextGrowth + kTextAllowance;
  bool written = true;
  std::string line;
  const auto writePage = [&](const cLAYOUT& layout) {
    const auto sameLine = [](const cRUNAT& a, const cRUNAT& b) { return a.y == b.y; };
    const std::vector<cRUNAT>& runs = layout.runs;
    for (std::size_t i = 0; i < runs.size();) {
      uint64_t end = 0;
      const std::size_t first = i;
      for (; i < runs.size() && (i == first || sameLine(runs[i - 1], runs[i])); ++i)
        end = std::max<uint64_t>(end, static_cast<uint64_t>(runs[i].column) + runs[i].length);
      size += end + 2;
      if (size > limit) {
        if (error != nullptr)
          *error = "the text would be more than " + std::to_string(kMaxTextGrowth) + " times the " +
                   std::to_string(data.size()) + " bytes of print data";
        return false;
      }
    }
    for (std::size_t i = 0; i < runs.size();) {
      line.clear();
      const std::size_t first = i;
      for (; i < runs.size() && (i == first || sameLine(runs[i - 1], runs[i])); ++i) {
        const cRUNAT& run = runs[i];
        const std::string_view text(layout.bytes.data() + run.offset, run.length);
        // A run that starts inside the line's text (after a move back) is written over it, except where it
        // holds a blank or an underline; one further right is padded to its column.
        const auto column = static_cast<std::size_t>(run.column);
        if (line.size() < column) line.append(column - line.size(), ' ');
        for (std::size_t k = 0; k < text.size(); ++k) {
          if (column + k >= line.size()) {
            line.append(text.substr(k));
            break;
          }
          // Neither a blank nor an underline takes the place of a letter already printed there.
          char& at = line[column + k];
          if ((text[k] != '_' && text[k] != ' ') || at == ' ') at = text[k];
        }
      }
      line.append("\r\n");
      if (!write(std::string_view(line))) return written = false;
    }
    return true;
  };
  return LayOut(data, divisor, facts, writePage) && written;
}

}  // namespace

bool PclToText(std::string_view data, std::string& text, std::string* error) {
  text.clear();
  uint64_t size = 0;
  if (WriteLines(data, [&text](std::string_view line) { return text.append(line), true; }, size, error)) return true;
  text.clear();
  return false;
}

bool ConvertPclToText(const std::string& source, const std::string& target, std::string* error) {
  std::string data;
  int code = 0;
  if (!platform::ReadPlainFile(source, data, &code)) {
    if (error != nullptr) *error = platform::ReadErrorText(code);
    return false;
  }
  // The text takes the target's name only when it is whole: a run killed midway leaves no cut text.
  cWHOLEFILE out(target);
  if (!out.Open()) {
    if (error != nullptr) *error = "Open file " + target + " for writing error " + std::to_string(out.Error()) + "l";
    return false;
  }
  uint64_t size = 0;
  std::string why;
  bool written = true;
  const bool laidOut = WriteLines(data, [&](std::string_view line) { return written = out.Write(line); }, size, &why);
  if (laidOut && out.Commit()) return true;
  // A text of an earlier run must not read as this run's.
  DropPartialText(target);
  if (error != nullptr)
    *error = !laidOut && written ? "ConvertPclToText: " + source + ": " + why
                                 : "Write file " + target + " error " + std::to_string(out.Error()) + "l";
  return false;
}

void BuildPclFontCommands(const std::map<std::string, std::string>& settings, std::string& out) {
  out.clear();
  const auto integer = [](const std::string& v) { return static_cast<int>(CInt32(v)); };
  const auto decipoints = [&](const std::string& v) { return static_cast<int>(integer(v) * 720.0 / 254 + 0.5); };
  const auto real = [](const std::string& v) { return std::strtod(v.c_str(), nullptr); };
  char buffer[96];
  const auto add = [&](const char* key, auto format) {
    const auto it = settings.find(key);
    if (it != settings.end()) out += format(it->second);
  };
  const auto fmt = [&](const char* pattern, auto value) {
    std::snprintf(buffer, sizeof buffer, pattern, 27, value);
    return std::string(buffer);
  };
  add("LE", [&](const std::string& v) { return fmt("%c&a%dH", decipoints(v)); });
  add("UP", [&](const std::string& v) { return fmt("%c&a%dV", decipoints(v)); });
  add("SY", [&](const std::string& v) { return std::string(1, '\x1b') + "(" + v; });
  add("SP", [&](const std::string& v) { return fmt("%c(s%dP", integer(v)); });
  add("CP", [&](const std::string& v) { return fmt("%c(s%.2fH", real(v)); });
  add("HE", [&](const std::string& v) { return fmt("%c(s%.2fV", real(v)); });
  add("ST", [&](const std::string& v) { return fmt("%c(s%dS", integer(v)); });
  add("WE", [&](const std::string& v) { return fmt("%c(s%dB", integer(v)); });
  add("FA", [&](const std::string& v) { return fmt("%c(s%dT", integer(v)); });
}

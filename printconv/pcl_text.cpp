#include "printconv/pcl_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "platform/file_io.h"
#include "printconv/byte_finder.h"
#include "printconv/c_int.h"
#include "printconv/out_file.h"

namespace {

using namespace std::string_view_literals;

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
// Positions are in decipoints; a text column is a twentieth of an inch.
constexpr double kDecipointsPerInch = 720;
constexpr int64_t kColumn = 36;
// A run placed further right than this lands here: wider than any page at the columns of this
// conversion (a 36-inch line), so a damaged position cannot make a line of megabytes.
constexpr int64_t kMaxColumn = 720;
constexpr int64_t kTabStop = 8;
constexpr int64_t kLimitAmount = int64_t{1} << 40;

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kMin32, kMax32)); }

// Moves an axis to (or, relative, by) an amount of decipoints, rounded and saturating.
void Move(int32_t& axis, double amount, bool relative) {
  const double to = relative ? axis + amount : amount;
  if (std::isnan(to)) return;
  axis = static_cast<int32_t>(std::llround(std::clamp(to, static_cast<double>(kMin32), static_cast<double>(kMax32))));
}

bool IsRelative(const std::string& value) { return !value.empty() && (value[0] == '+' || value[0] == '-'); }

// A command's value as a number, with its decimals (16.67 cpi, 7.27 forty-eighths), read locale-free; 0
// when it is none.
double ValueNumber(std::string_view value) {
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  double v = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
  return error == std::errc() && std::isfinite(v) ? v : 0;
}

// The symbol set after an item: "(" selects the one its value names, any other the plain bytes.
ePCLSET SetAfter(const cPCLCOMMAND2& item, ePCLSET set) {
  if (item.command != "("sv) return set;
  if (item.value == "12"sv && item.terminator == "G"sv) return ePCLSET::kGreek737;
  if (item.value == "18"sv && item.terminator == "N"sv) return ePCLSET::kUtf8;
  if (item.value == "12"sv && item.terminator == "N"sv) return ePCLSET::kIsoGreek;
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

// Where the data of a job ended: after a whole item, or inside an escape sequence, the data bytes a
// command announced or an HP-GL/2 drawing (at is where that command starts, count its bytes); or where
// its macros were replayed more often than the job's size allows.
enum class eDATAEND : uint8_t { kWhole, kInEscape, kInTransfer, kInDrawing, kInMacro, kReplays };
struct cDATAEND {
  eDATAEND how = eDATAEND::kWhole;
  std::size_t at = 0;
  int64_t count = 0;
};

// The parser proper: hands every item to add in data order, and every PJL line it skips (up to its line
// feed) to pjl; set is the symbol set as add keeps it.
template <class Add, class Pjl>
cDATAEND ParseWith(std::string_view data, const ePCLSET& set, Add add, Pjl pjl);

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
  ParseWith(data, out.Set, [&out](cPCLCOMMAND2&& item) { out.Add(std::move(item)); }, [](std::string_view) {});
}

namespace {

// Whether a command is followed by data bytes, as many as its value says: every transfer (W: fonts,
// characters, symbol sets, raster rows, patterns, colour set-up and tables, dither matrices, driver
// configuration, alphanumeric IDs) and a raster plane (ESC*b#V). Their bytes are no text.
bool CarriesData(std::string_view group, char letter) {
  return !group.empty() && (letter == 'W' || (letter == 'V' && group == "*b"sv));
}

// A macro: its bytes (a slice of the job's data) and whether a reset keeps it.
struct cMACRO {
  std::string_view body;
  bool permanent = false;
};

// Macros are replayed at most this deep (a macro may call another, as printers allow two levels).
constexpr int kMacroDepth = 3;

// The parser proper: hands every item to add in data order, and every PJL line it skips (up to its line
// feed) to pjl; set is the symbol set as add keeps it. A macro's definition is kept aside, and its items
// come where it is executed or called, and, as an overlay, before each page that holds text ends.
template <class Add, class Pjl>
class cPCLPARSER {
 public:
  cPCLPARSER(std::string_view data, const ePCLSET& set, Add& add, Pjl& pjl)
      : data_(data), set_(set), add_(add), pjl_(pjl),
        replayLimit_(static_cast<uint64_t>(data.size()) * kMaxTextGrowth + kTextAllowance) {}

  cDATAEND Run() {
    cDATAEND end = Parse(data_, 0);
    // A definition the data ends inside: what follows its start was never printed.
    if (defining_ && end.how == eDATAEND::kWhole) end = {eDATAEND::kInMacro, definedAt_, 0};
    if (!replaysCut_ && end.how == eDATAEND::kWhole && overlay_ && marked_) Replay(*overlay_, 0, true);
    if (replaysCut_) end = {eDATAEND::kReplays, 0, 0};
    return end;
  }

 private:
  // Parses bytes (data_ or a macro's slice of it) at a depth of macro replays.
  cDATAEND Parse(std::string_view bytes, int depth) {
    cDATAEND end;
    const std::size_t size = bytes.size();
    const std::size_t base = static_cast<std::size_t>(bytes.data() - data_.data());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string pending;
    ByteFinder lineFeeds(bytes, '\n');
    const auto flush = [&] {
      if (pending.empty()) return;
      Item(cPCLCOMMAND2{-1, std::move(pending), {}, {}}, 0, depth);
      pending.clear();
    };
    // The item before the byte at p was an escape sequence.
    bool afterEscape = false;
    for (std::size_t p = 0; p < size && !replaysCut_;) {
      const unsigned char b = at(p);
      const bool escaped = std::exchange(afterEscape, false);
      const auto code = static_cast<int32_t>(std::min<std::size_t>(base + p, static_cast<std::size_t>(kMax32)));
      if (b == 27) {
        flush();
        std::size_t i = p + 1;
        if (i >= size) {
          end = {eDATAEND::kInEscape, base + p, 0};
          break;
        }
        const unsigned char c = at(i);
        if (c >= '0' && c <= '~') {
          Item(cPCLCOMMAND2{code, {}, {}, std::string(1, static_cast<char>(c))}, base + i + 1, depth);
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
        bool drawing = false;
        for (; i < size && !ended; ++i) {
          const unsigned char v = at(i);
          const bool final = v >= '@' && v <= '^';
          if (final || (v >= '`' && v <= '~')) {
            const char letter = static_cast<char>(final ? v : v - 32);
            const std::string number = std::exchange(value, std::string());
            // The data bytes of a command, the last of a sequence or one inside it, come right after it.
            std::size_t after = i + 1;
            if (CarriesData(group, letter)) {
              const int64_t skip = std::max<int64_t>(0, CInt32(number));
              const auto left = static_cast<int64_t>(size - i - 1);
              if (skip > left) {
                end = {eDATAEND::kInTransfer, base + p, skip};
                ended = true;
              }
              after += static_cast<std::size_t>(std::min(skip, left));
            }
            Item(cPCLCOMMAND2{code, group, number, std::string(1, letter)}, base + after, depth);
            i = after - 1;
            if (final) {
              ended = true;
              drawing = group == "%"sv && letter == 'B';
            }
          } else if ((v >= '-' && v <= '9') || v == '+') {
            // A value that starts with a sign, "+" as well as "-", moves from where the cursor is.
            value += static_cast<char>(v);
          }
        }
        if (!ended) end = {eDATAEND::kInEscape, base + p, 0};
        p = i;
        afterEscape = true;
        // An HP-GL/2 drawing (boxes, lines, fills) goes on to the escape that leaves it: a return to PCL, a
        // reset or the end of the job. Its commands are no text.
        if (drawing && end.how == eDATAEND::kWhole) {
          const std::size_t back = DrawingEnd(bytes, p);
          if (back == std::string_view::npos) {
            end = {eDATAEND::kInDrawing, base + p, 0};
            break;
          }
          p = back;
          afterEscape = false;
        }
        continue;
      }
      if (b == 8 || b == 10 || b == 12 || b == 13) {
        flush();
        Item(cPCLCOMMAND2{code, b == 8 ? "BACK_SPACE" : b == 10 ? "LINE_FEED" : b == 12 ? "PAGE_EJECT" : "CARRIAGE_RETURN", {}, {}},
             base + p + 1, depth);
      } else if (b < 32) {
        flush();
        Item(cPCLCOMMAND2{code, "Unknown command #" + std::to_string(b), {}, {}}, base + p + 1, depth);
      } else if (b >= 128) {
        if (set_ == ePCLSET::kUtf8) {
          p += AppendUtf8Char(bytes, p, pending);
          continue;
        }
        pending += static_cast<char>(set_ == ePCLSET::kGreek737  ? PclGreekByteToCp1253(b)
                                     : set_ == ePCLSET::kIsoGreek ? IsoGreekTo1253(b)
                                                                  : b);
      } else if (pending.empty() && size - p >= 4 && bytes.compare(p, 4, "@PJL") == 0 &&
                 (p == 0 || at(p - 1) == '\n' || at(p - 1) == '\r' || escaped)) {
        // A PJL line starts a line (or follows the escape that leaves PCL); inside a line of text the
        // letters are text. Drivers end PJL lines with CR LF or with LF alone; either ends the line.
        const std::size_t lf = lineFeeds.From(p + 4);
        if (lf != std::string_view::npos) {
          if (!defining_) pjl_(bytes.substr(p, lf - p));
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
    return end;
  }

  // Where an HP-GL/2 drawing that starts at from ends: at the escape that returns to PCL (ESC%#A), resets
  // (ESC E) or ends the job (the UEL, ESC%-12345X); npos when none comes.
  static std::size_t DrawingEnd(std::string_view bytes, std::size_t from) {
    for (std::size_t e = bytes.find('\x1b', from); e != std::string_view::npos; e = bytes.find('\x1b', e + 1)) {
      if (e + 1 >= bytes.size()) return std::string_view::npos;
      if (bytes[e + 1] == 'E') return e;
      if (bytes[e + 1] != '%') continue;
      std::size_t k = e + 2;
      while (k < bytes.size() && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == '-' || bytes[k] == '+')) ++k;
      if (k < bytes.size() && (bytes[k] == 'A' || bytes[k] == 'X')) return e;
    }
    return std::string_view::npos;
  }

  // An item as parsed; after is where the bytes that follow it start (in data_).
  void Item(cPCLCOMMAND2&& item, std::size_t after, int depth) {
    const bool macro = item.code != -1 && item.command == "&f"sv && !item.terminator.empty();
    const char letter = macro ? item.terminator[0] : '\0';
    if (defining_) {
      // The definition ends at its stop (or where the job ends, at a UEL); what comes before it is the
      // macro, not printed here.
      const bool uel = item.code != -1 && item.command == "%"sv && item.value == "-12345"sv && item.terminator == "X"sv;
      if ((macro && letter == 'X' && CInt32(item.value) == 1) || uel) {
        const auto stop = static_cast<std::size_t>(item.code);
        macros_[id_] = {stop > definedFrom_ ? data_.substr(definedFrom_, stop - definedFrom_) : std::string_view(), false};
        defining_ = false;
      }
      if (!uel) return;
    }
    if (macro && letter == 'Y') {
      id_ = CInt32(item.value);
    } else if (macro && letter == 'X') {
      const auto it = macros_.find(id_);
      switch (CInt32(item.value)) {
        case 0:
          if (depth > 0) break;
          defining_ = true;
          definedFrom_ = after;
          definedAt_ = static_cast<std::size_t>(item.code);
          return;
        case 2:  // execute: its settings stay
          add_(std::move(item));
          if (it != macros_.end()) Replay(it->second.body, depth, false);
          return;
        case 3:  // call: where the cursor was comes back after it
          add_(std::move(item));
          if (it != macros_.end()) Replay(it->second.body, depth, true);
          return;
        case 4: overlay_ = it != macros_.end() ? std::optional<std::string_view>(it->second.body) : std::nullopt; break;
        case 5: overlay_.reset(); break;
        case 6: macros_.clear(); break;
        case 7: std::erase_if(macros_, [](const auto& m) { return !m.second.permanent; }); break;
        case 8: macros_.erase(id_); break;
        case 9: if (it != macros_.end()) it->second.permanent = false; break;
        case 10: if (it != macros_.end()) it->second.permanent = true; break;
        default: break;
      }
    } else if (item.code == -1) {
      marked_ = true;
    } else if (item.command == "PAGE_EJECT"sv || IsResetItem(item)) {
      // The overlay prints on every page that holds text, before the page ends.
      if (overlay_ && marked_) Replay(*overlay_, depth, true);
      marked_ = false;
      if (IsResetItem(item)) {
        overlay_.reset();
        std::erase_if(macros_, [](const auto& m) { return !m.second.permanent; });
        id_ = 0;
      }
    }
    add_(std::move(item));
  }

  // The items of a macro's bytes, one level deeper; around, a push and a pop of the cursor's place.
  void Replay(std::string_view body, int depth, bool keepPlace) {
    if (depth + 1 >= kMacroDepth || replaysCut_) return;
    // An overlay on every page, or a macro executed again and again, must not make a small job endless.
    replayed_ += body.size();
    if (replayed_ > replayLimit_) {
      replaysCut_ = true;
      return;
    }
    if (keepPlace) add_(cPCLCOMMAND2{0, "&f", "0", "S"});
    Parse(body, depth + 1);
    if (keepPlace) add_(cPCLCOMMAND2{0, "&f", "1", "S"});
  }

  static bool IsResetItem(const cPCLCOMMAND2& item) {
    return item.code != -1 && item.command.empty() && item.terminator == "E"sv;
  }

  std::string_view data_;
  const ePCLSET& set_;
  Add& add_;
  Pjl& pjl_;
  std::map<int32_t, cMACRO> macros_;
  int32_t id_ = 0;
  bool defining_ = false;
  std::size_t definedAt_ = 0, definedFrom_ = 0;
  std::optional<std::string_view> overlay_;
  bool marked_ = false;
  uint64_t replayed_ = 0;
  const uint64_t replayLimit_;
  bool replaysCut_ = false;
};

template <class Add, class Pjl>
cDATAEND ParseWith(std::string_view data, const ePCLSET& set, Add add, Pjl pjl) {
  return cPCLPARSER<Add, Pjl>(data, set, add, pjl).Run();
}

}  // namespace

bool cPOSTEXT::Apply(const cPCLCOMMAND2& item) {
  if (item.code == -1) return Marked = true;
  const std::string& cmd = item.command;
  if (cmd == "PAGE_EJECT"sv) {
    page = Clamp32(int64_t{page} + 1);
    x = y = 0;
    Marked = false;
    return false;
  }
  if (cmd == "BACK_SPACE"sv) return Move(x, -HMI * 6, true), false;
  // The line termination mode: 1 and 3 read a CR as CR LF, 2 and 3 a LF (and FF) as CR LF (CR FF).
  if (cmd == "LINE_FEED"sv) {
    Move(y, VMI * 15, true);
    if (LineTermination == 2 || LineTermination == 3) x = 0;
    return false;
  }
  if (cmd == "CARRIAGE_RETURN"sv) {
    x = 0;
    if (LineTermination == 1 || LineTermination == 3) Move(y, VMI * 15, true);
    return false;
  }
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  if (cmd.empty()) {
    if (letter == 'E') {
      // A reset prints the page it holds, and the next document starts with the printer's settings.
      const int32_t next = Marked ? Clamp32(int64_t{page} + 1) : page;
      *this = cPOSTEXT();
      page = next;
    }
    return false;
  }
  const double n = ValueNumber(item.value);
  const bool relative = IsRelative(item.value);
  if (cmd == "&a"sv) {
    if (letter == 'C') Move(x, n * HMI * 6, relative);
    else if (letter == 'H') Move(x, n, relative);
    else if (letter == 'R') Move(y, n * VMI * 15, relative);
    else if (letter == 'V') Move(y, n, relative);
  } else if (cmd == "&f"sv && letter == 'S') {
    if (item.value == "1"sv) {
      if (!Stack.empty()) {
        x = Stack.back().first;
        y = Stack.back().second;
        Stack.pop_back();
      }
    } else {
      Stack.emplace_back(x, y);
    }
  } else if (cmd == "&k"sv) {
    if (letter == 'G') LineTermination = CInt32(item.value);
    else if (letter == 'H' && n >= 0) HMI = n;
  } else if (cmd == "&l"sv) {
    if (letter == 'C' && n >= 0) VMI = n;
    else if (letter == 'D' && n > 0) VMI = 48 / n;  // lines per inch
  } else if (cmd == "&u"sv && letter == 'D') {
    // A unit of measure counts from where it is set; one below a unit to the inch means nothing.
    if (n >= 1) UnitsPerInch = Clamp32(static_cast<int64_t>(std::min(n, static_cast<double>(kMax32))));
  } else if (cmd == "*p"sv) {
    const double at = n * kDecipointsPerInch / UnitsPerInch;
    if (letter == 'X') Move(x, at, relative);
    else if (letter == 'Y') Move(y, at, relative);
  }
  return false;
}

namespace {

// A positioning command: the next run starts where it says, not after the run before.
bool MovesCursor(const cPCLCOMMAND2& item) {
  const std::string& cmd = item.command;
  if (cmd == "PAGE_EJECT"sv || cmd == "LINE_FEED"sv || cmd == "CARRIAGE_RETURN"sv) return true;
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  if (cmd == "&a"sv) return letter == 'C' || letter == 'H' || letter == 'R' || letter == 'V';
  return cmd == "*p"sv && (letter == 'X' || letter == 'Y');
}

// A move up or down the page alone: the cursor stays where the last run ended along the line.
bool MovesDownOnly(const cPCLCOMMAND2& item) {
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  return (item.command == "&a"sv && (letter == 'R' || letter == 'V')) || (item.command == "*p"sv && letter == 'Y');
}

// A position along the line that does not count from the cursor: the run after it starts where it says.
bool PlacesAlongLine(const cPCLCOMMAND2& item) {
  if (item.terminator.empty() || IsRelative(item.value)) return false;
  const char letter = item.terminator[0];
  return (item.command == "&a"sv && (letter == 'C' || letter == 'H')) || (item.command == "*p"sv && letter == 'X');
}

bool IsReset(const cPCLCOMMAND2& item) { return item.code != -1 && item.command.empty() && item.terminator == "E"sv; }

// The universal exit language command: a PJL job's bounds.
bool IsUel(const cPCLCOMMAND2& item) {
  return item.code != -1 && item.command == "%"sv && item.value == "-12345"sv && item.terminator == "X"sv;
}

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

// A run follows the one before it when the gap between them is less than this share of a blank: the
// positions are rounded to the device's dots and the advances are those of the face's family, so a gap of
// a blank measures somewhat less or more than one.
constexpr double kFollowShare = 0.4;
// A run that starts in the first half of the last one is printed over it (bold struck again a dot or two
// further, a correction); one that starts further on follows it: a face's letters are narrower or wider
// than its family's by up to a third.
constexpr double kOverlapShare = 0.5;

using cWIDTHS = std::array<uint16_t, 256>;

// A face's advance widths in thousandths of its height: the printable ASCII bytes, the Greek capitals from
// 0xC1 (0xD2 has none), the accented capitals, the narrow iota's forms, the no-break space, and every other
// byte (the small Greek letters).
struct cFACEWIDTHS {
  uint16_t ascii[95];
  uint16_t capitals[25];
  uint16_t accented, iota, noBreak, others;
};

// The widths by Windows-1253 byte.
cWIDTHS ByByte(const cFACEWIDTHS& face) {
  cWIDTHS w{};
  w.fill(face.others);
  for (int c = 32; c < 127; ++c) w[static_cast<std::size_t>(c)] = face.ascii[c - 32];
  for (int c = 0; c < 25; ++c) w[static_cast<std::size_t>(0xC1 + c)] = face.capitals[c];
  for (const int c : {0xA2, 0xB8, 0xB9, 0xBA, 0xBC, 0xBE, 0xBF}) w[static_cast<std::size_t>(c)] = face.accented;
  for (const int c : {0xC0, 0xDA, 0xDF, 0xE9, 0xFA}) w[static_cast<std::size_t>(c)] = face.iota;
  w[0xA0] = face.noBreak;
  w[0x97] = 1000;  // the em dash
  return w;
}

// A common sans-serif face.
const cWIDTHS& SansWidths() {
  static const cWIDTHS widths = ByByte({
      {278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // blank to /
       556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0 to ?
       1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
       667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
       333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
       556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584},       // p to ~
      {667, 667, 552, 668, 667, 611, 722, 778, 278, 667, 668, 833, 722, 650, 778, 722, 667, 556, 618, 611, 667,
       798, 667, 835, 748},
      700, 222, 278, 556});
  return widths;
}

// A common serif face: narrower figures (500) and blanks (250).
const cWIDTHS& SerifWidths() {
  static const cWIDTHS widths = ByByte({
      {250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278,   // blank to /
       500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,   // 0 to ?
       921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,   // @ to O
       556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,   // P to _
       333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,   // ` to o
       500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541},       // p to ~
      {722, 667, 578, 682, 611, 611, 722, 722, 333, 722, 698, 889, 722, 643, 722, 722, 556, 500, 582, 611, 722,
       765, 722, 789, 758},
      722, 278, 250, 500});
  return widths;
}

// The family of a typeface number (its value apart from the vendor's thousands of 4096), as far as its
// advances go; faces of other families are not measured.
enum class eFAMILY : uint8_t { kOther, kSans, kSerif, kFixed };

eFAMILY FamilyOf(int32_t typeface) {
  if (typeface < 0) return eFAMILY::kOther;
  switch (typeface % 4096) {
    case 0: case 3: case 6: return eFAMILY::kFixed;    // line printer, Courier, Letter Gothic
    case 5: case 517: return eFAMILY::kSerif;          // the Times faces
    case 4: case 52: case 218: return eFAMILY::kSans;  // Helvetica, Univers, Arial
    default: return eFAMILY::kOther;
  }
}

// A font as the job selects it, as far as its advances go. What the job has not set is the printer's own
// (its panel or PJL may have changed it); a font chosen by its number (ESC(#X, how drivers select fonts
// they download) has the characteristics of that font.
struct cFONTSPEC {
  int32_t id = -1;
  int32_t typeface = -1;
  int32_t spacing = -1;  // 0 fixed, 1 proportional
  double pitch = 0;      // characters per inch
  double height = 0;     // points
  auto operator<=>(const cFONTSPEC&) const = default;
};

// The primary and the secondary font, and which of them prints (SO the secondary, SI the primary).
struct cFONTS {
  cFONTSPEC primary, secondary;
  bool shifted = false;

  const cFONTSPEC& Active() const { return shifted ? secondary : primary; }
  // Follows a font command; true when the item was one.
  bool After(const cPCLCOMMAND2& item) {
    if (item.code == -1) return false;
    const std::string& cmd = item.command;
    if (item.terminator.empty()) {
      if (cmd != "Unknown command #14"sv && cmd != "Unknown command #15"sv) return false;
      shifted = cmd.back() == '4';
      return true;
    }
    const char letter = item.terminator[0];
    if (cmd.empty()) {
      if (letter != 'E') return false;
      *this = {};
      return true;
    }
    if (cmd == "&k"sv && letter == 'S') {
      const int32_t mode = CInt32(item.value);
      if (mode == 0 || mode == 2 || mode == 4) primary.pitch = mode == 0 ? 10 : mode == 2 ? 16.67 : 12;
      return true;
    }
    if (cmd != "("sv && cmd != ")"sv && cmd != "(s"sv && cmd != ")s"sv) return false;
    cFONTSPEC& font = cmd[0] == '(' ? primary : secondary;
    if (cmd.size() == 1) {
      // A symbol set leaves the advances; a number or the default font replaces the characteristics.
      if (letter == 'X') font = cFONTSPEC{CInt32(item.value)};
      else if (letter == '@' && CInt32(item.value) == 3) font = {};
      return true;
    }
    if (letter == 'W') return false;  // a font or glyph download
    const double v = ValueNumber(item.value);
    font.id = -1;
    if (letter == 'P') font.spacing = v != 0 ? 1 : 0;
    else if (letter == 'H' && v >= 0.1) font.pitch = v;
    else if (letter == 'V' && v >= 0.25) font.height = v;
    else if (letter == 'T') font.typeface = CInt32(item.value);
    return true;
  }
};

// How wide a font prints, in decipoints: a fixed advance, or a family's widths at a scale. Unknown when
// the scale is 0.
struct cMETRICS {
  const cWIDTHS* widths = nullptr;
  double scale = 0;

  bool Known() const { return scale > 0; }
  double Advance(unsigned char c) const { return widths == nullptr ? scale : (*widths)[c] * scale; }
  double Blank() const { return Advance(' '); }
  int64_t Width(std::string_view text) const {
    double width = 0;
    for (const char c : text) width += Advance(static_cast<unsigned char>(c));
    return static_cast<int64_t>(std::min(width + 0.5, static_cast<double>(kLimitAmount)));
  }
};

// A font's advances as the driver's own positions show them: where glyphs are placed one by one, a digit
// advances as far as the next glyph's start (or a blank further), a comma or point about half as far in a
// proportional face and as far in a fixed one.
struct cLEARNED {
  double digit = 0;
  double separatorShare = 0;
};

// The distances, in decipoints, from a glyph placed on its own to the next one placed on its line in the
// same font, after digits and after separators. Bounded: a job's first steps tell its fonts.
struct cGLYPHSTEPS {
  static constexpr std::size_t kMost = 1024;
  std::vector<float> digit, separator;
};
constexpr std::size_t kMostFontsLearned = 64;
// Steps shorter than this (1/90 inch) are reprints of a glyph shifted for bold, not advances.
constexpr double kShortestStep = 8;

// The mean of the values close to the lower quartile (most steps are a glyph's own advance; a blank makes
// some longer, a field far away some much longer), and how many there are.
std::pair<double, std::size_t> CommonStep(std::vector<float>& values) {
  if (values.empty()) return {0, 0};
  std::sort(values.begin(), values.end());
  const double seed = values[values.size() / 4];
  double sum = 0;
  std::size_t count = 0;
  for (const float v : values)
    if (v >= seed * 0.85 && v <= seed * 1.15) sum += v, ++count;
  return {count == 0 ? 0 : sum / static_cast<double>(count), count};
}

// The advances steps show: at least three digit steps alike and comma steps in a face's proportion to them.
std::optional<cLEARNED> Learn(cGLYPHSTEPS& steps) {
  const auto [digit, digits] = CommonStep(steps.digit);
  const auto [separator, separators] = CommonStep(steps.separator);
  if (digits < 3 || separators < 1) return std::nullopt;
  const double share = separator / digit;
  if (share < 0.3 || share > 1.15) return std::nullopt;
  return cLEARNED{digit, share};
}

// The advances of a font: what its positions showed, else its pitch or its family's widths at its height.
cMETRICS MetricsOf(const cFONTSPEC& font, const cLEARNED* learned) {
  const eFAMILY family = FamilyOf(font.typeface);
  const cWIDTHS& table = family == eFAMILY::kSerif ? SerifWidths() : SansWidths();
  if (learned != nullptr) {
    if (learned->separatorShare > 0.8) return {nullptr, learned->digit};
    return {&table, learned->digit / table['0']};
  }
  if (font.id >= 0) return {};
  if (font.spacing != 1 && font.pitch > 0) return {nullptr, kDecipointsPerInch / font.pitch};
  // A point is ten decipoints: a width of w thousandths of the height is w * height / 100 decipoints.
  if (font.spacing == 1 && font.height > 0 && (family == eFAMILY::kSans || family == eFAMILY::kSerif))
    return {&table, font.height / 100};
  return {};
}

// What the layout needs to know of the whole job before it starts: the most runs and run bytes of one
// page, the advances of the fonts whose glyphs the driver placed one by one, and whether the data ends
// before the job does (the reason; empty when it is whole).
struct cJOBFACTS {
  std::size_t mostRuns = 0;
  std::size_t mostBytes = 0;
  std::map<cFONTSPEC, cLEARNED> learned;
  std::string cut;

  cMETRICS Metrics(const cFONTSPEC& font) const {
    const auto it = learned.find(font);
    return MetricsOf(font, it == learned.end() ? nullptr : &it->second);
  }
};

bool IsFigureByte(char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.'; }

// A PJL line's command word after "@PJL", upper case.
std::string PjlCommand(std::string_view line) {
  std::size_t i = 4;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string word;
  for (; i < line.size() && std::isalpha(static_cast<unsigned char>(line[i])) != 0; ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  return word;
}

cJOBFACTS JobFacts(std::string_view data) {
  cJOBFACTS facts;
  std::size_t runs = 0, bytes = 0;
  const ePCLSET set = ePCLSET::kBytes;  // the letters do not matter here
  cPOSTEXT cursor;
  cFONTS fonts;
  std::map<cFONTSPEC, cGLYPHSTEPS> steps;
  // The run before, when it was one glyph placed where a position put it.
  struct {
    int32_t page = 0, y = 0, x = 0;
    char glyph = 0;
    cFONTSPEC font;
  } lastGlyph;
  bool placed = false;
  // How the job ends: the tail of its last text run while no control byte, reset or UEL follows it, and
  // whether a position came after it; its PJL jobs and UELs.
  std::string lastText;
  bool escapeAfterText = false, positionAfterText = false;
  int64_t pjlJobs = 0;
  bool any = false, opensWithUel = false, afterUel = false;
  int64_t uels = 0;
  const cDATAEND end = ParseWith(data, set, [&](cPCLCOMMAND2&& item) {
    fonts.After(item);
    const int32_t page = cursor.page, x = cursor.x, y = cursor.y;
    const bool text = cursor.Apply(item);
    const bool uel = IsUel(item);
    if (!any) opensWithUel = uel;
    any = true;
    if (uel) ++uels, afterUel = false;
    else if (text || !item.terminator.empty()) afterUel = true;
    if (!text) {
      if (item.terminator.empty() || IsReset(item) || uel) lastText.clear();
      escapeAfterText = true;
      if (MovesCursor(item)) positionAfterText = true;
      if (cursor.page != page) runs = bytes = 0, lastGlyph = {};
      // A run placed by a position along the line, not moved to by a relative move, a carriage return, a
      // backspace or a tab.
      if (!item.terminator.empty()) {
        if (PlacesAlongLine(item)) placed = true;
        else if (MovesCursor(item) && !MovesDownOnly(item)) placed = false;
      } else if (item.command != "LINE_FEED"sv && item.command != "PAGE_EJECT"sv) {
        placed = false;
      }
      return;
    }
    ++runs;
    bytes += item.command.size();
    facts.mostRuns = std::max(facts.mostRuns, runs);
    facts.mostBytes = std::max(facts.mostBytes, bytes);
    constexpr std::size_t kTail = 24;  // enough to show a figure cut short
    lastText.assign(item.command, item.command.size() > kTail ? item.command.size() - kTail : 0);
    escapeAfterText = positionAfterText = false;
    const bool glyph = placed && item.command.size() == 1;
    const cFONTSPEC& font = fonts.Active();
    if (glyph && lastGlyph.glyph != 0 && lastGlyph.page == page && lastGlyph.y == y && lastGlyph.font == font &&
        x - static_cast<double>(lastGlyph.x) >= kShortestStep) {
      const auto it = steps.size() < kMostFontsLearned ? steps.try_emplace(font).first : steps.find(font);
      if (it != steps.end()) {
        const char c = lastGlyph.glyph;
        std::vector<float>& to = c >= '0' && c <= '9' ? it->second.digit : it->second.separator;
        if ((c >= '0' && c <= '9') || c == ',' || c == '.')
          if (to.size() < cGLYPHSTEPS::kMost) to.push_back(static_cast<float>(x - static_cast<double>(lastGlyph.x)));
      }
    }
    lastGlyph = {page, y, x, glyph ? item.command[0] : '\0', font};
    placed = false;
  }, [&](std::string_view line) {
    const std::string command = PjlCommand(line);
    if (command == "JOB") ++pjlJobs;
    else if (command == "EOJ") --pjlJobs;
  });
  for (auto& [font, found] : steps)
    if (const std::optional<cLEARNED> learned = Learn(found)) facts.learned.emplace(font, *learned);
  // A job cut before its end (a capture read while the spooler still wrote it) would read as whole, its last
  // figure cut short.
  const std::string cutShort = ": the job is cut short";
  if (end.how == eDATAEND::kInEscape) {
    facts.cut = "the print data ends inside the escape sequence at byte " + std::to_string(end.at) + cutShort;
  } else if (end.how == eDATAEND::kInTransfer) {
    facts.cut = "the print data ends inside the " + std::to_string(end.count) + " data bytes of the command at byte " +
                std::to_string(end.at) + cutShort;
  } else if (end.how == eDATAEND::kInMacro) {
    facts.cut = "the print data ends inside the macro definition that starts at byte " + std::to_string(end.at) +
                cutShort;
  } else if (end.how == eDATAEND::kInDrawing) {
    facts.cut = "the print data ends inside the HP-GL/2 drawing that starts at byte " + std::to_string(end.at) +
                ", with no return to PCL" + cutShort;
  } else if (end.how == eDATAEND::kReplays) {
    facts.cut = "the job's macros would be replayed more than " + std::to_string(kMaxTextGrowth) +
                " times its size: the job is damaged";
  } else if (!lastText.empty() && IsFigureByte(lastText.back())) {
    // A figure with nothing after it, or only the position of a glyph or word that never came (a font
    // change after it alone ends no job, but nor does it tell the figure whole).
    std::size_t from = lastText.size();
    while (from > 0 && IsFigureByte(lastText[from - 1])) --from;
    const std::string figure = "the figure \"" + lastText.substr(from) + "\"";
    if (positionAfterText)
      facts.cut = "the print data ends with a position after " + figure + " and nothing placed at it" + cutShort;
    else if (!escapeAfterText)
      facts.cut = "the print data ends in " + figure + " with nothing after it" + cutShort;
  } else if (pjlJobs > 0) {
    facts.cut = "the PJL job (@PJL JOB) has no @PJL EOJ" + cutShort;
  } else if (opensWithUel && (uels < 2 || afterUel)) {
    facts.cut = "the job opened by a UEL (ESC%-12345X) does not close with one" + cutShort;
  }
  return facts;
}

// Where each run starts, in print order: at its x after a positioning command, else after the run before
// it (a font change, bold or underline between two runs does not move the cursor back, nor does a move up
// or down alone); a tab goes to the next stop, a backspace one character back, a relative move along the
// line as far from the last run's end as it says. A pushed position keeps where the next run would go, and
// its pop brings that back. Items are applied as they are parsed: a large job never holds its command list.
// Each page goes to onPage (its runs sorted) once its last run is placed; false from onPage stops the layout.
template <class Page>
bool LayOut(std::string_view data, const cJOBFACTS& facts, Page onPage) {
  const auto columnOf = [](int32_t x) { return std::clamp<int64_t>(x / kColumn, 0, kMaxColumn); };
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
  cFONTS fonts;
  cMETRICS metrics = facts.Metrics(fonts.Active());
  std::optional<int64_t> next;
  std::vector<std::optional<int64_t>> pushed;
  // Relative moves along the line in a row count together before they become columns.
  int64_t shift = 0;
  // The run placed last, where it starts and how wide it is in decipoints (as the font in force prints
  // it), and a blank of that font: drivers that space text themselves put every glyph (or every word) at
  // its own x, closer together than the columns of this conversion; a run placed right after the last one
  // on its line follows it.
  struct {
    int32_t page = 0, y = 0;
    int64_t x = 0, column = 0, length = 0, width = 0;
    double blank = 0;
    bool known = true;  // the width was measured with the font's advances, not guessed from its columns
    bool any = false;
  } last;
  const auto placedColumn = [&](int32_t page, int32_t y, int32_t x) -> int64_t {
    if (!last.any || last.page != page || last.y != y || x < last.x) return columnOf(x);
    // A glyph printed again where the last one starts (bold) goes over it.
    if (x == last.x) return last.column;
    const int64_t end = last.column + last.length;
    // The advances are not known: a run in the last one's first column is printed over it (bold shifted by
    // a dot), any other stands apart from it, as another field would.
    if (!last.known) return columnOf(x) == last.column ? last.column : std::max(columnOf(x), end + 1);
    // Less than a blank of the font between them: the same word; a blank or more: at its own column, yet
    // never closer than one blank after the last run (a number one blank after another stays apart). A run
    // that starts well inside the last one is printed over it.
    const double gap = static_cast<double>(x) - static_cast<double>(last.x + last.width);
    if (gap < -kOverlapShare * static_cast<double>(last.width)) return columnOf(x);
    if (gap < kFollowShare * last.blank) return end;
    return std::max(columnOf(x), end + 1);
  };
  const auto settle = [&] {
    if (next && shift != 0) next = std::clamp<int64_t>(*next + shift / kColumn, 0, std::max(*next, kMaxColumn));
    shift = 0;
  };
  ParseWith(data, set, [&](cPCLCOMMAND2&& item) {
    set = SetAfter(item, set);
    if (fonts.After(item)) metrics = facts.Metrics(fonts.Active());
    if (!going) return;
    const int32_t page = cursor.page, x = cursor.x, y = cursor.y;
    const bool anyPushed = !cursor.Stack.empty();
    const bool run = cursor.Apply(item);
    if (cursor.page != page) endPage();
    if (run) {
      settle();
      const auto length = static_cast<int64_t>(item.command.size());
      const int64_t column = next ? *next : placedColumn(page, y, x);
      // Where the run starts: its own x when it was placed, else after the run before it.
      const bool continues = last.any && last.page == page && last.y == y && column == last.column + last.length;
      const int64_t start = !next ? int64_t{x} : continues ? last.x + last.width : column * kColumn;
      // Measured with the font when its advances are known: its own x, or the end of a run so measured.
      const bool known = metrics.Known() && (!next || (continues && last.known));
      const int64_t width = known ? metrics.Width(item.command) : length * kColumn;
      last = {page, y, std::clamp(start, -kLimitAmount, kLimitAmount), column, length,
              std::clamp<int64_t>(width, 0, kLimitAmount), metrics.Blank(), known, true};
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
    } else if (item.command == "PAGE_EJECT"sv || IsReset(item)) {
      shift = 0;
      next.reset();
      if (IsReset(item)) pushed.clear();
    } else if (item.command == "BACK_SPACE"sv) {
      settle();
      if (next) next = std::max<int64_t>(0, *next - 1);
    } else if (item.command == "Unknown command #9"sv) {
      settle();
      const int64_t from = next.value_or(columnOf(x));
      next = std::max(from, std::min<int64_t>((from / kTabStop + 1) * kTabStop, kMaxColumn));
    } else if (item.command == "&f"sv && item.terminator == "S"sv) {
      settle();
      if (item.value != "1"sv) {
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
        const bool columns = item.command == "&a"sv && item.terminator == "C"sv;
        if (columns && !next) next = columnOf(x);
        const int64_t units = columns ? CInt32(item.value) * kColumn : int64_t{cursor.x} - x;
        shift = std::clamp<int64_t>(shift + units, -kLimitAmount, kLimitAmount);
      } else {
        shift = 0;
        next.reset();
      }
    }
  }, [](std::string_view) {});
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
  if (!facts.cut.empty()) {
    if (error != nullptr) *error = facts.cut;
    return false;
  }
  // Damaged data must not fill memory and disk: the text may hold at most this many bytes.
  const uint64_t limit = static_cast<uint64_t>(data.size()) * kMaxTextGrowth + kTextAllowance;
  bool written = true;
  std::string line;
  // Each page after the first starts with a form feed: the pages stay the job's pages, and what is read
  // from the bottom of the last page is read from the page the job printed last.
  bool firstPage = true;
  const auto writePage = [&](const cLAYOUT& layout) {
    const auto sameLine = [](const cRUNAT& a, const cRUNAT& b) { return a.y == b.y; };
    const std::vector<cRUNAT>& runs = layout.runs;
    const bool feed = !std::exchange(firstPage, false);
    if (feed) ++size;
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
    if (feed && !write(std::string_view("\f"))) return written = false;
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
  return LayOut(data, facts, writePage) && written;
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

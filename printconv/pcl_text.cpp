#include "printconv/pcl_text.h"

#include <algorithm>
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

// The Greek symbol set flag after an item: "(" selects it with 12G and deselects it with anything else.
bool GreekAfter(const cPCLCOMMAND2& item, bool greek) {
  return item.command == "(" ? item.value == "12" && item.terminator == "G" : greek;
}

// The parser proper: hands every item to add in data order; greek is the flag as add keeps it.
template <class Add>
void ParseWith(std::string_view data, const bool& greek, Add add);

}  // namespace

void cPCLVECTOR::Add(cPCLCOMMAND2 item) {
  Greek = GreekAfter(item, Greek);
  Items.push_back(std::move(item));
}

unsigned char PclGreekByteToCp1253(unsigned char b) {
  // The Greek symbol set is code page 737: the same letters and signs as a DOS 737 job.
  char c = static_cast<char>(b);
  if (b >= 128) Dos737ToCp1253(&c, 1);
  return static_cast<unsigned char>(c);
}

void ParsePcl(std::string_view data, cPCLVECTOR& out) {
  ParseWith(data, out.Greek, [&out](cPCLCOMMAND2&& item) { out.Add(std::move(item)); });
}

namespace {

template <class Add>
void ParseWith(std::string_view data, const bool& greek, Add add) {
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
      pending += static_cast<char>(greek ? PclGreekByteToCp1253(b) : b);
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
  const bool greek = false;  // the letters do not matter here
  ParseWith(data, greek, [&](cPCLCOMMAND2&& item) {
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
  bool greek = false;
  std::optional<int64_t> next;
  std::vector<std::optional<int64_t>> pushed;
  // Relative moves along the line in a row count together before they become columns.
  int64_t shift = 0;
  // The run placed last: drivers that space text themselves put every glyph at its own x, closer together
  // than the columns of this conversion; a run placed just right of the last one on its line follows it.
  struct {
    int32_t page = 0, y = 0;
    int64_t x = 0, column = 0, length = 0;
    bool any = false;
  } last;
  const auto placedColumn = [&](int32_t page, int32_t y, int32_t x) -> int64_t {
    if (last.any && last.page == page && last.y == y && x > last.x &&
        int64_t{x} - last.x < (last.length + 1) * divisor)
      return last.column + last.length;
    return columnOf(x);
  };
  const auto settle = [&] {
    if (next && shift != 0) next = std::clamp<int64_t>(*next + shift / divisor, 0, std::max(*next, kMaxColumn));
    shift = 0;
  };
  ParseWith(data, greek, [&](cPCLCOMMAND2&& item) {
    greek = GreekAfter(item, greek);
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
                                      column == last.column + last.length ? last.x + last.length * divisor
                                                                          : column * divisor;
      last = {page, y, std::clamp(start, -kLimitAmount, kLimitAmount), column, length, true};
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

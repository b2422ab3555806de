#include "printconv/pcl_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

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
  for (std::size_t p = 0; p < size;) {
    const unsigned char b = at(p);
    const auto code = static_cast<int32_t>(std::min<std::size_t>(p, static_cast<std::size_t>(kMax32)));
    if (b == 27) {
      flush();
      std::size_t i = p + 1;
      if (i >= size) break;
      const unsigned char c = at(i);
      if (c >= '0' && c <= '~') {
        add(cPCLCOMMAND2{code, {}, {}, std::string(1, static_cast<char>(c))});
        p = i + 1;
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
        } else if (v >= '-' && v <= '9') {
          value += static_cast<char>(v);
        }
      }
      p = i;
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
    } else if (b != ' ' && size - p >= 4 && data.compare(p, 4, "@PJL") == 0) {
      // Drivers end PJL lines with CR LF or with LF alone; either ends the line.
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
  if (cmd == "LINE_FEED") return Move(y, Product(VMI, 15), true), false;
  if (cmd == "CARRIAGE_RETURN") return x = 0, false;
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

// What the line builder needs of a job, in print order: each text run at the cursor, and the cursor
// events that decide where a run starts when no position is given for it. Repeated events of one kind
// are held as one with a count.
struct cPLACED {
  enum class Kind : uint8_t { Run, Moved, Tab, Back, Shift };
  Kind kind = Kind::Run;
  int32_t page = 0;
  int32_t x = 0;
  int32_t y = 0;
  int64_t amount = 0;  // Tab, Back: how many; Shift: units moved right (negative: left)
  std::string text;
};

// A positioning command: the next run starts where it says, not after the run before.
bool MovesCursor(const cPCLCOMMAND2& item) {
  const std::string& cmd = item.command;
  if (cmd == "PAGE_EJECT" || cmd == "LINE_FEED" || cmd == "CARRIAGE_RETURN") return true;
  if (item.terminator.empty()) return false;
  const char letter = item.terminator[0];
  if (cmd == "&a") return letter == 'C' || letter == 'H' || letter == 'R' || letter == 'V';
  if (cmd == "*p") return letter == 'X' || letter == 'Y';
  return cmd == "&f" && letter == 'S' && item.value == "1";
}

// The runs and cursor events of a job, and the units per inch in force at its end.
// Items are applied as they are parsed: a large job never holds its whole command list.
std::vector<cPLACED> PlaceRuns(std::string_view data, int32_t& unitsPerInch) {
  cPOSTEXT cursor;
  std::vector<cPLACED> placed;
  bool greek = false;
  const auto event = [&](cPLACED::Kind kind, int64_t amount) {
    if (!placed.empty() && placed.back().kind == kind && kind != cPLACED::Kind::Run) {
      placed.back().amount = std::clamp<int64_t>(placed.back().amount + amount, -kLimitAmount, kLimitAmount);
      return;
    }
    placed.push_back({kind, cursor.page, cursor.x, cursor.y, amount, {}});
  };
  ParseWith(data, greek, [&](cPCLCOMMAND2&& item) {
    greek = GreekAfter(item, greek);
    const int32_t page = cursor.page, x = cursor.x, y = cursor.y;
    if (cursor.Apply(item)) {
      placed.push_back({cPLACED::Kind::Run, cursor.page, cursor.x, cursor.y, 0, std::move(item.command)});
    } else if (item.command == "BACK_SPACE") {
      event(cPLACED::Kind::Back, 1);
    } else if (item.command == "Unknown command #9") {
      event(cPLACED::Kind::Tab, 1);
    } else if (MovesCursor(item)) {
      // A relative move along the line keeps the run's place on it; any other move starts afresh.
      const bool alongLine = page == cursor.page && y == cursor.y && !item.value.empty() &&
                             (item.value[0] == '+' || item.value[0] == '-') && item.command != "CARRIAGE_RETURN";
      if (alongLine) event(cPLACED::Kind::Shift, int64_t{cursor.x} - x);
      else event(cPLACED::Kind::Moved, 0);
    }
  });
  unitsPerInch = cursor.UnitsPerInch;
  return placed;
}

}  // namespace

bool PclToText(std::string_view data, std::string& text, std::string* error) {
  text.clear();
  int32_t unitsPerInch = 300;
  std::vector<cPLACED> placed = PlaceRuns(data, unitsPerInch);
  int64_t divisor = static_cast<int64_t>(unitsPerInch * 0.05 + 0.5);
  if (divisor < 1) {
    // Fewer than 10 units per inch: columns would divide by zero.
    WriteLog("ConvertPclToText: units per inch " + std::to_string(unitsPerInch) +
             " give a column divisor below 1; 1 is used");
    divisor = 1;
  }
  const auto columnOf = [divisor](int32_t x) { return std::clamp<int64_t>(x / divisor, 0, kMaxColumn); };
  // Where each run starts, in print order: at its x after a positioning command, else after the run
  // before it (a font change, bold or underline between two runs does not move the cursor back); a tab
  // goes to the next stop, a backspace one character back.
  std::vector<cPTSTR> runs;
  std::optional<int64_t> next;
  for (cPLACED& p : placed) {
    switch (p.kind) {
      case cPLACED::Kind::Moved:
        next.reset();
        break;
      case cPLACED::Kind::Tab: {
        const int64_t from = next.value_or(columnOf(p.x));
        next = std::max(from, std::min<int64_t>((from / kTabStop + p.amount) * kTabStop, kMaxColumn));
        break;
      }
      case cPLACED::Kind::Back:
        if (next) next = std::max<int64_t>(0, *next - p.amount);
        break;
      case cPLACED::Kind::Shift:
        if (next) next = std::clamp<int64_t>(*next + p.amount / divisor, 0, std::max(*next, kMaxColumn));
        break;
      case cPLACED::Kind::Run: {
        const int64_t column = next.value_or(columnOf(p.x));
        next = column + static_cast<int64_t>(p.text.size());
        // The run keeps its column in place of its x from here on.
        runs.push_back({p.page, Clamp32(column), p.y, std::move(p.text)});
        break;
      }
    }
  }
  placed.clear();
  placed.shrink_to_fit();
  // Runs at the same page, y and column keep the order in which they were printed.
  std::stable_sort(runs.begin(), runs.end(), [](const cPTSTR& a, const cPTSTR& b) {
    return a.page != b.page ? a.page < b.page : a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  // Lines by (page, y): a y of any size stays on its own page.
  std::map<std::pair<int32_t, int32_t>, std::string> lines;
  // Damaged data must not fill memory and disk: the text may hold at most this many bytes.
  const uint64_t limit = static_cast<uint64_t>(data.size()) * kMaxTextGrowth + kTextAllowance;
  uint64_t size = 0;
  for (cPTSTR& run : runs) {
    std::string& line = lines[{run.page, run.y}];
    if (line.empty()) size += 2;
    // A run that starts inside the line's text (after a move back) is written over it; one further right
    // is padded to its column.
    const auto column = static_cast<std::size_t>(run.x);
    const std::size_t before = line.size();
    if (line.size() < column) line.append(column - line.size(), ' ');
    line.replace(column, std::min(run.text.size(), line.size() - column), run.text);
    size += line.size() - before;
    if (size > limit) {
      if (error != nullptr)
        *error = "the text would be more than " + std::to_string(kMaxTextGrowth) + " times the " +
                 std::to_string(data.size()) + " bytes of print data";
      return false;
    }
    std::string().swap(run.text);
  }
  text.reserve(static_cast<std::size_t>(size));
  for (const auto& [key, line] : lines) text.append(line).append("\r\n");
  return true;
}

bool ConvertPclToText(const std::string& source, const std::string& target, std::string* error) {
  std::string data;
  int code = 0;
  if (!platform::ReadWholeFile(source, data, &code)) {
    if (error != nullptr) *error = std::strerror(code);
    return false;
  }
  std::string text;
  std::string why;
  if (!PclToText(data, text, &why)) {
    if (error != nullptr) *error = "ConvertPclToText: " + source + ": " + why;
    return false;
  }
  std::ofstream out;
  if (!OpenNewFile(target, out)) {
    if (error != nullptr) *error = "Open file " + target + " for writing error " + std::to_string(errno) + "l";
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out.fail()) {
    const int code = errno;
    // A cut text would read as a whole document.
    DropPartialText(target);
    if (error != nullptr) *error = "Write file " + target + " error " + std::to_string(code) + "l";
    return false;
  }
  return true;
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

#include "printconv/escp_prefilter.h"

#include <algorithm>

namespace {

// The widest line a horizontal skip may reach: more columns than any ESC/P carriage prints.
constexpr std::size_t kLineWidth = 255;
constexpr char kEsc = '\x1b';
constexpr char kGs = '\x1d';
constexpr std::size_t kNone = std::string_view::npos;

int AtLeastOne(double value) {
  const int k = static_cast<int>(value);
  return k == 0 ? 1 : k;
}

unsigned Byte(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }
uint64_t Word(std::string_view data, std::size_t at) { return Byte(data, at) + 256u * Byte(data, at + 1); }

// The parameter bytes of ESC/P commands that take a fixed number of them (ESC C: see Command).
int FixedParameters(unsigned char command) {
  switch (command) {
    case '!': case '-': case 'W': case 'w': case '3': case 'A': case '+': case 'j': case 'N': case 'l':
    case 'Q': case 'U': case 'a': case 'r': case 'q': case ' ': case 's': case 0x19: case '%': case '/':
    case 't': case 'R': case 'x': case 'k': case 'p': case 'S': case 'I': case 'i':
      return 1;
    case 'c': case '?':
      return 2;
    case 'X':
      return 3;
    default:
      return -1;
  }
}

// The bytes a column of an ESC * image takes by its mode; 0 for a mode no printer defines.
uint64_t ColumnBytes(unsigned mode) {
  if (mode <= 7) return 1;
  if (mode >= 32 && mode <= 40) return 3;
  if (mode >= 64 && mode <= 73) return 6;
  return 0;
}

}  // namespace

void cESCPPREFILTER::Text(char c, std::string& out) {
  out += c;
  Count(c);
}

void cESCPPREFILTER::Count(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (c == '\r' || c == '\n') column_ = 0;
  else if ((b >= 32 || c == '\t') && !(options_.utf8 && (b & 0xC0) == 0x80)) ++column_;
}

std::size_t cESCPPREFILTER::Pending(std::string_view data, std::size_t at, std::string& out) {
  std::size_t i = at;
  while (i < data.size()) {
    const auto left = static_cast<uint64_t>(data.size() - i);
    if (pass_ > 0) {
      const auto n = static_cast<std::size_t>(std::min(pass_, left));
      out.append(data.substr(i, n));
      pass_ -= n;
      i += n;
    } else if (drop_ > 0 || literal_ > 0) {
      uint64_t& count = drop_ > 0 ? drop_ : literal_;
      const auto n = static_cast<std::size_t>(std::min(count, left));
      count -= n;
      i += n;
    } else if (repeat_) {
      repeat_ = false;
      ++i;
    } else if (rowBytes_ > 0) {
      // A run-length count: 0-127 literal bytes follow (one more than it), 128-255 one byte repeated.
      const unsigned count = Byte(data, i++);
      const uint64_t run = count < 128 ? count + 1 : 257 - count;
      if (count < 128) literal_ = run;
      else repeat_ = true;
      rowBytes_ -= std::min(run, rowBytes_);
    } else {
      break;
    }
  }
  return i - at;
}

std::size_t cESCPPREFILTER::Command(std::string_view data, std::size_t at, bool final, std::string& out) {
  // The command needs n bytes from at; without them it waits for more, or at the end stays as text.
  const auto have = [&](std::size_t n) { return data.size() - at >= n; };
  const std::size_t cut = final ? 0 : kNone;
  if (!have(2)) return cut;
  const auto command = static_cast<unsigned char>(data[at + 1]);
  const bool escp = options_.graphics;
  if (data[at] == kGs) {
    if (command == 'v') {
      if (!have(8)) return cut;
      const unsigned mode = Byte(data, at + 3);
      if (data[at + 2] != '0' || (mode > 3 && (mode < 48 || mode > 51))) return 0;
      drop_ = Word(data, at + 4) * Word(data, at + 6);
      return 8;
    }
    if ((command == '(' || command == '8') && (have(3) ? data[at + 2] == 'L' : !final)) {
      if (command == '(') {
        if (!have(5)) return cut;
        drop_ = Word(data, at + 3);
        return 5;
      }
      if (!have(7)) return cut;
      drop_ = Word(data, at + 3) + (Word(data, at + 5) << 16);
      return 7;
    }
    return 0;
  }
  switch (command) {
    case 'J': {
      if (!have(4)) return cut;
      out.append(static_cast<std::size_t>(AtLeastOne(Byte(data, at + 2) / 33.0 + 0.5)), '\n');
      column_ = 0;
      return 3;
    }
    case '\\': {
      if (!have(5)) return cut;
      // A skip goes no further than the line's width: damaged data must not make megabytes of blanks.
      const int room = static_cast<int>(kLineWidth - std::min(column_, kLineWidth));
      const int blanks = std::max(1, std::min(AtLeastOne(static_cast<double>(Word(data, at + 2)) / 12.0 + 0.5), room));
      out.append(static_cast<std::size_t>(blanks), ' ');
      column_ += static_cast<std::size_t>(blanks);
      return 4;
    }
    case '$': {
      if (!have(5)) return cut;
      // An absolute position in 1/60 inch: blanks up to its column of 10 to the inch, at least one (a move
      // back keeps the texts apart; a figure must not run into the one before it).
      const auto target = std::min(static_cast<std::size_t>(Word(data, at + 2) / 6), kLineWidth);
      const std::size_t blanks = target > column_ ? target - column_ : 1;
      out.append(blanks, ' ');
      column_ += blanks;
      return 4;
    }
    default:
      break;
  }
  if (options_.tabStops && (command == 'D' || command == 'B')) {
    // Up to 32 (16) column or line numbers ended by NUL; without its end the list stays to the clean-up.
    const std::size_t most = command == 'D' ? 32 : 16;
    if (!have(3)) return cut;
    const std::size_t end = data.substr(at + 2, most + 1).find('\0');
    if (end != kNone) return 2 + end + 1;
    return !final && data.size() - (at + 2) < most + 1 ? kNone : 0;
  }
  if (!escp) return 0;
  switch (command) {
    case '*': {
      if (!have(5)) return cut;
      const uint64_t bytes = ColumnBytes(Byte(data, at + 2));
      if (bytes == 0) return 0;
      drop_ = bytes * Word(data, at + 3);
      return 5;
    }
    case 'K': case 'L': case 'Y': case 'Z':
      if (!have(4)) return cut;
      drop_ = Word(data, at + 2);
      return 4;
    case '^':
      if (!have(5)) return cut;
      drop_ = 2 * Word(data, at + 3);
      return 5;
    case '.': {
      if (!have(8)) return cut;
      const unsigned compression = Byte(data, at + 2);
      const uint64_t bytes = Byte(data, at + 5) * ((Word(data, at + 6) + 7) / 8);
      if (compression == 0) drop_ = bytes;
      else if (compression == 1) rowBytes_ = bytes;
      else return 0;
      return 8;
    }
    case '(':
      // An extended command: its length follows its letter; it goes on as it is, its bytes unread.
      if (!have(5)) return cut;
      out.append(data.substr(at, 5));
      pass_ = Word(data, at + 3);
      return 5;
    case 'C': {
      if (!have(3)) return cut;
      const std::size_t n = data[at + 2] == '\0' ? 4 : 3;
      if (!have(n)) return cut;
      out.append(data.substr(at, n));
      return n;
    }
    default: {
      const int parameters = FixedParameters(command);
      if (parameters < 0) return 0;
      const auto n = static_cast<std::size_t>(2 + parameters);
      if (!have(n)) return cut;
      out.append(data.substr(at, n));
      return n;
    }
  }
}

void cESCPPREFILTER::Put(std::string_view data, bool final, std::string& out) {
  std::string joined;
  std::string_view work = data;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    carry_.clear();
    joined.append(data);
    work = joined;
  }
  const bool graphics = options_.graphics;
  for (std::size_t i = 0; i < work.size();) {
    if (pass_ > 0 || drop_ > 0 || literal_ > 0 || repeat_ || rowBytes_ > 0) {
      i += Pending(work, i, out);
      continue;
    }
    const char c = work[i];
    if (c == kEsc || (c == kGs && graphics)) {
      const std::size_t taken = Command(work, i, final, out);
      if (taken == kNone) {
        carry_.assign(work.substr(i));
        return;
      }
      if (taken > 0) {
        i += taken;
        continue;
      }
      Text(c, out);
      ++i;
      continue;
    }
    // The text up to the next command, in one piece.
    std::size_t j = i;
    while (j < work.size() && work[j] != kEsc && (work[j] != kGs || !graphics)) Count(work[j++]);
    out.append(work.substr(i, j - i));
    i = j;
  }
}

std::string EscpPreFilter(std::string_view data, cESCPOPTIONS options) {
  cESCPPREFILTER filter(options);
  std::string out;
  filter.Put(data, true, out);
  return out;
}

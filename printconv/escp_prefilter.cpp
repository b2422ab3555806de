#include "printconv/escp_prefilter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// The widest line a horizontal skip may reach: more columns than any ESC/P carriage prints.
constexpr std::size_t kLineWidth = 255;
constexpr char kEsc = '\x1b';
constexpr char kGs = '\x1d';
constexpr char kFs = '\x1c';
// The most data bytes a barcode ended by NUL (GS k m, m 0-6) holds before it.
constexpr std::size_t kBarcodeMost = 255;
// Blocks in which ShowsReceiptPrinter reads a job.
constexpr std::size_t kSniffBlock = 1 << 16;
constexpr std::size_t kNone = std::string_view::npos;
// Vertical distances are counted in 1/10800 inch: a whole number of every unit ESC/P printers move in.
constexpr int64_t kInch = 10800;
constexpr int64_t kFeedUnit = kInch / 180;  // ESC J n, ESC 3 n
constexpr int64_t kSixthInch = kInch / 6;   // the spacing a printer starts with
// Lines closer than this are no lines of text: a feed is counted in lines at least this far apart.
constexpr int64_t kClosestLines = kInch / 60;
// No form is longer: a move down past it is no line of the form.
constexpr int64_t kLongestPage = 22 * kInch;
// A tab goes to the next multiple of this before the job sets its own stops.
constexpr std::size_t kTabEvery = 8;

int AtLeastOne(double value) {
  const int k = static_cast<int>(value);
  return k == 0 ? 1 : k;
}

unsigned Byte(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }
uint64_t Word(std::string_view data, std::size_t at) { return Byte(data, at) + 256u * Byte(data, at + 1); }

// The parameter bytes of ESC/P commands that take a fixed number of them (ESC C: see Command); the
// commands without one are known too, so that their letter never counts as a column of text.
int FixedParameters(unsigned char command) {
  switch (command) {
    case '@': case 'E': case 'F': case 'G': case 'H': case '4': case '5': case 'P': case 'M': case 'g':
    case '0': case '1': case '2': case 'T': case '<': case '8': case '9': case 0x0e: case 0x0f:
      return 0;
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

// The most columns an ESC K, L, Y or Z image may have: the widest carriage (13.6 inches) at its density
// (60, 120, 120 and 240 dots an inch). A stated width beyond it is no image of an ESC/P printer.
uint64_t WidestImage(unsigned char command) {
  switch (command) {
    case 'K': return 816;
    case 'Z': return 3264;
    default: return 1632;
  }
}

bool AsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The bytes a column of an ESC * image takes by its mode; 0 for a mode no printer defines.
uint64_t ColumnBytes(unsigned mode) {
  if (mode <= 7) return 1;
  if (mode >= 32 && mode <= 40) return 3;
  if (mode >= 64 && mode <= 73) return 6;
  return 0;
}

}  // namespace

void cESCPPREFILTER::Text(char c, std::string& out) {
  // Also a command's first byte left as text: a job's own definitions may know it with the byte after it.
  Flush(out);
  out += c;
  Count(c);
}

void cESCPPREFILTER::Flush(std::string& out) {
  out.append(owed_, ' ');
  owed_ = 0;
}

void cESCPPREFILTER::Blanks(std::size_t n) {
  owed_ += n;
  column_ += n;
}

void cESCPPREFILTER::BackTo(std::size_t target) {
  // The text of the line ends where the blanks owed begin: they can be taken back, the text cannot. A
  // move into the text leaves one blank after it, so that what follows never joins a figure there.
  const std::size_t written = column_ - owed_;
  owed_ = target > written ? target - written : written > 0 ? 1 : 0;
  column_ = written + owed_;
}

namespace {

// The spacing lines are counted in: the one in force, or the closest lines of text can be.
int64_t Counted(int64_t spacing) { return std::max(spacing, kClosestLines); }

// A byte that leaves ink on the paper (not a blank, not a control byte).
bool Prints(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 32 && b != 127;
}

}  // namespace

void cESCPPREFILTER::Feed(std::size_t lines, std::string& out) {
  Flush(out);
  out.append(lines, '\n');
  column_ = 0;
  const int64_t move = static_cast<int64_t>(lines) * Counted(spacing_);
  vpos_ += move;
  lineAt_ += move;
  lineHasText_ = false;
}

void cESCPPREFILTER::FeedBy(int64_t units, std::string& out) {
  if (units <= 0) return;
  vpos_ += units;
  // What is left of a line stays for the next feed; half a line or more makes one.
  const int64_t spacing = Counted(spacing_);
  const int64_t lines = (vpos_ - lineAt_ + spacing / 2) / spacing;
  if (lines <= 0) return;
  Flush(out);
  out.append(static_cast<std::size_t>(lines), '\n');
  lineAt_ += lines * spacing;
  column_ = 0;
  lineHasText_ = false;
}

void cESCPPREFILTER::Break(std::string& out) {
  // Blanks at a line's end are not written.
  owed_ = 0;
  if (cutPending_) {
    cutPending_ = false;
    out += '\f';
    ++cutPages_;
    vpos_ = lineAt_ = 0;
    column_ = 0;
  } else {
    // Text less than half a line below text: a line of its own, at the column the head stands at.
    out += '\n';
    lineAt_ += Counted(spacing_);
    owed_ = column_;
  }
  lineHasText_ = false;
}

void cESCPPREFILTER::Reset() {
  spacing_ = kSixthInch;
  unit_ = kInch / 360;
  tabStops_.clear();
  tabStopsSet_ = false;
  verticalStops_.clear();
  // The paper's place becomes the top of the form.
  vpos_ = lineAt_ = textAt_ = 0;
}

void cESCPPREFILTER::Tab() {
  std::size_t stop = (column_ / kTabEvery + 1) * kTabEvery;
  if (tabStopsSet_) {
    const auto next = std::upper_bound(tabStops_.begin(), tabStops_.end(), column_);
    // Past the last stop a tab does nothing.
    if (next == tabStops_.end()) return;
    stop = *next;
  }
  stop = std::min(stop, kLineWidth);
  if (stop > column_) Blanks(stop - column_);
}

void cESCPPREFILTER::VerticalTab(std::string& out) {
  const auto next = std::upper_bound(verticalStops_.begin(), verticalStops_.end(), vpos_);
  // No stop below: the next line.
  FeedBy(next == verticalStops_.end() ? Counted(spacing_) : *next - vpos_, out);
  column_ = 0;
  owed_ = 0;
}

void cESCPPREFILTER::Extended(char letter, std::string_view parameters, std::string& out) {
  if (letter == 'U') {
    // The unit: m/3600 inch, or (the long form) a vertical share of a base.
    if (parameters.size() == 1 && parameters[0] != 0) unit_ = 3 * static_cast<int64_t>(Byte(parameters, 0));
    if (parameters.size() == 5 && Byte(parameters, 1) != 0 && Word(parameters, 3) != 0)
      unit_ = std::max<int64_t>(1, kInch * Byte(parameters, 1) / static_cast<int64_t>(Word(parameters, 3)));
    return;
  }
  if (parameters.size() != 2) return;
  const auto m = static_cast<int64_t>(Word(parameters, 0));
  if (letter == 'V') {
    // To a place from the top of the form: up is no line of text.
    const int64_t to = m * unit_;
    if (to > vpos_ && to <= kLongestPage) FeedBy(to - vpos_, out);
  } else {
    const int64_t by = static_cast<int16_t>(static_cast<uint16_t>(m)) * unit_;
    if (by > 0 && by <= kLongestPage) FeedBy(by, out);
  }
}

void cESCPPREFILTER::Count(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (c == '\n') {
    column_ = 0;
    const int64_t spacing = Counted(spacing_);
    vpos_ += spacing;
    lineAt_ += spacing;
    lineHasText_ = false;
  } else if (c == '\f') {
    column_ = 0;
    vpos_ = lineAt_ = 0;
    lineHasText_ = false;
  } else if (c == '\r') {
    column_ = 0;
  } else if ((b >= 32 || c == '\t') && !(options_.utf8 && (b & 0xC0) == 0x80)) {
    ++column_;
  }
  if (Prints(c)) {
    lineHasText_ = true;
    textAt_ = vpos_;
  }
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
    } else if (characters_ > 0) {
      // A user character: its width in columns, then its pattern of so many bytes a column.
      drop_ = characterBytes_ * Byte(data, i++);
      --characters_;
    } else if (images_ > 0) {
      // An NV image: its width in bytes and height in units of 8 dots, then 8 bytes for each pair.
      head_ += data[i++];
      if (head_.size() == 4) {
        drop_ = 8 * Word(head_, 0) * Word(head_, 2);
        head_.clear();
        --images_;
      }
    } else {
      break;
    }
  }
  return i - at;
}

std::size_t cESCPPREFILTER::ReceiptCommand(std::string_view data, std::size_t at, bool final) {
  const auto have = [&](std::size_t n) { return data.size() - at >= n; };
  const std::size_t cut = final ? 0 : kNone;
  if (!have(2)) return cut;
  const auto command = static_cast<unsigned char>(data[at + 1]);
  // A function of its own length (GS ( k, the QR code; GS ( L, graphics; FS ( ...): pL pH and that many bytes.
  const auto lengthPrefixed = [&]() -> std::size_t {
    if (!have(3)) return cut;
    if (!AsciiLetter(static_cast<unsigned char>(data[at + 2]))) return 0;
    if (!have(5)) return cut;
    drop_ = Word(data, at + 3);
    return 5;
  };
  std::size_t n = 0;
  if (data[at] == kFs) {
    switch (command) {
      case '&': case '.': n = 2; break;                         // Kanji mode on, off
      case '!': case '-': case 'C': case 'W': n = 3; break;     // Kanji print modes, code system, size
      case 'p': case 'S': n = 4; break;                         // NV logo, Kanji spacing
      case '(': n = lengthPrefixed(); break;
      case 'q':  // NV images: their number, then each one's size and data
        if (!have(3)) return cut;
        images_ = Byte(data, at + 2);
        head_.clear();
        receipt_ = true;
        return 3;
      default: return 0;
    }
  } else {
    switch (command) {
      case ':': n = 2; break;  // macro definition
      // character size, reverse, HRI position, HRI font, barcode height and width, status, smoothing,
      // colour, printer ID, head control, page mode direction, response, print downloaded image
      case '!': case 'B': case 'H': case 'f': case 'h': case 'w': case 'a': case 'b': case 'r': case 'I':
      case 'E': case 'T': case 'j': case '/':
        n = 3;
        break;
      // page mode vertical positions, left margin, print area width, motion units
      case '$': case '\\': case 'L': case 'W': case 'P':
        n = 4;
        break;
      case '^': n = 5; break;  // execute macro
      case 'V': {  // cut; the forms with a feed take one byte more
        if (!have(3)) return cut;
        const unsigned m = Byte(data, at + 2);
        n = m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104 ? 4 : 3;
        if (have(n)) cutPending_ = true;
        break;
      }
      case 'Q': {  // variable-height bit image: x bytes by y dots
        if (!have(3)) return cut;
        if (data[at + 2] != '0') return 0;
        if (!have(8)) return cut;
        drop_ = Word(data, at + 4) * Word(data, at + 6);
        n = 8;
        break;
      }
      case 'k': {  // barcode: ended by NUL (m 0-6) or its length first (m 65-79)
        if (!have(3)) return cut;
        const unsigned m = Byte(data, at + 2);
        if (m <= 6) {
          const std::size_t end = data.substr(at + 3, kBarcodeMost + 1).find('\0');
          if (end != kNone) {
            n = 3 + end + 1;
            break;
          }
          return !final && data.size() - (at + 3) < kBarcodeMost + 1 ? kNone : 0;
        }
        if (m < 65 || m > 79) return 0;
        if (!have(4)) return cut;
        drop_ = Byte(data, at + 3);
        n = 4;
        break;
      }
      case '*': {  // downloaded bit image: x by y, 8 bytes a unit
        if (!have(4)) return cut;
        drop_ = 8ull * Byte(data, at + 2) * Byte(data, at + 3);
        n = 4;
        break;
      }
      case 'v': {
        if (!have(8)) return cut;
        const unsigned mode = Byte(data, at + 3);
        if (data[at + 2] != '0' || (mode > 3 && (mode < 48 || mode > 51))) return 0;
        drop_ = Word(data, at + 4) * Word(data, at + 6);
        n = 8;
        break;
      }
      case '(':
        n = lengthPrefixed();
        break;
      case '8': {
        if (!have(3)) return cut;
        if (data[at + 2] != 'L') return 0;
        if (!have(7)) return cut;
        drop_ = Word(data, at + 3) + (Word(data, at + 5) << 16);
        n = 7;
        break;
      }
      default:
        return 0;
    }
  }
  if (n == 0 || n == kNone) return n;
  if (!have(n)) {
    drop_ = 0;
    return cut;
  }
  receipt_ = true;
  return n;
}

std::size_t cESCPPREFILTER::ReceiptEsc(std::string_view data, std::size_t at, bool final, std::string& out) {
  const auto have = [&](std::size_t n) { return data.size() - at >= n; };
  const std::size_t cut = final ? 0 : kNone;
  std::size_t n = 0;
  switch (static_cast<unsigned char>(data[at + 1])) {
    case 'L': case 'S': n = 2; break;  // page mode, standard mode
    case 'i': case 'm':                // cuts
      cutPending_ = true;
      return 2;
    case '&': {  // user characters c1 to c2, y bytes a column: each its width and pattern
      if (!have(5)) return cut;
      const unsigned y = Byte(data, at + 2), first = Byte(data, at + 3), last = Byte(data, at + 4);
      if (y == 0 || y > 6 || first < 32 || first > last) return 0;
      characters_ = last - first + 1;
      characterBytes_ = y;
      return 5;
    }
    // emphasis, double strike, font, page direction, rotation, peripheral, user characters, status
    case 'E': case 'G': case 'M': case 'T': case 'V': case '=': case '?': case 'u': case 'v': n = 3; break;
    case 'e':  // prints the line and feeds back: the line ends there
      if (!have(3)) return cut;
      Feed(1, out);
      return 3;
    case 'p': n = 5; break;    // drawer kick: m t1 t2
    case 'W': n = 10; break;   // page mode print area: eight bytes
    case '(': {                // a function of its own length
      if (!have(5)) return cut;
      drop_ = Word(data, at + 3);
      return 5;
    }
    default: return 0;
  }
  return have(n) ? n : cut;
}

std::size_t cESCPPREFILTER::Command(std::string_view data, std::size_t at, bool final, std::string& out) {
  // The command needs n bytes from at; without them it waits for more, or at the end stays as text.
  const auto have = [&](std::size_t n) { return data.size() - at >= n; };
  const std::size_t cut = final ? 0 : kNone;
  if (!have(2)) return cut;
  const auto command = static_cast<unsigned char>(data[at + 1]);
  const bool escp = options_.graphics;
  if (data[at] != kEsc) return ReceiptCommand(data, at, final);
  if (escp && receipt_)
    if (const std::size_t n = ReceiptEsc(data, at, final, out); n != 0) return n;
  switch (command) {
    case 'J': {
      if (!have(4)) return cut;
      // n/180 inch, in lines of the spacing in force; ESC J 0 ends the line as a receipt printer prints it.
      const unsigned n = Byte(data, at + 2);
      if (n == 0) Feed(1, out);
      else FeedBy(n * kFeedUnit, out);
      return 3;
    }
    case '\\': {
      if (!have(5)) return cut;
      // A signed move: from 32768 on it goes back (right alignment: to the edge, then back by the width).
      const uint64_t move = Word(data, at + 2);
      if (move >= 0x8000) {
        const auto back = static_cast<std::size_t>(static_cast<double>(0x10000 - move) / 12.0 + 0.5);
        if (back > 0) BackTo(column_ > back ? column_ - back : 0);
        return 4;
      }
      // A skip goes no further than the line's width: damaged data must not make megabytes of blanks.
      const int room = static_cast<int>(kLineWidth - std::min(column_, kLineWidth));
      const int blanks = std::max(1, std::min(AtLeastOne(static_cast<double>(move) / 12.0 + 0.5), room));
      Blanks(static_cast<std::size_t>(blanks));
      return 4;
    }
    case '$': {
      if (!have(5)) return cut;
      // An absolute position in 1/60 inch: blanks up to its column of 10 to the inch; back over blanks
      // to it, and at or before the line's text one blank after that (a figure must not run into the
      // one before it).
      const auto target = std::min(static_cast<std::size_t>(Word(data, at + 2) / 6), kLineWidth);
      if (target > column_) Blanks(target - column_);
      else if (target > column_ - owed_) BackTo(target);
      else if (owed_ == 0) Blanks(1);
      else BackTo(target);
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
    if (end == kNone) return !final && data.size() - (at + 2) < most + 1 ? kNone : 0;
    // The stops, ascending; a number not above the one before ends the list.
    const std::string_view list = data.substr(at + 2, end);
    if (command == 'D') {
      tabStops_.clear();
      tabStopsSet_ = true;
      for (const char c : list) {
        const auto column = static_cast<std::size_t>(static_cast<unsigned char>(c));
        if (!tabStops_.empty() && column <= tabStops_.back()) break;
        tabStops_.push_back(column);
      }
    } else {
      // Lines of the spacing in force, from the top of the form.
      verticalStops_.clear();
      for (const char c : list) {
        const int64_t stop = static_cast<unsigned char>(c) * spacing_;
        if (!verticalStops_.empty() && stop <= verticalStops_.back()) break;
        verticalStops_.push_back(stop);
      }
    }
    return 2 + end + 1;
  }
  if (!escp) return 0;
  switch (command) {
    case 'd':  // a receipt printer's feed of n lines (ESC/P has no ESC d)
      if (!have(3)) return cut;
      Feed(std::max<std::size_t>(1, Byte(data, at + 2)), out);
      return 3;
    case '{':  // a receipt printer's upside-down printing, n (ESC/P has no ESC {)
      return have(3) ? 3 : cut;
    case '*': {
      if (!have(5)) return cut;
      const uint64_t bytes = ColumnBytes(Byte(data, at + 2));
      if (bytes == 0) return 0;
      drop_ = bytes * Word(data, at + 3);
      return 5;
    }
    case 'K': case 'L': case 'Y': case 'Z': {
      if (!have(4)) return cut;
      const uint64_t columns = Word(data, at + 2);
      if (columns <= WidestImage(command)) {
        drop_ = columns;
        return 4;
      }
      // No carriage prints it: a receipt printer's page mode (ESC L, no parameter), whose next command
      // would otherwise be read as the width of an image that swallows the receipt.
      if (command != 'L') return 0;
      receipt_ = true;
      return 2;
    }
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
      // An extended command: its length follows its letter. A barcode goes with its data; the others go
      // on as they are, their bytes unread.
      if (!have(5)) return cut;
      if (data[at + 2] == 'B') {
        drop_ = Word(data, at + 3);
        return 5;
      }
      // The unit and the moves down are read (the moves become line feeds, when asked).
      if (const char letter = data[at + 2]; letter == 'U' || (options_.tabStops && (letter == 'V' || letter == 'v'))) {
        const auto length = static_cast<std::size_t>(Word(data, at + 3));
        if (length <= 8) {
          if (!have(5 + length)) return cut;
          Extended(letter, data.substr(at + 5, length), out);
          if (letter == 'U') out.append(data.substr(at, 5 + length));
          return 5 + length;
        }
      }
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
      // What feeds are counted in, and what a reset brings back.
      const unsigned value = parameters > 0 ? Byte(data, at + 2) : 0;
      switch (command) {
        case '@': Reset(); break;
        case '0': spacing_ = kInch / 8; break;
        case '1': spacing_ = kInch * 7 / 72; break;
        case '2': spacing_ = kSixthInch; break;
        case '3': spacing_ = value * kFeedUnit; break;
        case 'A': spacing_ = value * (kInch / 60); break;
        case '+': spacing_ = value * (kInch / 360); break;
        default: break;
      }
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
  const bool tabs = options_.tabStops && options_.expandTabs;
  for (std::size_t i = 0; i < work.size();) {
    if (pass_ > 0 || drop_ > 0 || literal_ > 0 || repeat_ || rowBytes_ > 0 || characters_ > 0 || images_ > 0) {
      i += Pending(work, i, out);
      continue;
    }
    const bool verticalTabs = options_.tabStops && graphics && !receipt_;
    const char c = work[i];
    if (c == kEsc || ((c == kGs || c == kFs) && graphics)) {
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
    // A tab, a vertical tab, and the first byte that prints after a cut or below the line's text.
    if ((c == '\t' && tabs) || (c == '\v' && verticalTabs) || (Prints(c) && BreakPending())) {
      if (c == '\t') Tab();
      else if (c == '\v') VerticalTab(out);
      else Break(out);
      if (!Prints(c)) ++i;
      continue;
    }
    // The text up to the next command, in one piece; its blanks at the end are owed (a move back may
    // take them back).
    const bool breaking = BreakPending();
    std::size_t j = i;
    while (j < work.size() && work[j] != kEsc && ((work[j] != kGs && work[j] != kFs) || !graphics) &&
           !(work[j] == '\t' && tabs) && !(work[j] == '\v' && verticalTabs) && !(breaking && j > i && Prints(work[j])))
      Count(work[j++]);
    std::size_t blanks = 0;
    while (j - blanks > i && work[j - blanks - 1] == ' ') ++blanks;
    if (j - blanks > i) {
      Flush(out);
      out.append(work.substr(i, j - i - blanks));
    }
    owed_ += blanks;
    i = j;
  }
  if (final) Flush(out);
}

namespace {

// Whether bytes hold what a sign of a receipt printer starts with: GS, FS or ESC L (before is the byte
// before them, 0 at the start). Without one, no reading can show the job to be one.
bool MayShowReceiptPrinter(std::string_view bytes, char before) {
  if (bytes.find_first_of("\x1c\x1d") != std::string_view::npos) return true;
  if (before == kEsc && !bytes.empty() && bytes[0] == 'L') return true;
  return bytes.find("\x1bL") != std::string_view::npos;
}

}  // namespace

std::optional<bool> ShowsReceiptPrinter(int fd, cESCPOPTIONS options) {
  // A PCL job's commands are read as no receipt printer's.
  if (!options.graphics) return false;
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return std::nullopt;
  std::vector<char> block(kSniffBlock);
  const auto read = [&]() -> ssize_t {
    ssize_t got = 0;
    do got = ::read(fd, block.data(), block.size());
    while (got < 0 && errno == EINTR);
    return got;
  };
  // Most jobs hold no byte a sign starts with: they are not read command by command.
  for (char before = 0;;) {
    const ssize_t got = read();
    if (got <= 0) return got < 0 ? std::nullopt : std::optional<bool>(false);
    if (MayShowReceiptPrinter(std::string_view(block.data(), static_cast<std::size_t>(got)), before)) break;
    before = block[static_cast<std::size_t>(got) - 1];
  }
  if (::lseek(fd, start, SEEK_SET) != start) return std::nullopt;
  options.receipt = false;
  cESCPPREFILTER filter(options);
  std::string out;
  while (true) {
    const ssize_t got = read();
    if (got < 0) return std::nullopt;
    filter.Put(std::string_view(block.data(), static_cast<std::size_t>(got)), got == 0, out);
    out.clear();
    if (filter.Receipt()) return true;
    if (got == 0) return false;
  }
}

std::string EscpPreFilter(std::string_view data, cESCPOPTIONS options) {
  if (!options.receipt && options.graphics && MayShowReceiptPrinter(data, 0)) {
    cESCPPREFILTER sniff(options);
    std::string scratch;
    for (std::size_t at = 0; at < data.size() && !sniff.Receipt(); at += kSniffBlock) {
      sniff.Put(data.substr(at, kSniffBlock), at + kSniffBlock >= data.size(), scratch);
      scratch.clear();
    }
    options.receipt = sniff.Receipt();
  }
  cESCPPREFILTER filter(options);
  std::string out;
  filter.Put(data, true, out);
  return out;
}

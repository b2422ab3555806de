#include "printconv/escp_prefilter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

void cESCPPREFILTER::Feed(std::size_t lines, std::string& out) {
  Flush(out);
  out.append(lines, '\n');
  column_ = 0;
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
    case 'L': case 'S': case 'i': case 'm': n = 2; break;  // page mode, standard mode, cuts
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
      Feed(static_cast<std::size_t>(AtLeastOne(Byte(data, at + 2) / 33.0 + 0.5)), out);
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
    if (end != kNone) return 2 + end + 1;
    return !final && data.size() - (at + 2) < most + 1 ? kNone : 0;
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
    // The text up to the next command, in one piece; its blanks at the end are owed (a move back may
    // take them back).
    std::size_t j = i;
    while (j < work.size() && work[j] != kEsc && ((work[j] != kGs && work[j] != kFs) || !graphics)) Count(work[j++]);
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

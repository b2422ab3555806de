#include "printconv/strip_file.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "printconv/convert.h"
#include "printconv/esc_filter.h"
#include "printconv/escp_prefilter.h"
#include "printconv/esend_fields.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"

namespace {

// Bytes the clean text never holds: 0-8, 11, 14-25, 27-31, 127, 129-160, 173, 210 and 255.
struct RemovedBytes {
  bool table[256] = {};
  RemovedBytes() {
    for (int b = 0; b <= 8; ++b) table[b] = true;
    table[11] = true;
    for (int b = 14; b <= 25; ++b) table[b] = true;
    for (int b = 27; b <= 31; ++b) table[b] = true;
    table[127] = true;
    for (int b = 129; b <= 160; ++b) table[b] = true;
    table[173] = table[210] = table[255] = true;
  }
};

// What the end of a filtered text says of the ends-with-form-feed answer: a form feed after the last
// meaningful byte (true) or a meaningful byte after the last form feed (false); nothing when the text holds
// neither (blanks and line ends only, or no bytes), and the text before it decides.
std::optional<bool> FormFeedAtEnd(const std::string& text, const cTRANSINFO& trans) {
  for (std::size_t i = text.size(); i-- > 0;) {
    const auto c = static_cast<signed char>(text[i]);
    if (c <= 0 || c > static_cast<int>(trans.BLANK)) return false;
    if (c == static_cast<int>(trans.FF)) return true;
  }
  return std::nullopt;
}

void DropFront(std::string& text, std::string_view mark) {
  if (text.compare(0, mark.size(), mark) == 0) text.erase(0, mark.size());
}

// Whether the job's e-send profile takes the e-line's fields, from the text, apart at tabs: its tabs stay.
bool ELineOfTabs(const cEPAR& job) {
  const auto& profiles = Env().Conv.ESendProfiles;
  const auto it = profiles.find(job.Prd.EsProfile);
  if (it == profiles.end()) return false;
  const int32_t location = it->second.ESendLocation;
  const std::string& separator = it->second.ESendFieldSep;
  return (location == 1 || location == 2 || location == 3) &&
         (separator == "\\t" || (!separator.empty() && separator[0] == '\t'));
}

bool Fail(cEPAR& job, std::string& output, int32_t status, bool removeOutput) {
  job.Status = status;
  if (removeOutput && !output.empty()) platform::DeleteFile(output);
  output.clear();
  return false;
}

}  // namespace

std::string StripStatusText(int32_t status) {
  switch (status) {
    case kStripOk: return "the header block could not be written";
    case kStripNoEndsFF: return "no place for the ends-with-form-feed answer";
    case kStripNoSource: return "no print data file named";
    case kStripSourceMissing: return "the print data file does not exist";
    case kStripCopyFailed: return "no escape definitions, and the print data could not be copied";
    case kStripReadOrFilter: return "the print data could not be read, or the text not written";
    case kStripCreateFailed: return "the text file could not be created";
    case kStripEscMissing: return "the escape definitions file does not exist";
    default: return "status " + std::to_string(status);
  }
}

namespace {

// Maps every byte through the table, drops the bytes a clean text never holds and puts a CR in front of every
// LF that does not follow one: one pass in place, and a second from the back only when there are such LFs.
// With trim, the tabs and blanks in front of a line end go first, as TrimLineEnds takes them (by the
// unmapped bytes).
void MapAndClean(std::string& text, const unsigned char map[256], const cTRANSINFO* trim) {
  static const RemovedBytes removed;
  // One entry per input byte: its mapped value and what the pass must do with it (0: keep it, nothing more).
  enum : uint8_t { kRemoved = 1, kTrimmed = 2, kLineEnd = 4, kLF = 8 };
  struct Entry {
    unsigned char value;
    uint8_t flags;
  } table[256];
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = map[b];
    uint8_t flags = removed.table[c] ? kRemoved : c == '\n' ? kLF : 0;
    if (trim != nullptr && (b == trim->TAB || b == trim->BLANK)) flags |= kTrimmed;
    if (trim != nullptr && (b == trim->CR || b == trim->LF || b == trim->NL || b == trim->RS)) flags |= kLineEnd;
    table[b] = {c, flags};
  }
  std::size_t out = 0;
  std::size_t loneLF = 0;
  std::size_t runStart = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Entry e = table[static_cast<unsigned char>(text[i])];
    if (e.flags == 0) {
      inRun = false;
      text[out++] = static_cast<char>(e.value);
      continue;
    }
    if (e.flags & kTrimmed) {
      if (!inRun) runStart = out, inRun = true;
    } else {
      if (inRun && (e.flags & kLineEnd)) out = runStart;
      inRun = false;
    }
    if (e.flags & kRemoved) continue;
    if ((e.flags & kLF) && (out == 0 || text[out - 1] != '\r')) ++loneLF;
    text[out++] = static_cast<char>(e.value);
  }
  text.resize(out);
  if (loneLF == 0) return;
  text.resize(out + loneLF);
  std::size_t w = text.size();
  for (std::size_t r = out; r-- > 0;) {
    text[--w] = text[r];
    if (text[r] == '\n' && (r == 0 || text[r - 1] != '\r')) text[--w] = '\r';
  }
}

// The byte map of a single-byte code page selector, as ConvertFromPrinterCodePage applies it.
void FromPrinterMap(uint8_t codePage, unsigned char map[256]) {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  ConvertFromPrinterCodePage(bytes, codePage);
  for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(b)]);
}

// The en and em dash of Windows-1253.
constexpr unsigned char kEnDash = 0x96, kEmDash = 0x97;

}  // namespace

void DashesAndSpacesToAscii(std::string& text, uint8_t codePage) {
  // The minus sign, the dashes U+2010 to U+2015, the small and the full-width hyphen-minus; the figure,
  // punctuation, thin, hair, narrow no-break and medium spaces, which group a figure's thousands in some
  // locales (1 234,56) and which the code page would make "?" or "_" inside the figure.
  const auto minus = [](unsigned unit) {
    return unit == 0x2212 || (unit >= 0x2010 && unit <= 0x2015) || unit == 0xFE63 || unit == 0xFF0D;
  };
  const auto space = [](unsigned unit) { return (unit >= 0x2007 && unit <= 0x200A) || unit == 0x202F || unit == 0x205F; };
  if (codePage == kSelUtf8) {
    // In one pass in place: each sign of three bytes becomes one.
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
      const unsigned unit = (at(i) == 0xE2 || at(i) == 0xEF) && i + 2 < text.size() && (at(i + 1) & 0xC0) == 0x80 &&
                                    (at(i + 2) & 0xC0) == 0x80
                                ? (at(i) & 0x0Fu) << 12 | (at(i + 1) & 0x3Fu) << 6 | (at(i + 2) & 0x3Fu)
                                : 0;
      if (minus(unit) || space(unit)) {
        text[out++] = minus(unit) ? '-' : ' ';
        i += 2;
      } else {
        text[out++] = text[i];
      }
    }
    text.resize(out);
  } else if (codePage == kSelUtf16) {
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      const unsigned unit = static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8;
      if (minus(unit)) text[i] = '-', text[i + 1] = '\0';
      else if (space(unit)) text[i] = ' ', text[i + 1] = '\0';
    }
  } else {
    for (char& c : text)
      if (static_cast<unsigned char>(c) == kEnDash || static_cast<unsigned char>(c) == kEmDash) c = '-';
  }
}

cOVERPRINT MarkOverprints(std::string& text, const cEPAR& job, bool loneCRAsLineBreak, uint8_t mode) {
  cOVERPRINT marks;
  const bool ebcdic = mode == kSelEbcdic;
  // EBCDIC has a backspace and a line feed of its own.
  const char backspace = ebcdic ? '\x16' : '\b', lineFeed = ebcdic ? '\x25' : '\n';
  // Two byte values the text does not hold and no definition names, from the top down; in UTF-8 only
  // bytes that no character is written with.
  bool used[256] = {};
  for (const char c : text) used[static_cast<unsigned char>(c)] = true;
  const auto mark = [&used](const std::string& sequence) {
    for (const char c : sequence) used[static_cast<unsigned char>(c)] = true;
  };
  for (const std::string& sequence : job.Plain) mark(sequence);
  for (const EscPrm& definition : job.Counted) mark(definition.sequence);
  for (const EscPrm& definition : job.Delimited) mark(definition.sequence), used[definition.value & 0xFF] = true;
  const bool utf8 = mode == kSelUtf8;
  std::vector<unsigned char> free;
  for (int b = 255; b >= (utf8 ? 0xC0 : 128) && free.size() < 2; --b)
    if (!used[b] && (!utf8 || b >= 0xF8 || b <= 0xC1)) free.push_back(static_cast<unsigned char>(b));
  if (free.size() < 2 || (!used[static_cast<unsigned char>(backspace)] && (loneCRAsLineBreak || !used['\r'])))
    return marks;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == backspace) {
      text[i] = static_cast<char>(free[0]);
      any = true;
    } else if (!loneCRAsLineBreak && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != lineFeed)) {
      text[i] = static_cast<char>(free[1]);
      any = true;
    }
  }
  // A text without them is left to the filter as it is (no second copy to resolve them in).
  if (any) marks = {free[0], free[1], utf8, ebcdic};
  return marks;
}

namespace {

// The bytes of the character that starts at i: one, or in UTF-8 all of a whole character's bytes.
std::size_t CharacterBytes(const std::string& text, std::size_t i, bool utf8) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (!utf8 || lead < 0xC2 || lead > 0xF4) return 1;
  const std::size_t n = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

namespace {

// A place on a line: a byte, or in UTF-8 all of a character's bytes in one number, the first in the
// lowest byte (no byte after a character's first is 0, so its bytes end where the number's high bytes are).
uint32_t Pack(std::string_view bytes) {
  uint32_t packed = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) packed |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
  return packed;
}
void Unpack(uint32_t packed, std::string& out) {
  do {
    out += static_cast<char>(packed & 0xFF);
    packed >>= 8;
  } while (packed != 0);
}
void Unpack(char place, std::string& out) { out += place; }

// ResolveOverprints with the line held as Line: a std::string of single-byte places, or a vector of packed
// UTF-8 ones (a few bytes a place, not a view of the text for each: one line of overprinted text may be
// the whole job).
template <class Line>
void Resolve(std::string& text, const cOVERPRINT& marks) {
  using Place = typename Line::value_type;
  const auto place = [&](std::size_t i, std::size_t n) {
    if constexpr (sizeof(Place) == 1) return text[i];
    else return Pack(std::string_view(text).substr(i, n));
  };
  // The blank, the underline and the line ends of the text's code page.
  const Place blank = static_cast<Place>(marks.ebcdic ? '\x40' : ' ');
  const Place underline = static_cast<Place>(marks.ebcdic ? '\x6d' : '_');
  const char lineFeed = marks.ebcdic ? '\x25' : '\n', newLine = marks.ebcdic ? '\x15' : '\n';
  const auto ink = [&](Place c) { return c != blank && c != underline; };
  // A letter over another letter prints both on paper; read as text one of them would be lost.
  const auto fits = [&ink](const Line& line, std::size_t at, Place c) {
    return at >= line.size() || !ink(c) || !ink(line[at]) || line[at] == c;
  };
  const auto put = [&](Line& line, std::size_t at, Place c) {
    if (at >= line.size()) {
      line.resize(at, blank);
      line.push_back(c);
    } else if (ink(c) || line[at] == blank) {
      line[at] = c;
    }
  };
  const auto isMark = [&marks](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == marks.backspace || b == marks.carriageReturn;
  };
  const auto isEnd = [&](char c) { return c == lineFeed || c == newLine || c == '\r' || c == '\f'; };
  // Room the text's size: only what is written takes memory.
  std::string out;
  out.reserve(text.size());
  Line line;
  line.reserve(text.size());
  const auto flush = [&] {
    for (const Place c : line) Unpack(c, out);
    line.clear();
  };
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (isEnd(c)) {
      flush();
      out += c;
      column = 0;
      ++i;
    } else if (b == marks.backspace) {
      // Struck over the letter before it (bold, underline); a different letter follows it instead.
      ++i;
      if (column > 0 && i < text.size() && !isMark(text[i]) && !isEnd(text[i]) &&
          fits(line, column - 1, place(i, CharacterBytes(text, i, marks.utf8))))
        --column;
    } else if (b == marks.carriageReturn) {
      // The line printed again (bold, underline) stays one line; a line that differs is a line of its own.
      bool again = true;
      std::size_t k = i + 1;
      for (std::size_t at = 0; k < text.size() && !isEnd(text[k]) && !isMark(text[k]) && again; ++at) {
        const std::size_t n = CharacterBytes(text, k, marks.utf8);
        again = fits(line, at, place(k, n));
        k += n;
      }
      if (!again) {
        flush();
        out += '\r';
        out += lineFeed;
      }
      column = 0;
      ++i;
    } else {
      const std::size_t n = CharacterBytes(text, i, marks.utf8);
      put(line, column++, place(i, n));
      i += n;
    }
  }
  // The text is read: its memory goes before the last line is written out.
  std::string().swap(text);
  flush();
  text = std::move(out);
}

}  // namespace

void ResolveOverprints(std::string& text, const cOVERPRINT& marks) {
  if (marks.backspace == 0) return;
  if (marks.utf8) Resolve<std::vector<uint32_t>>(text, marks);
  else Resolve<std::string>(text, marks);
}

void CleanTextBytes(std::string& text) {
  static const auto identity = [] {
    std::array<unsigned char, 256> map{};
    for (int b = 0; b < 256; ++b) map[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
    return map;
  }();
  MapAndClean(text, identity.data(), nullptr);
}

namespace {

// CleanPrintText, with the form-feed answer of the text's end as FormFeedAtEnd gives it.
std::string CleanText(cEPAR& job, std::string text, bool loneCRAsLineBreak, uint8_t codePage,
                      std::optional<bool>& endsFF) {
  // UTF-16 text is made Windows-1253 first: the byte-wise control pass would delete every zero high byte
  // and leave pairs of unrelated bytes behind.
  uint8_t mode = codePage;
  if (codePage == kSelUtf16) {
    DashesAndSpacesToAscii(text, codePage);
    ConvertFromPrinterCodePage(text, codePage);
    mode = kSelWin1253;
  }
  if (mode == kSelUtf8) DashesAndSpacesToAscii(text, mode);
  // Backspaces and lone carriage returns print over the line (bold, underline): kept through the filter
  // under byte values of their own, then resolved on the filtered lines (in UTF-8 a character at a time).
  const cOVERPRINT marks = MarkOverprints(text, job, loneCRAsLineBreak, mode);
  text = FilterEscapes(std::move(text), job.Plain, job.Counted, job.Delimited, 0, true, loneCRAsLineBreak, mode);
  ResolveOverprints(text, marks);
  // Trimming takes only tabs and blanks, which never decide the form-feed answer: it can come first.
  endsFF = FormFeedAtEnd(text, job);
  if (mode == kSelUtf8) {
    TrimLineEnds(job, text);
    ConvertFromPrinterCodePage(text, mode);
    CleanTextBytes(text);
  } else {
    // A single-byte code page is a byte map: trimmed, mapped and cleaned in the same pass.
    unsigned char map[256];
    FromPrinterMap(mode, map);
    for (int b = 0; b < 256; ++b)
      if (map[b] == kEnDash || map[b] == kEmDash) map[b] = '-';
    MapAndClean(text, map, &job);
  }
  // The text is Windows-1253 bytes already; the system's 8-bit code page round trip changes nothing.
  return text;
}

// The clean-up of a text that comes a block at a time: the text is cut at line ends that no escape
// definition reaches across, and each piece is cleaned on its own and written, so that a long text (the
// skips of a pre-filtered job make many times its size) is never held whole. A piece ends after a line
// feed that no CR or LF follows (a run of them is read as a whole), that no byte a plain or counted
// definition starts with stands close before, and that is inside no sequence of a delimited one (found as
// the filter finds them; one ended by its terminator byte may reach anywhere, and the piece waits for it).
class cCLEANSTREAM {
 public:
  cCLEANSTREAM(cEPAR& job, bool loneCRAsLineBreak, uint8_t codePage, cWHOLEFILE& out)
      : job_(job), loneCR_(loneCRAsLineBreak), codePage_(codePage), out_(out) {
    std::size_t reach = 0;
    const auto starts = [this](const std::string& sequence) {
      if (!sequence.empty()) first_[static_cast<unsigned char>(sequence[0])] = true;
    };
    for (const std::string& sequence : job.Plain) starts(sequence), reach = std::max(reach, sequence.size());
    for (const EscPrm& d : job.Counted) {
      starts(d.sequence);
      reach = std::max(reach, d.sequence.size() + static_cast<std::size_t>(std::max(d.value, 0)));
    }
    // Twice the longest reach: a sequence removed may bring the next one's parameters closer.
    window_ = 2 * reach + 8;
  }

  // False when a write failed.
  bool Add(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() < kPiece) return written_;
    const std::size_t cut = Break();
    if (cut > 0) {
      std::string piece = pending_.substr(0, cut);
      pending_.erase(0, cut);
      searched_ = 0;
      Cut(cut);
      Clean(std::move(piece));
    }
    return written_;
  }

  bool Finish() {
    Clean(std::move(pending_));
    pending_.clear();
    return written_;
  }

  bool EndsFF() const { return endsFF_; }

 private:
  static constexpr std::size_t kPiece = 1 << 20;

  // Where the pending text may be cut (after a line feed), the last such place; 0 for none yet. Places
  // looked at before (all but the last, whose next byte may have come since) are not looked at again.
  std::size_t Break() {
    // The delimited definitions are followed once the text is long enough to be cut: a short job of a
    // large definitions file holds no record for each.
    if (!swept_) {
      swept_ = true;
      for (const EscPrm& d : job_.Delimited)
        if (!d.sequence.empty()) delimited_.emplace_back().definition = &d;
    }
    const std::size_t from = searched_ > 0 ? searched_ - 1 : 0;
    searched_ = pending_.size();
    for (cSWEEP& sweep : delimited_) Follow(sweep);
    for (std::size_t p = pending_.size() - 1; p-- > from;) {
      if (pending_[p] != '\n' || pending_[p + 1] == '\r' || pending_[p + 1] == '\n') continue;
      bool clear = true;
      for (std::size_t k = p + 1; k-- > 0 && p + 1 - k <= window_ && clear;)
        clear = !first_[static_cast<unsigned char>(pending_[k])];
      for (const cSWEEP& sweep : delimited_) clear = clear && !sweep.Inside(p + 1);
      if (clear) return p + 1;
    }
    return 0;
  }

  // Where the sequences of a delimited definition lie in the pending text, found as the escape filter
  // finds them (each search goes on where the last sequence ends): a sequence with its length byte and
  // check byte, or one up to its terminator byte. The last one may still be open: its end not come yet.
  struct cSWEEP {
    const EscPrm* definition = nullptr;            // of the job's, which outlive the stream
    std::size_t next = 0;                          // where the search goes on
    std::size_t open = std::string::npos;          // a sequence found whose end has not come
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end) of each one, in order

    // True when a cut before the byte at b would cut a sequence in two.
    bool Inside(std::size_t b) const {
      if (open != std::string::npos && open < b) return true;
      auto it = std::upper_bound(spans.begin(), spans.end(), b,
                                 [](std::size_t at, const auto& span) { return at < span.first + 1; });
      if (it == spans.begin()) return false;
      --it;
      return it->first < b && b < it->second;
    }
  };

  void Follow(cSWEEP& sweep) const {
    const std::string& sequence = sweep.definition->sequence;
    const char value = static_cast<char>(sweep.definition->value & 0xFF);
    const std::size_t n = sequence.size();
    while (true) {
      if (sweep.open == std::string::npos) {
        const std::size_t found = pending_.find(sequence, sweep.next);
        if (found == std::string::npos) {
          // A sequence that the next bytes complete starts no earlier than this.
          sweep.next = std::max(sweep.next, pending_.size() >= n ? pending_.size() - n + 1 : 0);
          return;
        }
        sweep.open = found;
        sweep.next = found + n;
      }
      const std::size_t at = sweep.open;
      if (sweep.definition->lengthPrefixed) {
        if (at + n + 2 > pending_.size()) return;
        if (pending_[at + n + 1] == value) {
          const std::size_t length = static_cast<unsigned char>(pending_[at + n]) + n;
          sweep.spans.push_back({at, at + length});
          sweep.next = at + length;
        } else {
          sweep.next = at + 1;
        }
      } else {
        const std::size_t end = pending_.find(value, sweep.next);
        if (end == std::string::npos) {
          sweep.next = pending_.size();
          return;
        }
        sweep.spans.push_back({at, end});
        sweep.next = end;
      }
      sweep.open = std::string::npos;
    }
  }

  // The pending text lost its first cut bytes (no sequence lay across them).
  void Cut(std::size_t cut) {
    for (cSWEEP& sweep : delimited_) {
      const auto kept = std::find_if(sweep.spans.begin(), sweep.spans.end(), [cut](const auto& span) { return span.second > cut; });
      sweep.spans.erase(sweep.spans.begin(), kept);
      for (auto& [start, end] : sweep.spans) start -= cut, end -= cut;
      if (sweep.open != std::string::npos) sweep.open -= cut;
      sweep.next = sweep.next >= cut ? sweep.next - cut : 0;
    }
  }

  void Clean(std::string piece) {
    if (first_piece_) {
      if (codePage_ == kSelUtf8) DropFront(piece, "\xEF\xBB\xBF");
      first_piece_ = false;
    }
    std::optional<bool> endsFF;
    const std::string clean = CleanText(job_, std::move(piece), loneCR_, codePage_, endsFF);
    if (endsFF) endsFF_ = *endsFF;
    if (written_) written_ = out_.Write(clean);
  }

  cEPAR& job_;
  bool loneCR_;
  uint8_t codePage_;
  cWHOLEFILE& out_;
  bool first_[256] = {};
  std::size_t window_ = 0;
  std::vector<cSWEEP> delimited_;
  bool swept_ = false;
  bool first_piece_ = true;
  bool endsFF_ = false;
  bool written_ = true;
  std::string pending_;
  std::size_t searched_ = 0;
};

// The source is read in blocks of this size.
constexpr std::size_t kReadBlock = 64 << 10;

// Fills the block from the descriptor, less only at the file's end; false with errno on a read error.
bool ReadBlock(int fd, std::vector<char>& block, std::size_t& got) {
  got = 0;
  while (got < block.size()) {
    const ssize_t n = ::read(fd, block.data() + got, block.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The job as it stands, copied whole under the target's name (never through a link there), a block at a
// time; the descriptor is back at the job's start after.
bool CopyOpened(int fd, const std::string& target) {
  cWHOLEFILE copy(target);
  if (!copy.Open()) return false;
  std::vector<char> block(kReadBlock);
  for (;;) {
    std::size_t got = 0;
    if (!ReadBlock(fd, block, got) || !copy.Write(std::string_view(block.data(), got))) return false;
    if (got < block.size()) break;
  }
  return copy.Commit() && ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

std::string CleanPrintText(cEPAR& job, std::string text, bool loneCRAsLineBreak, uint8_t codePage, bool& endsFF) {
  std::optional<bool> end;
  std::string clean = CleanText(job, std::move(text), loneCRAsLineBreak, codePage, end);
  endsFF = end.value_or(false);
  return clean;
}

bool StripFile(cEPAR& job, const std::string& source, std::string& output, bool loneCRAsLineBreak,
               uint8_t codePage, bool* endsFF, const std::string& escFile, std::string* why) {
  job.Status = kStripOk;
  job.SetControlBytes(codePage);
  job.Plain.clear();
  job.Counted.clear();
  job.Delimited.clear();
  if (endsFF == nullptr) return Fail(job, output, kStripNoEndsFF, false);
  if (source.empty()) return Fail(job, output, kStripNoSource, false);
  if (!platform::FileExists(source)) return Fail(job, output, kStripSourceMissing, false);
  if (!escFile.empty() && !platform::FileExists(escFile)) return Fail(job, output, kStripEscMissing, false);
  if (output.empty()) output = MakeTempFileName("txt");

  // The job's folder is others' to write: the job is opened once, following no link and waiting on no
  // FIFO, and all that is read of it is read through this descriptor.
  int openError = 0;
  const int fd = platform::OpenPlainFile(source, &openError);
  if (fd < 0) {
    if (why != nullptr) *why = source + ": " + platform::ReadErrorText(openError);
    return Fail(job, output, kStripReadOrFilter, true);
  }
  const struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
  } closeOnExit{fd};

  const bool definitions = LoadEscDefinitions(job, escFile);
  if (!definitions && !CopyOpened(fd, output)) return Fail(job, output, kStripCopyFailed, true);

  // EBCDIC (its own line feed) and UTF-16 (two bytes a character) are cleaned whole; the rest a piece at a
  // time as it is read.
  const bool whole = codePage == kSelUtf16 || codePage == kSelEbcdic;
  std::string text;
  if (whole && !ReadOpenedSized(fd, text)) return Fail(job, output, kStripReadOrFilter, true);
  // Feeds and moves along the line leave line ends and blanks on the page: removed with their parameters
  // they would join a quantity to its price (2 and 12,40 read 212,40); bit images and tab stops go with
  // their data, which would read as letters, line ends and pages. A job pre-filtered has none left.
  const bool preFilter = definitions && codePage != kSelUtf16;
  cESCPOPTIONS options;
  options.tabStops = true;
  // A tab is blanks up to its stop, as the paper shows it (a label before it of any length leaves the
  // figure after it in its column).
  options.expandTabs = !ELineOfTabs(job);
  options.utf8 = codePage == kSelUtf8;
  if (whole && preFilter) text = EscpPreFilter(text, options);
  // A receipt printer's job is read with its own commands' meanings, which it may show only at its end.
  if (!whole && preFilter) {
    const std::optional<bool> receipt = ShowsReceiptPrinter(fd, options);
    if (!receipt || ::lseek(fd, 0, SEEK_SET) != 0) return Fail(job, output, kStripReadOrFilter, true);
    options.receipt = *receipt;
  }
  if (codePage == kSelUtf16) DropFront(text, "\xFF\xFE");

  // The text takes the output's name only when it is whole: a run killed midway leaves no cut text.
  cWHOLEFILE out(output);
  if (!out.Open()) return Fail(job, output, kStripCreateFailed, true);

  const auto& headers = Env().Conv.HeaderLines;
  std::ostringstream header;
  if (auto it = headers.find(job.Prd.HeaderNo); it != headers.end() && !WriteCompanyMap(header, it->second)) {
    DropPartialText(output);
    return false;
  }
  const std::string headerBytes = std::move(header).str();
  job.Size = static_cast<int32_t>(headerBytes.size());

  bool written = out.Write(headerBytes);
  if (whole) {
    const std::string clean = CleanPrintText(job, std::move(text), loneCRAsLineBreak, codePage, *endsFF);
    written = written && out.Write(clean);
  } else {
    cCLEANSTREAM clean(job, loneCRAsLineBreak, codePage, out);
    cESCPPREFILTER filter(options);
    std::vector<char> block(kReadBlock);
    std::string filtered;
    bool final = false;
    while (written && !final) {
      std::size_t got = 0;
      if (!ReadBlock(fd, block, got)) return Fail(job, output, kStripReadOrFilter, true);
      final = got < block.size();
      const std::string_view bytes(block.data(), got);
      if (!preFilter) {
        written = clean.Add(bytes);
        continue;
      }
      filtered.clear();
      filter.Put(bytes, final, filtered);
      written = clean.Add(filtered);
    }
    written = written && clean.Finish();
    *endsFF = clean.EndsFF();
    if (filter.CutPages() > 0) job.ReceiptsCut = true;
  }
  if (!written || !out.Commit()) {
    job.Status = kStripReadOrFilter;
    // A text of an earlier run must not read as this one's.
    DropPartialText(output);
    return false;
  }
  return true;
}

#include "printconv/esc_filter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/process.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/special_folders.h"
#include "printconv/byte_finder.h"

namespace {

bool IsBlankOrControl(unsigned char c) { return c <= 0x20; }

// The class library's text-to-integer reading: optional sign, decimal digits or "$"/"0x" hexadecimal,
// nothing after them, within 32 bits.
bool ParseInt(std::string_view text, long long& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  value = negative ? -v : v;
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

int ParseIntDef(std::string_view text) {
  long long v = 0;
  return ParseInt(text, v) ? static_cast<int>(v) : 0;
}

enum class Kind { Invalid, Plain, Counted, Delimited };

Kind ParseChunk(std::string_view chunk, std::string& sequence, EscPrm& prm) {
  std::vector<std::string> tokens;
  SplitText(chunk, " \t\r\n", tokens);
  if (tokens.empty()) return Kind::Invalid;
  sequence.clear();
  for (const std::string& token : tokens) {
    const char first = token[0];
    if (first == '?' || first == '@' || first == '#') {
      const int n = ParseIntDef(std::string_view(token).substr(1));
      if (n <= 0) return Kind::Invalid;
      prm.sequence = sequence;
      prm.value = n;
      prm.lengthPrefixed = first != '#';
      return first == '?' ? Kind::Counted : Kind::Delimited;
    }
    long long byte = 0;
    if (!ParseInt(token, byte) || byte < 0 || byte > 255) return Kind::Invalid;
    sequence.push_back(static_cast<char>(byte));
  }
  return Kind::Plain;
}

// Sorts a list by a key, largest first, the order of equal keys kept: through a list of positions, put in
// place cycle by cycle, so that a file of a million definitions is not held twice while it is sorted.
template <class List, class Key>
void SortLargestFirst(List& list, Key key) {
  std::vector<uint32_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const long long ka = key(list[a]), kb = key(list[b]);
    return ka != kb ? ka > kb : a < b;
  });
  // Position i takes the element at order[i].
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    auto held = std::move(list[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      list[at] = std::move(list[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    list[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

// Counted and delimited definitions: longest reach first.
void SortPrm(EscPrmList& list) {
  SortLargestFirst(list, [](const EscPrm& d) { return static_cast<long long>(d.sequence.size()) + d.value; });
}

// Reads a definitions file as it comes, a block at a time: a large file is never held whole beside its
// definitions.
class cESCREADER {
 public:
  void Put(std::string_view bytes, bool final) {
    std::string joined;
    std::string_view content = bytes;
    if (!carry_.empty()) {
      joined = std::move(carry_);
      carry_.clear();
      joined.append(bytes);
      content = joined;
    }
    std::size_t pos = 0;
    // A chunk ends after its line end or at its 127th byte (a CR LF counts as one byte): one more byte than
    // that tells where it ends.
    while (pos < content.size() && (final || content.size() - pos > kEscChunkBytes + 1)) {
      std::size_t end = pos;
      std::size_t taken = 0;
      while (end < content.size() && taken < kEscChunkBytes) {
        ++taken;
        if (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') {
          end += 2;
          break;
        }
        if (content[end++] == '\n') break;
      }
      Chunk(content.substr(pos, end - pos));
      pos = end;
    }
    carry_.assign(content.substr(pos));
  }

  // The definitions read, sorted; false when there are none (the lists are then left alone).
  bool Take(EscPlainList& plain, EscPrmList& counted, EscPrmList& delimited) {
    SortLargestFirst(plain_, [](const std::string& d) { return static_cast<long long>(d.size()); });
    SortPrm(counted_);
    SortPrm(delimited_);
    if (plain_.empty() && counted_.empty() && delimited_.empty()) return false;
    plain = std::move(plain_);
    counted = std::move(counted_);
    delimited = std::move(delimited_);
    return true;
  }

 private:
  void Chunk(std::string_view chunk) {
    while (!chunk.empty() && IsBlankOrControl(static_cast<unsigned char>(chunk.front()))) chunk.remove_prefix(1);
    while (!chunk.empty() && IsBlankOrControl(static_cast<unsigned char>(chunk.back()))) chunk.remove_suffix(1);
    EscPrm prm;
    switch (ParseChunk(chunk, sequence_, prm)) {
      case Kind::Plain: plain_.push_back(sequence_); break;
      case Kind::Counted: counted_.push_back(std::move(prm)); break;
      case Kind::Delimited: delimited_.push_back(std::move(prm)); break;
      case Kind::Invalid: break;
    }
  }

  std::string carry_;
  std::string sequence_;
  EscPlainList plain_;
  EscPrmList counted_;
  EscPrmList delimited_;
};

// One left-to-right pass over a definition, in place. cut(data, match) gives the number of bytes to remove
// at match (the sequence included), or 0 when this occurrence stays. Removed bytes are dropped, or
// overwritten by as many fill bytes. After a cut the search goes on behind it, so bytes before a cut are
// never looked at again, as when each cut is made in a copy; the output never outgrows the input, so
// writing below the read position is safe.
template <class CutLength>
void SweepDefinition(std::string& data, std::string_view sequence, uint8_t fill, CutLength cut) {
  if (sequence.empty()) return;
  const std::string_view in(data);
  std::size_t pos = 0;
  std::size_t copied = 0;  // input bytes before this are done
  std::size_t written = 0;
  for (;;) {
    const std::size_t match = in.find(sequence, pos);
    if (match == std::string_view::npos) break;
    const std::size_t length = cut(in, match);
    if (length == 0) {
      pos = match + 1;
      continue;
    }
    const std::size_t removed = std::min(length, in.size() - match);
    if (written != copied) std::memmove(data.data() + written, data.data() + copied, match - copied);
    written += match - copied;
    if (fill != 0) {
      std::memset(data.data() + written, fill, removed);
      written += removed;
    }
    pos = copied = match + removed;
  }
  if (written == copied) return;
  std::memmove(data.data() + written, data.data() + copied, in.size() - copied);
  data.resize(written + in.size() - copied);
}

struct ControlValues {
  unsigned char cr, lf, tab, blank, ff, nl, rs, del;
};

ControlValues ControlsFor(uint8_t mode) {
  if (mode == kSelEbcdic) return {13, 37, 5, 64, 12, 21, 30, 7};
  return {13, 10, 9, 32, 12, 10, 10, 127};
}

// Deletes every plain definition in one pass, as the deletions one definition after the other would. That
// holds when every definition starts with a byte (a lead) that no definition holds further in, so that a
// match starts at a lead and holds no other (matches never overlap, and each lead goes to the first
// definition in list order that matches there), and when no deletion joins a kept lead to bytes that could
// complete a definition (a later sweep would take that). The second is checked in a read-only pass first;
// false, with the data untouched, when either does not hold.
bool DeletePlainAtOnce(std::string& data, const EscPlainList& plain) {
  bool lead[256] = {};
  std::size_t longest = 0;
  for (const std::string& def : plain) {
    if (def.empty()) continue;
    lead[static_cast<unsigned char>(def[0])] = true;
    longest = std::max(longest, def.size());
  }
  for (const std::string& def : plain)
    for (std::size_t k = 1; k < def.size(); ++k)
      if (lead[static_cast<unsigned char>(def[k])]) return false;
  const std::string_view in(data);
  const auto nextLead = [&](std::size_t from) {
    while (from < in.size() && !lead[static_cast<unsigned char>(in[from])]) ++from;
    return from;
  };
  // Length of the first definition that matches at a lead, 0 for none.
  const auto match = [&](std::size_t at) -> std::size_t {
    for (const std::string& def : plain)
      if (!def.empty() && in.compare(at, def.size(), def) == 0) return def.size();
    return 0;
  };
  std::size_t kept = std::string_view::npos;  // the last lead that stays
  for (std::size_t at = nextLead(0); at < in.size(); at = nextLead(at)) {
    const std::size_t length = match(at);
    if (length == 0) {
      kept = at++;
      continue;
    }
    if (kept != std::string_view::npos && at - kept < longest) {
      const std::string_view tail = in.substr(kept, at - kept);
      for (const std::string& def : plain)
        if (def.size() > tail.size() && def.compare(0, tail.size(), tail) == 0) return false;
    }
    at += length;
  }
  std::size_t copied = 0, written = 0;
  for (std::size_t at = nextLead(0); at < in.size(); at = nextLead(at)) {
    const std::size_t length = match(at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (written != copied) std::memmove(data.data() + written, data.data() + copied, at - copied);
    written += at - copied;
    at += length;
    copied = at;
  }
  if (written != copied) {
    std::memmove(data.data() + written, data.data() + copied, in.size() - copied);
    data.resize(written + in.size() - copied);
  }
  return true;
}

// The line-end steps, the lone-CR conversion, the control-byte pass and LF -> CR LF of FilterEscapes without a
// fill byte, in one pass; literal markers are left for the caller to turn into line breaks. A run of CR and
// LF bytes is rewritten as the pair replacements would leave it (they never reach across another byte, and
// the marker holds neither byte), with 'M' standing for a protected break; every break and every lone LF
// comes out as CR LF. The text is rewritten in place until a run grows past what was read (a lone LF);
// from there on it goes to a new buffer.
class LineEndPass {
 public:
  LineEndPass(const ControlValues& cv, bool dropLoneCR, bool loneCRAsLineBreak, uint8_t mode)
      : cv_(cv), dropLoneCR_(dropLoneCR), loneCR_(loneCRAsLineBreak) {
    crlf_[0] = static_cast<char>(cv.cr);
    crlf_[1] = static_cast<char>(cv.lf);
    for (int b = 0; b < 256; ++b) {
      bool stays = b >= cv.blank || b == cv.tab || b == cv.ff || b == cv.nl || b == cv.rs;
      if (b == cv.del) stays = false;
      kind_[b] = b == cv.cr || b == cv.lf ? kRun
                 : stays                  ? kCopy
                 : mode == kSelEbcdic && b == 0 ? kBlank
                                          : kDrop;
    }
  }

  std::string Run(std::string data) const {
    std::string out;
    bool inPlace = true;
    std::size_t w = 0;
    // Puts n bytes that stand for the input up to next; in place they must not pass it.
    const auto put = [&](const char* p, std::size_t n, std::size_t next) {
      if (inPlace && w + n > next) {
        out.reserve(data.size() + data.size() / 8 + n);
        out.assign(data.data(), w);
        inPlace = false;
      }
      if (!inPlace) {
        out.append(p, n);
        return;
      }
      if (p != data.data() + w) std::memmove(data.data() + w, p, n);
      w += n;
    };
    const std::string_view in(data);
    const char blank = static_cast<char>(cv_.blank);
    std::string rewritten;
    std::size_t i = 0;
    while (i < in.size()) {
      std::size_t j = i;
      while (j < in.size() && kind_[static_cast<unsigned char>(in[j])] == kCopy) ++j;
      if (j > i) put(in.data() + i, j - i, j);
      if (j == in.size()) break;
      i = j;
      switch (kind_[static_cast<unsigned char>(in[i])]) {
        case kBlank: put(&blank, 1, ++i); break;
        case kRun: {
          while (j < in.size() && kind_[static_cast<unsigned char>(in[j])] == kRun) ++j;
          const std::string_view run = in.substr(i, j - i);
          if (run == std::string_view(crlf_, 2)) {
            put(crlf_, 2, j);
          } else {
            Rewrite(run, rewritten);
            put(rewritten.data(), rewritten.size(), j);
          }
          i = j;
          break;
        }
        default: ++i; break;
      }
    }
    if (!inPlace) return out;
    data.resize(w);
    return data;
  }

 private:
  enum Kind : uint8_t { kCopy, kDrop, kBlank, kRun };

  void Rewrite(std::string_view run, std::string& out) const {
    const std::string_view pair(crlf_, 2);
    const std::string reversed{crlf_[1], crlf_[0]};
    std::string r(run);
    ReplaceAllInPlace(r, pair, "M");
    ReplaceAllInPlace(r, reversed, pair);
    ReplaceAllInPlace(r, pair, "M");
    if (loneCR_) ReplaceAllInPlace(r, pair.substr(0, 1), "M");
    out.clear();
    for (const char c : r) {
      if (c == 'M' || c == crlf_[1]) out.append(crlf_, 2);
      else if (!dropLoneCR_) out += c;
    }
  }

  ControlValues cv_;
  bool dropLoneCR_;
  bool loneCR_;
  char crlf_[2];
  Kind kind_[256];
};

}  // namespace

std::size_t FindFrom(std::string_view data, std::string_view what, std::size_t start) {
  if (what.empty()) return 0;
  const std::size_t from = start <= 1 ? 0 : start - 1;
  if (from >= data.size()) return 0;
  const std::size_t at = data.find(what, from);
  return at == std::string_view::npos ? 0 : at + 1;
}

void ReplaceAllInPlace(std::string& data, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = data.find(from);
  if (at == std::string::npos) return;
  if (to.size() <= from.size()) {
    std::size_t written = at;
    std::size_t read = at;
    while (at != std::string::npos) {
      if (written != read) std::memmove(data.data() + written, data.data() + read, at - read);
      written += at - read;
      std::memcpy(data.data() + written, to.data(), to.size());
      written += to.size();
      read = at + from.size();
      at = data.find(from, read);
    }
    std::memmove(data.data() + written, data.data() + read, data.size() - read);
    data.resize(written + data.size() - read);
    return;
  }
  std::size_t count = 0;
  for (std::size_t p = at; p != std::string::npos; p = data.find(from, p + from.size())) ++count;
  std::string out;
  out.reserve(data.size() + count * (to.size() - from.size()));
  std::size_t read = 0;
  for (; at != std::string::npos; at = data.find(from, read)) {
    out.append(data, read, at - read);
    out.append(to);
    read = at + from.size();
  }
  out.append(data, read, std::string::npos);
  data.swap(out);
}

std::string ReplaceAll(std::string_view data, std::string_view from, std::string_view to) {
  std::string out(data);
  ReplaceAllInPlace(out, from, to);
  return out;
}

void SplitText(std::string_view text, std::string_view delimiters, std::vector<std::string>& tokens, int maxCount) {
  tokens.clear();
  std::size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string_view::npos) {
    if (maxCount > 0 && static_cast<int>(tokens.size()) == maxCount - 1) {
      tokens.emplace_back(text.substr(pos));
      return;
    }
    const std::size_t end = text.find_first_of(delimiters, pos);
    tokens.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return;
    pos = text.find_first_not_of(delimiters, end);
  }
}

bool ParseEscDefinitions(std::string_view content, EscPlainList& plain, EscPrmList& counted,
                         EscPrmList& delimited) {
  cESCREADER reader;
  reader.Put(content, true);
  return reader.Take(plain, counted, delimited);
}

bool ReadEscFile(const std::string& fileName, EscPlainList& plain, EscPrmList& counted, EscPrmList& delimited) {
  if (fileName.empty() || !platform::FileExists(fileName)) return false;
  const int fd = platform::OpenPlainFile(fileName);
  if (fd < 0) return false;
  cESCREADER reader;
  std::vector<char> block(64 << 10);
  bool read = true;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read = false;
      break;
    }
    reader.Put(std::string_view(block.data(), static_cast<std::size_t>(got)), got == 0);
    if (got == 0) break;
  }
  ::close(fd);
  return read && reader.Take(plain, counted, delimited);
}

bool LoadEscDefinitions(cTRANSINFO& trans, const std::string& fileName) {
  return ReadEscFile(fileName, trans.Plain, trans.Counted, trans.Delimited);
}

std::string FilterEscapes(std::string data, const EscPlainList& plain, const EscPrmList& counted,
                          const EscPrmList& delimited, uint8_t fill, bool dropLoneCR, bool loneCRAsLineBreak,
                          uint8_t mode, std::deque<int>* crPositions) {
  const ControlValues cv = ControlsFor(mode);
  std::string marker(kLineBreakMarker);
  if (mode == kSelEbcdic || mode == kSelLatin1) ConvertPrinterCodePage(marker, mode);
  const std::string crlf{static_cast<char>(cv.cr), static_cast<char>(cv.lf)};
  const std::string lfcr{static_cast<char>(cv.lf), static_cast<char>(cv.cr)};

  for (const EscPrm& def : delimited) {
    const auto check = static_cast<unsigned char>(def.value & 0xFF);
    const std::size_t seqLen = def.sequence.size();
    ByteFinder terminators(data, static_cast<char>(check));
    SweepDefinition(data, def.sequence, fill, [&](std::string_view in, std::size_t match) -> std::size_t {
      const std::size_t after = match + seqLen;
      if (def.lengthPrefixed) {
        if (after + 1 >= in.size() || static_cast<unsigned char>(in[after + 1]) != check) return 0;
        return static_cast<unsigned char>(in[after]) + seqLen;
      }
      const std::size_t terminator = terminators.From(after);
      if (terminator == std::string_view::npos) return 0;
      return seqLen + (terminator - after);
    });
  }
  for (const EscPrm& def : counted) {
    const std::size_t length = def.sequence.size() + static_cast<std::size_t>(std::max(def.value, 0));
    SweepDefinition(data, def.sequence, fill, [&](std::string_view, std::size_t) { return length; });
  }
  // With a CR position list the definitions go one at a time, as the steps are written.
  if (fill != 0 || crPositions != nullptr || !DeletePlainAtOnce(data, plain))
    for (const std::string& sequence : plain)
      ReplaceAllInPlace(data, sequence, fill != 0 ? std::string(sequence.size(), static_cast<char>(fill)) : "");

  if (fill == 0 && crPositions == nullptr) {
    data = LineEndPass(cv, dropLoneCR, loneCRAsLineBreak, mode).Run(std::move(data));
    ReplaceAllInPlace(data, marker, crlf);
    return data;
  }
  ReplaceAllInPlace(data, crlf, marker);
  if (fill == 0) {
    ReplaceAllInPlace(data, lfcr, crlf);
    ReplaceAllInPlace(data, crlf, marker);
  }

  if (loneCRAsLineBreak) {
    if (crPositions != nullptr) {
      const std::string copy = ReplaceAll(data, marker, "==");
      for (std::size_t i = copy.size(); i-- > 0;)
        if (static_cast<unsigned char>(copy[i]) == cv.cr) crPositions->push_back(static_cast<int>(i + 1));
    }
    ReplaceAllInPlace(data, std::string(1, static_cast<char>(cv.cr)), marker);
  }

  std::size_t out = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    bool stays = b >= cv.blank || b == cv.tab || b == cv.lf || b == cv.ff || b == cv.cr || b == cv.nl || b == cv.rs;
    if (b == cv.del || (b == cv.cr && dropLoneCR)) stays = false;
    if (stays) {
      data[out++] = data[i];
    } else if (mode == kSelEbcdic && b == 0) {
      data[out++] = static_cast<char>(cv.blank);
    } else if (fill != 0) {
      data[out++] = static_cast<char>(fill);
    }
  }
  data.resize(out);

  if (fill == 0) ReplaceAllInPlace(data, std::string(1, static_cast<char>(cv.lf)), crlf);
  ReplaceAllInPlace(data, marker, crlf);
  return data;
}

uint8_t FindUnusedByte(std::string_view data) {
  bool seen[256] = {};
  for (const char c : data) seen[static_cast<unsigned char>(c)] = true;
  for (int b = 255; b >= 33; --b)
    if (!seen[b]) return static_cast<uint8_t>(b);
  return 0;
}

std::string FilterPrintFile(cTRANSINFO& trans, const std::string& source, std::string& outName,
                            const std::string& definitionFile, uint8_t& fill, uint8_t mode) {
  fill = 0;
  trans.Plain.clear();
  trans.Counted.clear();
  trans.Delimited.clear();
  if (source.empty() || !platform::FileExists(source)) return "";
  const std::string output = MakeTempFileName("txt");
  if (output.empty()) return "";
  const std::string definitions =
      definitionFile.empty() ? platform::ProgramFolder() + "/generic.esc" : definitionFile;
  if (!LoadEscDefinitions(trans, definitions)) {
    if (!platform::CopyFile(source, output, false)) {
      platform::DeleteFile(output);
      return "";
    }
    return output;
  }
  std::string data;
  if (!platform::ReadPlainFile(source, data)) {
    platform::DeleteFile(output);
    return "";
  }
  fill = FindUnusedByte(data);
  const std::string filtered =
      FilterEscapes(std::move(data), trans.Plain, trans.Counted, trans.Delimited, fill, false, false, mode);
  if (!platform::ReplaceFileAtomically(output, filtered, 0600)) {
    platform::DeleteFile(output);
    return "";
  }
  outName = output;
  return output;
}

void TrimLineEnds(const cTRANSINFO& trans, std::string& text) {
  std::size_t out = 0;
  std::size_t runStart = 0;  // start (in the output) of the pending tab/blank run
  bool inRun = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == trans.TAB || b == trans.BLANK) {
      if (!inRun) runStart = out, inRun = true;
      text[out++] = text[i];
      continue;
    }
    if (inRun && (b == trans.CR || b == trans.LF || b == trans.NL || b == trans.RS)) out = runStart;
    inRun = false;
    text[out++] = text[i];
  }
  text.resize(out);
}

std::string PlaceTextAtColumn(std::string_view line, int column, std::string_view text, const cTRANSINFO& trans) {
  auto isLineEnd = [&](unsigned char b) {
    return b == trans.LF || b == trans.NL || b == trans.RS || b == trans.CR || b == trans.FF;
  };
  std::size_t bodyEnd = line.size();
  while (bodyEnd > 0 && isLineEnd(static_cast<unsigned char>(line[bodyEnd - 1]))) --bodyEnd;
  std::string body(line.substr(0, bodyEnd));
  const std::size_t at = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
  if (body.size() < at) body.append(at - body.size(), static_cast<char>(trans.BLANK));
  if (body.size() == at) {
    body.append(text);
  } else {
    body.replace(at, std::min(text.size(), body.size() - at), text);
  }
  body.append(line.substr(bodyEnd));
  return body;
}

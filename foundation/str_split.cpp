/*
 * Cuts texts into fields or lines, joins lists into one text, and moves line lists to and from
 * files. Split and SplitStream both end in SplitBuffer, but Split first cuts the text at its zero
 * byte, while SplitStream passes everything on and lets zero bytes act as delimiters. The free
 * Join functions for a chosen separator share one template that counts positions, whereas the
 * class's Join looks at the result so far. Loading drops empty lines, so saving a list and loading
 * it again may give fewer elements.
 */
#include "foundation/str_split.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "foundation/string_helpers.h"
#include "foundation/utf8.h"

namespace {

// A delimiter set: single bytes by table, multi-byte UTF-8 characters by list.
struct DelimiterSet {
  bool byte[256] = {};
  std::vector<std::string_view> wide;

  // Decode moves pos past one character, so ';' lands in the table and the two-byte '·' in the
  // list. The list holds views into delimiters, so that text must outlive the set.
  explicit DelimiterSet(std::string_view delimiters) {
    byte[0] = true;  // a zero byte ends a part like a delimiter
    for (std::size_t pos = 0; pos < delimiters.size();) {
      const std::size_t start = pos;
      utf8::Decode(delimiters, pos);
      if (pos - start == 1)
        byte[static_cast<unsigned char>(delimiters[start])] = true;
      else
        wide.push_back(delimiters.substr(start, pos - start));
    }
  }

  // Width of the delimiter at s[pos], 0 when there is none.
  std::size_t At(std::string_view s, std::size_t pos) const {
    // pos must be below s.size(); it is not checked here.
    const auto b = static_cast<unsigned char>(s[pos]);
    if (byte[b]) return 1;
    // Bytes below 0x80 never belong to a multi-byte UTF-8 character, so plain ASCII text skips the
    // list search.
    if (b < 0x80 || wide.empty()) return 0;
    for (auto d : wide)
      if (s.compare(pos, d.size(), d) == 0) return d.size();
    return 0;
  }
};

std::string_view UpToZero(std::string_view s) {
  const auto z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

template <class Container, class Write>
std::string JoinWith(const Container& values, char separator, char quote, Write write) {
  std::string out;
  // A flag rather than a test of out, so an empty first element still gets its separator after it:
  // {"", "x"} gives ",x".
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += separator;
    first = false;
    if (quote) out += quote;
    write(out, v);
    if (quote) out += quote;
  }
  return out;
}

void AppendInt(std::string& out, int v) { out += std::to_string(v); }
void AppendText(std::string& out, const std::string& v) { out += v; }

template <class Container>
void SaveLines(const Container& lines, const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return;
  // Only the opening uses the trimmed name; the error texts carry the name as passed.
  const std::string name(Trim(fileName));
  std::FILE* f = std::fopen(name.c_str(), "wbe");  // "e": close-on-exec
  if (f == nullptr) throw std::runtime_error(std::string("File does not open ") + fileName);
  bool written = true;
  for (const auto& line : lines) {
    const std::string_view text = UpToZero(line);
    // fwrite may only fill the stdio buffer, so success here is not final; the result of fclose
    // below counts as well.
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fwrite("\r\n", 1, 2, f) != 2) {
      written = false;
      break;
    }
  }
  // A full disk must not pass for a saved file: the caller hears of it.
  if (std::fclose(f) != 0) written = false;
  if (!written) throw std::runtime_error(std::string("File does not write ") + fileName);
}

}  // namespace

cANSISTRSPLIT::cANSISTRSPLIT(std::string_view text, std::string_view delimiters, int minCount) {
  Split(text, delimiters, minCount);
}

cANSISTRSPLIT::cANSISTRSPLIT(std::istream& stream, std::string_view delimiters, int minCount) {
  SplitStream(stream, delimiters, minCount);
}

void cANSISTRSPLIT::Split(std::string_view text, std::string_view delimiters, int minCount) {
  SplitBuffer(UpToZero(text), delimiters, minCount);
}

void cANSISTRSPLIT::SplitStream(std::istream& stream, std::string_view delimiters, int minCount) {
  std::string content;
  if (auto* buf = stream.rdbuf()) {
    // Working on the buffer leaves the stream's own state flags alone. If the buffer cannot seek
    // to its start, content stays empty and only the minCount empty parts result.
    const auto keep = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (buf->pubseekpos(0, std::ios_base::in) == std::streampos(0)) {
      content.assign(std::istreambuf_iterator<char>(buf), std::istreambuf_iterator<char>());
      buf->pubseekpos(keep, std::ios_base::in);
    }
  }
  SplitBuffer(content, delimiters, minCount);
}

void cANSISTRSPLIT::SplitBuffer(std::string_view buffer, std::string_view delimiters, int minCount) {
  parts_.clear();
  if (!buffer.empty()) {
    const DelimiterSet set(delimiters);
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < buffer.size();) {
      if (const std::size_t w = set.At(buffer, pos)) {
        parts_.emplace_back(buffer.substr(start, pos - start));
        pos += w;
        start = pos;
      } else {
        // Stepping by single bytes is enough: in valid UTF-8 a delimiter cannot match in the
        // middle of another character.
        ++pos;
      }
    }
    // The rest after the last delimiter is a part even when empty: "a;b;" gives "a" and "b" in the
    // loop and "" here, so n delimiters make n + 1 parts.
    parts_.emplace_back(buffer.substr(start));
  }
  while (minCount > 0 && Count() < minCount) parts_.emplace_back();
}

// The cast turns -1 into a huge number, so one comparison catches both ends. Text written through
// an outside index stays in fallback_, also after a new Split. A reference to a part is invalid
// once the parts are split again.
std::string& cANSISTRSPLIT::Item(int index) {
  return static_cast<unsigned>(index) < parts_.size() ? parts_[static_cast<unsigned>(index)] : fallback_;
}

const std::string& cANSISTRSPLIT::Item(int index) const {
  return static_cast<unsigned>(index) < parts_.size() ? parts_[static_cast<unsigned>(index)] : fallback_;
}

int cANSISTRSPLIT::CountOf(std::string_view text) const {
  int n = 0;
  for (const auto& p : parts_)
    if (p == text) ++n;
  return n;
}

// it must point at a part, not at end(). Iterators from it onward become invalid, so take a fresh
// one for the next erase.
cANSISTRSPLIT& cANSISTRSPLIT::EraseAt(iterator it) {
  parts_.erase(it);
  return *this;
}

std::string cANSISTRSPLIT::Join(std::string_view separator) const {
  std::string out;
  for (const auto& p : parts_) {
    // Leading empty parts leave no trace, so joining does not always restore a split text: ";a"
    // comes back as "a".
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string JoinInts(const std::vector<int>& values, char separator, char quote) {
  return JoinWith(values, separator, quote, AppendInt);
}

std::string JoinStrings(const std::vector<std::string>& values, char separator, char quote) {
  return JoinWith(values, separator, quote, AppendText);
}

std::string JoinIntSet(const std::set<int>& values, char separator, char quote) {
  return JoinWith(values, separator, quote, AppendInt);
}

std::string JoinStringSet(const std::set<std::string>& values, char separator, char quote) {
  return JoinWith(values, separator, quote, AppendText);
}

std::string JoinStringSetNoCase(const std::set<std::string, NoCaseCompare>& values, char separator, char quote) {
  return JoinWith(values, separator, quote, AppendText);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

void SplitLines(std::vector<std::string>& lines, std::string_view text) {
  lines.clear();
  text = UpToZero(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    // end equals pos only when the text begins with a line end; later rounds start on a character
    // that is none. Without a further line end, npos takes the whole rest.
    if (end != pos) lines.emplace_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = text.find_first_not_of("\r\n", end);
    if (pos == std::string_view::npos) break;
  }
}

std::vector<std::string> SplitLinesKeepEmpty(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  while (start < n) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = n;
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one end. In "a\r\n\r\nb" the first line ends at 1 and start becomes 3, the
    // second is empty and start becomes 5, then "b" follows.
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

void LoadFileToVector(std::vector<std::string>& lines, const char* fileName) {
  lines.clear();
  if (fileName == nullptr || *fileName == '\0') return;
  const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // A folder can be opened for reading, so only the S_ISDIR test turns it away.
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("File does not open ") + fileName);
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error(std::string("Cab not read file ") + fileName);
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  SplitLines(lines, content);
}

void SaveVectorToFile(const std::vector<std::string>& lines, const char* fileName) { SaveLines(lines, fileName); }

void SaveStringSetToFile(const std::set<std::string>& lines, const char* fileName) { SaveLines(lines, fileName); }

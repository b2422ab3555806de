#include "printconv/xml_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/str_split.h"
#include "printconv/c_int.h"
#include "platform/file_io.h"
#include "printconv/out_file.h"
#include "printconv/strip_file.h"
#include "printconv/trans_info.h"
#include "printconv/xml_reader.h"

namespace {

constexpr int32_t kMaxPlace = 16000;
// Deeper documents are refused: no layout reaches so deep, and a job that does is no document of one.
constexpr std::size_t kMaxDepth = 1000;

// A value as Windows-1253: the minus sign and the dashes the code page lacks as "-" (a credit note's minus,
// which would be "?"), the spaces that group a figure's thousands as blanks.
std::string To1253(std::string_view utf8) {
  if (utf8.find('\xE2') == std::string_view::npos && utf8.find('\xEF') == std::string_view::npos)
    return Utf8ToCodePage(utf8, kCpWindowsGreek);
  std::string plain(utf8);
  DashesAndSpacesToAscii(plain, kSelUtf8);
  return Utf8ToCodePage(plain, kCpWindowsGreek);
}

cXMLPOS ParsePosition(const std::string& value) {
  cANSISTRSPLIT items(value, ";");
  std::vector<int32_t> numbers;
  for (int i = 0; i < items.Count() && numbers.size() < 4; ++i)
    if (!items.Item(i).empty()) numbers.push_back(CInt32(items.Item(i)));
  numbers.resize(4, 0);
  return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Places text on a line as the position says (column and width already checked by the caller). Gives the
// bytes the page's text grew by, its line ends counted.
uint64_t PlaceOnLine(std::vector<std::string>& page, std::string text, const cXMLPOS& pos) {
  uint64_t grown = 0;
  if (page.size() < static_cast<std::size_t>(pos.Line)) {
    grown += 2 * (static_cast<std::size_t>(pos.Line) - page.size());
    page.resize(static_cast<std::size_t>(pos.Line));
  }
  std::string& line = page[static_cast<std::size_t>(pos.Line) - 1];
  const std::size_t before = line.size();
  // A width beyond the widest place is held there: a damaged layout file must not ask for gigabytes.
  const auto w = static_cast<std::size_t>(std::min<int64_t>(std::abs(int64_t{pos.Width}), kMaxPlace));
  if (w > 0 && w < text.size()) text.resize(w);
  if (text.size() < w) text.insert(pos.Width > 0 ? text.begin() : text.end(), w - text.size(), ' ');
  const auto column = static_cast<std::size_t>(pos.Column);
  if (line.size() + 1 < column) line.append(column - line.size() - 1, ' ');
  line.replace(column - 1, std::min(text.size(), line.size() - (column - 1)), text);
  return grown + (line.size() - before);
}

// The bytes a page takes in the text: its lines and their line ends.
uint64_t PageBytes(const std::vector<std::string>& page) { return cPARTPAGES::PageBytes(page); }

uint64_t PartBytes(const cDOCPART& part) { return part.Pages.Bytes(); }

// How much of the text its place keeps: the width (or all of a text that fits) when what the width cuts off
// holds no digit; none (nullopt) when it does, whatever letters stand around it (a total written with its
// currency or a label, a figure of a description): the job is refused rather than a figure lost or cut.
std::optional<std::size_t> KeptWithoutCutNumbers(const std::string& text, const cXMLPOS& pos) {
  const auto w = static_cast<std::size_t>(std::min<int64_t>(std::abs(int64_t{pos.Width}), kMaxPlace));
  if (w == 0 || w >= text.size()) return text.size();
  if (std::string_view(text).substr(w).find_first_of("0123456789") == std::string_view::npos) return w;
  return std::nullopt;
}

// The reason a figure does not fit its place; key and value for a person to find them (the value is
// Windows-1253, element names are kept as the document wrote them).
std::string TooWide(const std::string& what, const std::string& text, const cXMLPOS& pos) {
  return what + ": the value \"" + CodePageToUtf8(text, kCpWindowsGreek) + "\" is wider than its place of " +
         std::to_string(std::abs(int64_t{pos.Width})) + " columns (line " + std::to_string(pos.Line) + ", column " +
         std::to_string(pos.Column) + "), and its digits are not cut";
}

// A place of the layout that a part of the output shows.
bool PlacedByLayout(const cXMLSPECMAP& spec, const std::string& key) {
  const auto it = spec.find(key);
  return it != spec.end() && it->second.Part >= 0 && it->second.Part < TDataModule1::kPartCount;
}

// A record key as a path: "Invoices/Invoice/Amount", an attribute as "@name".
std::string KeyPath(const std::string& key) {
  std::string path;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '\t' && i + 1 < key.size()) {
      path += key[i + 1] == 'p' ? "/@" : "/";
      ++i;
    } else if (i > 0 || (key[i] != 'n' && key[i] != 'c')) {
      path += key[i];
    }
  }
  return path;
}

bool Placeable(std::string_view text, const cXMLPOS& pos) {
  return !text.empty() && pos.Line >= 1 && pos.Line <= kMaxPlace && pos.Column >= 1 && pos.Column <= kMaxPlace;
}

}  // namespace

void cDOCPART::SavePage(std::ostream& out, const std::vector<std::string>& page) {
  for (const std::string& line : page) out << line << "\r\n";
}

void cDOCPART::SaveToStream(std::ostream& out) const {
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    SavePage(out, Pages[i]);
    if (!out) {
      WriteLog(std::string("cDOCPART::SaveToStream: ") + std::strerror(errno));
      out.clear();
    }
  }
}

namespace {

constexpr std::size_t kRecordChunk = 1 << 20;

// The records of a document, written as its reader hands it on: the lines before its root, then a record
// for every element and attribute of the root's tree and one for every element's end. The root is the
// document's first element (or a CDATA section before it, which then stands for the whole document).
// Held meanwhile: the key in hand, and the text and attributes of the one element whose record waits to
// learn whether it is a leaf (a leaf's record carries its text; an element with children carries none,
// and each text among its children becomes a nameless element). The texts of an element that only a
// comment or an instruction parts are one text, as its content is.
class cRECORDEVENTS : public cXMLEVENTS {
 public:
  // The records go to out (none when it is null: the document is only read); keys longer than maxKey
  // are left out, and the elements below them with them. With a layout, a value it places that holds a
  // reference the reader does not resolve is told by UnreadPlaced.
  cRECORDEVENTS(std::size_t maxKey, cWHOLEFILE* out, const cXMLSPECMAP* spec)
      : maxKey_(maxKey), out_(out), spec_(spec) {}

  // The lines before the root element (the declaration left aside, and the first line, as that is where
  // it stands) are records of their own; the root's own line is not.
  void Prolog(std::string_view text) override {
    std::size_t index = 0;
    for (std::size_t at = 0; at < text.size(); ++index) {
      const std::size_t end = text.find_first_of("\r\n", at);
      if (end == std::string_view::npos) break;  // the root's line
      const std::string_view line = text.substr(at, end - at);
      at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
      std::size_t lead = 0;
      while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
      if (index == 0 || line.substr(lead, 5) == "<?xml") continue;
      Put("e", line);
    }
  }

  void StartElement(std::string_view name) override {
    if (phase_ == kBeforeRoot) phase_ = kInRoot;
    if (phase_ != kInRoot || stopped_) return;
    if (++depth_ > kMaxDepth + 1) {
      tooDeep_ = stopped_ = true;
      return;
    }
    if (beyond_ > 0) {
      ++beyond_;
      return;
    }
    if (pending_) WriteElement(false);
    const std::size_t parent = key_.size();
    if (!levels_.empty()) key_ += '\t';
    key_ += 'n';
    key_ += name;
    if (key_.size() > maxKey_) {
      key_.resize(parent);
      ++beyond_;
      return;
    }
    levels_.push_back(parent);
    pending_ = true;
    texts_ = 0;
  }

  void Attribute(std::string_view name, std::string_view value) override {
    const std::string unread = std::exchange(unread_, std::string());
    if (phase_ != kInRoot || stopped_ || beyond_ > 0) return;
    const std::string name1253 = To1253(name);
    if (key_.size() + 2 + name1253.size() > maxKey_) return;
    TDataModule1::WritePair(attributes_, name1253, To1253(value));
    if (!unread.empty()) Placed(key_ + "\tp" + name1253, unread);
  }

  void EndElement() override {
    if (phase_ != kInRoot || stopped_) return;
    if (beyond_ > 0) {
      --beyond_;
    } else {
      if (pending_) WriteElement(true);
      PutEnd(key_);
      key_.resize(levels_.back());
      levels_.pop_back();
    }
    if (--depth_ == 0) phase_ = kAfterRoot;
  }

  void Text(std::string_view text) override {
    const std::string unread = std::exchange(unread_, std::string());
    if (phase_ == kBeforeRoot) {
      // A CDATA section before the first element is the root: a nameless leaf without text.
      phase_ = kAfterRoot;
      if (maxKey_ >= 1) {
        Put("n", "");
        PutEnd("n");
      }
      return;
    }
    if (phase_ != kInRoot || stopped_ || beyond_ > 0) return;
    if (pending_) {
      // The element's text so far, or (parted by a comment or an instruction) more of it.
      text_.append(text);
      texts_ = 1;
      if (textUnread_.empty()) textUnread_ = unread;
      return;
    }
    PutNameless();
  }

  void UnreadReference(std::string_view name) override {
    if (unread_.empty()) unread_ = "&" + std::string(name) + ";";
  }

  // The records held back, written; false when a write failed.
  bool Finish() {
    if (out_ != nullptr && !stream_.empty()) written_ = out_->Write(stream_) && written_;
    stream_.clear();
    return written_;
  }

  bool TooDeep() const { return tooDeep_; }
  // The first value the layout places that holds a reference not resolved ("the value of ... refers to
  // ..."), empty for none.
  const std::string& UnreadPlaced() const { return unreadPlaced_; }

 private:
  enum Phase { kBeforeRoot, kInRoot, kAfterRoot };

  void Put(std::string_view key, std::string_view value) {
    TDataModule1::WritePair(stream_, key, value);
    if (stream_.size() >= kRecordChunk) Finish();
  }

  // The end record: the key with its first character made "c".
  void PutEnd(std::string_view key) {
    std::string end(key);
    end[0] = 'c';
    Put(end, "");
  }

  // Text among elements, as a nameless element of its own.
  void PutNameless() {
    const std::size_t at = key_.size();
    key_ += "\tn";
    if (key_.size() <= maxKey_) {
      Put(key_, "");
      PutEnd(key_);
    }
    key_.resize(at);
  }

  // The record of the element in hand, its attributes' records and, for one that is no leaf, its text.
  void WriteElement(bool leaf) {
    Put(key_, leaf && texts_ == 1 ? To1253(text_) : std::string());
    if (leaf && !textUnread_.empty()) Placed(key_, textUnread_);
    const std::size_t at = key_.size();
    for (std::size_t i = 0; i + 8 <= attributes_.size();) {
      const uint32_t nameLength = GetLE32(attributes_, i);
      const std::string_view name = std::string_view(attributes_).substr(i + 4, nameLength);
      i += 4 + nameLength;
      const uint32_t valueLength = GetLE32(attributes_, i);
      key_ += "\tp";
      key_ += name;
      Put(key_, std::string_view(attributes_).substr(i + 4, valueLength));
      key_.resize(at);
      i += 4 + valueLength;
    }
    pending_ = false;
    if (!leaf && texts_ == 1) PutNameless();
    attributes_.clear();
    text_.clear();
    textUnread_.clear();
  }

  // A value of the key holds the unread reference: the first such value the layout places is told.
  void Placed(const std::string& key, const std::string& reference) {
    if (spec_ != nullptr && unreadPlaced_.empty() && PlacedByLayout(*spec_, key))
      unreadPlaced_ = "the value of " + KeyPath(key) + " refers to the entity " + reference +
                      ", which is not read (only character references and the five predefined entities are)";
  }

  const std::size_t maxKey_;
  cWHOLEFILE* out_;
  const cXMLSPECMAP* spec_;
  Phase phase_ = kBeforeRoot;
  bool stopped_ = false, tooDeep_ = false, written_ = true;
  std::size_t depth_ = 0;   // elements open in the root's tree, the root counted
  std::size_t beyond_ = 0;  // of them, those below the last one whose key is written
  std::string key_;
  std::vector<std::size_t> levels_;  // where each written element's key begins its own part of key_
  bool pending_ = false;
  int texts_ = 0;
  std::string text_, attributes_;
  std::string stream_;
  std::string unread_;        // an unread reference in the text or value whose event comes next
  std::string textUnread_;    // the first in the text of the element in hand
  std::string unreadPlaced_;
};

}  // namespace

void TDataModule1::Xml2Bin(const std::string& path, std::size_t maxKey, const cXMLSPECMAP* spec) {
  FilePath = path;
  const auto unreadable = [this](const std::string& why) {
    WriteLog("TDataModule1::XmlLoadSync " + FilePath + ": " + why);
    LoadError = "is not well-formed XML (" + why + ")";
  };
  std::string bytes;
  int error = 0;
  if (!platform::ReadPlainFile(path, bytes, &error)) {
    unreadable(error == ENOENT                 ? "File was not found"
               : platform::IsReadRefusal(error) ? platform::ReadErrorText(error)
                                                : "Error reading from file/stream");
    return;
  }
  // A document in an encoding not read is refused with its name: read as UTF-8, its letters would be "?".
  if (const std::string encoding = UnreadEncoding(bytes); !encoding.empty()) {
    LoadError = "declares the encoding \"" + encoding + "\", which is not read (UTF-8, UTF-16, UTF-32, ISO-8859-1, "
                "windows-1253 and ISO-8859-7 are)";
    WriteLog("TDataModule1::XmlLoadSync " + FilePath + ": " + LoadError);
    return;
  }
  // The records go to a hidden file beside the XML a megabyte at a time, and take its name when the
  // document has been read whole and found sound: a failure leaves the XML as it was.
  cWHOLEFILE out(path);
  const bool opened = out.Open();
  if (!opened) WriteLog(std::string("TDataModule1::Xml2Bin::TFileStream: ") + std::strerror(out.Error()));
  // Read all the same when no records can be written: why it could not be read is the job's failure.
  cRECORDEVENTS records(maxKey, opened ? &out : nullptr, spec);
  std::string why;
  if (!ReadXml(std::move(bytes), records, why)) return unreadable(why);
  if (records.TooDeep()) {
    const std::string deep = "elements nested deeper than " + std::to_string(kMaxDepth);
    WriteLog("TDataModule1::XmlLoadSync error: " + deep);
    LoadError = "could not be read: " + deep;
    return;
  }
  // A figure the layout places must not be printed as the name of an entity: refused, the XML as it was.
  if (!records.UnreadPlaced().empty()) {
    LoadError = records.UnreadPlaced();
    WriteLog("TDataModule1::XmlLoadSync " + FilePath + ": " + LoadError);
    return;
  }
  if (!opened) return;
  if (!records.Finish() || !out.Commit())
    WriteLog(std::string("TDataModule1::Xml2Bin::TFileStream: ") + std::strerror(out.Error()));
}

void TDataModule1::WritePair(std::string& stream, std::string_view key, std::string_view value) {
  PutLE32(stream, static_cast<uint32_t>(key.size()));
  stream.append(key);
  PutLE32(stream, static_cast<uint32_t>(value.size()));
  stream.append(value);
}

namespace {

// Reads a record file a block at a time, a record at a time: a document's records may be many times its
// size, and are never held whole. The texts of a record stay valid until the next record is read.
class cRECORDREADER {
 public:
  enum class Result { kRecord, kEnd, kTorn, kError };

  cRECORDREADER() = default;
  cRECORDREADER(const cRECORDREADER&) = delete;
  cRECORDREADER& operator=(const cRECORDREADER&) = delete;
  ~cRECORDREADER() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The record file may be the print job, in a folder others write: opened as platform::OpenPlainFile
  // opens (no link followed, no wait on a FIFO); false with its error (file_io.h's codes).
  bool Open(const std::string& path, int& error) {
    int opened = 0;
    const int fd = platform::OpenPlainFile(path, &opened);
    if (fd < 0) {
      error = opened;
      return false;
    }
    return Adopt(fd, error);
  }

  // Reads from the descriptor (from its start), which it closes.
  bool Adopt(int fd, int& error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
      error = errno;
      return false;
    }
    size_ = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
  }

  // The next key and value. Lenient: a length of 0, or one not below the file's size, reads as an empty text
  // without bytes (as the records were always read for the text); otherwise such a record is torn.
  Result Next(std::string_view& key, std::string_view& value, bool lenient) {
    // The records read go once they are half the buffer: a record's bytes are moved at most once or twice,
    // not once for every record after it in its block.
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
      buffer_.erase(0, pos_);
      base_ += pos_;
      pos_ = 0;
    }
    if (!Have(1)) return failed_ ? Result::kError : Result::kEnd;
    std::size_t keyAt = 0, keyLength = 0, valueAt = 0, valueLength = 0;
    if (!Text(keyAt, keyLength, lenient) || !Text(valueAt, valueLength, lenient))
      return failed_ ? Result::kError : Result::kTorn;
    key = std::string_view(buffer_).substr(keyAt, keyLength);
    value = std::string_view(buffer_).substr(valueAt, valueLength);
    return Result::kRecord;
  }

  int Error() const { return error_; }

 private:
  // True when n bytes from pos_ are in the buffer (read as needed).
  bool Have(std::size_t n) {
    while (buffer_.size() - pos_ < n && !atEnd_) {
      const std::size_t before = buffer_.size();
      const std::size_t want = std::max<std::size_t>(n - (before - pos_), kBlock);
      buffer_.resize(before + want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = ::read(fd_, buffer_.data() + before + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          buffer_.resize(before + got);
          failed_ = true;
          error_ = errno;
          return false;
        }
        if (r == 0) {
          atEnd_ = true;
          break;
        }
        got += static_cast<std::size_t>(r);
      }
      buffer_.resize(before + got);
    }
    return buffer_.size() - pos_ >= n;
  }

  bool Text(std::size_t& at, std::size_t& length, bool lenient) {
    if (!Have(4)) return false;
    length = GetLE32(buffer_, pos_);
    pos_ += 4;
    at = pos_;
    if (lenient && (length == 0 || length >= size_)) {
      length = 0;
      return true;
    }
    // A length past the file's end is torn at once: nothing is read, let alone a buffer of that size made.
    if (length > size_ - base_ - pos_ || !Have(length)) return false;
    pos_ += length;
    return true;
  }

  static constexpr std::size_t kBlock = 1 << 16;
  int fd_ = -1;
  bool atEnd_ = false;
  uint64_t size_ = 0;
  std::string buffer_;
  uint64_t base_ = 0;  // where in the file the buffer starts
  std::size_t pos_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// Reads the record file's bytes pair by pair (a length not below the file's size reads as an empty text
// without bytes) and hands each to take; false for a record torn in the middle.
template <class Take>
bool ForEachPair(std::string_view data, Take take) {
  std::size_t at = 0;
  const auto readText = [&](std::string_view& out) {
    if (data.size() - at < 4) return false;
    const uint32_t length = GetLE32(data, at);
    at += 4;
    out = {};
    if (length == 0 || length >= data.size()) return true;
    if (data.size() - at < length) return false;
    out = data.substr(at, length);
    at += length;
    return true;
  };
  std::string_view key, value;
  while (at < data.size()) {
    if (!readText(key) || !readText(value)) return false;
    take(key, value);
  }
  return true;
}

}  // namespace

bool TDataModule1::ReadRecordData(std::string& data) {
  int error = 0;
  if (platform::ReadPlainFile(FilePath, data, &error)) return true;
  WriteLog("cDOCPART::SaveToStream: " + platform::ReadErrorText(error));
  return false;
}

bool TDataModule1::ReadPairFile(std::vector<cA2>& pairs) {
  std::string data;
  if (!ReadRecordData(data)) return false;
  return ForEachPair(data, [&pairs](std::string_view key, std::string_view value) {
    pairs.push_back({std::string(key), std::string(value)});
  });
}

void TDataModule1::PlacePairs(const std::vector<cA2>& pairs, const cXMLSPECMAP& spec) {
  for (const cA2& pair : pairs) {
    const auto it = spec.find(pair.Key);
    if (it != spec.end()) PlaceText(pair.Key, pair.Value, it->second);
  }
}

void TDataModule1::PlaceText(const std::string& key, const std::string& text, const cXMLPOS& pos) {
  // Past the bound nothing more is placed: the text is refused, and the pages must not fill memory first.
  if (pos.Part < 0 || pos.Part >= PartCount || !Placeable(text, pos) || !Failure.empty()) return;
  cDOCPART& part = Parts[pos.Part];
  if (part.PlacedKeys.count(key) != 0) {
    // The same key again: a repeated element starts a new page of the part (a new item in the body).
    part.PlacedKeys.clear();
    part.Pages.emplace_back();
  }
  part.PlacedKeys.insert(key);
  const std::optional<std::size_t> kept = KeptWithoutCutNumbers(text, pos);
  if (!kept) {
    Failure = TooWide(KeyPath(key), text, pos);
    return;
  }
  Grown(PlaceOnLine(part.Pages.back(), text.substr(0, *kept), pos));
}

void TDataModule1::PlaceOnPage(const std::string& text, std::size_t page, const cXMLPOS& pos) {
  if (!Placeable(text, pos) || !Failure.empty()) return;
  // A page or item number is the layout's own count, not a figure of the document: one wider than its
  // place is written whole from its column on, rather than cut or the document refused.
  if (KeptWithoutCutNumbers(text, pos) != text.size()) {
    cXMLPOS whole = pos;
    whole.Width = 0;
    cDOCPART& part = Parts[pos.Part];
    if (page < part.Pages.size())
      Grown(part.Pages.Change(page, [&](std::vector<std::string>& lines) { return PlaceOnLine(lines, text, whole); }));
    return;
  }
  cDOCPART& part = Parts[pos.Part];
  if (page < part.Pages.size())
    Grown(part.Pages.Change(page, [&](std::vector<std::string>& lines) { return PlaceOnLine(lines, text, pos); }));
}

void TDataModule1::SpoolIn(const std::string& folder) {
  for (cDOCPART& part : Parts) part.Pages.SpoolIn(folder);
}

void TDataModule1::Grown(uint64_t bytes) {
  PlacedBytes += bytes;
  if (PlacedBytes > MaxTextBytes && Failure.empty()) Failure = TooMuchText();
}

std::string TDataModule1::TooMuchText() const {
  return "the layout text would be more than its bound of " + std::to_string(MaxTextBytes) + " bytes";
}

void TDataModule1::PlaceFixedTexts(const cXMLSPECMAP& spec) {
  const std::string root = SpecRootKey(spec);
  if (root.empty()) return;
  const auto fixed = spec.find(root + "\tn__DunmarkFixedText__");
  if (fixed == spec.end()) return;
  const std::string prefix = fixed->first + "\tp";
  std::vector<cA2> texts;
  FixedPageBytes = 0;
  for (auto it = spec.lower_bound(prefix); it != spec.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    texts.push_back({it->first, it->first.substr(prefix.size())});
    // Only the texts themselves count: places far down or right stay inside the data's bound.
    if ((it->second.Part == 1 || it->second.Part == 3) && Placeable(texts.back().Value, it->second))
      FixedPageBytes += texts.back().Value.size() + 2;
  }
  PlacePairs(texts, spec);
}

bool TDataModule1::SaveTextData(const std::string& textPath, const cXMLSPECMAP& spec) {
  const cDOCPART& body = Parts[2];
  const std::size_t items = std::max<std::size_t>(1, body.Pages.size());
  const std::size_t perPage = ItemsPerPage > 0 ? static_cast<std::size_t>(ItemsPerPage) : 0;
  const std::size_t outputPages = perPage > 0 ? (items + perPage - 1) / perPage : 1;
  const std::string root = SpecRootKey(spec);
  const auto validAt = [&](const std::string& name) -> const cXMLPOS* {
    if (root.empty()) return nullptr;
    const auto it = spec.find(root + "\tn" + name);
    return it != spec.end() && it->second.Part >= 0 && it->second.Part < PartCount ? &it->second : nullptr;
  };
  const cXMLPOS* pageNo = validAt("__DunmarkPageNo__");
  const cXMLPOS* itemNo = validAt("__DunmarkLineNo__");
  if (!Failure.empty()) {
    WriteLog("SaveTextData: " + Failure);
    return false;
  }
  // The page header and footer are written once per output page: their count, not the document's size,
  // could make the text far larger than its data. Each piece is counted before it is written; the layout's
  // own fixed texts on each page are allowed beyond the data's bound (a ticket a page under a form header).
  const uint64_t fixedPages = std::min<uint64_t>(outputPages, UINT64_MAX / 2 / std::max<uint64_t>(1, FixedPageBytes));
  MaxTextBytes += std::min(UINT64_MAX - MaxTextBytes, fixedPages * FixedPageBytes);
  uint64_t written = 0;
  const auto fits = [&](uint64_t bytes) {
    written += bytes;
    if (written <= MaxTextBytes) return true;
    Failure = TooMuchText();
    WriteLog("SaveTextData: " + Failure);
    return false;
  };
  if (!fits(PartBytes(Parts[0]) + PartBytes(Parts[4]) + 2)) return false;
  std::ofstream out;
  if (!OpenNewFile(textPath, out)) {
    WriteLog("SaveTextData error: " + textPath + ": " + std::strerror(errno));
    return false;
  }
  Parts[0].SaveToStream(out);
  out << "\r\n";
  std::size_t next = 0;
  bool bounded = true;
  for (std::size_t j = 0; j < outputPages && bounded; ++j) {
    if (pageNo != nullptr) PlaceOnPage(std::to_string(j + 1), 0, *pageNo);
    if (!(bounded = fits(PartBytes(Parts[1]) + PartBytes(Parts[3]) + 6))) break;
    Parts[1].SaveToStream(out);
    out << "\r\n";
    if (outputPages == 1) {
      if (!(bounded = fits(PartBytes(body)))) break;
      body.SaveToStream(out);
    } else {
      for (std::size_t n = 0; n < perPage && next < body.Pages.size(); ++n, ++next) {
        if (itemNo != nullptr) PlaceOnPage(std::to_string(next + 1), next, *itemNo);
        const std::vector<std::string> page = body.Pages[next];
        if (!(bounded = fits(PageBytes(page)))) break;
        cDOCPART::SavePage(out, page);
        if (!out) {
          WriteLog(std::string("SaveTextData/SaveToStream: ") + std::strerror(errno));
          out.clear();
        }
      }
    }
    if (!bounded) break;
    out << "\r\n";
    Parts[3].SaveToStream(out);
    out << "\r\n";
  }
  Parts[4].SaveToStream(out);
  for (const cDOCPART& part : Parts)
    if (bounded && Failure.empty() && part.Pages.Error() != 0)
      Failure = std::string("the layout's pages could not be kept: ") + std::strerror(part.Pages.Error());
  if (!bounded || !Failure.empty()) {
    if (bounded) WriteLog("SaveTextData: " + Failure);
    out.close();
    DropPartialText(textPath);
    return false;
  }
  out.close();
  if (out.fail()) {
    WriteLog("SaveTextData error: " + textPath + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

bool TDataModule1::ConvertPairsToText(const std::string& recordPath, const std::string& textPath,
                                      const cXMLSPECMAP& spec) {
  FilePath = recordPath;
  // Placed as they are read: a document's records are not held whole, nor a second time as pairs.
  cRECORDREADER records;
  int error = 0;
  if (!records.Open(recordPath, error)) {
    WriteLog("cDOCPART::SaveToStream: " + recordPath + ": " + platform::ReadErrorText(error));
    return false;
  }
  std::string key;
  std::string_view k, value;
  cRECORDREADER::Result read;
  while ((read = records.Next(k, value, true)) == cRECORDREADER::Result::kRecord) {
    key.assign(k);
    const auto it = spec.find(key);
    if (it != spec.end()) PlaceText(key, std::string(value), it->second);
  }
  if (read == cRECORDREADER::Result::kError) {
    WriteLog(std::string("cDOCPART::SaveToStream: ") + std::strerror(records.Error()));
    return false;
  }
  if (read == cRECORDREADER::Result::kTorn) return false;
  PlaceFixedTexts(spec);
  const auto lpp = spec.find("_lpp");
  if (lpp != spec.end()) ItemsPerPage = lpp->second.Line;
  return SaveTextData(textPath, spec);
}

std::string SpecRootKey(const cXMLSPECMAP& spec) {
  auto it = spec.begin();
  if (it != spec.end() && it->first == "_lpp") ++it;
  return it == spec.end() ? std::string() : it->first;
}

void ReadSpecRecords(std::string_view data, cXMLSPECMAP& spec) {
  std::size_t at = 0;
  const auto readText = [&](std::string& out) {
    if (data.size() - at < 4) return false;
    const uint32_t length = GetLE32(data, at);
    at += 4;
    if (data.size() - at < length) return false;
    out.assign(data.substr(at, length));
    at += length;
    return true;
  };
  while (at < data.size()) {
    std::string key, value;
    if (!readText(key) || !readText(value)) return;
    if (!key.empty()) spec[key] = ParsePosition(value);
  }
}

bool XmlLoadSpecMap(const std::string& path, cXMLSPECMAP& spec, bool quiet) {
  std::string data;
  int error = 0;
  if (!platform::ReadWholeFile(path, data, &error)) {
    if (!quiet) WriteLog(std::string("XmlLoadSpecMap: ") + path + ": " + std::strerror(error));
    return false;
  }
  ReadSpecRecords(data, spec);
  return true;
}

bool IsRecordData(std::string_view data) {
  std::size_t at = 0;
  const auto skipText = [&] {
    if (data.size() - at < 4) return false;
    const uint32_t length = GetLE32(data, at);
    at += 4;
    if (data.size() - at < length) return false;
    at += length;
    return true;
  };
  while (at < data.size())
    if (!skipText() || !skipText()) return false;
  return true;
}

void XmlFileToBin(const std::string& path, std::size_t maxKey, std::string* why, const cXMLSPECMAP* spec) {
  TDataModule1 converter;
  converter.Xml2Bin(path, maxKey, spec);
  if (why != nullptr) *why = converter.LoadError;
}

namespace {

// True when found is true of a whole record of the data (key and value), read in order up to a torn one.
template <class Found>
bool AnyRecord(std::string_view data, Found found) {
  std::size_t at = 0;
  const auto text = [&](std::string_view& out) {
    if (data.size() - at < 4) return false;
    const uint32_t length = GetLE32(data, at);
    at += 4;
    if (data.size() - at < length) return false;
    out = data.substr(at, length);
    at += length;
    return true;
  };
  std::string_view key, value;
  while (at < data.size() && text(key) && text(value))
    if (found(key, value)) return true;
  return false;
}

}  // namespace

bool HasPlacedValue(std::string_view data, const cXMLSPECMAP& spec) {
  return AnyRecord(data, [&spec](std::string_view key, std::string_view value) {
    if (value.empty()) return false;
    const auto it = spec.find(std::string(key));
    return it != spec.end() && it->second.Part >= 0 && it->second.Part < TDataModule1::kPartCount &&
           Placeable(std::string(value), it->second);
  });
}

bool ScanRecordFile(const std::string& path, const std::string& key, const cXMLSPECMAP& spec, cRECORDSCAN& scan,
                    int& error) {
  scan = {};
  // The job's folder is others' to write: no link followed, no wait on a FIFO.
  const int fd = platform::OpenPlainFile(path, &error);
  if (fd < 0) return false;
  cRECORDREADER records;
  char start[kXmlHead] = {};
  std::size_t got = 0;
  while (got < sizeof start) {
    const ssize_t r = ::read(fd, start + got, sizeof start - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  scan.StartsAsXml = LooksLikeXml(std::string_view(start, got));
  if (scan.StartsAsXml) {
    ::close(fd);
    return true;
  }
  if (!records.Adopt(fd, error)) return false;
  std::string_view k, value;
  cRECORDREADER::Result read;
  while ((read = records.Next(k, value, false)) == cRECORDREADER::Result::kRecord) {
    if (k == key) scan.HasKey = true;
    if (!scan.HasPlacedValue && !value.empty()) {
      const auto it = spec.find(std::string(k));
      scan.HasPlacedValue = it != spec.end() && it->second.Part >= 0 && it->second.Part < TDataModule1::kPartCount &&
                            Placeable(value, it->second);
    }
  }
  if (read == cRECORDREADER::Result::kError) {
    error = records.Error();
    return false;
  }
  scan.Whole = read == cRECORDREADER::Result::kEnd;
  return true;
}

bool HasRecord(std::string_view data, std::string_view key) {
  return AnyRecord(data, [key](std::string_view k, std::string_view) { return k == key; });
}

std::size_t LongestSpecKey(const cXMLSPECMAP& spec) {
  std::size_t longest = 0;
  for (const auto& [key, position] : spec) longest = std::max(longest, key.size());
  return longest;
}

bool XmlToText(const std::string& recordPath, const std::string& textPath, const cXMLSPECMAP& spec,
               uint64_t maxTextBytes, std::string* why) {
  TDataModule1 converter;
  converter.MaxTextBytes = maxTextBytes;
  // The pages beyond a few megabytes are kept beside the text, in the conversion's own folder.
  const std::string folder = std::filesystem::path(textPath).parent_path().string();
  converter.SpoolIn(folder.empty() ? "." : folder);
  const bool made = converter.ConvertPairsToText(recordPath, textPath, spec);
  if (!made && why != nullptr) *why = converter.Failure;
  return made;
}

#pragma once
// The pages of one part of a layout text. A document of many items has a page for each (the body), and a
// page held as a list of line objects takes some hundred bytes for each line however short: held so, a
// layout of many small items took 20 to 40 bytes of memory for each byte of its XML. Only the page in hand
// (the last) is held so here; the pages before it are kept packed, in memory while they are few and in an
// unnamed file of the conversion's own folder beyond that, and read back when they are changed or written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A length as the layout's records and the packed pages write it: 4 bytes, little-endian.
inline void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline uint32_t GetLE32(std::string_view data, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
  return v;
}

// Bytes kept in order, read back by where they start: in memory, or past a few megabytes in a file that has
// no name (it goes when it is closed, also when the process is killed).
class cSPOOL {
 public:
  cSPOOL() = default;
  cSPOOL(const cSPOOL&) = delete;
  cSPOOL& operator=(const cSPOOL&) = delete;
  ~cSPOOL();

  // The folder of the file; without one the bytes stay in memory.
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  // Where the bytes start; nothing is kept after a failure (Error()).
  uint64_t Append(std::string_view bytes);
  // The bytes kept at offset; false after a failure.
  bool Read(uint64_t offset, std::size_t length, std::string& out);
  // The system's error code of a failed write or read, 0 for none.
  int Error() const { return error_; }

 private:
  bool Flush();

  static constexpr std::size_t kInMemory = 4 << 20;
  static constexpr std::size_t kBuffer = 256 << 10;
  std::string folder_;
  std::string memory_;  // all the bytes while there is no file
  std::string buffer_;  // bytes for the file not written yet
  std::string window_;  // bytes of the file read last, from windowAt_
  uint64_t windowAt_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;   // bytes kept, written or not
  int error_ = 0;
};

// The pages of a part, the last of them the one in hand. The interface is that of the list it stands for:
// a page read is a copy; Change changes one in place or, kept, reads, changes and keeps it again.
class cPARTPAGES {
 public:
  using Page = std::vector<std::string>;

  std::size_t size() const { return kept_.size() + 1; }
  Page& back() { return current_; }
  const Page& back() const { return current_; }
  // A copy of page i (empty when it cannot be read: Error()).
  Page operator[](std::size_t i) const;
  // The page in hand is kept and an empty one is in hand.
  void emplace_back();
  // Applies change (a function of Page& giving a number) to page i, and gives what it gives.
  template <class Edit>
  uint64_t Change(std::size_t i, Edit change) {
    if (i + 1 == size()) return change(current_);
    Page page = (*this)[i];
    const uint64_t before = PageBytes(page);
    const uint64_t result = change(page);
    Keep(i, page, before);
    return result;
  }
  // The bytes of all the pages as text: their lines each with its CR LF.
  uint64_t Bytes() const;
  void SpoolIn(std::string folder) { spool_.SetFolder(std::move(folder)); }
  int Error() const { return spool_.Error(); }

  static uint64_t PageBytes(const Page& page);

 private:
  struct cKEPT {
    uint64_t offset;
    uint64_t length;  // packed
  };
  // Keeps the page as page i (a new one when i is the count of those kept); before: its text's bytes
  // as it was.
  void Keep(std::size_t i, const Page& page, uint64_t before);

  Page current_;
  std::vector<cKEPT> kept_;
  uint64_t keptBytes_ = 0;
  mutable cSPOOL spool_;
};

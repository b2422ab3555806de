#pragma once
// The ESC/P pre-filter: vertical feeds (ESC J n) become line feeds, horizontal skips (ESC \ nL nH) and
// absolute positions (ESC $ nL nH) blanks, and bit-image graphics go with their data, whose length their
// parameters give (a logo's bytes would otherwise read as letters, line feeds and form feeds). It reads
// the bytes as a stream: a job goes through it a block at a time and its text comes out as it is made, so
// a job of long skips, many times its size as text, is never held whole.
//
//   ESC J n          max(1, trunc(n / 33 + 0.5)) line feeds
//   ESC \ nL nH      max(1, trunc((nL + 256 nH) / 12 + 0.5)) blanks, no more than take the line (since the
//                    last CR or LF) to 255 columns
//   ESC $ nL nH      blanks up to column (nL + 256 nH) / 6 (at most 255), at least one
//   ESC * m nL nH    dropped with (nL + 256 nH) columns of 1 (m 0-7), 3 (m 32-40) or 6 (m 64-73) bytes
//   ESC K, L, Y, Z nL nH      dropped with nL + 256 nH bytes
//   ESC ^ m nL nH    dropped with 2 (nL + 256 nH) bytes
//   ESC . c v h m nL nH       raster, uncompressed (c 0) or run-length (c 1): dropped with its m rows of
//                    (nL + 256 nH) dots
//   GS v 0 m xL xH yL yH      raster of receipt printers: dropped with (xL + 256 xH)(yL + 256 yH) bytes
//   GS ( L pL pH, GS 8 L p1 p2 p3 p4   stored graphics: dropped with their stated length
//   ESC D, ESC B     (when asked) tab stops: dropped with their list of up to 32 (16) numbers and its NUL
//
// J, \ and $ need one more byte after them, so one that ends the data stays as it is. The parameters of
// the other commands are passed on unchanged (the escape definitions remove them later), but never read
// as commands of their own; graphics cut short by the end of the data go with the rest of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct cESCPOPTIONS {
  bool graphics = true;   // bit-image commands go with their data (not for PCL, whose ESC * is no image)
  bool tabStops = false;  // ESC D and ESC B go with their lists
  bool utf8 = false;      // columns count characters, not bytes
};

class cESCPPREFILTER {
 public:
  explicit cESCPPREFILTER(cESCPOPTIONS options = {}) : options_(options) {}

  // Filters the next bytes of the job, appending what they make to out; final says that none follow. A
  // command the block's end cuts waits for the next block.
  void Put(std::string_view data, bool final, std::string& out);

 private:
  // The bytes the command at data[at] takes (its effect added to out), 0 to leave its first byte as text,
  // or npos when the data ends inside it and more may follow.
  std::size_t Command(std::string_view data, std::size_t at, bool final, std::string& out);
  void Text(char c, std::string& out);
  void Count(char c);  // the column after a text byte
  // Takes what a graphic's data or a passed command leaves in data from at; gives the bytes taken.
  std::size_t Pending(std::string_view data, std::size_t at, std::string& out);

  cESCPOPTIONS options_;
  std::string carry_;       // the start of a command that the last block's end cut
  uint64_t drop_ = 0;       // bytes of a graphic still to drop
  uint64_t pass_ = 0;       // bytes of a command still to pass on unchanged
  uint64_t rowBytes_ = 0;   // run-length graphics: image bytes its runs still make
  uint64_t literal_ = 0;    // of them, literal bytes of the current run still to drop
  bool repeat_ = false;     // the byte of a repeat run is still to drop
  std::size_t column_ = 0;  // of the output's current line
};

// The whole pre-filter on data held in memory.
std::string EscpPreFilter(std::string_view data, cESCPOPTIONS options = {});

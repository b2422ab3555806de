#pragma once
// The ESC/P pre-filter: vertical feeds (ESC J n) become line feeds, horizontal skips (ESC \ nL nH) and
// absolute positions (ESC $ nL nH) blanks, and bit-image graphics go with their data, whose length their
// parameters give (a logo's bytes would otherwise read as letters, line feeds and form feeds). It reads
// the bytes as a stream: a job goes through it a block at a time and its text comes out as it is made, so
// a job of long skips, many times its size as text, is never held whole.
//
//   ESC J n          a feed of n/180 inch, counted in lines of the spacing in force (1/6 inch, or as
//                    ESC 0, 1, 2, 3 n, A n or + n set it; the receipt printer's ESC 2 and ESC 3 n alike),
//                    what is left of a line carried on to the next feed: a line ends where the feeds add up
//                    to half a line or more, and text printed below text on the same line starts a new one
//   ESC ( V, ESC ( v (when asked) the absolute and the relative move down in the unit of ESC ( U (1/360
//                    inch), as line feeds of the spacing in force; a move up or past 22 inches is no line
//   VT               (when asked, not a receipt printer's) down to the next stop ESC B set (its lines at the
//                    spacing then in force), or one line without one
//   HT               (when asked) blanks up to the next stop of ESC D, every 8 columns before any is set
//   ESC \ nL nH      a signed move of nL + 256 nH (from 32768 on, that less 65536): forward
//                    max(1, trunc(n / 12 + 0.5)) blanks, no more than take the line (since the last CR or
//                    LF) to 255 columns; back, trunc(-n / 12 + 0.5) columns, taken from the blanks before
//                    (never from the text: a move into it leaves one blank after it)
//   ESC $ nL nH      blanks up to column (nL + 256 nH) / 6 (at most 255), at least one
//   ESC * m nL nH    dropped with (nL + 256 nH) columns of 1 (m 0-7), 3 (m 32-40) or 6 (m 64-73) bytes
//   ESC K, L, Y, Z nL nH      dropped with nL + 256 nH bytes, when that many columns fit the widest
//                    carriage at the command's density; a wider ESC L is a receipt printer's page mode
//   ESC ^ m nL nH    dropped with 2 (nL + 256 nH) bytes
//   ESC . c v h m nL nH       raster, uncompressed (c 0) or run-length (c 1): dropped with its m rows of
//                    (nL + 256 nH) dots
//   ESC ( B nL nH    a barcode: dropped with its nL + 256 nH bytes of parameters and data
//   ESC D, ESC B     (when asked) tab stops: dropped with their list of up to 32 (16) numbers and its NUL
//
// Receipt printers (their own command set) print from the same spool: every GS and FS command of theirs
// goes with its parameters and data (barcodes GS k in both forms, QR codes and other GS ( / FS ( functions,
// rasters GS v 0, GS Q 0, GS 8 L, GS *, NV images FS q, character size GS !, cut GS V ...), ESC d n feeds n
// lines, ESC { n goes, user characters ESC & go with their patterns. A receipt cut off (GS V, ESC i, ESC m)
// with text printed after it ends a page: the next receipt starts with a form feed.
// Such a command, or an ESC L no carriage could print, shows the job to be a receipt printer's; then its
// ESC commands are read with their meanings there (ESC E, G, M, T, V n with a parameter, ESC L and S with
// none, ESC W with eight, ESC p with three ...) and go with it, so that a parameter written as an ASCII
// digit ('1') never joins a figure. Whether the job shows one is told by reading it once first
// (ShowsReceiptPrinter): such a sign often comes only after the commands it decides.
//
// J, \ and $ need one more byte after them, so one that ends the data stays as it is. The parameters of
// the other ESC/P commands are passed on unchanged (the escape definitions remove them later), but never
// read as commands of their own; graphics cut short by the end of the data go with the rest of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cESCPOPTIONS {
  bool graphics = true;   // bit-image commands go with their data (not for PCL, whose ESC * is no image)
  bool tabStops = false;  // ESC D and ESC B go with their lists; VT, ESC ( V and ESC ( v move down
  bool expandTabs = false;  // with tabStops: a tab becomes the blanks up to its stop
  bool utf8 = false;      // columns count characters, not bytes
  bool receipt = false;   // the job is a receipt printer's: its ESC commands have that printer's meanings
};

class cESCPPREFILTER {
 public:
  explicit cESCPPREFILTER(cESCPOPTIONS options = {}) : options_(options), receipt_(options.receipt) {}

  // Filters the next bytes of the job, appending what they make to out; final says that none follow. A
  // command the block's end cuts waits for the next block.
  void Put(std::string_view data, bool final, std::string& out);

  // Whether the job has shown itself a receipt printer's so far (or was said to be one).
  bool Receipt() const { return receipt_; }
  // The pages that receipts cut off before them began (each with a form feed).
  std::size_t CutPages() const { return cutPages_; }

 private:
  // The bytes the command at data[at] takes (its effect added to out), 0 to leave its first byte as text,
  // or npos when the data ends inside it and more may follow.
  std::size_t Command(std::string_view data, std::size_t at, bool final, std::string& out);
  void Text(char c, std::string& out);
  void Count(char c);  // the column after a text byte
  void Flush(std::string& out);  // writes the blanks still owed
  void Blanks(std::size_t n);    // n blanks more at the end of the line, owed
  void BackTo(std::size_t target);  // a move back to the column target, below the current one
  void Feed(std::size_t lines, std::string& out);  // line feeds
  void FeedBy(int64_t units, std::string& out);     // a move down, in lines of the spacing in force
  void Reset();                                     // ESC @: spacing, unit and stops as the printer starts
  // Whether the next byte that prints must start a line (or, after a cut, a page) of its own.
  bool BreakPending() const { return cutPending_ || (lineHasText_ && vpos_ > textAt_); }
  void Break(std::string& out);
  void Tab();                                       // HT to its stop
  void VerticalTab(std::string& out);
  // ESC ( with a letter and the length of its parameters: the unit and the moves down.
  void Extended(char letter, std::string_view parameters, std::string& out);
  // The bytes a receipt printer's GS or FS command at data[at] takes (as Command gives them).
  std::size_t ReceiptCommand(std::string_view data, std::size_t at, bool final);
  // The same for an ESC command whose meaning on a receipt printer differs from ESC/P's; 0 for the others.
  std::size_t ReceiptEsc(std::string_view data, std::size_t at, bool final, std::string& out);
  // Takes what a graphic's data or a passed command leaves in data from at; gives the bytes taken.
  std::size_t Pending(std::string_view data, std::size_t at, std::string& out);

  cESCPOPTIONS options_;
  std::string carry_;       // the start of a command that the last block's end cut
  uint64_t drop_ = 0;       // bytes of a graphic still to drop
  uint64_t pass_ = 0;       // bytes of a command still to pass on unchanged
  uint64_t rowBytes_ = 0;   // run-length graphics: image bytes its runs still make
  uint64_t literal_ = 0;    // of them, literal bytes of the current run still to drop
  bool repeat_ = false;     // the byte of a repeat run is still to drop
  std::size_t column_ = 0;  // of the output's current line, the blanks owed counted
  // Blanks at the end of the current line not written yet: a move back takes them back.
  std::size_t owed_ = 0;
  bool receipt_ = false;
  // Down the page, in 1/10800 inch from its first line: where the paper stands, where the text's current
  // line stands (the two differ by less than half a line), the line spacing and the unit of ESC ( V.
  int64_t vpos_ = 0;
  int64_t lineAt_ = 0;
  int64_t spacing_ = 1800;
  int64_t unit_ = 30;
  bool lineHasText_ = false;  // a byte that prints stands on the text's current line
  int64_t textAt_ = 0;        // where the paper stood when it was printed
  bool cutPending_ = false;   // a receipt was cut off, no text printed since
  std::size_t cutPages_ = 0;
  std::vector<std::size_t> tabStops_;  // columns (0-based); none set: every 8
  bool tabStopsSet_ = false;
  std::vector<int64_t> verticalStops_;  // from the page's top, ascending
  uint64_t characters_ = 0;   // user characters (ESC &) whose patterns follow
  uint64_t characterBytes_ = 0;  // the bytes of a pattern column
  uint64_t images_ = 0;       // NV images (FS q) whose size and data follow
  std::string head_;          // the size of the next of them, as far as it came
};

// Whether the job read from fd (a block at a time, from where it stands) shows itself a receipt
// printer's, read as the pre-filter with these options reads it; nothing when a read fails. The caller
// seeks back.
std::optional<bool> ShowsReceiptPrinter(int fd, cESCPOPTIONS options);

// The whole pre-filter on data held in memory, read once first for the signs of a receipt printer.
std::string EscpPreFilter(std::string_view data, cESCPOPTIONS options = {});

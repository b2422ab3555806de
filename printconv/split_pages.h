#pragma once
// Cuts a converted print job (text with line feeds and form feeds, held in memory) into pages of
// zero-terminated lines in place, then normalises the layout as the settings ask: blank pages at both
// ends dropped, the first text line and flush-left lines at fixed lines, later pages aligned to the
// first, the body placed, blank lines collapsed, two columns squeezed left, the last page padded.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct cKEYMAP {
  int32_t Reserved = 1;
  int32_t SkipBytes = 0;       // bytes at the start that belong to no page
  int32_t LinesPerPage = 66;   // a full page starts a new one; 0 or less: no limit
  int32_t FirstPageTop = 0;    // 1-based line of the first page's first text line; 0 off
  int32_t PageAlign = 0;       // 0 off, 1 later pages moved down, 2 moved down or up
  int32_t LastPageLength = 0;  // lines the last page is padded to; 0 off
  int32_t FlushLeftLine = 0;   // 1-based line of each page's first flush-left text line; 0 off
  int32_t SqueezeLine = 0;     // 1-based line whose last two words move left; 0 off
  int32_t SqueezeColumn1 = 0;
  int32_t SqueezeColumn2 = 0;
  int32_t ReservedValue = 0;
  std::string BodyPlacement;   // "A,B,C,D"
  std::string ReservedText1;
  uint8_t PageBreak = 12;      // a byte that ends a page besides the form feed; 0: form feed only
  std::string ReservedText2;
  std::function<void(const std::string&)> MessageHook;  // warnings; dropped without a hook
  // For ForEachPage: the most lines from a page's top or bottom its reader takes (0: every line). A page
  // of a text without page ends may be the whole text: only so many lines at each end are held.
  int32_t LinesRead = 0;

  // A, B, C and D of the body placement (0 for missing or unreadable parts).
  void ParseBodyPlacement(int32_t out[4]) const;
  void Report(const std::string& text) const;
};

// A line points into the split text (ended by the 0 the split wrote) or, for lines the layout steps
// insert, to a shared empty text that is never written to.
using cPAGE = std::vector<char*>;
using cPAGES = std::vector<cPAGE>;

// Splits text in place (it grows by one 0 byte) and lays the pages out; pages is replaced. The pages stay
// valid while text is neither changed nor freed.
void SplitPages(const cKEYMAP& settings, std::string& text, cPAGES& pages);

// A page's lines as ForEachPage hands them: size() of them, of which, with a bound on the lines read, the
// first and the last so many are held (a line between them reads as an empty line; a blank line may).
class cPAGEVIEW {
 public:
  explicit cPAGEVIEW(std::size_t keep = 0) : keep_(keep) {}
  static cPAGEVIEW Of(cPAGE lines);
  static cPAGEVIEW BlankLines(std::size_t count);

  std::size_t size() const { return head_.size() + body_ + blanks_; }
  const char* operator[](std::size_t i) const;
  // A line at the page's end.
  void Add(char* line);
  bool IsBlank() const;
  // Drops the blank lines at the page's end.
  void TrimEnd();
  // Every line, when no bound was set.
  cPAGE& Lines() { return head_; }

 private:
  std::size_t keep_;
  cPAGE head_;               // the first lines (every line without a bound)
  std::vector<char*> tail_;  // of the body, its last lines
  std::size_t body_ = 0;     // the lines after the head up to the last one with text
  std::size_t blanks_ = 0;   // blank lines after that
};

// The pages SplitPages would give, handed to visit one at a time with whether each is the first and the
// last, holding one page (and the sizes of the blank pages after it) rather than them all; a blank page
// between pages of text comes as as many empty lines. Gives the number of pages visited. With the layout
// steps of the settings on, the pages are laid out whole first.
std::size_t ForEachPage(const cKEYMAP& settings, std::string& text,
                        const std::function<void(const cPAGEVIEW& page, bool first, bool last)>& visit);

// Moves the last two words of a line to the 1-based columns, in place; the line keeps its length.
void SqueezeColumns(char* line, int32_t column1, int32_t column2);

// Length without trailing blanks, tabs and line, tab and form feeds and carriage returns; 0 for none.
int32_t TrimmedLength(const char* line);

#include "printconv/split_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/str_split.h"
#include "printconv/c_int.h"

namespace {

char kEmptyLine[1] = {0};

bool IsBlankLine(const char* line) {
  for (; *line != 0; ++line)
    if (*line != ' ') return false;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Index of the first line with text from 'from' on, or -1.
int FirstText(const cPAGE& page, std::size_t from = 0) {
  for (std::size_t i = from; i < page.size(); ++i)
    if (TrimmedLength(page[i]) > 0) return static_cast<int>(i);
  return -1;
}

void InsertEmpty(cPAGE& page, std::size_t at, std::size_t count = 1) {
  page.insert(page.begin() + static_cast<std::ptrdiff_t>(std::min(at, page.size())), count, kEmptyLine);
}

void TrimTrailingBlankLines(cPAGE& page) {
  while (!page.empty() && IsBlankLine(page.back())) page.pop_back();
}

void AlignPages(const cKEYMAP& s, cPAGES& pages) {
  for (std::size_t p = 1; p < pages.size(); ++p) {
    cPAGE& page = pages[p];
    const int first = FirstText(page);
    if (first < 0) continue;
    const char* word = page[static_cast<std::size_t>(first)];
    while (*word != 0 && IsSpace(*word)) ++word;
    std::size_t length = 0;
    while (word[length] != 0 && !IsSpace(word[length])) ++length;
    if (length == 0) continue;
    const std::string needle(word, length);
    int m = 0;
    for (std::size_t i = 0; i < pages[0].size() && m == 0; ++i)
      if (std::strstr(pages[0][i], needle.c_str()) != nullptr) m = static_cast<int>(i) + 1;
    if (m == 0) continue;
    int a = first + 1;
    if (a < m) InsertEmpty(page, 0, static_cast<std::size_t>(m - a));
    a = std::max(a, m);
    if (s.PageAlign == 2) {
      std::size_t drop = 0;
      for (; a > m && drop < page.size() && IsBlankLine(page[drop]); --a) ++drop;
      page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
}

// Moving the line down one place at a time (drop the first blank line below it, add one above it) would
// cost a pass per place; the same moves are made in one pass.
void PlaceFlushLeft(const cKEYMAP& s, cPAGES& pages) {
  for (cPAGE& page : pages) {
    std::size_t j = page.size();
    for (std::size_t i = 0; i < page.size() && j == page.size(); ++i)
      if (TrimmedLength(page[i]) > 0 && page[i][0] != ' ') j = i;
    if (j == page.size() || static_cast<int64_t>(j) + 1 >= s.FlushLeftLine) continue;
    const auto wanted = static_cast<std::size_t>(s.FlushLeftLine - 1 - static_cast<int64_t>(j));
    std::size_t moved = 0;
    std::size_t kept = j + 1;
    for (std::size_t r = j + 1; r < page.size(); ++r) {
      if (moved < wanted && TrimmedLength(page[r]) == 0) {
        ++moved;
        continue;
      }
      page[kept++] = page[r];
    }
    page.resize(kept);
    InsertEmpty(page, j, moved);
    if (moved < wanted) s.Report("Failed to locate firstEmpty");
  }
}

void PlaceBody(const cKEYMAP& s, const int32_t abcd[4], cPAGES& pages) {
  for (cPAGE& page : pages) {
    const int n = static_cast<int>(page.size());
    int32_t target = abcd[0];
    // The blank pair found for an earlier line, and the first text below it: it is still the first pair
    // below every line above it (lines are only ever inserted below it), so it is looked for once.
    int k = -1;
    int m = -1;
    for (int j = 0; j < n - 1; ++j) {
      if (TrimmedLength(page[static_cast<std::size_t>(j)]) == 0 || page[static_cast<std::size_t>(j)][0] == ' ') continue;
      if (k <= j) {
        k = -1;
        for (int i = j + 1; i < n - 1 && k < 0; ++i)
          if (TrimmedLength(page[static_cast<std::size_t>(i)]) == 0 && TrimmedLength(page[static_cast<std::size_t>(i) + 1]) == 0) k = i;
        if (k < 0) {
          s.Report("Failed to locate firstEmpty");
          break;
        }
        m = FirstText(page, static_cast<std::size_t>(k) + 1);
      }
      if (m < 0) break;
      const char* line = page[static_cast<std::size_t>(m)];
      int indent = 0;
      while (line[indent] == ' ') ++indent;
      if (indent < abcd[1]) target = abcd[2];
      if (m + 1 < target) {
        InsertEmpty(page, static_cast<std::size_t>(m), static_cast<std::size_t>(target - (m + 1)));
        m = target - 1;
      }
    }
  }
}

}  // namespace

void cKEYMAP::ParseBodyPlacement(int32_t out[4]) const {
  cANSISTRSPLIT parts(BodyPlacement, ",", 4);
  for (int i = 0; i < 4; ++i) out[i] = CInt32(parts.Item(i));
}

void cKEYMAP::Report(const std::string& text) const {
  if (MessageHook) MessageHook(text);
}

cPAGEVIEW cPAGEVIEW::Of(cPAGE lines) {
  cPAGEVIEW view;
  view.head_ = std::move(lines);
  return view;
}

cPAGEVIEW cPAGEVIEW::BlankLines(std::size_t count) {
  cPAGEVIEW view(1);
  view.blanks_ = count;
  return view;
}

const char* cPAGEVIEW::operator[](std::size_t i) const {
  if (i < head_.size()) return head_[i];
  const std::size_t j = i - head_.size();
  if (j >= body_) return kEmptyLine;
  const std::size_t firstHeld = body_ - tail_.size();
  return j >= firstHeld ? tail_[j - firstHeld] : kEmptyLine;
}

void cPAGEVIEW::Add(char* line) {
  if (keep_ == 0 || (head_.size() < keep_ && body_ == 0 && blanks_ == 0)) {
    head_.push_back(line);
    return;
  }
  if (IsBlankLine(line)) {
    ++blanks_;
    return;
  }
  // The blank lines before it are part of the body now; of the body only its last lines stay.
  const std::size_t blanks = std::min(blanks_, keep_);
  tail_.insert(tail_.end(), blanks, kEmptyLine);
  tail_.push_back(line);
  body_ += blanks_ + 1;
  blanks_ = 0;
  if (tail_.size() > 2 * keep_) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep_));
}

bool cPAGEVIEW::IsBlank() const {
  return body_ == 0 && std::all_of(head_.begin(), head_.end(), [](const char* line) { return IsBlankLine(line); });
}

void cPAGEVIEW::TrimEnd() {
  blanks_ = 0;
  if (body_ == 0) TrimTrailingBlankLines(head_);
}

int32_t TrimmedLength(const char* line) {
  if (line == nullptr) return 0;
  std::size_t n = std::strlen(line);
  while (n > 0 && IsSpace(line[n - 1])) --n;
  return static_cast<int32_t>(n);
}

namespace {

// Splits text in place (it grows by one 0 byte) into its pages as they come, before any layout step, and
// hands each to emit as it is ended.
template <class Emit>
void SplitRaw(const cKEYMAP& s, std::string& text, Emit emit) {
  const std::size_t skip = static_cast<std::size_t>(std::max(0, s.SkipBytes));
  if (skip >= text.size()) return;
  const unsigned char pageBreak = s.PageBreak == 0 ? 12 : s.PageBreak;
  text.push_back('\0');
  char* data = text.data();
  std::size_t page = 1;
  const auto keep = static_cast<std::size_t>(std::max(0, s.LinesRead));
  cPAGEVIEW current(keep);
  bool open = false;
  char* lineStart = data + skip;
  // Blank pages before the first text are dropped: the first page is used again while it is blank, so that
  // a run of form feeds or blank lines does not hold a page for each.
  const auto firstStillBlank = [&] {
    if (page != 1 || !current.IsBlank()) return false;
    current = cPAGEVIEW(keep);
    return true;
  };
  const auto endPage = [&] {
    emit(current);
    current = cPAGEVIEW(keep);
    ++page;
  };
  const auto addLine = [&](char* end) {
    open = true;
    if (s.LinesPerPage > 0 && current.size() >= static_cast<std::size_t>(s.LinesPerPage) && !firstStillBlank())
      endPage();
    current.Add(lineStart);
    lineStart = end + 1;
  };
  for (std::size_t i = skip; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b == 12 || b == pageBreak) {
      data[i] = 0;
      addLine(data + i);
      if (!firstStillBlank()) {
        endPage();
        open = false;
      }
    } else if (b == 10 || b == 0) {
      data[i] = 0;
      addLine(data + i);
    } else if (b < 32) {
      data[i] = ' ';
    }
  }
  if (open) emit(current);
}

bool HasLayoutSteps(const cKEYMAP& s) {
  int32_t abcd[4];
  s.ParseBodyPlacement(abcd);
  return s.FirstPageTop > 0 || (s.PageAlign > 0) || s.FlushLeftLine > 0 || abcd[0] > 0 || abcd[3] > 0 ||
         s.SqueezeLine > 0 || s.LastPageLength > 0;
}

}  // namespace

std::size_t ForEachPage(const cKEYMAP& s, std::string& text,
                        const std::function<void(const cPAGEVIEW& page, bool first, bool last)>& visit) {
  std::size_t visited = 0;
  if (HasLayoutSteps(s)) {
    cPAGES pages;
    SplitPages(s, text, pages);
    for (std::size_t p = 0; p < pages.size(); ++p)
      visit(cPAGEVIEW::Of(std::move(pages[p])), p == 0, p + 1 == pages.size());
    return pages.size();
  }
  // The page with text last seen waits for the next one (until then it may be the last), and the blank
  // pages after it wait as their numbers of lines: blank pages after the last text are dropped.
  cPAGEVIEW held;
  bool holding = false;
  std::vector<std::size_t> blanksAfter;
  const auto visitHeld = [&](bool last) {
    if (visited == 0 || last) held.TrimEnd();
    visit(held, visited == 0, last);
    ++visited;
  };
  SplitRaw(s, text, [&](cPAGEVIEW& page) {
    if (page.IsBlank()) {
      if (holding) blanksAfter.push_back(page.size());
      return;
    }
    if (holding) {
      visitHeld(false);
      for (const std::size_t lines : blanksAfter) {
        visit(cPAGEVIEW::BlankLines(lines), false, false);
        ++visited;
      }
      blanksAfter.clear();
    }
    held = std::move(page);
    holding = true;
  });
  if (holding) visitHeld(true);
  return visited;
}

void SplitPages(const cKEYMAP& s, std::string& text, cPAGES& pages) {
  pages.clear();
  cKEYMAP every = s;
  every.LinesRead = 0;
  SplitRaw(every, text, [&pages](cPAGEVIEW& page) { pages.push_back(std::move(page.Lines())); });
  // Leading blank pages go in one erase: one at a time from the front, a job of nothing but form feeds
  // would take time in the square of its size.
  std::size_t firstKept = 0;
  for (; firstKept < pages.size(); ++firstKept) {
    TrimTrailingBlankLines(pages[firstKept]);
    if (!pages[firstKept].empty()) break;
  }
  pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(firstKept));
  while (!pages.empty()) {
    TrimTrailingBlankLines(pages.back());
    if (!pages.back().empty()) break;
    pages.pop_back();
  }
  if (s.FirstPageTop > 0 && !pages.empty()) {
    cPAGE& first = pages.front();
    const int at = FirstText(first);
    const int wanted = s.FirstPageTop - 1;
    if (at >= 0 && at < wanted) InsertEmpty(first, 0, static_cast<std::size_t>(wanted - at));
    if (at > wanted) first.erase(first.begin(), first.begin() + (at - wanted));
  }
  if (s.PageAlign > 0 && pages.size() >= 2) AlignPages(s, pages);
  if (s.FlushLeftLine > 0) PlaceFlushLeft(s, pages);
  int32_t abcd[4];
  s.ParseBodyPlacement(abcd);
  if (abcd[0] > 0) PlaceBody(s, abcd, pages);
  if (abcd[3] > 0) {
    const auto from = static_cast<std::size_t>(abcd[3]) - 1;
    for (cPAGE& page : pages) {
      std::size_t end = from;
      while (end < page.size() && TrimmedLength(page[end]) == 0) ++end;
      if (end > from) page.erase(page.begin() + static_cast<std::ptrdiff_t>(from), page.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  if (s.SqueezeLine > 0)
    for (cPAGE& page : pages)
      if (page.size() >= static_cast<std::size_t>(s.SqueezeLine))
        SqueezeColumns(page[static_cast<std::size_t>(s.SqueezeLine) - 1], s.SqueezeColumn1, s.SqueezeColumn2);
  if (s.LastPageLength > 0 && !pages.empty()) {
    cPAGE& last = pages.back();
    const auto length = static_cast<std::size_t>(s.LastPageLength);
    if (last.size() < length) InsertEmpty(last, last.empty() ? 0 : last.size() - 1, length - last.size());
    while (last.size() >= length && !last.empty() && IsBlankLine(last.back())) last.pop_back();
  }
}

void SqueezeColumns(char* line, int32_t column1, int32_t column2) {
  if (line == nullptr || column1 <= 0 || column2 <= 0) return;
  int len = static_cast<int>(std::strlen(line));
  while (len > 0 && line[len - 1] == ' ') --len;
  if (len < column2) return;
  int w2 = 0, w1 = 0, i = len - 2;
  for (; i >= 0 && line[i] != ' '; --i) {
  }
  if (i >= 0) {
    w2 = i + 1;
    while (i >= 0 && line[i] == ' ') --i;
    for (; i >= 0 && line[i] != ' '; --i) {
    }
    if (i >= 0) w1 = i + 1;
  }
  if (!(w1 + 1 > column1 && w2 + 1 > column2)) return;
  int s = 0;
  while (s < w1 && line[s] == ' ') ++s;
  if (s == w1) s = 0;
  if (s < w1) {
    std::string lead(line + s, static_cast<std::size_t>(w1 - s));
    while (!lead.empty() && lead.back() == ' ') lead.pop_back();
    const int room = column1 - 1 - s;
    if (static_cast<int>(lead.size()) > room) {
      std::size_t at;
      while (static_cast<int>(lead.size()) > room && (at = lead.find("  ")) != std::string::npos) lead.erase(at, 1);
      if (room >= 0 && static_cast<int>(lead.size()) < room) lead.append(static_cast<std::size_t>(room) - lead.size(), ' ');
      std::memcpy(line + s, lead.data(), lead.size());
    }
  }
  const int c1 = column1 - 1, c2 = column2 - 1;
  if (c1 < w1 && w1 < w2) {
    std::memmove(line + c1, line + w1, static_cast<std::size_t>(w2 - w1));
    std::memset(line + c1 + (w2 - w1), ' ', static_cast<std::size_t>(w1 - c1));
  }
  if (c2 < w2 && w2 < len - 1) {
    std::memmove(line + c2, line + w2, static_cast<std::size_t>(len - w2));
    std::memset(line + c2 + (len - w2), ' ', static_cast<std::size_t>(w2 - c2));
  }
}

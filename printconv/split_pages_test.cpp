/*
 * Checks the page splitter by running small print texts through it and comparing the resulting
 * lines with literal tables. Two helpers copy the pages into plain strings, one from SplitPages,
 * which gives them all at once, the other from ForEachPage, which hands them over singly. The
 * first table goes through both, so the two paths must agree except in how blank pages between
 * pages of text read. The last test takes a visit without a bound as the reference for visits that
 * hold only a page's ends.
 */
#include "printconv/split_pages.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using PageLines = std::vector<std::vector<std::string>>;

// Takes the text by value because the split writes zeros into it and the pages point into that
// copy; the lines become strings of their own before it goes out of scope.
PageLines SplitIntoPages(const cKEYMAP& settings, std::string text) {
  cPAGES pages;
  SplitPages(settings, text, pages);
  PageLines out;
  for (const cPAGE& page : pages) {
    auto& lines = out.emplace_back();
    for (const char* line : page) lines.emplace_back(line);
  }
  return out;
}

// The pages as ForEachPage hands them over, after checking that only the first is marked first and only the
// last marked last.
PageLines VisitPages(const cKEYMAP& settings, std::string text) {
  PageLines out;
  std::vector<std::pair<bool, bool>> marks;
  // The lines are copied during the visit, since ForEachPage holds one page at a time and a view
  // need not outlast its call.
  const std::size_t count = ForEachPage(settings, text, [&](const cPAGEVIEW& page, bool first, bool last) {
    auto& lines = out.emplace_back();
    for (std::size_t i = 0; i < page.size(); ++i) lines.emplace_back(page[i]);
    marks.emplace_back(first, last);
  });
  EXPECT_EQ(count, out.size());
  // A job of a single page must carry both marks: p is 0 and p + 1 equals the size.
  for (std::size_t p = 0; p < marks.size(); ++p) {
    EXPECT_EQ(marks[p].first, p == 0) << p;
    EXPECT_EQ(marks[p].second, p + 1 == marks.size()) << p;
  }
  return out;
}

// SplitPages' pages with each blank page between pages of text as empty lines, as ForEachPage gives them.
PageLines BlankPagesEmptied(PageLines pages) {
  // Writing p + 1 < size() rather than p < size() - 1 keeps an empty list from wrapping round to a
  // huge bound.
  for (std::size_t p = 1; p + 1 < pages.size(); ++p) {
    // An empty line counts as blank too, as the search finds nothing in it: a page of " " and " "
    // becomes two empty lines, while one of " " and "2" stays as it is.
    const bool blank = std::all_of(pages[p].begin(), pages[p].end(),
                                   [](const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; });
    if (blank)
      for (std::string& line : pages[p]) line.clear();
  }
  return pages;
}

cKEYMAP With(std::function<void(cKEYMAP&)> change) {
  cKEYMAP settings;
  change(settings);
  return settings;
}

}  // namespace

TEST(SplitPages, PagesAndLines) {
  struct Case {
    const char* what;
    cKEYMAP settings;
    std::string text;
    PageLines pages;
  };
  const cKEYMAP defaults;
  // Some literals are cut in two, as in "\xc8" "B", because a hex escape swallows every hex digit
  // after it. The control byte row gives its length, 10, so that the 0 inside is kept; that 0 ends
  // a line, hence "e" on its own.
  const Case cases[] = {
      {"form feed", defaults, "A\fB", {{"A"}, {"B"}}},
      {"blank page between is kept", defaults, "A\f\fB", {{"A"}, {""}, {"B"}}},
      {"blank pages of blank lines between are kept", defaults, "A\f \n \fB\f\f  \nC\n\n\f\f",
       {{"A"}, {" ", " "}, {"B"}, {""}, {"  ", "C"}}},
      {"blank pages past the line limit", With([](cKEYMAP& s) { s.LinesPerPage = 2; }), "1\n \n \n \n \n2\n \n \n",
       {{"1"}, {" ", " "}, {" ", "2"}}},
      {"blank pages at both ends go", defaults, "\f\f\fA\r\n  \r\n\f \n\f", {{"A "}}},
      {"trailing blank lines of first and last page", defaults, "A\n \n\nB\n\n", {{"A", " ", "", "B"}}},
      {"lines per page", With([](cKEYMAP& s) { s.LinesPerPage = 2; }), "1\n2\n3", {{"1", "2"}, {"3"}}},
      {"no limit", With([](cKEYMAP& s) { s.LinesPerPage = 0; }), "1\n2\n3", {{"1", "2", "3"}}},
      {"control bytes become blanks", defaults, std::string("a\tb\x01" "c\rd\0e", 10), {{"a b c d", "e"}}},
      {"custom break byte", With([](cKEYMAP& s) { s.PageBreak = 200; }), "A\xc8" "B\fC", {{"A"}, {"B"}, {"C"}}},
      {"break byte 0 is form feed only", With([](cKEYMAP& s) { s.PageBreak = 0; }), "A\xc8" "B", {{"A\xc8" "B"}}},
      {"skipped header", With([](cKEYMAP& s) { s.SkipBytes = 4; }), "HDR\nA\nB", {{"A", "B"}}},
      {"negative skip is none", With([](cKEYMAP& s) { s.SkipBytes = -3; }), "A", {{"A"}}},
      {"top line moves text down", With([](cKEYMAP& s) { s.FirstPageTop = 5; }), "\nA\fB", {{"", "", "", "", "A"}, {"B"}}},
      {"top line moves text up", With([](cKEYMAP& s) { s.FirstPageTop = 5; }), "\n\n\n\n\n\n\nA", {{"", "", "", "", "A"}}},
      {"top line without text", With([](cKEYMAP& s) { s.FirstPageTop = 3; }), "A", {{"", "", "A"}}},
      {"64 K leading form feeds", defaults, std::string(65536, '\f') + "A", {{"A"}}},
      {"16,000 leading blanks as page breaks", With([](cKEYMAP& s) { s.PageBreak = ' '; }), std::string(16000, ' ') + "B",
       {{"B"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitIntoPages(c.settings, c.text), c.pages) << c.what;
    // One page at a time, the same pages.
    EXPECT_EQ(VisitPages(c.settings, c.text), BlankPagesEmptied(c.pages)) << c.what;
  }
}

TEST(SplitPages, SkipAtTheEndChangesNothing) {
  cKEYMAP settings;
  settings.SkipBytes = 3;
  std::string text = "abc";
  // Starts with two stale pages, so that an empty result shows they were cleared even when the
  // skip leaves no text to split.
  cPAGES pages(2);
  SplitPages(settings, text, pages);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(text, "abc");
  settings.SkipBytes = 0;
  SplitPages(settings, text, pages);
  // The length is given because a plain literal would stop at the 0 and compare as three bytes.
  EXPECT_EQ(text, std::string("abc\0", 4));  // one 0 byte more
  ASSERT_EQ(pages.size(), 1u);
  // Both sides are char pointers, so this compares addresses, not characters. data() is asked for
  // after the split, as growing the text may move its buffer.
  EXPECT_EQ(pages[0][0], text.data());  // lines point into the text
}

TEST(SplitPages, LayoutSteps) {
  struct Case {
    const char* what;
    cKEYMAP settings;
    std::string text;
    PageLines pages;
  };
  const Case cases[] = {
      {"later page moved down to the first's line", With([](cKEYMAP& s) { s.PageAlign = 1; }),
       "\n\nINVOICE 1\fINVOICE 2", {{"", "", "INVOICE 1"}, {"", "", "INVOICE 2"}}},
      {"mode 1 never moves up", With([](cKEYMAP& s) { s.PageAlign = 1; }), "INVOICE 1\f\n\nINVOICE 2",
       {{"INVOICE 1"}, {"", "", "INVOICE 2"}}},
      {"mode 2 moves up over blank lines", With([](cKEYMAP& s) { s.PageAlign = 2; }), "x\nINVOICE 1\f\n\n\nINVOICE 2",
       {{"x", "INVOICE 1"}, {"", "INVOICE 2"}}},
      {"word missing from the first page", With([](cKEYMAP& s) { s.PageAlign = 2; }), "A\f\nB", {{"A"}, {"", "B"}}},
      {"flush-left line", With([](cKEYMAP& s) { s.FlushLeftLine = 3; }), "  title\nBody\n\n\nend",
       {{"  title", "", "Body", "", "end"}}},
      {"flush-left without an empty line to take", With([](cKEYMAP& s) { s.FlushLeftLine = 4; }), "Body\nend",
       {{"Body", "end"}}},
      {"flush-left line takes the empty lines below it in turn", With([](cKEYMAP& s) { s.FlushLeftLine = 4; }),
       "Body\nx\n\ny\n\n\nz", {{"", "", "", "Body", "x", "y", "z"}}},
      {"body placed at line A", With([](cKEYMAP& s) { s.BodyPlacement = "6,2,9,0"; }), "Head\n\n\n  item",
       {{"Head", "", "", "", "", "  item"}}},
      {"body less indented than B goes to line C", With([](cKEYMAP& s) { s.BodyPlacement = "6,2,8"; }),
       "Head\n\n\nitem", {{"Head", "", "", "", "", "", "", "item"}}},
      {"two heads above one body", With([](cKEYMAP& s) { s.BodyPlacement = "6,2,9"; }), "Head\nSub\n\n\n  item",
       {{"Head", "Sub", "", "", "", "  item"}}},
      {"blank lines at line D collapse", With([](cKEYMAP& s) { s.BodyPlacement = "0,0,0,2"; }), "A\n\n \nB\n\nC",
       {{"A", "B", "", "C"}}},
      {"last page padded before its last line", With([](cKEYMAP& s) { s.LastPageLength = 4; }), "A\fB\nEND",
       {{"A"}, {"B", "", "", "END"}}},
      {"squeeze line", With([](cKEYMAP& s) { s.SqueezeLine = 2; s.SqueezeColumn1 = 8; s.SqueezeColumn2 = 14; }),
       "head\nTotal   12.50   3.00", {{"head", "Total  12.50 3.00   "}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitIntoPages(c.settings, c.text), c.pages) << c.what;

  std::vector<std::string> warnings;
  // The hook keeps a reference to warnings, which therefore has to be declared first and outlive
  // these settings.
  cKEYMAP hooked = With([&](cKEYMAP& s) {
    s.FlushLeftLine = 4;
    s.MessageHook = [&](const std::string& text) { warnings.push_back(text); };
  });
  SplitIntoPages(hooked, "Body\nend");
  // Comparing the whole list also catches a warning given twice.
  EXPECT_EQ(warnings, std::vector<std::string>{"Failed to locate firstEmpty"});
}

TEST(SqueezeColumns, MovesTheLastTwoWords) {
  struct Case {
    std::string line;
    int c1, c2;
    std::string out;
  };
  // With columns 8 and 14, "Total" and two blanks fill columns 1 to 7, 12.50 takes 8 to 12 and
  // 3.00 starts at 14; the freed places at the end become blanks. In the fourth row the lead of 13
  // characters has room for 12, so one blank inside it goes.
  const Case cases[] = {
      {"Total   12.50   3.00", 8, 14, "Total  12.50 3.00   "},
      {"Total   12.50   3.00  ", 8, 14, "Total  12.50 3.00     "},  // trailing blanks stay
      {"Grand total    12.50   3.00", 6, 12, "Grand12.50 3.00            "},  // a lead without room is overrun
      {"Grand   total   12.50   3.00", 13, 19, "Grand  total12.50 3.00      "},  // lead squeezed to its room
      {"Total   12.50   3.00", 0, 14, "Total   12.50   3.00"},
      {"Total   12.50   3.00", 8, 40, "Total   12.50   3.00"},  // shorter than column 2
      {"Total 12.50 3.00", 8, 14, "Total 12.50 3.00"},        // already left of the columns
      {"word", 1, 2, "word"},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    // The empty row passes a pointer to a terminating 0, not null; null has its own call below.
    SqueezeColumns(line.data(), c.c1, c.c2);
    EXPECT_EQ(line, c.out) << c.line << " " << c.c1 << "," << c.c2;
  }
  // Nothing to compare here: the call only has to return.
  SqueezeColumns(nullptr, 1, 1);
  EXPECT_EQ(TrimmedLength(nullptr), 0);
  EXPECT_EQ(TrimmedLength("ab \t\r\n\v\f"), 2);
  // Byte 0xA0, a no-break space in many code pages, counts as text and is not trimmed.
  EXPECT_EQ(TrimmedLength("\xa0\xa0"), 2);
}

TEST(KeyMap, DefaultsAndBodyPlacement) {
  const cKEYMAP s;
  EXPECT_EQ(s.Reserved, 1);
  EXPECT_EQ(s.LinesPerPage, 66);
  EXPECT_EQ(s.PageBreak, 12);
  // Filled with nines so that the zeros expected next prove all four parts were written, even for
  // an empty placement.
  int32_t abcd[4] = {9, 9, 9, 9};
  s.ParseBodyPlacement(abcd);
  EXPECT_EQ(std::vector<int32_t>(abcd, abcd + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  cKEYMAP t;
  t.BodyPlacement = "12,x,-3";
  t.ParseBodyPlacement(abcd);
  EXPECT_EQ(std::vector<int32_t>(abcd, abcd + 4), (std::vector<int32_t>{12, 0, -3, 0}));
}

// A reader that takes no line further than so many from a page's top or bottom gets those lines, and the
// page's true number of lines, whatever its length; the lines between are not held.
TEST(ForEachPage, ABoundKeepsThePagesEndsAndTheirLength) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += i % 7 == 3 ? "   \n" : "line " + std::to_string(i) + "\n";
  const std::vector<std::string> endings = {"", "\n\n\n\n\n\n", "\fnext\n\n", "\f \n \f last"};
  for (const std::string& ending : endings) {
    for (const int bound : {1, 3, 40}) {
      cKEYMAP every;
      // Without a line limit the 5000 lines stay one page; pages of 66 lines would be held whole
      // at a bound of 40.
      every.LinesPerPage = 0;
      const PageLines whole = VisitPages(every, text + ending);
      cKEYMAP bounded = every;
      bounded.LinesRead = bound;
      // A fresh copy for each bound, since the visit changes the text it is given.
      std::string copy = text + ending;
      std::size_t pages = 0;
      ForEachPage(bounded, copy, [&](const cPAGEVIEW& page, bool, bool) {
        // A failed ASSERT leaves only this lambda, not the test, so later pages are still visited;
        // it guards the index into whole.
        ASSERT_LT(pages, whole.size());
        const std::vector<std::string>& lines = whole[pages++];
        ASSERT_EQ(page.size(), lines.size()) << bound;
        // A blank line may read as an empty one.
        const auto read = [](const std::string& line) {
          return line.find_first_not_of(' ') == std::string::npos ? std::string() : line;
        };
        for (std::size_t i = 0; i < lines.size(); ++i) {
          // With a bound of 3 and 5000 lines, 3 to 4996 are passed over and 0 to 2 and 4997 to
          // 4999 compared. A page of at most twice the bound is compared in full.
          if (i >= static_cast<std::size_t>(bound) && i + bound < lines.size()) continue;
          EXPECT_EQ(read(page[i]), read(lines[i])) << bound << " " << i;
        }
      });
      // Catches pages that were never visited, which the checks inside the lambda cannot see.
      EXPECT_EQ(pages, whole.size());
    }
  }
}

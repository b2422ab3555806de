#pragma once
// The one case fold of the system: Latin and Greek letters fold to lower case, accents kept.
// File names, registry names, SQL text comparison and NoCaseCompare all go through it.
#include <string>
#include <string_view>

char32_t FoldCaseChar(char32_t cp);

// The folded UTF-8 text; malformed bytes are kept as they are.
std::string FoldCase(std::string_view utf8);

// Three-way comparison of the folded texts, by code point (<0, 0, >0).
int CompareNoCase(std::string_view a, std::string_view b);

inline bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// The less-than of every case-insensitive map and set.
struct NoCaseCompare {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

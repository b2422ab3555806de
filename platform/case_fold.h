#pragma once
// The one case fold of the system: Latin and Greek letters fold to lower case, accents kept.
// File names, registry names, SQL text comparison and NoCaseCompare all go through it. Its order is a
// Greek reader's: an accented letter sorts with its letter (α, Άλφα, β), and only equal folds are equal.
#include <string>
#include <string_view>

char32_t FoldCaseChar(char32_t cp);

// The folded UTF-8 text; malformed bytes are kept as they are.
std::string FoldCase(std::string_view utf8);

// The letter of a folded character without its accent or dialytika (ά -> α, ϊ -> ι); others unchanged.
char32_t BaseLetter(char32_t folded);

// Three-way comparison of the folded texts (<0, 0, >0): by letters without accents, code point by code
// point, then by the first accent that differs (the plain letter first); 0 only when the folds are equal.
int CompareNoCase(std::string_view a, std::string_view b);

inline bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// The less-than of every case-insensitive map and set.
struct NoCaseCompare {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

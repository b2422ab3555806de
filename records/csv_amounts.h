#pragma once
// Amounts as the programs that write CSV files write them: a decimal point or a decimal comma, thousands
// marked with the other mark or not ("1.234,56", "1,234.56", "10.000", "12,5").
#include <string>
#include <string_view>

// The mark a source writes before its decimals; the other mark, where it writes one, groups thousands.
enum class eDECIMALMARK { Unknown, Point, Comma };

// What amounts show of their source's decimal mark. "1.234,56", "12,5", "0,125", "1234,567" and "1.234.567"
// show the comma; their mirror images the point. "10.000" and "1,125" show nothing: three digits after a
// single mark, with one to three before it, are decimals or a thousand as the source writes its numbers.
struct sDECIMALEVIDENCE {
  bool point = false;
  bool comma = false;
  void Note(std::string_view amount);
  // The mark the amounts noted show; Unknown when they show none, or both.
  eDECIMALMARK Mark() const;
};

enum class eSOURCEAMOUNT {
  Read,
  Ambiguous,  // three digits after a single mark, and the source's mark not known
  Malformed,  // no amount, thousands grouped wrongly, or (strict) written with the other decimal mark
};

// Reads an amount as its source wrote it into the system's own form: an optional "-", the whole digits
// and, with decimals, "." and the decimals as written ("1.234,56" gives "1234.56", "10.000" with the comma
// as the mark "10000"). mark: the source's decimal mark, which settles the ambiguous ones. strict: the mark
// is one the profile states, and an amount that shows the other one is malformed (for a profile of the
// comma, "12.50" is no amount). Blanks around the text go.
eSOURCEAMOUNT ReadSourceAmount(std::string_view text, eDECIMALMARK mark, bool strict, std::string& plain);

// The decimal mark a CSV profile states: "," or "."; Unknown for anything else (the files tell).
eDECIMALMARK DecimalMarkOf(char stated);

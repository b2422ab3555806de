#pragma once
// Cutting delimited texts into fields and putting field lists back together; moving line lists to and
// from files. Texts are UTF-8; nothing here converts code pages.
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/case_fold.h"

// Splits a text at any character of a delimiter set (each character of the set is a delimiter on its
// own). Parts are kept in text order; an index outside the parts yields the fallback text.
class cANSISTRSPLIT {
 public:
  using iterator = std::vector<std::string>::iterator;
  using const_iterator = std::vector<std::string>::const_iterator;

  cANSISTRSPLIT() = default;
  cANSISTRSPLIT(std::string_view text, std::string_view delimiters, int minCount = 0);
  cANSISTRSPLIT(std::istream& stream, std::string_view delimiters, int minCount = 0);

  // The text counts up to its first zero byte. An empty text gives no part (then minCount empty ones).
  void Split(std::string_view text, std::string_view delimiters, int minCount = 0);
  // Splits every byte of the stream from its start, whatever its position; a zero byte ends a part.
  void SplitStream(std::istream& stream, std::string_view delimiters, int minCount = 0);

  // Part i, or the fallback text for any index outside 0..Count()-1 (negative ones included).
  std::string& Item(int index);
  const std::string& Item(int index) const;
  int Count() const { return static_cast<int>(parts_.size()); }
  // Parts equal to the text, byte for byte.
  int CountOf(std::string_view text) const;

  iterator begin() { return parts_.begin(); }
  iterator end() { return parts_.end(); }
  const_iterator begin() const { return parts_.begin(); }
  const_iterator end() const { return parts_.end(); }

  void Add(std::string text) { parts_.push_back(std::move(text)); }
  cANSISTRSPLIT& EraseAt(iterator it);

  // The separator goes in front of a part only when the result is not empty at that moment.
  std::string Join(std::string_view separator) const;

 private:
  void SplitBuffer(std::string_view buffer, std::string_view delimiters, int minCount);

  std::string fallback_;
  std::vector<std::string> parts_;
};

// Joiners: the separator goes before every element but the first; a quote character other than 0
// encloses each element.
std::string JoinInts(const std::vector<int>& values, char separator, char quote = 0);
std::string JoinStrings(const std::vector<std::string>& values, char separator, char quote = 0);
std::string JoinIntSet(const std::set<int>& values, char separator, char quote = 0);
std::string JoinStringSet(const std::set<std::string>& values, char separator, char quote = 0);
std::string JoinStringSetNoCase(const std::set<std::string, NoCaseCompare>& values, char separator,
                                char quote = 0);
// Elements joined with CR LF, no line end after the last.
std::string JoinLines(const std::vector<std::string>& lines);

// Cleared, then filled with the lines of the text up to its first zero byte; runs of CR and LF end a
// line, so empty lines give no element.
void SplitLines(std::vector<std::string>& lines, std::string_view text);
inline void SplitLinesStd(std::vector<std::string>& lines, std::string_view text) { SplitLines(lines, text); }
// Every line of the whole text, empty ones included so line numbers match what an editor shows;
// LF, CR and CR LF each end a line, and a line end at the very end adds no empty line.
std::vector<std::string> SplitLinesKeepEmpty(std::string_view text);

// Cleared, then filled with the lines of the whole file. A null or empty name leaves the vector
// empty; an empty file is no error. Throws std::runtime_error "File does not open <name>" when the
// file cannot be opened and "Cab not read file <name>" when it cannot be read whole.
void LoadFileToVector(std::vector<std::string>& lines, const char* fileName);
inline void LoadFileToStdVector(std::vector<std::string>& lines, const char* fileName) {
  LoadFileToVector(lines, fileName);
}

// Writes one line (element up to its first zero byte, then CR LF) per element into a new file under the
// name with surrounding blanks trimmed. A null or empty name does nothing. Throws "File does not open
// <name>" when the file cannot be created, and "File does not write <name>" (after closing the file
// with the lines written so far) when a write fails.
void SaveVectorToFile(const std::vector<std::string>& lines, const char* fileName);
inline void SaveStdVectorToFile(const std::vector<std::string>& lines, const char* fileName) {
  SaveVectorToFile(lines, fileName);
}
void SaveStringSetToFile(const std::set<std::string>& lines, const char* fileName);
inline void SaveStdStringSetToFile(const std::set<std::string>& lines, const char* fileName) {
  SaveStringSetToFile(lines, fileName);
}

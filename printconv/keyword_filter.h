#pragma once
// Two small entry points for host processes: whether the printable text of an XML layout file holds given
// keywords, and the date and time stamp below an "Obfuscated" line of a text file.
#include <string>
#include <vector>

// Match modes of XmlTextHasKeywords.
inline constexpr int kKeywordFirst = 0;  // the first keyword must occur
inline constexpr int kKeywordAll = 1;    // every keyword must occur; any other value: at least one

// The Text attributes of the file's Text elements, one line each, upper-cased, line ends and runs of
// blanks made one blank, Greek capitals that look Latin made Latin; keywords are compared unchanged
// (callers pass them that way). False for a file that cannot be loaded; true for no keywords.
bool XmlTextHasKeywords(int mode, const std::vector<std::string>& keywords, const std::string& path);

// The normalised text XmlTextHasKeywords searches.
std::string NormalizeKeywordText(const std::string& text);

// From the first line containing " on " directly below a line containing "Obfuscated": the first two
// blank-separated parts after " on ", as "date hh:mm". The result is left as it is when none is found.
void ReadStampTime(const std::string& path, std::string* result);

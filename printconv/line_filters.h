#pragma once
// Shared by the line filters of the e-send stage: the converted text as lines.
#include <cstddef>
#include <string>
#include <vector>

// The lines of a Windows-1253 text file as UTF-8 (CR LF, CR or LF end a line); false with the reason.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::string& error);
// True when the text is exactly 24 digits (an External System Id).
bool IsExternalSystemId(const std::string& text);
// The text split at every separator (empty parts kept), then empty parts added up to atLeast.
std::vector<std::string> SplitEvery(const std::string& text, char separator, std::size_t atLeast = 0);

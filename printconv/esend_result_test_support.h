#pragma once
// What the e-send tests share: the job's result file read back as field number -> value.
#include <map>
#include <string>

#include "foundation/codepage.h"
#include "tests/support/temp_root.h"

// The "number=value" lines of the file (Windows-1253 read back to UTF-8; none when it is missing); lines
// gets the count of CR LF lines, empty ones included.
inline std::map<int, std::string> ReadESendResult(const std::string& path, int* lines = nullptr) {
  const std::string text = ReadWholeFile(path);
  std::map<int, std::string> out;
  int count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = CodePageToUtf8(text.substr(pos, end - pos), kCpWindowsGreek);
    if (!line.empty()) out[std::stoi(line)] = line.substr(line.find('=') + 1);
    pos = end + 2;
  }
  if (lines) *lines = count;
  return out;
}

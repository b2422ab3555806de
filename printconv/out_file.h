#pragma once
// Output files of the conversion: created anew, readable by the owner and the installation's group only.
#include <fstream>
#include <string>
#include <string_view>

// Creates or empties the file (mode 0640 for a new one) and opens it for binary writing.
bool OpenNewFile(const std::string& path, std::ofstream& out);
// OpenNewFile, the data, close; false when any step failed.
bool WriteNewFile(const std::string& path, std::string_view data);
// Reads the whole file into data, sized once from the file's length (a file that grows meanwhile is read
// to its end all the same); false with the system error code when it cannot be opened or read.
bool ReadWholeFileSized(const std::string& path, std::string& data, int* error = nullptr);
// Writes all of the data to an open descriptor; false with the system error code when a write fails.
bool WriteAll(int fd, std::string_view data, int* error);
// The path with the extension of its file name replaced (or appended when the name has none).
std::string ReplaceExtension(const std::string& path, const std::string& extension);

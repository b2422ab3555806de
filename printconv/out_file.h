#pragma once
// Output files of the conversion: created anew, readable by the owner and the installation's group only.
#include <cstdint>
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
// Removes a text that could not be written whole, so that no cut text reads as a document. Only a
// regular file is removed (never what a link points to, nor a device or pipe given as the target).
void DropPartialText(const std::string& path);

// Text made from print data is at most this many times the data's size, plus the allowance: damaged
// data whose positions or skips would make far more is refused instead of filling memory and disk.
inline constexpr uint64_t kMaxTextGrowth = 64;
inline constexpr uint64_t kTextAllowance = 1024 * 1024;

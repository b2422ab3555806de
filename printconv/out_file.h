#pragma once
// Output files of the conversion: created anew, readable by the owner and the installation's group only.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

// Creates or empties the file (mode 0640 for a new one) and opens it for binary writing.
bool OpenNewFile(const std::string& path, std::ofstream& out);
// OpenNewFile, the data, close; false when any step failed.
bool WriteNewFile(const std::string& path, std::string_view data);
// Reads the whole file into data, sized once from the file's length (a file that grows meanwhile is read
// to its end all the same); false with the system error code when it cannot be opened or read. It is read
// as platform::ReadPlainFile reads: a link or anything but a plain file is refused (file_io.h's codes).
bool ReadWholeFileSized(const std::string& path, std::string& data, int* error = nullptr);
// The same from an open descriptor, from where it stands to its end (the descriptor stays open).
bool ReadOpenedSized(int fd, std::string& data, int* error = nullptr);
// Writes all of the data to an open descriptor; false with the system error code when a write fails.
bool WriteAll(int fd, std::string_view data, int* error);
// The path with the extension of its file name replaced (or appended when the name has none).
std::string ReplaceExtension(const std::string& path, const std::string& extension);
// Removes a text that could not be written whole, so that no cut text reads as a document. Only a
// regular file is removed (never what a link points to, nor a device or pipe given as the target).
void DropPartialText(const std::string& path);

// A text written whole or not at all: the bytes go to a new hidden file beside the target (made with O_EXCL,
// mode 0640 set on its descriptor), which takes the target's name only once every byte is written. A run
// killed or failed midway leaves no cut text under the target's name; a link at the target is replaced,
// never followed.
class cWHOLEFILE {
 public:
  explicit cWHOLEFILE(std::string target) : target_(std::move(target)) {}
  cWHOLEFILE(const cWHOLEFILE&) = delete;
  cWHOLEFILE& operator=(const cWHOLEFILE&) = delete;
  ~cWHOLEFILE();

  // Makes the hidden file; false with the system error code in Error().
  bool Open();
  // Adds the bytes (held in a buffer of a few hundred kilobytes, so a caller may add line by line).
  bool Write(std::string_view data);
  // Writes what is held, closes the file and gives it the target's name.
  bool Commit();
  int Error() const { return error_; }
  const std::string& Target() const { return target_; }

 private:
  bool Flush();

  std::string target_;
  std::string temp_;
  std::string buffer_;
  int fd_ = -1;
  int error_ = 0;
};

// Text made from print data is at most this many times the data's size, plus the allowance: damaged
// data whose positions or skips would make far more is refused instead of filling memory and disk.
inline constexpr uint64_t kMaxTextGrowth = 64;
inline constexpr uint64_t kTextAllowance = 1024 * 1024;

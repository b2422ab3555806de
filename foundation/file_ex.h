#pragma once
// A file handle with an exclusive byte-range lock that is retried a given number of times. The lock is an
// open-file-description lock, so it excludes other processes and other threads (each with its own cFILEEX)
// alike. Errors are the system's errno values, kept in the last-error field.
#include <cstdint>
#include <string>

// Access, creation and seek values as the callers pass them.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;

class cFILEEX {
 public:
  cFILEEX() = default;
  // Opens or creates the file. Share modes do not exist on Linux and are ignored; a path that does not
  // exist as spelt is looked up without regard to case first. "\" counts as "/".
  cFILEEX(const std::string& path, uint32_t access, uint32_t shareMode, uint32_t creation,
          uint32_t flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
  cFILEEX(const cFILEEX&) = delete;
  cFILEEX& operator=(const cFILEEX&) = delete;
  // Releases a held lock and closes the file, then deletes the delete path when set (even when the open
  // had failed).
  ~cFILEEX();

  // Wraps an already open descriptor.
  void Attach(int fd);
  bool IsInvalid() const { return fd_ < 0; }
  int Handle() const { return fd_; }
  bool Seek(int32_t distance, uint32_t method);
  bool Truncate();
  // The low 32 bits of the size.
  bool GetSize(uint32_t* size);
  bool Write(const void* buffer, uint32_t count);
  // The text up to its first NUL byte.
  bool WriteText(const std::string& text);
  bool Read(void* buffer, uint32_t count);
  // Exclusive lock on [0, length): length 0 holds nothing; tries 0 waits; else at most tries + 1 attempts
  // 1 ms apart, the last failure's error kept.
  bool Lock(uint32_t length, uint32_t tries);
  // Releases a held lock and keeps the file open.
  void Unlock();
  // Releases a held lock and closes the file; the delete path stays.
  void Close();

  void SetDeletePath(const std::string& path) { deletePath_ = path; }
  const std::string& DeletePath() const { return deletePath_; }
  uint32_t LockedLength() const { return lockedLength_; }
  uint32_t LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  std::string deletePath_;
  uint32_t lockedLength_ = 0;
  uint32_t lastError_ = 0;
};

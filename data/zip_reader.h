#pragma once
// A handle-based reader of ZIP archives: list the entries, read their names, attributes and times, and
// extract them below a base folder. Every operation returns a result code and keeps it as the last result.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

using ZRESULT = uint32_t;

inline constexpr ZRESULT kZipOk = 0x0;
inline constexpr ZRESULT kZipNoFile = 0x200;       // cannot create or open a file (the archive included)
inline constexpr ZRESULT kZipWriteFailed = 0x400;
inline constexpr ZRESULT kZipCorrupt = 0x700;
inline constexpr ZRESULT kZipReadFailed = 0x800;
inline constexpr ZRESULT kZipPassword = 0x1000;
inline constexpr ZRESULT kZipBadArgs = 0x10000;
inline constexpr ZRESULT kZipWrongHandle = 0x80000;
inline constexpr ZRESULT kZipInflateFailed = 0x5000000;
inline constexpr ZRESULT kZipSizeWrong = 0x60000;  // an entry above the cap, or inflating beyond its declared size
inline constexpr ZRESULT kZipRecent = 0x1;  // asks ZipResultText for the most recent result

// No entry larger than this is extracted (the archives hold device files of kilobytes).
inline constexpr uint64_t kZipMaxEntryBytes = uint64_t{64} << 20;

// Windows file-attribute bits of an entry.
inline constexpr uint32_t kZipAttrReadOnly = 0x01;
inline constexpr uint32_t kZipAttrHidden = 0x02;
inline constexpr uint32_t kZipAttrSystem = 0x04;
inline constexpr uint32_t kZipAttrFolder = 0x10;
inline constexpr uint32_t kZipAttrArchive = 0x20;

struct ZipEntry {
  int32_t index = 0;  // for the summary entry (index -1): the number of entries
  std::string name;   // sanitised: no drive, no leading separator, no "." or ".." component
  std::string stored;  // the name as the archive holds it (up to a zero byte), for a caller that judges it
  bool nameSanitised = false;  // the stored name had such parts: it pointed elsewhere than name does
  uint32_t attr = 0;
  // Windows file times: 100-ns units since 1601-01-01 UTC.
  uint64_t atime = 0;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
  int32_t comp_size = 0;
  int32_t unc_size = 0;
};

struct TUnzip;

struct ZipHandle {
  int kind = 1;  // 1: a reading handle; anything else is refused
  TUnzip* unzip = nullptr;
};

// Opens an archive; nothing when it cannot be opened or read (the last result tells why).
ZipHandle* ZipOpenFile(const std::string& fileName, const char* password = nullptr);
ZRESULT ZipGetItem(ZipHandle* handle, int index, ZipEntry* entry);
ZRESULT ZipSetBaseDir(ZipHandle* handle, const std::string& folder);
// Extracts entry `index` to `target` below the base folder. A target whose final path would not lie
// under the base folder is refused with kZipBadArgs; an entry declaring more than kZipMaxEntryBytes, or
// inflating beyond what it declares, with kZipSizeWrong (and a log line), leaving no file.
ZRESULT ZipExtractItem(ZipHandle* handle, int index, const std::string& target);
// Reads entry `index` into bytes, with the same bounds as an extraction; bytes is empty on a failure.
ZRESULT ZipReadItem(ZipHandle* handle, int index, std::string& bytes);
ZRESULT ZipClose(ZipHandle* handle);
// The system error (errno) for which the last extraction of the handle could not write its file (ENOSPC
// for a full disk); 0 when it wrote all it had.
int ZipWriteError(ZipHandle* handle);
// Tests only: the write that extractions use (nullptr: the system's), to play a full disk.
using ZipWriteFn = ssize_t (*)(int fd, const void* data, std::size_t size);
void ZipSetWriteForTests(ZipWriteFn write);

// Copies at most size - 1 characters of the code's text and a NUL; returns the length of the whole text.
unsigned ZipResultText(ZRESULT code, char* buffer, unsigned size);

// An entry name made safe: drive prefixes and leading separators stripped, "." and ".." components dropped.
std::string ZipSanitizeName(const std::string& name);

// Creates base (when given) and each level of the relative folder below it; failures are not reported.
void ZipEnsureFolder(const std::string* base, const std::string& relative);

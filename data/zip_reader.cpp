/*
 * Reads ZIP archives through minizip: it lists entries, turns their attributes and times into
 * Windows form, and inflates them to disk or into memory. ZipOpenFile makes the handle the other
 * calls need, and ZipClose ends it. Extraction and reading share one path: PrepareEntry checks the
 * arguments and positions the archive, DeclaredSize applies the cap, and InflateCurrent feeds a
 * sink that writes to a file or appends to a string. Operations that return a code pass it through
 * Done, which keeps it in one value shared by all handles for ZipResultText.
 */
#include "data/zip_reader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "foundation/daily_log.h"

namespace fs = std::filesystem;

// State of one open archive. minizip has a single current entry, so position must match where the
// archive stands. The one-entry cache spares a second header read when a listing is followed by an
// extraction of the same entry.
struct TUnzip {
  unzFile archive = nullptr;
  // -1 when none is open; EndReading relies on it to know whether there is something to close.
  int currentItem = -1;  // entry open for reading
  ZipEntry cached;
  int cachedIndex = -1;
  // Kept beside the cached entry because ZipEntry has no field for the flags, and InflateCurrent
  // needs them to recognise encryption.
  uint16_t cachedFlags = 0;
  // Separate from the string, so that an empty password given by the caller still counts as one.
  bool hasPassword = false;
  std::string password;
  std::vector<char> buffer;
  std::string baseDir;
  int entryCount = 0;
  int position = 0;  // directory position of the archive
  uint16_t flags = 0;  // general-purpose flags of the positioned entry
  int writeError = 0;  // errno of the last extraction that could not be written
};

namespace {

// Shared by all handles and threads, so a call on another handle can replace the value before it
// is read.
std::atomic<ZRESULT> g_lastResult{kZipOk};
std::atomic<ZipWriteFn> g_write{nullptr};

// Hands the code back so that a caller can record and return in one statement. The internal
// helpers leave this to the public functions.
ZRESULT Done(ZRESULT code) {
  g_lastResult = code;
  return code;
}

// Holds more codes than the header names. The tests compare several texts letter by letter, so
// wording and tests must change together.
const char* TextOf(ZRESULT code) {
  switch (code) {
    case 0x0: return "Success";
    case 0x100: return "Culdn't duplicate handle";
    case 0x200: return "Couldn't create/open file";
    case 0x300: return "Failed to allocate memory";
    case 0x400: return "Error writing to file";
    case 0x500: return "File not found in the zipfile";
    case 0x600: return "Still more data to unzip";
    case 0x700: return "Zipfile is corrupt or not a zipfile";
    case 0x800: return "Error reading file";
    case 0x1000: return "Correct password required";
    case 0x10000: return "Caller: faulty arguments";
    case 0x20000: return "Caller: can only get memory of a memory zipfile";
    case 0x30000: return "Caller: not enough space allocated for memory zipfile";
    case 0x40000: return "Caller: there was a previous error";
    case 0x50000: return "Caller: additions to the zip have already been ended";
    case 0x60000: return "Zip-bug: the anticipated size turned out wrong";
    case 0x70000: return "Caller: the file had already been partially unzipped";
    case 0x80000: return "Caller: mixing creation and opening of zip";
    case 0x1000000: return "Zip-bug: internal initialisation not completed";
    case 0x2000000: return "Zip-bug: trying to seek the unseekable";
    case 0x4000000: return "Zip-bug: tried to change mind, but not allowed";
    case 0x5000000: return "Zip-bug: an internal error during flation";
    default: return "unknown zip result code";
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The 100-ns units from 1601-01-01 to 1970-01-01: 11644473600 seconds times 10000000.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

uint64_t UnixToFileTime(int64_t seconds) {
  return static_cast<uint64_t>(seconds * 10000000LL + static_cast<int64_t>(kUnixEpochAsFileTime));
}

// DOS date and time are local time.
uint64_t DosToFileTime(uint32_t dosDateTime) {
  // The date is in the high half. 0x5A8C6000 splits into 0x5A8C (year 45, month 4, day 12) and
  // 0x6000 (hour 12), giving 2025-04-12 12:00:00.
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  std::tm t{};
  t.tm_year = static_cast<int>((date >> 9) & 0x7F) + 1980 - 1900;
  t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  t.tm_mday = static_cast<int>(date & 0x1F);
  t.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  t.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // Five bits cannot reach 59, so DOS counts seconds in steps of two.
  t.tm_sec = static_cast<int>(time & 0x1F) * 2;
  // Lets mktime work out whether daylight saving time applied on that date.
  t.tm_isdst = -1;
  const std::time_t utc = std::mktime(&t);
  return utc == static_cast<std::time_t>(-1) ? 0 : UnixToFileTime(utc);
}

// Starts at the highest byte, so the bytes 55 54 give 0x5455. The result has room for four bytes
// at most.
uint32_t ReadLe(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The first "UT" (extended timestamp) block of an extra field replaces the times it carries.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, ZipEntry& entry) {
  std::size_t pos = 0;
  // Four bytes of block header plus at least one of data. The subtraction cannot wrap, because the
  // loop returns once pos reaches the end.
  while (extra.size() - pos >= 5) {
    const uint32_t id = ReadLe(&extra[pos], 2);
    const std::size_t size = ReadLe(&extra[pos + 2], 2);
    const std::size_t data = pos + 4;
    // A block may claim more than the field holds, so the smaller end bounds the reads.
    const std::size_t end = std::min(extra.size(), data + size);
    if (id == 0x5455) {
      const unsigned flags = extra[data];
      std::size_t at = data + 1;
      uint64_t* targets[] = {&entry.mtime, &entry.atime, &entry.ctime};
      for (int bit = 0; bit < 3; ++bit) {
        // An absent time takes no space: with flags 5, ctime follows mtime directly, so at moves
        // only past times that are present.
        if (!(flags & (1u << bit))) continue;
        if (at + 4 > end) break;
        *targets[bit] = UnixToFileTime(ReadLe(&extra[at], 4));
        at += 4;
      }
      return;
    }
    pos = data + size;
    if (pos >= extra.size()) return;
  }
}

// The high byte of version is the host and decides how external_fa is read. For hosts 0, 7, 11 and
// 14 the low bits are taken as Windows attributes; for the others the upper 16 bits are read as a
// Unix mode.
uint32_t AttributesOf(const unz_file_info64& info) {
  const unsigned host = static_cast<unsigned>(info.version >> 8) & 0xFF;
  const uint32_t ext = static_cast<uint32_t>(info.external_fa);
  if (host == 0 || host == 7 || host == 11 || host == 14)
    return ext & (kZipAttrReadOnly | kZipAttrHidden | kZipAttrSystem | kZipAttrFolder | kZipAttrArchive);
  uint32_t attr = kZipAttrArchive;
  // Mode 040000, a directory, shifted up by 16 is bit 30.
  if (ext & (1u << 30)) attr |= kZipAttrFolder;
  // Mode 0200, the owner's write permission, shifted up by 16 is bit 23.
  if (!(ext & (1u << 23))) attr |= kZipAttrReadOnly;
  return attr;
}

void EndReading(TUnzip& u) {
  if (u.currentItem != -1) {
    unzCloseCurrentFile(u.archive);
    u.currentItem = -1;
  }
}

ZRESULT CheckHandle(ZipHandle* handle) {
  if (!handle) return kZipBadArgs;
  if (handle->kind != 1 || !handle->unzip) return kZipWrongHandle;
  return kZipOk;
}

ZRESULT PositionOn(TUnzip& u, int index) {
  // The directory is walked forward only, so going from 5 to 2 means returning to 0 and stepping
  // twice. Ascending order avoids that cost.
  if (index < u.position) {
    if (unzGoToFirstFile(u.archive) != UNZ_OK) return kZipCorrupt;
    u.position = 0;
  }
  while (u.position < index) {
    if (unzGoToNextFile(u.archive) != UNZ_OK) return kZipCorrupt;
    ++u.position;
  }
  return kZipOk;
}

// Writes entry and the cache only after every read has succeeded. A cache hit restores the flags
// but does not move the archive, so a caller that goes on to inflate must position it.
ZRESULT FillEntry(TUnzip& u, int index, ZipEntry& entry) {
  EndReading(u);
  if (index == u.cachedIndex) {
    entry = u.cached;
    u.flags = u.cachedFlags;
    return kZipOk;
  }
  ZRESULT r = PositionOn(u, index);
  if (r != kZipOk) return r;
  unz_file_info64 info{};
  // The first call learns the length of the name, the second fetches it into a string of exactly
  // that size.
  if (unzGetCurrentFileInfo64(u.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return kZipCorrupt;
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(u.archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                              0) != UNZ_OK)
    return kZipCorrupt;
  u.flags = static_cast<uint16_t>(info.flag);
  // The local header's extra field carries the full timestamps.
  std::vector<unsigned char> extra;
  // minizip reads the local extra field only while the entry is open. The final 1 asks for raw
  // mode, which needs no inflating.
  if (unzOpenCurrentFile2(u.archive, nullptr, nullptr, 1) != UNZ_OK) return kZipReadFailed;
  const int extraSize = unzGetLocalExtrafield(u.archive, nullptr, 0);
  if (extraSize > 0) {
    extra.resize(static_cast<std::size_t>(extraSize));
    if (unzGetLocalExtrafield(u.archive, extra.data(), static_cast<unsigned>(extra.size())) != extraSize) {
      unzCloseCurrentFile(u.archive);
      return kZipReadFailed;
    }
  }
  unzCloseCurrentFile(u.archive);
  if (extraSize < 0) return kZipReadFailed;

  entry.index = index;
  entry.stored = name.substr(0, name.find('\0'));
  entry.name = ZipSanitizeName(entry.stored);
  entry.nameSanitised = entry.name != entry.stored;
  entry.attr = AttributesOf(info);
  entry.comp_size = static_cast<int32_t>(info.compressed_size);
  entry.unc_size = static_cast<int32_t>(info.uncompressed_size);
  // The DOS time fills all three first, because a UT block overwrites only the times it carries.
  entry.atime = entry.ctime = entry.mtime = DosToFileTime(static_cast<uint32_t>(info.dosDate));
  ApplyExtendedTimestamp(extra, entry);
  u.cached = entry;
  u.cachedIndex = index;
  u.cachedFlags = u.flags;
  return kZipOk;
}

// The path without empty, "." and ".." components. With a joiner the parts are joined by it; without one
// each part keeps the separator that followed it.
std::string DropDotComponents(const std::string& path, char joiner) {
  // A ".." is dropped, not resolved: "a/../b" gives "a/b", not "b", so no result can climb
  // upwards.
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !IsSeparator(path[j])) ++j;
    const std::string part = path.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") {
      // Added only between parts, so "/a//b/" becomes "a/b".
      if (joiner && !out.empty()) out += joiner;
      out += part;
      if (!joiner && j < path.size()) out += path[j];
    }
    i = j + 1;
  }
  return out;
}

std::string CleanRelative(const std::string& path) { return DropDotComponents(path, '/'); }

// True when path lies strictly below base once both are resolved (symbolic links included).
bool LiesUnder(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  // Resolves links in the part that exists and takes the rest as written, so a folder not yet
  // created can be checked too.
  fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  if (!b.has_filename()) b = b.parent_path();  // the trailing separator of a folder
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto bi = b.begin(), pi = p.begin();
  // Compares whole components: /tmp/out2 starts with the text /tmp/out but does not lie below it.
  for (; bi != b.end(); ++bi, ++pi) {
    if (pi == p.end() || *pi != *bi) return false;
  }
  return pi != p.end();
}

// Inflates the entry the archive is positioned on into sink, at most declared bytes; sink answers false
// when it could not take the bytes.
ZRESULT InflateCurrent(TUnzip& u, int index, const std::string& name, uint64_t declared,
                       const std::function<bool(const char*, std::size_t)>& sink) {
  ZRESULT result = kZipOk;
  // Bit 0 marks an encrypted entry. Without a password the entry is not even opened.
  const bool encrypted = (u.flags & 1) != 0;
  if (encrypted && !u.hasPassword) return kZipPassword;
  if (unzOpenCurrentFilePassword(u.archive, u.hasPassword ? u.password.c_str() : nullptr) != UNZ_OK) {
    // The system's minizip may be built without decryption; an encrypted entry then cannot be opened.
    return encrypted ? kZipPassword : kZipInflateFailed;
  }
  u.currentItem = index;
  if (u.buffer.empty()) u.buffer.resize(16384);
  uint64_t total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(u.archive, u.buffer.data(), static_cast<unsigned>(u.buffer.size()));
    // Zero bytes mean the end only if minizip agrees; otherwise the data stopped early. A wrong
    // password also shows up as broken data, hence the separate code for encrypted entries.
    if (n < 0 || (n == 0 && unzeof(u.archive) != 1)) {
      result = encrypted ? kZipPassword : kZipInflateFailed;
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Checked before the sink sees the block. With 100 declared and reads of 60, the second read
    // makes total 120 and is dropped whole.
    if (total > declared) {
      WriteLog("ZIP entry " + name + " inflates beyond its declared " + std::to_string(declared) +
               " bytes: not extracted");
      result = kZipSizeWrong;
      break;
    }
    if (!sink(reinterpret_cast<const char*>(u.buffer.data()), static_cast<std::size_t>(n))) {
      result = kZipWriteFailed;
      break;
    }
  }
  // A checksum mismatch means the data taken is not the data stored.
  const int closed = unzCloseCurrentFile(u.archive);
  u.currentItem = -1;
  // An earlier failure keeps its code; the result of closing counts only when all the data went
  // through.
  if (result == kZipOk && closed != UNZ_OK) result = encrypted ? kZipPassword : kZipInflateFailed;
  return result;
}

// Checks the handle and the index, reads the entry and positions the archive on it.
ZRESULT PrepareEntry(ZipHandle* handle, int index, ZipEntry& entry) {
  if (ZRESULT r = CheckHandle(handle); r != kZipOk) return r;
  TUnzip& u = *handle->unzip;
  if (index < 0 || index >= u.entryCount) return kZipBadArgs;
  if (ZRESULT r = FillEntry(u, index, entry); r != kZipOk) return r;
  // Needed after a cache hit, when the archive may still stand on another entry.
  return PositionOn(u, index);
}

// The declared size of the entry the archive is positioned on, refused above the cap.
ZRESULT DeclaredSize(TUnzip& u, const std::string& name, uint64_t& declared) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(u.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return kZipCorrupt;
  // The 64-bit size is used because ZipEntry::unc_size is narrowed to 32 signed bits. A size equal
  // to the cap passes.
  declared = info.uncompressed_size;
  if (declared > kZipMaxEntryBytes) {
    WriteLog("ZIP entry " + name + " declares " + std::to_string(declared) + " bytes, more than the " +
             std::to_string(kZipMaxEntryBytes) + " taken: not extracted");
    return kZipSizeWrong;
  }
  return kZipOk;
}

}  // namespace


std::string ZipSanitizeName(const std::string& raw) {
  std::string name = raw.substr(0, raw.find('\0'));
  // Dropping a component can bring a drive or a separator to the front again, so repeat until stable.
  for (;;) {
    // For "..\C:\x" the first round finds no prefix and drops "..", and the second strips "C:" and
    // the separator, leaving "x".
    while ((name.size() >= 2 && name[1] == ':') || (!name.empty() && IsSeparator(name[0])))
      name.erase(0, IsSeparator(name[0]) ? 1 : 2);
    std::string out = DropDotComponents(name, 0);
    // Every round that changes something shortens the name, so the loop ends.
    if (out == name) return out;
    name = std::move(out);
  }
}

void ZipEnsureFolder(const std::string* base, const std::string& relative) {
  std::error_code ec;
  fs::path path = base ? fs::path(*base) : fs::path();
  if (base && !base->empty()) fs::create_directories(path, ec);
  const std::string clean = CleanRelative(relative);
  if (!clean.empty()) fs::create_directories(path / clean, ec);
}

// The caller owns the handle and must pass it to ZipClose. The password is only stored here; a
// wrong one shows when an entry is inflated.
ZipHandle* ZipOpenFile(const std::string& fileName, const char* password) {
  auto* u = new TUnzip;
  if (password) {
    u->hasPassword = true;
    u->password = password;
  }
  u->archive = unzOpen64(fileName.c_str());
  unz_global_info64 global{};
  // Indices are ints, which limits the number of entries.
  if (!u->archive || unzGetGlobalInfo64(u->archive, &global) != UNZ_OK || global.number_entry > 0x7FFFFFFF) {
    if (u->archive) unzClose(u->archive);
    delete u;
    Done(kZipNoFile);
    return nullptr;
  }
  u->entryCount = static_cast<int>(global.number_entry);
  std::error_code ec;
  u->baseDir = fs::current_path(ec).string();
  if (u->baseDir.empty() || u->baseDir.back() != '/') u->baseDir += '/';
  Done(kZipOk);
  return new ZipHandle{1, u};
}

ZRESULT ZipGetItem(ZipHandle* handle, int index, ZipEntry* entry) {
  if (!entry) return Done(kZipBadArgs);
  // Reset before the checks, so a failing call does not leave the previous name or size behind.
  entry->index = 0;
  entry->name.clear();
  entry->unc_size = 0;
  if (ZRESULT r = CheckHandle(handle); r != kZipOk) return Done(r);
  TUnzip& u = *handle->unzip;
  if (index == -1) {
    *entry = ZipEntry{};
    entry->index = u.entryCount;
    return Done(kZipOk);
  }
  if (index < -1 || index >= u.entryCount) return Done(kZipBadArgs);
  return Done(FillEntry(u, index, *entry));
}

// Only stores the folder; ZipExtractItem creates it when a file is written.
ZRESULT ZipSetBaseDir(ZipHandle* handle, const std::string& folder) {
  if (ZRESULT r = CheckHandle(handle); r != kZipOk) return Done(r);
  std::string base = folder;
  for (char& c : base)
    if (c == '\\') c = '/';
  if (base.empty() || base.back() != '/') base += '/';
  handle->unzip->baseDir = base;
  return Done(kZipOk);
}

ZRESULT ZipExtractItem(ZipHandle* handle, int index, const std::string& target) {
  ZipEntry entry;
  if (ZRESULT r = PrepareEntry(handle, index, entry); r != kZipOk) return Done(r);
  TUnzip& u = *handle->unzip;

  // Absolute targets stand on their own; either way the result must lie under the base folder.
  const bool absolute = (!target.empty() && IsSeparator(target[0])) || (target.size() > 1 && target[1] == ':');
  // "C:\w\v.txt" becomes w/v.txt and is then placed under "/". For the target "/" alone, target[1]
  // is the string's terminating zero.
  const std::string relative = CleanRelative(absolute && target[1] == ':' ? target.substr(2) : target);
  const fs::path base(u.baseDir);
  const fs::path full = absolute ? fs::path("/") / relative : base / relative;
  // Stands before anything is created, so a refusal leaves the disk as it was. "../../x" has
  // become x and lands in the base, while "../.." leaves nothing and is refused.
  if (relative.empty() || !LiesUnder(full, base)) return Done(kZipBadArgs);

  std::error_code ec;
  // A name ending in a separator is a folder whatever its attributes say.
  if ((entry.attr & kZipAttrFolder) || (!entry.name.empty() && IsSeparator(entry.name.back()))) {
    fs::create_directories(full, ec);
    return Done(kZipOk);
  }
  // What the entry says it holds bounds what is written: an archive of a few megabytes must not fill the
  // disk with gigabytes, nor an entry write more than it declared.
  uint64_t declared = 0;
  if (ZRESULT r = DeclaredSize(u, entry.name, declared); r != kZipOk) return Done(r);
  fs::create_directories(base, ec);
  fs::create_directories(full.parent_path(), ec);
  // Never through a link someone left at the target's name.
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Done(kZipNoFile);
  u.writeError = 0;
  const ZipWriteFn write = g_write.load();
  ZRESULT result = InflateCurrent(u, index, entry.name, declared, [fd, write, &u](const char* data, std::size_t n) {
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (written < n) {
      const ssize_t w = write ? write(fd, data + written, n - written) : ::write(fd, data + written, n - written);
      if (w <= 0) {
        u.writeError = w < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
        break;
      }
      written += static_cast<std::size_t>(w);
    }
    return written == n;
  });
  if (result == kZipOk) {
    auto toSpec = [](uint64_t fileTime) {
      const int64_t hundredNs = static_cast<int64_t>(fileTime - kUnixEpochAsFileTime);
      timespec ts{};
      ts.tv_sec = static_cast<time_t>(hundredNs / 10000000);
      ts.tv_nsec = static_cast<long>((hundredNs % 10000000) * 100);
      // Division rounds toward zero: one unit before 1970 gives 0 s and -100 ns, corrected to -1 s
      // and 999999900 ns.
      if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
      }
      return ts;
    };
    // Set after the last write, which would otherwise move the modification time again.
    const timespec times[2] = {toSpec(entry.atime), toSpec(entry.mtime)};
    ::futimens(fd, times);
    if (entry.attr & kZipAttrReadOnly) ::fchmod(fd, 0444);
  }
  ::close(fd);
  // Nothing of what was cut short stays: a part of an entry would take room and pass for the whole.
  if (result == kZipSizeWrong || result == kZipWriteFailed) ::unlink(full.c_str());
  return Done(result);
}

ZRESULT ZipReadItem(ZipHandle* handle, int index, std::string& bytes) {
  bytes.clear();
  ZipEntry entry;
  if (ZRESULT r = PrepareEntry(handle, index, entry); r != kZipOk) return Done(r);
  TUnzip& u = *handle->unzip;
  uint64_t declared = 0;
  if (ZRESULT r = DeclaredSize(u, entry.name, declared); r != kZipOk) return Done(r);
  const ZRESULT result = InflateCurrent(u, index, entry.name, declared, [&bytes](const char* data, std::size_t n) {
    bytes.append(data, n);
    return true;
  });
  // The sink has already appended blocks when a later one or the checksum fails.
  if (result != kZipOk) bytes.clear();
  return Done(result);
}

// Leaves the last result untouched, and answers 0 for a refused handle.
int ZipWriteError(ZipHandle* handle) {
  return CheckHandle(handle) == kZipOk ? handle->unzip->writeError : 0;
}

void ZipSetWriteForTests(ZipWriteFn write) { g_write = write; }

// Frees both structures, so the pointer must not be used again. A refused handle is not freed.
ZRESULT ZipClose(ZipHandle* handle) {
  if (ZRESULT r = CheckHandle(handle); r != kZipOk) return Done(r);
  EndReading(*handle->unzip);
  unzClose(handle->unzip->archive);
  delete handle->unzip;
  delete handle;
  return Done(kZipOk);
}

unsigned ZipResultText(ZRESULT code, char* buffer, unsigned size) {
  // Asking does not call Done, so the most recent result can be asked for repeatedly.
  const char* text = TextOf(code == kZipRecent ? g_lastResult.load() : code);
  const std::size_t length = std::strlen(text);
  if (buffer && size > 0) {
    const std::size_t n = std::min<std::size_t>(length, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return static_cast<unsigned>(length);
}

/*
 * Wraps one file descriptor in open, seek, read, write and lock calls that take Windows-style
 * constants and return false on failure. The constructor or Attach supplies fd_, where -1 stands
 * for no file. Seek, Read, Write and Truncate all work from the descriptor's own position, so
 * their order matters. Lock records its length in lockedLength_, from which Unlock, Close and the
 * destructor release the same range.
 */
#include "foundation/file_ex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_access.h"
#include "platform/file_names.h"

namespace {

constexpr mode_t kSharedFileMode = 0660;

// On false, errno is still the one fcntl set, so callers save it before any other system call.
bool RangeLock(int fd, short type, uint32_t length, bool wait) {
  // Zero-filled because the open-file-description lock commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

cFILEEX::cFILEEX(const std::string& path, uint32_t access, uint32_t shareMode, uint32_t creation,
                 uint32_t flagsAndAttributes) {
  (void)shareMode;
  (void)flagsAndAttributes;
  int flags = O_CLOEXEC;
  const bool read = access & GENERIC_READ;
  const bool write = access & GENERIC_WRITE;
  flags |= (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    // fd_ keeps its initial -1, so the object reports itself invalid.
    default:
      lastError_ = EINVAL;
      return;
  }
  std::string name = platform::NormalizeSeparators(path);
  // A new file keeps the spelling given: resolving it could pick an existing name that differs
  // only in case, and O_EXCL would then fail.
  if (creation != CREATE_NEW) name = platform::ResolvePathNoCase(name);
  // These files lie in folders the installation's group writes (the daily log): links are refused and the
  // mode does not depend on the umask of whoever started the program.
  fd_ = platform::OpenInstallationFile(name, flags, kSharedFileMode);
  lastError_ = fd_ < 0 ? static_cast<uint32_t>(errno) : 0;
}

cFILEEX::~cFILEEX() {
  if (fd_ >= 0) {
    Unlock();
    ::close(fd_);
    fd_ = -1;
  }
  // Separators are normalised but case is not looked up, so this path must be spelt as on disk.
  if (!deletePath_.empty()) ::unlink(platform::NormalizeSeparators(deletePath_).c_str());
}

// The object now owns the descriptor: Close or the destructor will close it.
void cFILEEX::Attach(int fd) {
  fd_ = fd;
  lockedLength_ = 0;
  lastError_ = 0;
  deletePath_.clear();
}

bool cFILEEX::Seek(int32_t distance, uint32_t method) {
  if (fd_ < 0) return false;
  const int whence = method == FILE_END ? SEEK_END : (method == FILE_CURRENT ? SEEK_CUR : SEEK_SET);
  if (::lseek(fd_, distance, whence) < 0) {
    lastError_ = static_cast<uint32_t>(errno);
    return false;
  }
  lastError_ = 0;
  return true;
}

// Cuts at the current position, so Seek comes first: in a 5-byte file, Seek(-3, FILE_END) leaves 2
// bytes.
bool cFILEEX::Truncate() {
  if (fd_ < 0) return false;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd_, pos) != 0) {
    lastError_ = static_cast<uint32_t>(errno);
    return false;
  }
  lastError_ = 0;
  return true;
}

bool cFILEEX::GetSize(uint32_t* size) {
  if (!size || fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    lastError_ = static_cast<uint32_t>(errno);
    return false;
  }
  *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  lastError_ = 0;
  return true;
}

// Loops because write may take only part of the bytes. After a failure the part already written
// stays in the file and the position has moved.
bool cFILEEX::Write(const void* buffer, uint32_t count) {
  const char* p = static_cast<const char*>(buffer);
  uint32_t left = count;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = static_cast<uint32_t>(errno);
      return false;
    }
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  lastError_ = 0;
  return true;
}

bool cFILEEX::WriteText(const std::string& text) {
  return Write(text.data(), static_cast<uint32_t>(std::strlen(text.c_str())));
}

bool cFILEEX::Read(void* buffer, uint32_t count) {
  char* p = static_cast<char*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd_, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = static_cast<uint32_t>(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got != count) {
    // False with error 0 means the file ended early, as opposed to a system error.
    lastError_ = 0;
    return false;
  }
  lastError_ = 0;
  return true;
}

bool cFILEEX::Lock(uint32_t length, uint32_t tries) {
  // Must return before fcntl, where a length of 0 would lock to the end of the file.
  if (length == 0) return true;
  if (tries == 0) {
    if (!RangeLock(fd_, F_WRLCK, length, true)) {
      lastError_ = static_cast<uint32_t>(errno);
      return false;
    }
  } else {
    for (uint32_t failures = 0;; ++failures) {
      if (RangeLock(fd_, F_WRLCK, length, false)) break;
      // With tries 2, failures counts 0, 1, 2: three attempts with two sleeps between them.
      if (failures >= tries) {
        lastError_ = static_cast<uint32_t>(errno);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  lockedLength_ = length;
  lastError_ = 0;
  return true;
}

void cFILEEX::Unlock() {
  // Leaves lastError_ alone, so a failed write's error can still be read after unlocking.
  if (lockedLength_ > 0 && fd_ >= 0) RangeLock(fd_, F_UNLCK, lockedLength_, false);
  lockedLength_ = 0;
}

void cFILEEX::Close() {
  if (fd_ >= 0) {
    Unlock();
    ::close(fd_);
  }
  fd_ = -1;
}

#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/file_io.h"
#include "platform/special_folders.h"

namespace platform {
namespace {

bool Fail(int* error, int value) {
  if (error) *error = value;
  return false;
}

bool Ok(int* error) {
  if (error) *error = 0;
  return true;
}

// Copies src's bytes, mode and times into a new file at tmp, flushed to disk. A link at src is refused
// (ELOOP) rather than read through. Only a plain file is copied: a FIFO or device (which another account may
// put in a folder it writes) is refused at once with kNotPlainFile, never waited on.
bool CopyContent(const std::string& src, const std::string& tmp, int* error) {
  int refused = 0;
  const int in = OpenPlainFile(src, &refused);
  // A link refused reads as the system's own refusal of it.
  if (in < 0) return Fail(error, refused == kLinkNotFollowed ? ELOOP : refused);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    return Fail(error, e);
  }
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return Fail(error, e);
  }
  char buf[65536];
  int e = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        e = errno;
        break;
      }
      done += w;
    }
    if (e) break;
  }
  if (!e) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
    if (::fsync(out) != 0) e = errno;
  }
  ::close(in);
  if (::close(out) != 0 && !e) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return Fail(error, e);
  }
  return Ok(error);
}

std::string TempBeside(const std::string& dst) {
  static std::atomic<unsigned> counter{0};
  return dst + ".part" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// Puts tmp in place of dst: replacing it, or only when dst does not exist.
bool Place(const std::string& tmp, const std::string& dst, bool replace, int* error) {
  const int rc = replace ? ::rename(tmp.c_str(), dst.c_str())
                         : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Fail(error, e);
  }
  SyncFolderOf(dst);
  return Ok(error);
}

}  // namespace

bool MoveFileEx(const std::string& src, const std::string& dst, unsigned flags, int* error) {
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  int rc = replace ? ::rename(src.c_str(), dst.c_str())
                   : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (rc == 0) {
    if (flags & kMoveWriteThrough) SyncFolderOf(dst);
    return Ok(error);
  }
  if (errno != EXDEV) return Fail(error, errno);
  // What the source is matters only for a copy: a rename, the usual case, needs no look at it first.
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return Fail(error, errno);
  if (!(flags & kMoveCopyAllowed) || S_ISDIR(st.st_mode)) return Fail(error, EXDEV);
  const std::string tmp = TempBeside(dst);
  // A moved link stays a link, as a rename would leave it: what it points to is never read or copied.
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return Fail(error, errno);
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return Fail(error, errno);
  } else if (!CopyContent(src, tmp, error)) {
    return false;
  }
  if (!Place(tmp, dst, replace, error)) return false;
  if (::unlink(src.c_str()) != 0) return Fail(error, errno);
  SyncFolderOf(src);
  return Ok(error);
}

cOPENFOLDER::cOPENFOLDER(std::string path)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

cOPENFOLDER::cOPENFOLDER(cOPENFOLDER&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

cOPENFOLDER& cOPENFOLDER::operator=(cOPENFOLDER&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

cOPENFOLDER::~cOPENFOLDER() {
  if (fd_ >= 0) ::close(fd_);
}

bool MoveFileBetween(const cOPENFOLDER& from, const std::string& fromName, const cOPENFOLDER& to,
                     const std::string& toName, unsigned flags, int* error) {
  const auto byPath = [&] {
    return MoveFileEx(from.Path() + "/" + fromName, to.Path() + "/" + toName, flags, error);
  };
  if (!from.IsOpen() || !to.IsOpen()) return byPath();
  const int rc = (flags & kMoveReplaceExisting)
                     ? ::renameat(from.Descriptor(), fromName.c_str(), to.Descriptor(), toName.c_str())
                     : ::renameat2(from.Descriptor(), fromName.c_str(), to.Descriptor(), toName.c_str(),
                                   RENAME_NOREPLACE);
  if (rc == 0) {
    if (flags & kMoveWriteThrough) ::fsync(to.Descriptor());
    return Ok(error);
  }
  // A copy across file systems goes by the paths, as MoveFileEx makes it.
  if (errno == EXDEV) return byPath();
  return Fail(error, errno);
}

bool MoveFile(const std::string& src, const std::string& dst, int* error) {
  return MoveFileEx(src, dst, kMoveCopyAllowed, error);
}

bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists, int* error) {
  if (failIfExists && ::access(dst.c_str(), F_OK) == 0) return Fail(error, EEXIST);
  const std::string tmp = TempBeside(dst);
  if (!CopyContent(src, tmp, error)) return false;
  return Place(tmp, dst, !failIfExists, error);
}

bool DeleteFile(const std::string& path, int* error) {
  if (::unlink(path.c_str()) != 0) return Fail(error, errno);
  return Ok(error);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path, int* error) { return MakeFolders(path, error); }

}  // namespace platform

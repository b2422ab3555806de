/*
 * Reads whole files, opens files for streaming in or out, and replaces files through a temporary
 * file and a rename. The two whole-file readers open the path in their own way and hand the
 * descriptor to ReadOpened, which applies the size limit, reads and closes. Both replacing
 * functions end in Replace, which writes the new content beside the target, flushes it, renames it
 * and then flushes the folder. Errors leave through an optional int pointer, so errno is copied
 * before a close or unlink can change it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_access.h"

namespace platform {
namespace {

void SetError(int* error, int value) {
  if (error) *error = value;
}

// write may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false errno is still that of the failed write, which
// Replace reads.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A stream that owns the descriptor's buffer; the buffer flushes and closes the descriptor at the end.
class DescriptorOutput : public std::ostream {
 public:
  // The base is built before buf_, so it starts with no buffer and gets the real one once buf_
  // exists; rdbuf also clears the bad state that the null buffer had set.
  explicit DescriptorOutput(int fd) : std::ostream(nullptr), buf_(fd, std::ios::out | std::ios::binary) { rdbuf(&buf_); }

 private:
  __gnu_cxx::stdio_filebuf<char> buf_;
};

}  // namespace

std::unique_ptr<std::ostream> OpenOutputFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  return std::make_unique<DescriptorOutput>(fd);
}

namespace {

sFILESTAMP StampFrom(const struct stat& st) {
  sFILESTAMP stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. The product is
  // computed as long long.
  stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

// Takes over fd: it is closed on every return, so callers must not use or close it afterwards.
bool ReadOpened(int fd, std::string& data, int* error, std::size_t maxBytes, bool plainOnly, sFILESTAMP* stamp);

}  // namespace

std::string ReadErrorText(int error) {
  if (error == kNotPlainFile) return "not a plain file (a FIFO, a device or a socket)";
  if (error == kLinkNotFollowed) return "a symbolic link, which is not followed";
  return std::system_category().message(error);
}

bool StampOf(const std::string& path, sFILESTAMP& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp = StampFrom(st);
  return true;
}

bool StampAt(int folder, const std::string& name, sFILESTAMP& stamp) {
  struct stat st {};
  // Flag 0 follows a link at the name. An absolute name would make fstatat ignore folder.
  if (::fstatat(folder, name.c_str(), &st, 0) != 0) return false;
  stamp = StampFrom(st);
  return true;
}

int OpenPlainFile(const std::string& path, int* error, bool followLink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // O_NOFOLLOW reports a link at the name as ELOOP. With followLink the same errno means a real
    // loop of links and is passed on as it is.
    SetError(error, errno == ELOOP && !followLink ? kLinkNotFollowed : errno);
    return -1;
  }
  // The type is checked on the open descriptor, so the path cannot be exchanged between check and
  // use. Only then is O_NONBLOCK cleared, by setting the status flags to 0; close-on-exec is a
  // descriptor flag and stays.
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = S_ISDIR(st.st_mode) ? EISDIR : kNotPlainFile;
  } else if (::fcntl(fd, F_SETFL, 0) != 0) {
    e = errno;
  }
  if (e != 0) {
    ::close(fd);
    SetError(error, e);
    return -1;
  }
  SetError(error, 0);
  return fd;
}

bool ReadPlainFile(const std::string& path, std::string& data, int* error, std::size_t maxBytes, sFILESTAMP* stamp) {
  data.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, errno == ELOOP ? kLinkNotFollowed : errno);
    return false;
  }
  return ReadOpened(fd, data, error, maxBytes, true, stamp);
}

bool ReadWholeFile(const std::string& path, std::string& data, int* error, std::size_t maxBytes) {
  data.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  // No type check here: a pipe or device is read until its end, and the open itself may wait for a
  // FIFO's writer.
  return ReadOpened(fd, data, error, maxBytes, false, nullptr);
}

namespace {

bool ReadOpened(int fd, std::string& data, int* error, std::size_t maxBytes, bool plainOnly, sFILESTAMP* stamp) {
  struct stat st {};
  const bool looked = ::fstat(fd, &st) == 0;
  const bool regular = looked && S_ISREG(st.st_mode);
  if (plainOnly && !regular) {
    const int e = !looked ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNotPlainFile;
    ::close(fd);
    SetError(error, e);
    return false;
  }
  // Taken before the first read, so a change made during the read shows as a difference from a
  // later stamp.
  if (stamp != nullptr) *stamp = StampFrom(st);
  if (regular && static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    SetError(error, EFBIG);
    return false;
  }
  // A regular file read up to the size it had when opened is whole: no further read to find its end.
  const std::size_t known = regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (known > 0) data.reserve(known);
  char buf[65536];
  // With no known size (an empty file, a pipe, or a /proc file that reports 0) only the end of
  // input stops the loop. A file that shrank meanwhile ends it early through n == 0.
  while (known == 0 || data.size() < known) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      SetError(error, e);
      return false;
    }
    if (n == 0) break;
    // With maxBytes 100000, a first read of 65536 bytes passes and a second of 40000 would make
    // 105536, so the file is refused before those bytes are appended.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {  // grew while read, or no size to go by
      ::close(fd);
      data.clear();
      SetError(error, EFBIG);
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  SetError(error, 0);
  return true;
}

// Best effort: a folder that cannot be opened or flushed is passed over, and callers are not told.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void SyncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // "/a/b" gives "/a", "/x" gives "/" and a bare "x" gives the current folder.
  SyncFolder(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
}

void SyncFolders(const std::vector<std::string>& folders) {
  // Each flush mostly waits for the disk; waits that overlap end together, and the disk may serve
  // several with one cache flush.
  constexpr std::size_t kAtOnce = 8;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // next++ is atomic, so each index goes to exactly one thread, however many there are.
    for (std::size_t i = next++; i < folders.size(); i = next++) SyncFolder(folders[i]);
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread works too: 3 folders get 2 helpers, 20 get 7, and none
  // or one gets no helper.
  for (std::size_t k = 1; k < std::min(kAtOnce, folders.size()); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there, and this one, do the rest
    }
  }
  work();
  // The helpers use next and folders by reference, so they must end before this function returns.
  for (std::thread& t : helpers) t.join();
}

namespace {

bool Replace(const std::string& path, const std::string& data, mode_t mode, bool installation, int* error) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep concurrent writers apart, as in "a.reg.tmp41.0". The file lies
  // beside the target because rename cannot cross file systems.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  // O_EXCL never follows a link planted at the temporary name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, installation ? 0600 : mode);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  // Access is set while the file is still empty; an installation file is open to its owner alone
  // (0600) until then.
  if (installation) {
    SetInstallationAccess(fd, mode);
  } else {
    ::fchmod(fd, mode);  // the umask would otherwise narrow a shared store's rights
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // content.
  if (!WriteAll(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    SetError(error, e);
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    SetError(error, e);
    return false;
  }
  SyncFolderOf(path);
  SetError(error, 0);
  return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t newMode, int* error) {
  mode_t mode = newMode;
  struct stat st {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
  // newMode stands.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return Replace(path, data, mode, false, error);
}

bool ReplaceInstallationFile(const std::string& path, const std::string& data, mode_t mode, int* error) {
  return Replace(path, data, mode, true, error);
}

}  // namespace platform

/*
 * Opens, reads, writes and replaces whole files for print jobs. The descriptor loops carry on
 * after short transfers and interrupted calls, and hand back an errno value when they fail.
 * cWHOLEFILE is used in the order Open, Write, Commit: text gathers in a buffer, goes to a
 * temporary file beside the target and takes the target's name only in Commit. An object destroyed
 * before that removes its temporary file and leaves the target as it was.
 */
#include "printconv/out_file.h"
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool OpenNewFile(const std::string& path, std::ofstream& out) {
  // A stream cannot be given a mode, so the file is created here with 0640 (less the umask) and
  // then opened again as a stream. A file that already exists keeps its mode.
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  ::close(fd);
  out.open(path, std::ios::binary | std::ios::trunc);
  return out.is_open();
}

bool WriteNewFile(const std::string& path, std::string_view data) {
  std::ofstream out;
  if (!OpenNewFile(path, out)) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // Tested after close, because buffered data may reach the disk only then and a full disk would
  // show up there.
  return !out.fail();
}

bool ReadWholeFileSized(const std::string& path, std::string& data, int* error) {
  // A job's file lies in a folder that others may write: no link followed, no wait on a FIFO.
  int opened = 0;
  const int fd = platform::OpenPlainFile(path, &opened);
  const auto fail = [&](int code) {
    if (error) *error = code;
    if (fd >= 0) ::close(fd);
    return false;
  };
  if (fd < 0) return fail(opened);
  const bool read = ReadOpenedSized(fd, data, error);
  ::close(fd);
  return read;
}

// Reads from the descriptor's current position and leaves it open for the caller.
bool ReadOpenedSized(int fd, std::string& data, int* error) {
  const auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  // One buffer of the file's length: reading into a string that regrows copies a large job many times.
  data.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t done = 0;
  char more[4096];
  for (;;) {
    // Past the length read at the start, a small buffer looks for the end (or what was added since).
    const bool full = done == data.size();
    const ssize_t n = full ? ::read(fd, more, sizeof more) : ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    // Growing data together with done keeps the buffer full, so the next turn looks for the end
    // again.
    if (full) data.append(more, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  // Cuts the unused rest when the file turned out shorter than fstat said.
  data.resize(done);
  return true;
}

bool WriteAll(int fd, std::string_view data, int* error) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      if (error) *error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void DropPartialText(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so links, folders and devices under this name stay.
  if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts only after the last slash: "a/x.pri" becomes "a/x" plus the extension, while
  // "a.b/x" keeps its whole path.
  return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path) +
         extension;
}

cWHOLEFILE::~cWHOLEFILE() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool cWHOLEFILE::Open() {
  // A folder at the name could never take the text: said now, before any byte is written.
  struct stat at {};
  if (::lstat(target_.c_str(), &at) == 0 && S_ISDIR(at.st_mode)) return error_ = EISDIR, false;
  const std::size_t slash = target_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  // In the target's own folder, since rename works only within one file system: "out/x.txt" gives
  // "out/.x.txt." and six random characters.
  std::string name = folder + "." + target_.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return error_ = errno, false;
  // Set only once the file exists, so the destructor never unlinks a name that was not created.
  temp_ = name;
  if (::fchmod(fd_, 0640) != 0) return error_ = errno, false;
  return true;
}

bool cWHOLEFILE::Flush() {
  // Keeps the error of a failed Open; EBADF covers an object that is not open.
  if (fd_ < 0) return error_ = error_ != 0 ? error_ : EBADF, false;
  if (!WriteAll(fd_, buffer_, &error_)) return false;
  buffer_.clear();
  return true;
}

bool cWHOLEFILE::Write(std::string_view data) {
  constexpr std::size_t kHeld = 256 * 1024;
  // True here means only that the text is held; a disk error may show in a later Write or in
  // Commit.
  if (buffer_.size() + data.size() <= kHeld) {
    buffer_.append(data);
    return true;
  }
  if (!Flush()) return false;
  // The flush above comes first, so a large block written directly still follows the earlier text.
  if (data.size() >= kHeld) return WriteAll(fd_, data, &error_);
  buffer_.append(data);
  return true;
}

bool cWHOLEFILE::Commit() {
  if (!Flush()) return false;
  const int fd = fd_;
  // Given up before close, so the destructor cannot close the number a second time. temp_ stays
  // set until the rename succeeds, so a failed Commit still removes the file.
  fd_ = -1;
  if (::close(fd) != 0) return error_ = errno, false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return error_ = errno, false;
  temp_.clear();
  return true;
}

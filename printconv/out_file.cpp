#include "printconv/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool OpenNewFile(const std::string& path, std::ofstream& out) {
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
  return !out.fail();
}

bool ReadWholeFileSized(const std::string& path, std::string& data, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto fail = [&](int code) {
    if (error) *error = code;
    if (fd >= 0) ::close(fd);
    return false;
  };
  if (fd < 0) return fail(errno);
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
    if (full) data.append(more, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  ::close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view data, int* error) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void DropPartialText(const std::string& path) {
  struct stat info {};
  if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path) +
         extension;
}

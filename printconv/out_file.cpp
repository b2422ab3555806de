#include "printconv/out_file.h"

#include <fcntl.h>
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

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path) +
         extension;
}

#include "printconv/out_file.h"

#include <fcntl.h>
#include <unistd.h>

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

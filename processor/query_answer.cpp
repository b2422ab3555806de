/*
 * Collects an answer's text in a string and moves it to a file once an append would pass the
 * limit. Append is the one way in, for Set too, and decides before writing whether to spill; from
 * then on new text goes to the file until Clear closes it. WriteTo reads the file by explicit
 * offset, so the position where appends go on is not disturbed.
 */
#include "processor/query_answer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/special_folders.h"

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("answer buffer write failed: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// An unnamed file in the temporary folder, readable by this process only; gone when closed.
int OpenUnnamedFile() {
  const std::string folder = platform::TempFolder();
  platform::MakeFolders(folder);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/qb_answer_XXXXXX";
  // Taken when O_TMPFILE is refused: mkostemp fills the name in place, and unlinking it at once
  // leaves the descriptor as the sole hold on the file.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("answer buffer file failed: ") + std::strerror(errno));
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

cQUERYANSWER::~cQUERYANSWER() { Clear(); }

void cQUERYANSWER::Clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_.clear();
  size_ = 0;
}

void cQUERYANSWER::Set(std::string_view text) {
  Clear();
  Append(text);
}

// The memory is given up after the copy has succeeded, so a failed spill closes the file and
// leaves the object as it was.
void cQUERYANSWER::Spill() {
  fd_ = OpenUnnamedFile();
  try {
    WriteAll(fd_, memory_.data(), memory_.size());
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  std::string().swap(memory_);
}

void cQUERYANSWER::Append(std::string_view text) {
  // A text that brings the total exactly to the limit still stays in memory.
  if (fd_ < 0 && memory_.size() + text.size() > memoryLimit_) Spill();
  if (fd_ >= 0) {
    WriteAll(fd_, text.data(), text.size());
  } else {
    memory_.append(text);
  }
  size_ += text.size();
}

void cQUERYANSWER::Take(cQUERYANSWER& other) {
  Clear();
  memory_ = std::move(other.memory_);
  fd_ = std::exchange(other.fd_, -1);
  size_ = std::exchange(other.size_, 0);
  // A moved-from string has unspecified content; clearing it matches the size of 0.
  other.memory_.clear();
}

std::string cQUERYANSWER::Text() const {
  std::string text;
  text.reserve(size_);
  WriteTo([&](const char* data, std::size_t n) {
    text.append(data, n);
    return true;
  });
  return text;
}

bool cQUERYANSWER::WriteTo(const std::function<bool(const char*, std::size_t)>& sink) const {
  if (fd_ < 0) return memory_.empty() || sink(memory_.data(), memory_.size());
  char piece[64 * 1024];
  off_t at = 0;
  while (static_cast<std::size_t>(at) < size_) {
    const ssize_t n = ::pread(fd_, piece, sizeof piece, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file ends before size_ bytes, which counts as a failed read.
    if (n <= 0) return false;
    if (!sink(piece, static_cast<std::size_t>(n))) return false;
    at += n;
  }
  return true;
}

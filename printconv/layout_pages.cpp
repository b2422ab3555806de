#include "printconv/layout_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "printconv/out_file.h"

namespace {

// A file of the folder without a name, readable and writable by this process only; -1 with errno.
int UnnamedFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, removed at once.
  std::string name = folder + "/.pagesXXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

cSPOOL::~cSPOOL() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t cSPOOL::Append(std::string_view bytes) {
  const uint64_t at = size_;
  if (error_ != 0) return at;
  size_ += bytes.size();
  if (fd_ < 0) {
    memory_.append(bytes);
    if (memory_.size() < kInMemory || folder_.empty()) return at;
    fd_ = UnnamedFile(folder_);
    if (fd_ < 0) {
      // Kept in memory as before, rather than the conversion failed.
      folder_.clear();
      return at;
    }
    buffer_ = std::move(memory_);
    memory_ = std::string();
  } else {
    buffer_.append(bytes);
  }
  if (buffer_.size() >= kBuffer) Flush();
  return at;
}

bool cSPOOL::Flush() {
  if (buffer_.empty() || error_ != 0) return error_ == 0;
  if (!WriteAll(fd_, buffer_, &error_)) return false;
  buffer_.clear();
  return true;
}

bool cSPOOL::Read(uint64_t offset, std::size_t length, std::string& out) {
  out.clear();
  if (error_ != 0 || offset + length > size_) return false;
  if (fd_ < 0) {
    out.assign(memory_, static_cast<std::size_t>(offset), length);
    return true;
  }
  // Bytes not written yet are read where they are.
  const uint64_t written = size_ - buffer_.size();
  if (offset >= written) {
    out.assign(buffer_, static_cast<std::size_t>(offset - written), length);
    return true;
  }
  // The file's bytes never change once written: pages read one after the other come from one read of a
  // block, not a call to the system each.
  if (offset < windowAt_ || offset + length > windowAt_ + window_.size()) {
    if (!Flush()) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(std::max(length, kBuffer), size_ - offset));
    window_.resize(want);
    for (std::size_t done = 0; done < want;) {
      const ssize_t n = ::pread(fd_, window_.data() + done, want - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        window_.clear();
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    windowAt_ = offset;
  }
  out.assign(window_, static_cast<std::size_t>(offset - windowAt_), length);
  return true;
}

uint64_t cPARTPAGES::PageBytes(const Page& page) {
  uint64_t bytes = 0;
  for (const std::string& line : page) bytes += line.size() + 2;
  return bytes;
}

uint64_t cPARTPAGES::Bytes() const { return keptBytes_ + PageBytes(current_); }

cPARTPAGES::Page cPARTPAGES::operator[](std::size_t i) const {
  if (i + 1 >= size()) return current_;
  std::string packed;
  Page page;
  if (!spool_.Read(kept_[i].offset, static_cast<std::size_t>(kept_[i].length), packed)) return page;
  for (std::size_t at = 0; at + 4 <= packed.size();) {
    const uint32_t length = GetLE32(packed, at);
    page.emplace_back(packed, at + 4, length);
    at += 4 + length;
  }
  return page;
}

void cPARTPAGES::emplace_back() {
  Keep(kept_.size(), current_, 0);
  current_ = Page();
}

void cPARTPAGES::Keep(std::size_t i, const Page& page, uint64_t before) {
  std::string packed;
  for (const std::string& line : page) {
    PutLE32(packed, static_cast<uint32_t>(line.size()));
    packed += line;
  }
  const cKEPT kept{spool_.Append(packed), packed.size()};
  if (i == kept_.size()) kept_.push_back(kept);
  else kept_[i] = kept;
  keptBytes_ += PageBytes(page) - before;
}

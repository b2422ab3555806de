#include "foundation/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/special_folders.h"

namespace {

constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX

// Removes the plain entries of the open folder (never following a link) and then the folder itself.
void EmptyAndRemove(int parent, int folder, const std::string& name) {
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  for (const std::string& n : names) ::unlinkat(folder, n.c_str(), 0);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool IsRandomPart(const std::string& text) {
  if (text.size() != kRandomPart) return false;
  for (const char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)))) return false;
  return true;
}

// Whether a name is a scratch folder's, and the process it names (0: a conversion's folder of earlier
// versions, "qb-conv-XXXXXX", which names none).
bool ScratchName(const std::string& name, pid_t* maker) {
  const std::string prefix = kScratchPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string::npos || !IsRandomPart(rest.substr(dash + 1))) return false;
  const std::string head = rest.substr(0, dash);
  if (head == "conv") {
    *maker = 0;
    return true;
  }
  if (head.empty() || head.size() > 9 || head.find_first_not_of("0123456789") != std::string::npos) return false;
  *maker = static_cast<pid_t>(std::atol(head.c_str()));
  return *maker > 0;
}

bool ProcessGone(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

}  // namespace

int SweepScratchFolders(const std::string& tempFolder) {
  const int parent = ::open(tempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  const int listing = ::dup(parent);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(parent);
    return 0;
  }
  std::vector<std::pair<std::string, pid_t>> found;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t maker = 0;
    if (ScratchName(entry->d_name, &maker)) found.emplace_back(entry->d_name, maker);
  }
  ::closedir(dir);
  int removed = 0;
  for (const auto& [name, maker] : found) {
    // A process of an earlier version holds no lock on its folder: its being alive keeps the folder too.
    if (!ProcessGone(maker)) continue;
    const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    if (::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
        ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
      EmptyAndRemove(parent, folder, name);
      ++removed;
    }
    ::close(folder);
  }
  ::close(parent);
  return removed;
}

bool cSCRATCHDIR::Make() {
  if (fd_ >= 0) return true;
  const std::string temp = platform::TempFolder();
  if (temp.empty() || !platform::MakeFolders(temp)) return false;
  SweepScratchFolders(temp);
  const std::string base = temp + (temp.back() == '/' ? "" : "/") + kScratchPrefix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = base + std::string(kRandomPart, 'X');
    if (::mkdtemp(name.data()) == nullptr) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Locked while this process lives. Another process's sweep may take the folder in the moment between
    // its making and its lock (it sees a pid that a process of another namespace may not): then anew.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      path_ = name;
      parent_ = temp;
      fd_ = fd;
      return true;
    }
    if (fd >= 0) ::close(fd);
    if (fd < 0) ::rmdir(name.c_str());  // nothing could be opened: no folder is left behind
  }
  return false;
}

bool cSCRATCHDIR::Create(const std::string& name) {
  if (!Make()) return false;
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string cSCRATCHDIR::NewFile(const std::string& extension) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::to_string(++count_) + "." + extension;
    if (Create(name)) return path_ + "/" + name;
    if (errno != EEXIST) return {};
  }
  return {};
}

void cSCRATCHDIR::RemoveIfEmpty() {
  if (fd_ >= 0) ::rmdir(path_.c_str());
}

cSCRATCHDIR::~cSCRATCHDIR() {
  if (fd_ < 0) return;
  const std::size_t slash = path_.find_last_of('/');
  const int parent = ::open(path_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent >= 0) {
    EmptyAndRemove(parent, fd_, path_.substr(slash + 1));
    ::close(parent);
  }
  ::close(fd_);
}

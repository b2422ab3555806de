/*
 * Keeps one scratch folder per cSCRATCHDIR and uses an flock on the folder's own descriptor to
 * tell a live run's folder from an abandoned one. The first NewFile call runs Make, which sweeps
 * the temporary folder, then creates and locks a new folder; later calls add numbered files
 * through the held descriptor. The destructor empties the folder before it closes that descriptor,
 * so the lock also covers the removal.
 */
#include "printconv/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/special_folders.h"

namespace {

// Removes the plain entries of the open folder (never following a link) and then the folder itself.
void EmptyAndRemove(int parent, int folder, const std::string& name) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is listed and folder stays
  // open for the unlinkat calls and the caller's lock.
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  // Names are gathered first, so nothing is unlinked while readdir is still walking the folder.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  for (const std::string& n : names) ::unlinkat(folder, n.c_str(), 0);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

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
  std::vector<std::string> names;
  const std::string prefix = kScratchPrefix;
  while (const dirent* entry = ::readdir(dir))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(entry->d_name);
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    // A link or plain file bearing the prefix fails to open with these flags and is skipped.
    const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    // Only the caller's own folders, and only those whose owner no longer holds the lock.
    if (::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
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
  std::string temp = platform::TempFolder();
  if (!platform::MakeFolders(temp)) return false;
  SweepScratchFolders(temp);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = temp + "/" + kScratchPrefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder removed after the open can still be locked through fd; a link count of 0 shows that
    // it is gone.
    struct stat st {};
    // Another run's sweep may take a folder in the moment between its making and its lock: then anew.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      path_ = name;
      // The descriptor stays open for the object's life, since closing it would release the lock.
      fd_ = fd;
      return true;
    }
    if (fd >= 0) ::close(fd);
  }
  return false;
}

std::string cSCRATCHDIR::NewFile(const std::string& extension) {
  if (fd_ < 0 && !Make()) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter rises even when the name is taken: if "1.pr2" exists, O_EXCL fails with EEXIST
    // and "2.pr2" is tried.
    const std::string name = std::to_string(++count_) + "." + extension;
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path_ + "/" + name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

cSCRATCHDIR::~cSCRATCHDIR() {
  if (fd_ < 0) return;
  // "/tmp/qb-conv-ab" splits into "/tmp", opened as parent, and "qb-conv-ab", the entry to remove.
  const std::size_t slash = path_.find_last_of('/');
  const int parent = ::open(path_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent >= 0) {
    EmptyAndRemove(parent, fd_, path_.substr(slash + 1));
    ::close(parent);
  }
  ::close(fd_);
}

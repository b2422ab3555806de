#include "platform/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/special_folders.h"

namespace platform {
namespace {

bool SetError(int* error, int value) {
  if (error) *error = value;
  return value == 0;
}

}  // namespace

bool UserInGroup(uid_t uid, gid_t primary, gid_t group) {
  if (primary == group) return true;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

gid_t InstallationGroup() {
  struct stat st {};
  if (::stat(ConfigRoot().c_str(), &st) == 0) return st.st_gid;
  return ::getegid();
}

bool IsTrustedPeer(uid_t uid, gid_t gid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  return UserInGroup(uid, gid, InstallationGroup());
}

void SetInstallationAccess(int fd, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  const gid_t group = InstallationGroup();
  if (st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Not a member of the installation's group: the file stays in ours, the mode still keeps others out.
  }
  if ((st.st_mode & 07777) != mode) ::fchmod(fd, mode);
}

bool MakeInstallationFolder(const std::string& path, mode_t mode, int* error, const FolderOwner* owner) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      int e = 0;
      if (!MakeFolders(path.substr(0, slash), &e)) return SetError(error, e);
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return SetError(error, errno);
    if (::lstat(path.c_str(), &st) != 0) return SetError(error, errno);
  }
  if (S_ISLNK(st.st_mode)) return SetError(error, ELOOP);
  if (!S_ISDIR(st.st_mode)) return SetError(error, ENOTDIR);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SetError(error, errno);
  if (::fstat(fd, &st) == 0 && st.st_uid != ::geteuid() && (st.st_mode & S_IWOTH) && ::geteuid() != 0) {
    ::close(fd);
    return SetError(error, EPERM);  // anybody could have put something there
  }
  if (!owner) {
    SetInstallationAccess(fd, mode);
    ::close(fd);
    return SetError(error, 0);
  }
  bool ok = (st.st_uid == owner->uid && st.st_gid == owner->gid) || ::fchown(fd, owner->uid, owner->gid) == 0;
  if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
  const int e = ok ? 0 : errno;
  ::close(fd);
  return SetError(error, e);
}

namespace {

// Only root or we could have put an entry there: the folder is one of ours and nobody else may write in it.
bool OnlyTrustedWrite(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return false;
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int OpenFolderRefusingLinks(const std::string& folder) {
  int fd = ::open(!folder.empty() && folder[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (fd >= 0 && start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
      struct stat st {};
      if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && OnlyTrustedWrite(fd)) {
        next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      }
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    fd = next;
  }
  return fd;
}

int OpenInstallationFile(const std::string& path, int flags, mode_t mode) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int folderFd = OpenFolderRefusingLinks(folder);
  if (folderFd < 0) return -1;
  // Emptied only once it is known to be a plain file of its own; a fifo must not hang the open.
  const int fd = ::openat(folderFd, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          mode);
  int e = errno;
  ::close(folderFd);
  if (fd < 0) {
    errno = e;
    return -1;
  }
  struct stat st {};
  e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EINVAL;
  } else if (st.st_nlink > 1) {
    e = EMLINK;  // a second name of some other file
  } else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & (O_APPEND | O_DIRECT | O_NOATIME)) != 0) {
    e = errno;
  } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) {
    e = errno;
  }
  if (e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  if (flags & O_CREAT) SetInstallationAccess(fd, mode);
  return fd;
}

namespace {

// Nobody but root may change the entry.
bool OnlyRootWrites(const struct stat& st) {
  return st.st_uid == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0) && (st.st_mode & S_IWOTH) == 0;
}

std::string WhoMayWrite(const std::string& path, const struct stat& st) {
  std::string who;
  if (st.st_uid != 0) {
    const passwd* pw = ::getpwuid(st.st_uid);
    who = "the user " + (pw ? std::string(pw->pw_name) : std::to_string(st.st_uid));
  } else if (st.st_mode & S_IWOTH) {
    who = "every user";
  } else {
    const group* gr = ::getgrgid(st.st_gid);
    who = "the group " + (gr ? std::string(gr->gr_name) : std::to_string(st.st_gid));
  }
  return path + " can be changed by " + who;
}

}  // namespace

std::string WhyNotRunAsRoot() {
  const std::string config = ConfigRoot();
  char real[PATH_MAX];
  const std::string path = ::realpath(config.c_str(), real) ? std::string(real) : config;
  std::vector<std::string> chain{"/"};
  for (std::size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && prefix != "/") chain.push_back(prefix);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // Below a folder that only root may enter, nobody else can reach anything.
  for (const std::string& folder : chain) {
    if (::lstat(folder.c_str(), &st) != 0) break;
    if (S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IXGRP | S_IXOTH)) == 0) return std::string();
  }
  bool stickyOnly = false;  // the folder before keeps root's entries, but others may add new ones
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (::lstat(chain[i].c_str(), &st) != 0) {
      if (!stickyOnly) return std::string();  // what is missing can be made by root alone
      return chain[i] + " is missing and others may make it";
    }
    const bool last = i + 1 == chain.size();
    stickyOnly = !OnlyRootWrites(st);
    if (stickyOnly && (last || !(st.st_mode & S_ISVTX))) return WhoMayWrite(chain[i], st);
  }
  const std::string store = path + "/machine.reg";
  if (::lstat(store.c_str(), &st) == 0 && !OnlyRootWrites(st)) return WhoMayWrite(store, st);
  return std::string();
}

}  // namespace platform

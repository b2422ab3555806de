#include "platform/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/special_folders.h"

namespace platform {
namespace {

bool SetError(int* error, int value) {
  if (error) *error = value;
  return value == 0;
}

// Whether the user belongs to the group, through the group database as well as the primary group.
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

}  // namespace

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

bool MakeInstallationFolder(const std::string& path, mode_t mode, int* error) {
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
  SetInstallationAccess(fd, mode);
  ::close(fd);
  return SetError(error, 0);
}

int OpenInstallationFile(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 && (flags & O_CREAT)) SetInstallationAccess(fd, mode);
  return fd;
}

}  // namespace platform

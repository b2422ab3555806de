#include "platform/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// The POSIX access ACL as the kernel keeps it in its extended attribute: a version word, then entries of a
// tag, permissions and an id.
constexpr std::uint16_t kAclUser = 0x02, kAclGroup = 0x08, kAclMask = 0x10, kAclWrite = 0x02;

// Whom besides the owner, the owning group and every user the entry's ACL lets change it: "the user x" or
// "the group y"; empty when nobody (or no ACL). Root, root's group and also do not count.
std::string AclWriter(int fd, uid_t also) {
  const std::string at = "/proc/self/fd/" + std::to_string(fd);
  unsigned char buf[4 + 8 * 64];
  const ssize_t size = ::getxattr(at.c_str(), "system.posix_acl_access", buf, sizeof buf);
  if (size < 0) {
    return errno == ENODATA || errno == ENOTSUP ? std::string() : std::string("an ACL too long to read");
  }
  struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  std::vector<Entry> entries;
  std::uint16_t mask = 0xffff;
  for (ssize_t i = 4; i + 8 <= size; i += 8) {
    Entry e{};
    std::memcpy(&e.tag, buf + i, 2);
    std::memcpy(&e.perm, buf + i + 2, 2);
    std::memcpy(&e.id, buf + i + 4, 4);
    if (e.tag == kAclMask) mask = e.perm;
    entries.push_back(e);
  }
  for (const Entry& e : entries) {
    if (!(e.perm & mask & kAclWrite) || e.id == 0) continue;
    if (e.tag == kAclUser && e.id != also) {
      const passwd* pw = ::getpwuid(e.id);
      return "the user " + (pw ? std::string(pw->pw_name) : std::to_string(e.id));
    }
    if (e.tag == kAclGroup) {
      const group* gr = ::getgrgid(e.id);
      return "the group " + (gr ? std::string(gr->gr_name) : std::to_string(e.id));
    }
  }
  return std::string();
}

// Who other than root (and also) could change the entry behind the descriptor (its owner, its group, every
// user or an entry of its ACL); empty when nobody.
std::string OthersWhoMayWrite(int fd, const struct stat& st, uid_t also) {
  if (st.st_uid != 0 && st.st_uid != also) {
    const passwd* pw = ::getpwuid(st.st_uid);
    return "the user " + (pw ? std::string(pw->pw_name) : std::to_string(st.st_uid));
  }
  if (st.st_mode & S_IWOTH) return "every user";
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) {
    const group* gr = ::getgrgid(st.st_gid);
    return "the group " + (gr ? std::string(gr->gr_name) : std::to_string(st.st_gid));
  }
  return AclWriter(fd, also);
}

// One folder of the walk: its descriptor, its path as walked, and what others may do in it.
struct sWALKED {
  int fd = -1;
  std::string path;
  std::string who;      // who besides root may add entries (a sticky folder keeps root's entries root's)
  bool sealed = false;  // in or below a folder of root's that nobody else may enter
};

class cWALK {
 public:
  ~cWALK() {
    for (const sWALKED& folder : folders_) ::close(folder.fd);
  }
  std::vector<sWALKED>& Folders() { return folders_; }
  void Pop() { ::close(Take()); }
  int Take() {
    const int fd = folders_.back().fd;
    folders_.pop_back();
    return fd;
  }

 private:
  std::vector<sWALKED> folders_;
};

}  // namespace

sJUDGEDFOLDER::~sJUDGEDFOLDER() {
  if (fd >= 0) ::close(fd);
}

sJUDGEDFOLDER JudgeFolder(const std::string& given, uid_t also) {
  sJUDGEDFOLDER result;
  std::deque<std::string> parts;
  auto queue = [&parts](const std::string& path) {
    std::deque<std::string> front;
    for (std::size_t at = 0; at <= path.size();) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      if (end > at) front.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    parts.insert(parts.begin(), front.begin(), front.end());
  };
  char cwd[PATH_MAX];
  queue(!given.empty() && given[0] == '/' ? given : std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + given);
  cWALK walk;
  auto& folders = walk.Folders();
  auto startAtRoot = [&]() -> std::string {
    while (!folders.empty()) walk.Pop();
    sWALKED top;
    top.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (top.fd < 0 || ::fstat(top.fd, &st) != 0) return std::string("/ cannot be looked at: ") + std::strerror(errno);
    top.who = OthersWhoMayWrite(top.fd, st, also);
    folders.push_back(top);
    if (!top.who.empty() && !(st.st_mode & S_ISVTX)) return "/ can be changed by " + top.who;
    return std::string();
  };
  if ((result.why = startAtRoot()).size()) return result;
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (folders.size() > 1) walk.Pop();
      continue;
    }
    const sWALKED& in = folders.back();
    const std::string path = in.path + "/" + part;
    struct stat st {};
    if (::fstatat(in.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        result.why = path + " cannot be looked at: " + std::strerror(errno);
      } else if (!in.sealed && !in.who.empty()) {
        result.why = path + " is missing and others may make it";
      } else {
        result.missing = true;  // what is missing can be made by root (or us) alone
      }
      return result;
    }
    if (S_ISLNK(st.st_mode)) {
      // Whoever may change the link chooses the folder: the folder that holds it is judged like the others.
      if (!in.sealed && !in.who.empty() && st.st_uid != 0 && st.st_uid != also) {
        result.why = path + " is a link that " + in.who + " may replace";
        return result;
      }
      if (++links > 40) {
        result.why = path + ": too many links";
        return result;
      }
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = ::readlinkat(in.fd, part.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        result.why = path + " cannot be read as a link";
        return result;
      }
      const std::string to(target.data(), static_cast<std::size_t>(n));
      queue(to);
      if (to[0] == '/' && (result.why = startAtRoot()).size()) return result;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      result.why = path + " is not a folder";
      return result;
    }
    sWALKED next;
    next.path = path;
    next.fd = ::openat(in.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next.fd < 0 || ::fstat(next.fd, &st) != 0) {
      result.why = path + " cannot be opened: " + std::strerror(errno);
      if (next.fd >= 0) ::close(next.fd);
      return result;
    }
    next.sealed = in.sealed;
    if (!next.sealed) {
      next.who = OthersWhoMayWrite(next.fd, st, also);
      // A sticky folder of root's keeps root's entries: others may only add their own.
      if (!next.who.empty() && !(st.st_uid == 0 && (st.st_mode & S_ISVTX))) {
        result.why = path + " can be changed by " + next.who;
        ::close(next.fd);
        return result;
      }
      // Below a folder of root's that nobody else may enter, nobody else can reach anything.
      next.sealed = st.st_uid == 0 && (st.st_mode & (S_IXGRP | S_IXOTH)) == 0;
    }
    folders.push_back(next);
  }
  const sWALKED& last = folders.back();
  if (!last.sealed && !last.who.empty()) {
    result.why = (last.path.empty() ? std::string("/") : last.path) + " can be changed by " + last.who;
    return result;
  }
  char real[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(last.fd)).c_str(), real, sizeof real - 1);
  if (n <= 0) {
    result.why = given + " cannot be named: " + std::strerror(errno);
    return result;
  }
  result.physical.assign(real, static_cast<std::size_t>(n));
  result.sealed = last.sealed;
  result.fd = walk.Take();
  return result;
}

namespace {

// Every entry below the folder (its descriptor, O_PATH) must be of root or also and writable by nobody else;
// a link is refused. The reason, or empty.
std::string WhyOthersMayChangeBelow(int folderFd, const std::string& path, uid_t also, int depth) {
  if (depth > 16) return path + " lies too deep";
  const int readable = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = readable >= 0 ? ::fdopendir(readable) : nullptr;
  if (!listing) {
    if (readable >= 0) ::close(readable);
    return path + " cannot be listed: " + std::strerror(errno);
  }
  std::string why;
  while (why.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string at = path + "/" + name;
    const int fd = ::openat(::dirfd(listing), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      why = at + " cannot be looked at: " + std::strerror(errno);
    } else if (S_ISLNK(st.st_mode)) {
      why = at + " is a link";
    } else if (const std::string who = OthersWhoMayWrite(fd, st, also); !who.empty()) {
      why = at + " can be changed by " + who;
    } else if (S_ISDIR(st.st_mode)) {
      why = WhyOthersMayChangeBelow(fd, at, also, depth + 1);
    }
    if (fd >= 0) ::close(fd);
  }
  ::closedir(listing);
  return why;
}

}  // namespace

std::string WhyOthersMayChangeTree(const std::string& folder, uid_t also) {
  const sJUDGEDFOLDER judged = JudgeFolder(folder, also);
  if (!judged.why.empty()) return judged.why;
  if (judged.missing) return folder + " is missing";
  if (judged.sealed) return std::string();
  return WhyOthersMayChangeBelow(judged.fd, judged.physical, also, 0);
}

std::string WhyNotRunAsRoot(std::string* judged) {
  if (judged) judged->clear();
  const sJUDGEDFOLDER config = JudgeFolder(ConfigRoot(), 0);
  if (!config.why.empty() || config.missing) return config.why;
  struct stat st {};
  if (!config.sealed && ::fstatat(config.fd, "machine.reg", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string store = config.physical + "/machine.reg";
    if (S_ISLNK(st.st_mode)) return store + " is a link";
    const int fd = ::openat(config.fd, "machine.reg", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const std::string who = fd >= 0 && ::fstat(fd, &st) == 0 ? OthersWhoMayWrite(fd, st, 0) : "nobody can tell";
    if (fd >= 0) ::close(fd);
    if (!who.empty()) return store + " can be changed by " + who;
  }
  if (judged) *judged = config.physical;
  return std::string();
}

std::string WhyThisRootRunIsRefused() {
  if (::geteuid() != 0) return std::string();
  std::string judged;
  const std::string why = WhyNotRunAsRoot(&judged);
  if (!judged.empty()) PinConfigRoot(judged);
  return why;
}

}  // namespace platform

#include "records/csv_notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/environ.h"
#include "platform/file_access.h"

namespace {

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? std::string(pw->pw_name) : std::to_string(uid);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

cCSVNOTEFOLDER::cCSVNOTEFOLDER() {
  const std::string data = Env().DataDir;
  if (data.empty()) {
    none_ = true;
    return;
  }
  folder_ = data + "/" + kCsvNoteFolderName;
  int e = 0;
  // Made as the data folder is: a member cannot rename or remove another user's note. An older folder of
  // this user's is narrowed to that.
  if (!platform::MakeInstallationFolder(folder_, kCsvNoteFolderMode, &e)) {
    why_ = "the notes' folder " + folder_ + " cannot be made or used: " +
           (e == ELOOP ? std::string("a symbolic link stands at its name") : std::strerror(e));
    return;
  }
  const int dataFd = platform::OpenFolderRefusingLinks(data);
  struct stat dataStat {};
  if (dataFd >= 0 && ::fstat(dataFd, &dataStat) == 0) service_ = dataStat.st_uid;
  fd_ = dataFd < 0 ? -1 : ::openat(dataFd, kCsvNoteFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  e = errno;
  if (dataFd >= 0) ::close(dataFd);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    why_ = "the notes' folder " + folder_ + " cannot be opened: " + std::strerror(fd_ < 0 ? e : errno);
  } else if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX))) {
    // Whoever may write it could rename or remove the notes, or put their own in their place.
    why_ = "the notes' folder " + folder_ + " belongs to " + UserName(st.st_uid) + " and others may rename and " +
           "remove its notes (it is not sticky): its owner's next CSV load, or quillon /install, makes it right";
  }
  if (!why_.empty()) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  ownsFolder_ = st.st_uid == ::geteuid();
}

cCSVNOTEFOLDER::~cCSVNOTEFOLDER() {
  if (appendFd_ >= 0) ::close(appendFd_);
  if (fd_ >= 0) ::close(fd_);
}

std::string cCSVNOTEFOLDER::Untrusted(uid_t owner) const {
  const uid_t self = ::geteuid();
  if (owner == self || owner == 0 || owner == service_) return std::string();
  if (self == service_ && platform::UserInGroup(owner, static_cast<gid_t>(-1), platform::InstallationGroup()))
    return std::string();
  return "a file of the user " + UserName(owner) + ", whose notes this user does not take";
}

bool cCSVNOTEFOLDER::Holds(const std::string& name) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int cCSVNOTEFOLDER::OpenNote(const std::string& name, bool write, std::string& why) const {
  // Not waiting on a FIFO, not following a link, and no controlling terminal taken from a device.
  const int flags = (write ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::openat(fd_, name.c_str(), flags);
  if (fd < 0) {
    const int e = errno;
    why = e == ELOOP ? "a symbolic link, which is not followed" : std::strerror(e);
    errno = e;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a plain file (a FIFO, a device or a socket)";
  } else if (st.st_nlink > 1) {
    why = "a second name of another file";
  } else {
    why = Untrusted(st.st_uid);
  }
  if (why.empty() && ::fcntl(fd, F_SETFL, write ? O_APPEND : 0) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool cCSVNOTEFOLDER::Read(const std::string& name, std::string& text, bool& exists, std::string& why) const {
  text.clear();
  exists = false;
  if (fd_ < 0) {
    why = why_;
    return none_;
  }
  const int fd = OpenNote(name, false, why);
  if (fd < 0) {
    if (errno == ENOENT) {
      why.clear();
      return true;
    }
    why = "the note " + PathOf(name) + " is refused: " + why;
    return false;
  }
  exists = true;
  const bool read = ReadAll(fd, text);
  if (!read) why = "the note " + PathOf(name) + " cannot be read: " + std::strerror(errno);
  ::close(fd);
  return read;
}

bool cCSVNOTEFOLDER::TakeOver(const std::string& name, int held, std::string& why) {
  std::string text;
  if (!ReadAll(held, text)) {
    why = std::strerror(errno);
    return false;
  }
  const std::string temporary = "." + name + "." + std::to_string(::getpid());
  ::unlinkat(fd_, temporary.c_str(), 0);
  const int fd = ::openat(fd_, temporary.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kCsvNoteMode);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  platform::SetInstallationAccess(fd, kCsvNoteMode);
  if (!WriteAll(fd, text) || ::fsync(fd) != 0 || ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    ::unlinkat(fd_, temporary.c_str(), 0);
    return false;
  }
  appendFd_ = fd;
  return true;
}

bool cCSVNOTEFOLDER::Append(const std::string& name, const std::string& text, bool durable, std::string& why) {
  if (fd_ < 0) {
    why = none_ ? "no data folder to keep notes in" : why_;
    return false;
  }
  if (appendName_ != name || appendFd_ < 0) {
    if (appendFd_ >= 0) ::close(appendFd_);
    appendFd_ = -1;
    appendName_ = name;
    bool fresh = false;
    int fd = OpenNote(name, true, why);
    if (fd < 0 && errno == ENOENT) {
      // Made new: nothing may have been put at the name meanwhile.
      fd = ::openat(fd_, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCsvNoteMode);
      why = fd < 0 ? std::string(std::strerror(errno)) : std::string();
      fresh = fd >= 0;
    } else if (fd < 0 && errno == EACCES) {
      // Not this user's to write: read as it stands, it may be taken over.
      fd = OpenNote(name, false, why);
    }
    if (fd < 0) {
      why = "the note " + PathOf(name) + " cannot be written: " + why;
      return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_uid == ::geteuid()) {
      platform::SetInstallationAccess(fd, kCsvNoteMode);  // an older note, open to the group, is narrowed
      appendFd_ = fd;
    } else if (::geteuid() == 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
      appendFd_ = fd;  // root adds to the note as it stands
    } else {
      std::string failure;
      const bool taken = ownsFolder_ && TakeOver(name, fd, failure);
      ::close(fd);
      if (!taken) {
        why = "the note " + PathOf(name) + " belongs to " + UserName(st.st_uid) + " and cannot be written by this user" +
              (failure.empty() ? std::string() : " (" + failure + ")");
        return false;
      }
    }
    if (fresh) ::fsync(fd_);  // the note itself must outlast a crash
  }
  if (!WriteAll(appendFd_, text) || (durable && ::fsync(appendFd_) != 0)) {
    why = "the note " + PathOf(name) + " cannot be written: " + std::strerror(errno);
    ::close(appendFd_);
    appendFd_ = -1;
    return false;
  }
  return true;
}

bool cCSVNOTEFOLDER::Rename(const std::string& from, const std::string& to, std::string& why) {
  if (fd_ < 0) {
    why = why_;
    return false;
  }
  const int fd = OpenNote(from, false, why);
  if (fd < 0) {
    why = "the note " + PathOf(from) + " is refused: " + why;
    return false;
  }
  ::close(fd);
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) != 0) {
    why = "the note " + PathOf(from) + " cannot be renamed: " + std::strerror(errno);
    return false;
  }
  ::fsync(fd_);
  return true;
}

bool cCSVNOTEFOLDER::Remove(const std::string& name, std::string& why) {
  if (fd_ < 0) {
    why = why_;
    return none_;
  }
  const int fd = OpenNote(name, false, why);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    why = "left as it is: " + why;
    return false;
  }
  ::close(fd);
  if (::unlinkat(fd_, name.c_str(), 0) != 0) {
    why = std::strerror(errno);
    return false;
  }
  ::fsync(fd_);
  return true;
}

std::vector<std::string> cCSVNOTEFOLDER::Names() const {
  std::vector<std::string> names;
  if (fd_ < 0) return names;
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

#include "records/csv_notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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

std::string TooLarge(long long bytes) {
  return std::to_string(bytes) + " bytes, more than a note holds (" + std::to_string(kMaxCsvNoteBytes) + " at most)";
}

// The whole note, at most kMaxCsvNoteBytes of it. False with why: a larger note (told by its size before a
// byte is read, or by what a note still being written gives; tooLarge then true), or the read's error.
bool ReadAll(int fd, std::string& text, std::string& why, bool* tooLarge = nullptr) {
  text.clear();
  if (tooLarge) *tooLarge = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (st.st_size > static_cast<off_t>(kMaxCsvNoteBytes)) {
    why = TooLarge(st.st_size);
    if (tooLarge) *tooLarge = true;
    return false;
  }
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxCsvNoteBytes) {
      why = TooLarge(static_cast<long long>(text.size()));
      if (tooLarge) *tooLarge = true;
      text.clear();
      text.shrink_to_fit();
      return false;
    }
  }
}

// The lines of a note: a load writes lines of printable ASCII only (digests, group ids, outcomes). Holes, NUL
// bytes and the like are no part of any line a load reads back.
std::string NoteLines(const std::string& text) {
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
      lines.append(line).append("\n");
    start = end + 1;
  }
  return lines;
}

}  // namespace

cCSVNOTEFOLDER::cCSVNOTEFOLDER(uid_t fileOwner) : fileOwner_(fileOwner) {
  const std::string data = Env().DataDir;
  if (data.empty()) {
    none_ = true;
    return;
  }
  folder_ = data + "/" + kCsvNoteFolderName;
  const int dataFd = platform::OpenFolderRefusingLinks(data);
  struct stat dataStat {};
  if (dataFd < 0 || ::fstat(dataFd, &dataStat) != 0) {
    why_ = "the notes' folder " + folder_ + " cannot be opened: " + std::strerror(errno);
    if (dataFd >= 0) ::close(dataFd);
    return;
  }
  service_ = dataStat.st_uid;
  const uid_t self = ::geteuid();
  // Made only by the data folder's owner (the service's user) or by root for it: a folder a member made
  // would be hers, and the sticky bit keeps no owner from the entries of her own folder.
  bool made = false;
  int e = 0;
  if (self == service_ || self == 0) {
    made = ::mkdirat(dataFd, kCsvNoteFolderName, kCsvNoteFolderMode) == 0;
    if (!made && errno != EEXIST) e = errno;
  }
  if (e == 0) {
    fd_ = ::openat(dataFd, kCsvNoteFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) e = errno;
  }
  struct stat st {};
  const bool link = fd_ < 0 && ::fstatat(dataFd, kCsvNoteFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  ::close(dataFd);
  if (fd_ >= 0 && ::fstat(fd_, &st) != 0) e = errno;
  if (fd_ >= 0 && e == 0) {
    if (made && self != service_) {
      // Root makes it for the data folder's owner.
      if (::fchown(fd_, service_, platform::InstallationGroup()) != 0 || ::fchmod(fd_, kCsvNoteFolderMode) != 0) e = errno;
    } else if (st.st_uid == self) {
      platform::SetInstallationAccess(fd_, kCsvNoteFolderMode);  // whatever the umask; an older folder is narrowed
    }
    if (e == 0 && ::fstat(fd_, &st) != 0) e = errno;
  }
  if (link) {
    why_ = "the notes' folder " + folder_ + " cannot be used: a symbolic link stands at its name";
  } else if (e == ENOENT) {
    why_ = "the notes' folder " + folder_ + " does not exist: the service makes it when it starts, and so does "
           "quillon /install";
  } else if (e != 0) {
    why_ = "the notes' folder " + folder_ + " cannot be made or used: " + std::strerror(e);
  } else if (st.st_uid != service_ && st.st_uid != 0) {
    // Its owner could remove every note in it, and their lines would be stored again.
    why_ = "the notes' folder " + folder_ + " belongs to " + UserName(st.st_uid) + ", not to " + UserName(service_) +
           ", whose data folder it lies in: quillon /install gives it to the service's user";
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
  ownsFolder_ = st.st_uid == self;
}

cCSVNOTEFOLDER::~cCSVNOTEFOLDER() {
  if (appendFd_ >= 0) ::close(appendFd_);
  if (fd_ >= 0) ::close(fd_);
}

std::string cCSVNOTEFOLDER::Untrusted(uid_t owner) const {
  const uid_t self = ::geteuid();
  if (owner == self || owner == 0 || owner == service_) return std::string();
  // The file's owner may change the file itself: her note of it says nothing she could not. Anybody else's
  // note at its name (the name follows from the file's path) could pass its lines over or hold its load.
  if (owner == fileOwner_) return std::string();
  return "a file of the user " + UserName(owner) + ", whose notes this user does not take";
}

bool cCSVNOTEFOLDER::Holds(const std::string& name) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int cCSVNOTEFOLDER::OpenNote(const std::string& name, bool write, std::string& why, bool anyOwner) const {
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
  } else if (!anyOwner) {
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
  bool tooLarge = false;
  const bool read = ReadAll(fd, text, why, &tooLarge);
  if (!read) why = "the note " + PathOf(name) + (tooLarge ? " is refused: " : " cannot be read: ") + why;
  ::close(fd);
  return read;
}

bool cCSVNOTEFOLDER::TakeOver(const std::string& name, int held, std::string& why) {
  std::string read;
  if (!ReadAll(held, read, why)) return false;
  // Only the note's lines are copied: a note of another user's that is mostly holes would cost the service
  // its whole length on the disk.
  const std::string text = NoteLines(read);
  read.clear();
  read.shrink_to_fit();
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
  // A note never grows beyond what a load reads back: its lines would be stored and the file then refused.
  struct stat st {};
  if (::fstat(appendFd_, &st) == 0 && static_cast<unsigned long long>(st.st_size) + text.size() > kMaxCsvNoteBytes) {
    why = "the note " + PathOf(name) + " cannot be written: it would grow to " +
          TooLarge(static_cast<long long>(st.st_size) + static_cast<long long>(text.size()));
    return false;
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
  // The folder's owner (the service) drops whoever's note stands at the name of a file it has moved away:
  // nobody can keep that note for another file.
  const int fd = OpenNote(name, false, why, ownsFolder_);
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

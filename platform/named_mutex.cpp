/*
 * Turns a mutex name into a lock file path and keeps an exclusive flock on that file for as long
 * as the object lives. Create readies the run folder, opens the file and tries the lock without
 * waiting; Exists opens the same path, tries the same lock and closes at once. The descriptor in
 * fd_ is the whole state: closing it releases the lock, and the file itself stays.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/special_folders.h"

namespace platform {
namespace {

// Programs of the installation's users meet on these files; nobody else may hold them.
int OpenLockFile(const std::string& name) {
  return OpenInstallationFile(NamedMutex::LockFilePath(name), O_RDWR | O_CREAT, kRunFileMode);
}

}  // namespace

bool EnsureRunFolder(int* error) { return MakeInstallationFolder(RunFolder(), kRunFolderMode, error); }

std::string NamedMutex::LockFilePath(const std::string& name) {
  std::string file;
  // Separators become underscores, so the name stays one file name: "Local\X" for user 1000 gives
  // Local_X.1000.lock.
  for (char c : name) file += (c == '\\' || c == '/') ? '_' : c;
  // "Local\" names belong to one user's session.
  if (name.rfind("Local\\", 0) == 0) file += "." + std::to_string(::getuid());
  return RunFolder() + "/" + file + ".lock";
}

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, int* error) {
  int e = 0;
  if (!EnsureRunFolder(&e)) {
    if (error) *error = e;
    return nullptr;
  }
  const int fd = OpenLockFile(name);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept first, since close may change errno.
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) {
      if (error) *error = why;
      return nullptr;
    }
    if (error) *error = kErrorAlreadyExists;
    // Descriptor -1 marks an object that holds nothing, so its destructor closes nothing.
    return std::unique_ptr<NamedMutex>(new NamedMutex(-1));
  }
  if (error) *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

bool NamedMutex::Exists(const std::string& name) {
  int error = 0;
  return Exists(name, &error);
}

bool NamedMutex::Exists(const std::string& name, int* error) {
  *error = 0;
  // No O_CREAT, so a look leaves no file behind.
  const int fd = OpenInstallationFile(LockFilePath(name), O_RDWR, 0);
  if (fd < 0) {
    if (errno != ENOENT) *error = errno;
    return false;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // drops the probe's lock
  return !free;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform

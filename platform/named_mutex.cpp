#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/special_folders.h"

namespace platform {
namespace {

int OpenLockFile(const std::string& name) {
  const std::string path = NamedMutex::LockFilePath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::fchmod(fd, 0666);  // a file another user's program must open too
  return fd;
}

}  // namespace

bool EnsureRunFolder(int* error) {
  const std::string run = RunFolder();
  struct stat st {};
  if (::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (error) *error = 0;
    return true;
  }
  if (!MakeFolders(run, error)) return false;
  ::chmod(run.c_str(), 01777);
  return true;
}

std::string NamedMutex::LockFilePath(const std::string& name) {
  std::string file;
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
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) {
      if (error) *error = why;
      return nullptr;
    }
    if (error) *error = kErrorAlreadyExists;
    return std::unique_ptr<NamedMutex>(new NamedMutex(-1));
  }
  if (error) *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

bool NamedMutex::Exists(const std::string& name) {
  const int fd = ::open(LockFilePath(name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // drops the probe's lock
  return !free;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform

#pragma once
// Named mutexes ("Global\Brindle", "Local\Quenbrook", "Global\OstrelRunning") as lock files in the run folder
// held with flock. The mutex exists while some live process (this one included) holds it; the kernel lets
// go of it when the holder dies, so a crashed program never leaves it behind.
#include <memory>
#include <string>

namespace platform {

// What the callers test for: the mutex was already held by someone else.
inline constexpr int kErrorAlreadyExists = 183;

class NamedMutex {
 public:
  // Creates the mutex and holds it: error 0. When another holder exists, an object that holds nothing comes
  // back with error kErrorAlreadyExists. Null with errno when the lock file cannot be made.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, int* error);
  // Whether some process holds the mutex now.
  static bool Exists(const std::string& name);
  // The same, telling a sure "no" from a failed look: error 0 when the answer is sure or no lock file exists
  // (ENOENT), else the errno of the look that failed (the answer is then false).
  static bool Exists(const std::string& name, int* error);
  // The lock file that stands for the name.
  static std::string LockFilePath(const std::string& name);

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();
  bool Held() const { return fd_ >= 0; }

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_;
};

// The run folder and what is in it belong to the installation: its users' programs meet there, nobody else
// may hold a lock, take a socket name or plant a link. Sticky, so a group member cannot rename or remove
// the entries of another user (root's sockets and locks).
inline constexpr unsigned kRunFolderMode = 01770;
inline constexpr unsigned kRunFileMode = 0660;

// Creates the run folder (or narrows one left open by an older version). False with errno.
bool EnsureRunFolder(int* error = nullptr);

}  // namespace platform

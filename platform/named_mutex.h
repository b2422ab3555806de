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

// Creates the run folder open to every local user (sticky, like /tmp), so programs of different users meet.
bool EnsureRunFolder(int* error = nullptr);

}  // namespace platform

#pragma once
// A re-entrant critical section: the thread that holds it may enter again, and other threads get it only
// after the holder has left as often as it entered.
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform

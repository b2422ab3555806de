#pragma once
// Sets the intake's clock for the life of the object, then gives the intake the system clock back.
#include <chrono>

#include "records/etxt_intake.h"

class IntakeClock {
 public:
  explicit IntakeClock(std::chrono::sys_days today) { Set(today); }
  // A moment: the intake's today is the day in Greece at it.
  explicit IntakeClock(std::chrono::system_clock::time_point now) { Set(now); }
  ~IntakeClock() { SetIntakeClock(nullptr); }
  IntakeClock(const IntakeClock&) = delete;
  IntakeClock& operator=(const IntakeClock&) = delete;

  void Set(std::chrono::sys_days today) {
    SetIntakeTodaySource([today] { return today; });
  }
  void Set(std::chrono::system_clock::time_point now) {
    SetIntakeClock([now] { return now; });
  }
};

#pragma once
// Sets the intake's today for the life of the object, then gives the intake the system clock back.
#include <chrono>

#include "records/etxt_intake.h"

class IntakeClock {
 public:
  explicit IntakeClock(std::chrono::sys_days today) { Set(today); }
  ~IntakeClock() { SetIntakeTodaySource(nullptr); }
  IntakeClock(const IntakeClock&) = delete;
  IntakeClock& operator=(const IntakeClock&) = delete;

  void Set(std::chrono::sys_days today) {
    SetIntakeTodaySource([today] { return today; });
  }
};

#pragma once
// The machine's clock (UTC), read and set through one small interface so that callers can be tested
// with a fake and never touch the real clock.
#include <string>

namespace platform {

// A UTC time as the system hands it over: day of the week left 0.
struct SystemTime {
  int year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual SystemTime Now() = 0;
  // 0 when the clock was set; EPERM when the process lacks the privilege (root or CAP_SYS_TIME);
  // another errno value on any other failure.
  virtual int Set(const SystemTime& utc) = 0;
};

// The real clock of the machine.
SystemClock& MachineClock();

// "yyyy-mm-dd hh:mm:ss.mmm UTC", for log lines.
std::string FormatSystemTime(const SystemTime& utc);

}  // namespace platform

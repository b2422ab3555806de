#pragma once
// The automation switch: before the desktop program rewrites the device folders in bulk it stores 0 in the
// shared setting MyEnableService, stops the service OstrelService (which closes the processor) and waits,
// for a bounded time, until the processor's single-instance lock "Global\Brindle" is gone; afterwards it
// writes the saved value back and starts the service, whose processor reads the value when it starts.
//
// A suspend that cannot finish (the service manager refused the stop, the processor did not end in time,
// the lock could not be looked at) puts the saved value back, says why and returns false, so automation
// is never left off by a failed switch. Both calls block the calling (main) thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The setting MyEnableService in the machine settings store.
class iENABLESTORE {
 public:
  virtual ~iENABLESTORE() = default;
  // Opens the settings key, with create making it when missing; false when it cannot be opened.
  virtual bool Open(bool create) = 0;
  // False with the error's text; a missing value is an error.
  virtual bool Read(int& value, std::string& error) = 0;
  virtual bool Write(int value, std::string& error) = 0;
};

// The service that keeps the processor running.
class iSERVICECONTROLLER {
 public:
  virtual ~iSERVICECONTROLLER() = default;
  // False when the service manager refused, with its own words in why. A service that is already in the
  // asked state is no failure.
  virtual bool Stop(std::string& why) = 0;
  virtual bool Start(std::string& why) = 0;
};

// The processor's single-instance lock.
class iLOCKPROBE {
 public:
  virtual ~iLOCKPROBE() = default;
  // 0 with running set, or the error code of a look that failed.
  virtual int Probe(bool& running) = 0;
};

// How long a suspend waits for the processor to end after the stop: the service gives the processor 15 s
// and systemd the service 30 s before they end them outright.
inline constexpr std::chrono::milliseconds kProcessorStopLimit{60000};

class cAUTOMATIONSWITCH {
 public:
  cAUTOMATIONSWITCH(iENABLESTORE& store, iSERVICECONTROLLER& service, iLOCKPROBE& lock);

  std::chrono::milliseconds StopLimit = kProcessorStopLimit;
  std::chrono::milliseconds PollEvery{1000};
  // The clock of the wait (tests pass a fake one).
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;

  // Asks, stores the current value in saved and writes 0, stops the service and waits for the processor to
  // end; true once it has ended. On false the setting holds saved again (or was never changed).
  bool Suspend(int& saved);
  // Writes saved back and starts the service; false (with a warning) when either failed.
  bool Resume(int saved);

 private:
  // Puts the saved value back after a failed suspend; with restart the service is asked to start again too.
  void Restore(int saved, bool restart);

  iENABLESTORE& store_;
  iSERVICECONTROLLER& service_;
  iLOCKPROBE& lock_;
};

// The machine's parts: the settings store's key SOFTWARE\Corvantis\Quenbrook, the service OstrelService
// through the service manager, the lock "Global\Brindle".
std::unique_ptr<iENABLESTORE> MakeMachineEnableStore();
std::unique_ptr<iSERVICECONTROLLER> MakeOstrelServiceController();
std::unique_ptr<iLOCKPROBE> MakeProcessorLockProbe();

// The switch on the machine's parts.
bool SuspendAutomation(int& saved);
bool ResumeAutomation(int saved);

#pragma once
// The service object of quillon: keeps the processor brindle running and closes it for a restart once half a
// day has passed since the service last started it.
//
// The program's loop drives it on one thread: the control handlers (ServiceStart, ServiceStop, ServicePause,
// ServiceContinue) as requests come, Timer1Timer once a second. Everything it does to the outside goes
// through an iSERVICEHOST, so tests run the state machine on an injected clock and a stand-in processor.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

// What the service does to the machine.
class iSERVICEHOST {
 public:
  virtual ~iSERVICEHOST() = default;
  // Local date-time in days since 1899-12-30.
  virtual double Now() = 0;
  // Whether the processor holds its single-instance lock.
  virtual bool ProcessorRunning() = 0;
  // Starts the program without arguments; false with errno.
  virtual bool StartProcessor(const std::string& program, int& error) = 0;
  // Waits, at most limit, until the started processor holds its lock or has ended; true when it holds it.
  virtual bool WaitProcessorReady(std::chrono::milliseconds limit) = 0;
  // Whether a processor this host started has not ended yet. A closing processor drops its lock before its
  // process ends, and holds the port handed to it until then; one still starting holds no lock yet.
  virtual bool StartedProcessorAlive() { return false; }
  // Posts WM_CLOSE to the window property "Brindle"; false when no such window was found.
  virtual bool PostCloseToProcessor() = 0;
  virtual void Log(const std::string& line) = 0;
  // Takes hold of the processor's TCP port for the service's whole run (the socket systemd hands over, or
  // one bound here) and hands it to every processor it starts, so the port is never free between two.
  virtual void HoldProcessorPort() {}
  // Once a tick: takes the side of the port that could not be held at the start once it is free, and has
  // a processor started without it closed, so that the next one serves it too.
  virtual void KeepProcessorPort() {}
};

// The host of the real machine: the daily log, named mutexes, window sockets, child processes.
std::unique_ptr<iSERVICEHOST> MakeMachineServiceHost();

inline constexpr const char* kServiceName = "OstrelService";
// Half a day, in days.
inline constexpr double kRestartAge = 0.5;
// How long a tick waits for a new processor to take its lock before it goes on.
inline constexpr std::chrono::milliseconds kReadyLimit{20000};

class TOstrelService {
 public:
  // installDir: the folder the processor program lies in.
  TOstrelService(iSERVICEHOST& host, std::string installDir);

  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceStop(bool& stopped);
  void ServicePause(bool& paused);
  void ServiceContinue(bool& continued);
  void ServiceDestroy();
  void Timer1Timer();

  void StartBrindle();
  void PostCloseToBrindle();
  // Posts again a close that found no window: a processor that holds its lock but is still starting opens its
  // window later, and a close lost then would leave it running after a stop or through a pause.
  void RepostUnpostedClose();

  // The processor program's full path.
  std::string ProcessorPath() const;
  bool Stopped() const { return stopped_; }
  double LastStart() const { return lastStart_; }

 private:
  iSERVICEHOST& host_;
  std::string installDir_;
  std::atomic<bool> stopped_{true};
  double lastStart_ = 0;
  bool inTimer_ = false;
  bool closeUnposted_ = false;
};

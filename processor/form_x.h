#pragma once
// The processor's main form: start-up, shut-down and the cycle that schedules its workers.
// There is no window on Linux; the form is the owner of the cycle state and the workers, and the
// world around it (ticks, clock, memory, named mutexes, workers, the optional steps) is reached
// through the host and the step table, so tests drive it with scripted ones.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class cQUERYANSWER;

// The parameters of an HTTP query command: key -> value, keys compared exactly.
using tQUERYPARAMS = std::map<std::string, std::string>;

// Window messages the form handles.
inline constexpr unsigned kWM_CLOSE = 0x0010;
inline constexpr unsigned kWM_APP = 0x8000;

// Error code of a named mutex that another holder already has.
inline constexpr int kERROR_ALREADY_EXISTS = 183;

// The working set above which the processor closes itself.
inline constexpr std::uint64_t kWorkingSetLimit = 500000000ULL;

// A handle on a named mutex; destroying it closes the handle.
class iMUTEXHANDLE {
 public:
  virtual ~iMUTEXHANDLE() = default;
};

// A worker thread as the form drives it: created suspended, then resumed; to replace or stop it
// the form asks it to terminate and waits for it.
class iPROCWORKER {
 public:
  virtual ~iPROCWORKER() = default;
  // False when the system would not start it: it then never reports its end.
  virtual bool Resume() = 0;
  virtual void Terminate() = 0;
  virtual void WaitFor() = 0;
};

// What the form needs of the process and the machine.
class iFORMHOST {
 public:
  virtual ~iFORMHOST() = default;
  // The millisecond tick count; a 32-bit value that wraps.
  virtual std::uint32_t TickCount() = 0;
  // The local date-time as days since 1899-12-30, the fraction being the time of day.
  virtual double Now() = 0;
  // 0 (below the limit), 8 (limit exceeded, a close request posted) or an error number.
  virtual int CheckWorkingMemory(std::uint64_t& workingSet) = 0;
  // Creates the named mutex, not owned. Returns 0 with a handle, kERROR_ALREADY_EXISTS (a handle may
  // still be given) or another error number.
  virtual int CreateNamedMutex(const std::string& name, std::unique_ptr<iMUTEXHANDLE>& handle) = 0;
};

// An import worker as its factory set it up from the source's settings.
struct sIMPORTWORKER {
  std::unique_ptr<iPROCWORKER> worker;  // none: the source's import model is unknown
  std::string startDate;                // YYMMDD
};

// The workers and steps the cycle schedules. An empty entry means this build has none of them: the
// cycle then skips that step, and the form says so once at start.
struct sPROCESSORSTEPS {
  std::function<sIMPORTWORKER(int sourceIndex)> makeImportWorker;
  std::function<std::unique_ptr<iPROCWORKER>()> makeSendWorker;
  std::function<std::unique_ptr<iPROCWORKER>()> makeCleanWorker;
  std::function<bool()> resetTimeFromKnownUrl;
  std::function<bool(double& lastReportDay)> readLastExport;
  std::function<bool(double day)> extractReport;
  std::function<bool(int port)> initTcp;
  std::function<void()> finishTcp;
  // At the close, once no send run is left: gives up the claims of sends that failed in earlier runs.
  std::function<void()> releaseClaimsAtClose;

  // The names of the steps this build lacks, for the start-up line; empty when nothing is missing.
  std::string MissingSteps() const;
};

// The settings the cycle reads, copied from the settings object at start-up.
struct sCYCLESETTINGS {
  int enableService = 0;       // MyEnableService: 0 nothing, 1 import, 2 import and send, 3 send
  int serviceCollect = 60;     // MyServiceCollect, minutes
  int serviceSend = 60;        // MyServiceSend, minutes
  int syncOsTime = 120;        // SyncOsTime, minutes
  int listenPort = 20104;      // ListenPort
  int autoExportTime = 0;      // AutoExportTime, HHMM
  int importSourceCount = 0;   // number of import sources
  std::string interruptFile;   // OstrelInterruptFile, the STOP file
};

class TFormX {
 public:
  TFormX(iFORMHOST& host, sPROCESSORSTEPS steps, sCYCLESETTINGS settings);
  ~TFormX();
  TFormX(const TFormX&) = delete;
  TFormX& operator=(const TFormX&) = delete;

  // The timer handler: one tick unless one is already running.
  void Timer1Timer();
  void RunCycle();

  void RunDataImport(int sourceIndex);
  void RunPostData();
  void RunCleanThread();
  bool CreateRunningMutex();
  void ReleaseRunningMutex();

  // The application messages: WM_APP (a worker finished) and WM_APP+1 (a status text).
  void WndProc(unsigned message, const std::string& text = {});

  // Shut-down on a close request: stops the TCP server and every worker in order. The watchdog is
  // armed by the caller before this runs.
  void FormClose();

  // The HTTP query commands 100001-100007 (query_commands.cpp). They run on the connection thread that
  // carried the request, each on a database connection of its own, and share no state.
  static int RunQuery(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int get_list_of_agents(cQUERYANSWER& answer);
  static int get_list_of_months(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int get_month_recs(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int get_year_stats(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int GetRecordTree(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int GetFiscalFileText(const tQUERYPARAMS& params, cQUERYANSWER& answer);
  static int GetAnswerTree(const tQUERYPARAMS& params, cQUERYANSWER& answer);

  // Logs, once, which steps this build cannot perform.
  void LogMissingSteps() const;

  // State, for the status output and for tests.
  bool Busy() const { return busy_; }
  int RunningCount() const { return runningCount_; }
  bool HoldsRunningMutex() const { return runningMutex_ != nullptr; }
  int StepNumber() const { return stepNumber_; }
  const std::string& LabelMsg() const { return labelMsg_; }
  const std::string& LabelGmem() const { return labelGmem_; }
  void SetLabelMsg(const std::string& text) { labelMsg_ = text; }
  bool HasImportThread(int sourceIndex) const { return importThreads_.count(sourceIndex) != 0; }
  bool HasSendThread() const { return sendThread_ != nullptr; }
  bool HasCleanThread() const { return cleanThread_ != nullptr; }
  double LastReportDay() const { return lastReportDay_; }
  void SetInServiceSession(bool service) { inServiceSession_ = service; }

 private:
  void StepImport(std::uint32_t tick);
  void StepSend(std::uint32_t tick);
  void StepReport();
  void StepClean(std::uint32_t tick);
  void CheckClock();
  void CheckListenPort();
  // CreateRunningMutex under the start lock; logs the reject text when the worker may not start.
  bool CountWorkerIn(const char* rejectText);

  iFORMHOST& host_;
  sPROCESSORSTEPS steps_;
  sCYCLESETTINGS settings_;

  bool busy_ = false;
  bool closing_ = false;
  bool saidRunning_ = false;
  int runningCount_ = 0;
  std::unique_ptr<iMUTEXHANDLE> runningMutex_;
  std::map<int, std::unique_ptr<iPROCWORKER>> importThreads_;
  std::unique_ptr<iPROCWORKER> sendThread_;
  std::unique_ptr<iPROCWORKER> cleanThread_;
  std::ostringstream log_;
  bool inServiceSession_ = false;
  std::string labelMsg_;
  std::string labelGmem_;

  // Cycle state.
  int stepNumber_ = 0;
  std::optional<std::map<int, std::uint32_t>> importStartTimes_;
  int nextImportSource_ = 0;  // the source an import step looks at first
  std::uint32_t lastSendStart_ = 0;
  std::uint32_t lastCleanStart_ = 0;
  double lastReportDay_ = 0;
  double lastClockSetting_ = 0;
  int lastListenPort_ = 0;
};

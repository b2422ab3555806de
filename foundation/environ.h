#pragma once
// The process environment: one per program, built before anything else runs, read directly by every
// part of the system.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/conv_tables.h"
#include "foundation/db_connection.h"
#include "foundation/log_service.h"
#include "foundation/profiler.h"

// The device alarm (log line, alarm page, serial-port bytes) lives above this layer: a program sets it
// here once, before anything can raise an alarm, so the start-up checks reach the same alarm as the
// conversion does. Without one set, an alarm is only a log line.
using AlarmHandler = void (*)(const std::string& source, const std::string& text, int deviceError, long requestId);
void SetAlarmHandler(AlarmHandler handler);
// Raises the alarm through the handler that is set; never throws.
void RaiseAlarm(const std::string& source, const std::string& text, int deviceError, long requestId);

// The application's termination request (what the window loop or the program's own loop watches).
void ApplicationTerminate();
bool ApplicationTerminated();
void ApplicationTerminateReset();  // tests only

// The data folder's mode: the installation's group works in it, other users see nothing. Set-group-id, so
// that what a member's program makes there (the records database's WAL and SHM files, which SQLite makes in
// the group of whoever opens it first) is the group's and the service can open it; sticky, so that nobody
// renames or removes another's file.
inline constexpr unsigned kDataFolderMode = 03770;

class cENVIRON {
 public:
  // Builds the environment of the running program.
  // programPath, when not empty, stands in for the running program's file (tests); install makes the
  // new environment the process environment before anything in construction can log.
  explicit cENVIRON(bool restartOffer, const std::string& programPath = std::string(), bool install = false);
  ~cENVIRON();
  cENVIRON(const cENVIRON&) = delete;
  cENVIRON& operator=(const cENVIRON&) = delete;

  // The one environment of the process: the instance installed with Install, or one built on first use.
  static cENVIRON& Get();
  // The environment when one exists, else null; the daily log uses it without forcing construction.
  static cENVIRON* Current();
  // Makes env the process environment (tests and programs that build their own); null removes it.
  static void Install(cENVIRON* env);

  std::string GetInstallDir() const { return InstallDir; }
  std::string GetMessageText(int number) const;
  bool LoadScanDocumentDll();
  // The document-scanner module once LoadScanDocumentDll has loaded it, else null.
  void* ScanDocumentModule() const { return scanDocument_; }
  bool CheckForDir(const std::string& folder, bool endOnFailure);
  // Hands over to the companion's master program; false (after a message box saying why) when it cannot.
  bool RestartAsAdmin(const std::string& parameters);
  void TerminateApp(const std::string& place, int line);
  static void ParseHostPorts(const std::string& list, std::vector<std::string>& out);

  // The log service's application name ("quenbrook" once the program's start-up has set it).
  void SetLogAppName(const std::string& name);
  std::string LogAppName() const;
  // Ends the log-service sender before the environment goes (tests that look at the queue).
  void StopLogSender() { sender_.Stop(); }

  std::string InstallDir;      // folder of the program's file, no trailing separator
  int StationId = 0;           // this installation's StationId (settings loader)
  int Language = 0;            // 0 English messages, anything else Greek
  int RandomId1 = 0;           // stored as StationId when the registry has none
  int RandomId2 = 0;
  int ProcessKind = 0;         // 0 for this system's programs
  std::atomic<int> LogPort{0};  // log-service port; 0 or below switches queueing and sending off
  std::string MakerDir;        // companion maker folder
  std::string DataDir;         // data folder, holds the daily logs
  std::string SettingsFile;    // companion settings file dunmark.xml
  std::string Version;         // program version
  std::string PsTempDir;       // spooler temporary folder (default of FirstTempDir)
  std::string ClientSaveDir;   // spooler client save folder (catalog folder)
  std::string UserName;
  std::string EscFile;         // escape definitions file
  std::string HostPorts = "127.0.0.1:20104";  // processor addresses of the viewer
  bool RestartOffer = false;
  bool IsService = false;
  bool IsAdmin = false;
  bool StartupAlarm = false;
  bool TimingStats = false;
  int ViewerWait = 0;          // seconds
  int OsMajor = 0;
  int OsPlatform = 0;
  bool ViewerCheckVat = false;
  bool ViewerAcceptEmpty = false;
  int ViewerTotalCheck = 0;
  int ViewerAbsTolerance = 0;  // hundredths
  int ViewerRelTolerance = 0;  // thousandths
  std::string SignCheckUrl;
  std::string ProxyAddress;
  cXTIMER Timer;               // timing statistics, written to the initial data folder at the end
  cDBCONNECTION CatalogDb;     // companion catalog (SQLite file in the client save folder)
  cDBCONNECTION RecordsDb;     // records database (settings loader)
  cLOGQUEUE LogQueue;
  cCONVTABLES Conv;            // print-job conversion tables, filled by a host

 private:
  void Construct(const std::string& programPath);
  void CopyCompanionApi();
  void ReadMakerDir(const std::string& appDataBase);
  void ReadLanguage();
  void ReadUserName();
  void get_osversion();

  mutable std::mutex appNameMutex_;
  std::string logAppName_;
  bool restartOffered_ = false;
  void* scanDocument_ = nullptr;
  cLOGSENDER sender_;
};

// The process environment (shorthand for cENVIRON::Get()).
inline cENVIRON& Env() { return cENVIRON::Get(); }

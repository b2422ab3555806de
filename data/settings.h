#pragma once
// The process-wide settings, loaded from the machine settings key SOFTWARE\Corvantis\Quenbrook with
// its subkey TcpSecurity. Written on the main thread at start-up, only read by workers.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/companion_settings.h"

// The settings of one import source; the registry values of source n carry n as a suffix (source 0 none).
struct MYIMPORTSRC {
  bool ImportMoveFiles = false;
  bool IgnoreZeroValue = false;
  bool MyResetAfm9 = true;
  int EafdssImportModel = 1;  // 0 spooler database, 1 spooler folder, 2 text (CSV) files, 3 tax-centre table
  int LianSendMethod = 0;     // 0 one by one, 1 daily summary, 2 monthly summary
  int CsvProfile = 0;
  std::string EafdssImportPath;
  std::string MyAsciiFilesFilter;
  std::string IssuerBranchForce;
  std::string EafdssImportDate1 = "010101";   // YYMMDD
  std::string LianLastImportDate = "010101";  // YYMMDD
};

// The import source a settings value belongs to: the digits after the field's prefix (0 without any); -1
// when the name does not start with the prefix or the number is above 99.
int ImportSourceNumber(std::string_view name, std::string_view prefix);

// The least SenderCommandLimit (s): a command asked to end sooner may not get one record sent.
inline constexpr int kLeastSenderCommandLimit = 5;

class cMYGLOBAL {
 public:
  cMYGLOBAL() = default;

  bool SslVerifyHost = true;
  bool SslVerifyPeer = true;
  bool ImportMoveCheck = true;
  bool TcpOnlineProc = true;
  bool SaveJsonToSend = true;
  bool UseDelayFlag = false;
  bool ProvUseCurl = false;
  bool MetaUseCurl = true;
  bool KeepPellory = true;

  int AutoProcessCan = 0;
  int MyEnableService = 0;     // 0 nothing, 1 import, 2 import and send, 3 send
  int MyServiceCollect = 60;   // minutes
  int MyServiceSend = 60;      // minutes
  int MyServRepeatSend = 180;  // minutes
  int MyKeepLogsFor = 120;     // days
  int AutoExportTime = 0;      // HHMM, 0 none
  int ListenPort = 20104;
  int THeapSize = 0;
  int SocketWaitTime = 5000;   // ms
  int TcpMaxBody = 0;          // bytes; 0 the built-in limit of a request body
  int PostTimeout = 100;       // s
  int TcpRelaxTime = 0;
  int SyncOsTime = 120;        // minutes, 0 never
  // The processor's cycle (ms): each tick runs the next of its four steps (import, send, report, clean-up).
  int CycleMilliseconds = 1000;
  int EmulationRet = 0;
  // A claim that its station has not renewed for this long is taken over by another station (s).
  int ClaimStaleSeconds = 1800;
  // The first pause before a provider document whose send failed in passing is tried again (s); it
  // doubles with each further failure, up to an hour.
  int ProvRetryPause = 60;
  // How long one send run may spend on the provider's documents (s); what is left waits for the next run.
  int SendRunBudget = 600;
  // How long one run of the sender command may take before it is ended (s), whatever it sends; at least
  // kLeastSenderCommandLimit.
  int SenderCommandLimit = 1800;

  std::string OstrelInterruptFile;
  // The records database: empty for ostrel.db3 in the data folder, a SQLite file's path, or a server's
  // connection string ("postgresql://user@host/db" or "host=... dbname=... user=..."); see the README.
  std::string OstrelConnectionString;
  std::string OstrelCmd;
  std::string OstrelDataPath;  // set by PrepareAppDataDirs
  std::string MyProxyPath;     // set by the loader
  std::string PhpExePath;
  std::string CurlExePath;
  std::string AutoExportPath;
  std::string AutoMoreText = "Ως αναγράφεται";
  std::string ParochosUrl;
  std::string ParochosDevUrl;
  std::string UpdateHost;  // host[:port] of the maker's update service; empty: no version check
  std::string TestPostUrl;  // the test service that test sending posts to; empty: test sending is refused
  // The pages the desktop program's Help menu opens; an empty one leaves its item disabled.
  std::string HelpPageUrl;
  std::string HistoryPageUrl;
  std::string InstallersPageUrl;
  std::string PlatformPageUrl;
  std::string ExcludeFhm = "QWR";

  std::vector<MYIMPORTSRC> ImportSources;  // indexed by source number 0..99
  cTCPSECVECTOR TcpSecurity;
};

// The settings of this process.
extern cMYGLOBAL MyGlobal;

// The registry key of the settings under the machine hive.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Corvantis\\Quenbrook";
// Defaults of the provider's account-service addresses.
inline constexpr const char* kParochosUrlDefault = "https://accounts.parochos.gr/api";
inline constexpr const char* kParochosDevUrlDefault = "https://accounts-test.parochos.gr/api";

// Sets the environment's data folder and OstrelDataPath, creating the data folder.
void PrepareAppDataDirs();
// Fills MyGlobal (and the environment's station identifier and records database descriptor) from the
// settings key. wantWrite: open the key writable when the process may.
void LoadRegistrySettings(bool wantWrite);
// The processor's TCP port as the settings name it (ListenPort, 20104 when unset); 0 when the settings cannot
// be read.
int ConfiguredListenPort();
// Points the environment's catalog descriptor at the spooler's client save folder.
void SetSpoolerCatalogPath();

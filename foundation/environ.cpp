/*
 * Builds the process-wide environment object and holds the termination flag and alarm hook that
 * its start-up checks use. The constructor can publish the object first; Construct then fills it
 * in a fixed order, because the data folder check needs IsAdmin and most paths need InstallDir or
 * DataDir. If the data folder cannot be made or the system version cannot be read, process kinds 1
 * and 4 raise an alarm and run on, while other kinds get a termination request. That request is
 * only a flag, so callers have to test it after each step that may set it.
 */
#include "foundation/environ.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/messages.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/process.h"
#include "foundation/system_helpers.h"
#include "platform/file_access.h"
#include "platform/special_folders.h"

namespace fs = std::filesystem;

namespace {

// Not an owner: the object belongs to whoever created it, and its destructor takes itself out of
// here.
std::atomic<cENVIRON*> g_current{nullptr};
std::atomic<bool> g_terminated{false};

std::string RunningProgramPath() { return platform::ProgramPath(); }

// Drops the ending in any letter case. A name that is nothing but ".exe" stays whole, so the
// result is empty only for an empty name.
std::string StripExe(const std::string& name) {
  if (name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".exe")) {
    return name.substr(0, name.size() - 4);
  }
  return name;
}

// The kind is the position in the table plus one, so "Mossfel.exe" at index 1 gives 2. Reordering
// the names would change which programs raise an alarm instead of terminating when start-up fails
// (kinds 1 and 4).
int ProcessKindFor(const std::string& fileName) {
  static const char* const kNames[] = {"Harbrin", "Mossfel", "Fenwold", "Gerrivan", "Hollarth", "Ambrevin"};
  const std::string name = StripExe(fileName);
  for (int i = 0; i < 6; ++i) {
    if (EqualsNoCase(name, kNames[i])) return i + 1;
  }
  return 0;
}

}  // namespace

void ApplicationTerminate() { g_terminated = true; }
bool ApplicationTerminated() { return g_terminated.load(); }
void ApplicationTerminateReset() { g_terminated = false; }

namespace {
// Constant-initialised: set before any other static object of the program could raise an alarm.
constinit std::atomic<AlarmHandler> g_alarmHandler{nullptr};
}  // namespace

void SetAlarmHandler(AlarmHandler handler) { g_alarmHandler = handler; }

// The handler is loaded once, so the pointer tested is the one called even if another thread
// replaces it meanwhile. In the fallback log line the error number appears only when it is above
// 0.
void RaiseAlarm(const std::string& source, const std::string& text, int deviceError, long requestId) {
  if (const AlarmHandler handler = g_alarmHandler.load()) return handler(source, text, deviceError, requestId);
  std::string line = "ALARM: " + text;
  if (deviceError > 0) line += " error " + std::to_string(deviceError);
  WriteLogId(requestId, line);
}

// The static instance publishes itself before its construction continues, so a nested Get()
// returns at the first line instead of entering the static's initialisation again. The exchange
// matters later: once a separately installed environment is gone and the pointer is null, it puts
// the static instance back, but never displaces one installed by then.
cENVIRON& cENVIRON::Get() {
  if (cENVIRON* env = g_current.load()) return *env;
  static cENVIRON instance(false, std::string(), true);
  cENVIRON* expected = nullptr;
  g_current.compare_exchange_strong(expected, &instance);
  return *g_current.load();
}

cENVIRON* cENVIRON::Current() { return g_current.load(); }

void cENVIRON::Install(cENVIRON* env) { g_current = env; }

cENVIRON::cENVIRON(bool restartOffer, const std::string& programPath, bool install) {
  RestartOffer = restartOffer;
  // This has to come before Construct, so that anything logged there finds this object. Such code
  // sees the header's defaults for fields not yet filled, for example LogPort 0.
  if (install) Install(this);
  Construct(programPath.empty() ? RunningProgramPath() : programPath);
}

void cENVIRON::Construct(const std::string& programPath) {
  cPROFILER profile("cENVIRON::cENVIRON");
  const fs::path program(programPath);
  Timer.ProgramFile = programPath;
  ProcessKind = ProcessKindFor(program.filename().string());

  std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
  // The remainder is 0 to 2147483645, so the id is 1 to 2147483646: never 0 and within a positive
  // int. The largest draw, 4294967295, leaves 3 and gives 4. The seed is the time in whole
  // seconds, so environments built in the same second get equal ids.
  RandomId1 = static_cast<int>(random() % 2147483646u) + 1;
  RandomId2 = static_cast<int>(random() % 2147483646u) + 1;

  // Needed before CheckForDir, which offers the restart only when this is false.
  IsAdmin = CanOpenSCManager();

  InstallDir = program.parent_path().string();
  EscFile = InstallDir + "/generic.esc";

  sender_.Start(this);

  std::string appData = platform::CommonAppDataFolder();
  if (appData.empty()) appData = InstallDir;
  DataDir = appData + "/Varnel Hellas/dunmark";
  // A copy taken now: changing DataDir later does not move the timing file.
  Timer.Folder = DataDir;
  CheckForDir(DataDir, true);
  // Leaves LogPort and Language at 0 and IsService false, so later log lines are not queued for
  // the log service. Kinds 1 and 4 get past this point even without a data folder, unless
  // termination was already requested.
  if (ApplicationTerminated()) return;
  // Records, logs and settings copies lie here: the installation's group only.
  platform::MakeInstallationFolder(DataDir, kDataFolderMode);

  CopyCompanionApi();
  StationId = 0;
  Language = 1;
  IsService = true;
  LogPort = 20110;
  ViewerWait = 30;
  ViewerCheckVat = true;
  ViewerAcceptEmpty = true;
  ViewerTotalCheck = 0;
  ViewerAbsTolerance = 0;
  ViewerRelTolerance = 0;
  HostPorts = "127.0.0.1:20104";

  ReadMakerDir(appData);
  SettingsFile = MakerDir + "/dunmark.xml";
  // Language already holds 1, which stays when the registry has no usable number, so the default
  // must be assigned first.
  ReadLanguage();
  GetFileVersionText(nullptr, Version);
  ReadUserName();
  get_osversion();
  PsTempDir = DataDir + "/PsTemp";
  ClientSaveDir = DataDir + "/userdata";
}

cENVIRON::~cENVIRON() {
  // Lines still queued are lost; the sender is never stopped while it holds the queue lock.
  sender_.Stop();
  if (scanDocument_ != nullptr) dlclose(scanDocument_);
  cENVIRON* self = this;
  // Clears the pointer only if it still names this object; destroying an environment that was not
  // installed leaves the installed one in place.
  g_current.compare_exchange_strong(self, nullptr);
}

std::string cENVIRON::GetMessageText(int number) const { return MessageTextByIndex(number, Language); }

void cENVIRON::SetLogAppName(const std::string& name) {
  std::lock_guard<std::mutex> lock(appNameMutex_);
  logAppName_ = name;
}

std::string cENVIRON::LogAppName() const {
  std::lock_guard<std::mutex> lock(appNameMutex_);
  return logAppName_;
}

bool cENVIRON::LoadScanDocumentDll() {
  if (scanDocument_ != nullptr) return true;
  const std::string path = InstallDir + "/ScanDocument.so";
  // RTLD_NOW resolves the module's symbols here, so an unresolved one fails the load and not a
  // later call. After a failure the handle stays null and the next call tries again.
  scanDocument_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (scanDocument_ == nullptr) {
    WriteLog("Could not load " + path + ", error " + std::to_string(ENOENT));
    return false;
  }
  return true;
}

bool cENVIRON::CheckForDir(const std::string& folder, bool endOnFailure) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!IsAdmin && RestartOffer && !restartOffered_) {
    // Set before the box opens, so one environment asks at most once, whatever the answer.
    restartOffered_ = true;
    const std::string question = "Restart as Administrator in order to create folder " + folder +
                                 "?\r\nYES restart, NO Terminate\r\n(Please wait up to 60 seconds for restart)";
    if (ShowMsgBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      // The wait gives a restarted program time to take over; nothing to wait for when none started.
      if (RestartAsAdmin("\"" + RunningProgramPath() + "\" /waitfor")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
      }
      // YES ends this program whether or not the restart worked; endOnFailure plays no part here.
      TerminateApp("CheckForDir", 7946);
      return false;
    }
  }
  bool created = false;
  std::string line;
  try {
    // create_directories also returns false when it had nothing to make, so the second test
    // accepts a folder that appeared in the meantime. That test is the throwing overload, hence
    // the try block.
    created = fs::create_directories(folder, ec) || fs::is_directory(folder);
    if (ec) line = ec.message() + " " + folder;
  } catch (const std::exception& e) {
    line = std::string(e.what()) + " " + folder;
  }
  if (created && line.empty()) return true;
  if (line.empty()) line = "Failed to create dir. " + folder;
  WriteLog(line);
  if (endOnFailure) {
    if (ProcessKind == 1 || ProcessKind == 4) {
      RaiseAlarm("INITIALIZE", line, 0, 0);
      StartupAlarm = true;
    } else {
      TerminateApp("CheckForDir", 7972);
    }
  }
  return false;
}

// Returns to its caller: it only logs and sets the flag. The number is a fixed marker that tells
// the log's reader which call asked for the end.
void cENVIRON::TerminateApp(const std::string& place, int line) {
  char text[512];
  std::snprintf(text, sizeof(text), "Will terminate (%s, line %d)...", place.c_str(), line);
  WriteLog(text);
  ApplicationTerminate();
}

void cENVIRON::ParseHostPorts(const std::string& list, std::vector<std::string>& out) {
  out.clear();
  for (const std::string& raw : cANSISTRSPLIT(list, ";")) {
    if (Trim(raw).empty()) continue;
    const cANSISTRSPLIT fields(raw, ":", 2);
    std::string host(Trim(fields.Item(0)));
    std::string port(Trim(fields.Item(1)));
    if (host.empty()) host = "127.0.0.1";
    if (port.empty()) port = "20104";
    out.push_back(host + ":" + port);
  }
  if (out.empty()) out.push_back("127.0.0.1:20104");
}

void cENVIRON::CopyCompanionApi() {
  const fs::path source = fs::path(InstallDir) / "pradlow.dll";
  const fs::path copy = fs::path(InstallDir) / "win32" / "pradlow.dll";
  auto noVersion = [](const std::string& v) {
    return v.empty() || EqualsNoCase(std::string_view(v).substr(0, std::min<std::size_t>(9, v.size())), "Undefined");
  };
  std::error_code ec;
  // Without the companion product there is nothing to copy: no folder is made and nothing is logged.
  if (!fs::exists(source, ec)) return;
  if (fs::exists(copy, ec)) {
    std::string sourceVersion, copyVersion;
    GetFileVersionText(source.c_str(), sourceVersion);
    // A source without a version never overwrites an existing copy; a copy without a version does
    // give way to a source that has one. Equal versions are left alone.
    if (noVersion(sourceVersion)) return;
    GetFileVersionText(copy.c_str(), copyVersion);
    if (!noVersion(copyVersion) && CompareVersions(copyVersion, sourceVersion) >= 0) return;
  }
  fs::create_directories(copy.parent_path(), ec);
  if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec)) {
    WriteLog("CopyFile(pradlow.dll) error " + std::to_string(static_cast<unsigned>(ec ? ec.value() : EIO)));
  }
}

// The base folder goes in as the starting value and stays when the registry names no other.
// Trailing separators are cut because callers append "/": "/opt/maker/" becomes "/opt/maker",
// while a lone "/" is kept.
void cENVIRON::ReadMakerDir(const std::string& appDataBase) {
  std::string path = appDataBase;
  GetVarnelPath(&path);
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  MakerDir = path;
}

void cENVIRON::ReadLanguage() { GetDunmarkLanguage(Language); }

// True means only that the master was started, not that it has taken over. Once termination is
// requested it returns false without a box.
bool cENVIRON::RestartAsAdmin(const std::string& parameters) {
  if (ApplicationTerminated()) return false;
  // The companion's master program takes over; it is started detached and never waited for.
  const std::string master = InstallDir + "/joskery";
  constexpr unsigned kFlags = MB_ICONWARNING | MB_TOPMOST;
  if (::access(master.c_str(), X_OK) != 0) {
    // This system has no "run as administrator" of its own: without the master program nothing can restart.
    ShowMsgBox("ShellExecute error " + std::to_string(static_cast<unsigned>(errno)) + ": " + master +
                   " cannot be started, and there is no other way to restart with administrator rights here.\r\n"
                   "Start the program as a member of the installation's group.",
               kFlags);
    return false;
  }
  std::string error;
  if (!RunCommand("\"" + master + "\" " + parameters, nullptr, nullptr, &error, -1)) {
    ShowMsgBox("ShellExecute error " + error, kFlags);
    return false;
  }
  return true;
}

// Looks up the effective user. The entry's strings lie in buf, so the name has to be copied before
// the buffer goes.
void cENVIRON::ReadUserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    UserName = "Default";
    return;
  }
  UserName = found->pw_name ? found->pw_name : "";
}

void cENVIRON::get_osversion() {
  struct utsname info {};
  if (uname(&info) != 0) {
    // Saved at once, because building and logging the line may change errno.
    const int error = errno;
    const std::string line = "GetVersionEx FAILURE, error " + std::to_string(static_cast<unsigned>(error));
    WriteLog(line);
    if (ProcessKind == 1 || ProcessKind == 4) {
      RaiseAlarm("INITIALIZE", line, 0, 0);
      StartupAlarm = true;
    } else {
      TerminateApp("cENVIRON::get_osversion", 6864);
    }
    return;
  }
  // atoi stops at the first non-digit, so "5.15.0" gives 5. A release that does not begin with a
  // number gives 0 and counts as unsupported, which requests termination for every process kind.
  OsMajor = std::atoi(info.release);
  OsPlatform = 2;
  if (OsMajor <= 2) {
    WriteLog("Operating System not supported!");
    ShowMsgBox("Operating System not supported!", MB_ICONWARNING | MB_TOPMOST);
    TerminateApp("cENVIRON::get_osversion", 6890);
  }
}

// The running processor: start-up, the message loop that drives the form, and shut-down.
#include "processor/brindle_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "data/db_driver.h"
#include "data/pg_driver.h"
#include "data/schema.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "data/sqlite_driver.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/http_token.h"
#include "foundation/local_time.h"
#include "foundation/system_helpers.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/system_time.h"
#include "platform/thread.h"
#include "platform/window_messages.h"
#include "records/answer_files.h"
#include "records/csv_notes.h"
#include "records/record_model.h"
#include "records/restored_database.h"
#include "processor/clean_thread.h"
#include "processor/clock_sync.h"
#include "processor/daily_report.h"
#include "processor/date_time.h"
#include "processor/import_step.h"
#include "processor/send_all.h"
#include "processor/tcp_server.h"
#include "processor/thread_worker.h"
#include "processor/watchdog.h"
#include "processor/working_memory.h"

namespace {

// The loop's own message: calls queued for the main thread are waiting.
constexpr unsigned kSynchronizeMessage = kWM_APP + 0x100;

// The loop outlives the app: the signal thread may still post to it while the process ends.
cMESSAGELOOP& ProcessLoop() {
  static cMESSAGELOOP* loop = new cMESSAGELOOP;
  return *loop;
}

// A close asked for (a signal or the close message), also before the loop runs; set as long as the process
// lives, like the loop.
std::atomic<bool>& CloseAsked() {
  static auto* asked = new std::atomic<bool>(false);
  return *asked;
}

// How often a records database this account is shut out of is said again while the processor waits.
constexpr auto kShutOutRepeat = std::chrono::minutes(10);

class cNAMEDMUTEXHANDLE : public iMUTEXHANDLE {
 public:
  explicit cNAMEDMUTEXHANDLE(std::unique_ptr<platform::NamedMutex> mutex) : mutex_(std::move(mutex)) {}

 private:
  std::unique_ptr<platform::NamedMutex> mutex_;
};

// Whether the process runs unattended: started by the service program or the system, it has no
// controlling terminal.
bool InServicesSession() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace

// What the running program holds besides the form: its mutex, its window property and the thread that
// reads the property's socket.
struct cBRINDLEAPP::sHANDLES {
  std::unique_ptr<platform::NamedMutex> instance;
  platform::MessageWindow window;
  std::thread receiver;
  std::atomic<bool> stopReceiver{false};
};

cBRINDLEAPP::cBRINDLEAPP(const sigset_t& closeSignals)
    : closeSignals_(closeSignals), loop_(ProcessLoop()), handles_(std::make_unique<sHANDLES>()) {}

cBRINDLEAPP::~cBRINDLEAPP() = default;

std::uint32_t cBRINDLEAPP::TickCount() { return platform::GetTickCount(); }

double cBRINDLEAPP::Now() { return LocalDateTimeNow(); }

int cBRINDLEAPP::CreateNamedMutex(const std::string& name, std::unique_ptr<iMUTEXHANDLE>& handle) {
  int error = 0;
  auto mutex = platform::NamedMutex::Create(name, &error);
  if (mutex) handle = std::make_unique<cNAMEDMUTEXHANDLE>(std::move(mutex));
  return error;
}

int cBRINDLEAPP::CheckWorkingMemory(std::uint64_t& workingSet) {
  return ::CheckWorkingMemory(workingSet, [this] { loop_.Post(kWM_CLOSE); });
}

void cBRINDLEAPP::Fail(const std::string& text) {
  WriteLog(text);
  std::fprintf(stderr, "brindle: %s\n", text.c_str());
}

void cBRINDLEAPP::StartSignalThread() {
  const sigset_t signals = closeSignals_;
  cMESSAGELOOP* loop = &loop_;
  std::thread([signals, loop] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      CloseAsked() = true;
      loop->Post(kWM_CLOSE);
    }
  }).detach();
}

void cBRINDLEAPP::StartWatchdog() {
  if (watchdogStarted_) return;
  watchdogStarted_ = true;
  StartProcessorWatchdog(loop_, TSendAllThread::CloseWatchdogDelay());
}

int cBRINDLEAPP::Run() {
  // A close asked for while the start waits (for the records database) ends the wait; one that comes while
  // the start goes on waits in the loop's queue.
  StartSignalThread();
  if (!FormCreate()) {
    FormDestroy();
    return closedWhileStarting_ ? 0 : 1;
  }
  // Calls that workers hand to the main thread are served from the loop.
  cMESSAGELOOP* loop = &loop_;
  platform::SetSynchronizeWaker([loop] { loop->Post(kSynchronizeMessage); });
  const int code = loop_.Run(
      std::chrono::milliseconds(MyGlobal.CycleMilliseconds), [this] { form_->Timer1Timer(); },
      [this](const sLOOPMESSAGE& message) {
        if (message.message == kWM_CLOSE) return false;
        if (message.message == kSynchronizeMessage) {
          platform::CheckSynchronize();
        } else {
          form_->WndProc(message.message, message.text);
        }
        return true;
      });
  platform::SetSynchronizeWaker(nullptr);
  if (code == 0) FormClose();
  FormDestroy();
  return portLost_ && code == 0 ? kExitPortLost : code;
}

void cBRINDLEAPP::FormClose() {
  WriteLog("Got a CLOSE request");
  StartWatchdog();
  form_->FormClose();
}

namespace {

// Message boxes of a program without a window: the text goes to the log and the caller gets Yes.
int LogMessageBox(void*, const std::string& text, const std::string&, unsigned) {
  WriteLog(text);
  return IDYES;
}

// The folder must exist (it is created when missing) and take new files.
bool UsableFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (folder.empty()) {
    error = "no data folder";
    return false;
  }
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "the data folder " + folder + " does not exist and could not be created";
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "the data folder " + folder + " cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The embedded records database must be a file that can be opened for writing, or one that can be made:
// the driver would otherwise spend minutes retrying an open that cannot succeed.
bool UsableDatabaseFile(const std::string& connection, std::string& error) {
  if (IsServerConnectionString(connection)) return true;
  const std::filesystem::path file =
      connection.empty() ? std::filesystem::path(RecordsDbFolder()) / kRecordsDbFile : std::filesystem::path(connection);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (!std::filesystem::is_regular_file(file, ec) || ::access(file.c_str(), R_OK | W_OK) != 0) {
      error = file.string() + " cannot be opened for writing";
      return false;
    }
    return true;
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = file.string() + " cannot be created: its folder " + folder.string() + " is missing or not writable";
    return false;
  }
  return true;
}

// The embedded database the processor made at its first start is noted in the machine settings: at a later
// start a missing file is no first start but a loss, and an empty database made in its place would hide it
// (and the records it held). Only the set-up (the desktop program's settings) makes one anew then.
constexpr const char* kDatabaseMadeValue = "OstrelDbMade";

bool DatabaseMadeBefore(const std::string& file) {
  platform::RegistryKey key;
  std::string made;
  return key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read) &&
         key.ReadString(kDatabaseMadeValue, made) && made == file;
}

void NoteDatabaseMade(const std::string& file) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true) ||
      !key.WriteString(kDatabaseMadeValue, file)) {
    WriteLog("The records database " + file + " could not be noted in the settings");
  }
}

// The embedded database's file; empty for a database server.
std::string EmbeddedDatabaseFile(const std::string& connection) {
  if (IsServerConnectionString(connection)) return std::string();
  return connection.empty() ? (std::filesystem::path(RecordsDbFolder()) / kRecordsDbFile).string() : connection;
}

}  // namespace

bool cBRINDLEAPP::FormCreate() {
  cENVIRON& env = Env();
  env.SetLogAppName("quenbrook");
  SetApplicationTitle("Quenbrook");
  if (ApplicationTerminated()) {
    Fail("Cannot start: the program's folders could not be prepared (see the log)");
    return false;
  }

  PrepareAppDataDirs();
  std::string error;
  if (!UsableFolder(env.DataDir, error)) {
    Fail("Cannot start: " + error);
    return false;
  }
  SetRecordsDbFolder(env.DataDir);

  env.IsService = InServicesSession();
  WriteLog(std::string("Is Service: ") + (env.IsService ? "True" : "False"));
  // There is no window on this system to show a message box in, in or out of the services' session.
  SetMsgBoxHook(LogMessageBox);

  LoadRegistrySettings(true);
  if (ApplicationTerminated()) {
    Fail("Cannot start: the settings could not be loaded (see the log)");
    return false;
  }

  const std::string name = "Global\\Brindle";
  int mutexError = 0;
  handles_->instance = platform::NamedMutex::Create(name, &mutexError);
  if (!handles_->instance || mutexError != 0) {
    if (mutexError == platform::kErrorAlreadyExists) {
      Fail("Program already running");
    } else {
      Fail("CreateMutex(" + name + ") error " + std::to_string(mutexError));
    }
    return false;
  }

  // The STOP file an earlier close left was meant for that process's sender commands (those still running
  // are waited for before anything is claimed); left in place it would stop every online send of this one.
  if (!MyGlobal.OstrelInterruptFile.empty() && ::unlink(MyGlobal.OstrelInterruptFile.c_str()) == 0)
    WriteLog("The STOP file of an earlier close was removed");
  // The token the HTTP interface asks for exists from the start: a client's first query is not refused
  // for want of it.
  if (HttpTokenOrMake().empty()) WriteLog("The HTTP token could not be made in " + HttpTokenPath());
  // Where a sender command leaves an answer it could not store; made by the service's account only.
  MakeAnswerFolder("brindle");

  int windowError = 0;
  if (!handles_->window.Create("Brindle", &windowError)) {
    Fail("Terminating after SetProp FAILURE, error " + std::to_string(windowError));
    return false;
  }
  // Messages from other programs reach the form through its loop, on the main thread.
  cMESSAGELOOP* loop = &loop_;
  handles_->window.SetHandler([loop](const platform::WindowMessage& message) -> std::int64_t {
    if (message.message == kWM_CLOSE) {
      CloseAsked() = true;
      loop->Post(kWM_CLOSE);
    }
    return 0;
  });
  sHANDLES* handles = handles_.get();
  handles_->receiver = std::thread([handles] {
    while (!handles->stopReceiver) handles->window.ProcessMessages(200);
  });

  sCYCLESETTINGS settings;
  settings.enableService = MyGlobal.MyEnableService;
  settings.serviceCollect = MyGlobal.MyServiceCollect;
  settings.serviceSend = MyGlobal.MyServiceSend;
  settings.syncOsTime = MyGlobal.SyncOsTime;
  settings.listenPort = MyGlobal.ListenPort;
  settings.autoExportTime = MyGlobal.AutoExportTime;
  settings.importSourceCount = static_cast<int>(MyGlobal.ImportSources.size());
  settings.interruptFile = MyGlobal.OstrelInterruptFile;
  form_ = std::make_unique<TFormX>(*this, MakeSteps(), settings);
  form_->SetInServiceSession(env.IsService);
  form_->SetLabelMsg("E/" + std::to_string(MyGlobal.EmulationRet));

  SetSpoolerCatalogPath();
  cSQLITE3::SetSql3LogDir(env.DataDir);
  cSQLITE3::SetDbOpenRetries(60);
  WriteLog("Brindle says Hello");
  // The notes of the CSV loads lie in a folder of the service's own, made here before a member's load could
  // make it hers.
  if (const cCSVNOTEFOLDER notes; !notes.Why().empty()) WriteLog("CSV loads: " + notes.Why());

  if (!WaitUntilTheDatabaseOpens()) {
    WriteLog("Got a CLOSE request while waiting for the records database");
    closedWhileStarting_ = true;
    return false;
  }
  if (!MakeOstrelDbCatalog(error)) {
    Fail("Cannot start: the records database cannot be used: " + error);
    return false;
  }
  // A database put back from a backup is settled before any request or run could send from it.
  try {
    cSQLITE3 db("brindle", Env().RecordsDb, true);
    SettleRestoredDatabase(db, "brindle", env.DataDir);
  } catch (const std::exception& e) {
    WriteLog(std::string("The records database's state could not be read: ") + e.what());
  }
  // The UBL code matches the intake puts on provider-channel documents; loaded once the records
  // database is set and its tables exist, before any worker starts.
  ReadPeppolData(nullptr);
  form_->LogMissingSteps();
  return true;
}

bool cBRINDLEAPP::WaitUntilTheDatabaseOpens() {
  const std::string file = EmbeddedDatabaseFile(MyGlobal.OstrelConnectionString);
  if (file.empty()) return true;
  std::chrono::steady_clock::time_point said{};
  bool waited = false;
  for (std::string why = UnopenableJournalFile(file); !why.empty(); why = UnopenableJournalFile(file)) {
    if (CloseAsked()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!waited || now - said >= kShutOutRepeat) {
      const std::string text =
          "The records database cannot be opened: " + why + ". The processor waits for it to go: it goes when that "
          "program closes the database (one that only read it leaves it behind; remove it while no program has "
          "the database open). quillon /install makes the data folder give such files to the installation's group";
      WriteLog(text);
      if (!waited) std::fprintf(stderr, "brindle: %s\n", text.c_str());
      said = now;
      waited = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (waited) WriteLog("The records database can be opened again");
  return !CloseAsked();
}

bool cBRINDLEAPP::MakeOstrelDbCatalog(std::string& error) {
  // An empty connection string is the embedded database in the data folder.
  const cDBCONNECTION records(MyGlobal.OstrelConnectionString);
  Env().RecordsDb = records;
  SetRecordDbConnection(records);
  if (MyGlobal.OstrelConnectionString.empty()) {
    WriteLog("Records database: " + RecordsDbFolder() + "/" + kRecordsDbFile);
  }
  const std::string file = EmbeddedDatabaseFile(MyGlobal.OstrelConnectionString);
  std::error_code ec;
  const bool fresh = !file.empty() && !std::filesystem::exists(file, ec);
  if (fresh && DatabaseMadeBefore(file)) {
    error = file + " is missing: it held this installation's records, and an empty one in its place would hide "
            "their loss. Put it back, or have the set-up make a new one (the desktop program's settings)";
    WriteLog("MakeOstrelDbCatalog() error: " + error);
    return false;
  }
  bool created = false;
  try {
    created = UsableDatabaseFile(MyGlobal.OstrelConnectionString, error) && CreateOstrelDbTables(error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!created) {
    WriteLog("MakeOstrelDbCatalog() error: " + error);
    return false;
  }
  if (!file.empty() && !DatabaseMadeBefore(file)) NoteDatabaseMade(file);
  return true;
}

void cBRINDLEAPP::FormDestroy() {
  if (handles_->receiver.joinable()) {
    handles_->stopReceiver = true;
    handles_->receiver.join();
  }
  form_.reset();
  handles_->window.Destroy();
  handles_->instance.reset();
}

sPROCESSORSTEPS cBRINDLEAPP::MakeSteps() {
  sPROCESSORSTEPS steps;
  cMESSAGELOOP* loop = &loop_;
  auto finished = [loop] { loop->Post(kWM_APP); };
  // The import thread's progress texts arrive on the main thread and become the status label.
  auto status = [this](const std::string& text) {
    if (form_) form_->WndProc(kWM_APP + 1, text);
  };
  steps.makeImportWorker = ImportWorkerMaker(ImportThreadOfTheIntake(status), finished);
  steps.makeSendWorker = [finished]() -> std::unique_ptr<iPROCWORKER> {
    auto thread = std::make_unique<TSendAllThread>();
    thread->NotifyFinished = finished;
    return std::make_unique<cTHREADWORKER<TSendAllThread>>(std::move(thread));
  };
  steps.makeCleanWorker = [] {
    std::vector<std::string> folders = {Env().DataDir, MyGlobal.OstrelDataPath, MyGlobal.MyProxyPath};
    return std::make_unique<cTHREADWORKER<TCleanThread>>(
        std::make_unique<TCleanThread>(std::move(folders), MyGlobal.MyKeepLogsFor));
  };
  steps.initTcp = [this, loop](int port) {
    if (InitTCP(port)) return true;
    // Clients would talk to whoever holds the port: the processor ends, with an error the service
    // manager reports, and is not left running without it.
    Fail("Cannot run: the TCP port " + std::to_string(port) + " cannot be had; ending with an error");
    portLost_ = true;
    loop->Post(kWM_CLOSE);
    return false;
  };
  steps.finishTcp = [] { FinishTCP(); };
  steps.releaseClaimsAtClose = [] { TSendAllThread::ReleaseClaimsAfterRuns(); };
  steps.resetTimeFromKnownUrl = [] { return ResetTimeFromKnownUrl(platform::MachineClock()); };
  steps.readLastExport = [](double& lastReportDay) {
    ReadLastExport(lastReportDay);
    return true;
  };
  steps.extractReport = [](double day) { return ExtractReport(day); };
  return steps;
}

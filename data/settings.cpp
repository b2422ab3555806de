/*
 * Fills the process-wide MyGlobal and parts of the environment from the machine registry key,
 * laying stored values over the defaults built into cMYGLOBAL. PrepareAppDataDirs has to run
 * before LoadRegistrySettings, because the interrupt file and the proxy folder are derived from
 * the data folder it sets. The loader lists the value names once, reads single settings through
 * SettingsReader, hands the same list to LoadImportSources, then rebuilds the TCP access list and
 * the proxy path. Without a readable key or a usable station identifier it asks the application to
 * terminate and returns early.
 */
#include "data/settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "data/curl_runner.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/system_helpers.h"
#include "foundation/string_helpers.h"
#include "platform/file_access.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace fs = std::filesystem;
using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

cMYGLOBAL MyGlobal;

namespace {

// Warning boxes stay on top; programs without a window get the text in the daily log.
void Warn(const std::string& text) { ShowMsgBox(text, MB_ICONWARNING | MB_TOPMOST); }

// A whole decimal integer, else the default.
int ToIntDef(const std::string& text, int defaultValue) {
  const std::string t(Trim(text));
  int value = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // The whole text has to be used up: " 12 " gives 12, while "12a", a lone plus and a number too
  // large for int give defaultValue.
  return !t.empty() && ec == std::errc() && ptr == last ? value : defaultValue;
}

// A program beside ours, else the first one of that name on PATH, else the one beside ours.
std::string FindProgram(const std::string& name) {
  const std::string beside = Env().InstallDir + "/" + name;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    std::size_t start = 0;
    // The last entry has no colon after it, so end becomes the text's length and start one more,
    // which ends the loop: "/a:/b" has length 5 and start finishes at 6.
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(start, end - start);
      if (!dir.empty()) {
        const std::string candidate = dir + "/" + name;
        std::error_code ec;
        // Directories usually carry the execute bit too, so access alone would accept a folder of
        // that name.
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return candidate;
      }
      start = end + 1;
    }
  }
  return beside;
}

// Leaves a field alone when its name is absent or the value cannot be read as the asked type,
// which is how defaults survive. It keeps references to the key and the name list, so both must
// outlive it.
class SettingsReader {
 public:
  SettingsReader(RegistryKey& key, const std::vector<std::string>& names) : key_(key), names_(names) {}

  bool Present(std::string_view name) const {
    for (const std::string& n : names_) {
      if (EqualsNoCase(n, name)) return true;
    }
    return false;
  }
  void Flag(const char* name, bool& member) {
    std::uint32_t v = 0;
    if (Present(name) && key_.ReadDword(name, v)) member = v != 0;
  }
  void Number(const char* name, int& member) {
    std::int32_t v = 0;
    if (Present(name) && key_.ReadInteger(name, v)) member = v;
  }
  // A stored empty text counts as a value and replaces the default; where a setting must not stay
  // empty, the loader fills it in afterwards.
  void Text(const char* name, std::string& member) {
    std::string v;
    if (Present(name) && key_.ReadString(name, v)) member = v;
  }

 private:
  RegistryKey& key_;
  const std::vector<std::string>& names_;
};

// SenderCommandLimit: a value that is no number of seconds, 0 or below gives the default; one below the
// least a command needs to start and send a record gives that least. Either is said with the value used.
void ReadSenderCommandLimit(RegistryKey& key, SettingsReader& read, int& limit) {
  constexpr const char* kName = "SenderCommandLimit";
  if (!read.Present(kName)) return;
  // Taken from a newly built cMYGLOBAL, since limit itself may hold a value from an earlier load.
  const int fallback = cMYGLOBAL().SenderCommandLimit;
  std::int32_t value = 0;
  if (!key.ReadInteger(kName, value)) {
    std::string written;
    key.ReadString(kName, written);
    limit = fallback;
    WriteLog(std::string("Setting ") + kName + " is \"" + written.substr(0, 40) + "\", which is text, not a number " +
             "of seconds; " + std::to_string(limit) + " s is used");
    return;
  }
  if (value >= kLeastSenderCommandLimit) {
    limit = value;
    return;
  }
  // With the default 1800 and the least 5, the values 0 and -1 give 1800 and 3 gives 5.
  limit = value <= 0 ? fallback : kLeastSenderCommandLimit;
  WriteLog(std::string("Setting ") + kName + " is \"" + std::to_string(value) + "\", which is not a usable number " +
           "of seconds (at least " + std::to_string(kLeastSenderCommandLimit) + "); " + std::to_string(limit) +
           " s is used");
}

enum class SourceType { kFlag, kNumber, kText };

// Ties a value name's prefix to one field of MYIMPORTSRC. Only the member pointer that matches
// type is set; the other two are null and must not be used.
struct SourceField {
  const char* prefix;
  SourceType type;
  bool MYIMPORTSRC::*flag;
  int MYIMPORTSRC::*number;
  std::string MYIMPORTSRC::*text;
  const char* emptyReplacement;
};

// No prefix is the beginning of another, which matters because LoadImportSources takes the first
// match. A digit at a prefix's end belongs to it: EafdssImportDate13 is source 3, not 13. A date
// stored as empty text becomes the replacement, while one with no value keeps the struct's 010101.
const SourceField kSourceFields[] = {
    {"ImportMoveFiles", SourceType::kFlag, &MYIMPORTSRC::ImportMoveFiles, nullptr, nullptr, nullptr},
    {"IgnoreZeroValue", SourceType::kFlag, &MYIMPORTSRC::IgnoreZeroValue, nullptr, nullptr, nullptr},
    {"MyResetAfm9", SourceType::kFlag, &MYIMPORTSRC::MyResetAfm9, nullptr, nullptr, nullptr},
    {"EafdssImportModel", SourceType::kNumber, nullptr, &MYIMPORTSRC::EafdssImportModel, nullptr, nullptr},
    {"LianSendMethod", SourceType::kNumber, nullptr, &MYIMPORTSRC::LianSendMethod, nullptr, nullptr},
    {"CsvProfile", SourceType::kNumber, nullptr, &MYIMPORTSRC::CsvProfile, nullptr, nullptr},
    {"EafdssImportPath", SourceType::kText, nullptr, nullptr, &MYIMPORTSRC::EafdssImportPath, nullptr},
    {"MyAsciiFilesFilter", SourceType::kText, nullptr, nullptr, &MYIMPORTSRC::MyAsciiFilesFilter, nullptr},
    {"IssuerBranchForce", SourceType::kText, nullptr, nullptr, &MYIMPORTSRC::IssuerBranchForce, nullptr},
    {"EafdssImportDate1", SourceType::kText, nullptr, nullptr, &MYIMPORTSRC::EafdssImportDate1, "210101"},
    {"LianLastImportDate", SourceType::kText, nullptr, nullptr, &MYIMPORTSRC::LianLastImportDate, "210831"},
};

// Takes the names in the order given, so of CsvProfile and CsvProfile0, both source 0, the later
// wins. The list is grown but not cleared, so a reload keeps sources whose values are gone. Unlike
// SettingsReader, the prefix match minds case.
void LoadImportSources(RegistryKey& key, const std::vector<std::string>& names) {
  std::vector<MYIMPORTSRC>& sources = MyGlobal.ImportSources;
  for (const std::string& name : names) {
    for (const SourceField& field : kSourceFields) {
      if (name.rfind(field.prefix, 0) != 0) continue;
      const int number = ImportSourceNumber(name, field.prefix);
      if (number < 0) break;
      // Growing must come before the reference below is taken, since resize may move the elements.
      // A first value for source 7 makes eight entries, the unused ones holding defaults.
      if (sources.size() <= static_cast<std::size_t>(number)) sources.resize(number + 1);
      MYIMPORTSRC& source = sources[number];
      bool ok = false;
      switch (field.type) {
        case SourceType::kFlag: {
          std::uint32_t v = 0;
          ok = key.ReadDword(name, v);
          if (ok) source.*field.flag = v != 0;
          break;
        }
        case SourceType::kNumber: {
          std::int32_t v = 0;
          ok = key.ReadInteger(name, v);
          if (ok) source.*field.number = v;
          break;
        }
        case SourceType::kText: {
          std::string v;
          ok = key.ReadString(name, v);
          if (ok) source.*field.text = v.empty() && field.emptyReplacement ? field.emptyReplacement : v;
          break;
        }
      }
      if (!ok) return;  // a value of the wrong type ends the import sources here
      break;
    }
  }
}

// Starts from an empty list, so a reload cannot double its entries. A missing subkey is normal and
// gives no warning; one that exists but cannot be opened does.
void LoadTcpSecurity(RegistryKey& key) {
  MyGlobal.TcpSecurity.clear();
  if (!key.KeyExists("TcpSecurity")) return;
  RegistryKey sub;
  if (!sub.Open(RegHive::LocalMachine, std::string(kSettingsKey) + "\\TcpSecurity", RegAccess::Read)) {
    Warn("Failed to read-open registry for TCP security!");
    return;
  }
  for (const std::string& name : sub.GetValueNames()) {
    std::string text;
    if (!sub.ReadString(name, text)) {
      // One badly typed entry must not cost the rest of the list or the program's start.
      WriteLog("TcpSecurity value " + name + " is not a text, skipped");
      continue;
    }
    // The part before the # is the permission, stored as 1 for a number other than 0; text that is
    // no whole number counts as 0.
    const cANSISTRSPLIT parts(text, "#", 2);
    const std::string& allowed = parts.Item(0);
    const std::string& pattern = parts.Item(1);
    MyGlobal.TcpSecurity.emplace_back(ToIntDef(allowed, 0) != 0 ? 1 : 0, pattern);
  }
}

// Replaces the last non-empty part of the data folder's path: /x/Corvantis/Quenbrook gives
// /x/Corvantis/MyProxy. With an empty DataDir, MyProxyPath stays as it was.
void SetProxyPath() {
  cANSISTRSPLIT parts(Env().DataDir, "/\\");
  for (int i = parts.Count(); i-- > 0;) {
    if (parts.Item(i).empty()) continue;
    parts.Item(i) = "MyProxy";
    std::string joined;
    for (int j = 0; j < parts.Count(); ++j) joined += (j ? "/" : "") + parts.Item(j);
    MyGlobal.MyProxyPath = joined;
    std::error_code ec;
    if (!fs::is_directory(joined, ec)) fs::create_directories(joined, ec);
    return;
  }
}

}  // namespace

// CsvProfile12 gives 12, CsvProfile3x gives 3 and CsvProfile100 gives -1. Testing against 99
// inside the loop also keeps a long run of digits from overflowing n.
int ImportSourceNumber(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return -1;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 99) return -1;
  }
  return n;
}

// A folder that cannot be created is reported but does not stop the start-up: DataDir is set at
// the end regardless, and is empty until then.
void PrepareAppDataDirs() {
  cENVIRON& env = Env();
  env.DataDir.clear();
  std::string base = platform::CommonAppDataFolder();
  if (base.empty()) base = env.InstallDir;
  const std::string data = base + "/Corvantis/Quenbrook";
  MyGlobal.OstrelDataPath = base + "/Corvantis/Ostrel";
  std::error_code ec;
  if (!fs::is_directory(data, ec)) {
    try {
      fs::create_directories(data);
    } catch (const std::exception& e) {
      Warn("Failed to create dir. " + data + ", error: " + e.what());
    }
  }
  // The records database, the logs and the run folder lie here: the installation's group only.
  platform::MakeInstallationFolder(data, kDataFolderMode);
  env.DataDir = data;
}

// Reads the port without changing MyGlobal or terminating the application. A stored 0 counts as
// unset, so the result 0 can only mean that the key did not open.
int ConfiguredListenPort() {
  RegistryKey key;
  if (!key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::Read)) return 0;
  const std::vector<std::string> names = key.GetValueNames();
  SettingsReader read(key, names);
  int port = 0;
  read.Number("ListenPort", port);
  return port == 0 ? 20104 : port;
}

void LoadRegistrySettings(bool wantWrite) {
  cENVIRON& env = Env();
  bool writable = wantWrite && env.IsAdmin;
  RegistryKey key;
  // A failure here clears writable, so the next condition tries the same key again for reading.
  if (writable && !key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true)) {
    // An administrator whose store cannot be written still needs the settings that are there.
    WriteLog("Failed to write-open registry, error " + std::to_string(key.LastError()) + ", reading it read-only");
    writable = false;
  }
  if (!writable && !key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::Read)) {
    Warn("Failed to read-open registry!");
    ApplicationTerminate();
    return;
  }
  const std::vector<std::string> names = key.GetValueNames();
  SettingsReader read(key, names);

  if (read.Present("StationId")) {
    read.Number("StationId", env.StationId);
  } else if (writable) {
    // First start with write access: the environment's random number becomes the identifier. If
    // storing it fails, this run still uses it.
    env.StationId = env.RandomId1;
    if (!key.WriteInteger("StationId", env.StationId)) {
      WriteLog("Failed to write StationId, error " + std::to_string(key.LastError()));
    }
  } else {
    Warn("Πρέπει να κάνετε πρώτα login σαν Administrator!");
    ApplicationTerminate();
    return;
  }

  cMYGLOBAL& g = MyGlobal;
  read.Text("OstrelInterruptFile", g.OstrelInterruptFile);
  if (g.OstrelInterruptFile.empty()) g.OstrelInterruptFile = env.DataDir + "/ostrel.stop";
  {
    // Starts empty, so on a reload a missing value resets the connection instead of keeping the
    // old one.
    std::string connection;
    read.Text("OstrelConnectionString", connection);
    g.OstrelConnectionString = connection;
    env.RecordsDb = cDBCONNECTION(connection);
  }
  read.Number("MyEnableService", g.MyEnableService);
  read.Number("MyServiceCollect", g.MyServiceCollect);
  read.Number("MyServiceSend", g.MyServiceSend);
  read.Number("MyServRepeatSend", g.MyServRepeatSend);
  read.Text("OstrelCmd", g.OstrelCmd);
  if (g.OstrelCmd.empty()) g.OstrelCmd = FindProgram("OstrelCmd");
  read.Text("PhpExePath", g.PhpExePath);
  if (g.PhpExePath.empty()) g.PhpExePath = FindProgram("php");
  read.Flag("SslVerifyHost", g.SslVerifyHost);
  read.Flag("SslVerifyPeer", g.SslVerifyPeer);
  read.Flag("ImportMoveCheck", g.ImportMoveCheck);
  read.Flag("TcpOnlineProc", g.TcpOnlineProc);
  read.Flag("SaveJsonToSend", g.SaveJsonToSend);
  read.Flag("UseDelayFlag", g.UseDelayFlag);
  read.Flag("KeepPellory", g.KeepPellory);
  read.Number("AutoProcessCan", g.AutoProcessCan);
  read.Number("MyKeepLogsFor", g.MyKeepLogsFor);
  read.Number("AutoExportTime", g.AutoExportTime);
  read.Text("AutoExportPath", g.AutoExportPath);
  read.Number("ListenPort", g.ListenPort);
  if (g.ListenPort == 0) g.ListenPort = 20104;
  read.Number("THeapSize", g.THeapSize);
  read.Number("SocketWaitTime", g.SocketWaitTime);
  read.Number("TcpMaxBody", g.TcpMaxBody);
  read.Number("PostTimeout", g.PostTimeout);
  // Accepted are 50 to 60000 ms. A value outside goes back to the default, not to the nearer
  // bound: 25 gives 1000.
  read.Number("CycleMilliseconds", g.CycleMilliseconds);
  // A shorter tick would keep the processor busy with nothing; a longer one stretches every step.
  if (g.CycleMilliseconds < 50 || g.CycleMilliseconds > 60000) g.CycleMilliseconds = cMYGLOBAL().CycleMilliseconds;
  read.Number("ClaimStaleSeconds", g.ClaimStaleSeconds);
  // No time at all would take over every other station's live claims at once, or end each run at its start.
  if (g.ClaimStaleSeconds <= 0) g.ClaimStaleSeconds = cMYGLOBAL().ClaimStaleSeconds;
  read.Number("ProvRetryPause", g.ProvRetryPause);
  read.Number("SendRunBudget", g.SendRunBudget);
  if (g.SendRunBudget <= 0) g.SendRunBudget = cMYGLOBAL().SendRunBudget;
  // Has its own function because Number would pass over a value stored as text without a word.
  ReadSenderCommandLimit(key, read, g.SenderCommandLimit);
  read.Number("TcpRelaxTime", g.TcpRelaxTime);
  read.Flag("ProvUseCurl", g.ProvUseCurl);
  read.Flag("MetaUseCurl", g.MetaUseCurl);
  {
    // Starts from the current path so that an absent value keeps it. A path of blanks trims to
    // nothing and gets the default further down.
    std::string curl = g.CurlExePath;
    read.Text("CurlExePath", curl);
    g.CurlExePath = std::string(Trim(curl));
  }
  read.Text("AutoMoreText", g.AutoMoreText);
  read.Text("ParochosUrl", g.ParochosUrl);
  read.Text("ParochosDevUrl", g.ParochosDevUrl);
  read.Text("UpdateHost", g.UpdateHost);
  read.Text("TestPostUrl", g.TestPostUrl);
  read.Text("HelpPageUrl", g.HelpPageUrl);
  read.Text("HistoryPageUrl", g.HistoryPageUrl);
  read.Text("InstallersPageUrl", g.InstallersPageUrl);
  read.Text("PlatformPageUrl", g.PlatformPageUrl);
  read.Number("SyncOsTime", g.SyncOsTime);
  read.Number("EmulationRet", g.EmulationRet);
  read.Text("ExcludeFhm", g.ExcludeFhm);

  if (g.ParochosUrl.empty()) g.ParochosUrl = kParochosUrlDefault;
  if (g.ParochosDevUrl.empty()) g.ParochosDevUrl = kParochosDevUrlDefault;
  // No default follows the trimming, since an empty address has a meaning of its own: the feature
  // is off.
  for (std::string* address : {&g.UpdateHost, &g.TestPostUrl, &g.HelpPageUrl, &g.HistoryPageUrl, &g.InstallersPageUrl,
                               &g.PlatformPageUrl})
    *address = std::string(Trim(*address));
  if (g.CurlExePath.empty()) DefaultCurlExePath(g.CurlExePath);

  LoadImportSources(key, names);
  LoadTcpSecurity(key);
  SetProxyPath();
}

// The catalog path is set in any case; when the document cannot be read, or has no ClientSaveDir,
// it is built from the folder the environment already has.
void SetSpoolerCatalogPath() {
  cENVIRON& env = Env();
  cPARAM2 param;
  if (!param.Root) {
    Warn("Failed to create DOM. Error: " + param.ErrorText);
  } else if (param.Root.child("ClientSaveDir")) {
    std::string folder = XmlChildText(param.Root, "ClientSaveDir");
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    env.ClientSaveDir = folder;
  }
  env.CatalogDb.text = env.ClientSaveDir + "/catalog.db3";
}

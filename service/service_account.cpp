#include "service/service_account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "data/settings.h"
#include "foundation/environ.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "records/answer_files.h"
#include "records/csv_notes.h"

namespace {

// The group's administrators write the machine settings there.
constexpr mode_t kConfigRootMode = 0770;
// The log folders beside the data folder: the group's programs write and rotate their logs there.
constexpr mode_t kLogFolderMode = 0770;

// Exit codes of groupadd, useradd and usermod for a password or group file they could not update, as while
// another account command holds its lock: only these are worth another try.
bool AccountFilesBusy(int code) { return code == 1 || code == 10; }

// An account tool from the system's own folders, never one found through PATH while root.
std::string AccountTool(const std::string& name) {
  const std::string usr = "/usr/sbin/" + name;
  return ::access(usr.c_str(), X_OK) == 0 ? usr : "/sbin/" + name;
}

// Runs an account command; the account files are locked while another one runs, so that failure is tried
// again a few times.
bool Run(std::vector<std::string> argv, std::string& error) {
  argv[0] = AccountTool(argv[0]);
  for (int attempt = 0;; ++attempt) {
    platform::SpawnRequest request;
    request.argv = argv;
    std::string out, err;
    int code = -1, e = 0;
    if (!platform::RunAndCapture(request, 60000, out, err, code, &e)) {
      error = argv[0] + " could not be run: " + std::strerror(e);
      return false;
    }
    if (code == 0) return true;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    error = argv[0] + " failed (exit " + std::to_string(code) + "): " + err;
    if (attempt == 4 || !AccountFilesBusy(code)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Owner and mode of one folder, set on its descriptor: a link planted at its name is refused.
bool OwnFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode, std::string& error) {
  const platform::FolderOwner owner{uid, gid};
  int e = 0;
  if (platform::MakeInstallationFolder(path, mode, &e, &owner)) return true;
  error = "cannot give " + path + " its owner and mode: " + std::strerror(e) + (e == EPERM ? " (run it as root)" : "");
  return false;
}

// The folder a setting names, or with file the folder of the file it names.
void AddSetting(platform::RegistryKey& key, const std::string& name, std::vector<std::string>& folders,
                bool file = false) {
  std::string value;
  if (!key.ReadString(name, value)) return;
  while (!value.empty() && (value.back() == '/' || value.back() == ' ')) value.pop_back();
  if (file) value.erase(value.rfind('/') == std::string::npos ? 0 : value.rfind('/'));
  if (!value.empty() && value[0] == '/') folders.push_back(value);
}

// Folders beside the data folder the processor writes: the local proxy's logs and the desktop's logs,
// which its cleaner thins out.
std::string ProxyLogFolder() { return platform::CommonAppDataFolder() + "/Corvantis/MyProxy"; }
std::string OstrelFolder() { return platform::CommonAppDataFolder() + "/Corvantis/Ostrel"; }

// The service finds its .pgpass and user settings in its home, the data folder. An account that an earlier
// installation or a removed temporary root left may name a home that is gone or elsewhere: a system
// account's home is set to the data folder; a person's existing home is left alone, with a note.
bool RepairHome(const std::string& user, std::string& report, std::string& error) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) {
    error = "the user " + user + " cannot be read back";
    return false;
  }
  const std::string home = pw->pw_dir ? pw->pw_dir : "";
  const std::string data = platform::DataFolder();
  if (home == data) return true;
  struct stat st {};
  const bool gone = home.empty() || ::stat(home.c_str(), &st) != 0;
  constexpr uid_t kFirstPersonUid = 1000;
  if (!gone && pw->pw_uid >= kFirstPersonUid) {
    report += "The home of " + user + " stays " + home + ", not the data folder: the service reads its .pgpass there.\n";
    return true;
  }
  std::string failed;
  if (!Run({"usermod", "--home", data, user}, failed)) {
    // A running service keeps usermod from changing it; the rest of the installation still holds.
    report += "The home of " + user + " is " + home + (gone ? " (gone)" : "") + ", not the data folder, and could not be changed (" +
              failed + "): stop the service and run /install again.\n";
    return true;
  }
  report += "The home of " + user + " was " + home + (gone ? " (gone)" : "") + "; it is now the data folder.\n";
  return true;
}

}  // namespace

std::string ServiceUserName() {
  const char* name = std::getenv("QUENBROOK_SERVICE_USER");
  return name && *name ? std::string(name) : std::string(kServiceUser);
}

std::string ServiceGroupName() {
  struct stat st {};
  if (::stat(platform::ConfigRoot().c_str(), &st) == 0 && st.st_gid != 0) {
    if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  }
  return kServiceGroup;
}

bool PrepareServiceAccount(const std::string& user, const std::string& groupName, std::string& report,
                           std::string& error) {
  const bool root = ::geteuid() == 0;
  if (!::getgrnam(groupName.c_str())) {
    if (!root) {
      error = "the group " + groupName + " does not exist (run it as root to create it)";
      return false;
    }
    // Another installer may have made it meanwhile.
    if (!Run({"groupadd", "--system", groupName}, error) && !::getgrnam(groupName.c_str())) return false;
    report += "Created the system group " + groupName + ".\n";
  }
  if (!::getpwnam(user.c_str())) {
    if (!root) {
      error = "the user " + user + " does not exist (run it as root to create it)";
      return false;
    }
    if (!Run({"useradd", "--system", "--gid", groupName, "--home-dir", platform::DataFolder(), "--no-create-home",
              "--shell", "/usr/sbin/nologin", "--comment", "Quenbrook service", user},
             error) &&
        !::getpwnam(user.c_str())) {
      return false;
    }
    report += "Created the system user " + user + ".\n";
  } else if (root && !RepairHome(user, report, error)) {
    return false;
  }
  const passwd* pw = ::getpwnam(user.c_str());
  const group* gr = ::getgrnam(groupName.c_str());
  if (!pw || !gr) {
    error = "the user " + user + " or the group " + groupName + " cannot be read back";
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = gr->gr_gid;
  if (!platform::UserInGroup(uid, pw->pw_gid, gid)) {
    if (!root) {
      error = "the user " + user + " is not in the group " + groupName + " (run it as root)";
      return false;
    }
    if (!Run({"usermod", "--append", "--groups", groupName, user}, error)) return false;
    report += "Added " + user + " to the group " + groupName + ".\n";
  }
  // The config root keeps its owner (root, or whoever made it); the data folder is the service's.
  struct stat st {};
  const uid_t configOwner = ::stat(platform::ConfigRoot().c_str(), &st) == 0 ? st.st_uid : ::geteuid();
  if (!OwnFolder(platform::ConfigRoot(), configOwner, gid, kConfigRootMode, error) ||
      !OwnFolder(platform::DataFolder(), uid, gid, kDataFolderMode, error) ||
      !OwnFolder(platform::RunFolder(), uid, gid, platform::kRunFolderMode, error) ||
      !OwnFolder(platform::DataFolder() + "/" + kCsvNoteFolderName, uid, gid, kCsvNoteFolderMode, error) ||
      !OwnFolder(platform::DataFolder() + "/" + kAnswerFolderName, uid, gid, kAnswerFolderMode, error)) {
    return false;
  }
  // The processor cannot make them itself: their parent is read-only under the unit.
  for (const std::string& folder : {ProxyLogFolder(), OstrelFolder()}) {
    if (!OwnFolder(folder, uid, gid, kLogFolderMode, error)) return false;
  }
  report += "The data folder " + platform::DataFolder() + " belongs to " + user + ":" + groupName + ".\n";
  return true;
}

std::string LocalProxyFolder(const std::string& program) {
  const auto slash = program.rfind('/');
  return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/web";
}

bool KeepLocalProxyFolderPrivate(const std::string& folder, std::string& report, std::string& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // no local proxy in this installation
    error = "cannot open the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // An earlier installation gave it to the group; its pages stay readable as they were.
  if (ok && (st.st_mode & 022) != 0) ok = ::fchmod(fd, st.st_mode & 07755) == 0;
  if (!ok) error = "cannot keep " + folder + " to its owner: " + std::strerror(errno);
  for (const char* name : {"myproxy.lock", "myproxy.ini"}) {
    struct stat entry {};
    if (ok && ::fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_uid != st.st_uid) {
      ::unlinkat(fd, name, 0);
    }
  }
  ::close(fd);
  if (!ok) return false;
  const std::string why = platform::WhyOthersMayChangeTree(folder, ::geteuid());
  report += why.empty() ? "The local proxy's folder " + folder + " is writable by its owner alone.\n"
                        : "The local proxy does not serve " + folder + " while " + why + ".\n";
  return true;
}

ServiceUnitOptions MachineUnitOptions(const std::string& program, const std::string& user,
                                      const std::string& group) {
  ServiceUnitOptions options;
  options.program = program;
  options.user = user;
  options.group = group;
  options.writable = {platform::DataFolder(), platform::ConfigRoot()};
  options.writableIfPresent = {ProxyLogFolder(), OstrelFolder()};
  platform::RegistryKey key;
  if (key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read)) {
    // Every import source's folder (the processor moves imported files out of it).
    for (const std::string& name : key.GetValueNames()) {
      if (ImportSourceNumber(name, "EafdssImportPath") >= 0) AddSetting(key, name, options.writableIfPresent);
    }
    AddSetting(key, "AutoExportPath", options.writableIfPresent);
    AddSetting(key, "OstrelInterruptFile", options.writableIfPresent, true);
  }
  options.root = platform::Root();
  if (const int port = ConfiguredListenPort(); port != 0) options.listenPort = port;
  return options;
}

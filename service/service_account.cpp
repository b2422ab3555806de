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
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace {

// The group's administrators write the machine settings there.
constexpr mode_t kConfigRootMode = 0770;

// Runs an account command; the account files are locked while another one runs, so a failure is tried
// again a few times.
bool Run(const std::vector<std::string>& argv, std::string& error) {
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
    if (attempt == 4) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool UserInGroup(const passwd& user, const group& grp) {
  if (user.pw_gid == grp.gr_gid) return true;
  for (char** member = grp.gr_mem; member && *member; ++member) {
    if (std::strcmp(*member, user.pw_name) == 0) return true;
  }
  return false;
}

// Owner and mode of one folder, set on its descriptor: a link planted at its name is refused.
bool OwnFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode, std::string& error) {
  int e = 0;
  if (!platform::MakeFolders(path, &e)) {
    error = "cannot create " + path + ": " + std::strerror(e);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (st.st_uid != uid || st.st_gid != gid)) ok = ::fchown(fd, uid, gid) == 0;
  if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
  if (!ok) error = "cannot give " + path + " its owner and mode: " + std::strerror(errno) + " (run it as root)";
  ::close(fd);
  return ok;
}

void AddSetting(platform::RegistryKey& key, const char* name, std::vector<std::string>& folders) {
  std::string value;
  if (!key.ReadString(name, value)) return;
  while (!value.empty() && (value.back() == '/' || value.back() == ' ')) value.pop_back();
  if (!value.empty() && value[0] == '/') folders.push_back(value);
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
  }
  const passwd* pw = ::getpwnam(user.c_str());
  const group* gr = ::getgrnam(groupName.c_str());
  if (!pw || !gr) {
    error = "the user " + user + " or the group " + groupName + " cannot be read back";
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = gr->gr_gid;
  if (!UserInGroup(*pw, *gr)) {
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
      !OwnFolder(platform::RunFolder(), uid, gid, platform::kRunFolderMode, error)) {
    return false;
  }
  report += "The data folder " + platform::DataFolder() + " belongs to " + user + ":" + groupName + ".\n";
  return true;
}

ServiceUnitOptions MachineUnitOptions(const std::string& program, const std::string& user,
                                      const std::string& group) {
  ServiceUnitOptions options;
  options.program = program;
  options.user = user;
  options.group = group;
  options.writable = {platform::DataFolder(), platform::ConfigRoot()};
  platform::RegistryKey key;
  if (key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read)) {
    AddSetting(key, "EafdssImportPath", options.writableIfPresent);
    AddSetting(key, "AutoExportPath", options.writableIfPresent);
  }
  const char* root = std::getenv("QUENBROOK_ROOT");
  if (root && *root) options.root = root;
  return options;
}

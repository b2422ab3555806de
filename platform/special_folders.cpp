/*
 * Works out where the program keeps its data, settings, temporary and run files. Most paths start
 * from Root, so setting QUENBROOK_ROOT moves them together under one folder; without it the
 * system's usual places and the user's environment decide. Nothing is cached, so a change in the
 * environment shows at the next call.
 */
#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
// "/srv/q//" becomes "/srv/q", while a lone "/" is kept.
std::string Root() {
  const char* root = std::getenv("QUENBROOK_ROOT");
  if (!root || !*root) return {};
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::string CommonAppDataFolder() {
  const std::string root = Root();
  return root.empty() ? std::string("/var/lib") : root + "/var/lib";
}

std::string DataFolder() { return CommonAppDataFolder() + "/Corvantis/Quenbrook"; }

std::string ConfigRoot() {
  // A pinned folder wins over Root, but a relative one is ignored.
  if (const char* pinned = std::getenv("QUENBROOK_CONFIG_ROOT"); pinned && *pinned == '/') return pinned;
  const std::string root = Root();
  return (root.empty() ? std::string() : root) + "/etc/Corvantis/Quenbrook";
}

// Kept in the environment, so child processes that inherit it use the same folder. Call it while
// no other thread reads the environment.
void PinConfigRoot(const std::string& folder) { ::setenv("QUENBROOK_CONFIG_ROOT", folder.c_str(), 1); }

std::string UserConfigFolder() {
  const std::string root = Root();
  if (!root.empty()) return root + "/home/.config/Corvantis/Quenbrook";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/Corvantis/Quenbrook";
  }
  return HomeFolder() + "/.config/Corvantis/Quenbrook";
}

std::string TempFolder() {
  const std::string root = Root();
  if (!root.empty()) return root + "/tmp";
  std::string tmp;
  if (const char* t = std::getenv("TMPDIR"); t && *t) tmp = t;
  if (tmp.empty()) tmp = "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return tmp;
}

std::string ProgramPath() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string ProgramFolder() {
  const std::string exe = ProgramPath();
  const auto slash = exe.rfind('/');
  // "/opt/bin/quillon" gives "/opt/bin" and "/quillon" gives "/"; an unknown path gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string RunFolder() { return DataFolder() + "/run"; }

bool MakeFolders(const std::string& path, int* error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Success is judged by the folder being there, whoever made it. ENOTDIR keeps a failure from
  // being reported as 0.
  if (std::filesystem::is_directory(path)) {
    if (error) *error = 0;
    return true;
  }
  if (error) *error = ec ? ec.value() : ENOTDIR;
  return false;
}

}  // namespace platform

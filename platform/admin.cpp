#include "platform/admin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/special_folders.h"

namespace platform {
namespace {

// -1 none, 0 false, 1 true.
std::atomic<int> g_override{-1};

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

}  // namespace

void SetAdministratorOverride(std::optional<bool> value) {
  g_override = value ? (*value ? 1 : 0) : -1;
}

bool IsAdministrator() {
  if (const int o = g_override.load(); o >= 0) return o == 1;
  if (const char* env = std::getenv("QUENBROOK_ADMIN"); env && *env) return std::string(env) == "1";
  if (geteuid() == 0) return true;
  struct stat st {};
  // The config root exists once installed; before that its nearest parent decides nothing, so no rights.
  if (stat(ConfigRoot().c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWGRP) != 0 && InGroup(st.st_gid);
}

}  // namespace platform

/*
 * Runs test jobs in forked children and reports how each ended through its exit code, so a job's
 * result must fit in 0 to 255. RunAsOtherUser drops rights in the child alone, which leaves the
 * calling test root. KillBelow works on process trees instead, whoever started them.
 */
#include "tests/support/children.h"

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>

#include "platform/child_process.h"

std::vector<int> RunInChildren(const std::vector<std::function<int()>>& jobs) {
  std::vector<pid_t> children;
  for (const auto& job : jobs) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and static destructors the child inherited, which belong to
    // the parent.
    if (pid == 0) _exit(job());
    children.push_back(pid);
  }
  std::vector<int> codes;
  for (pid_t pid : children) {
    int status = 0;
    // A failed fork left -1 in the list; without the pid > 0 check waitpid would read it as "any
    // child" and reap another job's.
    const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    codes.push_back(exited ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

std::string WhyNoOtherUser() {
  if (::geteuid() != 0) return "needs root to run a part of the test as another user";
  if (!::getpwnam("nobody")) return "no user nobody on this machine";
  return {};
}

bool BecomeOtherUser(gid_t group) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return false;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = group == static_cast<gid_t>(-1) ? pw->pw_gid : group;
  // The order matters: once setuid has given up root, the groups can no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::getuid() == uid;
}

int RunAsOtherUser(const std::function<int()>& job, gid_t group) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeOtherUser(group)) _exit(254);
    _exit(job());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 254 is reserved for a failed drop, so a job that returns it is reported as -2.
  return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

gid_t MakeGroupInstallation(const std::string& root) {
  constexpr gid_t kGroup = 47047;  // a number no account of the machine uses as its group
  const std::string config = root + "/etc/Corvantis/Quenbrook";
  std::filesystem::create_directories(config);
  if (::chown(config.c_str(), 0, kGroup) != 0 || ::chmod(config.c_str(), 0770) != 0 ||
      ::chmod(root.c_str(), 0755) != 0) {
    // Check for this value before passing it on: RunAsOtherUser takes it as "no group given" and
    // uses nobody's own.
    return static_cast<gid_t>(-1);
  }
  return kGroup;
}

int TakeIpv6Side(int port) {
  const std::function<int()> take = [port] {
    const int sock = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int yes = 1;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (sock < 0 || ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) return 126;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The mask keeps the error within an exit code and clear of 254; EADDRINUSE, 98 on Linux,
    // stays 98.
    if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(sock, 1) != 0) return errno & 0x7f;
    return 0;
  };
  return WhyNoOtherUser().empty() ? RunAsOtherUser(take) : RunInChildren({take})[0];
}

bool StartSleeper(platform::ChildProcess& child, int seconds) {
  platform::SpawnRequest sleeper;
  sleeper.argv = {"sleep", std::to_string(seconds)};
  sleeper.capture = false;
  return child.Start(sleeper, nullptr);
}

std::vector<pid_t> KillBelow(pid_t root, const std::string& spared) {
  std::vector<pid_t> kept;
  std::vector<std::pair<int, pid_t>> byDepth;
  for (pid_t pid : platform::ProcessDescendants(root)) {
    std::error_code ec;
    if (!spared.empty() && std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == spared) {
      kept.push_back(pid);
      continue;
    }
    // Depths are taken before the first kill, because a dead parent's children get a new parent
    // and the climb would miss root. With root 100, its child 200 and grandchild 300, the depths
    // are 1 and 2, so 300 is killed first.
    int depth = 0;
    for (pid_t up = pid; up > 1 && up != root; up = platform::ProcessParent(up)) ++depth;
    byDepth.emplace_back(depth, pid);
  }
  std::sort(byDepth.rbegin(), byDepth.rend());
  for (const auto& entry : byDepth) ::kill(entry.second, SIGKILL);
  return kept;
}

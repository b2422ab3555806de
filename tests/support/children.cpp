#include "tests/support/children.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<int> RunInChildren(const std::vector<std::function<int()>>& jobs) {
  std::vector<pid_t> children;
  for (const auto& job : jobs) {
    const pid_t pid = fork();
    if (pid == 0) _exit(job());
    children.push_back(pid);
  }
  std::vector<int> codes;
  for (pid_t pid : children) {
    int status = 0;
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

int RunAsOtherUser(const std::function<int()>& job) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return -2;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid) _exit(254);
    _exit(job());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

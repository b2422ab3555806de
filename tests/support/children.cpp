#include "tests/support/children.h"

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

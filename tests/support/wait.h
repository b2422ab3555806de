#pragma once
// Polling for something another process does, with a limit; the processes that run a program file.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// True once condition holds, false when the limit passed first.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// True once count() is 0; false when it has not changed for stall (work that stopped, told apart from work
// that is slow on a busy machine) or the limit passed first. left gets the last count.
inline bool WaitWhileProgressing(const std::function<int()>& count, std::chrono::milliseconds stall,
                                 std::chrono::milliseconds limit, int& left) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto progressed = std::chrono::steady_clock::now();
  for (left = count(); left != 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int now = count();
    if (now != left) progressed = std::chrono::steady_clock::now();
    left = now;
    if (std::chrono::steady_clock::now() - progressed > stall || std::chrono::steady_clock::now() > until) return false;
  }
  return true;
}

// The same, where a change of progress() also counts as progress: work whose results show in count() only
// at its end (a sender command's answers become marks once the command has ended).
inline bool WaitWhileProgressing(const std::function<int()>& count, const std::function<long long()>& progress,
                                 std::chrono::milliseconds stall, std::chrono::milliseconds limit, int& left) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto progressed = std::chrono::steady_clock::now();
  long long done = progress();
  for (left = count(); left != 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int now = count();
    const long long doneNow = progress();
    if (now != left || doneNow != done) progressed = std::chrono::steady_clock::now();
    left = now;
    done = doneNow;
    if (std::chrono::steady_clock::now() - progressed > stall || std::chrono::steady_clock::now() > until) return false;
  }
  return true;
}

// The processes whose program file is path.
inline std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec);
    if (!ec && exe == path) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// The processes of program path whose parent is parent.
inline std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& path) {
  std::vector<pid_t> children;
  for (const pid_t pid : ProcessesOf(path)) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) continue;
    char text[1024] = {0};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const std::string line(text, n);
    const auto close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(pid);
  }
  return children;
}

// The processes whose QUENBROOK_ROOT lies in folder (the folder itself or below it): what a test's programs
// started, also those that outlive their parent by design (the commands and leases of a killed processor).
inline std::vector<pid_t> ProcessesUnderRoot(const std::string& folder) {
  std::vector<pid_t> pids;
  const std::string root = "QUENBROOK_ROOT=" + folder;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
    const std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
      if (environ.compare(at, root.size(), root) == 0 &&
          (environ.size() == at + root.size() || environ[at + root.size()] == '\0' || environ[at + root.size()] == '/'))
        pids.push_back(pid);
      if (environ.find('\0', at) == std::string::npos) break;
    }
  }
  ::closedir(proc);
  return pids;
}

// Ends what a test's programs left running under folder (SIGKILL), so that nothing of the test outlives it
// and its folder can go; false when something still runs after the limit.
inline bool EndProcessesUnderRoot(const std::string& folder,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return WaitUntil(
      [&] {
        const std::vector<pid_t> left = ProcessesUnderRoot(folder);
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        return left.empty();
      },
      limit);
}

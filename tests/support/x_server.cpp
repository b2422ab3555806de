/*
 * Starts Xvfb and then openbox on its display, and returns once both have reported themselves
 * ready. Xvfb reports through a pipe, openbox through a file that its startup command touches.
 * Spawn starts both and decides whether they end with this process or outlive it.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// A program with its output in a log file. fdInChild >= 0 puts fd there in the child.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile, bool tied, const std::string& display,
            int fd = -1, int fdInChild = -1) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (tied) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no signal any more; the changed parent id
    // shows it.
    if (getppid() != parent) _exit(127);
  } else {
    setsid();
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, 0);
  }
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  if (fd >= 0 && fdInChild >= 0) dup2(fd, fdInChild);  // dup2 clears close-on-exec on the copy
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when the program could not be run. _exit keeps the child from running the exit
  // handlers copied from the parent.
  _exit(127);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool StartXServer(const std::string& logBase, bool tied, sXSERVER& x, std::string& why) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return false;
  }
  // The server picks a free display number itself and writes it to the pipe once it takes connections.
  constexpr int kDisplayFd = 3;
  x.server = Spawn({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1600x1000x24", "-nolisten",
                    "tcp", "-noreset"},
                   logBase + ".Xvfb.log", tied, "", pipeFds[1], kDisplayFd);
  // With the parent's write end closed, a server that ends early gives end of file at once instead
  // of using up the 20 seconds.
  close(pipeFds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may come in pieces, so only the newline shows it is whole. The short poll lets the
  // deadline be checked between them.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) {
    why = "Xvfb did not start: " + ReadAll(logBase + ".Xvfb.log");
    return false;
  }
  // "12\n" becomes ":12".
  x.display = ":" + number.substr(0, number.find('\n'));

  const std::string ready = logBase + ".wm-ready";
  x.wm = Spawn({"openbox", "--sm-disable", "--startup", "touch " + ready}, logBase + ".openbox.log", tied, x.display);
  // At most 200 waits of 50 ms, about 10 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
    if (waitpid(x.wm, nullptr, WNOHANG) == x.wm) {
      // waitpid has reaped the process and its id may be given out again, so x must not keep it.
      x.wm = -1;
      why = "openbox ended: " + ReadAll(logBase + ".openbox.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!std::filesystem::exists(ready)) {
    why = "openbox did not start: " + ReadAll(logBase + ".openbox.log");
    return false;
  }
  return true;
}

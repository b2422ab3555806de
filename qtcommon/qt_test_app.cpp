// One application object for every test executable of a window program: real widgets on the offscreen
// platform, or, with QB_XVFB=1, on a real X server of the process's own (Xvfb) under a small window manager
// (openbox), where windows are really mapped, painted and flushed as on an operator's screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qtcommon/browser_sanitizer_defaults.h"

namespace {

// Starts a program with its output in a log file; the child dies with this process (a crashed test too),
// so no server outlives its test. fdInChild >= 0 puts fd there in the child.
pid_t SpawnWithParent(const std::vector<std::string>& args, const std::string& logFile, int fd = -1,
                      int fdInChild = -1) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  if (fd >= 0 && fdInChild >= 0) dup2(fd, fdInChild);  // dup2 clears close-on-exec on the copy
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// An X server and a window manager of this test process: each process its own display, so tests run in
// parallel do not take each other's focus or windows.
class cOWNDISPLAY {
 public:
  ~cOWNDISPLAY() { Stop(); }

  bool Start(std::string& why) {
    char dirTemplate[] = "/tmp/qb_xvfb_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return Fail(why, "mkdtemp failed");
    dir_ = dirTemplate;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(why, "pipe failed");
    // The server picks a free display number itself and writes it to the pipe once it takes connections.
    constexpr int kDisplayFd = 3;
    server_ = SpawnWithParent({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1600x1000x24",
                               "-nolisten", "tcp", "-noreset"},
                              dir_ + "/Xvfb.log", pipeFds[1], kDisplayFd);
    close(pipeFds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[32];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) return Fail(why, "Xvfb did not start: " + Log("Xvfb.log"));
    number.erase(number.find('\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);

    const std::string ready = dir_ + "/wm-ready";
    wm_ = SpawnWithParent({"openbox", "--sm-disable", "--startup", "touch " + ready}, dir_ + "/openbox.log");
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
      if (waitpid(wm_, nullptr, WNOHANG) == wm_) {
        wm_ = -1;
        return Fail(why, "openbox ended: " + Log("openbox.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(ready)) return Fail(why, "openbox did not start: " + Log("openbox.log"));
    return true;
  }

  void Stop() {
    for (pid_t* pid : {&wm_, &server_}) {
      if (*pid <= 0) continue;
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

 private:
  bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
  }
  std::string Log(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
};

class cQTAPPENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* xvfb = std::getenv("QB_XVFB");
    if (xvfb != nullptr && std::string(xvfb) == "1") {
      std::string why;
      if (!display_.Start(why)) {
        std::fprintf(stderr, "No X server for the window tests (QB_XVFB=1): %s\n", why.c_str());
        std::exit(1);
      }
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    // ctest sets it; a test binary run by hand gets the same.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The embedded browser of the web view: the tests run as root on CI, where Chromium refuses its
    // sandbox, and there is no GPU. Only this test process runs without the sandbox.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    display_.Stop();
  }

 private:
  QApplication* app_ = nullptr;
  cOWNDISPLAY display_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new cQTAPPENVIRONMENT);

}  // namespace

// One application object for every test executable of a window program: real widgets on the offscreen
// platform, or, with QB_XVFB=1, on a real X server (Xvfb) under a small window manager (openbox), where
// windows are really mapped, painted and flushed as on an operator's screen: one of the test run's pool
// under ctest, else one of the process's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qtcommon/browser_sanitizer_defaults.h"
#include "tests/support/x_server.h"

// QtGui's own setter of the context every OpenGL context of the process shares (exported, not in a
// public header).
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The suites that show pages of the embedded browser. The browser needs an OpenGL context that every
// other context shares, and making it costs each test process a tenth of a second or more (on the X
// server a software renderer is loaded for it): the other suites' processes go without.
const std::set<std::string> kWebPageSuites = {"WebFormTest", "WebPageMenu", "WebPrompts", "RecordFormTest",
                                              "OstrelWindowTest", "MainWindowUseTest", "WindowFitTest",
                                              "WindowFitCheck"};

bool RunsAWebPageSuite() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    if (!suite.should_run()) continue;
    std::string name = suite.name();  // "Instance/Suite" for parameterised suites
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (kWebPageSuites.count(name)) return true;
  }
  return false;
}

// In a process without the shared context a web page shown by a suite missing from the list would run
// on a context that was never made: that is the test's failure, with what to do about it.
class cWEBPAGEWATCH : public QObject {
 public:
  cWEBPAGEWATCH() : QObject(qApp) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && (watched->inherits("QQuickWidget") || watched->inherits("QWebEngineView")))
      ADD_FAILURE() << "a web page was shown in a suite that is not in kWebPageSuites (qtcommon/qt_test_app.cpp)";
    return false;
  }
};

// An X server and a window manager of this test process: each process its own display, so tests run in
// parallel do not take each other's focus or windows.
class cOWNDISPLAY {
 public:
  ~cOWNDISPLAY() { Stop(); }

  bool Start(std::string& why) {
    char dirTemplate[] = "/tmp/qb_xvfb_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return Fail(why, "mkdtemp failed");
    dir_ = dirTemplate;
    sXSERVER x;
    const bool started = StartXServer(dir_ + "/x", true, x, why);
    server_ = x.server;
    wm_ = x.wm;
    if (started) setenv("DISPLAY", x.display.c_str(), 1);
    return started;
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
  std::string dir_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
};

// A display of the test run's pool (tests/fixtures/x_servers.cpp), held through its lock file until this
// process ends, so that no other test process uses it meanwhile.
class cBORROWEDDISPLAY {
 public:
  ~cBORROWEDDISPLAY() {
    if (lock_ >= 0) close(lock_);
  }

  bool Take(const std::string& file, std::string& why) {
    std::vector<std::pair<std::string, std::string>> displays;  // number, lock file
    std::ifstream in(file);
    std::string key, rest;
    while (in >> key && std::getline(in, rest)) {
      if (key == "error") return Fail(why, "the test run's X servers did not start:" + rest);
      if (key != "display") continue;
      std::istringstream fields(rest);
      std::string number, lock;
      fields >> number >> lock;
      displays.emplace_back(number, lock);
    }
    if (displays.empty()) return Fail(why, "no X server described in " + file);
    // More test processes than displays: the others wait for one to come free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [number, lock] : displays) {
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return Fail(why, "cannot open " + lock + ": " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
          lock_ = fd;
          setenv("DISPLAY", number.c_str(), 1);
          return true;
        }
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(why, "every X server of the run stayed busy");
  }

 private:
  static bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
  }

  int lock_ = -1;
};

class cQTAPPENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* xvfb = std::getenv("QB_XVFB");
    if (xvfb != nullptr && std::string(xvfb) == "1") {
      // Under ctest a display of the run's pool; a test program run by hand starts its own.
      std::string why;
      const char* run = std::getenv("QB_TEST_RUN");
      const std::string pool = run && *run ? std::string(run) + "/x_servers.txt" : "";
      if (!pool.empty() && std::filesystem::exists(pool) ? !borrowed_.Take(pool, why) : !display_.Start(why)) {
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
    // A shared context that is never made: neither the application nor the browser's start-up makes one.
    if (!RunsAWebPageSuite()) {
      unmadeShareContext_ = new QOpenGLContext;
      qt_gl_set_global_share_context(unmadeShareContext_);
    }
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    if (unmadeShareContext_) app_->installEventFilter(new cWEBPAGEWATCH);  // a child of the application
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (unmadeShareContext_) {
      qt_gl_set_global_share_context(nullptr);
      delete unmadeShareContext_;
      unmadeShareContext_ = nullptr;
    }
    display_.Stop();
  }

 private:
  QApplication* app_ = nullptr;
  QOpenGLContext* unmadeShareContext_ = nullptr;
  cOWNDISPLAY display_;
  cBORROWEDDISPLAY borrowed_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new cQTAPPENVIRONMENT);

}  // namespace

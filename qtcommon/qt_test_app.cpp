// One application object for every test executable of a window program: real widgets on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <unistd.h>

#include "qtcommon/browser_sanitizer_defaults.h"

namespace {

class cQTAPPENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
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
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new cQTAPPENVIRONMENT);

}  // namespace


// One application object for every test executable of a window program: real widgets on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace {

class cQTAPPENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
    // ctest sets it; a test binary run by hand gets the same.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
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

// The local service back end keeps its unit files in the run folder, which the service's user and the
// installation's group may write: nothing planted there is written through, removed through or run.
#include "platform/service_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/special_folders.h"
#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "QbTestService";

class LocalServiceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(platform::RunFolder());
    fs::create_directories(elsewhere_);
  }
  // A command that leaves a mark when it runs.
  std::vector<std::string> Marking() const { return {"/bin/sh", "-c", "touch " + marker_}; }
  bool Ran() const {
    for (int i = 0; i < 50 && !fs::exists(marker_); ++i) ::usleep(10000);
    return fs::exists(marker_);
  }

  TempRoot root_;
  std::unique_ptr<platform::ServiceControl> control_ = platform::MakeLocalServiceControl();
  std::string services_ = platform::LocalServiceFolder();
  std::string elsewhere_ = root_ / "elsewhere";
  std::string marker_ = root_ / "ran";
};

// A link put in place of the services folder: install writes nothing where it points, uninstall removes
// nothing there.
TEST_F(LocalServiceFolderTest, ALinkForTheFolderIsNotFollowed) {
  fs::create_directory_symlink(elsewhere_, services_);
  EXPECT_NE(control_->Install(kName, "test", Marking()), 0);
  EXPECT_TRUE(fs::is_empty(elsewhere_));
  WriteWholeFile(elsewhere_ + "/" + kName + ".service", "theirs\n");
  EXPECT_NE(control_->Uninstall(kName), 0);
  EXPECT_EQ(ReadWholeFile(elsewhere_ + "/" + kName + ".service"), "theirs\n");
  EXPECT_NE(control_->Start(kName), 0);
  EXPECT_FALSE(Ran());
}

// A unit file that someone else could have written or changed is not run; the one install wrote is.
TEST_F(LocalServiceFolderTest, OnlyAUnitNobodyElseCouldChangeIsRun) {
  ASSERT_EQ(control_->Install(kName, "test", Marking()), 0);
  const std::string unit = services_ + "/" + kName + ".service";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"writable by the group", [&] { ::chmod(unit.c_str(), 0664); }},
      {"a second name of another file", [&] { fs::create_hard_link(unit, elsewhere_ + "/second"); }},
      {"a link", [&] {
         fs::rename(unit, elsewhere_ + "/unit");
         fs::create_symlink(elsewhere_ + "/unit", unit);
       }},
      {"a folder the group may write", [&] { ::chmod(services_.c_str(), 0775); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_NE(control_->Start(kName), 0);
    EXPECT_FALSE(Ran());
    // Back to what install leaves.
    ::chmod(services_.c_str(), 0755);
    fs::remove(unit);
    fs::remove(elsewhere_ + "/second");
    fs::remove(elsewhere_ + "/unit");
    ASSERT_EQ(control_->Install(kName, "test", Marking()), 0);
  }
  if (WhyNoOtherUser().empty()) {
    SCOPED_TRACE("another user's folder");
    ASSERT_EQ(::chown(services_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(control_->Start(kName), EPERM);
    EXPECT_EQ(control_->Install(kName, "test", Marking()), EPERM);
    EXPECT_FALSE(Ran());
    ASSERT_EQ(::chown(services_.c_str(), ::geteuid(), ::getegid()), 0);
  }
  EXPECT_EQ(control_->Start(kName), 0);
  EXPECT_TRUE(Ran());
  EXPECT_EQ(control_->Uninstall(kName), 0);
  EXPECT_EQ(control_->Query(kName).openError, platform::kErrorServiceDoesNotExist);
}

}  // namespace

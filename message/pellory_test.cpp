// pellory as a real child process on a fresh root folder: how it ends, and its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/system_helpers.h"
#include "message/form4.h"
#include "platform/child_process.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPellory = QB_PELLORY_PATH;

class PelloryProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { dataDir = root / "var/lib/Corvantis/Quenbrook"; }

  // Starts pellory with the test's root (QUENBROOK_ROOT is inherited) and waits until it holds its mutex.
  bool Start(platform::ChildProcess& child) {
    platform::SpawnRequest request;
    request.argv = {kPellory};
    int error = 0;
    if (!child.Start(request, &error)) return false;
    return WaitFor([] { return platform::NamedMutex::Exists(kPelloryMutex); }, 20s);
  }
  template <typename Condition>
  static bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  static bool Ended(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    return WaitFor([&] { return child.CheckEnded(); }, limit);
  }
  std::unique_ptr<platform::NamedMutex> HoldProcessorMutex() {
    int error = 0;
    auto mutex = platform::NamedMutex::Create(kProcessorMutex, &error);
    return error == 0 ? std::move(mutex) : nullptr;
  }

  TempRoot root;
  std::string dataDir;
};

TEST_F(PelloryProcessTest, HelpVersionAndBadArguments) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, "Usage: pellory", ""},
      {{"--version"}, 0, std::string("pellory ") + QB_VERSION + "\n", ""},
      {{"--bogus"}, 2, "", "pellory: unknown argument '--bogus'"},
      {{"--help", "extra"}, 2, "", "pellory: unknown argument '--help'"},
  };
  for (const auto& c : cases) {
    platform::SpawnRequest request;
    request.argv = {kPellory};
    request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    int code = -1, error = 0;
    ASSERT_TRUE(platform::RunAndCapture(request, 20000, out, err, code, &error));
    EXPECT_EQ(code, c.code) << c.args[0];
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
  // What the desktop program reads as the sibling's version.
  std::string own, version;
  GetFileVersionText(nullptr, own);
  GetFileVersionText(kPellory.c_str(), version);
  EXPECT_EQ(version, own);
}

// Without the processor it ends on its first tick, before any scan: the notice stays.
TEST_F(PelloryProcessTest, EndsAtOnceWithoutTheProcessor) {
  fs::create_directories(dataDir);
  WriteWholeFile(dataDir + "/waiting.msg", "not shown");
  platform::ChildProcess child;
  ASSERT_TRUE(Start(child));
  ASSERT_TRUE(Ended(child, 15s));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_FALSE(platform::NamedMutex::Exists(kPelloryMutex));
  EXPECT_TRUE(fs::exists(dataDir + "/waiting.msg"));
}

TEST_F(PelloryProcessTest, EndsWhenTheProcessorsLockGoes) {
  auto processor = HoldProcessorMutex();
  ASSERT_TRUE(processor);
  platform::ChildProcess child;
  ASSERT_TRUE(Start(child));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(child.CheckEnded());
  processor.reset();
  ASSERT_TRUE(Ended(child, 15s));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_FALSE(platform::NamedMutex::Exists(kPelloryMutex));
}

// The close notice, exactly as the desktop program writes it; a second start meanwhile ends silently.
TEST_F(PelloryProcessTest, EndsOnTheCloseNotice) {
  auto processor = HoldProcessorMutex();
  ASSERT_TRUE(processor);
  platform::ChildProcess child;
  ASSERT_TRUE(Start(child));

  platform::ChildProcess second;
  platform::SpawnRequest request;
  request.argv = {kPellory};
  int error = 0;
  ASSERT_TRUE(second.Start(request, &error));
  ASSERT_TRUE(Ended(second, 15s));
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_FALSE(child.CheckEnded());

  WriteWholeFile(dataDir + "/myclose.msg", "_PELLORY_CLOSE_");
  // At its next scan: within the scan interval and a tick.
  ASSERT_TRUE(Ended(child, 20s));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_FALSE(fs::exists(dataDir + "/myclose.msg"));
  EXPECT_FALSE(platform::NamedMutex::Exists(kPelloryMutex));
  // Its lines in the daily log carry the letter of an unnamed program.
  bool logged = false;
  for (const auto& entry : fs::directory_iterator(dataDir)) {
    if (entry.path().filename().string().rfind("xlog", 0) != 0) continue;
    logged = ReadWholeFile(entry.path()).find(" ? TForm4::Timer1Timer: ending, a close notice was found") !=
             std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace

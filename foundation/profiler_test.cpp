/*
 * Drives the timing classes with a hand-moved tick counter, so expected durations are exact rather
 * than dependent on the machine's speed. The fixture builds an environment whose Timer becomes the
 * process's statistics object and whose data folder receives the log. Tests advance the counter
 * inside a scope, then compare the log or the statistics file with literal text.
 */
#include "foundation/profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "foundation/com_scope.h"
#include "foundation/environ.h"
#include "platform/clock.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class Profiler : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTickSource([this] { return ticks_.load(); });
    env_ = std::make_unique<cENVIRON>(false, root_ / "bin/brindle", true);
    env_->DataDir = root_ / "data";
    fs::create_directories(env_->DataDir);
  }
  void TearDown() override {
    // The installed source captures the fixture, so it is replaced before the fixture goes away.
    platform::SetTickSource(nullptr);
    env_.reset();
  }
  // Everything the daily log holds now.
  std::string Log() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(env_->DataDir)) {
      if (e.path().filename().string().rfind("xlog", 0) == 0) all += ReadWholeFile(e.path().string());
    }
    return all;
  }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    // Advancing by one character would count overlapping matches too.
    for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  }

  TempRoot root_;
  std::unique_ptr<cENVIRON> env_;
  std::atomic<uint64_t> ticks_{5000};
};

TEST_F(Profiler, LogsOnlyScopesLongerThanTheThreshold) {
  {
    cPROFILER p("cSENDFILEOSTREL::updateDB", 0);
    ticks_ += 999;
  }
  {
    cPROFILER p("Exactly::Threshold", 0);
    // The comparison is strict: 1000 ms against the default of 1000 logs nothing, while 1001 does.
    ticks_ += 1000;
  }
  {
    cPROFILER p("TForm1::ReloadRecordList", 0);
    ticks_ += 1001;
  }
  {
    cPROFILER p("Tiny::Threshold", 1);
    ticks_ += 2;
  }
  EXPECT_EQ(Count("cSENDFILEOSTREL::updateDB"), 0u);
  EXPECT_EQ(Count("Exactly::Threshold"), 0u);
  EXPECT_EQ(Count("TForm1::ReloadRecordList elapsed 1.001 sec"), 1u);
  EXPECT_EQ(Count("Tiny::Threshold elapsed 0.002 sec"), 1u);
}

TEST_F(Profiler, StatisticsOnlyWithTheSwitchAndAcrossATickWrap) {
  TempRoot out;
  // The environment's statistics are the process's.
  cXTIMER* timer = &env_->Timer;
  timer->Folder = out.Path();
  timer->ProgramFile = "/opt/q/TaxSample.exe";
  ASSERT_EQ(cXTIMER::Process(), timer);
  {
    cPROFILER p("off", 0);
    ticks_ += 10;
  }
  env_->TimingStats = true;
  // The 5000 ms threshold keeps these scopes out of the log, but the table still gets them: 3
  // samples, 60 ms in total, 20.000 on average.
  for (uint32_t ms : {10u, 20u, 30u}) {
    cPROFILER p("cENVIRON::cENVIRON", 5000);
    ticks_ += ms;
  }
  // Five ticks short of the 32-bit wrap, so the next scope starts before it and ends after it.
  ticks_ = 0xFFFFFFFFull - 4;
  {
    cPROFILER p("wrap", 5000);
    ticks_ += 10;
  }
  {
    cPROFILER p("tab\there", 5000);
  }
  {
    cPROFILER p("tab here", 5000);
  }
  EXPECT_EQ(timer->FileName(), out.Path() + "/timerSample.txt");
  ticks_ = 0xFFFFFFFFull - 4 + 10 + 1234;
  ASSERT_TRUE(timer->WriteFile());
  const std::string file = ReadWholeFile(out.Path() + "/timerSample.txt");
  // Rows follow the map's byte order, and a tab sorts before a space. The two "tab here" rows stay
  // separate because the tab is replaced only in the output, not in the key. "off" is absent,
  // having ended before the switch was on.
  EXPECT_EQ(file,
            "cENVIRON::cENVIRON\t3\t60\t20.000\r\n"
            "tab here\t1\t0\t0.000\r\n"
            "tab here\t1\t0\t0.000\r\n"
            "wrap\t1\t10\t10.000\r\n"
            "Total count\t\t6\r\n"
            "Total elapsed\t\t" + std::to_string(static_cast<uint32_t>(0xFFFFFFFFull - 4 + 10 + 1234 - 5000)) +
                "\r\n");
  [[maybe_unused]] cCOINIT com;  // nothing to see; it only has to exist
}

TEST_F(Profiler, AnEmptyRunWritesTheTwoTotalLinesAndAMissingFolderIsNoFailure) {
  TempRoot out;
  {
    cXTIMER timer;
    timer.Folder = out.Path();
    timer.ProgramFile = "brindle";
    ticks_ += 42;
  }
  EXPECT_EQ(ReadWholeFile(out.Path() + "/timerbrindle.txt"), "Total count\t\t0\r\nTotal elapsed\t\t42\r\n");
  cXTIMER lost;
  // The folder does not exist, so the write in this timer's destructor fails too, without an
  // error.
  lost.Folder = out.Path() + "/missing";
  EXPECT_FALSE(lost.WriteFile());
}

}  // namespace

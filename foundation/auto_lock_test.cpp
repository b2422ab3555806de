/*
 * Checks nesting, early release, release on an exception and the report threshold of the scoped
 * lock. The fixture swaps the tick source for a counter that tests advance by hand, so durations
 * are exact without sleeping, and its hook gathers the reports for comparison.
 */
#include "foundation/auto_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

// Global because the hook is a plain function pointer and cannot capture the fixture.
std::vector<std::string> g_reports;
void Collect(const std::string& text) { g_reports.push_back(text); }

class AutoLock : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    platform::SetTickSource([this] { return ticks_.load(); });
    SetAutoLockReportHook(&Collect);
  }
  void TearDown() override {
    SetAutoLockReportHook(nullptr);
    // The installed lambda captures this, so it must be gone before ticks_ is destroyed.
    platform::SetTickSource(nullptr);
  }
  std::atomic<uint64_t> ticks_{1000};
};

// True when another thread can take the section right now.
bool FreeForOthers(cCRITICALSECTION& cs) {
  bool got = false;
  // The section is re-entrant, so a try on the owning thread would succeed and prove nothing.
  std::thread([&] {
    got = cs.TryEnter();
    if (got) cs.Leave();
  }).join();
  return got;
}

TEST_F(AutoLock, NullSectionLocksNothing) {
  { cAUTOLOCK lock(nullptr, "x"); }
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(AutoLock, ReentrantAndFreeOnlyAfterTheLastScope) {
  cCRITICALSECTION cs;
  {
    cAUTOLOCK outer(&cs, "outer");
    {
      cAUTOLOCK inner(&cs, "inner");
      EXPECT_FALSE(FreeForOthers(cs));
    }
    EXPECT_FALSE(FreeForOthers(cs));
  }
  EXPECT_TRUE(FreeForOthers(cs));
}

TEST_F(AutoLock, UnlockLeavesOnceAndAnExceptionStillLeaves) {
  cCRITICALSECTION cs;
  {
    cAUTOLOCK lock(&cs, "u");
    lock.Unlock();
    EXPECT_TRUE(FreeForOthers(cs));
    lock.Unlock();
  }
  EXPECT_TRUE(FreeForOthers(cs));
  try {
    cAUTOLOCK lock(&cs, "e");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(FreeForOthers(cs));
}

TEST_F(AutoLock, ReportsLongScopesFromTheirMaking) {
  cCRITICALSECTION cs;
  {
    cAUTOLOCK lock(&cs, "cLOGGER::NodeJsLog");
    ticks_ += 150;
  }
  {
    cAUTOLOCK lock(&cs, "short");
    ticks_ += 50;
  }
  {
    // The threshold is strict: 100 ms is not reported, leaving only the 150 ms scope.
    cAUTOLOCK lock(&cs, "exactly");
    ticks_ += 100;
  }
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "cAUTOLOCK/cLOGGER::NodeJsLog needed 0 ms for lock, elapsed 150 ms");
}

TEST_F(AutoLock, AWrappedCounterIsReported) {
  ticks_ = 0xFFFFFFF0ull;
  {
    cAUTOLOCK lock(nullptr, "wrap");
    // The sum 0x100000010 is kept as 0x10 in 32 bits, below the start; unsigned subtraction still
    // gives 32.
    ticks_ += 0x20;
  }
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "cAUTOLOCK/wrap needed 0 ms for lock, elapsed 32 ms");
}

}  // namespace

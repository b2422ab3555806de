#include "processor/watchdog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(ProcessorWatchdogDeathTest, EndsAProcessWhoseShutDownHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cMESSAGELOOP loop;
        StartProcessorWatchdog(loop, 100ms);
        // The loop quits at the watchdog's word, and then the shut-down hangs on a worker.
        loop.Run(1h, nullptr, [](const sLOOPMESSAGE&) { return true; });
        for (;;) std::this_thread::sleep_for(1h);
      },
      ::testing::ExitedWithCode(255), "");
}

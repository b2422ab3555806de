/*
 * Checks LocalDayNumber against one fixed date and against today's local date-time, whose days
 * count from 1899-12-30, 25569 days earlier.
 */
#include "processor/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/local_time.h"

TEST(DateTime, KnownDaysAndTodayAgree) {
  // 2000-03-01 at noon local time: the day after a leap day.
  std::tm local{};
  local.tm_year = 100;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  EXPECT_EQ(LocalDayNumber(std::mktime(&local)), 11017);

  // Reading the clock on both sides lets the test pass when midnight falls in between.
  const std::time_t before = std::time(nullptr);
  const double now = LocalDateTimeNow();
  const std::time_t after = std::time(nullptr);
  const double day = std::floor(now);
  EXPECT_TRUE(day == LocalDayNumber(before) + 25569 || day == LocalDayNumber(after) + 25569);
  EXPECT_GE(now - day, 0.0);
  EXPECT_LT(now - day, 1.0);
}

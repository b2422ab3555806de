// The rulers' limits, the line ruler's snap and the position label.
#include "desktop/editor/rulers.h"

#include <gtest/gtest.h>

namespace {

TEST(Rulers, LimitsSnapAndLabel) {
  EXPECT_EQ(ClampRuler(-5, 4, 100), 0);
  EXPECT_EQ(ClampRuler(99, 4, 100), 96);  // past the right edge: the page width minus its width
  EXPECT_EQ(ClampRuler(50, 4, 100), 50);
  EXPECT_EQ(SnapToLine(40, 17), 34);
  EXPECT_EQ(SnapToLine(34, 17), 34);
  EXPECT_EQ(RulerLabel(0, 0, 40, 10, 0), "...");
  EXPECT_EQ(RulerLabel(17, 0, 40, 10, 0), "...");
  EXPECT_EQ(RulerLabel(17, 7.5, 34, 15, 0), "3, 3");
  EXPECT_EQ(RulerLabel(17, 7.5, 0, 0, 10), "11, 1");
}

}  // namespace

// The status bar's panels and hint, and the idle close's countdown.
#include "desktop/mainwindow/status_panels.h"

#include <gtest/gtest.h>

namespace {

using C = ePANELCOLOR;

// Runs modes 0 to 3 with the processor both running and stopped, and 4 as a value outside the
// known modes. pellory is passed as not running, so the expected hints hold just the two
// automation lines and can be compared whole.
TEST(StatusPanels, EnableModesAndProcessorState) {
  struct Case {
    int enable;
    bool running;
    C collect, send;
    const char* hint;
  } cases[] = {
      {0, true, C::Red, C::Red, "Η αυτόματη συλλογή δεν είναι ενεργή\r\nΗ αυτόματη αποστολή δεν είναι ενεργή"},
      {0, false, C::Red, C::Red, "Η αυτόματη συλλογή δεν είναι ενεργή\r\nΗ αυτόματη αποστολή δεν είναι ενεργή"},
      {1, true, C::Green, C::Red, "Η αυτόματη συλλογή λειτουργεί\r\nΗ αυτόματη αποστολή δεν είναι ενεργή"},
      {1, false, C::Orange, C::Red, "Η αυτόματη συλλογή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη\r\nΗ αυτόματη αποστολή δεν είναι ενεργή"},
      {2, true, C::Green, C::Green, "Η αυτόματη συλλογή λειτουργεί\r\nΗ αυτόματη αποστολή λειτουργεί"},
      {2, false, C::Orange, C::Orange,
       "Η αυτόματη συλλογή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη\r\nΗ αυτόματη αποστολή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη"},
      {3, true, C::Red, C::Green, "Η αυτόματη συλλογή δεν είναι ενεργή\r\nΗ αυτόματη αποστολή λειτουργεί"},
      {3, false, C::Red, C::Orange, "Η αυτόματη συλλογή δεν είναι ενεργή\r\nΗ αυτόματη αποστολή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη"},
      {4, true, C::Red, C::Red, "Η αυτόματη συλλογή δεν είναι ενεργή\r\nΗ αυτόματη αποστολή δεν είναι ενεργή"},
  };
  for (const Case& c : cases) {
    // TCP is on in each case and must not affect the fields compared here.
    const sSTATUSPANELS p = ComputeStatusPanels(false, c.running, c.enable, true);
    EXPECT_EQ(p.collect, c.collect) << c.enable << " " << c.running;
    EXPECT_EQ(p.send, c.send) << c.enable << " " << c.running;
    EXPECT_EQ(p.service, c.running ? C::Green : C::Red);
    EXPECT_EQ(p.hint, c.hint);
  }
}

// Mode 0 keeps automation out of the way, so that msg and tcp depend only on the two running flags
// and the TCP setting.
TEST(StatusPanels, MessageProgramAndTcp) {
  const sSTATUSPANELS both = ComputeStatusPanels(true, true, 0, true);
  EXPECT_EQ(both.msg, C::Green);
  EXPECT_EQ(both.tcp, C::Green);
  // Only the start of the hint is compared: the message program's line comes first, and the
  // automation lines follow it.
  EXPECT_EQ(both.hint.rfind("Το πρόγραμμα μηνυμάτων λειτουργεί\r\n", 0), 0u);
  // The TCP panel needs both conditions, so each is taken away in turn: first the setting, then
  // the processor.
  EXPECT_EQ(ComputeStatusPanels(true, true, 0, false).tcp, C::Red);
  EXPECT_EQ(ComputeStatusPanels(false, false, 0, true).tcp, C::Red);
  EXPECT_EQ(ComputeStatusPanels(false, false, 0, true).msg, C::Red);
}

// Goes through the countdown at its edges with the default limit of 600000 ms. The text drops
// fractions of a second: 1000 ms after the start, 599000 ms remain and show as 599.
TEST(IdleClose, CountsDownFromTheLastInput) {
  cIDLECLOSE idle;
  EXPECT_EQ(idle.Tick(5000).text, "");  // the first tick starts the count
  EXPECT_EQ(idle.Tick(6000).text, "599 δευτ.");
  idle.Input(6000);
  EXPECT_EQ(idle.Tick(7000).text, "599 δευτ.");
  EXPECT_EQ(idle.Tick(6000 + 599000).text, "1 δευτ.");
  // Exactly at the limit the text reads 0 and the window stays open; closing takes one millisecond
  // more.
  EXPECT_EQ(idle.Tick(6000 + 600000).text, "0 δευτ.");
  EXPECT_FALSE(idle.Tick(6000 + 600000).close);
  // A press at 9:59 starts the ten minutes again.
  idle.Input(6000 + 599000);
  // Counted from the first press this would be 600001 ms and would close. Counted from the second
  // it is only 1001 ms.
  EXPECT_FALSE(idle.Tick(6000 + 600001).close);
  EXPECT_TRUE(idle.Tick(6000 + 599000 + 600001).close);
}

TEST(IdleClose, TickWrapCountsCorrectly) {
  cIDLECLOSE idle;
  // Input sets a start other than zero, so the next Tick already counts instead of starting the
  // count.
  const std::uint32_t before = 0xFFFFFFFFu - 1000;  // one second before the 32-bit tick wraps
  idle.Input(before);
  const cIDLECLOSE::sTICK after = idle.Tick(before + 2000);  // wrapped to 999
  EXPECT_FALSE(after.close);
  EXPECT_EQ(after.text, "598 δευτ.");
  // The limit also holds across the wrap: 600001 ms have passed, one more than allowed.
  EXPECT_TRUE(idle.Tick(before + 600001).close);
}

TEST(IdleClose, OffShowsNoLimitAndNeverCloses) {
  cIDLECLOSE idle;
  idle.Enabled = false;
  // Without this press the Tick below would be the first one and return an empty text instead of
  // the no-limit text.
  idle.Input(1);
  // Ten times the limit has passed, which would close the window if Enabled were true.
  const cIDLECLOSE::sTICK t = idle.Tick(1 + 10 * 600000);
  EXPECT_FALSE(t.close);
  EXPECT_EQ(t.text, "Χωρίς όριο");
}

}  // namespace

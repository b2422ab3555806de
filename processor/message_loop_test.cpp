/*
 * Runs real loops against a second thread: one posts messages, the other calls Quit. The vector
 * and the tick counter need no lock, because both callbacks run on the thread that called Run.
 */
#include "processor/message_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(MessageLoop, HandlesPostedMessagesInOrderAndTicksBetween) {
  cMESSAGELOOP loop;
  std::vector<unsigned> seen;
  int ticks = 0;
  bool closing = false;
  std::thread poster([&] {
    loop.Post(0x8000);
    loop.Post(0x8001, "status");
  });
  const int code = loop.Run(
      5ms,
      [&] {
        // Close once the poster's messages are in and a few ticks have passed.
        if (++ticks >= 3 && seen.size() == 2 && !closing) {
          // Later ticks may come before the close message is handled; the flag keeps it from being
          // posted twice.
          closing = true;
          loop.Post(0x0010);
        }
      },
      [&](const sLOOPMESSAGE& m) {
        seen.push_back(m.message);
        if (m.message == 0x8001) {
          EXPECT_EQ(m.text, "status");
        }
        return m.message != 0x0010;
      });
  poster.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, (std::vector<unsigned>{0x8000, 0x8001, 0x0010}));
  EXPECT_GE(ticks, 3);
}

TEST(MessageLoop, QuitFromAnotherThreadEndsWithItsCode) {
  cMESSAGELOOP loop;
  std::thread quitter([&] {
    std::this_thread::sleep_for(20ms);
    loop.Quit(-1);
  });
  // With an hour's interval, only the wake from Quit can end the wait soon.
  const int code = loop.Run(1h, nullptr, [](const sLOOPMESSAGE&) { return true; });
  quitter.join();
  EXPECT_EQ(code, -1);
}

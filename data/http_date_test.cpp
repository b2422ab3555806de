// The HTTP date of a Date header, and the HEAD request that reads it from a live server.
#include "data/http_date.h"

#include <gtest/gtest.h>

#include "data/http_client.h"
#include "foundation/calendar.h"
#include "tests/support/peer_process.h"

TEST(HttpDateToDateTime, ReadsOnlyTheFixedHttpForm) {
  const double expected = EncodeDate(2026, 12, 10) + EncodeTime(3, 18, 54, 0);
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"Thu, 10 Dec 2026 03:18:54 GMT", expected},
      {"  Thu, 10 Dec 2026 03:18:54 GMT  ", expected},
      {"Xyz, 10 Dec 2026 03:18:54 GMT", expected},              // the day name is not looked at
      {"Sun, 29 Feb 2032 23:59:59 GMT", EncodeDate(2032, 2, 29) + EncodeTime(23, 59, 59, 0)},
      {"Thu, 10 Dec 2026 03:18:54 UTC", 0},                     // zone other than GMT
      {"Thu, 10 dec 2026 03:18:54 GMT", 0},                     // month compared as written
      {"10 Dec 2026 03:18:54 GMT", 0},                          // no day name: the parts shift
      {"Thu, 31 Nov 2026 03:18:54 GMT", 0},                     // no such day
      {"Sat, 29 Feb 2025 10:00:00 GMT", 0},                     // not a leap year
      {"Thu, 10 Dec 2026 24:00:00 GMT", 0},                     // no such time
      {"Thu, 10 Dec 2026 03:18 GMT", 0},                        // a part missing
      {"Thursday, 10-Dec-26 03:18:54 GMT", 0},                  // the obsolete form
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(HttpDateToDateTime(c.text), c.value) << c.text;
}

TEST(HttpDateToDateTime, SystemTimePartsOfTheDate) {
  const platform::SystemTime t = DateTimeToSystemTime(HttpDateToDateTime("Thu, 10 Dec 2026 03:18:54 GMT"));
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 10);
  EXPECT_EQ(t.hour, 3);
  EXPECT_EQ(t.minute, 18);
  EXPECT_EQ(t.second, 54);
  EXPECT_EQ(t.milliseconds, 0);
  EXPECT_EQ(t.dayOfWeek, 0);
}

TEST(MakeHeadRequest, ReadsTheDateOfTheAnswerAndFailsWithoutOne) {
  PeerProcess peer("http_peer", {});
  ASSERT_GT(peer.Port(), 0) << peer.Output();
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
  iCINTERNET net;
  platform::SystemTime t;
  ASSERT_TRUE(net.MakeHeadRequest(base + "/date", t)) << net.ErrorText;
  EXPECT_EQ(platform::FormatSystemTime(t), "2026-12-10 03:18:54.000 UTC");
  // An answer without a Date header, and no answer at all.
  EXPECT_FALSE(net.MakeHeadRequest(base + "/ok", t));
  EXPECT_EQ(net.ErrorText.rfind("HttpQueryInfo error ", 0), 0u) << net.ErrorText;
  EXPECT_FALSE(net.MakeHeadRequest("http://127.0.0.1:1/date", t));
  EXPECT_NE(net.LastError, 0u);
}

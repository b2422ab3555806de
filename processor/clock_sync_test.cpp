// Clock synchronisation with a fake system clock: the real clock is never touched.
#include "processor/clock_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "data/http_client.h"
#include "data/settings.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Set returns the error chosen by the test. A refused attempt raises attempts but leaves now and
// set alone, so a test can tell a clock that was asked and refused from one that was never asked.
class cFAKECLOCK : public platform::SystemClock {
 public:
  platform::SystemTime Now() override { return now; }
  int Set(const platform::SystemTime& utc) override {
    ++attempts;
    if (error == 0) {
      set.push_back(utc);
      now = utc;
    }
    return error;
  }
  // This start value is logged as 2026-12-10 03:10:00.000 UTC; the third field does not appear in
  // that text.
  platform::SystemTime now{2026, 12, 0, 10, 3, 10, 0, 0};
  std::vector<platform::SystemTime> set;
  int attempts = 0;
  int error = 0;
};

// The last status line is searched from the end and the Date line forward from there. In the
// second case that skips the 301 block, and the lower-case "date: " of the HTTP/2 block still
// matches.
TEST(FinalResponseDate, TakesTheDateOfTheLastResponseBlock) {
  const struct {
    const char* output;
    bool found;
    const char* date;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nDate: Thu, 10 Dec 2026 03:18:54 GMT\r\n\r\n", true, "Thu, 10 Dec 2026 03:18:54 GMT"},
      {"HTTP/1.1 301 Moved\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nLocation: /x\r\n\r\n"
       "HTTP/2 200\r\nserver: x\r\ndate: Thu, 10 Dec 2026 03:18:54 GMT\r\n\r\n",
       true, "Thu, 10 Dec 2026 03:18:54 GMT"},
      // The final response has no Date: the redirect's Date is not used.
      {"HTTP/1.1 302 Found\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nHTTP/1.1 200 OK\r\nServer: x\r\n\r\n", false, ""},
      // A status line in lower case is no status line.
      {"http/1.1 200 OK\r\nDate: Thu, 10 Dec 2026 03:18:54 GMT\r\n", false, ""},
      {"Date: Thu, 10 Dec 2026 03:18:54 GMT\r\n", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string date;
    EXPECT_EQ(FinalResponseDate(c.output, date), c.found) << c.output;
    // FinalResponseDate leaves its output argument untouched when it returns false, so the text is
    // compared only after a find.
    if (c.found) {
      EXPECT_EQ(date, c.date);
    }
  }
}

// Sends ResetTimeFromKnownUrl down its curl branch with the fake_curl program in place of curl.
// The environment variable hands that program the path in canned, whose file CurlAnswers fills
// before each call.
class ClockSync : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<cENVIRON>(false, root / "bin/brindle", true);
    env->DataDir = root / "data";
    // Log() iterates over this folder and would throw if it did not exist, even in a test that has
    // logged nothing yet.
    fs::create_directories(env->DataDir);
    // MyGlobal is shared by the whole process; the full copy lets TearDown undo every setting a
    // test changes.
    saved = MyGlobal;
    MyGlobal.ProvUseCurl = true;
    MyGlobal.CurlExePath = std::string(QB_PEERS_DIR) + "/fake_curl";
    // The blanks around the address must be trimmed before the scheme check: untrimmed, the first
    // eight characters would be " https:/" and the call would be refused.
    MyGlobal.ParochosUrl = " https://provider.test/api ";
    canned = root / "curl_output.txt";
    ::setenv("QB_FAKE_CURL_OUTPUT", canned.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QB_FAKE_CURL_OUTPUT");
    MyGlobal = saved;
    // This runs while env is still alive, because the fixture's members are destroyed after
    // TearDown.
    cENVIRON::Install(nullptr);
  }
  // The temporary stream closes at the end of the statement, so the text is fully written before
  // the fake program is started. Each call replaces the previous answer.
  void CurlAnswers(const std::string& text) { std::ofstream(canned, std::ios::binary) << text; }
  std::string Log() {
    std::string log;
    for (const auto& f : fs::directory_iterator(env->DataDir)) log += ReadWholeFile(f.path().string());
    return log;
  }

  TempRoot root;
  std::unique_ptr<cENVIRON> env;
  cMYGLOBAL saved;
  std::string canned;
  cFAKECLOCK clock;
};

TEST_F(ClockSync, CurlPathSetsTheDateOfTheFinalResponseAndLogsOldAndNewTime) {
  CurlAnswers("HTTP/1.1 301 Moved Permanently\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nLocation: /api/\r\n\r\n"
              "HTTP/1.1 200 OK\r\ndate: Thu, 10 Dec 2026 03:18:54 GMT\r\n\r\n");
  ASSERT_TRUE(ResetTimeFromKnownUrl(clock)) << Log();
  // One entry, holding the December 2026 time, shows that the 301 response's date of 2024 was not
  // used as well.
  ASSERT_EQ(clock.set.size(), 1u);
  EXPECT_EQ(platform::FormatSystemTime(clock.set[0]), "2026-12-10 03:18:54.000 UTC");
  EXPECT_NE(Log().find("system clock changed from 2026-12-10 03:10:00.000 UTC to 2026-12-10 03:18:54.000 UTC"),
            std::string::npos)
      << Log();
}

// The first three answers have a Date line that HttpDateToDateTime turns into 0, which is logged:
// a wrong zone, a month in lower case, no weekday. The last two already fail in FinalResponseDate,
// which returns without a message.
TEST_F(ClockSync, AnswersWithoutAUsableDateSetNothing) {
  const struct {
    const char* output;
    const char* logged;  // nullptr: nothing logged
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nDate: Thu, 10 Dec 2026 03:18:54 UTC\r\n\r\n", "Unknown date/time Thu, 10 Dec 2026 03:18:54 UTC"},
      {"HTTP/1.1 200 OK\r\nDate: Thu, 10 dec 2026 03:18:54 GMT\r\n\r\n", "Unknown date/time Thu, 10 dec 2026"},
      {"HTTP/1.1 200 OK\r\nDate: 10 Dec 2026 03:18:54 GMT\r\n\r\n", "Unknown date/time 10 Dec 2026"},
      {"http/1.1 200 OK\r\nDate: Thu, 10 Dec 2026 03:18:54 GMT\r\n\r\n", nullptr},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", nullptr},
  };
  for (const auto& c : cases) {
    CurlAnswers(c.output);
    const std::string before = Log();
    EXPECT_FALSE(ResetTimeFromKnownUrl(clock)) << c.output;
    // Cutting off the earlier length leaves what this case added, provided the log grows at its
    // end.
    const std::string added = Log().substr(before.size());
    if (c.logged) {
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "") << c.output;
    }
  }
  EXPECT_EQ(clock.attempts, 0);
}

// The flag behind the single message lasts for the whole process and is not reset, so this test
// needs to be the first in its process to meet EPERM; otherwise its log would lack the line.
TEST_F(ClockSync, WithoutThePrivilegeItSaysOnceThatTheTimeServiceKeepsTheClock) {
  CurlAnswers("HTTP/1.1 200 OK\r\nDate: Thu, 10 Dec 2026 03:18:54 GMT\r\n\r\n");
  clock.error = EPERM;
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  // The flag silences the message, not the attempt: the second call asks the clock again.
  EXPECT_EQ(clock.attempts, 2);
  const std::string log = Log();
  const std::string line = "the clock is left to the system's time service";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  // Other errors are outside the once-only rule and are logged with their number.
  clock.error = EINVAL;
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  EXPECT_NE(Log().find("SetLocalTime() error " + std::to_string(EINVAL)), std::string::npos);
}

TEST_F(ClockSync, OnlyAVerifiedHttpsAnswerIsTrusted) {
  // No address: nothing is tried or logged.
  MyGlobal.ParochosUrl = "   ";
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  EXPECT_EQ(Log(), "");

  // A plain http answer cannot be verified.
  PeerProcess plain("http_peer", {});
  ASSERT_GT(plain.Port(), 0) << plain.Output();
  // The scheme check comes before the choice between the HTTP client and curl, so the plain server
  // is not asked.
  MyGlobal.ProvUseCurl = false;
  MyGlobal.ParochosUrl = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/date";
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  EXPECT_NE(Log().find("the clock is set only from an https answer"), std::string::npos) << Log();

  // A server whose certificate no authority vouches for: the request fails, the clock stays.
  std::string out, err;
  int exitCode = -1;
  platform::SpawnRequest req;
  req.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root / "key.pem", "-out",
              root / "cert.pem", "-days", "2", "-subj", "/CN=quenbrook test", "-addext", "subjectAltName=IP:127.0.0.1"};
  ASSERT_TRUE(platform::RunAndCapture(req, 60000, out, err, exitCode, nullptr) && exitCode == 0) << err;
  PeerProcess tls("http_peer", {"--tls", root / "cert.pem", root / "key.pem"});
  ASSERT_GT(tls.Port(), 0) << tls.Output();
  iCINTERNET::SetCertRelaxAllowed(true);  // even where relaxing is allowed, the clock step does not relax
  MyGlobal.ParochosUrl = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/date";
  EXPECT_FALSE(ResetTimeFromKnownUrl(clock));
  // The permission is static and would carry over into later tests. A failed EXPECT above does not
  // leave the test, so this line is still reached.
  iCINTERNET::SetCertRelaxAllowed(false);
  EXPECT_NE(Log().find("MakeHeadRequest() error 60"), std::string::npos) << Log();
  EXPECT_EQ(clock.attempts, 0);
}

}  // namespace

/*
 * Runs ExecuteCurl mainly against a fake curl that echoes its arguments and acts out a failure
 * chosen by the URL, then once against the real program and a local web server. The fake's echo
 * becomes the fetched output, so quoting and argument order can be checked from the result. The
 * header tests feed ReadHttpHeaderData with files written by hand and with dumps made through
 * ExecuteCurl. The wait and path tests change TAXEXEWAIT and PATH for the whole process and put
 * them in order again before they end.
 */
#include "data/curl_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "foundation/environ.h"
#include "platform/special_folders.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kFakeCurl = std::string(QB_PEERS_DIR) + "/fake_curl";

// Fixture for the tests that run commands; the check after each test also covers refused, failed
// and timed-out calls, so every way out of ExecuteCurl has to remove its two files.
class CurlRunnerTest : public ::testing::Test {
 protected:
  // No OUT or ERR file may stay behind in the temporary folder.
  void TearDown() override {
    // With an error code the iterator does not throw when the folder cannot be opened; the loop
    // then runs zero times.
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(platform::TempFolder(), ec)) {
      const std::string name = f.path().filename().string();
      // Only the first three letters count, so a file of such a name left by anything else in that
      // folder fails the test as well.
      EXPECT_TRUE(name.compare(0, 3, "OUT") != 0 && name.compare(0, 3, "ERR") != 0) << name;
    }
  }
  TempRoot root_;
};

}  // namespace

TEST_F(CurlRunnerTest, RunsCurlWithTheCommandLineAsGiven) {
  std::string out, err;
  ASSERT_TRUE(ExecuteCurl(kFakeCurl, " -s -S  -H \"Content-Type: application/json\"", "fake://ok", &out, &err, 0))
      << err;
  EXPECT_EQ(err, "");
  // The fake prints the URL and then one argument per line. The quoted header must arrive as one
  // argument without its quotes, and the doubled spaces must yield no empty arguments. The
  // comparison stops after "-o" because the temporary file name that follows differs from run to
  // run.
  const std::string prefix = "fetched fake://ok\n-s\n-S\n-H\nContent-Type: application/json\n-o\n";
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
  EXPECT_NE(out.find("\n--stderr\n"), std::string::npos);
}

TEST_F(CurlRunnerTest, UrlStaysOneArgument) {
  // A quote or a final backslash in the URL must not end its argument and pass the rest to curl as options.
  const std::string planted = root_ / "planted";
  for (const std::string& url : {"fake://x\" -o \"" + planted, std::string("fake://x\\"), std::string("fake://a\\\"b")}) {
    std::string out, err;
    ASSERT_TRUE(ExecuteCurl(kFakeCurl, "-s", url, &out, &err, 0)) << url << ": " << err;
    // The first output line must repeat the URL character for character, which shows that nothing
    // was dropped or left escaped.
    EXPECT_EQ(out.substr(0, out.find('\n')), "fetched " + url);
    EXPECT_FALSE(fs::exists(planted)) << url;
  }
}

TEST_F(CurlRunnerTest, Failures) {
  // The old text shows that a refused call still clears the output.
  std::string out = "stale", err;
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "", &out, &err, 0));
  EXPECT_EQ(err, "Empty post URL");
  EXPECT_EQ(out, "");
  // Both result pointers are required; a null one makes the call return false.
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://ok", nullptr, &err, 0));
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://ok", &out, nullptr, 0));

  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://error", &out, &err, 0));
  EXPECT_EQ(err, "curl: (6) Could not resolve host: x\n");
  // Anything on the error output fails the call, even a progress line.
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://progress", &out, &err, 0));
  EXPECT_EQ(err, "  % Total    % Received % Xferd  Average Speed\n");
  EXPECT_EQ(out, "");
  // The exit code is not looked at.
  EXPECT_TRUE(ExecuteCurl(kFakeCurl, "", "fake://exit7", &out, &err, 0));
  EXPECT_EQ(out.substr(0, 20), "fetched fake://exit7");

  // Output on curl's own standard error (outside its error file) fails the call too.
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://console", &out, &err, 0));
  EXPECT_EQ(err, "EXE error. console noise\n");

  // A URL curl would read as an option never reaches it.
  for (const std::string url : {"-K/etc/shadow", "--config=/tmp/x", "-"}) {
    // Covers a short option with its value attached, a long option and the bare dash.
    EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", url, &out, &err, 0)) << url;
    EXPECT_EQ(err, "Bad post URL: " + url);
  }

  const std::string missing = root_ / "no_curl_here";
  EXPECT_FALSE(ExecuteCurl(missing, "-s", "fake://ok", &out, &err, 0));
  // The command begins with the quoted program path, hence the double quote right after the single
  // one.
  EXPECT_EQ(err.substr(0, 26), "Could not start command '\"");
  EXPECT_NE(err.find("', error 2"), std::string::npos) << err;
}

TEST_F(CurlRunnerTest, WaitLimitEndsAHangingCurl) {
  std::string out, err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, "", "fake://hang", &out, &err, 2));  // seconds
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound proves that the limit counts in seconds: 2 units of 60 ms would end the call
  // after 120 ms. It lies a little under 2 s to allow for timer rounding, and the upper one leaves
  // room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(err, "ExecuteCurl timeout 110");
}

// A wait of 0 never means "no limit", whatever TAXEXEWAIT holds.
TEST(CurlWait, ZeroFallsBackToALimit) {
  // A positive wait wins over any environment value. Otherwise 0 is passed on while the variable
  // is unset or a positive number ("300"), and 120 replaces it where the variable is zero,
  // negative or no number. A negative wait is treated like 0.
  const struct {
    const char* env;  // null: not set
    int wait;
    int seconds;
  } cases[] = {{nullptr, 7, 7}, {"0", 7, 7},      {nullptr, 0, 0}, {"300", 0, 0},
               {"0", 0, 120},   {"abc", 0, 120}, {"-5", 0, 120},  {"abc", -1, 120}};
  for (const auto& c : cases) {
    // Every case sets or clears the variable itself, so no case inherits the value of the one
    // before.
    if (c.env) setenv("TAXEXEWAIT", c.env, 1);
    else unsetenv("TAXEXEWAIT");
    EXPECT_EQ(CurlWaitSeconds(c.wait), c.seconds) << (c.env ? c.env : "unset") << " " << c.wait;
  }
  unsetenv("TAXEXEWAIT");
}

TEST_F(CurlRunnerTest, CommandLineLengthLimit) {
  const std::string url = "fake://ok";
  const std::string temp = platform::TempFolder();
  const std::size_t fileName = temp.size() + 10;  // "/OUTXXXXXX"
  // Adds up the command line without its options: opening quote, program, quote and space (2), '
  // -o "' (5), output file, '" --stderr "' (12), error file, '" "' (3), URL, closing quote. A
  // change to the command's layout must be repeated here.
  const std::size_t fixed = 1 + kFakeCurl.size() + 2 + 5 + fileName + 12 + fileName + 3 + url.size() + 1;
  // Keeps 2047 - fixed from wrapping around as an unsigned number when the temporary folder or the
  // peer folder has a very long path.
  ASSERT_LT(fixed, 2040u);
  std::string out, err;
  // Blank options pad the command to exactly 2047 characters, the longest accepted; one more blank
  // makes 2048, which is refused with that length in the message.
  EXPECT_TRUE(ExecuteCurl(kFakeCurl, std::string(2047 - fixed, ' '), url, &out, &err, 0)) << err;
  EXPECT_FALSE(ExecuteCurl(kFakeCurl, std::string(2048 - fixed, ' '), url, &out, &err, 0));
  EXPECT_EQ(err, "Command line too big: 2048");
}

TEST_F(CurlRunnerTest, RealCurlAgainstTheWebStandIn) {
  PeerProcess web("http_peer", {});
  ASSERT_GT(web.Port(), 0);
  std::string curl;
  DefaultCurlExePath(curl);
  // Without a curl program on this machine the test stops here.
  ASSERT_FALSE(curl.empty());
  const std::string header = root_ / "answer.hdr";
  std::string out, err;
  const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());
  // -s keeps the progress meter off the error output, where it would fail the call, while -S still
  // lets real errors through. -L follows the redirect, and -D then dumps the headers of both
  // responses into one file.
  ASSERT_TRUE(ExecuteCurl(curl, " -s -S -L -D \"" + header + "\"", base + "/redirect", &out, &err, 0)) << err;
  EXPECT_EQ(out, "hello");
  std::string date;
  int retry = -1, status = -1;
  ASSERT_TRUE(ReadHttpHeaderData(header, &date, &retry, &status, &err));
  EXPECT_EQ(status, 200);  // the redirect's 302 came first
  EXPECT_EQ(retry, 0);

  // Relies on nothing listening on port 1; curl reports a refused connection as its error 7.
  EXPECT_FALSE(ExecuteCurl(curl, " -s -S", "http://127.0.0.1:1/none", &out, &err, 0));
  EXPECT_EQ(err.substr(0, 9), "curl: (7)") << err;
}

TEST(CurlHeaders, ReadsTheLastResponse) {
  TempRoot root;
  const std::string file = root / "h.txt";
  // The second response differs in letter case and has blanks around its date, so names must match
  // in any case and values must be trimmed.
  WriteWholeFile(file,
                 "HTTP/1.1 301 Moved Permanently\r\nDate: Fri, 11 Dec 2026 08:00:00 GMT\r\nRepeatPostAfter: 5\r\n\r\n"
                 "HTTP/2 200\r\ndate:   Sat, 12 Dec 2026 09:00:00 GMT  \r\nREPEATPOSTAFTER: 30\r\nX: y\r\n\r\n");
  std::string date, err;
  int retry = 0, status = 0;
  ASSERT_TRUE(ReadHttpHeaderData(file, &date, &retry, &status, &err));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(date, "Sat, 12 Dec 2026 09:00:00 GMT");
  EXPECT_EQ(retry, 30);

  // The variables still hold 200, 30 and a date from the read above, so this also shows that
  // unusable values overwrite old results: "abc" and "3x" both give 0, not a partial number. The
  // error pointer may be null here.
  WriteWholeFile(file, "HTTP/1.1 abc\r\nRepeatPostAfter: 3x\r\nDate:\r\n");
  ASSERT_TRUE(ReadHttpHeaderData(file, &date, &retry, &status, nullptr));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(date, "");  // a "Date:" line with no value is not a date line

  // Values that no failed read would leave by chance, to show that all three results are cleared.
  date = "x";
  retry = status = 9;
  EXPECT_FALSE(ReadHttpHeaderData(root / "missing.txt", &date, &retry, &status, &err));
  EXPECT_EQ(err, "File does not open " + (root / "missing.txt"));
  EXPECT_EQ(date, "");
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(status, 0);
}

TEST(CurlHeaders, FakeCurlHeaderDump) {
  TempRoot root;
  std::string out, err, date;
  int status = 0, retry = 0;
  const std::string header = root / "dump.hdr";
  ASSERT_TRUE(ExecuteCurl(kFakeCurl, "-D \"" + header + "\"", "fake://headers", &out, &err, 0)) << err;
  ASSERT_TRUE(ReadHttpHeaderData(header, &date, &retry, &status, &err));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(retry, 30);
  EXPECT_EQ(date, "Sat, 12 Dec 2026 09:00:00 GMT");
}

TEST(CurlPath, FoundOnPathOrLeftEmpty) {
  TempRoot root;
  cENVIRON env(false, root / "bin/brindle", true);
  env.DataDir = root / "data";
  fs::create_directories(env.DataDir);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "curl");  // a folder named curl on PATH is no program
  fs::copy_file(kFakeCurl, root / "bin/curl");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  // "/" binds tighter than "+", so this is "<root>:<root>/bin". The search meets the folder named
  // curl first and must go on to the real file.
  setenv("PATH", (root.Path() + ":" + root / "bin").c_str(), 1);
  std::string curl;
  DefaultCurlExePath(curl);
  EXPECT_EQ(curl, root / "bin/curl");
  // A path already given is kept without a search, although a curl is on PATH at this point.
  std::string given = "/opt/curl";
  DefaultCurlExePath(given);
  EXPECT_EQ(given, "/opt/curl");

  // Now PATH offers only the folder named curl, so the search has to come back with nothing.
  setenv("PATH", root.Path().c_str(), 1);
  std::string none;
  DefaultCurlExePath(none);
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(none, "");
  std::string log;
  // Joins every file in the data folder, so the test does not depend on the log's file name.
  for (const auto& f : fs::directory_iterator(env.DataDir)) log += ReadWholeFile(f.path().string());
  EXPECT_NE(log.find("The curl program was not found on PATH nor in the program folder"), std::string::npos) << log;
}

#include "transmission/provider_token.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/temp_root.h"

namespace {

// Runs with a fixed time zone (Athens rules written out, so no zone files are needed).
class AthensTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

}  // namespace

TEST_F(AthensTime, ParseUtcTimeReadsTheProviderTimesAsLocalTime) {
  struct Case {
    const char* text;
    const char* local;  // "" for 0
  } cases[] = {
      {"2024-01-15T10:20:30Z", "2024-01-15 12:20:30"},        // winter: UTC+2
      {"2024-07-15T10:20:30Z", "2024-07-15 13:20:30"},        // summer: UTC+3
      {"2024-12-31T23:30:00Z", "2025-01-01 01:30:00"},        // across the year
      {"2024-07-15T10:20:30.4672999Z", "2024-07-15 13:20:30"},
      {"2024-07-15T10:20:30,5Z", "2024-07-15 13:20:30"},      // comma point, half to even
      {"2024-07-15T10:20:31.5Z", "2024-07-15 13:20:32"},
      {"2024-07-15T10:20:59.6Z", "2024-07-15 13:20:59"},      // rounds to 60, held at 59
      {"2024-07-15T10:20", "2024-07-15 13:20:00"},             // missing seconds are 0
      {"2024-02-29T00:00:00Z", "2024-02-29 02:00:00"},
      {"2023-02-29T00:00:00Z", ""},                            // no such day
      {"2024-13-01T00:00:00Z", ""},
      {"2024-01-01T24:00:00Z", ""},
      {"", ""},
      {"null", ""},
      {"not a time", ""},
  };
  for (const Case& c : cases) {
    const tDATETIME value = ParseUtcTime(c.text);
    if (*c.local == '\0') EXPECT_EQ(value, 0) << c.text;
    else EXPECT_EQ(FormatDateTime(value), c.local) << c.text;
  }
}

TEST(JoinUrl, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://p.test/api", "/api/send", "https://p.test/api/api/send"},
      {"https://p.test/api/", "/api/send", "https://p.test/api/api/send"},
      {"https://p.test/api", "api/send", "https://p.test/api/api/send"},
      {"https://p.test/api/", "api/send", "https://p.test/api/api/send"},
      {"", "/api/account/loginToSubscription", "api/account/loginToSubscription"},
      {"https://p.test", "", "https://p.test/"},
      {"https://p.test/", "//x", "https://p.test//x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinUrl(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(TokenExpiry, ExpiredFromOneMinuteBeforeTheStatedExpiry) {
  const tDATETIME expiry = EncodeLocalDateTime(2030, 6, 1, 12, 0, 0);
  const double second = 1.0 / 86400;
  struct Case {
    int offset;  // seconds from the expiry
    bool expired;
  } cases[] = {{-3600, false}, {-61, false}, {-60, true}, {-30, true}, {0, true}, {30, true}, {60, true}};
  cPAROCHOS_TOKEN token;
  token.jwtExpiration = expiry;
  token.jwtRefreshTokenExpiration = expiry;
  for (const Case& c : cases) {
    SetProviderClock([&] { return expiry + c.offset * second; });
    EXPECT_EQ(token.TokenExpired(), c.expired) << c.offset;
    EXPECT_EQ(token.RefreshExpired(), c.expired) << c.offset;
  }
  token.jwtExpiration = 0;  // no expiry is no token
  SetProviderClock([] { return 1.0; });
  EXPECT_TRUE(token.TokenExpired());
  SetProviderClock(nullptr);
}

TEST(TokenAnswer, ReadAnswerTakesKnownMembersAndKeepsTheRest) {
  TempRoot root;
  cPAROCHOS_TOKEN token;
  token.jwtRefreshToken = "old-refresh";
  token.url1 = "https://old.test";
  token.ReadAnswer(R"({"jwt":"a\"b","jwtExpiration":"2030-06-01T12:00:00Z","other":1,"url1":null})");
  EXPECT_EQ(token.jwt, "a\"b");
  EXPECT_NE(token.jwtExpiration, 0);
  EXPECT_EQ(token.jwtRefreshToken, "old-refresh");
  EXPECT_EQ(token.url1, "");  // null reads as empty
  token.ReadAnswer("{\"jwt\":");  // unreadable: nothing changes
  EXPECT_EQ(token.jwt, "a\"b");
  token.ReadAnswer(R"({"jwtExpiration":"garbage"})");
  EXPECT_EQ(token.jwtExpiration, 0);
}

TEST(SaveJsonInFile, WritesTheTextForItsOwnerOnly) {
  TempRoot root;
  const std::string file = root / "body.json";
  ASSERT_TRUE(SaveJsonInFile(file, "{\"password\":\"x\"}"));
  EXPECT_EQ(ReadWholeFile(file), "{\"password\":\"x\"}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_TRUE(SaveJsonInFile(file, "{}"));
  EXPECT_EQ(ReadWholeFile(file), "{}");
  EXPECT_FALSE(SaveJsonInFile(root / "missing/folder/x.json", "{}"));
}

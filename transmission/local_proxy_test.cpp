// The local proxy's settings file and its failures before the server starts.
#include "transmission/local_proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "data/settings.h"
#include "tests/support/records_db.h"
#include "transmission/provider_test_peer.h"

namespace fs = std::filesystem;

namespace {

class LocalProxyControlTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    saved = MyGlobal;
    web = LocalProxyWebDir();
    fs::create_directories(web);
  }
  void TearDown() override {
    MyGlobal = saved;
    RecordsDbTest::TearDown();
  }
  cMYGLOBAL saved;
  std::string web;
};

// The Curl keys are written; other sections and keys of the file stay as they were.
TEST_F(LocalProxyControlTest, SettingsFileKeepsWhatItDoesNotOwn) {
  std::ofstream(web + "/myproxy.ini") << "[Proxy]\r\nTarget=platform\r\n[Curl]\r\nSSL_VERIFYHOST=true\r\nTIMEOUT=30\r\n";
  MyGlobal.SslVerifyHost = false;
  MyGlobal.SslVerifyPeer = true;
  MyGlobal.MyProxyPath = "/var/log/proxy";
  ASSERT_TRUE(PrepareWebIni());
  EXPECT_EQ(provider_test::AllFilesText(web),
            "[Proxy]\r\nTarget=platform\r\n[Curl]\r\nSSL_VERIFYHOST=false\r\nTIMEOUT=30\r\nCAINFO=\"" + web +
                "/curl-ca-bundle.crt\"\r\nSSL_VERIFYPEER=true\r\nMYPROXY_LOGPATH=\"/var/log/proxy\"\r\n");
  EXPECT_EQ(fs::status(web + "/myproxy.ini").permissions() & fs::perms::others_all, fs::perms::none);
}

// The installation's group may write the web folder: a link planted at the settings file's name is refused,
// stays a link (its target's text is never copied into a file the group reads), and its target is untouched.
TEST_F(LocalProxyControlTest, SettingsFileRefusesAPlantedLink) {
  const std::string secret = *root / "secret.ini";
  std::ofstream(secret) << "[Secret]\r\nKey=1\r\n";
  fs::create_symlink(secret, web + "/myproxy.ini");
  EXPECT_FALSE(PrepareWebIni());
  EXPECT_TRUE(fs::is_symlink(web + "/myproxy.ini"));
  EXPECT_EQ(ReadWholeFile(secret), "[Secret]\r\nKey=1\r\n");
}

// Before the server starts: a missing PHP touches nothing; a missing proxy script leaves the lock file
// closed and names the script.
TEST_F(LocalProxyControlTest, FailuresBeforeTheServerStarts) {
  cPROXYRUN run;
  MyGlobal.PhpExePath = *root / "no/php";
  EXPECT_FALSE(StartLocalProxy(run));
  EXPECT_EQ(boxes.back(), "Δεν έχει ορισθεί (σωστά) εκτελέσιμο PHP.");
  EXPECT_FALSE(fs::exists(web + "/myproxy.lock"));

  MyGlobal.PhpExePath = "/bin/true";  // any program: it is never started
  EXPECT_FALSE(StartLocalProxy(run));
  EXPECT_EQ(boxes.back(), "Δεν βρέθηκε το αρχείο: " + web + "/myproxy.php");
  EXPECT_TRUE(fs::exists(web + "/myproxy.lock"));
  EXPECT_TRUE(fs::exists(web + "/myproxy.ini"));
  EXPECT_FALSE(run.Running());
  EXPECT_EQ(run.lockFd, -1);
}

}  // namespace

// The local proxy's settings file and its failures before the server starts.
#include "transmission/local_proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "data/settings.h"
#include "foundation/environ.h"
#include "tests/support/records_db.h"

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
    ::chmod(web.c_str(), 0755);
    ini = LocalProxyIniPath();
    fs::create_directories(fs::path(ini).parent_path());
  }
  void TearDown() override {
    MyGlobal = saved;
    RecordsDbTest::TearDown();
  }
  cMYGLOBAL saved;
  std::string web;
  std::string ini;
};

// The Curl keys are written; other sections and keys of the file stay as they were.
TEST_F(LocalProxyControlTest, SettingsFileKeepsWhatItDoesNotOwn) {
  std::ofstream(ini) << "[Proxy]\r\nTarget=platform\r\n[Curl]\r\nSSL_VERIFYHOST=true\r\nTIMEOUT=30\r\n";
  MyGlobal.SslVerifyHost = false;
  MyGlobal.SslVerifyPeer = true;
  MyGlobal.MyProxyPath = "/var/log/proxy";
  ASSERT_TRUE(PrepareWebIni());
  EXPECT_EQ(ReadWholeFile(ini),
            "[Proxy]\r\nTarget=platform\r\n[Curl]\r\nSSL_VERIFYHOST=false\r\nTIMEOUT=30\r\nCAINFO=\"" + web +
                "/curl-ca-bundle.crt\"\r\nSSL_VERIFYPEER=true\r\nMYPROXY_LOGPATH=\"/var/log/proxy\"\r\n");
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::others_all, fs::perms::none);
  EXPECT_FALSE(fs::exists(web + "/myproxy.ini")) << "nothing is written beside the pages";
}

// The installation's group may write the run folder: a link planted at the settings file's name is refused,
// stays a link (its target's text is never copied into a file the group reads), and its target is untouched.
TEST_F(LocalProxyControlTest, SettingsFileRefusesAPlantedLink) {
  const std::string secret = *root / "secret.ini";
  std::ofstream(secret) << "[Secret]\r\nKey=1\r\n";
  fs::create_symlink(secret, ini);
  EXPECT_FALSE(PrepareWebIni());
  EXPECT_TRUE(fs::is_symlink(ini));
  EXPECT_EQ(ReadWholeFile(secret), "[Secret]\r\nKey=1\r\n");
}

// Before the server starts: a missing PHP touches nothing; a missing proxy script leaves the lock file
// closed and names the script.
TEST_F(LocalProxyControlTest, FailuresBeforeTheServerStarts) {
  cPROXYRUN run;
  MyGlobal.PhpExePath = *root / "no/php";
  EXPECT_FALSE(StartLocalProxy(run));
  EXPECT_EQ(boxes.back(), "Δεν έχει ορισθεί (σωστά) εκτελέσιμο PHP.");
  EXPECT_FALSE(fs::exists(fs::path(ini).parent_path() / "myproxy.lock"));

  MyGlobal.PhpExePath = "/bin/true";  // any program: it is never started
  EXPECT_FALSE(StartLocalProxy(run));
  EXPECT_EQ(boxes.back(), "Δεν βρέθηκε το αρχείο: " + web + "/myproxy.php");
  EXPECT_TRUE(fs::exists(fs::path(ini).parent_path() / "myproxy.lock"));
  EXPECT_TRUE(fs::exists(ini));
  EXPECT_FALSE(run.Running());
  EXPECT_EQ(run.lockFd, -1);
}

// PHP runs the pages with the rights of whoever starts the proxy (root's processor, a desktop user): a web
// folder or page that others may change is not served, and nothing is started or written.
TEST_F(LocalProxyControlTest, AFolderOthersMayChangeIsNotServed) {
  MyGlobal.PhpExePath = "/bin/true";  // any program: it is never started
  // A program folder of this test's own; below a folder only root enters, nothing could be changed by others.
  const std::string savedInstall = Env().InstallDir;
  ::chmod(root->Path().c_str(), 0755);
  Env().InstallDir = *root / "opt";
  const std::string web = LocalProxyWebDir();
  fs::create_directories(web);
  ::chmod(Env().InstallDir.c_str(), 0755);
  ::chmod(web.c_str(), 0755);
  WriteWholeFile(web + "/myproxy.php", "<?php");
  WriteWholeFile(web + "/ready.php", "<?php echo 'OK';");
  struct Case {
    const char* what;
    std::function<void()> make, undo;
    const char* refusal;
  } cases[] = {
      {"the folder is group-writable",
       [&] {
         // Root's own group counts as root: an installation's group of no account of the machine.
         if (::geteuid() == 0) ::chown(web.c_str(), static_cast<uid_t>(-1), 47047);
         ::chmod(web.c_str(), 0775);
       },
       [&] { ::chmod(web.c_str(), 0755); },
       "/web can be changed by the group"},
      {"a page is writable by every user", [&] { ::chmod((web + "/ready.php").c_str(), 0666); },
       [&] { ::chmod((web + "/ready.php").c_str(), 0644); }, "/web/ready.php can be changed by every user"},
      {"a page is a link", [&] { fs::create_symlink(*root / "evil.php", web + "/evil.php"); },
       [&] { fs::remove(web + "/evil.php"); }, "/web/evil.php is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    cPROXYRUN run;
    EXPECT_FALSE(StartLocalProxy(run));
    c.undo();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind("Ο τοπικός proxy δεν εξυπηρετεί τον φάκελο " + web + ", ", 0), 0u) << boxes.back();
    EXPECT_NE(boxes.back().find(c.refusal), std::string::npos) << boxes.back();
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(fs::exists(ini));
  }
  Env().InstallDir = savedInstall;
}

}  // namespace

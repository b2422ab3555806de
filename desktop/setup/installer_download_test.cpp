// The installer's address and file, the offer's three answers and the download through the HTTP client
// and through the curl program, against the update service's stand-in.
#include "desktop/setup/installer_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "data/curl_runner.h"
#include "data/settings.h"
#include "desktop/setup/setup_test_support.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/records_db.h"

namespace {

TEST(InstallerNames, AddressAndFileOfAVersion) {
  EXPECT_EQ(InstallerUrl("www.corvantis.example", "2.1.0.7"),
            "https://www.corvantis.example/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=2.1.0.7");
  EXPECT_EQ(InstallerUrl("http://127.0.0.1:8080", "3"),
            "http://127.0.0.1:8080/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=3");
  EXPECT_EQ(InstallerFileName("/home/ann", "2.1.0.7"), "/home/ann/Downloads/QuenbrookSetup2.1.0.7.deb");
  // A home path that ends in a slash must not give a doubled separator.
  EXPECT_EQ(InstallerFileName("/home/ann/", "2.1.0.7"), "/home/ann/Downloads/QuenbrookSetup2.1.0.7.deb");
  // The table tries both sides of the length limit (40 digits pass, 41 do not) and the
  // first-character rule ("v1.0" fails on its letter). The refused texts would each do harm
  // further on: "../" moves the file, "&" adds a query parameter and a line break would split a
  // request header.
  struct sCASE {
    std::string text;
    bool plain;
  } const cases[] = {{"2.0.3.17", true},        {"10.1-rc_2", true},         {"", false},
                     {"../../etc/x", false},    {"1.0/../../x", false},      {"1 2", false},
                     {"1&f=x", false},          {"v1.0", false},             {std::string(40, '1'), true},
                     {std::string(41, '1'), false}, {"1.0\r\nHost: x", false}};
  for (const sCASE& c : cases) EXPECT_EQ(IsPlainVersionText(c.text), c.plain) << c.text;
}

// Points both ends of a download at the test's own ground: HOME moves below the temporary root, so
// the Downloads folder is created there, and the update host becomes the local peer. The hooks
// record what DownloadInstaller reports, so that each test can compare it afterwards.
class InstallerDownload : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    env->Version = "2.1.0.5";
    // getenv gives null when HOME is not set, and a std::string must not be built from null.
    const char* home = std::getenv("HOME");
    savedHome = home ? home : "";
    setenv("HOME", (*root / "home").c_str(), 1);
    ASSERT_TRUE(peer.Up());
    MyGlobal.UpdateHost = peer.Base();
    hooks.progress = [this](int64_t bytes) { progress.push_back(bytes); };
    hooks.setClipboard = [this](const std::string& text) { clipboard = text; };
  }
  void TearDown() override {
    setenv("HOME", savedHome.c_str(), 1);
    SetupTest::TearDown();
  }
  // The version in this name must stay the one that the tests offer, 2.2.0.1.
  std::string File() const { return *root / "home/Downloads/QuenbrookSetup2.2.0.1.deb"; }
  std::string savedHome;
  cUPDATEPEER peer;
  sINSTALLERHOOKS hooks;
  std::vector<int64_t> progress;
  std::string clipboard;
};

TEST_F(InstallerDownload, NoPutsTheAddressOnTheClipboardAndCancelDoesNothing) {
  prompts.answers = {IDNO};
  EXPECT_FALSE(DownloadInstaller("2.2.0.1", hooks));
  EXPECT_EQ(clipboard, peer.Base() + "/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=2.2.0.1");
  ASSERT_EQ(prompts.boxes.size(), 1u);
  // rfind with position 0 tests for a prefix: it gives 0 only when the box begins with this text.
  // The installed version comes from env->Version, set in SetUp.
  EXPECT_EQ(prompts.boxes[0].rfind("Έχετε την έκδοση 2.1.0.5. Υπάρχει νεότερη έκδοση: 2.2.0.1\r\n", 0), 0u);
  EXPECT_NE(prompts.boxes[0].find("[ OXI, μόνο αντιγραφή της URL στο πρόχειρο ]\r\n[ ΑΚΥΡΟ ]"), std::string::npos);
  clipboard.clear();
  prompts.answers = {IDCANCEL};
  EXPECT_FALSE(DownloadInstaller("2.2.0.1", hooks));
  EXPECT_TRUE(clipboard.empty());
  // This count covers both offers above: neither No nor Cancel may send a request.
  EXPECT_EQ(peer.Count(), 0);
  // A version text that would leave the Downloads folder is not even offered.
  prompts.boxes.clear();
  EXPECT_FALSE(DownloadInstaller("../../.bashrc", hooks));
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Δεν διαβάστηκε η απάντηση για την έκδοση: ../../.bashrc"});
}

TEST_F(InstallerDownload, TheHttpClientCountsTheBytesIntoTheDownloadsFolder) {
  MyGlobal.MetaUseCurl = false;
  std::string package(5000, '\0');
  // The values run from 1 to 250 and repeat after 250 bytes, for example 1, 8, 15 for the first
  // three. Bytes above 127 are among them, so a download that treated the package as text would
  // show in the comparison.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(1 + (i * 7) % 250);  // no zero byte: the control request takes text
  peer.Answer(package);
  prompts.answers = {IDYES};
  std::string file;
  ASSERT_TRUE(DownloadInstaller("2.2.0.1", hooks, &file));
  EXPECT_EQ(file, File());
  EXPECT_EQ(ReadWholeFile(file), package);
  EXPECT_EQ(peer.Last(), "/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=2.2.0.1");
  ASSERT_FALSE(progress.empty());
  // How many times progress is called is left open; only the last count must be the whole size.
  EXPECT_EQ(progress.back(), 5000);
  // The first box is the offer, the second the instructions with the install command.
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_NE(prompts.boxes[1].find("sudo apt install \"" + file + "\""), std::string::npos) << prompts.boxes[1];
  // The service's error page is refused and leaves nothing behind.
  std::filesystem::remove(file);
  // The successful download's file was removed just before, so the existence check at the end
  // speaks for this failed request alone.
  peer.Answer("not found", 404);
  prompts.boxes.clear();
  prompts.answers = {IDYES};
  EXPECT_FALSE(DownloadInstaller("2.2.0.1", hooks));
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].rfind("Σφάλμα στο άνοιγμα του " + peer.Base() + "/myweb/lumenfix.php?f=getinstall", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(InstallerDownload, TheCurlProgramDownloadsAndAnErrorStatusIsNoInstaller) {
  MyGlobal.MetaUseCurl = true;
  // With no curl path the Yes answer must end in the message, before a request reaches the peer.
  MyGlobal.CurlExePath.clear();
  prompts.answers = {IDYES};
  EXPECT_FALSE(DownloadInstaller("2.2.0.1", hooks));
  EXPECT_EQ(prompts.boxes.back(), "Το εκτελέσιμο curl δεν έχει καθορισθεί (σωστά)!");
  EXPECT_EQ(peer.Count(), 0);
  DefaultCurlExePath(MyGlobal.CurlExePath);
  // Without a curl program on the machine the rest cannot run, so the test is skipped rather than
  // failed.
  if (MyGlobal.CurlExePath.empty()) GTEST_SKIP() << "no curl program";
  peer.Answer("package bytes");
  prompts.answers = {IDYES};
  ASSERT_TRUE(DownloadInstaller("2.2.0.1", hooks));
  EXPECT_EQ(ReadWholeFile(File()), "package bytes");
  // The package of the successful download still lies under the same name here. The last check
  // therefore asks for more than an unwritten error page: after a failure no earlier file may
  // remain there to be taken for the new installer.
  peer.Answer("<html>gone</html>", 404);
  prompts.boxes.clear();
  prompts.answers = {IDYES};
  EXPECT_FALSE(DownloadInstaller("2.2.0.1", hooks));
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].rfind("curl error: ", 0), 0u) << prompts.boxes[1];
  EXPECT_FALSE(std::filesystem::exists(File()));
}

}  // namespace

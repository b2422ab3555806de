/*
 * Tests the settings document, the printer profile's text form and the locked integer. The fixture
 * gives each settings test an environment inside a temporary folder, and the test writes the
 * settings file, or leaves it out, before it constructs cPARAM2. The profile and integer tests
 * work on plain objects and need no environment.
 */
#include "foundation/companion_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/environ.h"
#include "tests/support/temp_root.h"

namespace {

class CompanionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<cENVIRON>(false, root_ / "bin/brindle", true);
    // Must come before a cPARAM2 is built, because its constructor takes the path from Env() at
    // that moment.
    env_->SettingsFile = root_ / "maker/dunmark.xml";
  }
  // Declared before env_ and so destroyed after it: the environment is gone before its folder
  // goes.
  TempRoot root_;
  std::unique_ptr<cENVIRON> env_;
};

TEST_F(CompanionSettingsTest, AddsOnlyMissingFolderSettings) {
  // The file holds only ClientSaveDir, with a value of its own, so both an overwritten setting and
  // a missed addition would show.
  WriteWholeFile(env_->SettingsFile,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dunmark><ClientSaveDir>D:\\Αποθήκη</ClientSaveDir>"
                 "</Dunmark>");
  cPARAM2 param;
  ASSERT_TRUE(param.Root) << param.ErrorText;
  EXPECT_EQ(XmlChildText(param.Root, "ClientSaveDir"), "D:\\Αποθήκη");
  EXPECT_EQ(XmlChildText(param.Root, "FirstTempDir"), env_->PsTempDir);
  // Keeps the comparison above meaningful, which two empty strings would also satisfy.
  EXPECT_FALSE(env_->PsTempDir.empty());
  // Additions stay in memory until a caller saves.
  EXPECT_EQ(ReadWholeFile(env_->SettingsFile).find("FirstTempDir"), std::string::npos);
}

TEST_F(CompanionSettingsTest, MissingFileGetsBothBrokenFileNeither) {
  // SetUp writes no settings file, so this is the missing-file case.
  cPARAM2 fresh;
  ASSERT_TRUE(fresh.Root);
  EXPECT_EQ(XmlChildText(fresh.Root, "FirstTempDir"), env_->PsTempDir);
  EXPECT_EQ(XmlChildText(fresh.Root, "ClientSaveDir"), env_->ClientSaveDir);

  // The closing tag does not match the open element, so parsing fails as a whole.
  WriteWholeFile(env_->SettingsFile, "<Dunmark><unclosed></Dunmark>");
  cPARAM2 broken;
  EXPECT_FALSE(broken.Root);
  EXPECT_FALSE(broken.ErrorText.empty());

  // Well-formed XML this time, refused because its root element is not "Dunmark".
  WriteWholeFile(env_->SettingsFile, "<Other/>");
  cPARAM2 wrongRoot;
  EXPECT_FALSE(wrongRoot.Root);
}

TEST(PrinterProfile, DefaultLinesInTheirOrder) {
  const std::vector<std::string> expected = {
      "ToDoStr=", "ToDoAlt=", "Eafdss=", "Eafdss2=", "EafdssFhm=", "Location=", "EnterFormat=", "ExitFormat=",
      "QRFormat=", "SigByteLocation=", "PgHeader=", "PgFooter=", "rdbms_copy=0",
      "rdbms_prnparam=Προεπιλεγμένος,Courier New (fixed),Normal,66,1,10,0,0,0", "rdbms_proxy=",
      "rdbms_url=http://127.0.0.1/tessary/tessaryupload.php", "rdbms_user=", "rdbms_passwd5=", "conv_cr=0",
      "AppendFF=0", "CutNL=0", "FilterTypeA=0", "BTreatCRasNL=0", "SrcCodePage=1", "DestCodePage=-1",
      "SignBreak=0", "FixRecLen=0", "NewLine=0", "FFascii=0", "EsProfile=0", "QrCodeDraw=0", "QrCodePosition=1",
      "QrCodePosX=0", "QrCodePosY=0", "MyCodePosX=0", "MyCodePosY=0", "QrCodeSize=0", "QrCodeEncoding=0",
      "QrCodeLogo=", "HeaderNo=-1", "XCopies=0", "ApplyPaging=0", "PgLinesPro=0", "PgLinesPpg=66", "PgColsPpg=1",
      "PgColDistance=0", "PgTabSize=8", "Err25repeat=0", "OstrelPost=0", "OstrelAgentId=0", "BrindleUnc=",
      "MyAllowError=1", "MyUseProviXondr=0", "MyUseProviLian=0", "EInvoice=0", "SeparateRDBSign=0",
      "SepRDBSignWfind=", "SepRDBSignOrigin=", "SepRDBSignCopy=",
  };
  ASSERT_EQ(expected.size(), 59u);
  // The entry already present proves that lines are appended: 1 + 59 gives the 60 expected below.
  std::vector<std::string> lines = {"kept"};
  cPRDATA().ToKeyValueText(lines);
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST(PrinterProfile, ValuesStayOnTheirLine) {
  cPRDATA profile;
  profile.Location = "Αθήνα\r\nXCopies=99";
  profile.PgFooter = "a\nb\rc";
  profile.XCopies = 3;
  profile.SrcCodePage = -2;
  profile.EInvoice = true;
  std::vector<std::string> lines;
  profile.ToKeyValueText(lines);
  ASSERT_EQ(lines.size(), 59u);
  EXPECT_EQ(lines[5], "Location=Αθήνα  XCopies=99");
  EXPECT_EQ(lines[11], "PgFooter=a b c");
  EXPECT_EQ(lines[40], "XCopies=3");
  EXPECT_EQ(lines[23], "SrcCodePage=-2");
  EXPECT_EQ(lines[54], "EInvoice=1");
  for (const std::string& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
}

TEST(SafeInteger, ReadsNeverSeeAMixture) {
  // The start value is one of the two patterns, since the reader may look before the first Set. A
  // torn read would mix their digits, as in 0x11112222.
  cSAFEINTEGER value(0x11111111);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) value.Set(i % 2 ? 0x22222222 : 0x11111111);
    stop = true;
  });
  while (!stop.load()) {
    const int v = value.Get();
    ASSERT_TRUE(v == 0x11111111 || v == 0x22222222);
  }
  writer.join();
  cTCPSECURITY entry(1, "192.168.1.*");
  EXPECT_EQ(entry.Allowed, 1);
  EXPECT_EQ(entry.Pattern, "192.168.1.*");
}

}  // namespace

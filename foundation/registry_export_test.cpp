/*
 * Exports keys from the settings store and compares the resulting file byte for byte with the
 * expected REGEDIT4 text. One test fills a key with values chosen for their formatting edge cases;
 * the other covers a key that does not exist and a file that cannot be created. Message boxes are
 * caught by a hook that records their text and flags in g_shown.
 */
#include "foundation/registry_export.h"

#include <gtest/gtest.h>

#include "foundation/system_helpers.h"
#include "platform/admin.h"
#include "tests/support/temp_root.h"

namespace {

std::string g_shown;
int Capture(void*, const std::string& text, const std::string&, unsigned flags) {
  g_shown = text + "|" + std::to_string(flags);
  return IDOK;
}

class RegistryExport : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetAdministratorOverride(true); }
  void TearDown() override {
    platform::SetAdministratorOverride(std::nullopt);
    // The hook is a process-wide setting, so it is taken out after each test, even one that never
    // set it.
    SetMsgBoxHook(nullptr);
  }
  TempRoot root_;
};

TEST_F(RegistryExport, WritesTheTreeAsTheRegistryEditorReadsIt) {
  {
    platform::RegistryKey key;
    ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, "SOFTWARE\\Corvantis\\Quenbrook", platform::RegAccess::ReadWrite, true));
    ASSERT_TRUE(key.WriteString("DataPath", "C:\\a\"b"));
    ASSERT_TRUE(key.WriteDword("ListenPort", 42));
    std::vector<uint8_t> bytes;
    // 21 bytes are one more than a hex line holds here, so the last, 14, moves to a continuation
    // line; with one byte dropped, the 20 left fit without a break.
    for (uint8_t i = 0; i < 21; ++i) bytes.push_back(i);
    ASSERT_TRUE(key.WriteBinary("Bin21", bytes));
    bytes.pop_back();
    ASSERT_TRUE(key.WriteBinary("Bin20", bytes));
    ASSERT_TRUE(key.WriteBinary("Empty", {}));
    // Expected to be missing from the file, since the export leaves expandable strings out.
    ASSERT_TRUE(key.WriteExpandString("Expand", "%TEMP%"));
    ASSERT_TRUE(key.WriteString("", "default"));
    ASSERT_TRUE(key.WriteString("Όνομα", "Αθήνα"));
    // Has no values of its own, so it shows that a bare heading is still written before its
    // subkey's.
    ASSERT_TRUE(key.CreateKey("TcpSecurity"));
    platform::RegistryKey rule;
    ASSERT_TRUE(rule.Open(platform::RegHive::LocalMachine, "SOFTWARE\\Corvantis\\Quenbrook\\TcpSecurity\\Allow",
                          platform::RegAccess::ReadWrite, true));
    ASSERT_TRUE(rule.WriteString("Ip", "127.0.0.1"));
  }
  TRegistryEx reg;
  const std::string file = root_ / "export.reg";
  ASSERT_TRUE(reg.exportKey("SOFTWARE\\Corvantis\\Quenbrook", file));
  // Values appear in the order they were written, the unnamed one as an empty quoted name. Each
  // Greek letter is a single Windows-1253 byte, and 42 becomes 0000002a.
  const std::string expected =
      "REGEDIT4\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
      "\"DataPath\"=\"C:\\\\a\\\"b\"\r\n"
      "\"ListenPort\"=dword:0000002a\r\n"
      "\"Bin21\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n  14\r\n"
      "\"Bin20\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13\r\n"
      "\"Empty\"=hex:\r\n"
      "\"\"=\"default\"\r\n"
      "\"\xBC\xED\xEF\xEC\xE1\"=\"\xC1\xE8\xDE\xED\xE1\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook\\TcpSecurity]\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook\\TcpSecurity\\Allow]\r\n"
      "\"Ip\"=\"127.0.0.1\"\r\n";
  EXPECT_EQ(ReadWholeFile(file), expected);
}

TEST_F(RegistryExport, AMissingKeyGivesTheHeaderAloneAndABadFileIsShown) {
  TRegistryEx reg;
  const std::string file = root_ / "empty.reg";
  // A missing key still counts as success: the header is written first and exportTree then returns
  // without adding anything.
  EXPECT_TRUE(reg.exportKey("SOFTWARE\\Nothing", file));
  EXPECT_EQ(ReadWholeFile(file), "REGEDIT4\r\n");
  SetMsgBoxHook(&Capture);
  TRegistryEx other;
  const std::string bad = root_ / "no/such/folder/x.reg";
  EXPECT_FALSE(other.exportKey("SOFTWARE", bad));
  // Only the start is compared, because the system's error text after "#" can vary.
  EXPECT_EQ(g_shown.rfind("Failed to open file " + bad + " Error: #", 0), 0u) << g_shown;
  EXPECT_NE(g_shown.find("|" + std::to_string(MB_OK | MB_ICONEXCLAMATION)), std::string::npos);
}

}  // namespace

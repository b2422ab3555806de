// The settings key exported as REGEDIT4 and merged back into the settings store: the golden file, the
// round trip, the administrator gate and the files the reload refuses.
#include "desktop/setup/registry_transfer.h"

#include <gtest/gtest.h>

#include "desktop/setup/setup_test_support.h"

#include <sys/stat.h>

#include "data/settings.h"
#include "desktop/setup/setup_common.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/records_db.h"

namespace {

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

// Runs with the administrator flag that AdminSetupTest sets, so a test of the refusal turns
// env->IsAdmin off itself. An ASSERT in WriteSample or ClearSettings ends only that helper; the
// calling test goes on and fails at its later checks.
class RegistryTransfer : public AdminSetupTest {
 protected:
  // The settings a machine has: a text with "\" and a double quote, a number, 21 bytes and a subkey.
  void WriteSample() {
    // kGolden lists these values in the order they are written here, so a change in names, values
    // or order needs the same change there.
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true));
    ASSERT_TRUE(key.WriteString("PhpExePath", "C:\\php7\\\"php\".exe"));
    ASSERT_TRUE(key.WriteDword("ListenPort", 20104));
    std::vector<uint8_t> bytes;
    // Byte i is 0xA0 + i, so the last one is 0xA0 + 20 = 0xB4. In kGolden twenty bytes fill the
    // first line, so the 21st is what brings in the continuation line.
    for (uint8_t i = 0; i < 21; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    ASSERT_TRUE(key.WriteBinary("Blob", bytes));
    RegistryKey rule;
    // No value is written to TcpSecurity itself, which is why kGolden shows it as a bare key line
    // between its parent and R1.
    ASSERT_TRUE(rule.Open(RegHive::LocalMachine, std::string(kSettingsKey) + "\\TcpSecurity\\R1",
                          RegAccess::ReadWrite, true));
    ASSERT_TRUE(rule.WriteString("Ip", "10.0.0.1"));
  }
  // Deletes the settings key through its parent, so that what a later read finds comes from the
  // reload or from what the test wrote in between.
  void ClearSettings() {
    RegistryKey soft;
    ASSERT_TRUE(soft.Open(RegHive::LocalMachine, "SOFTWARE\\Corvantis", RegAccess::ReadWrite, true));
    ASSERT_TRUE(soft.DeleteKey("Quenbrook"));
  }
  // Gives the same marker when the key does not open and when the value does not read as text, so
  // a caller can test for absence with one comparison.
  std::string Text(const std::string& path, const std::string& name) {
    RegistryKey key;
    std::string value;
    if (!key.Open(RegHive::LocalMachine, path, RegAccess::Read) || !key.ReadString(name, value)) return "<none>";
    return value;
  }
};

// The file doubles each backslash and puts one before each inner quote, and the C++ literal
// escapes all of that once more: one backslash in the stored value is two in the file and four
// here. The port 20104 is 0x4e88, written as eight hex digits.
const char kGolden[] =
    "REGEDIT4\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
    "\"PhpExePath\"=\"C:\\\\php7\\\\\\\"php\\\".exe\"\r\n"
    "\"ListenPort\"=dword:00004e88\r\n"
    "\"Blob\"=hex:a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,aa,ab,ac,ad,ae,af,b0,b1,b2,b3,\\\r\n  b4\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook\\TcpSecurity]\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook\\TcpSecurity\\R1]\r\n"
    "\"Ip\"=\"10.0.0.1\"\r\n";

TEST_F(RegistryTransfer, ExportWritesTheGoldenFileForItsOwnerAloneAndTheReloadBringsItBack) {
  WriteSample();
  // The picked name has no extension, so the export goes through WithExtension and must land in
  // ostrel.regx.
  const std::string file = *root / "ostrel";
  prompts.picked = file;
  ExportSettingsCommand();
  ASSERT_EQ(prompts.boxes, std::vector<std::string>{"Ολοκληρώθηκε!"});
  EXPECT_EQ(ReadWholeFile(file + ".regx"), kGolden);
  struct stat st {};
  ASSERT_EQ(::stat((file + ".regx").c_str(), &st), 0);
  // The mask 0077 keeps the group and other permission bits, and one of them set is enough to
  // fail.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the settings may hold secrets";

  ClearSettings();
  // A value the file does not name stays; the file's values replace those of the same name.
  {
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true));
    ASSERT_TRUE(key.WriteString("Local", "kept"));
    // The name differs from the file's ListenPort in case alone. MergeKey compares names without
    // regard to case and must replace this entry, not add a second one beside it.
    ASSERT_TRUE(key.WriteDword("listenport", 1));
  }
  prompts.boxes.clear();
  prompts.picked = file + ".regx";
  int restarts = 0, closes = 0;
  ReloadSettingsCommand({[&] { ++restarts; }, [&] { ++closes; }});
  // A single box means the reload got past the merge, since a failed merge shows its error and
  // returns before the notice and both hooks.
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], kReloadRestartNotice);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Text(kSettingsKey, "PhpExePath"), "C:\\php7\\\"php\".exe");
  EXPECT_EQ(Text(kSettingsKey, "Local"), "kept");
  EXPECT_EQ(Text(std::string(kSettingsKey) + "\\TcpSecurity\\R1", "Ip"), "10.0.0.1");
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::Read));
  uint32_t port = 0;
  EXPECT_TRUE(key.ReadDword("ListenPort", port));
  // Reading 20104 and not the 1 written before the reload proves that the lower-case entry was
  // replaced.
  EXPECT_EQ(port, 20104u);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(key.ReadBinary("Blob", blob));
  ASSERT_EQ(blob.size(), 21u);
  EXPECT_EQ(blob[20], 0xB4);
  // Exported again, the merged store gives the same file but for the kept value.
  prompts.boxes.clear();
  prompts.picked = *root / "again.regx";
  ExportSettingsCommand();
  const std::string again = ReadWholeFile(*root / "again.regx");
  // Fragments are compared here, not the whole text, so the place the merge gave each value does
  // not matter.
  EXPECT_NE(again.find("\"Local\"=\"kept\"\r\n"), std::string::npos);
  EXPECT_NE(again.find("\"Blob\"=hex:a0,"), std::string::npos);
}

// A settings key that does not exist is no failure for the export, which still ends with the
// success box.
TEST_F(RegistryTransfer, AMachineWithoutTheKeyExportsTheHeaderAlone) {
  prompts.picked = *root / "empty.regx";
  ExportSettingsCommand();
  EXPECT_EQ(ReadWholeFile(*root / "empty.regx"), "REGEDIT4\r\n");
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Ολοκληρώθηκε!"});
  prompts.boxes.clear();
  // The folder is missing, so exportKey shows its own reason first and the command then adds its
  // warning: two boxes, in that order.
  prompts.picked = *root / "no/such/folder/x.regx";
  ExportSettingsCommand();
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[0].rfind("Failed to open file ", 0), 0u);
  EXPECT_EQ(prompts.boxes[1], "Δεν αποθηκεύτηκαν οι ρυθμίσεις");
}

TEST_F(RegistryTransfer, TheReloadRefusesWhatWouldReachBeyondTheSettingsOrDoesNotRead) {
  struct sCASE {
    const char* name;
    std::string text;
    const char* reason;
  };
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n";
  // The first four cases fail in the scan of key lines, which runs before the parser: QuenbrookX
  // has an X where "]" or "\" must follow the prefix, and the "-" of a deletion breaks the prefix
  // itself. The last two pass that scan and are refused on the parser's result.
  const sCASE cases[] = {
      {"another key", head + "\"A\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"B\"=\"2\"\r\n", "γραμμή 5: κλειδί"},
      {"a longer name", head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\QuenbrookX]\r\n", "γραμμή 4: κλειδί"},
      {"the user hive", "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Corvantis\\Quenbrook]\r\n", "γραμμή 2: κλειδί"},
      {"a deletion", "REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n", "γραμμή 2: κλειδί"},
      {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"A\"=\"1\"\r\n", "δεν είναι αρχείο REGEDIT4"},
      {"a bad value", head + "\"A\"=\"1\"\r\n\"B\"=qword:1\r\n", "η γραμμή 5 δεν"},
  };
  for (const sCASE& c : cases) {
    const std::string file = *root / "bad.regx";
    WriteWholeFile(file, c.text);
    std::string error;
    EXPECT_FALSE(MergeSettingsFile(file, error)) << c.name;
    // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest
    // of the message free.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.name << ": " << error;
    // Two of the cases hold a readable A before the offending line, so its absence shows that the
    // whole file is checked before MergeKey writes.
    EXPECT_EQ(Text(kSettingsKey, "A"), "<none>") << c.name << ": nothing is merged";
  }
  std::string error;
  EXPECT_FALSE(MergeSettingsFile(*root / "missing.regx", error));
  // One byte above the limit is refused. The next file has the 10 bytes of the header line plus
  // the limit less 10, exactly the limit, and is accepted; it names no key, so the merge succeeds
  // with nothing written.
  WriteWholeFile(*root / "big.regx", std::string(kMaxSettingsFileBytes + 1, ';'));
  EXPECT_FALSE(MergeSettingsFile(*root / "big.regx", error));
  WriteWholeFile(*root / "bound.regx", "REGEDIT4\r\n" + std::string(kMaxSettingsFileBytes - 10, ';'));
  EXPECT_TRUE(MergeSettingsFile(*root / "bound.regx", error)) << error;
}

TEST_F(RegistryTransfer, TheReloadNeedsTheAdministratorAndAFile) {
  WriteWholeFile(*root / "s.regx", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"A\"=\"1\"\r\n");
  int restarts = 0;
  env->IsAdmin = false;
  // A readable file stands ready, so the administrator gate alone can be what stops this first
  // call.
  prompts.picked = *root / "s.regx";
  ReloadSettingsCommand({[&] { ++restarts; }, {}});
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{setup::kNeedAdministrator});
  env->IsAdmin = true;
  prompts.boxes.clear();
  prompts.picked.clear();  // the picker cancelled
  ReloadSettingsCommand({[&] { ++restarts; }, {}});
  // A cancelled picker ends the command silently, without a warning and without the restart.
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(Text(kSettingsKey, "A"), "<none>");
}

}  // namespace

/*
 * Exercises the settings store through real files and the REGEDIT4 text form through strings. The
 * RegistryStore tests open keys, write, and then check through a second key, a stat or a raw read,
 * so that what is verified is the file and not the writer's memory. They cover types, file modes,
 * access rules, deletion, concurrent writers and damaged lines. The RegeditText tests need no
 * store: they compare formatted lines exactly and parse a written tree back.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/admin.h"
#include "platform/file_access.h"
#include "platform/special_folders.h"
#include "tests/support/temp_root.h"

namespace platform {
namespace {

class RegistryStore : public ::testing::Test {
 protected:
  // The machine hive can be opened for writing only with administrator rights, so the tests get
  // them by override. TearDown clears the override, including the one a test itself sets to false.
  void SetUp() override { SetAdministratorOverride(true); }
  void TearDown() override { SetAdministratorOverride(std::nullopt); }
  TempRoot root_;
};

TEST_F(RegistryStore, TypedValuesRoundTripThroughTheFile) {
  {
    // The block ends the writing key's life, so the reads below come from a new key that has to
    // load the file.
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Corvantis\\Quenbrook", RegAccess::ReadWrite, true));
    // Backslash, quotes and a line break all have a meaning in the text form, so this value
    // survives only if writer and parser agree on escaping.
    EXPECT_TRUE(key.WriteString("DataPath", "C:\\data \"x\"\nline two"));
    EXPECT_TRUE(key.WriteString("Όνομα", "Ελληνικά"));
    EXPECT_TRUE(key.WriteDword("ListenPort", 20111));
    EXPECT_TRUE(key.WriteInteger("Negative", -5));
    EXPECT_TRUE(key.WriteBinary("Blob", {0, 1, 2, 255}));
    EXPECT_TRUE(key.WriteExpandString("Expand", "%TEMP%\\x"));
    EXPECT_TRUE(key.WriteMultiString("Multi", {"one", "two"}));
    EXPECT_TRUE(key.WriteString("", "default"));
    EXPECT_TRUE(key.CreateKey("TcpSecurity\\Rule1"));
  }
  RegistryKey key;
  // Opens by a different case and with a leading "\", which adds no level.
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "\\software\\CORVANTIS\\quenbrook", RegAccess::Read));
  std::string s;
  EXPECT_TRUE(key.ReadString("datapath", s));
  EXPECT_EQ(s, "C:\\data \"x\"\nline two");
  // Name matching has to fold Greek letters too, not just ASCII.
  EXPECT_TRUE(key.ReadString("ΌΝΟΜΑ", s));
  EXPECT_EQ(s, "Ελληνικά");
  EXPECT_TRUE(key.ReadString("", s));
  EXPECT_EQ(s, "default");
  uint32_t d = 0;
  EXPECT_TRUE(key.ReadDword("LISTENPORT", d));
  EXPECT_EQ(d, 20111u);
  int32_t i = 0;
  EXPECT_TRUE(key.ReadInteger("Negative", i));
  EXPECT_EQ(i, -5);
  std::vector<uint8_t> b;
  EXPECT_TRUE(key.ReadBinary("Blob", b));
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 2, 255}));
  RegValue v;
  EXPECT_TRUE(key.ReadValue("Expand", v));
  EXPECT_EQ(v.type, kRegExpandSz);
  EXPECT_EQ(v.text, "%TEMP%\\x");
  EXPECT_TRUE(key.ReadValue("Multi", v));
  EXPECT_EQ(v.multi, (std::vector<std::string>{"one", "two"}));
  // Names come back as first written, although the reads above used other cases, and the default
  // value stands last because it was written last.
  EXPECT_EQ(key.GetValueNames(),
            (std::vector<std::string>{"DataPath", "Όνομα", "ListenPort", "Negative", "Blob", "Expand", "Multi", ""}));
  // Only the direct child is listed; Rule1 lies one level deeper.
  EXPECT_EQ(key.GetKeyNames(), (std::vector<std::string>{"TcpSecurity"}));
  EXPECT_TRUE(key.KeyExists("tcpsecurity\\RULE1"));
}

// The machine store may hold a database password: after every save the installation's group reads it and
// nobody else, even when an older version left the file readable by everyone; the user store is the user's.
TEST_F(RegistryStore, StoresKeepTheirModesAcrossSaves) {
  const struct {
    RegHive hive;
    mode_t mode;
  } stores[] = {{RegHive::LocalMachine, kMachineStoreMode}, {RegHive::CurrentUser, kUserStoreMode}};
  for (const auto& store : stores) {
    const std::string file = HiveFilePath(store.hive);
    // The first save creates the file, or rewrites it, and the chmod after it loosens the mode to
    // 0664. The second save must then bring back 0640 or 0600, which shows that the mode is set
    // each time and not just at creation.
    for (int save = 0; save < 2; ++save) {
      RegistryKey key;
      ASSERT_TRUE(key.Open(store.hive, "SOFTWARE\\Corvantis\\Quenbrook", RegAccess::ReadWrite, true));
      ASSERT_TRUE(key.WriteString("OstrelConnectionString", "host=db password=s" + std::to_string(save)));
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
      // sticky.
      EXPECT_EQ(st.st_mode & 07777, store.mode) << file << " save " << save;
      EXPECT_EQ(st.st_gid, InstallationGroup()) << file;
      ::chmod(file.c_str(), 0664);  // as an older version wrote it
    }
  }
}

TEST_F(RegistryStore, WrongTypeAndMissingValuesAreToldApart) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegHive::CurrentUser, "SOFTWARE\\Varnel Hellas\\Dunmark", RegAccess::ReadWrite, true));
  // The text looks like a number on purpose: ReadDword must refuse it by its type and not convert
  // it.
  ASSERT_TRUE(key.WriteString("language", "1"));
  // The 7 shows that a failed read leaves the caller's variable alone.
  uint32_t d = 7;
  EXPECT_FALSE(key.ReadDword("language", d));
  EXPECT_EQ(key.LastError(), EINVAL);
  EXPECT_EQ(d, 7u);
  EXPECT_FALSE(key.ReadDword("absent", d));
  EXPECT_EQ(key.LastError(), ENOENT);
  EXPECT_EQ(key.ValueType("language"), kRegSz);
  EXPECT_EQ(key.ValueType("absent"), kRegNone);
}

TEST_F(RegistryStore, OpenRulesReadOnlyCreateAndRights) {
  RegistryKey key;
  EXPECT_FALSE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Missing", RegAccess::Read));
  EXPECT_EQ(key.LastError(), ENOENT);
  // Write access alone must not make the key; the next check asks the store itself whether
  // anything was created.
  EXPECT_FALSE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Missing", RegAccess::ReadWrite, false));
  EXPECT_FALSE(RegistryKeyExists(RegHive::LocalMachine, "SOFTWARE\\Missing"));

  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Made", RegAccess::ReadWrite, true));
  EXPECT_TRUE(RegistryKeyExists(RegHive::LocalMachine, "software\\made"));

  RegistryKey readOnly;
  ASSERT_TRUE(readOnly.Open(RegHive::LocalMachine, "SOFTWARE\\Made", RegAccess::Read));
  // Change refuses a key opened for reading before it takes the lock or reads the store.
  EXPECT_FALSE(readOnly.WriteDword("x", 1));
  EXPECT_EQ(readOnly.LastError(), EACCES);

  // From here on the process counts as an ordinary user: writing the machine hive is refused,
  // while reading it and writing the user's own hive still work.
  SetAdministratorOverride(false);
  RegistryKey notAdmin;
  EXPECT_FALSE(notAdmin.Open(RegHive::LocalMachine, "SOFTWARE\\Made", RegAccess::ReadWrite));
  EXPECT_EQ(notAdmin.LastError(), EACCES);
  EXPECT_TRUE(notAdmin.Open(RegHive::LocalMachine, "SOFTWARE\\Made", RegAccess::Read));
  // The user's hive needs no rights.
  EXPECT_TRUE(notAdmin.Open(RegHive::CurrentUser, "SOFTWARE\\Mine", RegAccess::ReadWrite, true));
}

TEST_F(RegistryStore, DeleteValuesAndWholeSubtrees) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::ReadWrite, true));
  ASSERT_TRUE(key.WriteDword("a", 1));
  // One call makes both levels, so that deleting "Sub" later has something below it to take along.
  ASSERT_TRUE(key.CreateKey("Sub\\Deeper"));
  EXPECT_TRUE(key.DeleteValue("A"));
  // The value is already gone, so this is a failure with ENOENT and not a silent success.
  EXPECT_FALSE(key.DeleteValue("A"));
  EXPECT_EQ(key.LastError(), ENOENT);
  EXPECT_FALSE(key.ValueExists("a"));
  EXPECT_TRUE(key.DeleteKey("SUB"));
  EXPECT_FALSE(key.KeyExists("Sub\\Deeper"));
  EXPECT_FALSE(key.HasSubKeys());
}

TEST_F(RegistryStore, EditValuesChangesTheWholeListInOneStep) {
  RegistryKey key, reader;
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::ReadWrite, true));
  ASSERT_TRUE(key.WriteString("1", "old one"));
  ASSERT_TRUE(key.WriteString("2", "old two"));
  ASSERT_TRUE(key.CreateKey("Sub"));
  // The callback gets the live list: clearing it and adding one entry replaces both old values in
  // a single save.
  ASSERT_TRUE(key.EditValues([](std::vector<RegValue>& values) {
    values.clear();
    RegValue v;
    v.name = "1";
    v.type = kRegSz;
    v.text = "new";
    values.push_back(v);
  }));
  ASSERT_TRUE(reader.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::Read));
  EXPECT_EQ(reader.GetValueNames(), std::vector<std::string>{"1"});
  std::string text;
  EXPECT_TRUE(reader.ReadString("1", text));
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(reader.KeyExists("Sub"));  // subkeys are not values
  // Fails with EACCES before the callback is run.
  EXPECT_FALSE(reader.EditValues([](std::vector<RegValue>&) {}));
  EXPECT_EQ(reader.LastError(), EACCES);
}

TEST_F(RegistryStore, AnOpenKeySeesWritesOfOtherWriters) {
  RegistryKey reader, writer;
  ASSERT_TRUE(writer.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::ReadWrite, true));
  ASSERT_TRUE(reader.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::Read));
  // The reader now holds a snapshot without the value. The write below replaces the file, its
  // stamp no longer matches, and the same open key has to reload to find 77.
  EXPECT_FALSE(reader.ValueExists("StationId"));
  ASSERT_TRUE(writer.WriteDword("StationId", 77));
  uint32_t d = 0;
  EXPECT_TRUE(reader.ReadDword("stationid", d));
  EXPECT_EQ(d, 77u);
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValues = 40;
  {
    // The key is made before the fork, because the children open it without create. The block
    // closes it, so no open key is carried into them.
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Race", RegAccess::ReadWrite, true));
  }
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegistryKey key;
      bool ok = key.Open(RegHive::LocalMachine, "SOFTWARE\\Race", RegAccess::ReadWrite);
      for (int i = 0; ok && i < kValues; ++i) {
        // Each write is a full read-change-write of the shared file. Without the lock, two
        // children could start from the same content and the later save would drop the other's
        // value.
        ok = key.WriteDword("w" + std::to_string(w) + "_" + std::to_string(i), static_cast<uint32_t>(i));
      }
      // _exit runs no destructors or test teardown in the child; those belong to the parent. The
      // exit code carries the result back.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryKey key;
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Race", RegAccess::Read));
  // 4 writers with 40 values each make 160 differently named values; one lost update would leave
  // fewer.
  EXPECT_EQ(key.GetValueNames().size(), static_cast<size_t>(kWriters * kValues));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      // 999 lies outside the written range 0 to 39, so a read that failed cannot pass the
      // comparison.
      uint32_t d = 999;
      EXPECT_TRUE(key.ReadDword("w" + std::to_string(w) + "_" + std::to_string(i), d));
      EXPECT_EQ(d, static_cast<uint32_t>(i));
    }
  }
}

TEST_F(RegistryStore, UnreadableLinesAreKeptAsideNotSilentlyLost) {
  const std::string file = HiveFilePath(RegHive::LocalMachine);
  // Nothing has been saved through the store yet, so its folder may not exist.
  ASSERT_TRUE(MakeFolders(file.substr(0, file.rfind('/'))));
  ::WriteWholeFile(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Q]\r\n\"good\"=dword:00000001\r\n"
                          "garbage line\r\n");
  RegistryKey key;
  // The damaged line does not stop the open: loading skips it and the key is found.
  ASSERT_TRUE(key.Open(RegHive::LocalMachine, "SOFTWARE\\Q", RegAccess::ReadWrite));
  uint32_t d = 0;
  EXPECT_TRUE(key.ReadDword("good", d));
  // The key existed already, so this is the first change and the moment when the ".bad" copy is
  // made. The good value must still be there after the rewrite.
  ASSERT_TRUE(key.WriteDword("more", 2));
  EXPECT_NE(::ReadWholeFile(file + ".bad").find("garbage line"), std::string::npos);
  EXPECT_TRUE(key.ReadDword("good", d));
}

TEST(RegeditText, ValueLinesOfEveryType) {
  struct Case {
    RegValue value;
    // True stands for the export's form, with names unescaped and other types left out; false is
    // the store's form.
    bool exportMode;
    std::string line;
  };
  auto make = [](uint32_t type) {
    RegValue v;
    v.name = "v";
    v.type = type;
    return v;
  };
  RegValue str = make(kRegSz);
  str.text = "C:\\a\"b";
  RegValue dw = make(kRegDword);
  // 42 is 2a in hex, padded to eight digits in the line.
  dw.dword = 42;
  RegValue bin = make(kRegBinary);
  // 21 bytes are one more than a line holds: 20 stay on the first, which ends in ",\", and the
  // last, 14 hex, goes to an indented second line.
  for (uint8_t i = 0; i < 21; ++i) bin.bytes.push_back(i);
  RegValue bin20 = make(kRegBinary);
  // Exactly 20 bytes fill the line and must not leave a continuation mark behind.
  bin20.bytes.assign(bin.bytes.begin(), bin.bytes.begin() + 20);
  RegValue empty = make(kRegBinary);
  RegValue expand = make(kRegExpandSz);
  // Kept as hex(2), the text becomes its bytes 25,58,25 and a closing zero; in the export's form
  // the line is empty.
  expand.text = "%X%";
  RegValue quotedName = make(kRegDword);
  quotedName.name = "a\"b";
  const Case cases[] = {
      {str, true, "\"v\"=\"C:\\\\a\\\"b\""},
      {dw, true, "\"v\"=dword:0000002a"},
      {bin, true,
       "\"v\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n  14"},
      {bin20, true, "\"v\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13"},
      {empty, true, "\"v\"=hex:"},
      {expand, true, ""},
      {expand, false, "\"v\"=hex(2):25,58,25,00"},
      {quotedName, true, "\"a\"b\"=dword:00000000"},
      {quotedName, false, "\"a\\\"b\"=dword:00000000"},
  };
  for (const auto& c : cases) {
    RegTextOptions options;
    options.escapeNames = !c.exportMode;
    options.keepOtherTypes = !c.exportMode;
    EXPECT_EQ(FormatRegValueLine(c.value, options), c.line);
  }
}

TEST(RegeditText, ParsesWhatItWritesIncludingContinuedHexLines) {
  RegKeyNode root;
  RegKeyNode& key = root.MakeKey("SOFTWARE\\Q");
  RegValue bin;
  bin.name = "bin";
  bin.type = kRegBinary;
  // 45 bytes need three lines of 20, 20 and 5, so the parser has to join two continuations. The
  // largest value is 44 * 5 = 220, which still fits a byte.
  for (int i = 0; i < 45; ++i) bin.bytes.push_back(static_cast<uint8_t>(i * 5));
  key.SetValue(bin);
  // A key with neither values nor subkeys has to get its own key line, or it would be lost on
  // reading back.
  root.MakeKey("SOFTWARE\\Q\\Empty");
  std::ostringstream out;
  out << "REGEDIT4\r\n";
  WriteRegKeyTree(out, "HKEY_LOCAL_MACHINE", "", root, RegTextOptions{});
  RegKeyNode back;
  const RegParseResult r = ParseRegText(out.str(), back);
  EXPECT_TRUE(r.headerFound);
  EXPECT_TRUE(r.badLines.empty());
  const RegKeyNode* q = back.FindKey("software\\q");
  // ASSERT and not EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(q, nullptr);
  ASSERT_NE(q->FindValue("BIN"), nullptr);
  EXPECT_EQ(q->FindValue("BIN")->bytes, bin.bytes);
  EXPECT_NE(back.FindKey("SOFTWARE\\Q\\EMPTY"), nullptr);
}

}  // namespace
}  // namespace platform

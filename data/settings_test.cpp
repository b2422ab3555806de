/*
 * Tests the settings loader against registry hive files written into a temporary root. A loader
 * test sets the administrator override, writes the hive, builds a cENVIRON and calls
 * PrepareAppDataDirs before LoadRegistrySettings, then looks at the environment, MyGlobal and the
 * daily log. The table kCases pairs a fixture file with a check. Since MyGlobal, the override and
 * the termination flag belong to the process, the test class resets them after each test. Further
 * tests cover renaming in the data folder and the spooler's catalog path.
 */
#include "data/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/environ.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Joins the daily log files of the data folder. Their order is not fixed, so callers search for a
// piece of text; a missing folder gives an empty string because the error goes to ec.
std::string LogText(const cENVIRON& env) {
  std::string log;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(env.DataDir, ec)) {
    if (f.path().filename().string().rfind("xlog", 0) == 0) log += ReadWholeFile(f.path().string());
  }
  return log;
}

struct SettingsCase {
  const char* fixture;  // REGEDIT4 file under testdata/registry, the machine hive
  bool admin;
  std::function<void(const cENVIRON&, const cMYGLOBAL&)> check;
};

const SettingsCase kCases[] = {
    {"empty.reg", true,
     [](const cENVIRON& env, const cMYGLOBAL& g) {
       EXPECT_FALSE(ApplicationTerminated());
       // First start as administrator: no identifier was stored, so the random one is taken, and
       // reading the key again shows that it was also written to the store.
       EXPECT_EQ(env.StationId, env.RandomId1);
       EXPECT_GE(env.StationId, 1);
       platform::RegistryKey key;
       ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read));
       std::int32_t stored = 0;
       EXPECT_TRUE(key.ReadInteger("StationId", stored));
       EXPECT_EQ(stored, env.StationId);
       const cMYGLOBAL d;
       EXPECT_TRUE(g.SslVerifyHost && g.SslVerifyPeer && g.ImportMoveCheck && g.TcpOnlineProc && g.SaveJsonToSend);
       EXPECT_FALSE(g.UseDelayFlag || g.ProvUseCurl);
       EXPECT_TRUE(g.MetaUseCurl && g.KeepPellory);
       EXPECT_EQ(g.MyServiceCollect, 60);
       EXPECT_EQ(g.MyServiceSend, 60);
       EXPECT_EQ(g.MyServRepeatSend, 180);
       EXPECT_EQ(g.MyKeepLogsFor, 120);
       EXPECT_EQ(g.ListenPort, 20104);
       EXPECT_EQ(g.SocketWaitTime, 5000);
       EXPECT_EQ(g.PostTimeout, 100);
       EXPECT_EQ(g.SyncOsTime, 120);
       EXPECT_EQ(g.CycleMilliseconds, 1000);
       EXPECT_EQ(g.AutoMoreText, "Ως αναγράφεται");
       EXPECT_EQ(g.ExcludeFhm, "QWR");
       EXPECT_EQ(g.OstrelInterruptFile, env.DataDir + "/ostrel.stop");
       EXPECT_TRUE(g.OstrelCmd.ends_with("/OstrelCmd"));
       EXPECT_TRUE(g.PhpExePath.ends_with("/php"));
       EXPECT_FALSE(g.CurlExePath.empty());
       EXPECT_EQ(g.ParochosUrl, kParochosUrlDefault);
       EXPECT_EQ(g.ParochosDevUrl, kParochosDevUrlDefault);
       EXPECT_EQ(g.UpdateHost, "");  // no address: no version check leaves the station
       EXPECT_EQ(g.HelpPageUrl, "");
       EXPECT_EQ(env.RecordsDb.kind, 1);
       EXPECT_EQ(env.RecordsDb.text, "");
       EXPECT_TRUE(g.ImportSources.empty());
       EXPECT_TRUE(g.TcpSecurity.empty());
     }},
    {"empty.reg", false,
     [](const cENVIRON& env, const cMYGLOBAL&) {
       // Without write access the key is opened for reading, which fails on this hive before
       // StationId is looked at, so the identifier keeps its 0.
       EXPECT_TRUE(ApplicationTerminated());
       EXPECT_EQ(env.StationId, 0);
       EXPECT_NE(LogText(env).find("Failed to read-open registry!"), std::string::npos);
     }},
    {"values.reg", false,
     [](const cENVIRON& env, const cMYGLOBAL& g) {
       EXPECT_FALSE(ApplicationTerminated());
       EXPECT_EQ(env.StationId, 123);
       EXPECT_EQ(g.ListenPort, 20104);
       EXPECT_EQ(g.ClaimStaleSeconds, 1800);  // 0 would take over every live claim
       EXPECT_EQ(g.SendRunBudget, 600);
       EXPECT_EQ(g.CycleMilliseconds, 1000);  // 25 ms would keep the processor busy with nothing
       EXPECT_EQ(g.SenderCommandLimit, 1800);  // 0 would end every command at once
       EXPECT_EQ(g.OstrelInterruptFile, env.DataDir + "/ostrel.stop");
       EXPECT_TRUE(g.OstrelCmd.ends_with("/OstrelCmd"));
       EXPECT_FALSE(g.PhpExePath.empty());
       EXPECT_TRUE(g.UseDelayFlag);
       EXPECT_FALSE(g.KeepPellory);
       EXPECT_EQ(g.OstrelConnectionString, "Server=db1;Database=ostrel");
       EXPECT_EQ(env.RecordsDb.kind, 1);
       EXPECT_EQ(env.RecordsDb.text, "Server=db1;Database=ostrel");
       EXPECT_EQ(g.CurlExePath, "/usr/bin/curl");
       EXPECT_EQ(g.MyServiceCollect, 60);  // stored as text: ignored
       EXPECT_EQ(g.MyServiceSend, 30);
       EXPECT_EQ(g.AutoMoreText, "Χωρίς στοιχεία");
       EXPECT_EQ(g.ExcludeFhm, "QWR;ABC");
       EXPECT_EQ(g.ParochosUrl, "https://provider.example/prod");
       EXPECT_EQ(g.ParochosDevUrl, kParochosDevUrlDefault);
       EXPECT_EQ(g.UpdateHost, "updates.example:8080");
       EXPECT_EQ(g.HelpPageUrl, "https://help.example/ostrel");
       EXPECT_EQ(g.HistoryPageUrl, "");
       // Numbers are read as signed 32-bit values, so a negative one arrives intact.
       EXPECT_EQ(g.EmulationRet, -1);
     }},
    {"sources.reg", false,
     [](const cENVIRON&, const cMYGLOBAL& g) {
       EXPECT_EQ(g.CycleMilliseconds, 250);
       // The size follows the highest number, not how many sources have values: number 7 needs
       // indexes 0 to 7.
       ASSERT_EQ(g.ImportSources.size(), 8u);
       EXPECT_EQ(g.ImportSources[7].EafdssImportPath, "/srv/import/7");
       EXPECT_EQ(g.ImportSources[0].EafdssImportModel, 3);  // the later of the two names wins
       // The list was grown past these to reach 7, and the model and path checked here are still
       // the struct's defaults.
       for (int i : {1, 2, 3, 4, 5, 6}) {
         EXPECT_EQ(g.ImportSources[i].EafdssImportModel, 1) << i;
         EXPECT_TRUE(g.ImportSources[i].EafdssImportPath.empty()) << i;
       }
       // 210101 and 210831 are what LoadImportSources puts in for a date stored as empty text;
       // 010101 is the struct's default, kept when no value is stored.
       EXPECT_EQ(g.ImportSources[3].EafdssImportDate1, "210101");
       EXPECT_EQ(g.ImportSources[4].EafdssImportDate1, "010101");
       EXPECT_EQ(g.ImportSources[2].LianLastImportDate, "210831");
       EXPECT_EQ(g.ImportSources[5].LianLastImportDate, "010101");
       EXPECT_TRUE(g.ImportSources[1].ImportMoveFiles);
       EXPECT_FALSE(g.ImportSources[4].MyResetAfm9);
       EXPECT_TRUE(g.ImportSources[5].MyResetAfm9);
     }},
    {"sources_bad_type.reg", false,
     [](const cENVIRON&, const cMYGLOBAL& g) {
       ASSERT_EQ(g.ImportSources.size(), 2u);  // loading stopped at CsvProfile1
       EXPECT_EQ(g.ImportSources[1].EafdssImportPath, "/srv/a");
       EXPECT_EQ(g.ImportSources[1].CsvProfile, 0);
       // The default is 120, so 0 shows that plain settings load even when the import sources
       // break off; they are read first.
       EXPECT_EQ(g.SyncOsTime, 0);
     }},
    {"tcp_security.reg", false,
     [](const cENVIRON& env, const cMYGLOBAL& g) {
       // The wrongly typed value is left out without ending the list, unlike an import source
       // value of the wrong type.
       ASSERT_EQ(g.TcpSecurity.size(), 4u);
       EXPECT_EQ(g.TcpSecurity[0].Allowed, 1);
       EXPECT_EQ(g.TcpSecurity[0].Pattern, "192.168.1.*");
       EXPECT_EQ(g.TcpSecurity[1].Allowed, 0);
       EXPECT_EQ(g.TcpSecurity[1].Pattern, "");
       EXPECT_EQ(g.TcpSecurity[2].Allowed, 0);
       EXPECT_EQ(g.TcpSecurity[2].Pattern, "10.0.0.1,2");
       EXPECT_EQ(g.TcpSecurity[3].Allowed, 1);
       EXPECT_EQ(g.TcpSecurity[3].Pattern, "127.0.0.1");
       EXPECT_NE(LogText(env).find("TcpSecurity value 4 is not a text, skipped"), std::string::npos);
     }},
};

// Puts the process-wide state back after each test. Without it a terminated run or a loaded source
// list would reach the next test.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetAdministratorOverride(std::nullopt);
    ApplicationTerminateReset();
    MyGlobal = cMYGLOBAL();
  }
};

TEST_F(SettingsTest, RegistryFixtures) {
  for (const SettingsCase& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.admin ? " as administrator" : " as user"));
    TempRoot root;
    // Set before the environment is built, since the loader asks the environment's IsAdmin and not
    // the override.
    platform::SetAdministratorOverride(c.admin);
    WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                   ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/registry/" + c.fixture));
    cENVIRON env(false, root / "bin/brindle", true);
    // TearDown runs once, after the last case, so each case clears what the one before left; a
    // load by itself does not empty the import sources. It has to come before PrepareAppDataDirs,
    // which stores OstrelDataPath here.
    MyGlobal = cMYGLOBAL();
    ApplicationTerminateReset();
    PrepareAppDataDirs();
    EXPECT_EQ(env.DataDir, platform::CommonAppDataFolder() + "/Corvantis/Quenbrook");
    EXPECT_TRUE(fs::is_directory(env.DataDir));
    // Compared exactly: the bits add up to octal 3770, that is 0770 with set-group-ID 2000 and
    // sticky 1000, and nothing for others.
    EXPECT_EQ(fs::status(env.DataDir).permissions(),
              fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid | fs::perms::sticky_bit);
    EXPECT_EQ(MyGlobal.OstrelDataPath, platform::CommonAppDataFolder() + "/Corvantis/Ostrel");
    LoadRegistrySettings(true);
    c.check(env, MyGlobal);
    // A terminated load returns before SetProxyPath, so there is no proxy folder to look for.
    if (!ApplicationTerminated()) {
      EXPECT_EQ(MyGlobal.MyProxyPath, platform::CommonAppDataFolder() + "/Corvantis/MyProxy");
      EXPECT_TRUE(fs::is_directory(MyGlobal.MyProxyPath));
    }
  }
}

// The data folder is the group's to write in, but sticky: a member may put files of its own there, yet
// cannot rename the records database away, put its own copy at its name, or swap the two.
TEST_F(SettingsTest, AMemberCannotRenameTheDatabaseInTheDataFolder) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempRoot root;
  const gid_t group = MakeGroupInstallation(root.Path());
  ASSERT_NE(group, static_cast<gid_t>(-1));
  cENVIRON env(false, root / "bin/brindle", true);
  PrepareAppDataDirs();
  const std::string database = env.DataDir + "/ostrel.db3", mine = env.DataDir + "/mine.db3";
  WriteWholeFile(database, "the records");
  // Owned by user 0 and writable for the group: the member may change the contents, so what is
  // tested is the folder entry alone.
  ASSERT_EQ(::chown(database.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(database.c_str(), 0660), 0);
  // The member's successes are added up as bits, so several can be told apart: 6 is replaced and
  // renamed away. 64 lies outside the four bits, whose sum is 15, and marks a setup that failed.
  const int done = RunAsOtherUser(
      [&] {
        const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
        if (fd < 0) return 64;  // the member could not even add a file
        ::close(fd);
        int got = 0;
        // Tried first, while both files are still at their own names. In a sticky folder an
        // unprivileged process may rename, replace or remove an entry only as owner of the file or
        // of the folder, and the member owns neither the database nor the folder.
        if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, database.c_str(), RENAME_EXCHANGE) == 0) got |= 1;
        if (::rename(mine.c_str(), database.c_str()) == 0) got |= 2;
        if (::rename(database.c_str(), (env.DataDir + "/moved.db3").c_str()) == 0) got |= 4;
        if (::unlink(database.c_str()) == 0) got |= 8;
        return got;
      },
      group);
  EXPECT_EQ(done, 0) << "1 swapped, 2 replaced, 4 renamed away, 8 removed";
  EXPECT_EQ(ReadWholeFile(database), "the records");
}

// The key exists here, so the read-only open succeeds and it is the missing StationId that ends
// the load. The stored port is hexadecimal 50, or 80; seeing 20104 shows that the loader returned
// before the other settings.
TEST_F(SettingsTest, UserWithoutStationIdIsSentToTheAdministrator) {
  TempRoot root;
  platform::SetAdministratorOverride(false);
  WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                 "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"ListenPort\"=dword:00000050\r\n");
  cENVIRON env(false, root / "bin/brindle", true);
  PrepareAppDataDirs();
  LoadRegistrySettings(true);
  EXPECT_TRUE(ApplicationTerminated());
  EXPECT_EQ(env.StationId, 0);
  EXPECT_EQ(MyGlobal.ListenPort, 20104);  // nothing loaded
  EXPECT_NE(LogText(env).find("Πρέπει να κάνετε πρώτα login σαν Administrator!"), std::string::npos);
}

// SenderCommandLimit as an operator may write it: a value that is no usable number of seconds is said in
// the log with the value used instead; a usable one is taken as it is, and says nothing.
TEST_F(SettingsTest, SenderCommandLimitThatCannotBeUsedIsSaid) {
  // The first column is the right-hand side of a REGEDIT4 line. Quoted digits are a text and are
  // not converted; 0 and negative numbers, among them the smallest 32-bit one, give the default
  // 1800; 1 is raised to 5; 5 itself and the largest number pass.
  struct {
    const char* written;
    int used;
    const char* said;  // nullptr: nothing said
  } cases[] = {
      {"dword:00000000", 1800, "SenderCommandLimit is \"0\""},
      {"dword:ffffffff", 1800, "SenderCommandLimit is \"-1\""},
      {"dword:80000000", 1800, "SenderCommandLimit is \"-2147483648\""},
      {"\"60\"", 1800, "SenderCommandLimit is \"60\", which is text, not a number of seconds; "},
      {"\"abc\"", 1800, "SenderCommandLimit is \"abc\", which is text, not a number of seconds; "},
      {"dword:00000001", 5, "SenderCommandLimit is \"1\", which is not a usable number of seconds (at least 5); "},
      {"dword:00000005", 5, nullptr},
      {"dword:7fffffff", 2147483647, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempRoot root;
    platform::SetAdministratorOverride(false);
    // StationId is in the hive because the load is read-only and would otherwise terminate before
    // it reached the limit.
    WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                   std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
                               "\"StationId\"=dword:00000007\r\n\"SenderCommandLimit\"=") +
                       c.written + "\r\n");
    cENVIRON env(false, root / "bin/brindle", true);
    MyGlobal = cMYGLOBAL();
    PrepareAppDataDirs();
    LoadRegistrySettings(false);
    EXPECT_EQ(MyGlobal.SenderCommandLimit, c.used);
    const std::string log = LogText(env);
    if (c.said) {
      EXPECT_NE(log.find(c.said), std::string::npos) << log;
      EXPECT_NE(log.find(std::to_string(c.used) + " s is used"), std::string::npos) << log;
    } else {
      // The name must not appear at all: an accepted value writes no line about it.
      EXPECT_EQ(log.find("SenderCommandLimit"), std::string::npos) << log;
    }
  }
}

// An administrator whose store cannot be opened for writing still gets the stored settings.
TEST_F(SettingsTest, AdministratorFallsBackToReadOnly) {
  TempRoot root;
  platform::SetAdministratorOverride(false);  // the store refuses writing
  WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                 ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/registry/values.reg"));
  cENVIRON env(false, root / "bin/brindle", true);
  // Set after the constructor, against the override: the loader now takes it that it may write,
  // tries, and is refused.
  env.IsAdmin = true;
  PrepareAppDataDirs();
  LoadRegistrySettings(true);
  EXPECT_FALSE(ApplicationTerminated());
  EXPECT_EQ(env.StationId, 123);
  EXPECT_EQ(MyGlobal.OstrelConnectionString, "Server=db1;Database=ostrel");
  EXPECT_NE(LogText(env).find("Failed to write-open registry, error "), std::string::npos);
}

TEST_F(SettingsTest, ReloadKeepsSourcesAndRebuildsTheAccessList) {
  TempRoot root;
  platform::SetAdministratorOverride(true);
  WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                 ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/registry/tcp_security.reg"));
  cENVIRON env(false, root / "bin/brindle", true);
  PrepareAppDataDirs();
  // Entries put in by hand stand for an earlier load. After two loads the access list has 4
  // entries and not 8, because it is cleared first, while the source list is only ever grown and
  // so keeps its three.
  MyGlobal.ImportSources.resize(3);
  MyGlobal.ImportSources[2].EafdssImportPath = "/kept";
  LoadRegistrySettings(true);
  LoadRegistrySettings(true);
  EXPECT_EQ(MyGlobal.TcpSecurity.size(), 4u);
  ASSERT_EQ(MyGlobal.ImportSources.size(), 3u);
  EXPECT_EQ(MyGlobal.ImportSources[2].EafdssImportPath, "/kept");
}

TEST_F(SettingsTest, SpoolerCatalogPath) {
  TempRoot root;
  cENVIRON env(false, root / "bin/brindle", true);
  env.SettingsFile = root / "maker/dunmark.xml";
  const std::string initial = env.ClientSaveDir;
  SetSpoolerCatalogPath();
  EXPECT_EQ(env.ClientSaveDir, initial);  // a new document holds the environment's own folder
  EXPECT_EQ(env.CatalogDb.kind, 0);
  EXPECT_EQ(env.CatalogDb.text, initial + "/catalog.db3");

  WriteWholeFile(env.SettingsFile, "<Dunmark><ClientSaveDir>/srv/spool/userdata/</ClientSaveDir></Dunmark>");
  SetSpoolerCatalogPath();
  // The trailing slash is dropped before /catalog.db3 is added, so the path has no double slash.
  EXPECT_EQ(env.ClientSaveDir, "/srv/spool/userdata");
  EXPECT_EQ(env.CatalogDb.text, "/srv/spool/userdata/catalog.db3");

  WriteWholeFile(env.SettingsFile, "<Dunmark><broken></Dunmark>");
  SetSpoolerCatalogPath();
  // A document that cannot be parsed leaves ClientSaveDir from the call before, and the catalog
  // path is built from it again.
  EXPECT_EQ(env.CatalogDb.text, "/srv/spool/userdata/catalog.db3");
  EXPECT_NE(LogText(env).find("Failed to create DOM. Error: "), std::string::npos);
}

}  // namespace

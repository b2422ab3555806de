/*
 * Exercises the environment by building real objects under a temporary root and checking their
 * fields, the folders and files they leave, and the log text. Most tests pass a made-up program
 * path, from which the process kind and install folder follow, and wrap the object in a block so
 * that its destructor runs before the final checks. Message boxes, event-log output and
 * administrator state are replaced through process-wide hooks, which must be set before
 * construction and removed afterwards. Registry values come from hive files written before each
 * object is built.
 */
#include "foundation/environ.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "foundation/daily_log.h"
#include "foundation/system_helpers.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class EnvironTest : public ::testing::Test {
 protected:
  // The termination flag is shared by the whole process; left set, it would make the next test's
  // construction stop after the data folder.
  void TearDown() override { ApplicationTerminateReset(); }
  TempRoot root_;
};

// Only the file name counts, so the programs need not exist. The cases cover upper and mixed case,
// a missing ".exe" and two names outside the table.
TEST_F(EnvironTest, ProcessKindFromTheProgramName) {
  const std::map<std::string, int> cases = {
      {"HARBRIN.EXE", 1}, {"Mossfel.exe", 2}, {"fenwold", 3},   {"Gerrivan.exe", 4},
      {"Hollarth.exe", 5}, {"Ambrevin.exe", 6}, {"Brindle.exe", 0}, {"ostrel", 0},
  };
  for (const auto& [name, kind] : cases) {
    cENVIRON env(false, root_ / ("bin/" + name));
    EXPECT_EQ(env.ProcessKind, kind) << name;
  }
}

TEST_F(EnvironTest, FieldsAfterConstruction) {
  const std::time_t before = std::time(nullptr);
  cENVIRON env(false, root_ / "bin/brindle", true);
  // Not installed, so env must still be the current environment further down.
  cENVIRON twin(false, root_ / "bin/brindle");
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(env.InstallDir, root_ / "bin");
  EXPECT_EQ(env.GetInstallDir(), root_ / "bin");
  EXPECT_EQ(env.EscFile, root_ / "bin/generic.esc");
  EXPECT_TRUE(fs::is_directory(env.DataDir));
  struct stat st {};
  ASSERT_EQ(::stat(env.DataDir.c_str(), &st), 0);
  // The mask keeps the set-group-id and sticky bits, which a plain 0777 would drop from the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, kDataFolderMode);  // records and logs are not for every local user
  EXPECT_EQ(env.DataDir.rfind(root_.Path(), 0), 0u) << env.DataDir;
  EXPECT_TRUE(env.DataDir.ends_with("/Varnel Hellas/dunmark"));
  EXPECT_EQ(env.PsTempDir, env.DataDir + "/PsTemp");
  EXPECT_EQ(env.ClientSaveDir, env.DataDir + "/userdata");
  EXPECT_TRUE(env.SettingsFile.ends_with("/dunmark.xml"));
  EXPECT_EQ(env.StationId, 0);
  EXPECT_EQ(env.Language, 1);
  EXPECT_EQ(env.LogPort.load(), 20110);
  EXPECT_EQ(env.ViewerWait, 30);
  EXPECT_TRUE(env.IsService);
  EXPECT_TRUE(env.ViewerCheckVat);
  EXPECT_EQ(env.HostPorts, "127.0.0.1:20104");
  EXPECT_FALSE(env.UserName.empty());
  // Three dots mean a version of four parts.
  EXPECT_EQ(std::count(env.Version.begin(), env.Version.end(), '.'), 3);
  EXPECT_EQ(env.LogAppName(), "");
  for (int id : {env.RandomId1, env.RandomId2}) {
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 2147483646);
  }
  // Equal times before and after prove that both objects were seeded in the same second and must
  // have equal ids. If the clock ticked in between, nothing can be said and the comparison is
  // skipped.
  if (before == after) {
    EXPECT_EQ(env.RandomId1, twin.RandomId1);
    EXPECT_EQ(env.RandomId2, twin.RandomId2);
  }
  EXPECT_EQ(cENVIRON::Current(), &env);
  EXPECT_EQ(&Env(), &env);
  EXPECT_EQ(env.GetMessageText(256), "Πρέπει πρώτα να επιλέξετε μια εγγραφή!");
  // The text is looked up at each call, so a changed language takes effect at once.
  env.Language = 0;
  EXPECT_EQ(env.GetMessageText(256), "You need first select a record!");
  // This number has no text, and the answer is an empty string.
  EXPECT_EQ(env.GetMessageText(305), "");
}

TEST_F(EnvironTest, TimingStatisticsFileAtTheEnd) {
  std::string folder;
  {
    cENVIRON env(false, root_ / "bin/brindle", true);
    folder = env.DataDir;
    // Construction has already copied the first folder into Timer, so the file must still appear
    // there once the block ends and the object is destroyed.
    env.DataDir = root_ / "elsewhere";  // the program's own data folder replaces the initial one
  }
  EXPECT_TRUE(fs::exists(folder + "/timerbrindle.txt"));
}

// The program has kind 0, so the failure requests termination and construction returns early. The
// zero and false values below are the header's defaults, in contrast to 20110, 1 and true after a
// complete start.
TEST_F(EnvironTest, DataFolderThatCannotBeMadeStopsConstruction) {
  // The root is a plain file, so no folder can be made below it.
  const std::string file = root_ / "plainfile";
  WriteWholeFile(file, "x");
  setenv("QUENBROOK_ROOT", file.c_str(), 1);
  std::vector<std::string> events;
  // With no data folder the daily log cannot open its file, so its complaints arrive through this
  // hook instead.
  SetEventLogHook([&events](const std::string& text) { events.push_back(text); });
  {
    cENVIRON env(false, root_ / "bin/ostrel", true);
    EXPECT_TRUE(ApplicationTerminated());
    EXPECT_EQ(env.LogPort.load(), 0);
    EXPECT_EQ(env.Language, 0);
    EXPECT_EQ(env.StationId, 0);
    EXPECT_FALSE(env.IsService);
    // Language is still 0, hence the English text.
    EXPECT_EQ(env.GetMessageText(12), "Application already running!");
    WriteLog("after the failed start");
    // LogPort 0 keeps the line out of the queue.
    EXPECT_EQ(env.LogQueue.Size(), 0u);
  }
  // The hook holds a reference to the local vector, so it has to go before the test returns.
  SetEventLogHook({});
  // Each of those lines could only leave its failure in the event log.
  ASSERT_GE(events.size(), 2u);
  for (const std::string& e : events) EXPECT_EQ(e.rfind("Failed to open XLogbook, error ", 0), 0u) << e;
}

TEST_F(EnvironTest, CheckForDir) {
  cENVIRON env(false, root_ / "bin/brindle", true);
  EXPECT_TRUE(env.CheckForDir(root_ / "a/b/c", true));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  EXPECT_TRUE(env.CheckForDir(root_ / "a/b/c", true));
  WriteWholeFile(root_ / "file", "x");
  // A plain file stands where the parent folder should be, so creation fails. The same call is
  // made twice to show that only endOnFailure decides whether termination is requested; this
  // program's kind is 0, so no alarm is raised instead.
  EXPECT_FALSE(env.CheckForDir(root_ / "file/sub", false));
  EXPECT_FALSE(ApplicationTerminated());
  EXPECT_FALSE(env.CheckForDir(root_ / "file/sub", true));
  EXPECT_TRUE(ApplicationTerminated());
  // Takes the first entry of the data folder as the log, so nothing else may be put there before
  // this point.
  const std::string log = ReadWholeFile(env.DataDir + "/" +
                                        fs::directory_iterator(env.DataDir)->path().filename().string());
  EXPECT_NE(log.find("Will terminate (CheckForDir, line 7972)..."), std::string::npos) << log;
  // The failure line is the system's message, a space and the folder.
  EXPECT_NE(log.find(" " + (root_ / "file/sub")), std::string::npos) << log;
}

// The steps build on each other's files: no library, a blocked copy, a first copy, then a source
// that must not replace it.
TEST_F(EnvironTest, CompanionLibraryCopy) {
  fs::create_directories(root_ / "bin");
  // Joins all regular files of the data folder, so the test does not depend on the log's file
  // name.
  auto startLog = [](const cENVIRON& env) {
    std::string log;
    for (const auto& f : fs::directory_iterator(env.DataDir))
      if (f.is_regular_file()) log += ReadWholeFile(f.path().string());
    return log;
  };
  // Without the companion library a start neither makes the folder nor logs a failed copy.
  {
    cENVIRON env(false, root_ / "bin/brindle", true);
    EXPECT_FALSE(fs::exists(root_ / "bin/win32"));
    EXPECT_EQ(startLog(env).find("CopyFile(pradlow.dll)"), std::string::npos) << startLog(env);
  }
  // A library that is there but cannot be copied is still reported.
  WriteWholeFile(root_ / "bin/pradlow.dll", "library");
  // A file with the folder's name makes both the folder creation and the copy fail.
  WriteWholeFile(root_ / "bin/win32", "a file where the folder belongs");
  {
    cENVIRON env(false, root_ / "bin/brindle", true);
    EXPECT_NE(startLog(env).find("CopyFile(pradlow.dll) error "), std::string::npos) << startLog(env);
  }
  fs::remove(root_ / "bin/win32");
  { cENVIRON env(false, root_ / "bin/brindle"); }
  // A first copy needs no version; versions are compared only when a copy already exists.
  EXPECT_EQ(ReadWholeFile(root_ / "bin/win32/pradlow.dll"), "library");
  // An existing copy is not replaced by a source that carries no version.
  WriteWholeFile(root_ / "bin/pradlow.dll", "newer");
  { cENVIRON env(false, root_ / "bin/brindle"); }
  // The source is plain text without a version, so the copy must still hold the old content.
  EXPECT_EQ(ReadWholeFile(root_ / "bin/win32/pradlow.dll"), "library");
}

// out starts with "old" to prove that earlier content is dropped. In "h : 7 : x" the spaces are
// trimmed and the third field is ignored, giving "h:7"; a list of nothing but blanks and
// separators gives the default address.
TEST(ParseHostPorts, Table) {
  const std::map<std::string, std::vector<std::string>> cases = {
      {"", {"127.0.0.1:20104"}},
      {" ; ;\t;", {"127.0.0.1:20104"}},
      {"10.0.0.5", {"10.0.0.5:20104"}},
      {":20110", {"127.0.0.1:20110"}},
      {"a:1;b", {"a:1", "b:20104"}},
      {"h : 7 : x", {"h:7"}},
      {"x:;;y:9", {"x:20104", "y:9"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> out = {"old"};
    cENVIRON::ParseHostPorts(text, out);
    EXPECT_EQ(out, expected) << "'" << text << "'";
  }
}

}  // namespace

namespace {

void WriteHive(platform::RegHive hive, const std::string& body) {
  WriteWholeFile(platform::HiveFilePath(hive), "REGEDIT4\r\n\r\n" + body);
}

// Four states of the registry. No key leaves the application data folder itself; a key whose path
// is empty or missing adds "/Varnel Hellas"; a set path is used without its trailing slash. For
// the language only a dword counts: the string "0" is ignored and the default 1 stays.
TEST_F(EnvironTest, CompanionFolderAndLanguageFromTheRegistry) {
  const std::string appData = platform::CommonAppDataFolder();
  struct Case {
    std::string machine;  // REGEDIT4 body of the machine hive
    std::string user;     // and of the user hive
    std::string settingsFile;
    int language;
  };
  const Case cases[] = {
      {"", "", appData + "/dunmark.xml", 1},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel Hellas]\r\n\"MyPath\"=\"\"\r\n",
       "[HKEY_CURRENT_USER\\SOFTWARE\\Varnel Hellas\\Dunmark]\r\n\"language\"=dword:00000000\r\n",
       appData + "/Varnel Hellas/dunmark.xml", 0},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel Hellas]\r\n\"MyPath\"=\"/opt/maker/\"\r\n",
       "[HKEY_CURRENT_USER\\SOFTWARE\\Varnel Hellas\\Dunmark]\r\n\"language\"=dword:00000002\r\n",
       "/opt/maker/dunmark.xml", 2},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel Hellas]\r\n",
       "[HKEY_CURRENT_USER\\SOFTWARE\\Varnel Hellas\\Dunmark]\r\n\"language\"=\"0\"\r\n",
       appData + "/Varnel Hellas/dunmark.xml", 1},
  };
  for (const Case& c : cases) {
    // Both hives are rewritten for each case, so no value carries over, and before construction,
    // which is when they are read.
    WriteHive(platform::RegHive::LocalMachine, c.machine);
    WriteHive(platform::RegHive::CurrentUser, c.user);
    cENVIRON env(false, root_ / "bin/brindle");
    EXPECT_EQ(env.SettingsFile, c.settingsFile) << c.machine;
    EXPECT_EQ(env.Language, c.language) << c.user;
  }
}

}  // namespace

namespace {

std::vector<std::string> g_questions;
// Answers every box but records only yes/no questions, so warnings do not disturb the count.
int AnswerNo(void*, const std::string& text, const std::string&, unsigned flags) {
  if (flags == (MB_YESNO | MB_ICONQUESTION)) g_questions.push_back(text);
  return IDNO;
}

TEST_F(EnvironTest, RestartOfferIsMadeOnceAndNoGoesOn) {
  // Must precede construction, where IsAdmin is set.
  platform::SetAdministratorOverride(false);
  SetMsgBoxHook(AnswerNo);
  {
    cENVIRON env(true, root_ / "bin/brindle", true);
    WriteWholeFile(root_ / "file", "x");
    // NO does not give up: the folder is still tried, and here it can be made. The two failing
    // calls after it must not ask again, since the one offer was spent during construction.
    EXPECT_TRUE(env.CheckForDir(root_ / "new/folder", false));
    EXPECT_FALSE(env.CheckForDir(root_ / "file/a", false));
    EXPECT_FALSE(env.CheckForDir(root_ / "file/b", false));
  }
  SetMsgBoxHook(nullptr);
  platform::SetAdministratorOverride(std::nullopt);
  ASSERT_EQ(g_questions.size(), 1u);
  // The first missing folder was the data folder, made during construction.
  EXPECT_EQ(g_questions[0], "Restart as Administrator in order to create folder " +
                                platform::CommonAppDataFolder() + "/Varnel Hellas/dunmark" +
                                "?\r\nYES restart, NO Terminate\r\n(Please wait up to 60 seconds for restart)");
  // Both failures were called with endOnFailure false, so nothing requested termination.
  EXPECT_FALSE(ApplicationTerminated());
}

std::vector<std::string> g_boxes;
// Keeps the flags in front of the text, so that one comparison covers both.
int AnswerYes(void*, const std::string& text, const std::string&, unsigned flags) {
  g_boxes.push_back(std::to_string(flags) + " " + text);
  return IDYES;
}

// "Restart as administrator" starts the master program when there is one, and says why not when there is
// none, instead of ending silently.
TEST_F(EnvironTest, RestartAsAdministratorStartsTheMasterOrSaysWhy) {
  SetMsgBoxHook(AnswerYes);
  g_boxes.clear();
  {
    cENVIRON env(false, root_ / "bin/brindle", true);
    const std::string master = root_ / "bin/joskery";
    const std::string marker = root_ / "restarted";
    // No master program exists yet: the call fails and shows one box, where error 2 is ENOENT.
    EXPECT_FALSE(env.RestartAsAdmin("/waitfor"));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], std::to_string(MB_ICONWARNING | MB_TOPMOST) + " ShellExecute error 2: " + master +
                              " cannot be started, and there is no other way to restart with administrator rights "
                              "here.\r\nStart the program as a member of the installation's group.");
    WriteWholeFile(master, "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
    ASSERT_EQ(::chmod(master.c_str(), 0755), 0);
    EXPECT_TRUE(env.RestartAsAdmin("\"/x/brindle\" /waitfor"));
    // The master runs detached, so its output is polled for: 200 rounds of 10 ms, about two
    // seconds at most.
    for (int i = 0; i < 200 && ReadWholeFile(marker).empty(); ++i) usleep(10000);
    // The quotes are used up when the command is split, so the script sees two plain arguments.
    EXPECT_EQ(ReadWholeFile(marker), "/x/brindle /waitfor\n");
    // Still the one box from the failed attempt; a successful start shows none.
    EXPECT_EQ(g_boxes.size(), 1u);
  }
  SetMsgBoxHook(nullptr);
}

}  // namespace

// PHP repair: the php.ini edit rule, the archive restore that refuses entries pointing outside the PHP
// folder, the stop of this program's own PHP processes, and the command's road with a scripted interpreter.
#include "desktop/setup/php_repair.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "data/settings.h"
#include "desktop/setup/setup_test_support.h"
#include "platform/child_process.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/records_db.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

using tLINES = std::vector<std::string>;

// Runs the edit over whole files, given as lines before and after. In the third case the last line
// beginning "extension" has index 3, so the new line goes in at index 4; in the case-sensitive one
// "Extension=gd" does not count and the line lands at index 1. An empty file gets it at index 0.
TEST(PhpIni, TheEditRule) {
  struct sCASE {
    const char* name;
    tLINES before, after;
  };
  const sCASE cases[] = {
      {"the first commented curl line is enabled",
       {"[PHP]", ";extension=bz2", ";extension=curl", "extension=gd", ";extension=curl"},
       {"[PHP]", ";extension=bz2", "extension=curl", "extension=gd", ";extension=curl"}},
      {"a Windows-style line",
       {"[PHP]", "; extension=PHP_CURL.DLL"},
       {"[PHP]", "extension=curl"}},
      {"after the last extension line",
       {"[PHP]", "extension=gd", "memory_limit=1G", "extension=mbstring", "[Date]"},
       {"[PHP]", "extension=gd", "memory_limit=1G", "extension=mbstring", "extension=curl", "[Date]"}},
      {"the test is case-sensitive",
       {"[PHP]", "Extension=gd", "x=1"},
       {"[PHP]", "extension=curl", "Extension=gd", "x=1"}},
      {"other commented lines stay", {";extension=mbstring", "y"}, {";extension=mbstring", "extension=curl", "y"}},
      {"one line", {"[PHP]"}, {"[PHP]", "extension=curl"}},
      {"an empty file", {}, {"extension=curl"}},
  };
  for (const sCASE& c : cases) {
    tLINES lines = c.before;
    EnableCurlInIni(lines);
    EXPECT_EQ(lines, c.after) << c.name;
  }
  // A line already in force is not a commented one, a remark about curl is no setting, and a full
  // path to the library counts as much as the short name.
  EXPECT_FALSE(IsCommentedCurlLine("extension=curl"));
  EXPECT_FALSE(IsCommentedCurlLine(";; curl is needed by the proxy"));
  EXPECT_TRUE(IsCommentedCurlLine(";extension=/usr/lib/php/20220829/curl.so"));
}

class PhpRepair : public SetupTest {};

TEST_F(PhpRepair, TheArchiveRestoresMissingFilesAndRefusesEntriesThatLeaveTheFolder) {
  const std::string php = *root / "inst/php";
  // The PHP folder sits one level below "inst", so an entry that did climb out would still land
  // inside the test's root, where the checks can find it.
  fs::create_directories(php + "/ext");
  // Its content differs from the archive's copy, so an overwrite would show.
  WriteWholeFile(php + "/ext/gd.so", "mine");
  const std::string zip = *root / "php.zip";
  // The entries cover each road through the restore: two at the top level, one missing library,
  // one file that exists already, three names that lead outside and one in a deeper folder that
  // has to be created.
  WriteZip(zip, {{"php", "interpreter"},
                 {"php.ini", "[PHP]"},
                 {"ext/curl.so", "curl module"},
                 {"ext/gd.so", "theirs"},
                 {"../evil.so", "x"},
                 {"ext/../../escape/evil.so", "x"},
                 {"/abs/evil.so", "x"},
                 {"lib/deep/more.so", "more"}});
  ASSERT_TRUE(RestorePhpFiles(zip, php));
  EXPECT_EQ(ReadWholeFile(php + "/ext/curl.so"), "curl module");
  EXPECT_EQ(ReadWholeFile(php + "/lib/deep/more.so"), "more");
  EXPECT_EQ(ReadWholeFile(php + "/ext/gd.so"), "mine") << "a file that exists is not replaced";
  EXPECT_FALSE(fs::exists(php + "/php")) << "top-level entries are never extracted";
  // The next five checks look both where the refused names point and where their cleaned forms
  // would lie. For example "ext/../../escape/evil.so" leads to inst/escape, while its cleaned form
  // would give ext/escape.
  EXPECT_FALSE(fs::exists(*root / "inst/evil.so"));
  EXPECT_FALSE(fs::exists(*root / "inst/escape"));
  EXPECT_FALSE(fs::exists(php + "/escape"));
  EXPECT_FALSE(fs::exists(php + "/ext/escape"));
  EXPECT_FALSE(fs::exists(php + "/abs"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  // One box gathers all the refusals, with the cleaned names. Skipped top-level entries and the
  // existing gd.so are not mentioned.
  EXPECT_EQ(prompts.boxes[0],
            "ZIP entries refused, they point outside the PHP folder:\r\nevil.so\r\next/escape/evil.so\r\nabs/evil.so");
  // A folder of the PHP folder that is a link to elsewhere does not carry an entry out either.
  prompts.boxes.clear();
  fs::create_directories(*root / "elsewhere");
  fs::create_directory_symlink(*root / "elsewhere", php + "/lib2");
  // Nothing is wrong with this name itself, so it passes the name check; it is the extraction that
  // has to notice the link.
  WriteZip(*root / "linked.zip", {{"lib2/x.so", "x"}});
  // The result is still true, as a single entry that fails only brings a warning.
  ASSERT_TRUE(RestorePhpFiles(*root / "linked.zip", php));
  EXPECT_FALSE(fs::exists(*root / "elsewhere/x.so"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("ZIP error for lib2/x.so: ", 0), 0u) << prompts.boxes[0];
  prompts.boxes.clear();
  EXPECT_FALSE(RestorePhpFiles(*root / "none.zip", php));
  EXPECT_EQ(prompts.boxes, tLINES{"Δεν ανοίγει το " + *root / "none.zip"});
}

// Starts the same interpreter twice, once as a direct child and once below a shell. Both have the
// same exe path, so only the parent check in StopOwnPhpProcesses can tell them apart.
TEST_F(PhpRepair, OnlyThisProgramsOwnPhpProcessesAreStopped) {
  const std::string php = "/usr/bin/php";
  if (::access(php.c_str(), X_OK) != 0) GTEST_SKIP() << "php is not installed (Debian package php-cli)";
  platform::ChildProcess own;
  platform::SpawnRequest request;
  request.argv = {php, "-r", "sleep(30);"};
  request.capture = false;
  ASSERT_TRUE(own.Start(request, nullptr));
  // Another program's PHP: a child of a shell, not of this process.
  platform::ChildProcess shell;
  // The closing "; true" keeps the shell from replacing itself with PHP as its last command, which
  // would make that PHP a direct child of the test.
  request.argv = {"/bin/sh", "-c", std::string("\"") + php + "\" -r 'sleep(3);'; true"};
  ASSERT_TRUE(shell.Start(request, nullptr));
  ::usleep(300000);
  // The pause before this lets the children start their programs; a process that has not yet done
  // so is not running the interpreter and would not be counted.
  EXPECT_EQ(StopOwnPhpProcesses(php), 1);
  // Waits at most 100 times 20 ms, about 2 seconds, for the end to be noticed.
  int waited = 0;
  while (!own.CheckEnded() && waited++ < 100) ::usleep(20000);
  EXPECT_TRUE(own.CheckEnded());
  EXPECT_FALSE(shell.CheckEnded()) << "the shell's PHP goes on";
  // A path that does not exist cannot be resolved, so the call gives 0 without looking at any
  // process.
  EXPECT_EQ(StopOwnPhpProcesses(*root / "no/php"), 0);
  shell.Kill();
}

// Processes that end while /proc is read (children started and collected all the time) are passed over.
TEST_F(PhpRepair, ProcessesEndingWhileTheyAreLookedAtAreNoError) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      const pid_t pid = ::fork();
      // _exit leaves at once, without running the exit handlers or flushing the buffers that the
      // child copied from the test.
      if (pid == 0) ::_exit(0);
      // Collecting the child removes its /proc entry, which may happen between the scan's reading
      // of the name and its look at the process.
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
  });
  // Starting at -1 keeps a call that throws in the first round from passing as a count of 0.
  int found = -1;
  for (int i = 0; i < 300; ++i) {
    // /bin/true has to be a real file, or the function would return before it scans /proc. The
    // churned children still run the test program's image, so none of them matches.
    EXPECT_NO_THROW(found = StopOwnPhpProcesses("/bin/true"));
    EXPECT_EQ(found, 0);
  }
  // The flag must be set before the join, as the thread's loop ends on nothing else.
  stop = true;
  churn.join();
}

// Walks the command through its exits in the order in which it reaches them. Later steps build on
// earlier ones: the library restored midway stays in place, so no archive is asked for after that.
TEST_F(PhpRepair, TheCommandsRoad) {
  MyGlobal.PhpExePath.clear();
  FixPhpCommand();
  MyGlobal.PhpExePath = *root / "no/php";
  FixPhpCommand();
  EXPECT_EQ(prompts.boxes, (tLINES{"Δεν έχει οριστεί το εκτελέσιμο του PHP!", "Το αρχείο δεν υπάρχει: " + *root / "no/php"}));

  // No library and no archive chosen.
  prompts.boxes.clear();
  MyGlobal.PhpExePath = FakePhp(root->Path(), "[PHP Modules]\\ncurl\\n", false);
  FixPhpCommand();
  EXPECT_EQ(prompts.boxes, tLINES{"Δεν επιλέχθηκε αρχείο ZIP!"});
  // An archive without the library.
  prompts.boxes.clear();
  // The restore itself succeeds here; it is the second look for the library that ends the command.
  WriteZip(*root / "empty.zip", {{"ext/other.so", ""}});
  prompts.picked = *root / "empty.zip";
  FixPhpCommand();
  EXPECT_EQ(prompts.boxes, tLINES{"Δεν υπάρχει το αρχείο " + *root / "php/ext/curl.so"});
  // The library restored; the interpreter lists curl.
  prompts.boxes.clear();
  WriteZip(*root / "php.zip", {{"ext/curl.so", "module"}});
  prompts.picked = *root / "php.zip";
  FixPhpCommand();
  // Curl is listed once the library is back, so the command ends before it reads php.ini, which
  // does not exist yet.
  EXPECT_EQ(prompts.boxes, tLINES{"Το PHP είναι εντάξει."});
  EXPECT_EQ(ReadWholeFile(*root / "php/ext/curl.so"), "module");

  // The interpreter does not list curl: the commented line of php.ini is enabled, its line ends kept.
  prompts.boxes.clear();
  MyGlobal.PhpExePath = FakePhp(root->Path(), "[PHP Modules]\\njson\\n", true);
  // Plain "\n" line ends must come back unchanged. The commented line is replaced where it stands,
  // although an extension line follows it.
  WriteWholeFile(*root / "php/php.ini", "[PHP]\n;extension=curl\nextension=gd\n");
  FixPhpCommand();
  EXPECT_EQ(prompts.boxes, tLINES{"Το PHP διορθώθηκε, ελέγξτε ξανά!"});
  EXPECT_EQ(ReadWholeFile(*root / "php/php.ini"), "[PHP]\nextension=curl\nextension=gd\n");
  // Without php.ini nothing is written.
  prompts.boxes.clear();
  fs::remove(*root / "php/php.ini");
  FixPhpCommand();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  // The single box comes from the failed read, which ends the command before the replacement could
  // create a php.ini.
  EXPECT_EQ(prompts.boxes[0].rfind(*root / "php/php.ini: ", 0), 0u);
  EXPECT_FALSE(fs::exists(*root / "php/php.ini"));
}

}  // namespace

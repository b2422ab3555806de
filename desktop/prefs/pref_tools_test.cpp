// The preferences window's actions without a screen: connection strings, the backup of a database that is
// being written to, the PHP test against stand-in programs and the provider login against its stand-in.
#include "desktop/prefs/pref_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "data/settings.h"
#include "platform/service_control.h"
#include "data/db_driver.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/desktop_test_support.h"
#include "transmission/provider_test_peer.h"
#include "tests/support/db_backends.h"
#include "desktop/prefs/pref_test_support.h"

namespace {

class PrefToolsTest : public PrefTest {
 protected:
  void TearDown() override {
    SetPgDumpProgram("");
    PrefTest::TearDown();
  }
  // A program of a few shell lines in the temporary root.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = *root / name;
    // The interpreter line and the mode 0755 set below let the file be started directly, as a real
    // program would be.
    WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST(PrefConnection, ComposeAndParse) {
  sCONNPARTS p;
  p.server = true;
  p.host = "db.example";
  p.port = "5433";
  p.dbname = "ostrel";
  p.user = "qb";
  p.password = "it's secret";
  const std::string s = ComposeConnectionString(p);
  // The blank and the apostrophe force quotes around the password, and the apostrophe gets one
  // backslash (two in this literal). The empty sslmode leaves no trace.
  EXPECT_EQ(s, "host=db.example port=5433 dbname=ostrel user=qb password='it\\'s secret'");
  const sCONNPARTS back = ParseConnectionString(s);
  EXPECT_TRUE(back.server);
  EXPECT_EQ(back.password, "it's secret");
  EXPECT_EQ(back.port, "5433");
  // The address form is taken apart as well: user qb, host h, port 5 and database db.
  EXPECT_EQ(ParseConnectionString("postgresql://qb@h:5/db").dbname, "db");
  sCONNPARTS file;
  file.file = "/var/lib/x/ostrel.db3";
  EXPECT_EQ(ComposeConnectionString(file), "/var/lib/x/ostrel.db3");
  EXPECT_FALSE(ParseConnectionString("/var/lib/x/ostrel.db3").server);
}

TEST(PrefBackup, FileNames) {
  EXPECT_EQ(BackupFileName("/b/ostrel"), "/b/ostrel.bak");
  EXPECT_EQ(BackupFileName("/b/ostrel.BAK"), "/b/ostrel.BAK");
  EXPECT_EQ(BackupFileName("/b/ostrel.zip"), "/b/ostrel.bak");
  // The only dot is in the folder's name, so the extension is added and nothing is cut off.
  EXPECT_EQ(BackupFileName("/b.d/ostrel"), "/b.d/ostrel.bak");
}

TEST_F(PrefToolsTest, ConnectionTestNeverCreatesAFile) {
  EXPECT_TRUE(TestConnectionString(conn.text));
  EXPECT_EQ(boxes.back(), kConnectionTestPassed);
  const std::string missing = *root / "missing.db3";
  EXPECT_FALSE(TestConnectionString(missing));
  EXPECT_EQ(boxes.back(), "Το αρχείο της βάσης δεν υπάρχει: " + missing);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A server that does not answer must end in false and a box, with no exception reaching the
  // caller.
  EXPECT_FALSE(TestConnectionString(UnreachableServer().text));

  // An empty text is the default local database of the data folder: tested, and the box says so.
  const std::filesystem::path folder = *root / "data";
  std::filesystem::create_directories(folder);
  // The default database is now looked for in a folder that exists but holds no database yet.
  SetRecordsDbFolder(folder.string());
  const std::string file = (folder / kRecordsDbFile).string();
  boxes.clear();
  EXPECT_FALSE(TestConnectionString(""));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back(), "Η προεπιλεγμένη τοπική βάση δεν υπάρχει: " + file);
  EXPECT_FALSE(std::filesystem::exists(file));
  // A copy of the fixture's database under the default name turns the same empty text into a
  // passing test.
  std::filesystem::copy_file(conn.text, file);
  EXPECT_TRUE(TestConnectionString(""));
  EXPECT_EQ(boxes.back(), std::string(kConnectionTestPassed) + "\nΔοκιμάστηκε η προεπιλεγμένη τοπική βάση: " + file);
  SetRecordsDbFolder("");
}

TEST_F(PrefToolsTest, BackupWhileAnotherConnectionWrites) {
  // A writer commits one company after the other while the backup runs; the copy must open and hold every
  // company committed before the backup began, with no gap.
  std::atomic<int> committed{0};
  // The writer polls this flag between inserts, and both variables are atomic because two threads
  // use them.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    cSQLITE3 w("writer", conn, true);
    // Ids run from 1 without gaps, which the comparison of count and highest id relies on. The
    // upper limit ends the loop even if the flag is never set.
    for (int id = 1; !stop && id < 200000; ++id) {
      w.prepare("INSERT INTO myagent (AGENTID, CAFM, CNAME) VALUES(:ID, '094019245', :NAME)");
      w.bind(":ID", id);
      w.bind(":NAME", std::string(200, 'x'));
      w.stepDo();
      // The number is published only after the insert has returned, so it never runs ahead of the
      // rows really written.
      committed = id;
    }
  });
  while (committed < 300) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read before the backup starts and at least 300. Rows added during the backup may or may not
  // reach the copy, so the count is only checked against this lower bound.
  const int before = committed;
  const std::string file = BackupFileName(*root / "copy");
  std::string error;
  const bool ok = BackupRecordsDb(conn.text, file, error);
  // The writer is stopped and joined before the first ASSERT: a failed one returns from the test,
  // and destroying a thread that is still joinable terminates the program.
  stop = true;
  writer.join();
  ASSERT_TRUE(ok) << error;

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The last octal digit holds the rights of other users; the backup must give them none.
  EXPECT_EQ(st.st_mode & 07, 0u);
  // The copy opens as a records database and is sound throughout.
  cDBCONNECTION copyConn(file);
  cSQLITE3 c("copy", copyConn, true);
  c.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(c.stepQuery());
  EXPECT_EQ(c.getColumnTextAt(0), "ok");
  c.prepare("SELECT COUNT(*), MAX(AGENTID) FROM myagent");
  ASSERT_TRUE(c.stepQuery());
  const int count = std::stoi(c.getColumnTextAt(0));
  EXPECT_GE(count, before);
  // With ids counted from 1, the highest id equals the number of rows only when none is missing:
  // 300 rows with a highest id of 301 would mean a gap.
  EXPECT_EQ(std::stoi(c.getColumnTextAt(1)), count);
  // Put back, the copy tells that it came from a backup: it lacks the row that says a database is in use as it
  // stands, which the database itself keeps.
  c.prepare("SELECT COUNT(*) FROM mystate WHERE PNAME='InUse'");
  ASSERT_TRUE(c.stepQuery());
  EXPECT_EQ(c.getColumnTextAt(0), "0");
  c.finalize();
  cSQLITE3 source("source", conn, true);
  source.prepare("SELECT COUNT(*) FROM mystate WHERE PNAME='InUse'");
  ASSERT_TRUE(source.stepQuery());
  EXPECT_EQ(source.getColumnTextAt(0), "1");
  source.finalize();
  // No half-written file stays beside it.
  int others = 0;
  for (const auto& e : std::filesystem::directory_iterator(root->Path()))
    others += e.path().filename().string().find(".part") != std::string::npos;
  EXPECT_EQ(others, 0);
}

TEST_F(PrefToolsTest, BackupOfAMissingDatabaseOrWithoutPgDump) {
  std::string error;
  EXPECT_FALSE(BackupRecordsDb(*root / "none.db3", *root / "x.bak", error));
  EXPECT_NE(error.find("δεν υπάρχει"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(*root / "x.bak"));
  // The path names a program that does not exist, so the backup has to fail with a message about
  // pg_dump.
  SetPgDumpProgram(*root / "no/pg_dump");
  EXPECT_FALSE(BackupRecordsDb("host=127.0.0.1 dbname=x user=y password=pw-secret", *root / "y.bak", error));
  EXPECT_NE(error.find("Δεν βρέθηκε το pg_dump"), std::string::npos) << error;
  // The error text may be shown to the user, so the password from the connection string must not
  // appear in it.
  EXPECT_EQ(error.find("pw-secret"), std::string::npos);
}

TEST(PrefBackupServer, PgDumpWritesTheDumpAndKeepsThePasswordOffItsCommandLine) {
  TempRoot root;
  std::string why;
  const auto server = RecordsDbOn(eDBBACKEND::Server, root.Path(), why);
  // Without a server to test on, the test is skipped with the reason and does not count as failed.
  if (!server) GTEST_SKIP() << why;
  // A stand-in pg_dump that records its arguments, then hands over to the real one.
  const std::string args = root / "args.txt";
  const std::string fake = root / "pg_dump";
  // The script writes one argument per line, so the checks below can search the exact command
  // line. The exec finds the real pg_dump through PATH and passes the arguments on unchanged.
  WriteWholeFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\nexec pg_dump \"$@\"\n");
  ::chmod(fake.c_str(), 0755);
  SetPgDumpProgram(fake);
  // Static, because the hook below is a lambda without captures and could not reach an ordinary
  // local variable.
  static std::vector<std::string> boxes;
  SetMsgBoxHook([](void*, const std::string& text, const std::string&, unsigned) {
    boxes.push_back(text);
    return IDOK;
  });
  EXPECT_TRUE(TestConnectionString(server->text));
  SetMsgBoxHook(nullptr);
  EXPECT_EQ(boxes, std::vector<std::string>{kConnectionTestPassed});
  const std::string withPassword = server->text + " password=pw-5512-secret";
  std::string error;
  const std::string file = root / "server.bak";
  const bool ok = BackupRecordsDb(withPassword, file, error);
  SetPgDumpProgram("");
  ASSERT_TRUE(ok) << error;
  // These five characters open a dump in pg_dump's custom format, which shows that the real
  // program ran and wrote the file.
  EXPECT_EQ(ReadWholeFile(file).substr(0, 5), "PGDMP");
  EXPECT_EQ(ReadWholeFile(args).find("pw-5512-secret"), std::string::npos);
  // The password travels in a file whose path is named among the arguments, which keeps it out of
  // the process list.
  EXPECT_NE(ReadWholeFile(args).find("passfile="), std::string::npos);
  // Without the row that says the database is in use as it stands: put back, it is settled before it sends.
  EXPECT_NE(ReadWholeFile(args).find("--exclude-table-data=mystate"), std::string::npos);
  // Makes sure that the loop below has files to look at; the password file must be gone once the
  // backup has ended.
  EXPECT_EQ(CountFiles(root.Path()) > 0, true);
  for (const auto& e : std::filesystem::directory_iterator(root.Path()))
    EXPECT_EQ(e.path().filename().string().find("pgpass"), std::string::npos) << e.path();
}

TEST_F(PrefToolsTest, PhpTest) {
  std::filesystem::create_directories(env->InstallDir + "/web");
  struct sCASE {
    const char* body;
    const char* ending;  // the end of the box's text
  };
  // Both line endings are covered, and curl_ext shows that a name merely beginning with curl is
  // not enough.
  const sCASE cases[] = {
      {"printf 'Core\\r\\ncurl\\r\\njson\\r\\n'", "\nΕΝΤΑΞΕΙ!"},
      {"printf 'Core\\ncurl\\n'", "\nΕΝΤΑΞΕΙ!"},
      {"printf 'Core\\r\\ncurl_ext\\r\\n'", "\nΠΡΟΒΛΗΜΑ!"},
  };
  int n = 0;
  for (const sCASE& c : cases) {
    // The counter gives each case a script of its own.
    MyGlobal.PhpExePath = Script("php" + std::to_string(n++), c.body);
    TestPhpServer();
    ASSERT_FALSE(boxes.empty());
    const std::string& box = boxes.back();
    // The box starts with the program's whole output, so only its ending tells the verdict.
    EXPECT_EQ(box.substr(box.size() - std::string(c.ending).size()), c.ending) << box;
  }
  // The script ends successfully; its text on the error output alone makes the test fail.
  MyGlobal.PhpExePath = Script("phperr", "echo 'PHP Warning: broken' >&2");
  TestPhpServer();
  EXPECT_NE(boxes.back().find("PHP Warning: broken"), std::string::npos) << boxes.back();
  MyGlobal.PhpExePath = *root / "no/php";
  TestPhpServer();
  EXPECT_EQ(boxes.back(), "Το αρχείο δεν υπάρχει: " + *root / "no/php");
}

// A service manager that records the calls and stops the service on the third look after a stop.
class cFAKESERVICES : public platform::ServiceControl {
 public:
  explicit cFAKESERVICES(bool installed, std::vector<std::string>& calls) : installed_(installed), calls_(calls) {}
  platform::ServiceQuery Query(const std::string&) override {
    platform::ServiceQuery q;
    // A missing service shows in openError, not in the state.
    if (!installed_) q.openError = platform::kErrorServiceDoesNotExist;
    // Stop sets the counter to 3 and each query lowers it first: the first look sees 2 and the
    // second 1, both pending, and the third sees 0 and reports the service as stopped.
    if (stopping_ > 0) --stopping_;
    q.state = !stopped_ ? platform::kServiceRunning : stopping_ > 0 ? platform::kServiceStopPending : platform::kServiceStopped;
    calls_.push_back("query");
    return q;
  }
  int Start(const std::string& name) override { return Call("start " + name); }
  int Stop(const std::string& name) override {
    stopping_ = 3;
    stopped_ = true;
    return Call("stop " + name);
  }
  int Pause(const std::string&) override { return 0; }
  int Continue(const std::string&) override { return 0; }
  int Install(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
  int Uninstall(const std::string&) override { return 0; }

 private:
  int Call(const std::string& what) {
    // The call is recorded before the answer is chosen, so refused calls appear in the list too.
    calls_.push_back(what);
    return installed_ ? 0 : platform::kErrorServiceDoesNotExist;
  }
  bool installed_;
  int stopping_ = 0;
  bool stopped_ = false;
  // A reference to the test's own list, which stays readable after the fake has been handed over.
  std::vector<std::string>& calls_;
};

TEST_F(PrefToolsTest, RestartStopsWaitsAndStarts) {
  std::vector<std::string> calls;
  platform::SetServiceControl(std::make_unique<cFAKESERVICES>(true, calls));
  int refreshes = 0;
  // The callback writes into the same list as the fake, which fixes the place of each refresh
  // among the service calls.
  RestartOstrelService([&] {
    ++refreshes;
    calls.push_back("refresh");
  });
  // One query comes before the stop and three after it, until the service is down. The start must
  // not come earlier, and a refresh follows both the stop and the start.
  EXPECT_EQ(calls, (std::vector<std::string>{"query", "stop OstrelService", "query", "query", "query", "refresh",
                                             "start OstrelService", "refresh"}));
  EXPECT_TRUE(boxes.empty());
  calls.clear();
  platform::SetServiceControl(std::make_unique<cFAKESERVICES>(false, calls));
  RestartOstrelService(nullptr);
  // Takes the fake out before the list it refers to ends with the test.
  platform::SetServiceControl(nullptr);
  // After the query finds no service, neither a stop nor a start may be tried.
  EXPECT_EQ(calls, (std::vector<std::string>{"query"}));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Η υπηρεσία OstrelService δεν υπάρχει!"}));
}

// This fixture does not derive from PrefTest, so it keeps and restores the settings object itself.
class PrefProviderTest : public provider_test::ProviderTest {
 protected:
  void SetUp() override {
    provider_test::ProviderTest::SetUp();
    saved = MyGlobal;
  }
  void TearDown() override {
    MyGlobal = saved;
    provider_test::ProviderTest::TearDown();
  }
  tAGENTROW Row(const char* channel, const char* password = provider_test::kPassword) {
    tAGENTROW r;
    r[kAgChannel] = channel;
    // The blanks around the address make the login depend on the trimming of the cells.
    r[kAgProvId] = std::string(" ") + provider_test::kEmail + " ";
    r[kAgProvSubKey] = provider_test::kKey;
    r[kAgProvPassword] = password;
    return r;
  }
  cMYGLOBAL saved;
};

TEST_F(PrefProviderTest, LoginWithTheRowsCredentials) {
  // The production address leads nowhere, so a successful login proves that the test channel used
  // the DEV address.
  MyGlobal.ParochosUrl = "http://127.0.0.1:1/never";
  MyGlobal.ParochosDevUrl = Base() + "/acct";
  TestProviderLogin(Row("Πάροχος/ δοκιμαστικός"));
  EXPECT_EQ(boxes.back(), "Η λήψη token ήταν επιτυχής!");
  EXPECT_TRUE(ParochosToken.jwt.empty());  // the test's token is not kept for later sends

  TestProviderLogin(Row("Πάροχος/ δοκιμαστικός", "wrong-secret"));
  EXPECT_EQ(boxes.back(), "Αποτυχία λήψης token!");

  // A label that is no channel counts as channel 0: the production address, which nothing answers.
  TestProviderLogin(Row("???"));
  EXPECT_EQ(boxes.back(), "Αποτυχία λήψης token!");
  // Covers all three attempts above: neither the good nor the failed logins may leave the secret
  // in the log.
  EXPECT_EQ(Log().find(provider_test::kSecretMark), std::string::npos);
}

TEST_F(PrefProviderTest, MissingCredentialsOrAddress) {
  tAGENTROW r = Row("Δοκιμαστικός");
  // Blanks alone are trimmed away and count as a missing password.
  r[kAgProvPassword] = "  ";
  TestProviderLogin(r);
  EXPECT_EQ(boxes.back(), "ΔΟΚΙΜΗ ΠΑΡΟΧΟΥ\r\nΔεν έχουν συμπληρωθεί τα στοιχεία σύνδεσης!");
  // The production address works here while the DEV one is blank, so a silent fall back to the
  // other address would show as a missing warning.
  MyGlobal.ParochosUrl = Base() + "/acct";
  MyGlobal.ParochosDevUrl = " ";
  TestProviderLogin(Row("Δοκιμαστικός"));
  EXPECT_EQ(boxes.back(), "Δεν έχει συμπληρωθεί το DEV URL του παρόχου!");
  MyGlobal.ParochosUrl = "";
  TestProviderLogin(Row("Επίσημος"));
  EXPECT_EQ(boxes.back(), "Δεν έχει συμπληρωθεί το URL του παρόχου!");
  EXPECT_EQ(provider_test::CountOf(Counts(), "login"), 0);
}

}  // namespace

// brindle as a real child process on a fresh root folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/db_connection.h"
#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/http_token.h"
#include "platform/child_process.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"
#include "records/claims.h"
#include "tests/support/temp_root.h"
#include "tests/support/children.h"
#include "tests/support/kill_at_line.h"
#include "tests/support/loopback.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/processor_timers.h"
#include "tests/support/records_db.h"
#include "tests/support/wait.h"
#include "transmission/spooler_request.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBrindle = std::string(QB_BINARY_DIR) + "/processor/brindle";
const std::string kDemoHelper = std::string(QB_BINARY_DIR) + "/processor/brindle_demo";
const std::string kGenerator = std::string(QB_TOOLS_DIR) + "/ejournal_gen";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One brindle process (or another program) with QUENBROOK_ROOT set to the test's root; its output goes
// to files.
class Brindle {
 public:
  Brindle(const fs::path& root, std::vector<std::string> args, const std::string& name,
          const std::string& program = kBrindle) {
    out_ = root / (name + ".out");
    err_ = root / (name + ".err");
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("QUENBROOK_ROOT=", 0) != 0) envText.emplace_back(*e);
    }
    envText.push_back("QUENBROOK_ROOT=" + root.string());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~Brindle() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit code (128 + signal for a killed process), or -1000 when it did not end in time.
  int Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return -1000;
      std::this_thread::sleep_for(20ms);
    }
    return code_;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = 0;
  fs::path out_;
  fs::path err_;
};

class BrindleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the window socket's path must fit a Unix socket address.
    static int counter = 0;
    root_ = fs::temp_directory_path() / ("bq" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    top_ = root_;
    fs::remove_all(root_);
    fs::create_directories(root_);
    WriteSettings("");
  }
  void TearDown() override {
    // What a killed processor left (a post's lease and command) may not outlive the test.
    EXPECT_TRUE(EndProcessesUnderRoot(top_.string()));
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  // Settings of the machine store, as REGEDIT4 lines of values under the settings key. The clock step
  // is off unless a test turns it on: the tests may run with the privilege to set the real clock. The
  // processor ticks quickly unless a test sets its own cycle.
  void WriteSettings(const std::string& values) const {
    const fs::path config = root_ / "etc/Corvantis/Quenbrook";
    fs::create_directories(config);
    std::ofstream(config / "machine.reg") << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
                                          << (values.find("\"SyncOsTime\"") == std::string::npos
                                                  ? "\"SyncOsTime\"=dword:00000000\r\n"
                                                  : "")
                                          // No port unless a test asks for one (a port below 80 opens
                                          // none; 0 means the default): a processor that cannot have its
                                          // port ends, and others may hold the default one.
                                          << (values.find("\"ListenPort\"") == std::string::npos
                                                  ? "\"ListenPort\"=dword:00000001\r\n"
                                                  : "")
                                          << (values.find("\"CycleMilliseconds\"") == std::string::npos
                                                  ? kQuickCycle
                                                  : "")
                                          << values << "\r\n";
  }

  // Posts WM_CLOSE to the window property "Brindle", as the service program does.
  bool PostClose() const {
    ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
    const platform::WindowHandle window = platform::FindWindowSocket("Brindle");
    if (!window) return false;
    platform::WindowMessage message;
    message.message = platform::WM_CLOSE;
    return platform::PostWindowMessage(window, message);
  }

  bool MutexExists(const std::string& name) const {
    ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
    return platform::NamedMutex::Exists(name);
  }

  // The positions of the texts in the log, in the order given; false when one is missing or out of order.
  bool InOrder(const std::vector<std::string>& texts) const {
    const std::string log = Log();
    std::size_t at = 0;
    for (const std::string& text : texts) {
      const std::size_t found = log.find(text, at);
      if (found == std::string::npos) {
        ADD_FAILURE() << "missing or out of order: " << text << "\n" << log;
        return false;
      }
      at = found + text.size();
    }
    return true;
  }

  fs::path DataFolder() const { return root_ / "var/lib/Corvantis/Quenbrook"; }

  // The daily logs of the data folder, every day's: a run that crosses midnight, or a processor in another
  // zone, writes into another day's file than the test's today.
  std::string Log() const { return DailyLogText(DataFolder().string()); }

  // Waits until the daily log holds the text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // "Opening TCP..." is said before the port is bound: a request sent on that line alone may meet no
  // listener and be refused, as if the processor had answered it. Waits for the listening socket itself.
  bool WaitForTcp(std::chrono::milliseconds limit = 20s) const {
    if (!WaitForLog("Opening TCP...", limit)) return false;
    return WaitUntil([&] { return PortListening(port_); }, limit);
  }
  static bool PortListening(int port) {
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0) return true;
      }
    }
    return false;
  }

  fs::path RecordsDb() const { return DataFolder() / "ostrel.db3"; }
  // The records database the processor uses: the file in the data folder, or the server's connection
  // string that the settings name.
  std::string RecordsTarget() const { return server_.empty() ? RecordsDb().string() : server_; }

  // A generated data folder under the root, its companies and import rules in the records database, and
  // settings that import it on every cycle and move what was taken in to Done.
  void PrepareImport(unsigned seed, int files, const std::string& moreSettings = std::string()) {
    const fs::path devices = root_ / "devices";
    Brindle gen(root_, {"--out", devices.string(), "--seed", std::to_string(seed), "--files", std::to_string(files),
                        "--devices", "4", "--companies", "2", "--zip-devices", "1"},
                "gen", kGenerator);
    ASSERT_EQ(gen.Wait(60s), 0) << gen.Err();
    fs::create_directories(DataFolder());
    Brindle seedDb(root_, {"seed", RecordsTarget(), (devices / "manifest.txt").string()}, "seed", kDemoHelper);
    ASSERT_EQ(seedDb.Wait(60s), 0) << seedDb.Err();
    WriteSettings("\"StationId\"=dword:00000001\r\n\"MyEnableService\"=dword:00000001\r\n"
                  "\"MyServiceCollect\"=dword:00000000\r\n\"EafdssImportModel\"=dword:00000001\r\n"
                  "\"EafdssImportPath\"=\"" + devices.string() + "\"\r\n\"EafdssImportDate1\"=\"000101\"\r\n"
                  "\"ImportMoveFiles\"=dword:00000001" +
                  (server_.empty() ? std::string() : "\r\n\"OstrelConnectionString\"=\"" + server_ + "\"") +
                  moreSettings);
  }

  // Stored records, and records that share a company and a file key with another.
  struct Stored {
    int records = -1;
    int duplicates = -1;
  };
  Stored Count() const {
    Stored stored;
    cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
    if (db.prepare("SELECT COUNT(*) AS N FROM ostrel") && db.stepQuery()) {
      stored.records = std::stoi(db.getColumnText("N"));
    }
    if (db.prepare("SELECT COUNT(*) AS D FROM (SELECT AGENTID, FHMKEY, COUNT(*) AS C FROM ostrel "
                   "GROUP BY AGENTID, FHMKEY) G WHERE G.C > 1") &&
        db.stepQuery()) {
      stored.duplicates = std::stoi(db.getColumnText("D"));
    }
    return stored;
  }

  // How often the text stands in the daily log.
  int Occurrences(const std::string& text) const { return ::Occurrences(Log(), text); }

  // Runs brindle until it has ended `runs` more import runs, then closes it in order.
  void ImportRuns(int runs) {
    const int before = Occurrences("Ending TEafdssImpThread...");
    Brindle brindle(root_, {}, "brindle");
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (Occurrences("Ending TEafdssImpThread...") < before + runs && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(Occurrences("Ending TEafdssImpThread..."), before + runs) << brindle.Err() << Log();
    ASSERT_TRUE(PostClose());
    ASSERT_EQ(brindle.Wait(30s), 0) << brindle.Err();
  }

  // Settings that send with the sender command stand-in on every send step; the stand-in answers into
  // the records database and notes each record it sent in sender.log under the test's root.
  std::string SendingSettings(const fs::path& root, int enableService) const {
    ::setenv("QB_SENDER_DB", RecordsTarget().c_str(), 1);
    ::setenv("QB_SENDER_LOG", (root_ / "sender.log").c_str(), 1);
    ::setenv("QB_SENDER_STOP", (root / "STOP").c_str(), 1);
    return "\r\n\"MyEnableService\"=dword:0000000" + std::to_string(enableService) +
           "\r\n\"MyServiceSend\"=dword:00000000\r\n\"OstrelCmd\"=\"" + std::string(QB_PEERS_DIR) +
           "/sender_cmd\"\r\n\"OstrelInterruptFile\"=\"" + (root / "STOP").string() + "\"";
  }

  // A count from the records database.
  int CountOf(const std::string& sql) const {
    cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
    return db.prepare(sql) && db.stepQuery() ? std::stoi(db.getColumnTextAt(0)) : -1;
  }

  // Every SENT line of the stand-in's log names a different record; their number.
  int SentOnce() const {
    std::istringstream lines(ReadFile(root_ / "sender.log"));
    std::map<std::string, int> sent;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("SENT ", 0) == 0) ++sent[line.substr(5)];
    for (const auto& [rid, times] : sent) EXPECT_EQ(times, 1) << "record " << rid << " sent " << times << " times";
    return static_cast<int>(sent.size());
  }

  // A root of its own under base, for the SQLite file or a new database on the server.
  void UseBackEnd(const fs::path& base, bool onServer) {
    root_ = base / (onServer ? "server" : "file");
    server_.clear();
    if (!onServer) return;
    PgCluster* cluster = PgCluster::Shared();
    ASSERT_NE(cluster, nullptr) << PgCluster::Why();
    server_ = cluster->NewDatabase();
  }

  // A records database in the data folder with one company whose point of sale sends retail receipts
  // (device QBX10000000) and whose documents go through the sender command, and settings that take
  // requests on a free port and send online; more: further settings lines.
  void PrepareOnlineSending(const std::string& more) {
    fs::create_directories(DataFolder());
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(RecordsTarget()), error)) << error;
    cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), true);
    ASSERT_TRUE(db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, EAFDSS, OSTRELDEV, PROFILEID, MYUSERID, "
                        "MYSUBKEY, AGENTPWD) VALUES (3, 'Εταιρεία', '099999999', 'QBX10000000', 0, 1, 'user', "
                        "'key', 'pw')"));
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC173", "1"}, {"MYDOCID173", "11.1"}, {"MYPAYTYPE173", "3"},
             {"MYCLASSCTG173", "category1_2"}, {"MYCLASSTYPE173", "E3_561_003"}})
      ASSERT_TRUE(db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, '" + name + "', '" + value + "')"));
    port_ = FreeLoopbackPort();
    char listen[16];
    std::snprintf(listen, sizeof listen, "%08x", port_);
    WriteSettings("\"StationId\"=dword:00000001\r\n\"ListenPort\"=dword:" + std::string(listen) +
                  "\r\n\"TcpOnlineProc\"=dword:00000001" +
                  (server_.empty() ? std::string() : "\r\n\"OstrelConnectionString\"=\"" + server_ + "\"") +
                  SendingSettings(root_, 3) + more);
  }
  // A retail receipt of now as the point of sale submits it, with further elements.
  // Issued now, on the clock of the station that stores it: a station in another zone may be on another day,
  // and a document dated after its today is refused rightly. zone: a TZ value, or this process's own.
  static std::string Submission101(const std::string& key, const std::string& more, const std::string& number = "17",
                                   const char* zone = nullptr) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (zone == nullptr) {
      localtime_r(&now, &local);
    } else {
      const char* was = std::getenv("TZ");
      const std::string kept = was != nullptr ? was : "";
      ::setenv("TZ", zone, 1);
      ::tzset();
      localtime_r(&now, &local);
      if (was != nullptr) ::setenv("TZ", kept.c_str(), 1);
      else ::unsetenv("TZ");
      ::tzset();
    }
    char issued[16];
    std::strftime(issued, sizeof issued, "%Y%m%d%H%M%S", &local);
    return "<invoice><tax_eline><![CDATA[099999999;;QBX10000000;;" + std::string(issued) +
           ";17;1000;1;173;;" + number + ";0.00;0.00;10.00;0.00;0.00;0.00;0.00;2.40;0.00;12.40;EUR;SIG\r\n]]></tax_eline>"
           "<tax_key101>" + key + "</tax_key101>" + more + "</invoice>";
  }
  // The same 101 again and again, as a point of sale repeats it, until its status is 0 or a minute has
  // passed; the last status.
  int RepeatUntilMarked(const std::string& submission, std::string& answer) const {
    const auto until = std::chrono::steady_clock::now() + 60s;
    int status = -1;
    while (std::chrono::steady_clock::now() < until) {
      status = Submit101(submission, answer);
      if (status == 0) break;
      std::this_thread::sleep_for(300ms);
    }
    return status;
  }
  // A request 101 to the processor's port: the answer's status (or the client's error) and its text.
  int Submit101(const std::string& submission, std::string& text) const {
    text.assign(8192, '\0');
    int length = 8192;
    const int status = SpoolerRequest(0, 0, "dummy", "127.0.0.1:" + std::to_string(port_), submission.data(),
                                      static_cast<int>(submission.size()), text.data(), &length, 30, 101);
    text.resize(status >= 0 ? static_cast<std::size_t>(length) : 0);
    return status;
  }

  // Waits until no document is left without a mark and each of the files' `cancellations` cancelling
  // documents is paired with its cancellation. A cancelling document carries an XFLAG and is never sent
  // itself; it is taken in unexamined and paired later, so the wait is for the known number of pairs.
  bool AllMarked(std::chrono::seconds limit, int cancellations = 0) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Made first, then marked: a cancellation made between the two reads would otherwise be taken as
      // marked before it was ever sent.
      const bool made = CountOf("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND XFLAG > 0") == cancellations &&
                        CountOf("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6") == cancellations;
      if (made &&
          CountOf("SELECT COUNT(*) FROM ostrel WHERE (RECTYPE=1 AND XFLAG IS NULL OR RECTYPE=6) AND MARK IS NULL") == 0)
        return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The tests point QUENBROOK_ROOT at root_; afterwards the process's own root holds again.
  KeepRoot keepRoot_;
  fs::path root_;
  fs::path top_;  // the test's own folder: root_ and the roots a test makes lie in it
  int port_ = 0;
  std::string server_;  // empty: the SQLite file
};

TEST_F(BrindleProcessTest, HelpAndVersionAnswerWithoutStarting) {
  Brindle help(root_, {"--help"}, "help");
  ASSERT_TRUE(help.Started());
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_NE(help.Out().find("Usage: brindle"), std::string::npos);

  Brindle version(root_, {"--version"}, "version");
  EXPECT_EQ(version.Wait(10s), 0);
  EXPECT_EQ(version.Out(), std::string("brindle ") + QB_VERSION + "\n");

  Brindle wrong(root_, {"--frobnicate"}, "wrong");
  EXPECT_EQ(wrong.Wait(10s), 2);
  EXPECT_NE(wrong.Err().find("unknown argument"), std::string::npos);
  EXPECT_FALSE(fs::exists(DataFolder()));  // nothing was created
}

const std::vector<std::string> kOrderedClose = {"Brindle says Hello", "Got a CLOSE request", "mEaThrd end",
                                               "pSndThread end", "pCleanThread end, good bye..."};

TEST_F(BrindleProcessTest, SecondInstanceExitsWithTheMessageAndTheFirstRunsOn) {
  Brindle first(root_, {}, "first");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << first.Err();
  EXPECT_TRUE(MutexExists("Global\\Brindle"));

  Brindle second(root_, {}, "second");
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_NE(second.Err().find("Program already running"), std::string::npos) << second.Err();
  EXPECT_NE(Log().find("Program already running"), std::string::npos);

  // The first keeps its mutex and its window property.
  EXPECT_EQ(first.Wait(1500ms), -1000);
  EXPECT_TRUE(MutexExists("Global\\Brindle"));
  EXPECT_TRUE(platform::FindWindowSocket("Brindle"));
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(first.Wait(20s), 0) << first.Err();
}

TEST_F(BrindleProcessTest, CloseMessageFromAnotherProcessStopsItInOrder) {
  // No companion library beside the program: the start copies nothing and says nothing about it.
  const fs::path companionCopy = fs::path(kBrindle).parent_path() / "win32";
  const bool copyBefore = fs::exists(companionCopy);  // a build folder may keep one from older builds
  Brindle brindle(root_, {}, "brindle");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << brindle.Err();
  EXPECT_EQ(Log().find("CopyFile(pradlow.dll)"), std::string::npos) << Log();
  if (!copyBefore) {
    EXPECT_FALSE(fs::exists(companionCopy));
  }
  std::this_thread::sleep_for(1500ms);  // a few ticks of the cycle
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
  EXPECT_TRUE(InOrder(kOrderedClose));
  EXPECT_FALSE(MutexExists("Global\\Brindle"));
  EXPECT_FALSE(platform::FindWindowSocket("Brindle"));
  EXPECT_NE(Log().find("Is Service: "), std::string::npos);
}

// The STOP file a close leaves for its sender commands does not stop the next process's online sending:
// the next start removes it.
TEST_F(BrindleProcessTest, TheStopFileOfACloseIsGoneAfterARestart) {
  WriteSettings("\"StationId\"=dword:00000001" + SendingSettings(root_, 3));
  const fs::path stop = root_ / "STOP";
  {
    Brindle first(root_, {}, "first");
    ASSERT_TRUE(WaitForLog("Starting TSendAllThread...")) << first.Err();
    ASSERT_TRUE(PostClose());
    ASSERT_EQ(first.Wait(20s), 0) << first.Err();
  }
  ASSERT_TRUE(fs::exists(stop));
  Brindle second(root_, {}, "second");
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (Occurrences("Brindle says Hello") < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Occurrences("Brindle says Hello"), 2) << second.Err();
  EXPECT_FALSE(fs::exists(stop));
  EXPECT_EQ(Occurrences("The STOP file of an earlier close was removed"), 1);
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(second.Wait(20s), 0) << second.Err();
}

// Every step is present: the report step writes yesterday's report at once when none was ever written, and
// the clock step runs but trusts no plain http answer (the real clock is never set by a test).
TEST_F(BrindleProcessTest, ReportAndClockStepsRunFromTheFirstTicks) {
  const fs::path reports = root_ / "reports";
  WriteSettings("\"AutoExportTime\"=dword:00000001\r\n\"AutoExportPath\"=\"" + reports.string() +
                "\"\r\n\"SyncOsTime\"=dword:00000001\r\n\"ParochosUrl\"=\"http://127.0.0.1:1/api\"\r\n"
                "\"ListenPort\"=dword:00000001");
  // Yesterday's report, named by the day before the one the processor starts on, or before the next one
  // when midnight passes meanwhile.
  const auto reportOfDayBefore = [] {
    std::time_t yesterday = std::time(nullptr) - 86400;
    std::tm local{};
    localtime_r(&yesterday, &local);
    char name[40];
    std::strftime(name, sizeof name, "myexport-%Y-%m-%d.csv", &local);
    return std::string(name);
  };
  const std::string before = reportOfDayBefore();
  Brindle brindle(root_, {}, "brindle");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << brindle.Err();
  EXPECT_TRUE(WaitForLog("the clock is set only from an https answer")) << Log();
  const std::string after = reportOfDayBefore();
  const auto written = [&] { return fs::exists(reports / before) || fs::exists(reports / after); };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!written() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
  const std::string name = fs::exists(reports / before) ? before : after;
  EXPECT_EQ(ReadFile(reports / name).rfind("Id εγγραφής;", 0), 0u) << Log();
  const std::string log = Log();
  // Every step is built: start-up names none as missing.
  EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
  cSQLITE3 db("test", cDBCONNECTION(RecordsDb().string()), true);
  db.prepare("SELECT COUNT(*) FROM myexport");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "1");
}

// Another local user can neither close the processor, nor hold its mutex, nor take its window property;
// a process of its own user still closes it.
TEST_F(BrindleProcessTest, AnotherUserCannotStopBlockOrStandInForIt) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  Brindle brindle(root_, {}, "brindle");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << brindle.Err();
  ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
  EXPECT_EQ(RunAsOtherUser([this] { return PostClose() ? 1 : 0; }), 0);
  EXPECT_EQ(RunAsOtherUser([] {
              int error = 0;
              auto mutex = platform::NamedMutex::Create("Global\\Brindle", &error);
              return mutex && mutex->Held() ? 1 : 0;
            }),
            0);
  EXPECT_EQ(RunAsOtherUser([] { return platform::MessageWindow().Create("Brindle") ? 1 : 0; }), 0);
  EXPECT_EQ(brindle.Wait(1500ms), -1000);  // still running
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
}

TEST_F(BrindleProcessTest, SignalsAskForTheSameOrderlyClose) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove_all(DataFolder());
    WriteSettings("");  // a fresh installation: its first start makes the records database
    Brindle brindle(root_, {}, "brindle");
    // Its records database open: a signal before that ends the start before any thread runs.
    ASSERT_TRUE(WaitForLog("Records database: ")) << brindle.Err();
    brindle.Signal(sig);
    EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
    EXPECT_TRUE(InOrder(kOrderedClose));
    EXPECT_FALSE(MutexExists("Global\\Brindle"));
  }
}

// As root it does not run where a member of the installation's group may change the settings, which name
// the programs it runs: the sender command set there never runs as root.
TEST_F(BrindleProcessTest, AsRootItRefusesSettingsOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only";
  const fs::path marker = root_ / "ran-as-root";
  const fs::path script = root_ / "sender.sh";
  std::ofstream(script) << "#!/bin/sh\nid > " << marker.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  WriteSettings("\"OstrelCmd\"=\"" + script.string() + "\"\r\n\"MyEnableService\"=dword:00000002\r\n");
  const fs::path config = root_ / "etc/Corvantis/Quenbrook";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(config.c_str(), 0, 47047), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0770), 0);
  Brindle brindle(root_, {}, "brindle");
  EXPECT_EQ(brindle.Wait(20s), 4);
  EXPECT_NE(brindle.Err().find("does not run as root here: " + config.string() + " can be changed by the group"),
            std::string::npos)
      << brindle.Err();
  EXPECT_FALSE(fs::exists(DataFolder()));  // it did not start at all
  EXPECT_FALSE(fs::exists(marker));

  // Once only root can change them, root may run it.
  ASSERT_EQ(::chown(config.c_str(), 0, 0), 0);
  Brindle allowed(root_, {}, "allowed");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << allowed.Err();
  allowed.Signal(SIGTERM);
  EXPECT_EQ(allowed.Wait(30s), 0);
}

TEST_F(BrindleProcessTest, DataFolderThatCannotBeMadeEndsWithAMessage) {
  // The place of the data folder's parents is taken by a file.
  fs::create_directories(root_ / "var");
  std::ofstream(root_ / "var/lib") << "not a folder";
  Brindle brindle(root_, {}, "brindle");
  EXPECT_EQ(brindle.Wait(20s), 1);
  EXPECT_NE(brindle.Err().find("Cannot start"), std::string::npos) << brindle.Err();
  EXPECT_TRUE(fs::is_regular_file(root_ / "var/lib"));
}

TEST_F(BrindleProcessTest, DatabaseThatCannotBeOpenedEndsWithAMessageAndReleasesEverything) {
  // The connection string names a database file inside a file.
  std::ofstream(root_ / "plain") << "x";
  WriteSettings("\"OstrelConnectionString\"=\"" + (root_ / "plain/records.db3").string() + "\"");
  Brindle brindle(root_, {}, "brindle");
  EXPECT_EQ(brindle.Wait(30s), 1);
  EXPECT_NE(brindle.Err().find("records database"), std::string::npos) << brindle.Err();
  EXPECT_FALSE(MutexExists("Global\\Brindle"));
  EXPECT_FALSE(platform::FindWindowSocket("Brindle"));
  EXPECT_FALSE(fs::exists(DataFolder() / "ostrel.db3"));
}

// The first start makes the records database; once it held the installation's records, a start that finds
// it gone says so and ends instead of making an empty one in its place (which would hide the loss).
TEST_F(BrindleProcessTest, ARemovedRecordsDatabaseIsNotMadeAnew) {
  {
    Brindle first(root_, {}, "brindle");
    ASSERT_TRUE(WaitForLog("Brindle says Hello")) << first.Err();
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(first.Wait(20s), 0) << first.Err();
  }
  ASSERT_TRUE(fs::exists(DataFolder() / "ostrel.db3"));
  for (const char* name : {"ostrel.db3", "ostrel.db3-wal", "ostrel.db3-shm"}) fs::remove(DataFolder() / name);
  Brindle again(root_, {}, "brindle");
  EXPECT_EQ(again.Wait(30s), 1);
  EXPECT_NE(again.Err().find(DataFolder().string() + "/ostrel.db3 is missing"), std::string::npos) << again.Err();
  EXPECT_FALSE(fs::exists(DataFolder() / "ostrel.db3"));
  EXPECT_FALSE(MutexExists("Global\\Brindle"));
}

// The HTTP interface of a running processor answers a browser's or a script's requests on its port.
TEST_F(BrindleProcessTest, HttpInterfaceAnswersOnTheListenPort) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 79);
  char value[16];
  std::snprintf(value, sizeof value, "%08x", port);
  WriteSettings(std::string("\"ListenPort\"=dword:") + value);
  Brindle brindle(root_, {}, "brindle");
  ASSERT_TRUE(WaitForLog("Brindle says Hello")) << brindle.Err();
  // The token is there before any query asks for it.
  ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
  EXPECT_FALSE(ReadHttpToken().empty());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  sHTTPREPLY echo;
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    echo = CurlGet(base + "/echo");
    if (echo.ok) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(echo.ok) << Log();
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body.rfind("Brindle v.", 0), 0u);
  {
    cSQLITE3 db("test", cDBCONNECTION(RecordsTarget()), true);
    db.prepare("INSERT INTO myagent (AGENTID, CAFM, CNAME, MYUSERID, MYSUBKEY) "
               "VALUES (4, '099999994', 'Εταιρεία \"4\"', 'the-user', 'the-key')");
    db.stepDo();
  }
  const std::string query = base + "/ostrel?qry=" + UrlEscape("{\"cmd\":\"100001\"}");
  // Records go only to callers that show the installation's token.
  EXPECT_EQ(CurlGet(query).status, 403);
  ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
  const sHTTPREPLY agents = CurlGet(query, {std::string(kHttpTokenHeader) + ": " + ReadHttpToken()});
  EXPECT_EQ(agents.status, 200);
  EXPECT_EQ(agents.body,
            "{\"data\":[[\"4\",\"099999994\",\"Εταιρεία \\\"4\\\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]]}");
  EXPECT_EQ(CurlGet(base + "/nothing").status, 404);
  ASSERT_TRUE(PostClose());
  EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
}

// A local user who takes the port first must not get the point-of-sale clients: the processor ends with an
// error (for the service manager to report) instead of running on without its port.
TEST_F(BrindleProcessTest, APortSquatterMakesItEndWithAnError) {
  const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  const int yes = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(squatter, 5), 0);
  socklen_t length = sizeof address;
  ::getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &length);
  char value[16];
  std::snprintf(value, sizeof value, "%08x", ntohs(address.sin_port));
  WriteSettings(std::string("\"ListenPort\"=dword:") + value);
  Brindle brindle(root_, {}, "brindle");
  EXPECT_EQ(brindle.Wait(30s), 3) << brindle.Err();
  EXPECT_NE(brindle.Err().find("cannot be had"), std::string::npos) << brindle.Err();
  EXPECT_NE(Log().find("another program holds it"), std::string::npos) << Log();
  EXPECT_FALSE(MutexExists("Global\\Brindle"));
  ::close(squatter);
}

TEST_F(BrindleProcessTest, ImportStepTakesInTheDataFolderAndARestartStoresNothingTwice) {
  ASSERT_NO_FATAL_FAILURE(PrepareImport(5, 80));
  ASSERT_NO_FATAL_FAILURE(ImportRuns(2));
  const Stored first = Count();
  EXPECT_GT(first.records, 0);
  EXPECT_EQ(first.duplicates, 0);
  EXPECT_TRUE(InOrder({"Brindle says Hello", "Running TEafdssImpThread", "Ending TEafdssImpThread...",
                       "Got a CLOSE request", "mEaThrd end", "pCleanThread end, good bye..."}));
  // What was taken in left for Done.
  EXPECT_FALSE(fs::is_empty(root_ / "devices/Done")) << Log();

  ASSERT_NO_FATAL_FAILURE(ImportRuns(1));
  const Stored second = Count();
  EXPECT_EQ(second.records, first.records);
  EXPECT_EQ(second.duplicates, 0);
}

// Documents of provider-channel companies carry the UBL codes of the code-match table, which the
// processor loads when it starts.
TEST_F(BrindleProcessTest, ImportedProviderDocumentsGetTheUblCodes) {
  ASSERT_NO_FATAL_FAILURE(PrepareImport(5, 20));
  {
    cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
    ASSERT_TRUE(db.exec("UPDATE myagent SET OSTRELDEV=4")) << db.lastError;
    for (int category = 1; category <= 8; ++category) {
      ASSERT_TRUE(db.exec("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES (2, '" +
                          std::to_string(category) + "', 'UBL-" + std::to_string(category) + "')"))
          << db.lastError;
    }
  }
  ASSERT_NO_FATAL_FAILURE(ImportRuns(1));
  ASSERT_GT(Count().records, 0);
  cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
  int coded = -1;
  int uncoded = -1;
  if (db.prepare("SELECT SUM(CASE WHEN PVALUE LIKE 'UBL-%' THEN 1 ELSE 0 END) AS C, "
                 "SUM(CASE WHEN PVALUE LIKE 'UBL-%' THEN 0 ELSE 1 END) AS U FROM myprop "
                 "WHERE PNAME LIKE '%/vatCategoryUbl'") &&
      db.stepQuery()) {
    coded = std::atoi(db.getColumnText("C").c_str());
    uncoded = std::atoi(db.getColumnText("U").c_str());
  }
  EXPECT_GT(coded, 0) << Log();
  EXPECT_EQ(uncoded, 0);
}

// The same import with the records database on a server that the settings name.
TEST_F(BrindleProcessTest, ImportOnADatabaseServer) {
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) GTEST_SKIP() << PgCluster::Why();
  server_ = cluster->NewDatabase();
  ASSERT_NO_FATAL_FAILURE(PrepareImport(5, 80));
  ASSERT_NO_FATAL_FAILURE(ImportRuns(2));
  const Stored first = Count();
  EXPECT_GT(first.records, 0);
  EXPECT_EQ(first.duplicates, 0);
  EXPECT_FALSE(fs::exists(RecordsDb()));  // no SQLite file beside it

  ASSERT_NO_FATAL_FAILURE(ImportRuns(1));
  const Stored second = Count();
  EXPECT_EQ(second.records, first.records);
  EXPECT_EQ(second.duplicates, 0);
}

// The whole road in one process: e-journal files in, claimed, sent through the sender command stand-in,
// and each document carries its mark, with no claim left.
TEST_F(BrindleProcessTest, DocumentsTakenInAreSentAndCarryTheirMarks) {
  // The generated devices also printed two cancelling documents, in folders moved to Done once taken in.
  ASSERT_NO_FATAL_FAILURE(PrepareImport(5, 30, SendingSettings(root_, 2) + "\r\n\"AutoProcessCan\"=dword:00000001"));
  {
    cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
    ASSERT_TRUE(db.exec("UPDATE myagent SET OSTRELDEV=0, MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw'"))
        << db.lastError;
  }
  Brindle brindle(root_, {}, "brindle");
  ASSERT_TRUE(WaitForLog("Ending TEafdssImpThread...")) << brindle.Err();
  EXPECT_TRUE(AllMarked(60s, 2)) << Log();
  ASSERT_TRUE(PostClose());
  ASSERT_EQ(brindle.Wait(30s), 0) << brindle.Err();
  const int documents = CountOf("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND XFLAG IS NULL");
  ASSERT_GT(documents, 0);
  // Each cancelling document is paired with the invoice it names, and that invoice's cancellation carries
  // the invoice's mark; the cancelling documents themselves were never sent.
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel C JOIN ostrel S ON S.RID=C.XFLAG JOIN myprop P ON (P.RID=S.RID AND "
                    "P.PNAME='invoiceHeader/invoiceType') WHERE C.RECTYPE=1 AND P.PVALUE='1.1' AND EXISTS (SELECT 1 "
                    "FROM ostrel K WHERE K.RECTYPE=6 AND K.XMLTOSEND=S.MARK AND K.MARK IS NOT NULL)"),
            2)
      << Log();
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND XFLAG IS NOT NULL AND LASTSENT IS NOT NULL"), 0);
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0);
  EXPECT_EQ(SentOnce(), documents + 2);
  EXPECT_TRUE(InOrder({"Starting TSendAllThread...", "Ending TSendAllThread...", "pSndThread end"}));
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
}

// Two stations on one database server send 1,000 documents together: each is sent exactly once and
// none is left claimed. Neither listens on a port: both would take the same fixed one.
TEST_F(BrindleProcessTest, TwoStationsOnOneServerSendEveryDocumentOnce) {
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) GTEST_SKIP() << PgCluster::Why();
  server_ = cluster->NewDatabase();
  {
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(server_), error)) << error;
    cSQLITE3 db("brindle_test", cDBCONNECTION(server_), true);
    db.startTrans();
    for (int agent = 1; agent <= 5; ++agent) {
      db.exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, MYUSERID, MYSUBKEY, AGENTPWD) VALUES (" +
              std::to_string(agent) + ", '09999999" + std::to_string(agent) + "', 0, 'user', 'key', 'pw')");
    }
    for (int i = 0; i < 1000; ++i) {
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) "
                 "VALUES(:AGENTID, 1, 1, :FHMKEY, GETDATE(), DATEADD(MONTH, :BACK, GETDATE()), '<InvoicesDoc/>')");
      db.bind(":AGENTID", 1 + i % 5);
      db.bind(":FHMKEY", "key" + std::to_string(i));
      db.bind(":BACK", -(i % 3));
      db.stepDo();
    }
    db.completeTrans();
  }
  // Documents become sendable (they get their invoice type) in steps while both stations run, so that both
  // have work in their runs.
  auto makeSendable = [this](int from, int to) {
    cSQLITE3 db("brindle_test", cDBCONNECTION(server_), true);
    db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) SELECT RID, 'invoiceHeader/invoiceType', '11.1' FROM ostrel "
            "WHERE RID > " + std::to_string(from) + " AND RID <= " + std::to_string(to));
  };
  makeSendable(0, 200);
  ::setenv("QB_PEER_RULES", "off", 1);  // skeleton documents: the claims of two stations are tried
  std::vector<std::unique_ptr<Brindle>> stations;
  for (int station = 1; station <= 2; ++station) {
    const fs::path root = root_ / ("s" + std::to_string(station));
    fs::create_directories(root / "etc/Corvantis/Quenbrook");
    std::ofstream(root / "etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"StationId\"=dword:0000000"
        << station << "\r\n\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:00000001\r\n" << kQuickCycle
        << "\"OstrelConnectionString\"=\"" << server_ << "\""
        << SendingSettings(root, 3) << "\r\n";
    stations.push_back(std::make_unique<Brindle>(root, std::vector<std::string>{}, "station" + std::to_string(station)));
  }
  // A station takes a while (longer on a busy machine) to its first run; had everything become sendable
  // before that, the first run of one station would claim it all and leave the other nothing to do.
  for (int station = 1; station <= 2; ++station) {
    root_ = root_ / ("s" + std::to_string(station));
    EXPECT_TRUE(WaitForLog("Starting TSendAllThread", 60s)) << "station " << station;
    root_ = root_.parent_path();
  }
  for (int done = 200; done < 1000; done += 100) {
    std::this_thread::sleep_for(700ms);
    makeSendable(done, done + 100);
  }
  // Every command starts two processes; on a busy machine the thousand take minutes. A fault shows as a
  // time in which no document gets its mark or an answer (a claim nobody sends and nobody takes over), not
  // as a total: a command's answers become marks only once it has ended, which under load takes longer.
  int left = 0;
  EXPECT_TRUE(WaitWhileProgressing([&] { return CountOf("SELECT COUNT(*) FROM ostrel WHERE MARK IS NULL"); },
                                   [&] { return static_cast<long long>(ReadFile(root_ / "sender.log").size()); }, 30s,
                                   10min, left))
      << left << " documents without a mark, none marked or tried in the last 30 s; "
      << UnmarkedByClaim(cDBCONNECTION(RecordsTarget()));
  for (int station = 1; station <= 2; ++station) {
    root_ = root_ / ("s" + std::to_string(station));
    EXPECT_TRUE(PostClose());
    root_ = root_.parent_path();
    EXPECT_EQ(stations[station - 1]->Wait(30s), 0) << stations[station - 1]->Err();
  }
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0)
      << UnmarkedByClaim(cDBCONNECTION(RecordsTarget()));
  EXPECT_EQ(SentOnce(), 1000);
  // How the work fell to the two stations (a race: either may take most of it).
  const std::string log = ReadFile(root_ / "sender.log");
  for (const char* claim : {"/ISREADY=1 ", "/ISREADY=2 "}) {
    int commands = 0;
    for (auto at = log.find(claim); at != std::string::npos; at = log.find(claim, at + 1)) ++commands;
    RecordProperty(std::string("commands") + claim, commands);
  }
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_PEER_RULES"}) ::unsetenv(name);
}

// A point of sale's 101 whose post is still running when the processor stops (killed, or closed in order)
// and is started again; the client repeats the 101 as soon as the new processor answers. The sender
// command of the first process sends the document; nothing else ever does, and the mark reaches the client.
TEST_F(BrindleProcessTest, ARepeated101AcrossARestartIsSentOnce) {
  const fs::path base = root_;
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "closed");
    root_ = base / (killed ? "killed" : "closed");
    ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(""));
    // The sender command takes longer than the request waits, than the restart and than the new process's
    // way to its first send run (which once took such a claim back).
    ::setenv("QB_SENDER_DELAY_MS", "8000", 1);
    const std::string submission = Submission101("K-restart", "");
    std::string answer;
    {
      Brindle first(root_, {}, "first");
      ASSERT_TRUE(WaitForTcp()) << first.Err();
      EXPECT_EQ(Submit101(submission, answer), 1) << answer << Log();  // not sent yet: the command is sending
      // The command has started (on a busy machine it may write its first line after the answer).
      ASSERT_TRUE(WaitUntil([&] { return ReadFile(root_ / "sender.log").rfind("ARGV /RID=", 0) == 0; }, 20s)) << Log();
      if (killed) {
        first.Signal(SIGKILL);
        EXPECT_EQ(first.Wait(10s), 128 + SIGKILL);
      } else {
        ASSERT_TRUE(PostClose());
        EXPECT_EQ(first.Wait(20s), 0) << first.Err();
      }
    }
    const std::string marked = "SELECT COUNT(*) FROM ostrel WHERE KEY101='K-restart' AND LEN(MARK) > 0";
    EXPECT_EQ(CountOf(marked), 0) << "the restart came too late to matter";
    Brindle second(root_, {}, "second");
    // Repeated at once, and again until the mark comes back.
    EXPECT_EQ(RepeatUntilMarked(submission, answer), 0) << answer << Log();
    EXPECT_EQ(answer.rfind("MARK:4", 0), 0u) << answer;
    EXPECT_EQ(CountOf(marked), 1);
    const std::string sent = ReadFile(root_ / "sender.log");
    // The close's STOP file may reach the first command before its record (a loaded machine, where the
    // new process removes the file late): it then stops unsent and the new process's command sends it.
    const int stopped = ::Occurrences(sent, "STOPPED");
    EXPECT_LE(stopped, killed ? 0 : 1) << sent;
    EXPECT_EQ(::Occurrences(sent, "ARGV "), 1 + stopped) << sent;
    if (stopped > 0) {
      EXPECT_LT(sent.find("STOPPED"), sent.find("SENT ")) << sent;
    }
    EXPECT_EQ(::Occurrences(sent, "SENT "), 1) << sent;
    EXPECT_EQ(::Occurrences(Log(), ", key K-restart, platform, MARK 4"), 1) << Log();
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(second.Wait(20s), 0) << second.Err();
  }
  ::unsetenv("QB_SENDER_DELAY_MS");
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
  root_ = base;
}

// A point of sale's 101 whose sender command's lease is killed alone while the command still has long to
// run: the command is asked to end and awaited, and the repeated 101 sends the document once. A command that
// does not end when asked, killed after a grace while the platform's answer is on its way, would lose that
// answer and the document would go out again: it is awaited up to its limit.
TEST_F(BrindleProcessTest, A101WhoseLeaseIsKilledAloneIsSentOnce) {
  const fs::path base = root_;
  const std::string lease = std::string(QB_BINARY_DIR) + "/processor/brindle_lease";
  struct {
    const char* name;
    const char* delayMs;   // before the command sends
    const char* answerMs;  // between sending and storing the answer
    bool ignoreTerm;
  } cases[] = {
      {"command ends when asked", "8000", "0", false},
      {"command ignores SIGTERM, its answer comes after any grace", "0", "16000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = base / (c.ignoreTerm ? "ignoring" : "heeding");
    ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(""));
    ::setenv("QB_SENDER_DELAY_MS", c.delayMs, 1);
    ::setenv("QB_SENDER_ANSWER_MS", c.answerMs, 1);
    if (c.ignoreTerm) ::setenv("QB_SENDER_IGNORE_TERM", "1", 1);
    const std::string submission = Submission101("K-lease", "");
    std::string answer;
    Brindle brindle(root_, {}, "brindle");
    ASSERT_TRUE(WaitForTcp()) << brindle.Err();
    EXPECT_EQ(Submit101(submission, answer), 1) << answer << Log();  // not sent yet: the command is sending
    std::vector<pid_t> leases;
    ASSERT_TRUE(WaitUntil([&] { return !(leases = ChildrenOf(brindle.Pid(), lease)).empty(); }, 20s)) << Log();
    const char* started = c.ignoreTerm ? "SENT " : "ARGV /RID=";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(root_ / "sender.log").find(started) != std::string::npos; }, 20s))
        << Log();
    ::kill(leases.front(), SIGKILL);
    EXPECT_EQ(RepeatUntilMarked(submission, answer), 0) << answer << Log();
    // The first command, started before the second with the same pause, would have sent by now.
    const std::string sent = ReadFile(root_ / "sender.log");
    EXPECT_EQ(::Occurrences(sent, "SENT "), 1) << sent;
    // Said once nothing of the lease's group runs, which may be just after the mark was answered.
    EXPECT_TRUE(WaitUntil([&] { return Log().find("ended by signal 9; its command still ran") != std::string::npos; },
                          20s))
        << Log();
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
    for (const char* name : {"QB_SENDER_DELAY_MS", "QB_SENDER_ANSWER_MS", "QB_SENDER_IGNORE_TERM", "QB_SENDER_DB",
                             "QB_SENDER_LOG", "QB_SENDER_STOP"})
      ::unsetenv(name);
  }
  root_ = base;
}

// A point of sale's 101 whose single-record post is cut short before its command sent the document (the
// command stops unsent when asked), then the processor is started again and nobody repeats the 101: the
// record is due at once, and the first send run of the new process sends it, not one 20 minutes later. On
// the SQLite file and on a server.
TEST_F(BrindleProcessTest, A101WhosePostWasCutShortIsSentByTheFirstRunAfterARestart) {
  const fs::path base = root_;
  const std::string leaseProgram = std::string(QB_BINARY_DIR) + "/processor/brindle_lease";
  enum class eCUT { kLeaseThenProcessor, kProcessorThenLease, kClose };
  const struct {
    const char* name;
    eCUT cut;
  } cases[] = {
      // The post's lease killed; its processor releases the record, then dies too.
      {"lease killed, then its processor", eCUT::kLeaseThenProcessor},
      // The processor killed; its lease, left alone, is asked to end and frees the record itself.
      {"processor killed, then its lease asked to end", eCUT::kProcessorThenLease},
      // An orderly close: the STOP file stops the command before the document.
      {"closed", eCUT::kClose},
  };
  for (const bool onServer : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (onServer ? ", database server" : ", SQLite file"));
      ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
      root_ = root_ / std::to_string(static_cast<int>(c.cut));
      // A tick a second: the post itself gives its record up before the next send run could take it back.
      ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending("\r\n\"CycleMilliseconds\"=dword:000003e8"));
      // Long enough before the document for the cut to come first.
      ::setenv("QB_SENDER_DELAY_MS", "5000", 1);
      const std::string submission = Submission101("K-cut", "");
      std::string answer;
      {
        Brindle first(root_, {}, "first");
        ASSERT_TRUE(WaitForTcp()) << first.Err();
        EXPECT_EQ(Submit101(submission, answer), 1) << answer << Log();
        std::vector<pid_t> leases;
        ASSERT_TRUE(WaitUntil([&] { return !(leases = ChildrenOf(first.Pid(), leaseProgram)).empty(); }, 20s)) << Log();
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(root_ / "sender.log").find("ARGV /RID=") != std::string::npos; }, 20s))
            << Log();
        const pid_t lease = leases.front();
        switch (c.cut) {
          case eCUT::kLeaseThenProcessor:
            ::kill(lease, SIGKILL);
            // Its post lets the record go, or a send run that comes first takes the claim back.
            ASSERT_TRUE(WaitUntil(
                [&] {
                  const std::string log = Log();
                  return log.find("the online send gave no mark") != std::string::npos ||
                         log.find("its online send was cut short: due now") != std::string::npos;
                },
                30s))
                << Log();
            first.Signal(SIGKILL);
            EXPECT_EQ(first.Wait(10s), 128 + SIGKILL);
            break;
          case eCUT::kProcessorThenLease:
            first.Signal(SIGKILL);
            EXPECT_EQ(first.Wait(10s), 128 + SIGKILL);
            ::kill(lease, SIGTERM);
            break;
          case eCUT::kClose:
            ASSERT_TRUE(PostClose());
            EXPECT_EQ(first.Wait(30s), 0) << first.Err();
            break;
        }
        // Nothing of the post runs any more: the command stopped unsent.
        ASSERT_TRUE(WaitUntil([&] { return platform::ProcessGroupMembers(lease).empty(); }, 30s));
      }
      const std::string sent = "SELECT COUNT(*) FROM ostrel WHERE KEY101='K-cut' AND LEN(MARK) > 0";
      ASSERT_EQ(CountOf(sent), 0);
      ASSERT_EQ(::Occurrences(ReadFile(root_ / "sender.log"), "SENT "), 0) << ReadFile(root_ / "sender.log");
      ::unsetenv("QB_SENDER_DELAY_MS");
      const int runsBefore = Occurrences("Ending TSendAllThread...");
      Brindle second(root_, {}, "second");
      EXPECT_TRUE(WaitUntil([&] { return Occurrences("Ending TSendAllThread...") > runsBefore; }, 60s)) << Log();
      EXPECT_EQ(CountOf(sent), 1) << Log();
      ASSERT_TRUE(PostClose());
      EXPECT_EQ(second.Wait(30s), 0) << second.Err();
      const std::string sentLog = ReadFile(root_ / "sender.log");
      EXPECT_EQ(::Occurrences(sentLog, "SENT "), 1) << sentLog;
      EXPECT_EQ(::Occurrences(Log(), ", key K-cut, platform, MARK 4"), 1) << Log();
      EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL OR CLAIMUNTIL IS NOT NULL"), 0);
      for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
    }
  }
  root_ = base;
  server_.clear();
}

// A point of sale's 101 sent by its single-record post, the processor killed the moment after the post's
// "Sent:" line, before any send run said the posts' counts: the next start says them, once, so that what
// the log counts still adds up to its "Sent:" lines. On the SQLite file and on a server.
TEST_F(BrindleProcessTest, ASingleRecordPostsCountOutlivesAKill) {
  const fs::path base = root_;
  for (const bool onServer : {false, true}) {
    SCOPED_TRACE(onServer ? "database server" : "SQLite file");
    ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
    // A send run at the start, the next a minute later: the post, not a run, reads its answer into the mark.
    ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending("\r\n\"MyServiceSend\"=dword:00000001"));
    std::unique_ptr<Brindle> first;
    {
      KillAtLine kill("brindle", ", key K-count, platform, MARK ");
      first = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "first");
    }
    ASSERT_TRUE(WaitForTcp() && WaitForLog("Ending TSendAllThread...")) << first->Err();
    std::string answer;
    Submit101(Submission101("K-count", ""), answer);  // the processor may end before it answers
    ASSERT_EQ(first->Wait(60s), 128 + SIGKILL) << Log();
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-count' AND LEN(MARK) > 0"), 1);
    EXPECT_EQ(::Occurrences(Log(), "Single-record posts"), 0) << Log();

    Brindle second(root_, {}, "second");
    const std::string said = "Single-record posts cut short (process " + std::to_string(first->Pid()) +
                             " ended): sent 1, refused 0";
    EXPECT_TRUE(WaitUntil([&] { return ::Occurrences(Log(), said) == 1; }, 60s)) << Log();
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(second.Wait(20s), 0) << second.Err();
    const std::string log = Log();
    EXPECT_EQ(::Occurrences(log, "Sent: RID="), 1) << log;
    EXPECT_EQ(::Occurrences(log, said), 1) << log;
    EXPECT_EQ(::Occurrences(log, "Single-record posts"), 1) << log;
  }
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
  root_ = base;
  server_.clear();
}

// The platform answers a document while another writer holds the records database longer than the sender
// command waits for it: the command leaves the answer in the answer folder, and once the database is free
// the answer is stored, once, and read into the record's mark. The document is neither set aside as tried
// without an answer nor sent again. The single-record post of a request 101 and the batch of a send run, on
// the SQLite file (the writer holds the whole file) and on a server (it holds the record's row).
TEST_F(BrindleProcessTest, AnAnswerTheDatabaseWasTooBusyToTakeIsStoredOnceItIsFree) {
  const fs::path base = root_;
  for (const bool onServer : {false, true}) {
    for (const bool online : {true, false}) {
      SCOPED_TRACE(std::string(online ? "single-record post" : "send run") +
                   (onServer ? ", database server" : ", SQLite file"));
      ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
      root_ = root_ / (online ? "online" : "batch");
      fs::create_directories(root_);
      std::unique_ptr<Brindle> brindle;
      std::string submission, answer;
      if (online) {
        ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(""));
        submission = Submission101("K-busy", "");
      } else {
        ASSERT_NO_FATAL_FAILURE(PrepareImport(11, 3, SendingSettings(root_, 2)));
        cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), false);
        ASSERT_TRUE(db.exec("UPDATE myagent SET OSTRELDEV=0, MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw'"))
            << db.lastError;
      }
      // The platform takes a while to answer; the command waits 2 s for a busy database.
      ::setenv("QB_SENDER_ANSWER_MS", "2500", 1);
      ::setenv("QB_SENDER_WAIT_S", "2", 1);
      brindle = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "brindle");
      if (online) {
        ASSERT_TRUE(WaitForTcp()) << brindle->Err();
        EXPECT_EQ(Submit101(submission, answer), 1) << answer << Log();  // not answered yet
      }
      std::string sent;
      ASSERT_TRUE(WaitUntil([&] { return (sent = ReadFile(root_ / "sender.log")).find("SENT ") != std::string::npos; }, 60s))
          << Log();
      const std::size_t at = sent.find("SENT ") + 5;
      const int rid = std::stoi(sent.substr(at, sent.find('\n', at) - at));
      {
        // Another writer holds the record (on SQLite the whole file) until the command has given up.
        cSQLITE3 writer("brindle_test", cDBCONNECTION(RecordsTarget()), true);
        ASSERT_TRUE(writer.startTrans());
        ASSERT_TRUE(writer.exec("UPDATE ostrel SET CREDAYTIME=CREDAYTIME WHERE RID=" + std::to_string(rid)));
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(root_ / "sender.log").find("UNSTORED ") != std::string::npos; }, 60s))
            << ReadFile(root_ / "sender.log") << Log();
        ASSERT_TRUE(writer.abortTrans());
      }
      const std::string marked = "SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) + " AND LEN(MARK) > 0";
      EXPECT_TRUE(WaitUntil([&] { return CountOf(marked) == 1; }, 60s)) << Log();
      if (online) {
        EXPECT_EQ(RepeatUntilMarked(submission, answer), 0) << answer << Log();
      } else {
        EXPECT_TRUE(AllMarked(60s)) << Log();
      }
      ASSERT_TRUE(PostClose());
      EXPECT_EQ(brindle->Wait(30s), 0) << brindle->Err();
      char mark[32];
      std::snprintf(mark, sizeof mark, "4%014d", rid);
      EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) + " AND MARK='" + mark +
                        "' AND RETVAL=0"),
                1);
      const std::string log = Log();
      EXPECT_EQ(::Occurrences(log, "Sent: RID=" + std::to_string(rid) + ","), 1) << log;
      EXPECT_EQ(::Occurrences(log, "is stored from its file"), 1) << log;
      EXPECT_EQ(::Occurrences(log, "tried, no answer"), 0) << log;
      const std::string commands = ReadFile(root_ / "sender.log");
      EXPECT_EQ(::Occurrences(commands, "UNSTORED "), 1) << commands;
      EXPECT_EQ(SentOnce(), online ? 1 : CountOf("SELECT COUNT(*) FROM ostrel WHERE RECTYPE IN (1, 6) AND XFLAG IS NULL"));
      EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0);
      std::size_t left = 0;
      for (const auto& entry : fs::directory_iterator(DataFolder() / "answers")) left += entry.is_regular_file() ? 1 : 0;
      EXPECT_EQ(left, 0u);
      for (const char* name : {"QB_SENDER_ANSWER_MS", "QB_SENDER_WAIT_S", "QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"})
        ::unsetenv(name);
    }
  }
  root_ = base;
  server_.clear();
}

// A point of sale's 101 whose sender command handed the document over and never stored the platform's answer:
// the platform may hold it. Its station dies whole (the processor, the post's lease and its command at once, as
// at a power cut) and is started again; or, the processor alive, the lease ends the command at its limit (or
// the lease is killed alone and the command is ended at its limit) after the clock stepped an hour forward
// while the platform answered, so that the try looks an hour old. The record is set aside as "tried, no
// answer" by what it shows, not made due as a post cut short before it sent; neither a send run nor the point
// of sale's repeated 101 sends it again. On the SQLite file and on a server.
TEST_F(BrindleProcessTest, A101WhoseStationDiesWholeWhileThePlatformAnswersIsNotSentAgain) {
  const fs::path base = root_;
  const std::string leaseProgram = std::string(QB_BINARY_DIR) + "/processor/brindle_lease";
  enum class eEND { kStationDiesWhole, kCommandLimit, kLeaseKilledThenCommandLimit };
  const struct {
    const char* name;
    eEND end;
  } cases[] = {
      {"the station dies whole", eEND::kStationDiesWhole},
      {"the command is ended at its limit after a clock step", eEND::kCommandLimit},
      {"the lease is killed alone, the command ended at its limit after a clock step", eEND::kLeaseKilledThenCommandLimit},
  };
  for (const bool onServer : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (onServer ? ", database server" : ", SQLite file"));
      ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
      root_ = root_ / std::to_string(static_cast<int>(c.end));
      const bool whole = c.end == eEND::kStationDiesWhole;
      // The limit leaves a loaded machine's command time to hand the document over, and ends it long before
      // the platform answers.
      ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(whole ? "" : "\r\n\"SenderCommandLimit\"=dword:0000000f"));
      ::setenv("QB_SENDER_DELAY_MS", "0", 1);
      ::setenv("QB_SENDER_ANSWER_MS", whole ? "20000" : "60000", 1);
      ::setenv("QB_SENDER_CLOCK_STEP_S", whole ? "0" : "3600", 1);
      const std::string submission = Submission101("K-whole", "");
      const std::string record = " FROM ostrel WHERE KEY101='K-whole'";
      const std::string setAside = "SELECT COUNT(*)" + record +
                                   " AND RETVAL=102 AND RETDATA='tried, no answer' AND ISREADY IS NULL AND CLAIMPID IS "
                                   "NULL AND ONLINECUT IS NULL AND (MARK IS NULL OR MARK='')";
      std::string answer;
      std::unique_ptr<Brindle> running = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "first");
      ASSERT_TRUE(WaitForTcp()) << running->Err();
      Submit101(submission, answer);  // answered before the platform's answer: not sent yet
      ASSERT_TRUE(WaitUntil([&] { return ReadFile(root_ / "sender.log").find("SENT ") != std::string::npos; }, 20s))
          << Log();
      if (whole) {
        KillBelow(running->Pid());
        running->Signal(SIGKILL);
        EXPECT_EQ(running->Wait(10s), 128 + SIGKILL);
        running.reset();
        ::unsetenv("QB_SENDER_ANSWER_MS");
        ASSERT_EQ(CountOf("SELECT COUNT(*)" + record + " AND ISREADY=101 AND LASTSENT IS NOT NULL AND (RETDATA IS NULL "
                          "OR RETDATA='')"),
                  1)
            << "the kill came after the answer";
      } else {
        if (c.end == eEND::kLeaseKilledThenCommandLimit) {
          const std::vector<pid_t> leases = ChildrenOf(running->Pid(), leaseProgram);
          ASSERT_EQ(leases.size(), 1u) << Log();
          ::kill(leases.front(), SIGKILL);
        }
        // The post has given its record up: nothing of its command runs any more.
        EXPECT_TRUE(WaitUntil([&] { return CountOf("SELECT COUNT(*)" + record + " AND ISREADY IS NULL") == 1; }, 90s))
            << Log();
      }
      ::unsetenv("QB_SENDER_ANSWER_MS");
      ::unsetenv("QB_SENDER_CLOCK_STEP_S");
      const int rid = CountOf("SELECT RID" + record);
      const int runs = Occurrences("Ending TSendAllThread...");
      if (!running) running = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "second");
      ASSERT_TRUE(WaitUntil([&] { return Occurrences("Ending TSendAllThread...") > runs; }, 60s)) << Log();
      EXPECT_EQ(CountOf(setAside), 1) << Log();
      EXPECT_NE(Log().find("RID=" + std::to_string(rid) + ": tried, no answer: "), std::string::npos) << Log();
      // The point of sale repeats its 101: answered without a mark, as sent without an answer, and not as a
      // failure (status 2: a clerk would issue the receipt again under a new key); nothing is sent.
      ASSERT_TRUE(WaitForTcp()) << running->Err();
      EXPECT_EQ(Submit101(submission, answer), 1) << answer;
      EXPECT_NE(answer.find("tried, no answer): do not issue it again"), std::string::npos) << answer;
      ASSERT_TRUE(WaitUntil([&] { return Occurrences("Ending TSendAllThread...") > runs + 1; }, 60s)) << Log();
      const std::string sent = ReadFile(root_ / "sender.log");
      EXPECT_EQ(::Occurrences(sent, "SENT "), 1) << sent;
      EXPECT_EQ(CountOf(setAside), 1) << Log();
      ASSERT_TRUE(PostClose());
      EXPECT_EQ(running->Wait(30s), 0) << running->Err();
      for (const char* name : {"QB_SENDER_DELAY_MS", "QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
    }
  }
  root_ = base;
  server_.clear();
}

// A request 101 stored without an online send (TcpOnlineProc off) waits 20 minutes for it, then a send run
// takes it: 20 minutes after it was stored, whatever the time zones of the station that stored it and of the
// one that sends it, and of the server's sessions (here UTC). Its wait is aged by hand: 1100 s old, it is
// left alone; 1300 s old, it is sent, once. On the SQLite file and on a server.
TEST_F(BrindleProcessTest, ARequestsDocumentWaitsTwentyMinutesInEveryTimeZone) {
  const fs::path base = root_;
  const struct {
    const char* name;
    const char* storedIn;  // the time zones of the storing and of the sending processor
    const char* sentFrom;
  } cases[] = {
      {"a station two hours ahead of UTC", "Etc/GMT-2", "Etc/GMT-2"},
      {"a station two hours behind UTC", "Etc/GMT+2", "Etc/GMT+2"},
      {"stored ahead of UTC, sent by a station in UTC", "Etc/GMT-2", "UTC"},
  };
  // Processes spawned with the zone; this one keeps its own.
  const auto inZone = [](const char* zone, const std::function<void()>& start) {
    const char* was = std::getenv("TZ");
    const std::string kept = was != nullptr ? was : "";
    ::setenv("TZ", zone, 1);
    start();
    if (was != nullptr) ::setenv("TZ", kept.c_str(), 1);
    else ::unsetenv("TZ");
  };
  for (const bool onServer : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (onServer ? ", database server" : ", SQLite file"));
      ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
      root_ = root_ / std::to_string(&c - cases);
      ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending("\r\n\"TcpOnlineProc\"=dword:00000000"));
      if (onServer) {
        ASSERT_EQ(PgCluster::RunSql(server_, "DO $$BEGIN EXECUTE format('ALTER DATABASE %I SET TimeZone=%L', "
                                             "current_database(), 'UTC'); END$$"),
                  "");
      }
      const std::string record = " FROM ostrel WHERE KEY101='K-zone'";
      // The daily logs of every day: the processors' days are those of their zones.
      const auto log = [&] { return DailyLogText(DataFolder().string()); };
      {
        std::unique_ptr<Brindle> storing;
        inZone(c.storedIn, [&] { storing = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "storing"); });
        ASSERT_TRUE(WaitUntil([&] { return log().find("Opening TCP...") != std::string::npos && PortListening(port_); }, 20s))
            << storing->Err();
        std::string answer;
        Submit101(Submission101("K-zone", "", "17", c.storedIn), answer);
        ASSERT_EQ(CountOf("SELECT COUNT(*)" + record + " AND ISREADY IS NULL AND TAXORIG=1"), 1) << answer << log();
        ASSERT_TRUE(PostClose());
        EXPECT_EQ(storing->Wait(30s), 0) << storing->Err();
      }
      const auto age = [&](int seconds) {
        cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), true);
        const std::string back = std::to_string(-seconds);
        ASSERT_TRUE(db.exec("UPDATE ostrel SET CREDAYTIME=DATEADD(SECOND, " + back + ", CREDAYTIME), CREUTC=DATEADD("
                            "SECOND, " + back + ", CREUTC) WHERE KEY101='K-zone'"))
            << db.lastError;
      };
      age(1100);
      const auto runs = [&] { return ::Occurrences(log(), "Ending TSendAllThread..."); };
      const int before = runs();
      std::unique_ptr<Brindle> sending;
      inZone(c.sentFrom, [&] { sending = std::make_unique<Brindle>(root_, std::vector<std::string>{}, "sending"); });
      ASSERT_TRUE(WaitUntil([&] { return runs() >= before + 2; }, 60s)) << log();
      EXPECT_EQ(ReadFile(root_ / "sender.log").find("SENT "), std::string::npos) << ReadFile(root_ / "sender.log");
      EXPECT_EQ(CountOf("SELECT COUNT(*)" + record + " AND ISREADY IS NULL AND MARK IS NULL"), 1);
      age(200);
      EXPECT_TRUE(WaitUntil([&] { return CountOf("SELECT COUNT(*)" + record + " AND LEN(MARK)>0") == 1; }, 60s))
          << log();
      EXPECT_EQ(::Occurrences(ReadFile(root_ / "sender.log"), "SENT "), 1) << ReadFile(root_ / "sender.log");
      ASSERT_TRUE(PostClose());
      EXPECT_EQ(sending->Wait(30s), 0) << sending->Err();
      for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
    }
  }
  root_ = base;
  server_.clear();
}

// The demo helper's "pending" counts every document the processor will still send by itself: not tried yet,
// held by a sender, answered and waiting to become its mark, or tried in passing and due again after its
// pause (a passing answer, the rate limit, the provider's send that got no answer). A marked, refused or
// "tried, no answer" document waits for no run. On the SQLite file and on a server.
TEST_F(BrindleProcessTest, PendingCountsEveryDocumentStillDue) {
  const fs::path base = root_;
  const struct {
    const char* name;
    const char* values;  // RETVAL, RETDATA, PSTATUS, ISREADY, MARK
    bool due;
  } cases[] = {
      {"not tried yet", "NULL, NULL, NULL, NULL, NULL", true},
      {"marked", "0, 'answer', NULL, NULL, '400000000000001'", false},
      {"answered, the mark not read yet",
       "0, '<ResponseDoc><response><statusCode>Success</statusCode></response></ResponseDoc>', NULL, NULL, NULL", true},
      {"refused by the platform",
       "0, '<ResponseDoc><response><statusCode>ValidationError</statusCode></response></ResponseDoc>', NULL, NULL, "
       "NULL",
       false},
      {"refused by the provider", "1, '{\"errorMessage\":\"no\"}', 2, NULL, NULL", false},
      {"the provider's send without an answer", "101, 'api/get error 7', 2, NULL, NULL", true},
      {"a passing answer of the platform", "101, 'A task was canceled.', NULL, NULL, NULL", true},
      {"the rate limit", "101, 'Rate limit is exceeded. Try again later.', NULL, NULL, NULL", true},
      {"held by a sender with a failure to send again", "101, 'no route to host', NULL, 1, NULL", true},
      {"tried, no answer", "102, 'tried, no answer', NULL, NULL, NULL", false},
  };
  for (const bool onServer : {false, true}) {
    SCOPED_TRACE(onServer ? "database server" : "SQLite file");
    ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
    fs::create_directories(DataFolder());
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(RecordsTarget()), error)) << error;
    int expected = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      {
        cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), true);
        ASSERT_TRUE(db.exec("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, RETVAL, "
                            "RETDATA, PSTATUS, ISREADY, MARK) VALUES (1, 1, 1, 'k" + std::to_string(&c - cases) +
                            "', GETDATE(), GETDATE(), " + c.values + ")"))
            << db.lastError;
      }
      expected += c.due ? 1 : 0;
      Brindle pending(root_, {"pending", RecordsTarget()}, "pending", kDemoHelper);
      ASSERT_EQ(pending.Wait(30s), 0) << pending.Err();
      EXPECT_EQ(pending.Out(), std::to_string(expected) + "\n");
    }
  }
  root_ = base;
  server_.clear();
}

// A point of sale's receipt whose number the platform had registered already (another program of the
// business issued it) is refused; the receipt corrected to the next number comes under the same key. The
// refused record takes it, and it is sent and marked; asked again, the key answers that mark and nothing
// is sent. A refused record that a send holds keeps its document. On the SQLite file and on a server.
TEST_F(BrindleProcessTest, ACorrectedDocumentUnderARefusedKeyIsTakenAndSentOnce) {
  const fs::path base = root_;
  for (const bool onServer : {false, true}) {
    SCOPED_TRACE(onServer ? "database server" : "SQLite file");
    ASSERT_NO_FATAL_FAILURE(UseBackEnd(base, onServer));
    ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(""));
    std::ofstream(root_ / "registered.txt") << "099999999 0 17\n";
    ::setenv("QB_SENDER_REGISTERED", (root_ / "registered.txt").c_str(), 1);
    Brindle brindle(root_, {}, "brindle");
    ASSERT_TRUE(WaitForTcp()) << brindle.Err();
    const std::string refusedOne = "SELECT COUNT(*) FROM ostrel WHERE KEY101='K-fix' AND RETVAL=1";
    std::string answer;
    EXPECT_GT(Submit101(Submission101("K-fix", "", "17"), answer), 0) << answer;
    ASSERT_TRUE(WaitUntil([&] { return CountOf(refusedOne) == 1; }, 30s)) << Log();
    const int rid = CountOf("SELECT RID FROM ostrel WHERE KEY101='K-fix'");

    EXPECT_EQ(RepeatUntilMarked(Submission101("K-fix", "", "18"), answer), 0) << answer << Log();
    EXPECT_EQ(answer.rfind("MARK:4", 0), 0u) << answer;
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-fix'"), 1);
    EXPECT_EQ(CountOf("SELECT P.PVALUE FROM ostrel T JOIN myprop P ON P.RID=T.RID WHERE T.KEY101='K-fix' AND "
                      "LEN(T.MARK)>0 AND P.PNAME='invoiceHeader/aa'"),
              18);
    // Marked: the key answers its mark, whatever comes under it, and keeps its document.
    std::string again;
    EXPECT_EQ(Submit101(Submission101("K-fix", "", "19"), again), 0) << again;
    EXPECT_EQ(again.substr(0, again.find('\r')), answer.substr(0, answer.find('\r'))) << again;
    EXPECT_EQ(CountOf("SELECT P.PVALUE FROM myprop P WHERE P.RID=" + std::to_string(rid) +
                      " AND P.PNAME='invoiceHeader/aa'"),
              18);
    const std::string sent = ReadFile(root_ / "sender.log");
    EXPECT_EQ(::Occurrences(sent, "SENT " + std::to_string(rid) + "\n"), 2) << sent;
    EXPECT_EQ(::Occurrences(sent, "REFUSED " + std::to_string(rid) + "\n"), 1) << sent;

    // Refused, then held by a send (an operator's send again): the corrected receipt does not take it.
    EXPECT_GT(Submit101(Submission101("K-held", "", "17"), answer), 0) << answer;
    const std::string refusedHeld = "SELECT COUNT(*) FROM ostrel WHERE KEY101='K-held' AND RETVAL=1";
    ASSERT_TRUE(WaitUntil([&] { return CountOf(refusedHeld) == 1; }, 30s)) << Log();
    {
      cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), true);
      // Held by a running process (this one), so that no take-back of the processor frees it meanwhile.
      ASSERT_TRUE(db.exec("UPDATE ostrel SET ISREADY=7, CLAIMTIME=GETDATE(), CLAIMPID=" + std::to_string(::getpid()) +
                          ", CLAIMSTART='" + ClaimantOf(::getpid()) + "' WHERE KEY101='K-held'"))
          << db.lastError;
    }
    EXPECT_EQ(Submit101(Submission101("K-held", "", "18"), answer), 2) << answer;
    EXPECT_EQ(CountOf("SELECT P.PVALUE FROM ostrel T JOIN myprop P ON P.RID=T.RID WHERE T.KEY101='K-held' AND "
                      "P.PNAME='invoiceHeader/aa'"),
              17);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-held' AND ISREADY=7 AND RETVAL=1"), 1);
    {
      cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsTarget()), true);
      ASSERT_TRUE(db.exec("UPDATE ostrel SET ISREADY=NULL, CLAIMTIME=NULL, CLAIMPID=NULL, CLAIMSTART=NULL "
                          "WHERE KEY101='K-held'"))
          << db.lastError;
    }
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(brindle.Wait(20s), 0) << brindle.Err();
  }
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_SENDER_REGISTERED"}) ::unsetenv(name);
  server_.clear();
  root_ = base;
}

// A test send (101 naming the company in tax_agentid) that the test service did not take, or that met no
// test service, then a restart: the new processor's send runs, with the document old enough for them to
// take a point of sale's documents, never send it to the platform.
TEST_F(BrindleProcessTest, AFailedTestSendIsNeverSentForRealAfterARestart) {
  const fs::path base = root_;
  struct Case {
    const char* name;
    const char* testService;
  } cases[] = {{"unreachable test service", "http://127.0.0.1:1/ostrel/demopost.php"}, {"no test service", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = base / (c.testService[0] ? "unreachable" : "none");
    ASSERT_NO_FATAL_FAILURE(PrepareOnlineSending(std::string("\r\n\"TestPostUrl\"=\"") + c.testService + "\""));
    std::string answer;
    {
      Brindle first(root_, {}, "first");
      ASSERT_TRUE(WaitForTcp()) << first.Err();
      EXPECT_GT(Submit101(Submission101("T-1", "<tax_agentid>3</tax_agentid>"), answer), 0) << answer;
      first.Signal(SIGKILL);
      EXPECT_EQ(first.Wait(10s), 128 + SIGKILL);
    }
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE KEY101='T-1' AND TESTDOC=1"), 1);
    // Later: the send runs take a point of sale's documents 20 minutes after they came.
    {
      cSQLITE3 db("brindle_test", cDBCONNECTION(RecordsDb().string()), true);
      ASSERT_TRUE(db.exec("UPDATE ostrel SET CREDAYTIME=DATEADD(MINUTE, -21, GETDATE()), CREUTC=DATEADD(MINUTE, -21, "
                          "GETUTCDATE()) WHERE KEY101='T-1'"));
    }
    Brindle second(root_, {}, "second");
    ASSERT_TRUE(WaitForTcp()) << second.Err();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (::Occurrences(Log(), "Ending TSendAllThread...") < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    EXPECT_GE(::Occurrences(Log(), "Ending TSendAllThread..."), 2) << Log();
    ASSERT_TRUE(PostClose());
    EXPECT_EQ(second.Wait(20s), 0) << second.Err();
    EXPECT_EQ(ReadFile(root_ / "sender.log").find("SENT"), std::string::npos) << ReadFile(root_ / "sender.log");
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ostrel WHERE KEY101='T-1' AND (MARK IS NULL OR MARK='')"), 1);
  }
  for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP"}) ::unsetenv(name);
  root_ = base;
}

TEST_F(BrindleProcessTest, KilledDuringAnImportARestartStoresEveryDocumentOnce) {
  const fs::path base = root_;
  constexpr int kFiles = 1500;

  // The same tree taken in without interruption gives the expected count.
  root_ = base / "a";
  fs::create_directories(root_);
  ASSERT_NO_FATAL_FAILURE(PrepareImport(9, kFiles));
  ASSERT_NO_FATAL_FAILURE(ImportRuns(1));
  const Stored expected = Count();
  ASSERT_GT(expected.records, 0);

  root_ = base / "b";
  fs::create_directories(root_);
  ASSERT_NO_FATAL_FAILURE(PrepareImport(9, kFiles));
  {
    Brindle brindle(root_, {}, "brindle");
    // Killed once documents are being stored, wherever the import is then.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (Count().records < expected.records / 4 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    brindle.Signal(SIGKILL);
    EXPECT_EQ(brindle.Wait(10s), 128 + SIGKILL);
  }
  const Stored killed = Count();
  RecordProperty("stored_before_kill", killed.records);
  RecordProperty("expected", expected.records);
  EXPECT_EQ(killed.duplicates, 0);

  // The restart finds the mutex and the socket of the dead process stale and takes in the rest.
  ASSERT_NO_FATAL_FAILURE(ImportRuns(2));
  const Stored after = Count();
  EXPECT_EQ(after.records, expected.records) << "stored before the kill: " << killed.records;
  EXPECT_EQ(after.duplicates, 0);
  root_ = base;
}

}  // namespace

// Sending that survives interruption: real processors (brindle) on a shared records database, killed with
// SIGKILL or closed in order at seeded moments while they send, restarted, with new documents arriving in
// between; the sender command stand-in and the provider stand-in count what reached them. At the end every
// document carries its own mark, reached its peer exactly once, and nothing is left claimed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/db_connection.h"
#include "data/http_client.h"
#include "data/records_backup.h"
#include "data/schema.h"
#include "data/settings.h"
#include "foundation/environ.h"
#include "data/sqlite3_wrapper.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "tests/support/children.h"
#include "tests/support/kill_at_line.h"
#include "tests/support/peer_process.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/processor_timers.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// QB_BRINDLE names another processor program (an older build, to see what these scenarios did before).
const std::string kBrindle =
    std::getenv("QB_BRINDLE") ? std::getenv("QB_BRINDLE") : std::string(QB_BINARY_DIR) + "/processor/brindle";
const std::string kSender = std::string(QB_PEERS_DIR) + "/sender_cmd";
const std::string kLease = fs::path(kBrindle).parent_path().string() + "/brindle_lease";

// One processor with a root of its own (settings, daily log, run folder) on the shared records database.
class Station {
 public:
  Station(const fs::path& root, int id, const std::string& records, const std::string& providerBase, int staleSeconds,
          const std::string& more = "", const std::string& command = kSender, const std::string& program = kBrindle)
      : root_(root), program_(program) {
    fs::create_directories(root / "etc/Corvantis/Quenbrook");
    std::ofstream(root / "etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
        << "\"StationId\"=dword:0000000" << id << "\r\n\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:00000001\r\n"
        << "\"OstrelConnectionString\"=\"" << records << "\"\r\n\"MyEnableService\"=dword:00000003\r\n"
        << "\"MyServiceSend\"=dword:00000000\r\n\"OstrelCmd\"=\"" << command << "\"\r\n\"OstrelInterruptFile\"=\""
        << (root / "STOP").string() << "\"\r\n\"ParochosUrl\"=\"" << providerBase << "/acct\"\r\n"
        << "\"ClaimStaleSeconds\"=dword:" << Hex(staleSeconds) << "\r\n\"ProvRetryPause\"=dword:00000000\r\n"
        << kQuickCycle << more;
  }
  ~Station() {
    if (child_ && child_->Running()) child_->Kill();
  }

  // Runs the processor, and all it starts, as on another machine: a mount namespace of its own shows it the boot
  // id in the file, so that the other stations cannot look at its processes and judge its claims by their time.
  void OnAnotherMachine(const fs::path& bootId) {
    std::ofstream(bootId) << "00000000-0000-4000-8000-0000000000a1\n";
    bootId_ = bootId;
  }
  void Start() {
    ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
    ::setenv("QB_SENDER_STOP", (root_ / "STOP").c_str(), 1);
    platform::SpawnRequest request;
    request.argv = {program_};
    if (!bootId_.empty())
      request.argv = {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                      "mount --bind \"$0\" /proc/sys/kernel/random/boot_id && exec \"$1\"", bootId_.string(), program_};
    request.capture = false;
    child_ = std::make_unique<platform::ChildProcess>();
    ASSERT_TRUE(child_->Start(request, nullptr));
  }
  // SIGKILL of the processor alone: its sender command, in a group of its own, goes on as after a crash.
  void Kill() {
    ::kill(child_->Pid(), SIGKILL);
    while (!child_->CheckEnded()) std::this_thread::sleep_for(5ms);
  }
  // The close the service asks for; the exit code, or -1 when the processor did not end in time.
  int Close() {
    ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
    platform::WindowMessage message;
    message.message = platform::WM_CLOSE;
    const auto until = std::chrono::steady_clock::now() + 20s;
    // A processor that has just started may not listen for messages yet.
    bool posted = false;
    while (!child_->CheckEnded()) {
      if (!posted) {
        if (const platform::WindowHandle window = platform::FindWindowSocket("Brindle"))
          posted = platform::PostWindowMessage(window, message);
      }
      if (std::chrono::steady_clock::now() > until) {
        child_->Kill();
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return child_->ExitCode();
  }
  // Waits for the processor to end by itself: its exit code (128 + signal), or -1 after the limit.
  int WaitEnded(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!child_->CheckEnded()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return child_->ExitCode();
  }
  // Waits for the next send run to start; false after the limit.
  bool WaitForRunStart(std::chrono::seconds limit) {
    const int before = Runs();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Each look reads the whole log: often enough to see a run start, not so often that many scenarios
    // side by side keep the processors busy reading.
    while (Runs() == before) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  int Runs() const { return Occurrences(Log(), "Starting TSendAllThread..."); }
  std::string Log() const { return DailyLogText(DataFolder()); }
  pid_t Pid() const { return child_ ? child_->Pid() : -1; }
  // The lease of a sender command this processor runs now (-1 when none runs).
  pid_t Lease() const {
    const std::vector<pid_t> leases = ChildrenOf(Pid(), LeaseProgram());
    return leases.empty() ? -1 : leases.front();
  }
  std::string LeaseProgram() const { return fs::path(program_).parent_path().string() + "/brindle_lease"; }
  // The pid files of the sender commands this station noted in its run folder.
  std::vector<fs::path> SenderNotes() const {
    std::vector<fs::path> notes;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().filename().string().rfind("sender-", 0) == 0 && entry.path().extension() == ".pid")
        notes.push_back(entry.path());
    return notes;
  }

  static std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
  }

 private:
  fs::path DataFolder() const { return root_ / "var/lib/Corvantis/Quenbrook"; }

  fs::path root_;
  std::string program_;
  fs::path bootId_;
  std::unique_ptr<platform::ChildProcess> child_;
};

// The time ("yyyy-mm-dd hh:mm:ss.zzz") of the first daily log line that holds the text; empty when none does.
std::string LineTime(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return std::string();
  const std::size_t line = log.rfind('\n', at);
  const std::size_t time = log.find(' ', line == std::string::npos ? 0 : line + 1);
  return time == std::string::npos || time > at ? std::string() : log.substr(time + 1, 23);
}

// What the scenario ends with, counted at the stand-ins.
struct sTALLY {
  int documents = 0, once = 0, twice = 0, never = 0, wrongMark = 0, claimed = 0;
};

class SendInterruption : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static int counter = 0;
    base_ = fs::temp_directory_path() / ("qsi" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(base_);
    fs::create_directories(base_);
    if (GetParam()) {
      PgCluster* cluster = PgCluster::Shared();
      if (!cluster) GTEST_SKIP() << PgCluster::Why();
      records_ = cluster->NewDatabase();
    } else {
      records_ = (base_ / "ostrel.db3").string();
    }
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(records_), error)) << error;
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, MYUSERID, MYSUBKEY, AGENTPWD) VALUES (1, "
                        "'099999991', 0, 'user', 'key', 'pw')"));
    ASSERT_TRUE(db.exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, MYPROVID, MYPROVSUBK, MYPASSWD) VALUES (2, "
                        "'099999992', 4, 'demo@quenbrook.test', 'sub-key-7781-secret', 'pw-5512-secret')"));
    // The documents are skeletons made in bulk: what is tried is how often each is sent, not its content.
    ::setenv("QB_PEER_RULES", "off", 1);
    provider_ = std::make_unique<PeerProcess>("provider_peer", std::vector<std::string>{});
    ASSERT_GT(provider_->Port(), 0) << provider_->Output();
    Control("/control/set?polls=0&stableMarks=1&unknownGet=notfound");
    ::setenv("QB_SENDER_DB", records_.c_str(), 1);
    ::setenv("QB_SENDER_LOG", (base_ / "sender.log").c_str(), 1);
    ::setenv("QB_SENDER_DELAY_MS", "2", 1);
    ::setenv("QB_SENDER_TRACE", "1", 1);
  }
  void TearDown() override {
    for (const char* name :
         {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_SENDER_DELAY_MS", "QB_SENDER_TRACE", "QB_PEER_RULES",
          "QB_SENDER_ANSWER_MS", "QB_SENDER_IGNORE_TERM", "QB_SENDER_MODE", "QB_SENDER_UNGUARDED"})
      ::unsetenv(name);
    provider_.reset();
    // Commands and leases of a killed station go on by design; none may outlive the test.
    EXPECT_TRUE(EndProcessesUnderRoot(base_.string()));
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  std::string ProviderBase() const { return "http://127.0.0.1:" + std::to_string(provider_->Port()); }
  std::string Control(const std::string& target, bool post = true) {
    iCINTERNET net;
    const bool ok = post ? net.OpenPostUrl(ProviderBase() + target, "") : net.OpenUrl(ProviderBase() + target);
    EXPECT_TRUE(ok) << target;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }
  std::unique_ptr<Station> MakeStation(int id, int staleSeconds = 600, const std::string& more = "",
                                       const std::string& command = kSender, const std::string& program = kBrindle) {
    return std::make_unique<Station>(base_ / ("s" + std::to_string(id)), id, records_, ProviderBase(), staleSeconds,
                                     more, command, program);
  }
  // A sender command that is a shell script around the stand-in (the script's text after "#!/bin/sh").
  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = base_ / name;
    std::ofstream(path) << "#!/bin/sh\nSENDER='" << kSender << "'\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // Settings lines: the sender command's wall-clock limit.
  static std::string CommandLimit(int seconds) {
    return "\"SenderCommandLimit\"=dword:" + Station::Hex(seconds) + "\r\n";
  }
  // The platform's time for one document (1 s): what a close lets a command that does not stop have before it
  // asks it with SIGTERM.
  static std::string OneSecondDocuments() { return "\"PostTimeout\"=dword:00000001\r\n"; }

  // New documents: three of five direct (company 1), the others for the provider (company 2), in two months;
  // with oneDirectMonth all direct, of this month.
  void AddDocuments(int count, bool oneDirectMonth = false) {
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    db.startTrans();
    for (int i = 0; i < count; ++i, ++added_) {
      const bool direct = oneDirectMonth || added_ % 5 < 3;
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) "
                 "VALUES(:AGENTID, 1, 1, :FHMKEY, GETDATE(), DATEADD(MONTH, :BACK, GETDATE()), :XML)");
      db.bind(":AGENTID", direct ? 1 : 2);
      db.bind(":FHMKEY", "k" + std::to_string(added_));
      db.bind(":BACK", oneDirectMonth ? 0 : -(added_ % 2));
      db.bind(":XML", direct ? std::string("<InvoicesDoc/>")
                             : "<InvoicesDoc xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\"><invoice><tax>"
                               "<externalId>p" + std::to_string(added_) +
                                   "</externalId></tax><issuer><branch>0</branch><vatNumber>094019245</vatNumber>"
                                   "</issuer><invoiceHeader><invoiceType>11.1</invoiceType></invoiceHeader>"
                                   "<invoiceSummary><totalGrossValue>1.00</totalGrossValue></invoiceSummary>"
                                   "</invoice></InvoicesDoc>");
      db.stepDo();
    }
    db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) SELECT RID, 'invoiceHeader/invoiceType', '11.1' FROM ostrel "
            "WHERE RID NOT IN (SELECT RID FROM myprop)");
    db.completeTrans();
  }

  // Documents of the direct company whose Greek counterpart has an impossible VAT number: refused before
  // sending, never claimed.
  void AddRefusedDocuments(int count) {
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    db.startTrans();
    for (int i = 0; i < count; ++i, ++added_) {
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) "
                 "VALUES(1, 1, 1, :FHMKEY, GETDATE(), GETDATE(), '<InvoicesDoc/>')");
      db.bind(":FHMKEY", "k" + std::to_string(added_));
      db.stepDo();
    }
    for (const char* prop : {"'invoiceHeader/invoiceType', '11.1'", "'counterpart/country', 'GR'",
                             "'counterpart/vatNumber', '123456789'"})
      db.exec(std::string("INSERT INTO myprop (RID, PNAME, PVALUE) SELECT RID, ") + prop +
              " FROM ostrel WHERE RID NOT IN (SELECT RID FROM myprop WHERE PNAME='counterpart/vatNumber')");
    db.completeTrans();
  }

  // Every stored mark has its "Sent:" line in the log, exactly once.
  void ExpectOneLinePerMark(const std::string& log) {
    std::map<int, int> lines;
    const std::string sent = "Sent: RID=";
    for (std::size_t at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1))
      ++lines[std::atoi(log.c_str() + at + sent.size())];
    int twice = 0;
    for (const auto& [rid, count] : lines) twice += count > 1 ? 1 : 0;
    EXPECT_EQ(twice, 0) << Tail(log, 6000);
    EXPECT_EQ(static_cast<int>(lines.size()), Count("SELECT COUNT(*) FROM ostrel WHERE MARK IS NOT NULL AND MARK<>''"))
        << Tail(log, 6000);
  }

  // A look that fails (the programs under test may hold the file at that moment) is said and tried again
  // for a while; -1 when there is no row or it never succeeds.
  int Count(const std::string& sql) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      cSQLITE3 db("send_interruption", cDBCONNECTION(records_), false);
      if (db.prepare(sql) && db.stepQuery()) return std::stoi(db.getColumnTextAt(0));
      if (db.lastError.empty()) return -1;  // no row
      std::fprintf(stderr, "Count: %s: %s\n", sql.c_str(), db.lastError.c_str());
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(100ms);
    }
  }
  int Unmarked() { return Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND (MARK IS NULL OR MARK='')"); }
  static std::string Tail(const std::string& text, std::size_t size) {
    return text.size() > size ? text.substr(text.size() - size) : text;
  }
  // A healthy station runs until every document is marked, then closes in order. On a busy machine that
  // may take minutes; what shows a fault is a time in which no document gets its mark.
  void FinishWith(Station& station, std::chrono::seconds stall = 30s) {
    station.Start();
    EXPECT_TRUE(station.WaitForRunStart(30s));
    WaitUntilAllMarked(station, stall);
    EXPECT_EQ(station.Close(), 0);
  }
  // Progress is a new mark or a record the sender command tried: a batch's answers become marks only once
  // its command has ended, which on a loaded machine takes longer than a stall allows.
  void WaitUntilAllMarked(Station& station, std::chrono::seconds stall = 30s) {
    int left = 0;
    EXPECT_TRUE(WaitWhileProgressing([this] { return Unmarked(); },
                                     [this] { return static_cast<long long>(SenderLogSize()); }, stall, 10min, left))
        << left << " documents without a mark, none marked or tried in the last " << stall.count() << " s; "
        << UnmarkedByClaim(cDBCONNECTION(records_)) << "\nthe station's log ends:\n" << Tail(station.Log(), 6000);
  }
  std::uintmax_t SenderLogSize() const {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(base_ / "sender.log", ec);
    return ec ? 0 : size;
  }
  int SentLines() const { return Occurrences(ReadWholeFile(base_ / "sender.log"), "SENT "); }

  // Marks and sends of every document, against what the stand-ins issued and counted.
  sTALLY Tally(const std::string& scenario) {
    std::map<int, int> directSends;
    std::map<int, std::string> traces;  // per record: which command sent it, under whose claim
    std::istringstream lines(ReadWholeFile(base_ / "sender.log"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("SENT ", 0) == 0) ++directSends[std::stoi(line.substr(5))];
      else if (line.rfind("TRACE ", 0) == 0) traces[std::stoi(line.substr(6))] += "\n  " + line;
    }
    std::map<std::string, int> providerSends;
    std::map<std::string, std::string> issued;
    std::istringstream ledger(Control("/control/ledger", false));
    for (std::string kind, id, value; ledger >> kind >> id >> value;) {
      if (kind == "SEND") providerSends[id] = std::stoi(value);
      else issued[id] = value;
    }
    sTALLY tally;
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    // A free record keeps nothing of a claim: no holder, no time.
    db.prepare("SELECT RID, AGENTID, MARK, ISREADY, XMLTOSEND, CLAIMBY, CLAIMTIME, CLAIMUNTIL, CLAIMUNTILBY, CLAIMPID, "
               "CLAIMSTART FROM ostrel WHERE RECTYPE=1 ORDER BY RID");
    while (db.stepQuery()) {
      ++tally.documents;
      const int rid = std::stoi(db.getColumnTextAt(0));
      const bool direct = db.getColumnTextAt(1) == "1";
      const std::string mark = db.getColumnTextAt(2);
      bool claimed = false;
      for (int column = 3; column <= 10; ++column) claimed = claimed || (column != 4 && !db.getColumnTextAt(column).empty());
      if (claimed) ++tally.claimed;
      std::string expected;
      int sends = 0;
      if (direct) {
        char text[32];
        std::snprintf(text, sizeof text, "4%014d", rid);
        expected = text;
        sends = directSends.count(rid) ? directSends[rid] : 0;
      } else {
        const std::string xml = db.getColumnTextAt(4);
        const auto from = xml.find("<externalId>") + 12;
        const std::string id = xml.substr(from, xml.find("</externalId>") - from);
        expected = issued.count(id) ? issued[id] : "?";
        sends = providerSends.count(id) ? providerSends[id] : 0;
      }
      if (sends == 0) ++tally.never;
      else if (sends == 1) ++tally.once;
      else if (++tally.twice <= 5) std::printf("RID %d sent %d times:%s\n", rid, sends, traces[rid].c_str());
      if (!mark.empty() && mark != expected) ++tally.wrongMark;
    }
    std::printf("SCENARIO %s (%s): documents %d / sent once %d / sent twice %d / never sent %d / wrong mark %d / "
                "claimed %d\n",
                scenario.c_str(), GetParam() ? "PostgreSQL" : "SQLite", tally.documents, tally.once, tally.twice,
                tally.never, tally.wrongMark, tally.claimed);
    RecordProperty(scenario + "_documents", tally.documents);
    RecordProperty(scenario + "_twice", tally.twice);
    RecordProperty(scenario + "_never", tally.never);
    return tally;
  }
  // Whether another writer could change every claimed record now, without waiting for anyone.
  bool NoWriteHeld() {
    if (GetParam()) return PgCluster::RunSql(records_, "BEGIN; SELECT RID FROM ostrel WHERE ISREADY IS NOT NULL FOR "
                                                        "UPDATE NOWAIT; ROLLBACK;").empty();
    cSQLITE3 db("probe", cDBCONNECTION(records_), false);
    db.setCommandTimeout(1);
    if (!db.startTrans()) return false;
    db.abortTrans();
    return true;
  }
  // A month sent, a copy of the records database taken in its middle and put back after it was marked.
  void PutBackFromACopy(bool thisSystemsBackup);
  void ExpectEveryDocumentOnce(const sTALLY& tally) {
    EXPECT_GT(tally.documents, 0);
    EXPECT_EQ(tally.once, tally.documents);
    EXPECT_EQ(tally.twice, 0);
    EXPECT_EQ(tally.never, 0);
    EXPECT_EQ(tally.wrongMark, 0);
    EXPECT_EQ(tally.claimed, 0);
    EXPECT_EQ(Unmarked(), 0);
  }

  // The stations point QUENBROOK_ROOT at theirs; afterwards the process's own root holds again.
  KeepRoot keepRoot_;
  fs::path base_;
  std::string records_;
  std::unique_ptr<PeerProcess> provider_;
  int added_ = 0;
};

// Killed with SIGKILL and closed in order at seeded moments of its send runs, restarted each time, with new
// documents before every restart.
TEST_P(SendInterruption, KilledAndClosedWhileSending) {
  std::mt19937 seeded(4601);
  auto station = MakeStation(1);
  AddDocuments(1000);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    station->Start();
    ASSERT_TRUE(station->WaitForRunStart(30s)) << station->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(seeded)));
    if (round % 2 == 0) station->Kill();
    else EXPECT_EQ(station->Close(), 0) << Tail(station->Log(), 6000);
    AddDocuments(150);
  }
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("kills_and_closes"));
}

// A provider whose login fails for a whole run, then every fault of its answers in one run, then healthy.
TEST_P(SendInterruption, ProviderLoginAndAnswerFaults) {
  auto station = MakeStation(1);
  AddDocuments(500);
  Control("/control/fault?path=login&mode=500");
  station->Start();
  ASSERT_TRUE(station->WaitForRunStart(30s));
  ASSERT_TRUE(station->WaitForRunStart(30s));  // a whole run with the login failing
  EXPECT_EQ(station->Close(), 0);
  EXPECT_NE(station->Log().find("the provider login failed"), std::string::npos);
  Control("/control/fault?path=login");
  struct {
    const char* path;
    const char* mode;
    int every;
  } faults[] = {{"send", "500", 7}, {"send", "garbage", 11}, {"send", "drop", 5}, {"send", "othermark", 6}};
  for (const auto& f : faults) {
    Control(std::string("/control/fault?path=") + f.path + "&mode=" + f.mode + "&every=" + std::to_string(f.every));
    AddDocuments(50);
    station->Start();
    ASSERT_TRUE(station->WaitForRunStart(30s));
    ASSERT_TRUE(station->WaitForRunStart(60s));  // the faulty run has ended
    EXPECT_EQ(station->Close(), 0);
    Control(std::string("/control/fault?path=") + f.path);
  }
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("provider_faults"));
}

// Two stations on one database; the first dies for good once it holds claims:
// the second takes them over when they are stale and sends each document once.
TEST_P(SendInterruption, OneOfTwoStationsDiesForGood) {
  AddDocuments(1000);
  auto first = MakeStation(1, 3);
  first->Start();
  ASSERT_TRUE(first->WaitForRunStart(30s));
  // Killed once it holds claims (of either channel).
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IN (1, 201)") < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  // Its sender command, in a group of its own, ends its batch; the processor is never started again.
  // (Killing the command too could land between the platform's receipt and the stored answer: nothing
  // on this side can know then that the document arrived.)
  first->Kill();
  RecordProperty("claimed_when_killed", Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"));
  EXPECT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0);
  auto second = MakeStation(2, 3);
  FinishWith(*second);
  ExpectEveryDocumentOnce(Tally("dead_station"));
  EXPECT_NE(second->Log().find("station 1's claim"), std::string::npos);
}

// Another machine's claims on the unclaimed direct documents: taken by the claim code as station 1 with the
// holder's stale time, then named with a boot of another machine (what tells one machine's processes from
// another's). The records it holds.
std::set<int> ClaimAsAnotherMachine(const std::string& records, int staleSeconds) {
  const int station = Env().StationId, stale = MyGlobal.ClaimStaleSeconds;
  Env().StationId = 1;
  MyGlobal.ClaimStaleSeconds = staleSeconds;
  cSQLITE3 db("another machine", cDBCONNECTION(records), true);
  std::set<int> rids;
  db.prepare("SELECT RID FROM ostrel WHERE AGENTID=1 AND ISREADY IS NULL AND (MARK IS NULL OR MARK='')");
  while (db.stepQuery()) rids.insert(std::stoi(db.getColumnTextAt(0)));
  db.finalize();
  const std::set<int> held = ClaimForSending(db, rids, 1);
  Env().StationId = station;
  MyGlobal.ClaimStaleSeconds = stale;
  const std::string here = ClaimantOf(::getpid());
  const std::string there = "00000000-0000-4000-8000-000000000001" + here.substr(here.find('/'));
  EXPECT_TRUE(db.exec("UPDATE ostrel SET CLAIMSTART='" + there + "', CLAIMUNTILBY='" + there + "' WHERE CLAIMSTART='" +
                      here + "'"));
  return held;
}

// The time zone of the database's local clock for what starts after it: the server's for its new sessions,
// this process's and its children's for a file (the machine's change of summer time moves both).
void MoveTimeZone(bool server, const std::string& records, int hoursEast) {
  const std::string zone = "Etc/GMT-" + std::to_string(hoursEast);
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
  if (server) {
    EXPECT_EQ(PgCluster::RunSql(records, "DO $$BEGIN EXECUTE format('ALTER DATABASE %I SET TimeZone=%L', "
                                         "current_database(), '" + zone + "'); END$$"),
              "");
  }
}

// Another machine holds claims: a station judges them by the time their holder gave, whatever its own
// stale time and however the time zone moved meanwhile. It neither takes them while they are held (sending
// them a second time beside the holder's command) nor waits for them longer than that.
TEST_P(SendInterruption, ClaimsAreJudgedByTheTimeTheirHolderGave) {
  struct sZONE {
    ~sZONE() {
      ::unsetenv("TZ");
      ::tzset();
    }
  } zone;
  const struct {
    const char* name;
    int holderStale, stationStale;
    int zoneBefore, zoneAfter;  // hours east of UTC
    int seconds;                // that pass before the station runs, without a renewal
    bool held;                  // still held by the holder's word when the station runs
  } cases[] = {
      {"summer time begins", 600, 600, 2, 3, 0, true},
      {"the station's own stale time is shorter", 600, 2, 2, 2, 3, true},
      {"summer time ends, the holder is gone", 3, 600, 3, 2, 4, false},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddDocuments(10, true);
    MoveTimeZone(GetParam(), records_, c.zoneBefore);
    const std::set<int> held = ClaimAsAnotherMachine(records_, c.holderStale);
    ASSERT_EQ(held.size(), 10u);
    std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
    MoveTimeZone(GetParam(), records_, c.zoneAfter);
    const int sentBefore = SentLines();
    auto station = MakeStation(++id, c.stationStale);
    if (c.held) {
      station->Start();
      ASSERT_TRUE(WaitUntil([&] { return Occurrences(station->Log(), "Ending TSendAllThread...") >= 1; }, 60s))
          << Tail(station->Log(), 4000);
      EXPECT_EQ(SentLines(), sentBefore) << Tail(station->Log(), 4000);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY=1 AND CLAIMBY=1"), 10) << Tail(station->Log(), 4000);
      EXPECT_NE(station->Log().find("are held by station 1's process"), std::string::npos) << Tail(station->Log(), 4000);
      // The holder's command has sent them; it lets them go.
      ASSERT_TRUE(cSQLITE3("another machine", cDBCONNECTION(records_), true)
                      .exec("UPDATE ostrel SET ISREADY=NULL, CLAIMBY=NULL, CLAIMTIME=NULL, CLAIMUNTIL=NULL, "
                            "CLAIMUNTILBY=NULL, CLAIMPID=NULL, CLAIMSTART=NULL WHERE ISREADY=1 AND CLAIMBY=1"));
      WaitUntilAllMarked(*station);
      EXPECT_EQ(station->Close(), 0);
    } else {
      FinishWith(*station);
      EXPECT_NE(station->Log().find("station 1's claim 1 taken back"), std::string::npos) << Tail(station->Log(), 4000);
    }
  }
  ExpectEveryDocumentOnce(Tally("claims_by_the_holders_time"));
}

// Whether the process has ended (a zombie not yet reaped has).
bool Ended(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A station that dies whole while its sender command waits for the platform's answer to the document it has
// just handed over: the platform may hold that document, and the record says so (its try stored after the
// hand-over, no answer). Whoever takes the claim back sets it aside as "tried, no answer" (said in the log,
// free of any claim) and sends the others, each once: the station started again (also the first start after
// an upgrade from a build that noted no hand-over), another station once the dead one's claims are stale, and
// the restarted processor that ends a command which outlived its processor and lease at the command's limit.
// A processor that dies alone leaves its lease to end the command at its limit and give up what it holds: it
// sets the document in hand aside itself, though the clock stepped an hour forward while the platform
// answered (the try then looks an hour old).
TEST_P(SendInterruption, AStationThatDiesWholeWhileThePlatformAnswersSendsNothingTwice) {
  enum class eTAKER { kRestarted, kAnotherStation, kOrphanedCommandsProcessor, kItsLease };
  const struct {
    const char* name;
    eTAKER taker;
    int stale;
    const char* answerMs;  // the platform's answer time for the document in hand
    std::string more;
    bool earlierBuild = false;   // its claims were taken by a build that noted no hand-over
    const char* clockStep = "0";  // seconds the clock steps forward after the try
  } cases[] = {
      {"started again", eTAKER::kRestarted, 600, "5000", ""},
      {"started again after an upgrade, its claims an earlier build's", eTAKER::kRestarted, 600, "5000", "", true},
      {"another station takes its stale claims", eTAKER::kAnotherStation, 3, "5000", ""},
      // The claims are renewed every 2 s (a quarter of the stale time): the restarted processor ends the
      // command soon after its limit, long before the platform answers.
      {"its command outlives it and is ended at its limit", eTAKER::kOrphanedCommandsProcessor, 8, "60000",
       CommandLimit(5)},
      // A limit that leaves a loaded machine's command time to hand the document over.
      {"it dies alone; its lease ends the command at its limit after a clock step", eTAKER::kItsLease, 600, "60000",
       CommandLimit(15), false, "3600"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int first = added_ + 1;
    AddDocuments(5, true);
    const std::string mine = " AND RID>=" + std::to_string(first);
    ::setenv("QB_SENDER_DELAY_MS", "0", 1);
    ::setenv("QB_SENDER_ANSWER_MS", c.answerMs, 1);
    ::setenv("QB_SENDER_CLOCK_STEP_S", c.clockStep, 1);
    auto dying = MakeStation(++id, c.stale, c.more);
    dying->Start();
    const int sentBefore = SentLines();
    ASSERT_TRUE(WaitUntil([&] { return SentLines() > sentBefore; }, 60s)) << Tail(dying->Log(), 4000);
    const bool orphan = c.taker == eTAKER::kOrphanedCommandsProcessor;
    const bool leaseEnds = c.taker == eTAKER::kItsLease;
    // Its sender command, then the whole station (but for the command that outlives it), or the processor alone.
    const std::vector<pid_t> below = platform::ProcessDescendants(dying->Pid());
    std::vector<pid_t> commands;
    for (pid_t pid : ProcessesOf(kSender))
      if (std::find(below.begin(), below.end(), pid) != below.end()) commands.push_back(pid);
    const pid_t lease = dying->Lease();
    if (!leaseEnds) KillBelow(dying->Pid(), orphan ? kSender : "");
    dying->Kill();
    ::unsetenv("QB_SENDER_ANSWER_MS");
    ::unsetenv("QB_SENDER_DELAY_MS");
    ::unsetenv("QB_SENDER_CLOCK_STEP_S");
    ASSERT_EQ(commands.size(), 1u);
    if (!orphan) {
      ASSERT_TRUE(WaitUntil([&] { return Ended(commands.front()); }, leaseEnds ? 60s : 30s));
    }
    // The document in hand: handed over, its answer not stored (its lease, alive, sets it aside at its end).
    const std::string inHand = " FROM ostrel WHERE LASTSENT IS NOT NULL AND (RETDATA IS NULL OR RETDATA='' OR "
                               "RETVAL=102) AND (MARK IS NULL OR MARK='')" + mine;
    if (leaseEnds) {
      ASSERT_GT(lease, 0);
      ASSERT_TRUE(WaitUntil([&] { return platform::ProcessGroupMembers(lease).empty(); }, 60s))
          << UnmarkedByClaim(cDBCONNECTION(records_));
    }
    ASSERT_EQ(Count("SELECT COUNT(*)" + inHand), 1) << UnmarkedByClaim(cDBCONNECTION(records_));
    const int rid = Count("SELECT RID" + inHand);
    if (leaseEnds) {
      // Set aside by the lease, by what the record shows: the clock had made the try look an hour old.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) + " AND RETVAL=102 AND ISREADY IS "
                      "NULL AND LASTSENT < DATEADD(MINUTE, -30, GETDATE())"),
                1)
          << UnmarkedByClaim(cDBCONNECTION(records_)) << Tail(dying->Log(), 4000);
    } else {
      ASSERT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) + " AND ISREADY<0"), 0);
    }
    if (c.earlierBuild) {
      // As an earlier build's processes left them: without the note of their hand-over.
      cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
      ASSERT_TRUE(db.exec("UPDATE ostrel SET CLAIMLASTSENT=NULL WHERE ISREADY IS NOT NULL"));
    }

    auto taker = c.taker == eTAKER::kAnotherStation ? MakeStation(++id, c.stale) : std::move(dying);
    taker->Start();
    int left = 0;
    EXPECT_TRUE(WaitWhileProgressing(
        [&] {
          return Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND (MARK IS NULL OR MARK='') AND (RETDATA IS "
                       "NULL OR RETDATA='' OR ISREADY IS NOT NULL)" + mine);
        },
        [this] { return static_cast<long long>(SenderLogSize()); }, 60s, 5min, left))
        << left << " documents neither marked nor set aside; " << UnmarkedByClaim(cDBCONNECTION(records_))
        << Tail(taker->Log(), 6000);
    EXPECT_EQ(taker->Close(), 0);
    if (orphan) {
      EXPECT_NE(taker->Log().find("did not end within 5 s; killed"), std::string::npos) << Tail(taker->Log(), 4000);
    }
    // Gone already, unless the case failed.
    for (pid_t command : commands) {
      std::error_code ec;
      if (!Ended(command) && fs::read_symlink("/proc/" + std::to_string(command) + "/exe", ec) == kSender)
        ::kill(command, SIGKILL);
    }

    // Each document reached the platform once; the one in hand waits, set aside, for its fate to be known.
    std::map<int, int> sends;
    std::istringstream lines(ReadWholeFile(base_ / "sender.log"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("SENT ", 0) == 0) ++sends[std::stoi(line.substr(5))];
    for (int r = first; r <= added_; ++r) EXPECT_EQ(sends[r], 1) << "RID " << r << "\n" << Tail(taker->Log(), 6000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) +
                    " AND RETVAL=102 AND RETDATA='tried, no answer' AND (MARK IS NULL OR MARK='') AND ISREADY IS NULL "
                    "AND CLAIMBY IS NULL AND CLAIMPID IS NULL AND CLAIMUNTIL IS NULL AND ONLINECUT IS NULL"),
              1)
        << UnmarkedByClaim(cDBCONNECTION(records_)) << Tail(taker->Log(), 6000);
    EXPECT_NE(taker->Log().find("RID=" + std::to_string(rid) + ": tried, no answer: "), std::string::npos)
        << Tail(taker->Log(), 6000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE LEN(MARK)>0" + mine), added_ - first);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL OR CLAIMPID IS NOT NULL"), 0);
  }
}

// The processes of a station on another machine (its processor, the lease, the command's supervisor, the
// command).
std::vector<pid_t> StationTree(const Station& station) {
  std::vector<pid_t> tree = platform::ProcessDescendants(station.Pid());
  tree.push_back(station.Pid());
  return tree;
}

// A station on another machine stands still in the middle of its month, right after its command handed the
// first document over (a laptop closed, a paused machine; here every process of it stopped), for longer than the
// stale time. The second station finds its claims lapsed: it sets the document in hand aside, holds the others
// back for a stale time of its own, then sends them. When the first station goes on, its lease sees that it stood
// still and stops its command before anything else, and the command sends nothing that is no longer its own.
// Every document reaches the platform once; the one in hand gets its answer from the command that sent it.
TEST_P(SendInterruption, AStationThatStandsStillPastTheStaleTimeSendsNothingTwice) {
  AddDocuments(10, true);
  ::setenv("QB_SENDER_DELAY_MS", "100", 1);
  ::setenv("QB_SENDER_ANSWER_MS", "2000", 1);
  auto sleeper = MakeStation(1, 2);
  sleeper->OnAnotherMachine(base_ / "boot_id");
  sleeper->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 1; }, 60s)) << Tail(sleeper->Log(), 4000);
  // It stands still holding no write of the database (a stopped writer of a SQLite file, or a transaction left
  // open on the server, would hold the other station up, not let it take anything).
  const std::vector<pid_t> tree = StationTree(*sleeper);
  bool still = false;
  for (int attempt = 0; attempt < 200 && !still; ++attempt) {
    for (pid_t pid : tree) ::kill(pid, SIGSTOP);
    still = NoWriteHeld();
    if (!still) {
      for (pid_t pid : tree) ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(still);
  const int sentAtTheStop = SentLines();
  auto other = MakeStation(2, 2);
  other->Start();
  // The other station has sent at least one of the sleeper's records (held back first, then let go).
  const bool sentByTheOther = WaitUntil([&] { return SentLines() > sentAtTheStop; }, 120s);
  for (pid_t pid : tree) ::kill(pid, SIGCONT);
  ASSERT_TRUE(sentByTheOther) << Tail(other->Log(), 6000);
  EXPECT_NE(other->Log().find("free to be sent"), std::string::npos) << Tail(other->Log(), 6000);
  WaitUntilAllMarked(*other);
  EXPECT_EQ(other->Close(), 0);
  EXPECT_EQ(sleeper->Close(), 0);
  ExpectEveryDocumentOnce(Tally("stood_still"));
  EXPECT_NE(sleeper->Log().find("brindle_lease: its claims were not renewed for"), std::string::npos)
      << Tail(sleeper->Log(), 4000);
  EXPECT_NE(sleeper->Log().find("is stopped before it sends anything more"), std::string::npos)
      << Tail(sleeper->Log(), 4000);
  EXPECT_NE(other->Log().find("held back unsent for 2 s, in case that machine only stood still"), std::string::npos)
      << Tail(other->Log(), 4000);
}

// A lease whose records another station takes back while its command runs (here: held back by hand, as a
// station that found its claims lapsed does) stops its command at once and says so: a command that stores its
// tries without looking at its claim (not every outside command does its part) would send them beside that
// station. The command ends after the document in hand; the records taken are sent by their new holder alone.
TEST_P(SendInterruption, ALeaseWhoseRecordsAreTakenBackStopsItsCommand) {
  AddDocuments(5, true);
  ::setenv("QB_SENDER_DELAY_MS", "0", 1);
  ::setenv("QB_SENDER_ANSWER_MS", "20000", 1);
  ::setenv("QB_SENDER_UNGUARDED", "1", 1);
  auto station = MakeStation(1, 4);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 1; }, 60s)) << Tail(station->Log(), 4000);
  const std::string untried = " WHERE ISREADY<0 AND (LASTSENT IS NULL OR LASTSENT=CLAIMLASTSENT)";
  const int taken = Count("SELECT COUNT(*) FROM ostrel" + untried);
  ASSERT_EQ(taken, 4) << UnmarkedByClaim(cDBCONNECTION(records_));
  const std::string there = "'00000000-0000-4000-8000-000000000002/1'";
  {
    cSQLITE3 db("another station", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("UPDATE ostrel SET ISREADY=" + std::to_string(kClaimHeldBack) + ", CLAIMBY=9, CLAIMPID=4242, "
                        "CLAIMSTART=" + there + ", CLAIMUNTILBY=" + there + ", CLAIMUNTIL=DATEADD(SECOND, 600, "
                        "GETUTCDATE())" + untried))
        << db.lastError;
  }
  ASSERT_TRUE(WaitUntil([&] { return station->Log().find("was stopped by its lease") != std::string::npos; }, 90s))
      << Tail(station->Log(), 4000);
  EXPECT_NE(station->Log().find("are no longer its own (another station took them back"), std::string::npos)
      << Tail(station->Log(), 4000);
  EXPECT_EQ(SentLines(), 1) << ReadWholeFile(base_ / "sender.log");
  // The other station lets them go to be sent; the platform answers at once from now on.
  EXPECT_EQ(station->Close(), 0);
  {
    cSQLITE3 db("another station", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec(std::string("UPDATE ostrel SET ") + kClaimFreed + " WHERE ISREADY=" +
                        std::to_string(kClaimHeldBack)));
  }
  ::setenv("QB_SENDER_ANSWER_MS", "0", 1);
  station->Start();
  // The document in hand: answered, or (its command killed after the grace while the platform answered) set aside.
  const std::string setAside = "SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND RETVAL=102 AND RETDATA='tried, no "
                               "answer' AND (MARK IS NULL OR MARK='') AND ISREADY IS NULL";
  int left = 0;
  EXPECT_TRUE(WaitWhileProgressing([&] { return Unmarked() - Count(setAside); },
                                   [this] { return static_cast<long long>(SenderLogSize()); }, 30s, 5min, left))
      << left << " documents neither marked nor set aside; " << UnmarkedByClaim(cDBCONNECTION(records_))
      << Tail(station->Log(), 6000);
  EXPECT_EQ(station->Close(), 0);
  const sTALLY tally = Tally("lease_lost_its_records");
  EXPECT_EQ(tally.once, tally.documents);
  EXPECT_EQ(tally.twice, 0);
  EXPECT_EQ(tally.wrongMark, 0);
  EXPECT_EQ(tally.claimed, 0);
  EXPECT_LE(Count(setAside), 1);
  EXPECT_EQ(Unmarked(), Count(setAside));
}

// A backup of the records database taken while a month was sent (its first document handed over), put back
// after the month was marked: the copy shows every document unmarked again, and the platform holds them all.
// The restarted station settles the copy before it sends anything: the sender command's documents are set
// aside as tried without an answer, the provider's are asked for first (and marked, not sent again), and the
// log says so. Nothing reaches the platform twice. A copy of this system's backup tells what it is; one made
// another way (a dump made by hand, a copy of the file) is told by the daily log, whose marks it lacks.
void SendInterruption::PutBackFromACopy(bool thisSystemsBackup) {
  AddDocuments(10);
  ::setenv("QB_SENDER_DELAY_MS", "50", 1);
  ::setenv("QB_SENDER_ANSWER_MS", "1000", 1);
  auto station = MakeStation(1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 1; }, 60s)) << Tail(station->Log(), 4000);
  const fs::path copy = base_ / "records.bak";
  if (thisSystemsBackup) {
    std::string error;
    ASSERT_TRUE(BackupRecordsDb(records_, copy.string(), error)) << error;
  } else if (GetParam()) {
    platform::SpawnRequest dump;
    dump.argv = {"pg_dump", "--format=custom", "--file=" + copy.string(), "--dbname=" + records_};
    std::string out, err;
    int code = -1;
    ASSERT_TRUE(platform::RunAndCapture(dump, 120 * 1000, out, err, code, nullptr) && code == 0) << err;
  } else {
    cSQLITE3 db("copy", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("VACUUM INTO '" + copy.string() + "'")) << db.lastError;
  }
  const int direct = Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=1");
  WaitUntilAllMarked(*station);
  EXPECT_EQ(station->Close(), 0);
  const int sent = SentLines();
  ASSERT_EQ(sent, direct);

  // Put back as the README says: the station stopped, the copy in place of the database.
  if (GetParam()) {
    records_ = PgCluster::Shared()->NewDatabase();
    platform::SpawnRequest restore;
    restore.argv = {"pg_restore", "--no-owner", "--dbname=" + records_, copy.string()};
    std::string out, err;
    int code = -1;
    ASSERT_TRUE(platform::RunAndCapture(restore, 120 * 1000, out, err, code, nullptr) && code == 0) << err;
    ::setenv("QB_SENDER_DB", records_.c_str(), 1);
  } else {
    for (const char* end : {"-wal", "-shm"}) fs::remove(records_ + end);
    fs::copy_file(copy, records_, fs::copy_options::overwrite_existing);
  }
  // Those the copy shows without an answer; one whose answer it holds becomes its mark.
  const int unmarkedDirect = Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=1 AND (MARK IS NULL OR MARK='') AND "
                                   "(RETDATA IS NULL OR RETDATA='')");
  ASSERT_GT(unmarkedDirect, 0);
  auto again = MakeStation(1);
  again->Start();
  EXPECT_TRUE(again->WaitForRunStart(60s));
  EXPECT_TRUE(again->WaitForRunStart(60s));
  const std::string setAside = "SELECT COUNT(*) FROM ostrel WHERE AGENTID=1 AND RETVAL=102 AND RETDATA='tried, no "
                               "answer' AND (MARK IS NULL OR MARK='') AND ISREADY IS NULL";
  // The provider's are asked for, found, and marked.
  EXPECT_TRUE(WaitUntil([&] { return Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=2 AND (MARK IS NULL OR MARK='')") == 0; },
                        120s))
      << Tail(again->Log(), 6000);
  EXPECT_EQ(again->Close(), 0);
  EXPECT_EQ(Count(setAside), unmarkedDirect) << UnmarkedByClaim(cDBCONNECTION(records_));
  EXPECT_EQ(Unmarked(), unmarkedDirect) << UnmarkedByClaim(cDBCONNECTION(records_));
  EXPECT_EQ(SentLines(), sent) << ReadWholeFile(base_ / "sender.log");
  EXPECT_NE(again->Log().find("the records database came back from a backup"), std::string::npos)
      << Tail(again->Log(), 6000);
  const sTALLY tally = Tally(thisSystemsBackup ? "put_back_from_a_backup" : "put_back_from_a_copy");
  EXPECT_EQ(tally.twice, 0);
  EXPECT_EQ(tally.never, 0);
  EXPECT_EQ(tally.wrongMark, 0);
  EXPECT_EQ(tally.claimed, 0);
}

TEST_P(SendInterruption, ADatabasePutBackFromABackupSendsNothingTwice) { PutBackFromACopy(true); }

TEST_P(SendInterruption, ADatabasePutBackFromACopyMadeAnotherWaySendsNothingTwice) { PutBackFromACopy(false); }

// A station that dies whole (processor, lease, the command's supervisor and the command at once, as at a
// power cut) and is started again at once: the month its dead lease held is sent by the first run, not once
// the claims have aged, and the restarted processor does not keep them fresh.
TEST_P(SendInterruption, AStationThatDiesWholeSendsItsMonthAtItsRestart) {
  ::setenv("QB_SENDER_DELAY_MS", "150", 1);
  AddDocuments(60, true);
  auto station = MakeStation(1);
  station->Start();
  pid_t lease = -1;
  ASSERT_TRUE(WaitUntil([&] { return (lease = station->Lease()) > 0 && SentLines() >= 3; }, 60s)) << station->Log();
  // In the command's pause before its next record, so that no answer in hand goes with it.
  const int sent = SentLines();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() > sent; }, 30s));
  std::this_thread::sleep_for(30ms);
  const std::vector<pid_t> all = platform::ProcessDescendants(station->Pid());
  ::kill(station->Pid(), SIGKILL);
  for (pid_t pid : all) ::kill(pid, SIGKILL);
  station->Kill();
  ASSERT_TRUE(WaitUntil([&] { return platform::ProcessGroupMembers(lease).empty(); }, 30s));
  EXPECT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY<0"), 0);
  // On a busy machine the kill may still meet the command past its pause, with the next record tried and
  // its answer not stored: that one may be at the platform, so it is set aside, never sent again.
  const int inHand = Count(std::string("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND ") + kTriedUnderClaim);
  ASSERT_LE(inHand, 1) << UnmarkedByClaim(cDBCONNECTION(records_));
  const std::string setAside = "SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND RETVAL=102 AND RETDATA='tried, no "
                               "answer' AND (MARK IS NULL OR MARK='') AND ISREADY IS NULL AND CLAIMPID IS NULL";
  station->Start();
  int left = 0;
  EXPECT_TRUE(WaitWhileProgressing([&] { return Unmarked() - Count(setAside); },
                                   [this] { return static_cast<long long>(SenderLogSize()); }, 30s, 10min, left))
      << left << " documents neither marked nor set aside; " << UnmarkedByClaim(cDBCONNECTION(records_))
      << Tail(station->Log(), 6000);
  EXPECT_EQ(station->Close(), 0);
  const sTALLY tally = Tally("station_died_whole");
  EXPECT_EQ(Count(setAside), inHand);
  EXPECT_EQ(Unmarked(), inHand);
  EXPECT_EQ(tally.once + tally.never, tally.documents);
  EXPECT_LE(tally.never, inHand);  // only the one in hand, if the kill met it before its send
  EXPECT_EQ(tally.twice, 0);
  EXPECT_EQ(tally.wrongMark, 0);
  EXPECT_EQ(tally.claimed, 0);
}

// The station's provider claims that another running program holds (the desktop's month send; here this
// test process): the processor leaves them to it, whatever program holds them, and sends them once it has
// let them go, each with one "Sent:" line.
TEST_P(SendInterruption, ProviderClaimsAnotherRunningProgramHoldsAreLeftToIt) {
  AddDocuments(10);
  cSQLITE3 db("desktop", cDBCONNECTION(records_), true);
  std::set<int> rids;
  db.prepare("SELECT RID FROM ostrel WHERE AGENTID=2");
  while (db.stepQuery()) rids.insert(std::stoi(db.getColumnTextAt(0)));
  db.finalize();
  const int station = Env().StationId;
  Env().StationId = 1;
  const std::set<int> held = ClaimForSending(db, rids, kClaimProvider);
  Env().StationId = station;
  ASSERT_EQ(held.size(), 4u);
  auto processor = MakeStation(1);
  processor->Start();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Occurrences(processor->Log(), "Ending TSendAllThread...") >= 1 &&
               Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=1 AND (MARK IS NULL OR MARK='')") == 0;
      },
      60s))
      << Tail(processor->Log(), 4000);
  EXPECT_EQ(Occurrences(Control("/control/ledger", false), "SEND "), 0) << Tail(processor->Log(), 4000);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY=201 AND " + HeldByThisProcess()), 4);
  EXPECT_EQ(processor->Log().find("claim 201 taken back"), std::string::npos) << Tail(processor->Log(), 4000);
  EXPECT_EQ(ReleaseProviderClaims(db, 1, held).size(), 4u);
  WaitUntilAllMarked(*processor);
  EXPECT_EQ(processor->Close(), 0);
  ExpectEveryDocumentOnce(Tally("provider_claims_of_another_program"));
  ExpectOneLinePerMark(processor->Log());
}

// The lease of a sender command killed alone (as the OOM killer or a crash would) while its command has
// most of its month still to send: the command ends with it, its records stay claimed until nothing of it
// runs, and the next run sends what it had not sent, each document once.
TEST_P(SendInterruption, LeaseKilledAloneWhileItsCommandSends) {
  ::setenv("QB_SENDER_DELAY_MS", "150", 1);
  AddDocuments(100, true);
  auto station = MakeStation(1);
  station->Start();
  pid_t lease = -1;
  ASSERT_TRUE(WaitUntil([&] { return (lease = station->Lease()) > 0 && SentLines() >= 3; }, 60s)) << station->Log();
  ::kill(lease, SIGKILL);
  WaitUntilAllMarked(*station);
  EXPECT_EQ(station->Close(), 0);
  ExpectEveryDocumentOnce(Tally("lease_killed"));
  EXPECT_NE(station->Log().find("ended by signal 9"), std::string::npos) << Tail(station->Log(), 4000);
}

// Two stations; the first dies for good while its sender command hangs. Its lease ends the command at the
// command's limit and frees its records; the survivor says whose claims it waits for, then sends them.
TEST_P(SendInterruption, DeadStationWhoseCommandHangs) {
  AddDocuments(100);
  auto first = MakeStation(1, 3, CommandLimit(8));
  ::setenv("QB_SENDER_MODE", "hang", 1);
  first->Start();
  // Killed once the lease holds the command's records (a lease whose processor dies before it took them
  // over runs nothing).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const pid_t lease = first->Lease();
        return lease > 0 && Count("SELECT COUNT(*) FROM ostrel WHERE CLAIMPID=" + std::to_string(lease)) > 0;
      },
      60s))
      << first->Log();
  ::unsetenv("QB_SENDER_MODE");
  first->Kill();
  auto second = MakeStation(2, 3);
  FinishWith(*second);
  ExpectEveryDocumentOnce(Tally("dead_station_hanging_command"));
  // The survivor names the claims it meets. On a loaded machine its first run may come only once the lease
  // has freed them: the name is asked for when the lease ended the command after that run.
  const std::string log = second->Log();
  const std::string ended = LineTime(first->Log(), "did not end within 8 s; asked to end");
  ASSERT_FALSE(ended.empty()) << first->Log();
  const std::string firstRunEnded = LineTime(log, "Ending TSendAllThread...");
  if (firstRunEnded.empty() || firstRunEnded < ended) {
    EXPECT_NE(log.find("are held by station 1's process"), std::string::npos) << Tail(log, 4000);
  }
  RecordProperty("claims_met_by_the_survivor", log.find("are held by station 1's process") != std::string::npos);
}

// A sender command that hangs, with a limit far beyond the test: the provider company's documents get their
// marks meanwhile; the close ends the command, and a healthy start sends the rest.
TEST_P(SendInterruption, HangingCommandBesideAProviderCompany) {
  AddDocuments(100);
  auto station = MakeStation(1, 600, CommandLimit(3600) + OneSecondDocuments());
  ::setenv("QB_SENDER_MODE", "hang", 1);
  station->Start();
  int left = 0;
  EXPECT_TRUE(WaitWhileProgressing(
      [this] { return Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=2 AND (MARK IS NULL OR MARK='')"); }, 30s,
      5min, left))
      << left << " provider documents without a mark; " << Tail(station->Log(), 4000);
  EXPECT_EQ(station->Close(), 0);
  ::unsetenv("QB_SENDER_MODE");
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("hanging_command_beside_provider"));
}

// A lease run by hand on the station (as a member of the installation group may) while the station's
// sender command hangs, for the command's month and for one of its records: only a processor starts a
// lease, and one that holds nothing runs no command. Whatever it is given, it takes over none of the records
// the command holds, runs nothing, says why with its exit code, and leaves its caller's process group alone;
// each document is still sent once.
TEST_P(SendInterruption, LeaseRunByHandTakesOverNothing) {
  AddDocuments(20, true);
  auto station = MakeStation(1, 3, CommandLimit(600) + OneSecondDocuments());
  ::setenv("QB_SENDER_MODE", "hang", 1);
  station->Start();
  pid_t lease = -1;
  const auto heldBy = [this](pid_t pid) {
    return Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL AND CLAIMPID=" + std::to_string(pid));
  };
  ASSERT_TRUE(WaitUntil([&] { return (lease = station->Lease()) > 0 && heldBy(lease) > 0; }, 60s)) << station->Log();
  const int held = heldBy(lease);
  const std::string rid = std::to_string(Count("SELECT MIN(RID) FROM ostrel WHERE CLAIMPID=" + std::to_string(lease)));
  const std::string year = std::to_string(Count("SELECT MAX(DATEPART(year, SUBMISSION)) FROM ostrel"));
  const std::string month = std::to_string(Count("SELECT MAX(DATEPART(month, SUBMISSION)) FROM ostrel"));
  const std::string ran = (base_ / "ran").string();
  const std::vector<std::string> command = {"--", "/usr/bin/touch", ran};
  const auto lease_args = [&](const std::string& which, const std::string& starter) {
    std::vector<std::string> args = {kLease, "1", "1", which, "1", "1", year, month, "1", "5000", starter};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  };
  const std::string self = ClaimantOf(::getpid());
  struct {
    const char* name;
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {"arguments of an older build", {kLease, "1", "1", "0", "1", "1", year, month, "1", "--", "/usr/bin/touch", ran}, 2},
      {"naming the station's processor", lease_args("0", ClaimantOf(station->Pid())), 73},
      {"started by its caller, who holds none of the month", lease_args("0", self), 72},
      {"started by its caller, who does not hold the record", lease_args(rid, self), 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SpawnRequest request;
    request.argv = c.argv;
    std::string out, err;
    int code = -1;
    ASSERT_TRUE(platform::RunAndCapture(request, 60000, out, err, code, nullptr));
    EXPECT_EQ(code, c.code) << err;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(heldBy(lease), held);
  }
  // In its caller's process group, beside another process of it: refused, and the other process lives.
  platform::SpawnRequest inGroup;
  inGroup.argv = {"sh", "-c", "sleep 30 & other=$!; \"$0\" \"$@\"; code=$?; kill -0 $other && echo alive; kill $other; "
                              "exit $code"};
  const std::vector<std::string> args = lease_args("0", self);
  inGroup.argv.insert(inGroup.argv.end(), args.begin(), args.end());
  std::string out, err;
  int code = -1;
  ASSERT_TRUE(platform::RunAndCapture(inGroup, 60000, out, err, code, nullptr));
  EXPECT_EQ(code, 73) << err;
  EXPECT_NE(out.find("alive"), std::string::npos) << err;
  EXPECT_NE(err.find("not started by a processor"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(heldBy(lease), held);
  ::unsetenv("QB_SENDER_MODE");
  EXPECT_EQ(station->Close(), 0);
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("lease_run_by_hand"));
}

// The processor dies after it started a lease and before it noted the lease's pid, or the programs are
// replaced (an upgrade) while the orphaned lease runs, so that its note no longer names it: the next start
// does not know the lease. The lease's command sends what the lease holds, the restarted processor what
// it holds itself: each document once.
TEST_P(SendInterruption, LeaseUnknownToTheRestartedProcessor) {
  ::setenv("QB_SENDER_DELAY_MS", "150", 1);
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "programs replaced" : "note lost");
    const fs::path bin = base_ / (upgrade ? "upgraded" : "built");
    fs::create_directories(bin);
    for (const std::string& program : {kBrindle, kLease}) {
      std::error_code linked;
      fs::create_hard_link(program, bin / fs::path(program).filename(), linked);
      if (linked) fs::copy_file(program, bin / fs::path(program).filename(), fs::copy_options::overwrite_existing);
    }
    AddDocuments(60, true);
    auto station = MakeStation(upgrade ? 2 : 1, 600, "", kSender, (bin / "brindle").string());
    station->Start();
    pid_t lease = -1;
    const int before = SentLines();
    ASSERT_TRUE(WaitUntil([&] { return (lease = station->Lease()) > 0 && SentLines() >= before + 3; }, 60s))
        << station->Log();
    station->Kill();
    if (upgrade) {
      fs::copy_file(kLease, bin / "brindle_lease.new");
      fs::rename(bin / "brindle_lease.new", bin / "brindle_lease");
    } else {
      for (const fs::path& note : station->SenderNotes()) fs::remove(note);
    }
    FinishWith(*station);
  }
  ExpectEveryDocumentOnce(Tally("lease_unknown_to_the_restarted_processor"));
}

// A month longer than the command's limit, each answer taking a while after the platform got the
// document: at the limit the command is asked to end and stores the answer in hand, and the next runs
// send the rest; each document once, and the month ends.
TEST_P(SendInterruption, CommandLimitReachedMidRecord) {
  ::setenv("QB_SENDER_DELAY_MS", "0", 1);
  ::setenv("QB_SENDER_ANSWER_MS", "400", 1);
  AddDocuments(30, true);
  auto station = MakeStation(1, 600, CommandLimit(5));
  FinishWith(*station, 60s);
  ExpectEveryDocumentOnce(Tally("limit_mid_record"));
  EXPECT_NE(station->Log().find("did not end within 5 s; asked to end"), std::string::npos) << Tail(station->Log(), 4000);
}

// Parts of a sender command that go on without its first process: a worker it leaves in its process group
// (it returns at once), one that leaves the group for a session of its own, and a command that ignores
// SIGTERM. The station, or its lease alone, or both one after the other, are killed while it sends. Nothing
// of a command may send once its records are free: each document once.
TEST_P(SendInterruption, CommandPartsThatOutliveItsFirstProcess) {
  ::setenv("QB_SENDER_DELAY_MS", "150", 1);
  // A command that ignores SIGTERM holds each record for a while after it went out (the platform has it, its
  // answer is on the way): were it killed then, that record would go out again.
  struct {
    const char* name;
    const char* script;      // "": the stand-in itself
    const char* ignoreTerm;  // the stand-in ignores SIGTERM, and answers each record 400 ms after sending it
    bool killLease, killStation;
  } cases[] = {
      {"worker left in the group, station dies", "\"$SENDER\" \"$@\" &\nsleep 2\nexit 0\n", nullptr, false, true},
      {"worker in a session of its own, lease killed alone", "setsid \"$SENDER\" \"$@\" &\nwait\n", nullptr, true, false},
      {"command ignoring SIGTERM, lease killed, station dies in the grace", "", "1", true, true},
      {"command ignoring SIGTERM, lease killed alone", "", "1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddDocuments(c.ignoreTerm ? 30 : 60, true);
    const std::string command = *c.script ? Script(std::string("cmd") + std::to_string(&c - cases) + ".sh", c.script)
                                          : kSender;
    auto first = MakeStation(1, 3, CommandLimit(600), command);
    if (c.ignoreTerm) {
      ::setenv("QB_SENDER_IGNORE_TERM", c.ignoreTerm, 1);
      ::setenv("QB_SENDER_ANSWER_MS", "400", 1);
    }
    first->Start();
    pid_t lease = -1;
    const int before = SentLines();
    ASSERT_TRUE(WaitUntil([&] { return (lease = first->Lease()) > 0 && SentLines() >= before + 3; }, 60s))
        << first->Log();
    if (c.killLease) ::kill(lease, SIGKILL);
    if (c.killLease && c.killStation) std::this_thread::sleep_for(1s);
    if (c.killStation) first->Kill();
    ::unsetenv("QB_SENDER_IGNORE_TERM");
    ::unsetenv("QB_SENDER_ANSWER_MS");
    auto survivor = c.killStation ? MakeStation(2, 3) : std::move(first);
    if (c.killStation) {
      FinishWith(*survivor);
    } else {
      WaitUntilAllMarked(*survivor);
      EXPECT_EQ(survivor->Close(), 0);
    }
  }
  ExpectEveryDocumentOnce(Tally("command_parts"));
}

// A platform command that fails (exit code 3, no answer): the log names its month and records; a close after
// the run gives up the claims it left, so that another station need not wait for them to go stale.
TEST_P(SendInterruption, FailingCommandThenACloseBetweenRuns) {
  AddDocuments(50);
  auto station = MakeStation(1);
  ::setenv("QB_SENDER_MODE", "error", 1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(station->Log(), "Ending TSendAllThread...") >= 1; }, 60s))
      << station->Log();
  EXPECT_EQ(station->Close(), 0);
  ::unsetenv("QB_SENDER_MODE");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=1 AND ISREADY IS NOT NULL"), 0)
      << UnmarkedByClaim(cDBCONNECTION(records_)) << Tail(station->Log(), 4000);
  const std::string log = station->Log();
  EXPECT_NE(log.find("ended with exit code 3 (company 1, type 1, month "), std::string::npos) << Tail(log, 4000);
  EXPECT_NE(log.find("document(s) without an answer (RIDs "), std::string::npos) << Tail(log, 4000);
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("failing_command"));
}

// A command that hands a document over and then cannot store its answer (its database stays locked longer
// than it waits): the platform may hold that document, so it is set aside as "tried, no answer", shown so and
// sent by no later run; once its answer is stored after all, it becomes its mark. The others go as usual.
TEST_P(SendInterruption, AnswerLostAfterTheHandOverIsNotSentAgain) {
  ::setenv("QB_SENDER_MODE", "lose:2", 1);
  AddDocuments(5, true);
  auto station = MakeStation(1);
  station->Start();
  // The first command ends at its second document; the next run sends the three it did not try.
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 5 && Unmarked() == 1; }, 120s))
      << ReadWholeFile(base_ / "sender.log") << Tail(station->Log(), 6000);
  const int lost = Count("SELECT RID FROM ostrel WHERE RECTYPE=1 AND (MARK IS NULL OR MARK='')");
  ASSERT_TRUE(station->WaitForRunStart(60s));
  ASSERT_TRUE(station->WaitForRunStart(60s));
  EXPECT_EQ(SentLines(), 5) << ReadWholeFile(base_ / "sender.log");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(lost) +
                  " AND RETVAL=102 AND RETDATA='tried, no answer' AND ISREADY IS NULL AND CLAIMUNTIL IS NULL AND "
                  "CLAIMUNTILBY IS NULL AND CLAIMPID IS NULL"), 1)
      << UnmarkedByClaim(cDBCONNECTION(records_));
  EXPECT_NE(station->Log().find("RID=" + std::to_string(lost) + ": tried, no answer"), std::string::npos)
      << Tail(station->Log(), 6000);
  {
    // Its answer, stored after all (the command's write went through at last).
    char mark[32];
    std::snprintf(mark, sizeof mark, "4%014d", lost);
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    db.prepare("UPDATE ostrel SET RETVAL=0, RETDATA=:RETDATA WHERE RID=:RID");
    db.bind(":RETDATA", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><ResponseDoc><response><index>1</index>"
                                    "<statusCode>Success</statusCode><invoiceMark>") + mark +
                            "</invoiceMark></response></ResponseDoc>");
    db.bind(":RID", lost);
    db.stepDo();
  }
  EXPECT_TRUE(WaitUntil([&] { return Unmarked() == 0; }, 60s)) << Tail(station->Log(), 6000);
  EXPECT_EQ(station->Close(), 0);
  ::unsetenv("QB_SENDER_MODE");
  ExpectEveryDocumentOnce(Tally("answer_lost"));
}

// A close while the command waits 8 s for the platform's answer to the document in hand: the command is let
// finish that document and store its answer (the STOP file stops it after it), so that nothing goes out
// twice, and the close still ends in order.
TEST_P(SendInterruption, ACloseLetsTheCommandFinishTheDocumentInHand) {
  ::setenv("QB_SENDER_DELAY_MS", "0", 1);
  ::setenv("QB_SENDER_ANSWER_MS", "8000", 1);
  AddDocuments(6, true);
  auto station = MakeStation(1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 2; }, 60s)) << station->Log();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(station->Close(), 0) << Tail(station->Log(), 4000);
  const std::string log = station->Log();
  EXPECT_EQ(log.find("its lease asks it to end (SIGTERM)"), std::string::npos) << Tail(log, 4000);
  EXPECT_EQ(Occurrences(ReadWholeFile(base_ / "sender.log"), "STOPPED"), 1) << ReadWholeFile(base_ / "sender.log");
  ::unsetenv("QB_SENDER_ANSWER_MS");
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("close_slow_answer"));
}

// A close after the command stored the answers of what it sent: they become marks before the claims are
// given up, the closing run counts them as sent, and only the documents not sent are named so.
TEST_P(SendInterruption, ACloseAfterTheAnswersAreStoredCountsThemSent) {
  ::setenv("QB_SENDER_DELAY_MS", "200", 1);
  AddDocuments(40, true);
  auto station = MakeStation(1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 11; }, 60s)) << station->Log();
  EXPECT_EQ(station->Close(), 0) << Tail(station->Log(), 4000);
  const int marked = Count("SELECT COUNT(*) FROM ostrel WHERE MARK IS NOT NULL AND MARK<>''");
  EXPECT_EQ(marked, SentLines());
  const std::string log = station->Log();
  EXPECT_NE(log.find("Send run: sent " + std::to_string(marked) + ", refused 0, ended by the close request"),
            std::string::npos) << Tail(log, 4000);
  EXPECT_NE(log.find(std::to_string(40 - marked) + " document(s) not sent before the close"), std::string::npos)
      << Tail(log, 4000);
  EXPECT_EQ(log.find("answers not yet read"), std::string::npos) << Tail(log, 4000);
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("close_after_answers"));
}

// A request 101 whose online post a kill cut short (the process that held its claim 101 is gone): the run
// that takes that claim back sends it, not one 20 minutes later.
TEST_P(SendInterruption, OnlinePostCutShortIsSentByTheNextRun) {
  AddDocuments(1, true);
  platform::ChildProcess post;
  platform::SpawnRequest request;
  request.argv = {"sleep", "60"};
  request.capture = false;
  ASSERT_TRUE(post.Start(request, nullptr));
  {
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("UPDATE ostrel SET TAXORIG=1, ISREADY=101, CLAIMBY=1, CLAIMTIME=GETDATE(), CLAIMPID=" +
                        std::to_string(post.Pid()) + ", CLAIMSTART='" + ClaimantOf(post.Pid()) + "'"))
        << db.lastError;
  }
  post.Kill();
  while (!post.CheckEnded()) std::this_thread::sleep_for(5ms);
  auto station = MakeStation(1);
  station->Start();
  EXPECT_TRUE(WaitUntil([&] { return Unmarked() == 0; }, 60s)) << Tail(station->Log(), 6000);
  EXPECT_EQ(station->Close(), 0);
  ExpectEveryDocumentOnce(Tally("online_cut_short"));
}

// A platform command that fails in passing ("A task was canceled.": the platform did not answer), then a
// close: once the retry pause has gone by, a healthy start sends those documents, although nothing new
// came since for it to claim.
TEST_P(SendInterruption, PassingFailureBeforeACloseIsTriedAgain) {
  AddDocuments(50);
  auto station = MakeStation(1);
  ::setenv("QB_SENDER_MODE", "fail:A task was canceled.", 1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(station->Log(), "Ending TSendAllThread...") >= 1; }, 60s))
      << station->Log();
  EXPECT_EQ(station->Close(), 0);
  ::unsetenv("QB_SENDER_MODE");
  const std::string failed = " FROM ostrel WHERE AGENTID=1 AND RETDATA='A task was canceled.'";
  EXPECT_EQ(Unmarked(), 30) << Tail(station->Log(), 4000);
  // On a loaded machine a second run may have taken them up again before the close, which cut its try short
  // and let them go without the failure's text.
  const int stillFailed = Count("SELECT COUNT(*)" + failed);
  EXPECT_TRUE(stillFailed == 30 ||
              (stillFailed == 0 && Occurrences(station->Log(), "Starting TSendAllThread...") >= 2))
      << stillFailed << "\n" << Tail(station->Log(), 4000);
  {
    // The retry pause (MyServRepeatSend, 180 minutes) has gone by.
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -200, GETDATE())" + failed)) << db.lastError;
  }
  FinishWith(*station);
  // The stand-in counts the failed tries as sends: each of these documents reached it more than once.
  const sTALLY tally = Tally("passing_failure");
  EXPECT_EQ(tally.once + tally.twice, tally.documents);
  EXPECT_EQ(tally.twice, 30);
  EXPECT_EQ(tally.wrongMark, 0);
  EXPECT_EQ(tally.claimed, 0);
  EXPECT_EQ(Unmarked(), 0);
}

// A close while the sender command has a record in hand for far longer than a close may take, heeding
// neither the STOP file nor SIGTERM: its lease is asked to end it and kills it only after its grace, and the
// whole close still ends before the watchdog would end the processor (exit code 255). The document it had
// handed over waits as "tried, no answer"; a healthy start sends the others, and that one once the operator
// has made it ready again.
TEST_P(SendInterruption, ACloseEndsInTimeBesideACommandThatDoesNotStop) {
  AddDocuments(5, true);
  auto station = MakeStation(1, 600, CommandLimit(3600) + OneSecondDocuments());
  ::setenv("QB_SENDER_ANSWER_MS", "60000", 1);
  ::setenv("QB_SENDER_IGNORE_TERM", "1", 1);
  station->Start();
  ASSERT_TRUE(WaitUntil([&] { return SentLines() >= 1; }, 60s)) << station->Log();
  const auto closing = std::chrono::steady_clock::now();
  EXPECT_EQ(station->Close(), 0) << Tail(station->Log(), 4000);
  // For the reader (not judged here: a loaded machine takes its time): how long the close took.
  std::printf("CLOSE (%s) took %lld ms\n", GetParam() ? "PostgreSQL" : "SQLite",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count()));
  const std::string log = station->Log();
  EXPECT_NE(log.find("still runs after the close request: its lease asks it to end (SIGTERM)"), std::string::npos)
      << Tail(log, 4000);
  EXPECT_EQ(Occurrences(ReadWholeFile(base_ / "sender.log"), "STOPPED"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RETDATA='tried, no answer' AND ISREADY IS NULL"), 1)
      << UnmarkedByClaim(cDBCONNECTION(records_)) << Tail(log, 4000);
  ::unsetenv("QB_SENDER_ANSWER_MS");
  ::unsetenv("QB_SENDER_IGNORE_TERM");
  {
    // The operator's word, as the desktop's save of the record gives it.
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    ASSERT_TRUE(db.exec("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RETDATA='tried, no answer'")) << db.lastError;
  }
  FinishWith(*station);
  EXPECT_EQ(Unmarked(), 0);
}

// What the daily log's counting lines say was sent and refused: each run's summary, the counts said for a
// run or for single-record posts whose process ended first, and the single-record posts' own lines.
sSENDCOUNTS CountedInLog(const std::string& log) {
  sSENDCOUNTS counted;
  for (const std::string& kind : {std::string("Send run: sent "), std::string("ended): sent "),
                                  std::string("Single-record posts since the last send run: sent ")}) {
    for (std::size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) {
      counted.sent += std::atoi(log.c_str() + at + kind.size());
      const std::size_t comma = log.find(", refused ", at);
      if (comma != std::string::npos) counted.refused += std::atoi(log.c_str() + comma + 10);
    }
  }
  return counted;
}

// What the operator reads of the send runs adds up to what was sent, however the runs ended: each run
// says its counts at its end, at a close too, and a run cut short by a kill has them said by the next start.
TEST_P(SendInterruption, TheRunsCountsAddUpAfterKillsAndCloses) {
  ::setenv("QB_SENDER_DELAY_MS", "5", 1);
  auto station = MakeStation(1);
  Control("/control/set?polls=1");  // each provider document takes a poll: the provider's run lasts
  AddDocuments(50);
  std::mt19937 seeded(8807);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    station->Start();
    ASSERT_TRUE(station->WaitForRunStart(30s)) << station->Log();
    // Until something of this round was sent, then a little longer.
    const int before = Occurrences(station->Log(), "Sent: RID=");
    WaitUntil([&] { return Occurrences(station->Log(), "Sent: RID=") > before; }, 30s);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(seeded)));
    if (round % 2 == 0) station->Kill();
    else EXPECT_EQ(station->Close(), 0);
    AddDocuments(10);
  }
  FinishWith(*station);
  ExpectEveryDocumentOnce(Tally("counts"));

  const std::string log = station->Log();
  const sSENDCOUNTS counted = CountedInLog(log);
  EXPECT_EQ(counted.sent, Occurrences(log, "Sent: RID=")) << Tail(log, 6000);
  EXPECT_EQ(counted.refused, 0);
  EXPECT_GE(Occurrences(log, "Send run cut short (process "), 1) << Tail(log, 6000);
}

// A processor killed at the very instruction before or after a counting line is written (a document's
// "Sent:" line, the run's summary): the counts the log says still add up to the "Sent:" lines, with no
// count lost and none said twice, and a mark stored just before the kill still gets its line, once.
TEST_P(SendInterruption, TheCountsAddUpWhenKilledAtTheirLines) {
  auto station = MakeStation(1);
  const struct {
    const char* text;
    bool afterTheWrite;
  } cases[] = {
      {"Sent: RID=", true},        // the line is written, its count not yet kept
      {"Sent: RID=", false},       // the count's line never written
      {"Send run: sent ", true},   // the summary is said, the counts not yet forgotten
      {"Send run: sent ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.afterTheWrite ? "after" : "before") + " \"" + c.text + "\"");
    AddDocuments(20, true);
    {
      KillAtLine kill("brindle", c.text, c.afterTheWrite);
      station->Start();
    }
    ASSERT_EQ(station->WaitEnded(120s), 128 + SIGKILL) << Tail(station->Log(), 4000);
    FinishWith(*station);
    const std::string log = station->Log();
    const sSENDCOUNTS counted = CountedInLog(log);
    EXPECT_EQ(counted.sent, Occurrences(log, "Sent: RID=")) << Tail(log, 6000);
    EXPECT_EQ(counted.refused, 0);
    ExpectOneLinePerMark(log);
  }
  ExpectEveryDocumentOnce(Tally("killed_at_lines"));
  EXPECT_EQ(Occurrences(station->Log(), "Send run cut short (process "), 3) << Tail(station->Log(), 6000);
}

// A processor killed after it noted a document's "Sent:" line and before it stored the mark; another station
// stores that mark (and says it) before the first starts again: the restart says no line of its own for it,
// and each mark has one "Sent:" line and one count across both stations.
TEST_P(SendInterruption, ANotedLineIsSaidAtTheRestartOnlyForAMarkItsProcessStored) {
  AddDocuments(5, true);
  auto first = MakeStation(1);
  {
    KillAtLine kill("brindle", "Sent: RID=", true, "pwrite");
    first->Start();
  }
  ASSERT_EQ(first->WaitEnded(120s), 128 + SIGKILL) << Tail(first->Log(), 4000);
  EXPECT_EQ(Occurrences(first->Log(), "Sent: RID="), 0) << Tail(first->Log(), 4000);
  auto second = MakeStation(2);
  FinishWith(*second);
  const int runs = Occurrences(first->Log(), "Ending TSendAllThread...");
  first->Start();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(first->Log(), "Ending TSendAllThread...") > runs; }, 60s))
      << Tail(first->Log(), 4000);
  EXPECT_EQ(first->Close(), 0);
  const std::string logs = first->Log() + second->Log();
  ExpectOneLinePerMark(logs);
  EXPECT_EQ(CountedInLog(logs).sent, 5) << logs;
  ExpectEveryDocumentOnce(Tally("noted_line_of_another_mark"));
}

// A processor killed after it stored refusals and before or after the first of their lines: the next start
// says each refusal whose line is missing, once, and counts it.
TEST_P(SendInterruption, RefusalsStoredBeforeAKillAreSaidOnce) {
  auto station = MakeStation(1);
  const std::string refusal = "refused before sending";
  for (const bool afterTheWrite : {false, true}) {
    SCOPED_TRACE(afterTheWrite ? "after the first line" : "before the first line");
    AddRefusedDocuments(3);
    {
      KillAtLine kill("brindle", refusal, afterTheWrite);
      station->Start();
    }
    ASSERT_EQ(station->WaitEnded(120s), 128 + SIGKILL) << Tail(station->Log(), 4000);
    const int runs = Occurrences(station->Log(), "Ending TSendAllThread...");
    station->Start();
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(station->Log(), "Ending TSendAllThread...") > runs; }, 60s))
        << Tail(station->Log(), 4000);
    EXPECT_EQ(station->Close(), 0);
    const std::string log = station->Log();
    const int stored = Count("SELECT COUNT(*) FROM ostrel WHERE RETDATA='Λάθος ΑΦΜ'");
    EXPECT_EQ(Occurrences(log, refusal), stored) << Tail(log, 6000);
    EXPECT_EQ(CountedInLog(log).refused, stored) << Tail(log, 6000);
    for (int rid = 1; rid <= stored; ++rid)
      EXPECT_EQ(Occurrences(log, "RID=" + std::to_string(rid) + ": " + refusal), 1) << rid;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RETDATA='Λάθος ΑΦΜ'"), 6);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SendInterruption, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PostgreSQL") : std::string("SQLite");
                         });

}  // namespace

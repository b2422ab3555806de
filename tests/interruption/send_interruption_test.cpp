// Sending that survives interruption: real processors (brindle) on a shared records database, killed with
// SIGKILL or closed in order at seeded moments while they send, restarted, with new documents arriving in
// between; the sender command stand-in and the provider stand-in count what reached them. At the end every
// document carries its own mark, reached its peer exactly once, and nothing is left claimed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/db_connection.h"
#include "data/http_client.h"
#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"
#include "tests/support/peer_process.h"
#include "tests/support/pg_cluster.h"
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

// One processor with a root of its own (settings, daily log, run folder) on the shared records database.
class Station {
 public:
  Station(const fs::path& root, int id, const std::string& records, const std::string& providerBase, int staleSeconds)
      : root_(root) {
    fs::create_directories(root / "etc/Corvantis/Quenbrook");
    std::ofstream(root / "etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"
        << "\"StationId\"=dword:0000000" << id << "\r\n\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:00000001\r\n"
        << "\"OstrelConnectionString\"=\"" << records << "\"\r\n\"MyEnableService\"=dword:00000003\r\n"
        << "\"MyServiceSend\"=dword:00000000\r\n\"OstrelCmd\"=\"" << kSender << "\"\r\n\"OstrelInterruptFile\"=\""
        << (root / "STOP").string() << "\"\r\n\"ParochosUrl\"=\"" << providerBase << "/acct\"\r\n"
        << "\"ClaimStaleSeconds\"=dword:" << Hex(staleSeconds) << "\r\n\"ProvRetryPause\"=dword:00000000\r\n";
  }
  ~Station() {
    if (child_ && child_->Running()) child_->Kill();
  }

  void Start() {
    ::setenv("QUENBROOK_ROOT", root_.c_str(), 1);
    ::setenv("QB_SENDER_STOP", (root_ / "STOP").c_str(), 1);
    platform::SpawnRequest request;
    request.argv = {kBrindle};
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
  // Waits for the next send run to start; false after the limit.
  bool WaitForRunStart(std::chrono::seconds limit) {
    const int before = Runs();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Runs() == before) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  int Runs() const { return Occurrences(Log(), "Starting TSendAllThread..."); }
  std::string Log() const { return DailyLogText(DataFolder()); }

 private:
  static std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
  }
  fs::path DataFolder() const { return root_ / "var/lib/Corvantis/Quenbrook"; }

  fs::path root_;
  std::unique_ptr<platform::ChildProcess> child_;
};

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
         {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_SENDER_DELAY_MS", "QB_SENDER_TRACE", "QUENBROOK_ROOT",
          "QB_PEER_RULES"})
      ::unsetenv(name);
    provider_.reset();
    fs::remove_all(base_);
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
  std::unique_ptr<Station> MakeStation(int id, int staleSeconds = 600) {
    return std::make_unique<Station>(base_ / ("s" + std::to_string(id)), id, records_, ProviderBase(), staleSeconds);
  }

  // New documents: three of five direct (company 1), the others for the provider (company 2), in two months.
  void AddDocuments(int count) {
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), true);
    db.startTrans();
    for (int i = 0; i < count; ++i, ++added_) {
      const bool direct = added_ % 5 < 3;
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) "
                 "VALUES(:AGENTID, 1, 1, :FHMKEY, GETDATE(), DATEADD(MONTH, :BACK, GETDATE()), :XML)");
      db.bind(":AGENTID", direct ? 1 : 2);
      db.bind(":FHMKEY", "k" + std::to_string(added_));
      db.bind(":BACK", -(added_ % 2));
      db.bind(":XML", direct ? std::string("<InvoicesDoc/>")
                             : "<InvoicesDoc><invoice><tax><externalId>p" + std::to_string(added_) +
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

  int Count(const std::string& sql) {
    cSQLITE3 db("send_interruption", cDBCONNECTION(records_), false);
    return db.prepare(sql) && db.stepQuery() ? std::stoi(db.getColumnTextAt(0)) : -1;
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
    int left = 0;
    EXPECT_TRUE(WaitWhileProgressing([this] { return Unmarked(); }, stall, 10min, left))
        << left << " documents without a mark, none marked in the last " << stall.count() << " s; "
        << UnmarkedByClaim(cDBCONNECTION(records_)) << "\nthe station's log ends:\n" << Tail(station.Log(), 6000);
    EXPECT_EQ(station.Close(), 0);
  }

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
    db.prepare("SELECT RID, AGENTID, MARK, ISREADY, XMLTOSEND FROM ostrel WHERE RECTYPE=1 ORDER BY RID");
    while (db.stepQuery()) {
      ++tally.documents;
      const int rid = std::stoi(db.getColumnTextAt(0));
      const bool direct = db.getColumnTextAt(1) == "1";
      const std::string mark = db.getColumnTextAt(2);
      if (!db.getColumnTextAt(3).empty()) ++tally.claimed;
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
  void ExpectEveryDocumentOnce(const sTALLY& tally) {
    EXPECT_GT(tally.documents, 0);
    EXPECT_EQ(tally.once, tally.documents);
    EXPECT_EQ(tally.twice, 0);
    EXPECT_EQ(tally.never, 0);
    EXPECT_EQ(tally.wrongMark, 0);
    EXPECT_EQ(tally.claimed, 0);
    EXPECT_EQ(Unmarked(), 0);
  }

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
    else EXPECT_EQ(station->Close(), 0);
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

INSTANTIATE_TEST_SUITE_P(BackEnds, SendInterruption, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PostgreSQL") : std::string("SQLite");
                         });

}  // namespace

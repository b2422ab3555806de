// The send-all run on seeded records databases, with the sender command stand-in as a real child process.
#include "processor/send_all.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "tests/support/children.h"
#include "platform/named_mutex.h"
#include "platform/socket_owner.h"
#include "platform/special_folders.h"
#include "records/device_cancel.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"
#include "tests/support/records_db.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_test_peer.h"
#include "transmission/sender_command.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kSender = std::string(QB_PEERS_DIR) + "/sender_cmd";
const std::string kProxyScripts = std::string(QB_TESTDATA_DIR) + "/../tests/peers/myproxy";

std::string UserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : std::to_string(::geteuid());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SendAllTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    saved = MyGlobal;
    MyGlobal.OstrelCmd = kSender;
    MyGlobal.PostTimeout = 100;
    MyGlobal.MyServRepeatSend = 180;
    MyGlobal.OstrelInterruptFile = *root / "STOP";
    MyGlobal.PhpExePath.clear();
    senderLog = *root / "sender.log";
    ::setenv("QB_SENDER_DB", conn.text.c_str(), 1);
    ::setenv("QB_SENDER_LOG", senderLog.c_str(), 1);
    ::setenv("QB_SENDER_STOP", MyGlobal.OstrelInterruptFile.c_str(), 1);
    ::unsetenv("QB_SENDER_MODE");
    ::unsetenv("QB_SENDER_DELAY_MS");
    ::setenv("QB_PEER_RULES", "off", 1);  // the documents here are skeletons: the plumbing is tried
  }
  void TearDown() override {
    for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_STOP", "QB_SENDER_MODE", "QB_SENDER_DELAY_MS",
                             "QB_PEER_RULES"})
      ::unsetenv(name);
    MyGlobal = saved;
    TSendAllThread::StopGraceMs = 5000;
    RecordsDbTest::TearDown();
  }

  // A company on a channel; with credentials the sender command may send for it.
  void Company(int agentId, int channel, bool credentials = true, bool saltmere = false) {
    AddCompany(agentId, channel);
    db->exec("UPDATE myagent SET USESALTMERE=" + std::to_string(saltmere ? 1 : 0) +
             (credentials ? ", MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw'" : "") +
             " WHERE AGENTID=" + std::to_string(agentId));
  }
  // A sendable own document: an invoice type, created the given minutes ago, of the given origin.
  int Doc(int agentId, std::optional<int> origin = std::nullopt, int minutesAgo = 0) {
    const int rid = AddRecord(agentId, 1);
    db->exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(rid) +
             ", 'invoiceHeader/invoiceType', '11.1')");
    if (origin) Set(rid, "TAXORIG", *origin);
    if (minutesAgo) db->exec("UPDATE ostrel SET CREDAYTIME=DATEADD(MINUTE, -" + std::to_string(minutesAgo) +
                             ", GETDATE()) WHERE RID=" + std::to_string(rid));
    return rid;
  }
  void Prop(int rid, const std::string& name, const std::string& value) {
    db->exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(rid) + ", '" + name + "', '" +
             value + "')");
  }
  void DeviceTable(const std::string& serial, int model) {
    db->exec("CREATE TABLE IF NOT EXISTS taxi_eafdss (MS11 VARCHAR(20), MYMODEL INT)");
    db->exec("INSERT INTO taxi_eafdss (MS11, MYMODEL) VALUES ('" + serial + "', " + std::to_string(model) + ")");
  }
  void Submission(int rid, const std::string& date) { Set(rid, "SUBMISSION", date); }

  std::unique_ptr<TSendAllThread> Run() {
    auto thread = std::make_unique<TSendAllThread>();
    EXPECT_TRUE(thread->ReadAgents(*db));
    return thread;
  }
  std::string Log() { return provider_test::AllFilesText(env->DataDir); }

  cMYGLOBAL saved;
  std::string senderLog;
};

// The channel of a candidate by company channel, device model and origin, and the claim it gets.
TEST_F(SendAllTest, ChannelMappingAndClaims) {
  struct Case {
    int channel;
    bool saltmere;
    int model;  // -1: no device row
    std::optional<int> origin;
    int want;
  };
  const Case cases[] = {
      {0, false, -1, std::nullopt, 0}, {0, false, -1, 2, 4}, {4, false, -1, 1, 0}, {5, false, -1, 1, 1},
      {3, false, -1, 2, 5},            {2, true, 1, std::nullopt, 4}, {2, true, 1, 1, 2}, {4, true, 0, std::nullopt, 0},
      {4, true, -1, std::nullopt, 0},  {5, true, 0, std::nullopt, 1}, {1, true, 3, std::nullopt, 5},
  };
  std::map<int, int> wanted;
  int agent = 0;
  for (const Case& c : cases) {
    Company(++agent, c.channel, true, c.saltmere);
    const int rid = Doc(agent, c.origin, c.origin ? 25 : 0);
    const std::string serial = "SER" + std::to_string(10000000 + agent);
    Set(rid, "FHMKEY", serial + "00010001_e.txt");
    if (c.model >= 0) DeviceTable(serial, c.model);
    wanted[rid] = c.want;
  }
  db->exec("CREATE TABLE IF NOT EXISTS taxi_eafdss (MS11 VARCHAR(20), MYMODEL INT)");
  auto run = Run();
  run->MakeReady(*db);
  ASSERT_EQ(run->ready.size(), wanted.size()) << Log();
  for (const auto& [rid, channel] : wanted) {
    SCOPED_TRACE(rid);
    EXPECT_EQ(run->ready[rid].channel, channel);
    EXPECT_EQ(Get(rid, "ISREADY"), channel >= 4 ? "201" : "7");
  }

  int model = 0, code = 2;
  ToggleProviderDev(model, code);
  EXPECT_EQ(code, 2);
  code = 5;
  ToggleProviderDev(0, code);
  EXPECT_EQ(code, 1);
}

// Documents that asked for an origin wait 20 minutes for the online path; rate-limited answers are
// cleared after 10 minutes; an impossible Greek VAT number is refused; a missing invoice type never counts.
TEST_F(SendAllTest, CandidatesByAgeAnswerAndVatNumber) {
  Company(1, 0);
  const int young = Doc(1, 1, 19);
  const int old = Doc(1, 1, 21);
  const int limited9 = Doc(1);
  const int limited11 = Doc(1);
  for (int rid : {limited9, limited11}) Set(rid, "RETDATA", "Rate limit is exceeded. Try again");
  db->exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -9, GETDATE()) WHERE RID=" + std::to_string(limited9));
  db->exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -11, GETDATE()) WHERE RID=" + std::to_string(limited11));
  const int badVat = Doc(1);
  Prop(badVat, "counterpart/country", "gr");
  Prop(badVat, "counterpart/vatNumber", "12345678");
  const int foreign = Doc(1);
  Prop(foreign, "counterpart/country", "DE");
  Prop(foreign, "counterpart/vatNumber", "123");
  const int noType = AddRecord(1, 1);

  auto run = Run();
  run->MakeReady(*db);
  EXPECT_TRUE(IsNull(young, "ISREADY"));
  EXPECT_EQ(Get(old, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(limited9, "ISREADY"));
  EXPECT_EQ(Get(limited9, "RETDATA"), "Rate limit is exceeded. Try again");
  EXPECT_EQ(Get(limited11, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(badVat, "ISREADY"));
  EXPECT_EQ(Get(badVat, "RETDATA"), "Λάθος ΑΦΜ");
  EXPECT_EQ(Get(foreign, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(noType, "ISREADY"));
  EXPECT_EQ(run->ready.size(), 3u);
}

// Passing failures come back to the direct batch after MyServRepeatSend minutes, with pending cancellations,
// also in a run with nothing new to claim; received documents lose this station's claim in a run that
// claims a new direct document.
TEST_F(SendAllTest, RetriesCancellationsAndReleases) {
  Company(1, 0);
  const int canceled = Doc(1);
  Set(canceled, "RETDATA", "A task was canceled.");
  db->exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -200, GETDATE()) WHERE RID=" + std::to_string(canceled));
  const int recent = Doc(1);
  Set(recent, "RETDATA", "A task was canceled.");
  db->exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -100, GETDATE()) WHERE RID=" + std::to_string(recent));
  const int cancellation = AddRecord(1, 6);
  const int received = AddRecord(1, 1, 2);
  Set(received, "ISREADY", 7);

  auto run = Run();
  run->MakeReady(*db);
  EXPECT_TRUE(run->ready.empty());
  // Nothing new: the failed try is repeated all the same once the pause has gone by.
  EXPECT_EQ(Get(canceled, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(recent, "ISREADY"));
  // A cancellation is made in a run after its sale's mark came back, usually with nothing new to send.
  EXPECT_EQ(Get(cancellation, "ISREADY"), "7");
  EXPECT_EQ(Get(received, "ISREADY"), "7");

  const int fresh = Doc(1);
  run->MakeReady(*db);
  EXPECT_EQ(Get(fresh, "ISREADY"), "7");
  EXPECT_EQ(Get(canceled, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(recent, "ISREADY"));
  EXPECT_EQ(Get(cancellation, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(received, "ISREADY"));
}

// Documents of a direct company without platform credentials stay unclaimed, said once per run.
TEST_F(SendAllTest, CompanyWithoutCredentialsIsNotClaimed) {
  Company(1, 0, false);
  Company(2, 0, true);
  const int a = Doc(1), b = Doc(1), c = Doc(2);
  AddRecord(1, 6);  // its cancellation is not taken either
  auto run = Run();
  run->MakeReady(*db);
  EXPECT_TRUE(IsNull(a, "ISREADY"));
  EXPECT_TRUE(IsNull(b, "ISREADY"));
  EXPECT_EQ(Get(c, "ISREADY"), "7");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6 AND ISREADY IS NOT NULL"), 0);
  EXPECT_EQ(Occurrences(Log(), "Company 1 has no platform credentials (MYUSERID, MYSUBKEY, AGENTPWD): 2 document(s)"), 1)
      << Log();
  // Cancellations go only through the sender command: said once a day, as every run would find them.
  run->MakeReady(*db);
  EXPECT_EQ(Occurrences(Log(), "AGENTPWD): 1 cancellation(s) left unclaimed"), 1) << Log();
}

// A claim held by another station is never taken over; and when the candidate query fails half-way
// nothing is claimed and nothing unclaimed reaches the provider batch.
TEST_F(SendAllTest, OnlyWhatThisStationHoldsIsSent) {
  Company(1, 4);
  Company(2, 0, true, true);  // a tax-centre company; its device table is missing: its query fails
  const int taken = Doc(1);
  const int free = Doc(1);
  Doc(2);
  auto run = Run();
  run->MakeReady(*db);
  EXPECT_TRUE(run->ready.empty());
  EXPECT_TRUE(run->claimedProvider.empty());
  EXPECT_NE(Log().find("TSendAllThread::MakeReady: 503: "), std::string::npos) << Log();
  run->PostDataParochos(*db);
  EXPECT_TRUE(IsNull(free, "ISREADY"));
  EXPECT_TRUE(IsNull(free, "LASTSENT"));

  db->exec("UPDATE myagent SET USESALTMERE=0 WHERE AGENTID=2");
  Set(taken, "ISREADY", 201);  // between the query and the claim, another station took it
  // The claim is conditional: the record is simply not this run's.
  auto second = Run();
  second->MakeReady(*db);
  EXPECT_EQ(second->claimedProvider, std::set<int>{free});
  EXPECT_EQ(second->ready.count(taken), 0u);
}

// One company with documents in March and April and a cancellation in April: three commands, documents
// before cancellations in each month and none for March's cancellations, of which there are none; the
// answers become marks and the claims end. Documents of one month that came by different ways (TCP, file)
// go in one command.
TEST_F(SendAllTest, SenderCommandsPerMonthAndTypeAndMarksComeBack) {
  Company(1, 0);
  const int march = Doc(1), april = Doc(1), byTcp = Doc(1, kOrigForceDirect, 30), cancel = AddRecord(1, 6);
  Submission(march, "2026-03-10 10:00:00");
  Submission(april, "2026-04-02 10:00:00");
  Submission(byTcp, "2026-04-02 11:00:00");
  Submission(cancel, "2026-04-03 10:00:00");
  const std::string left = MyGlobal.OstrelInterruptFile;
  std::ofstream(left) << "";  // left from an earlier shut-down

  auto run = Run();
  run->MakeReady(*db);
  run->PostDataPlatform(*db);
  const std::string line = " /AGENTID=1 /RECTYPE=";
  EXPECT_EQ(ReadText(senderLog), "ARGV" + line + "1 /ISREADY=7 /SUBMISSION=202603 /TIMEOUT=100\nSENT " +
                                     std::to_string(march) + "\nARGV" + line +
                                     "1 /ISREADY=7 /SUBMISSION=202604 /TIMEOUT=100\nSENT " + std::to_string(april) +
                                     "\nSENT " + std::to_string(byTcp) + "\nARGV" + line + "6 /ISREADY=7 /SUBMISSION=202604 /TIMEOUT=100\nSENT " +
                                     std::to_string(cancel) + "\n");
  EXPECT_FALSE(fs::exists(left));
  for (int rid : {march, april, byTcp, cancel}) {
    SCOPED_TRACE(rid);
    EXPECT_EQ(Get(rid, "MARK").size(), 15u);
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
  }
  EXPECT_NE(Get(march, "QRURL").find("mark="), std::string::npos);
}

// Failures of the command: a passing failure is stored for the retry; a hard error stores nothing.
TEST_F(SendAllTest, SenderFailuresAreStoredOrLeftAlone) {
  Company(1, 0);
  const int rid = Doc(1);
  ::setenv("QB_SENDER_MODE", "fail:An error occurred while sending the request.", 1);
  auto run = Run();
  run->MakeReady(*db);
  run->PostDataPlatform(*db);
  EXPECT_EQ(Get(rid, "RETDATA"), "An error occurred while sending the request.");
  EXPECT_TRUE(IsNull(rid, "MARK"));
  EXPECT_FALSE(IsNull(rid, "LASTSENT"));

  const int other = Doc(1);
  ::setenv("QB_SENDER_MODE", "error", 1);
  run->MakeReady(*db);
  run->PostDataPlatform(*db);
  EXPECT_TRUE(IsNull(other, "RETDATA"));
  EXPECT_TRUE(IsNull(other, "MARK"));
}

// The STOP file ends a running command between records.
TEST_F(SendAllTest, StopFileEndsTheCommand) {
  Company(1, 0);
  for (int i = 0; i < 10; ++i) Doc(1);
  ::setenv("QB_SENDER_DELAY_MS", "200", 1);
  auto run = Run();
  run->MakeReady(*db);
  std::thread stopper([this] {
    std::this_thread::sleep_for(700ms);
    std::ofstream(MyGlobal.OstrelInterruptFile) << "";
  });
  run->PostDataPlatform(*db);
  stopper.join();
  const std::string log = ReadText(senderLog);
  EXPECT_NE(log.find("STOPPED"), std::string::npos) << log;
  EXPECT_LT(Occurrences(log, "SENT "), 10);
  EXPECT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE MARK IS NULL"), 0);
}

// A command that never ends is killed at its limit (the setting, whatever the records), or soon after a
// close request; its claims are released and the run says so.
TEST_F(SendAllTest, HungCommandIsKilledAndItsClaimsReleased) {
  MyGlobal.SenderCommandLimit = 0;
  EXPECT_EQ(SenderCommandLimitSeconds(), 1800);
  Company(1, 0);
  const int rid = Doc(1);
  ::setenv("QB_SENDER_MODE", "hang", 1);
  MyGlobal.SenderCommandLimit = 3;
  auto run = Run();
  run->MakeReady(*db);
  const auto start = std::chrono::steady_clock::now();
  run->PostDataPlatform(*db);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(IsNull(rid, "ISREADY"));
  EXPECT_NE(Log().find("did not end within 3 s; killed, its claims released"), std::string::npos) << Log();

  // Asked to end while the command hangs: killed after its time for one document (none here) and the grace
  // time, whatever the limit.
  MyGlobal.SenderCommandLimit = 1000;
  MyGlobal.PostTimeout = 0;
  TSendAllThread::StopGraceMs = 300;
  run->MakeReady(*db);
  std::thread closer([&run] {
    std::this_thread::sleep_for(300ms);
    run->Terminate();
  });
  run->PostDataPlatform(*db);
  closer.join();
  EXPECT_TRUE(IsNull(rid, "ISREADY"));
  EXPECT_NE(Log().find("did not stop within 300 ms"), std::string::npos);
}

// Cancelling documents are followed only through links above 0: the markers -1 and -2 make nothing.
TEST_F(SendAllTest, CancellationStepFollowsOnlyLinks) {
  Company(1, 0);
  const int sale = Doc(1);
  Set(sale, "MARK", "400000000000001");
  const int linked = Doc(1);
  Set(linked, "XFLAG", sale);
  const int marker1 = Doc(1), marker2 = Doc(1);
  Set(marker1, "XFLAG", -1);
  Set(marker2, "XFLAG", -2);
  auto run = Run();
  run->ProcessCancelations(*db);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 1);
  for (const std::string& box : boxes) EXPECT_EQ(box.find("XFLAG=-"), std::string::npos) << box;
}

// A cancelling document is no sale: whatever its XFLAG it is never claimed for sending; the sale it cancels
// is, and its cancellation waits quietly for the sale's mark.
TEST_F(SendAllTest, CancellingDocumentsAreNeverSentAndWaitForTheirSalesMark) {
  Company(1, 0);
  Company(2, 4);
  const int sale = Doc(1);
  std::vector<int> cancelling;
  for (int agentId : {1, 2})
    for (int xflag : {sale, kXFlagNoRecipient, kXFlagSaleNotFound, kXFlagUnexamined}) {
      cancelling.push_back(Doc(agentId));
      Set(cancelling.back(), "XFLAG", xflag);
    }
  auto run = Run();
  run->ProcessCancelations(*db);
  run->MakeReady(*db);
  EXPECT_EQ(run->claimedDirect, std::set<int>{sale});
  EXPECT_TRUE(run->claimedProvider.empty());
  for (int rid : cancelling) EXPECT_TRUE(IsNull(rid, "ISREADY")) << rid;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 0);
  EXPECT_TRUE(boxes.empty());  // the unmarked sale is no error worth a line every run

  Set(sale, "MARK", "400000000000001");
  db->exec("UPDATE ostrel SET ISREADY=NULL WHERE RID=" + std::to_string(sale));
  run->ProcessCancelations(*db);
  run->MakeReady(*db);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6 AND ISREADY=7 AND XMLTOSEND='400000000000001'"), 1);
  for (int rid : cancelling) EXPECT_TRUE(IsNull(rid, "ISREADY")) << rid;
  // The operator reads which cancelling document of the device was made a cancellation of which sale.
  EXPECT_NE(Log().find("Cancellation made: RID=" + std::to_string(cancelling.front()) + " cancels RID=" +
                       std::to_string(sale) + " (MARK 400000000000001)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Occurrences(Log(), "Cancellation made:"), 1) << Log();
}

// A document refused for its Greek VAT number whose counterpart has a replacement in mymatch gets the
// replacement's country, name and classification and becomes a candidate again.
TEST_F(SendAllTest, CounterpartReplacementMakesTheDocumentSendableAgain) {
  Company(1, 0);
  const int rid = Doc(1);
  Set(rid, "RETDATA", "<error>Invalid Greek VAT number</error>");
  Set(rid, "XMLTOSEND", "<old/>");
  Prop(rid, "counterpart/vatNumber", "DE123");
  Prop(rid, "counterpart/country", "GR");
  Prop(rid, "invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_001");
  Prop(rid, "invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1");
  db->exec("INSERT INTO mymatch (AGENTID, MYMODEL, MATCHSRC, VALUE1, VALUE2, VALUE3, VALUE4) VALUES "
           "(1, 0, 'DE123', 'DE', 'Müller GmbH', 'E3_561_005', '')");
  auto run = Run();
  run->SetMissingCountry(*db);
  auto prop = [&](const std::string& name) {
    return Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME='" + name + "'");
  };
  EXPECT_EQ(prop("counterpart/country"), "DE");
  EXPECT_EQ(prop("counterpart/name"), "Müller GmbH");
  EXPECT_EQ(prop("invoiceDetails.1/incomeClassification.1/N1:classificationType"), "E3_561_005");
  EXPECT_EQ(prop("invoiceDetails.1/incomeClassification.1/N1:classificationCategory"), "category1_1");
  EXPECT_TRUE(IsNull(rid, "RETDATA"));
  EXPECT_TRUE(IsNull(rid, "XMLTOSEND"));
  run->MakeReady(*db);
  EXPECT_EQ(Get(rid, "ISREADY"), "7");
}

// The whole run with nothing to do still ends and tells the processor.
TEST_F(SendAllTest, EmptyRunEndsAndNotifies) {
  std::atomic<int> notified{0};
  TSendAllThread thread;
  thread.NotifyFinished = [&notified] { ++notified; };
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();
  EXPECT_EQ(notified, 1);
  const std::string log = Log();
  EXPECT_LT(log.find("Starting TSendAllThread..."), log.find("Ending TSendAllThread..."));
}

class SendAllProviderTest : public provider_test::ProviderTest {};

// Provider entries go through the provider client; another station's 201 claim keeps its answer.
TEST_F(SendAllProviderTest, ProviderBatchPostsOnlyThisRunsEntries) {
  db->exec("UPDATE myagent SET MYPROVID='" + std::string(provider_test::kEmail) + "', MYPROVSUBK='" +
           provider_test::kKey + "', MYPASSWD='" + provider_test::kPassword + "'");
  MyGlobal.ParochosUrl = Base() + "/acct";
  const int mine = Claimed();
  Set(mine, "ISREADY", std::nullopt);
  db->exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(mine) +
           ", 'invoiceHeader/invoiceType', '11.1')");
  const int others = Claimed("other");
  Set(others, "RETDATA", "another station's answer");

  TSendAllThread run;
  ASSERT_TRUE(run.ReadAgents(*db));
  run.MakeReady(*db);
  ASSERT_EQ(run.claimedProvider, std::set<int>{mine}) << Log();
  run.PostDataParochos(*db);
  EXPECT_FALSE(Get(mine, "MARK").empty()) << Log();
  EXPECT_TRUE(IsNull(mine, "ISREADY"));
  EXPECT_EQ(Get(others, "RETDATA"), "another station's answer");
}

// Documents sent to the provider by origin and still without a mark are asked for again, through the
// provider family of their company's channel.
TEST_F(SendAllProviderTest, ProviderOriginDocumentsAreAskedAgain) {
  db->exec("UPDATE myagent SET OSTRELDEV=0, MYPROVID='" + std::string(provider_test::kEmail) + "', MYPROVSUBK='" +
           provider_test::kKey + "', MYPASSWD='" + provider_test::kPassword + "'");
  MyGlobal.ParochosUrl = Base() + "/acct";
  Control("/control/set?polls=0");
  const int asked = AddRecord(1, 1);
  const int neverSent = AddRecord(1, 1);
  for (int rid : {asked, neverSent}) {
    Set(rid, "TAXORIG", 2);
    Set(rid, "JSONTOSEND", "{\"externalSystemId\":\"again-" + std::to_string(rid) + "\"}");
  }
  db->exec("UPDATE ostrel SET FIRSTSENT=GETDATE() WHERE RID=" + std::to_string(asked));
  TSendAllThread run;
  ASSERT_TRUE(run.ReadAgents(*db));
  run.PreprocessForGet(*db);
  EXPECT_FALSE(Get(asked, "MARK").empty()) << Log();
  EXPECT_TRUE(IsNull(neverSent, "MARK"));
  EXPECT_EQ(provider_test::CountOf(Counts(), "get"), 1);
}

// The local proxy for companies on channels 2 and 3: PHP's server on the web folder, started once for
// the batch and ended after it.
class LocalProxyTest : public SendAllTest {
 protected:
  void SetUp() override {
    SendAllTest::SetUp();
    if (IsSkipped()) return;
    php = "/usr/bin/php";
    web = LocalProxyWebDir();
    fs::create_directories(web);
    for (const char* name : {"myproxy.php", "ready.php"}) fs::copy_file(kProxyScripts + "/" + name, web + "/" + name);
    SetLocalProxyPort(18000 + (::getpid() % 1000));
    SetLocalProxyReadyLimit(3);
    ::setenv("QB_PROXY_LOG", (*root / "proxy.log").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QB_PROXY_READY");
    ::unsetenv("QB_PROXY_LOG");
    SetLocalProxyPort(8000);
    SetLocalProxyReadyLimit(30);
    SendAllTest::TearDown();
  }
  bool HavePhp() const { return ::access(php.c_str(), X_OK) == 0; }
  bool ProxyAnswers() {
    iCINTERNET net;
    net.ConnectTimeoutMs = 500;
    return net.OpenPostForm("http://127.0.0.1:" + std::to_string(LocalProxyPort()) + "/ready.php", {});
  }

  std::string php;
  std::string web;
};

TEST_F(LocalProxyTest, StartedOnceForTheBatchAndEndedAfterIt) {
  if (!HavePhp()) GTEST_SKIP() << "php is not installed (Debian package php-cli): the proxy cases are skipped";
  MyGlobal.PhpExePath = php;
  MyGlobal.SslVerifyHost = false;
  Company(1, 3);
  Company(2, 0);
  Company(3, 2);
  const int a = Doc(1), b = Doc(2), c = Doc(3);
  // A month no other case left "hung" in this process: those go last, and the direct company would be first.
  for (int rid : {a, b, c}) Submission(rid, "2026-05-04 10:00:00");
  ::setenv("QB_SENDER_PROXY_PORT", std::to_string(LocalProxyPort()).c_str(), 1);
  auto run = Run();
  run->MakeReady(*db);
  run->PostDataPlatform(*db);
  ::unsetenv("QB_SENDER_PROXY_PORT");
  for (int rid : {a, b, c}) EXPECT_FALSE(Get(rid, "MARK").empty()) << rid;
  // One server answered the one readiness poll; every command of the batch (one per company: there are no
  // cancellations) found it running.
  EXPECT_EQ(Occurrences(ReadText(*root / "proxy.log"), "ready"), 1);
  EXPECT_EQ(Occurrences(ReadText(senderLog), "ARGV "), 3) << ReadText(senderLog);
  EXPECT_EQ(Occurrences(ReadText(senderLog), "PROXY UP"), 3) << ReadText(senderLog);
  EXPECT_FALSE(ProxyAnswers());
  const std::string ini = ReadText(LocalProxyIniPath());
  EXPECT_NE(ini.find("SSL_VERIFYHOST=false"), std::string::npos) << ini;
  EXPECT_NE(ini.find("SSL_VERIFYPEER=true"), std::string::npos);
  EXPECT_NE(ini.find("CAINFO=\"" + web + "/curl-ca-bundle.crt\""), std::string::npos);
}

TEST_F(LocalProxyTest, MissingPhpOrAProxyThatNeverAnswersOkSendsNothing) {
  Company(1, 2);
  const int rid = Doc(1);
  MyGlobal.PhpExePath = *root / "no/php";
  auto run = Run();
  run->MakeReady(*db);
  run->PostDataPlatform(*db);
  EXPECT_NE(Log().find("PHP path not set (correctly)!"), std::string::npos);
  EXPECT_FALSE(fs::exists(senderLog));
  EXPECT_FALSE(fs::exists(fs::path(LocalProxyIniPath()).parent_path() / "myproxy.lock"));

  if (!HavePhp()) GTEST_SKIP() << "php is not installed (Debian package php-cli): the proxy cases are skipped";
  MyGlobal.PhpExePath = php;
  ::setenv("QB_PROXY_READY", "ok", 1);  // not "OK"
  run->PostDataPlatform(*db);
  EXPECT_FALSE(fs::exists(senderLog));
  EXPECT_TRUE(IsNull(rid, "MARK"));
  bool answered = false;
  for (const std::string& box : boxes) answered |= box == "PrepareLocalProxy: Answer error: ok";
  EXPECT_TRUE(answered);
  EXPECT_FALSE(ProxyAnswers());
}

// Another account's server on the proxy's port that answers every page with "OK": a thread of this test.
class ForeignOkServer {
 public:
  ~ForeignOkServer() { Stop(); }
  // Binds the address and port and serves until stopped; a port still held is tried again for a while
  // (the server it had may be ending).
  bool Listen(int family, const char* text, int port) {
    listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    const int yes = 1, no = 0;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, text, &in->sin_addr);
      length = sizeof *in;
    } else {
      ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, text, &in6->sin6_addr);
      length = sizeof *in6;
    }
    bool bound = false;
    for (int attempt = 0; attempt < 1000 && !bound; ++attempt) {
      bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0;
      if (!bound) std::this_thread::sleep_for(10ms);
    }
    if (!bound || ::listen(listener, 16) != 0) return false;
    server = std::thread([this] {
      while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        char request[4096];
        if (::recv(peer, request, sizeof request, 0) > 0) ++asked;
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
        ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(peer);
      }
    });
    return true;
  }
  void Stop() {
    stop = true;
    if (server.joinable()) server.join();
    if (listener >= 0) ::close(listener);
    listener = -1;
  }
  std::atomic<int> asked{0};

 private:
  int listener = -1;
  std::atomic<bool> stop{false};
  std::thread server;
};

// Another account's server that took the proxy's port first and answers every page with "OK": the PHP server
// started for the proxy cannot listen, and the ready answer of the other server is not taken for the proxy's.
// Nothing is sent, and the refusal names who holds the port.
TEST_F(LocalProxyTest, AForeignServerOnTheProxyPortIsNotTakenForTheProxy) {
  if (!HavePhp()) GTEST_SKIP() << "php is not installed (Debian package php-cli): the proxy cases are skipped";
  MyGlobal.PhpExePath = php;
  struct Case {
    const char* what;
    int family;
    const char* address;
  } cases[] = {{"on 127.0.0.1", AF_INET, "127.0.0.1"}, {"on every IPv6 and IPv4 address", AF_INET6, "::"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLocalProxyPort(FreeLoopbackPort());
    ForeignOkServer foreign;
    ASSERT_TRUE(foreign.Listen(c.family, c.address, LocalProxyPort())) << std::strerror(errno);
    boxes.clear();
    cPROXYRUN run;
    const bool prepared = PrepareLocalProxy(run);
    foreign.Stop();
    EXPECT_FALSE(prepared) << "the foreign server answered " << foreign.asked << " time(s)";
    EXPECT_FALSE(run.Running());
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().find("127.0.0.1:" + std::to_string(LocalProxyPort()) + " is held by process " +
                                std::to_string(::getpid()) + " ("),
              std::string::npos)
        << boxes.back();
    EXPECT_EQ(ReadText(*root / "proxy.log"), "") << "the proxy's own ready page never ran";
  }
}

// The proxy's PHP server ends while a batch's first command runs (its invoices), and another account may
// then bind the port: the server is checked before the next command (the month's cancellation), which is
// not started, and the line names who listens instead.
TEST_F(LocalProxyTest, AServerThatEndedDuringTheBatchIsNotUsedAgain) {
  if (!HavePhp()) GTEST_SKIP() << "php is not installed (Debian package php-cli): the proxy cases are skipped";
  MyGlobal.PhpExePath = php;
  const std::string go = *root / "go";
  struct Case {
    const char* what;
    bool foreign;
    std::string said;
  } cases[] = {{"another server took the port", true, " is held by process " + std::to_string(::getpid()) + " ("},
               {"nothing listens", false, "the PHP server started for the proxy has ended"}};
  int agent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLocalProxyPort(FreeLoopbackPort());
    db->exec("DELETE FROM ostrel");  // the earlier case's unsent cancellation
    Company(++agent, 2);
    const int invoice = Doc(agent), cancel = AddRecord(agent, 6);
    Submission(invoice, "2026-04-02 10:00:00");
    Submission(cancel, "2026-04-03 10:00:00");
    fs::remove(senderLog);
    fs::remove(go);
    ::setenv("QB_SENDER_WAIT_FILE", go.c_str(), 1);
    boxes.clear();
    ForeignOkServer foreign;
    // While the first command waits: the PHP server is killed, the port taken (or left free), the command let go.
    std::thread meanwhile([&] {
      for (int i = 0; i < 6000 && ReadText(senderLog).find("ARGV") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
      for (const platform::ListeningSocket& listener : platform::LoopbackListeners(LocalProxyPort()))
        for (pid_t pid : platform::SocketHolders(listener.inode)) ::kill(pid, SIGKILL);
      if (c.foreign) {
        EXPECT_TRUE(foreign.Listen(AF_INET, "127.0.0.1", LocalProxyPort())) << std::strerror(errno);
      }
      std::ofstream(go) << "";
    });
    auto run = Run();
    run->MakeReady(*db);
    run->PostDataPlatform(*db);
    meanwhile.join();
    foreign.Stop();
    ::unsetenv("QB_SENDER_WAIT_FILE");
    EXPECT_FALSE(Get(invoice, "MARK").empty());
    EXPECT_TRUE(IsNull(cancel, "MARK"));
    EXPECT_EQ(Occurrences(ReadText(senderLog), "ARGV "), 1) << ReadText(senderLog);
    EXPECT_EQ(foreign.asked, 0);
    std::string said;
    for (const std::string& box : boxes)
      if (box.rfind("CheckLocalProxy: ", 0) == 0) said = box;
    // With nothing of ours listening, a test running beside this one may have bound the freed port: that
    // holder is named too, and it is never this process.
    const bool otherHolder = !c.foreign && said.find(" is held by ") != std::string::npos &&
                             said.find(" is held by process " + std::to_string(::getpid()) + " (") == std::string::npos;
    if (!otherHolder) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(said.find(" is held by ") != std::string::npos, c.foreign) << said;
    }
  }
}

// Only one proxy run on the machine: a second start fails on the lock file.
TEST_F(LocalProxyTest, SecondStartFailsOnTheLockFile) {
  if (!HavePhp()) GTEST_SKIP() << "php is not installed (Debian package php-cli): the proxy cases are skipped";
  MyGlobal.PhpExePath = php;
  cPROXYRUN first, second;
  ASSERT_TRUE(StartLocalProxy(first));
  EXPECT_FALSE(StartLocalProxy(second));
  EXPECT_EQ(boxes.back(), "Could not open myproxy.lock, error 32");
  first.End();
  EXPECT_TRUE(StartLocalProxy(second));
}

}  // namespace

namespace {

// Stored platform answer with a mark, as the sender command leaves it.
std::string SuccessAnswer(const std::string& mark) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><ResponseDoc><response><index>1</index><statusCode>Success"
         "</statusCode><invoiceMark>" + mark + "</invoiceMark><qrUrl>https://platform.test/qr?mark=" + mark +
         "</qrUrl></response></ResponseDoc>";
}

// How often the sender stand-in noted each record as sent.
std::map<int, int> SentCounts(const std::string& log) {
  std::map<int, int> sent;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("SENT ", 0) == 0) ++sent[std::stoi(line.substr(5))];
  return sent;
}

}  // namespace

// A run that died left claims: answers already stored become marks and are never sent again, a refusal
// keeps its answer and loses its claim, and the claimed record without an answer is sent, although the
// new run has no new candidate.
TEST_F(SendAllTest, ClaimsOfAnEarlierRunAreSentOnceAndAnswersBecomeMarks) {
  Company(1, 0);
  const int answered = Doc(1), refused = Doc(1), unsent = Doc(1);
  for (int rid : {answered, refused, unsent})
    db->exec("UPDATE ostrel SET ISREADY=7, CLAIMBY=7, CLAIMTIME=GETDATE() WHERE RID=" + std::to_string(rid));
  Set(answered, "RETVAL", 0);
  Set(answered, "RETDATA", SuccessAnswer("400000000000999"));
  Set(refused, "RETVAL", 0);
  Set(refused, "RETDATA", "<ResponseDoc><response><statusCode>ValidationError</statusCode></response></ResponseDoc>");

  TSendAllThread thread;
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();
  EXPECT_EQ(SentCounts(ReadText(senderLog)), (std::map<int, int>{{unsent, 1}})) << Log();
  EXPECT_EQ(Get(answered, "MARK"), "400000000000999");
  EXPECT_EQ(Get(unsent, "MARK").size(), 15u);
  EXPECT_TRUE(IsNull(refused, "MARK"));
  EXPECT_NE(Get(refused, "RETDATA").find("ValidationError"), std::string::npos);
  for (int rid : {answered, refused, unsent}) EXPECT_TRUE(IsNull(rid, "ISREADY")) << rid;
  // The refusal is read with the stored answers at the start of the run, and said with its record.
  EXPECT_NE(Log().find("Εγγραφή " + std::to_string(refused) + ": refused by the platform (ValidationError)"),
            std::string::npos)
      << Log();
}

// A close ends the run before its commands: what this process claimed and no command holds is given up at
// once, so that another station sharing the database sends it now rather than once it is stale; a claim
// of another process (a command's lease) or of another station stays.
TEST_F(SendAllTest, ACloseGivesUpTheClaimsNoCommandHolds) {
  Company(1, 0);
  const int mine = Doc(1), leased = Doc(1), otherStation = Doc(1);
  db->exec("UPDATE ostrel SET ISREADY=7" + ClaimStamp(7) + " WHERE RID IN (" + std::to_string(mine) + ", " +
           std::to_string(leased) + ")");
  // Held by a running process of this station (as a lease holds its command's records).
  Set(leased, "CLAIMPID", static_cast<int>(::getppid()));
  Set(leased, "CLAIMSTART", ClaimantOf(::getppid()));
  db->exec("UPDATE ostrel SET ISREADY=8" + ClaimStamp(8) + " WHERE RID=" + std::to_string(otherStation));

  TSendAllThread run;
  run.Terminate();  // the close was asked for before the run came to its commands
  ASSERT_TRUE(run.Resume());
  run.WaitFor();
  EXPECT_TRUE(IsNull(mine, "ISREADY"));
  EXPECT_TRUE(IsNull(mine, "CLAIMPID"));
  EXPECT_EQ(Get(leased, "ISREADY"), "7");
  EXPECT_EQ(Get(otherStation, "ISREADY"), "8");
  EXPECT_EQ(ReadText(senderLog).find("SENT"), std::string::npos) << ReadText(senderLog);
  EXPECT_EQ(Occurrences(Log(), "1 document(s) not sent before the close; claims released"), 1) << Log();
}

// A sender command that outlived the processor (its own process group) is found through its pid file and
// waited for: the restarted run sends none of its records again, also when new documents come.
TEST_F(SendAllTest, SenderCommandOfAnEarlierRunIsWaitedFor) {
  ASSERT_TRUE(platform::EnsureRunFolder());
  Company(1, 0);
  std::vector<int> earlier;
  for (int i = 0; i < 4; ++i) earlier.push_back(Doc(1));
  for (int rid : earlier) {
    Set(rid, "ISREADY", 7);
    Submission(rid, "2026-03-10 10:00:00");
  }
  ::setenv("QB_SENDER_DELAY_MS", "250", 1);
  // The earlier run's process is gone: its command is nobody's child here (a command of this process's own
  // is its online post's, and left to it).
  platform::SpawnRequest request;
  request.argv = {"sh", "-c", "\"$0\" \"$@\" >/dev/null 2>&1 & echo $!", kSender, "/AGENTID=1", "/RECTYPE=1",
                  "/ISREADY=7", "/SUBMISSION=202603", "/TIMEOUT=100"};
  std::string out, err;
  int code = 0;
  ASSERT_TRUE(platform::RunAndCapture(request, 10000, out, err, code, nullptr)) << err;
  const pid_t orphan = static_cast<pid_t>(std::stol(out));
  // Noted once it runs the command, as the processor notes what it started (not the shell before its exec).
  for (int i = 0; i < 500 && platform::ProcessExecutable(orphan).find("sender_cmd") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(platform::NoteProcess(platform::RunFolder(),
                                    TSendAllThread::SenderPidPrefix() + std::to_string(orphan) + ".pid", orphan));
  ::unsetenv("QB_SENDER_DELAY_MS");
  const int fresh = Doc(1);
  Submission(fresh, "2026-03-11 10:00:00");

  TSendAllThread thread;
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();
  std::map<int, int> expected{{fresh, 1}};
  for (int rid : earlier) expected[rid] = 1;
  EXPECT_EQ(SentCounts(ReadText(senderLog)), expected) << Log();
  for (const auto& [rid, times] : expected) EXPECT_EQ(Get(rid, "MARK").size(), 15u) << rid;
  EXPECT_NE(Log().find("of an earlier run still runs"), std::string::npos);
  EXPECT_TRUE(platform::NotedProcesses(platform::RunFolder(), TSendAllThread::SenderPidPrefix()).empty());
}

// A lease this processor started for a single-record post was killed; what it started still ends in its
// process group, and the post's thread waits for that. The send runs of the same processor do not take it
// for an earlier run's command: they claim and send meanwhile.
TEST_F(SendAllTest, AKilledLeaseOfThisProcessorsOwnPostIsNotAnEarlierRun) {
  ASSERT_TRUE(platform::EnsureRunFolder());
  Company(1, 0);
  const int fresh = Doc(1);
  const std::string go = *root / "lease-ends";
  platform::ChildProcess lease;
  platform::SpawnRequest request;
  request.argv = {"sh", "-c", "sleep 8 & while [ ! -e \"$0\" ]; do sleep 0.02; done", go};
  request.capture = false;
  ASSERT_TRUE(lease.Start(request, nullptr));
  const std::string note = TSendAllThread::SenderPidPrefix() + std::to_string(lease.Pid()) + ".pid";
  ASSERT_TRUE(platform::NoteProcess(platform::RunFolder(), note, lease.Pid()));
  std::ofstream(go).close();
  while (!lease.CheckEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(platform::ProcessGroupMembers(lease.Pid()).empty());

  TSendAllThread thread;
  ASSERT_TRUE(thread.Resume());
  thread.WaitFor();
  EXPECT_EQ(SentCounts(ReadText(senderLog)), (std::map<int, int>{{fresh, 1}})) << Log();
  EXPECT_EQ(Log().find("of an earlier run"), std::string::npos) << Log();
  platform::EndProcessGroup(lease.Pid(), std::chrono::seconds(5));
  ::unlink((platform::RunFolder() + "/" + note).c_str());
}

// Claims of a station that stopped renewing them are taken over once stale; fresh ones of another station
// stay; this station's direct claims stay this station's (one that names no process becomes this
// process's, for its batch); this station's provider claims are taken back. Each is logged.
TEST_F(SendAllTest, StaleAndOwnProviderClaimsAreTakenBack) {
  Company(1, 0);
  const int otherFresh = Doc(1), otherStale = Doc(1), ownProvider = Doc(1), ownDirect = Doc(1), legacy = Doc(1);
  db->exec("UPDATE ostrel SET ISREADY=3, CLAIMBY=3, CLAIMTIME=GETDATE() WHERE RID=" + std::to_string(otherFresh));
  db->exec("UPDATE ostrel SET ISREADY=201, CLAIMBY=3, CLAIMTIME=DATEADD(MINUTE, -40, GETDATE()) WHERE RID=" +
           std::to_string(otherStale));
  db->exec("UPDATE ostrel SET ISREADY=201, CLAIMBY=7, CLAIMTIME=GETDATE() WHERE RID=" + std::to_string(ownProvider));
  db->exec("UPDATE ostrel SET ISREADY=7, CLAIMBY=7, CLAIMTIME=GETDATE() WHERE RID=" + std::to_string(ownDirect));
  Set(legacy, "ISREADY", 201);  // claimed before claims carried a time
  EXPECT_EQ(TakeBackClaims(*db, 7, 1800, false), 4);
  EXPECT_EQ(Get(otherFresh, "ISREADY"), "3");
  EXPECT_EQ(Get(ownDirect, "ISREADY"), "7");
  EXPECT_EQ(Get(ownDirect, "CLAIMPID"), std::to_string(::getpid()));
  for (int rid : {otherStale, ownProvider, legacy}) EXPECT_TRUE(IsNull(rid, "ISREADY")) << rid;
  const std::string log = Log();
  EXPECT_NE(log.find("RID=" + std::to_string(otherStale) + ": station 3's claim 201 taken back"), std::string::npos)
      << log;
  EXPECT_NE(log.find("RID=" + std::to_string(ownProvider) + ": this station's claim 201 taken back"),
            std::string::npos);
}

// A claim is never taken back from a process of this machine that still runs (a post thread of this
// process, a sender command's lease holder that outlived its processor), however old it is; a claim of a
// process that has ended, or one that names none, is.
TEST_F(SendAllTest, ClaimsOfARunningProcessStay) {
  Company(1, 0);
  platform::ChildProcess holder, ended;
  ASSERT_TRUE(StartSleeper(holder, 30));
  ASSERT_TRUE(StartSleeper(ended, 30));
  const std::string endedClaimant = ClaimantOf(ended.Pid());
  ended.Kill();
  const std::string self = std::to_string(::getpid()), holderPid = std::to_string(holder.Pid());
  struct Case {
    const char* name;
    int claim, by;
    std::string pid, claimant;
    bool stays;
  } cases[] = {
      {"own post thread", 101, 7, self, ClaimantOf(::getpid()), true},
      {"own post of a running earlier process", 101, 7, holderPid, ClaimantOf(holder.Pid()), true},
      {"own post of an ended process", 101, 7, std::to_string(ended.Pid()), endedClaimant, false},
      {"own post whose pid a later process took", 101, 7, holderPid,
       ClaimantOf(holder.Pid()).substr(0, 37) + "1", false},
      {"own post of an older build", 101, 7, "", "", false},
      {"own post of another machine", 101, 7, holderPid, "other-boot/" + ClaimantOf(holder.Pid()).substr(37), false},
      {"stale, another station's running lease", 3, 3, holderPid, ClaimantOf(holder.Pid()), true},
      {"stale, another station's ended lease", 3, 3, std::to_string(ended.Pid()), endedClaimant, false},
  };
  std::map<int, const Case*> rids;
  for (const Case& c : cases) {
    const int rid = Doc(1);
    db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(c.claim) + ", CLAIMBY=" + std::to_string(c.by) +
             ", CLAIMTIME=DATEADD(MINUTE, -40, GETDATE()), CLAIMPID=" + (c.pid.empty() ? "NULL" : c.pid) +
             ", CLAIMSTART=" + (c.claimant.empty() ? "NULL" : "'" + c.claimant + "'") + " WHERE RID=" +
             std::to_string(rid));
    rids[rid] = &c;
  }
  TakeBackClaims(*db, 7, 1800, true);
  for (const auto& [rid, c] : rids) EXPECT_EQ(IsNull(rid, "ISREADY"), !c->stays) << c->name;
  holder.Kill();
}

// A claim of this station that a running process holds which is neither this processor nor a lease it
// started (a process of another account named by a hand-made claim, a lease run by hand) stays while that
// process runs, as it may be sending; it is said once, with the process, once held for ClaimStaleSeconds.
// This process's own claims and its children's are never said.
TEST_F(SendAllTest, ClaimsOfAProcessNotThisProcessorsAreSaidOnce) {
  Company(1, 0);
  MyGlobal.ClaimStaleSeconds = 1;
  // Not a child of this process: started by a shell that ends at once.
  platform::SpawnRequest request;
  request.argv = {"sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!"};
  std::string out, err;
  int code = 0;
  ASSERT_TRUE(platform::RunAndCapture(request, 10000, out, err, code, nullptr)) << err;
  const pid_t stranger = static_cast<pid_t>(std::stol(out));
  ASSERT_FALSE(ClaimantOf(stranger).empty());
  platform::ChildProcess child;
  ASSERT_TRUE(StartSleeper(child, 60));
  const int strange1 = Doc(1), strange2 = Doc(1), ofChild = Doc(1), own = Doc(1);
  auto claim = [&](int rid, pid_t pid) {
    db->exec("UPDATE ostrel SET ISREADY=101, CLAIMBY=7, CLAIMTIME=GETDATE(), CLAIMPID=" + std::to_string(pid) +
             ", CLAIMSTART='" + ClaimantOf(pid) + "' WHERE RID=" + std::to_string(rid));
  };
  claim(strange1, stranger);
  claim(strange2, stranger);
  claim(ofChild, child.Pid());
  claim(own, ::getpid());
  auto run = [] {
    TSendAllThread thread;
    thread.Terminate();  // up to the claim steps, no command
    ASSERT_TRUE(thread.Resume());
    thread.WaitFor();
  };
  const std::string said = "2 document(s) of this station are held by process " + std::to_string(stranger) + " (sleep, user " +
                           UserName() + "), which is neither this processor nor a sender command it started";
  run();
  EXPECT_EQ(Occurrences(Log(), said), 0) << Log();  // not yet held for the stale time
  std::this_thread::sleep_for(1200ms);
  run();
  run();
  EXPECT_EQ(Occurrences(Log(), said), 1) << Log();
  EXPECT_NE(Log().find("RIDs " + std::to_string(strange1) + "-" + std::to_string(strange2)), std::string::npos);
  EXPECT_EQ(Log().find("held by process " + std::to_string(child.Pid())), std::string::npos);
  EXPECT_EQ(Log().find("held by process " + std::to_string(::getpid())), std::string::npos);
  for (int rid : {strange1, strange2, ofChild, own}) EXPECT_EQ(Get(rid, "ISREADY"), "101") << rid;
  ::kill(stranger, SIGKILL);
  child.Kill();
}

// Each provider fault, then a healthy run: the document ends with its own mark and reached the provider
// once, whatever happened to the answer.
TEST_F(SendAllProviderTest, ProviderFaultsEndWithTheDocumentsOwnMarkSentOnce) {
  db->exec("UPDATE myagent SET MYPROVID='" + std::string(provider_test::kEmail) + "', MYPROVSUBK='" +
           provider_test::kKey + "', MYPASSWD='" + provider_test::kPassword + "'");
  MyGlobal.ParochosUrl = Base() + "/acct";
  MyGlobal.ProvRetryPause = 0;
  Control("/control/set?polls=0&stableMarks=1&unknownGet=notfound");
  auto sendable = [this] {
    const int rid = Claimed();
    Set(rid, "ISREADY", std::nullopt);
    db->exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(rid) +
             ", 'invoiceHeader/invoiceType', '11.1')");
    return rid;
  };
  auto run = [this] {
    TSendAllThread thread;
    ASSERT_TRUE(thread.ReadAgents(*db));
    thread.MakeReady(*db);
    thread.PostDataParochos(*db);
  };
  sendable();
  run();  // a document marked before, whose mark a wrong answer can carry
  struct Case {
    const char* name;
    const char* path;
    const char* mode;
    const char* polls;
  } cases[] = {
      {"server error", "send", "500", "0"},      {"garbage body", "send", "garbage", "0"},
      {"dropped answer", "send", "drop", "0"},   {"late answer", "send", "slow", "0"},
      {"other document's mark", "send", "othermark", "0"}, {"poll: other mark", "get", "othermark", "1"},
      {"poll: dropped", "get", "drop", "1"},     {"login refused", "login", "500", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    Control(std::string("/control/set?polls=") + c.polls);
    Control(std::string("/control/fault?path=") + c.path + "&mode=" + c.mode + "&n=1&delayMs=2500");
    const int rid = sendable();
    run();
    EXPECT_TRUE(IsNull(rid, "ISREADY"));  // nothing is left claimed, whatever failed
    Control(std::string("/control/fault?path=") + c.path);
    run();
    const std::string id = "doc-" + std::to_string(rid);
    const std::string ledger = Control("/control/ledger", "", false);
    EXPECT_NE(ledger.find("SEND " + id + " 1\n"), std::string::npos) << ledger;
    const std::string mark = Get(rid, "MARK");
    EXPECT_FALSE(mark.empty()) << Log();
    EXPECT_NE(ledger.find("MARK " + id + " " + mark + "\n"), std::string::npos) << ledger;
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
  }
}

// Sending a month without the window: which batches run, with what, and what stops them.
#include "desktop/mainwindow/send_month.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "data/http_client.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/sending/sending_form.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"
#include "tests/support/db_backends.h"
#include "tests/support/peer_process.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"
#include "records/claims.h"
#include "records/unanswered_tries.h"
#include "transmission/provider_token.h"
#include "transmission/sender_command.h"

namespace {

class SendMonthTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    AddCompany(1, 0);
    MyGlobal.OstrelCmd = "/opt/ostrel/OstrelCmd";
    MyGlobal.PostTimeout = 45;
    send.db = db.get();
    send.agentId = 1;
    send.year = 2024;
    send.month = 3;
    send.show = [this](int model, const std::vector<int>& rids, const std::string& line, int records) {
      runs.push_back({model, rids, line, records});
    };
  }
  void TearDown() override {
    MyGlobal.OstrelCmd.clear();
    MyGlobal.PostTimeout = 100;
    RecordsDbTest::TearDown();
  }
  // A document of company 1 queued under a claim that names no process, tried before (its old answer is
  // cleared when it is sent).
  int Queued(const std::string& claim, int origin = 0, const std::string& day = "2024-03-05") {
    const int rid = AddRecord(1, 1);
    Set(rid, "SUBMISSION", day);
    Set(rid, "ISREADY", claim);
    Set(rid, "TAXORIG", origin);
    Set(rid, "RETVAL", std::string("101"));
    Set(rid, "XMLTOSEND", std::string("<x/>"));
    return rid;
  }
  struct sRUN {
    int model;
    std::vector<int> rids;
    std::string line;
    int records;
  };
  sSENDMONTH send;
  std::vector<sRUN> runs;
};

TEST_F(SendMonthTest, DirectThenProviderBatchOfTheMonth) {
  const int direct = Queued("7"), direct2 = Queued("7", 1);
  Queued("7", 0, "2024-04-01");
  const int provider = Queued("201");
  // Queued, but held by a running process (this test's parent stands for a processor); and one whose answer
  // says it arrived, its mark not read yet.
  const int held = Queued("7"), heldProvider = Queued("201");
  for (const int rid : {held, heldProvider}) {
    Set(rid, "CLAIMBY", 7);
    Set(rid, "CLAIMPID", static_cast<int>(::getppid()));
    Set(rid, "CLAIMSTART", ClaimantOf(::getppid()));
  }
  const int arrived = Queued("7");
  Set(arrived, "RETVAL", 0);
  Set(arrived, "RETDATA", std::string("<ResponseDoc><response><statusCode>Success</statusCode></response></ResponseDoc>"));
  boxAnswer = IDYES;
  std::vector<std::string> claims;  // what this process held while each batch ran
  send.show = [&](int model, const std::vector<int>& rids, const std::string& line, int records) {
    runs.push_back({model, rids, line, records});
    claims.push_back(Scalar("SELECT COUNT(*) FROM ostrel WHERE " + HeldByThisProcess()) + " " +
                     Scalar("SELECT MIN(ISREADY) FROM ostrel WHERE " + HeldByThisProcess()));
  };
  EXPECT_TRUE(DoSendMonth(send));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].model, 0);
  EXPECT_EQ(runs[0].line, "\"/opt/ostrel/OstrelCmd\" /AGENTID=1 /RECTYPE=0 /ISREADY=7 /SUBMISSION=202403 /TIMEOUT=45");
  EXPECT_EQ(runs[0].records, 2);
  EXPECT_EQ(runs[1].model, 1);
  EXPECT_EQ(runs[1].rids, std::vector<int>{provider});
  // The arrived one is not taken; the direct batch's records, never handed over, are still held beside the
  // provider's.
  EXPECT_EQ(claims, (std::vector<std::string>{"2 7", "3 7"}));
  for (const int rid : {direct, direct2}) EXPECT_TRUE(IsNull(rid, "RETVAL"));  // old answers cleared
  for (const int rid : {provider, held, heldProvider, arrived}) EXPECT_FALSE(IsNull(rid, "RETVAL")) << rid;
  // The windows here sent nothing: what the batches held stays ready, this program's, for the next send; the
  // running process keeps its claims.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ostrel WHERE " + HeldByThisProcess()), "3");
  for (const int rid : {direct, direct2}) EXPECT_EQ(Get(rid, "ISREADY"), "7");
  EXPECT_EQ(Get(provider, "ISREADY"), "201");
  EXPECT_EQ(Get(held, "ISREADY"), "7");
  EXPECT_EQ(Get(heldProvider, "ISREADY"), "201");
  ASSERT_GE(boxes.size(), 2u);  // the question first, the summary last
  EXPECT_EQ(boxes.front(), "Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #1 για τον μήνα 3/2024.\r\nΣυνέχεια;");
  const std::string all = std::to_string(direct) + ", " + std::to_string(direct2) + ", " + std::to_string(provider);
  EXPECT_EQ(boxes.back(),
            "Η αποστολή του μήνα 3/2024 τελείωσε.\r\nΣτάλθηκαν: 0.\r\nΔεν στάλθηκαν:\r\nεγγραφές " + all +
                ": δεν παραδόθηκαν στην πλατφόρμα (η αποστολή σταμάτησε πριν φτάσει σε αυτήν) και μένουν έτοιμες για "
                "την επόμενη αποστολή.\r\nΣε αποστολή από άλλο πρόγραμμα (εγγραφές " + std::to_string(held) + ", " +
                std::to_string(heldProvider) + "): τις στέλνει εκείνο.");
}

TEST_F(SendMonthTest, AProviderOnlyRecordBlocksTheDirectBatchOnly) {
  Queued("7", 2);
  const int provider = Queued("201");
  DoSendDirect(send);
  DoSendProvider(send);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].rids, std::vector<int>{provider});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Βρέθηκαν απρόσμενα εγγραφές με TAXORIG=2 (αποστολή μέσω παρόχου) στον ονομαστικό σταθμό!");
}

TEST_F(SendMonthTest, NothingQueuedOrDeclinedRunsNoWindow) {
  boxAnswer = IDYES;
  EXPECT_TRUE(DoSendMonth(send));
  Queued("7");
  boxAnswer = IDNO;
  EXPECT_FALSE(DoSendMonth(send));
  EXPECT_TRUE(runs.empty());
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A month sent from the desktop beside a running processor (of the same station or another) on one records
// database: both start the sender command stand-in and post to the provider stand-in, and count what reached
// them. The desktop sends only what it holds itself: what the processor holds is never sent a second time,
// and what nobody holds is claimed, sent once and let go.
class SendMonthBesideAProcessor : public RecordsDbTest,
                                  public ::testing::WithParamInterface<std::tuple<eDBBACKEND, int>> {
 protected:
  eDBBACKEND BackEnd() const override { return std::get<0>(GetParam()); }
  int ProcessorStation() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("QB_PEER_RULES", "off", 1);  // skeleton documents: how often each is sent is what is tried
    provider = std::make_unique<PeerProcess>("provider_peer", std::vector<std::string>{});
    ASSERT_GT(provider->Port(), 0) << provider->Output();
    Control("/control/set?polls=0&stableMarks=1&unknownGet=notfound");
    db->exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, MYUSERID, MYSUBKEY, AGENTPWD) VALUES (1, '099999991', 0, "
             "'user', 'key', 'pw')");
    db->exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, MYPROVID, MYPROVSUBK, MYPASSWD) VALUES (2, '099999992', 4, "
             "'demo@quenbrook.test', 'sub-key-7781-secret', 'pw-5512-secret')");
    // The lease the desktop starts reads the records database from the machine's settings, as the
    // processor's does.
    Settings(root->Path(), 7);
    SetRecordDbConnection(conn);
    SenderLeaseProgram() = std::string(QB_BINARY_DIR) + "/processor/brindle_lease";
    MyGlobal.OstrelCmd = std::string(QB_PEERS_DIR) + "/sender_cmd";
    MyGlobal.ParochosUrl = ProviderBase() + "/acct";
    ForgetProviderToken("SendMonthBesideAProcessor");  // a token of an earlier test names its provider
    ::setenv("QB_SENDER_DB", conn.text.c_str(), 1);
  }
  void TearDown() override {
    if (processor && !processor->CheckEnded()) {
      processor->Kill();
    }
    processor.reset();
    provider.reset();
    for (const char* name : {"QB_SENDER_DB", "QB_SENDER_LOG", "QB_SENDER_DELAY_MS", "QB_PEER_RULES", "QB_SENDER_MODE"})
      ::unsetenv(name);
    MyGlobal.OstrelCmd.clear();
    MyGlobal.ParochosUrl = kParochosUrlDefault;
    ClearRecordDbConnection();
    RecordsDbTest::TearDown();
  }

  std::string ProviderBase() const { return "http://127.0.0.1:" + std::to_string(provider->Port()); }
  std::string Control(const std::string& target, bool post = true) {
    iCINTERNET net;
    EXPECT_TRUE(post ? net.OpenPostUrl(ProviderBase() + target, "") : net.OpenUrl(ProviderBase() + target)) << target;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }
  void Settings(const std::string& where, int station) {
    fs::create_directories(where + "/etc/Corvantis/Quenbrook");
    std::ofstream(where + "/etc/Corvantis/Quenbrook/machine.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"StationId\"=dword:0000000" << station
        << "\r\n\"SyncOsTime\"=dword:00000000\r\n\"ListenPort\"=dword:00000001\r\n\"OstrelConnectionString\"=\""
        << conn.text << "\"\r\n\"MyEnableService\"=dword:00000003\r\n\"MyServiceSend\"=dword:00000000\r\n"
        << "\"OstrelCmd\"=\"" << MyGlobal.OstrelCmd << "\"\r\n\"ParochosUrl\"=\"" << ProviderBase() << "/acct\"\r\n"
        << "\"ClaimStaleSeconds\"=dword:00000258\r\n\"ProvRetryPause\"=dword:00000000\r\n";
  }
  // count documents of a company's month (1: direct, 2: provider), sendable.
  void AddDocuments(int agentId, int count, const std::string& day) {
    for (int i = 0; i < count; ++i) {
      const int rid = AddRecord(agentId, 1);
      Set(rid, "SUBMISSION", day);
      Set(rid, "XMLTOSEND",
          agentId == 1 ? std::string("<InvoicesDoc/>")
                       : "<InvoicesDoc xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\"><invoice><tax><externalId>p" +
                             std::to_string(rid) + "</externalId></tax><issuer><branch>0</branch><vatNumber>094019245"
                             "</vatNumber></issuer><invoiceHeader><invoiceType>11.1</invoiceType></invoiceHeader>"
                             "<invoiceSummary><totalGrossValue>1.00</totalGrossValue></invoiceSummary></invoice>"
                             "</InvoicesDoc>");
      Prop(rid, "invoiceHeader/invoiceType", "11.1");
    }
  }
  void StartProcessor() {
    const std::string where = root->Path() + "/processor";
    const std::string desktopRoot = root->Path();
    const int station = ProcessorStation();
    Settings(where, station);
    ::setenv("QUENBROOK_ROOT", where.c_str(), 1);
    ::setenv("QB_SENDER_LOG", (root->Path() + "/processor-sender.log").c_str(), 1);
    ::setenv("QB_SENDER_DELAY_MS", "150", 1);
    platform::SpawnRequest request;
    request.argv = {std::string(QB_BINARY_DIR) + "/processor/brindle"};
    request.capture = false;
    processor = std::make_unique<platform::ChildProcess>();
    ASSERT_TRUE(processor->Start(request, nullptr));
    ::setenv("QUENBROOK_ROOT", desktopRoot.c_str(), 1);
  }
  int CloseProcessor() {
    ::setenv("QUENBROOK_ROOT", (root->Path() + "/processor").c_str(), 1);
    platform::WindowMessage message;
    message.message = platform::WM_CLOSE;
    bool posted = false;
    const bool ended = WaitUntil(
        [&] {
          if (!posted) {
            if (const platform::WindowHandle window = platform::FindWindowSocket("Brindle"))
              posted = platform::PostWindowMessage(window, message);
          }
          return processor->CheckEnded();
        },
        30s);
    ::setenv("QUENBROOK_ROOT", root->Path().c_str(), 1);
    return ended ? processor->ExitCode() : -1;
  }
  // The desktop's month send of a company, its sending window's work done in this process.
  void DesktopSends(int agentId, int year, int month) {
    ::setenv("QB_SENDER_LOG", (root->Path() + "/desktop-sender.log").c_str(), 1);
    ::setenv("QB_SENDER_DELAY_MS", "300", 1);
    sSENDMONTH send;
    send.db = db.get();
    send.agentId = agentId;
    send.ostrelDev = agentId == 1 ? 0 : 4;
    send.year = year;
    send.month = month;
    send.show = [&send](int model, const std::vector<int>& rids, const std::string& line, int) {
      SendingThread thread;
      thread.model = model;
      thread.rids = rids;
      thread.commandLine = line;
      if (model == 0) thread.lease = MonthSelection(send);
      ASSERT_TRUE(thread.Resume());
      thread.WaitFor();
    };
    boxAnswer = IDYES;
    DoSendMonth(send);
  }
  std::string SenderLog(const std::string& who) { return ReadWholeFile(root->Path() + "/" + who + "-sender.log"); }
  // How often each document reached its peer: direct ones by their "SENT <rid>" lines, provider ones by the
  // provider's ledger.
  std::map<int, int> Sends() {
    std::map<int, int> sends;
    for (const char* who : {"processor", "desktop"}) {
      std::istringstream lines(SenderLog(who));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("SENT ", 0) == 0) ++sends[std::stoi(line.substr(5))];
    }
    std::istringstream ledger(Control("/control/ledger", false));
    for (std::string kind, id, value; ledger >> kind >> id >> value;)
      if (kind == "SEND" && id.size() > 1) sends[std::stoi(id.substr(1))] += std::stoi(value);
    return sends;
  }

  std::unique_ptr<PeerProcess> provider;
  std::unique_ptr<platform::ChildProcess> processor;
};

TEST_P(SendMonthBesideAProcessor, SendsOnlyWhatItHoldsItself) {
  // Two months of each channel, all queued before the processor's first run, which claims them all.
  AddDocuments(1, 12, "2024-03-05");
  AddDocuments(1, 12, "2024-04-05");
  AddDocuments(2, 8, "2024-04-06");
  Control("/control/fault?path=send&mode=slow&delayMs=400");
  StartProcessor();
  // Once its first command sends, the processor holds every document: the desktop sends the month the
  // command is not on, and the provider's month.
  // The month is copied out: a match points into the log text, which ends with each look.
  std::string month;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = SenderLog("processor");
        std::smatch found;
        if (!std::regex_search(log, found, std::regex("/SUBMISSION=2024(0[34])")) ||
            log.find("SENT ") == std::string::npos)
          return false;
        month = found[1].str();
        return true;
      },
      60s))
      << SenderLog("processor");
  const int other = month == "03" ? 4 : 3;
  DesktopSends(1, 2024, other);
  DesktopSends(2, 2024, 4);
  // Held by the processor: the desktop ran no command of its own.
  EXPECT_EQ(SenderLog("desktop").find("ARGV"), std::string::npos) << SenderLog("desktop");
  int left = 0;
  EXPECT_TRUE(WaitWhileProgressing([&] { return Count("SELECT COUNT(*) FROM ostrel WHERE MARK IS NULL OR MARK=''"); },
                                   60s, 10min, left))
      << left << " documents without a mark";
  EXPECT_EQ(CloseProcessor(), 0);

  // With the processor closed, a new month of each channel is made ready from the list (the desktop holds
  // it): the desktop sends it and lets go of it.
  AddDocuments(1, 5, "2024-05-07");
  AddDocuments(2, 3, "2024-05-08");
  for (int rid = 33; rid <= 40; ++rid) {
    Set(rid, "ISREADY", rid <= 37 ? 7 : 201);
    Set(rid, "CLAIMBY", 7);
    Set(rid, "CLAIMPID", static_cast<int>(::getpid()));
    Set(rid, "CLAIMSTART", ClaimantOf(::getpid()));
  }
  Control("/control/fault?path=send");
  DesktopSends(1, 2024, 5);
  DesktopSends(2, 2024, 5);
  EXPECT_NE(SenderLog("desktop").find("ARGV /AGENTID=1 /RECTYPE=0 /ISREADY=-"), std::string::npos)
      << SenderLog("desktop");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RETVAL=0 AND AGENTID=1 AND DATEPART(month, SUBMISSION)=5"), 5);
  // The provider's marks at once; the command's answers become marks at the next month send.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE LEN(MARK)>0 AND DATEPART(month, SUBMISSION)=5"), 8)
      << DailyLogText(env->DataDir);

  const std::map<int, int> sends = Sends();
  const int documents = Count("SELECT COUNT(*) FROM ostrel");
  int once = 0;
  for (int rid = 1; rid <= documents; ++rid) {
    const auto it = sends.find(rid);
    const int times = it == sends.end() ? 0 : it->second;
    EXPECT_EQ(times, 1) << "RID " << rid << "\n" << SenderLog("desktop");
    once += times == 1;
  }
  EXPECT_EQ(once, 40) << DailyLogText(env->DataDir);
}

// The desktop's month send whose sender command hands the first document over and loses its answer, as when
// the records database stays busy: that one is set aside as sent without an answer, the others the bookkeeper
// made ready stay ready, and the box at the end says which is which. The next send sends the rest, once.
class SendMonthLosingAnAnswer : public SendMonthBesideAProcessor {};

TEST_P(SendMonthLosingAnAnswer, TheOthersStayReadyAndTheSummarySaysWhich) {
  AddDocuments(1, 5, "2024-05-07");
  const std::vector<int> rids = {1, 2, 3, 4, 5};
  for (const int rid : rids) {  // made ready from the list
    Set(rid, "ISREADY", 7);
    Set(rid, "CLAIMBY", 7);
    Set(rid, "CLAIMPID", static_cast<int>(::getpid()));
    Set(rid, "CLAIMSTART", ClaimantOf(::getpid()));
  }
  ::setenv("QB_SENDER_MODE", "lose:1", 1);
  DesktopSends(1, 2024, 5);
  ::unsetenv("QB_SENDER_MODE");
  const std::string log = SenderLog("desktop");
  ASSERT_EQ(Sends(), (std::map<int, int>{{1, 1}})) << log;
  EXPECT_EQ(Get(1, "RETVAL"), std::to_string(kRetvalTriedNoAnswer));
  EXPECT_EQ(Get(1, "RETDATA"), kTriedNoAnswer);
  EXPECT_TRUE(IsNull(1, "ISREADY"));
  for (const int rid : {2, 3, 4, 5}) {
    SCOPED_TRACE(rid);
    EXPECT_EQ(Get(rid, "ISREADY"), "7");
    EXPECT_EQ(Get(rid, "CLAIMPID"), std::to_string(::getpid()));
    EXPECT_TRUE(IsNull(rid, "RETDATA"));
  }
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(),
            "Η αποστολή του μήνα 5/2024 τελείωσε.\r\nΣτάλθηκαν: 0.\r\nΣτάλθηκε χωρίς να ληφθεί απάντηση (εγγραφή 1): "
            "μπορεί να είναι ήδη στην πλατφόρμα και δεν στέλνεται ξανά μόνη της· βρίσκεται στο «Χωρίς "
            "απάντηση».\r\nΔεν στάλθηκαν:\r\nεγγραφές 2, 3, 4, 5: δεν παραδόθηκαν στην πλατφόρμα (η αποστολή "
            "σταμάτησε πριν φτάσει σε αυτήν) και μένουν έτοιμες για την επόμενη αποστολή.")
      << DailyLogText(env->DataDir);

  // The next send sends the four, and the one set aside stays aside.
  boxes.clear();
  DesktopSends(1, 2024, 5);
  EXPECT_EQ(Sends(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}})) << SenderLog("desktop");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RETVAL=0"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NOT NULL"), 0);
  EXPECT_EQ(Get(1, "RETDATA"), kTriedNoAnswer);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Η αποστολή του μήνα 5/2024 τελείωσε.\r\nΣτάλθηκαν: 4.");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SendMonthLosingAnAnswer, ::testing::Combine(kBothBackEnds, ::testing::Values(7)),
                         [](const ::testing::TestParamInfo<std::tuple<eDBBACKEND, int>>& info) {
                           return std::string(std::get<0>(info.param) == eDBBACKEND::File ? "File" : "Server");
                         });

std::string StationCase(const ::testing::TestParamInfo<std::tuple<eDBBACKEND, int>>& info) {
  return std::string(std::get<0>(info.param) == eDBBACKEND::File ? "File" : "Server") +
         (std::get<1>(info.param) == 7 ? "SameStation" : "OtherStation");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SendMonthBesideAProcessor,
                         ::testing::Combine(kBothBackEnds, ::testing::Values(7, 3)), StationCase);

}  // namespace

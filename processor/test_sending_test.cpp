// Test sending (request 101 naming a company with tax_agentid): the document goes to the test service of
// the setting TestPostUrl, through the HTTP client or curl, here the test-service stand-in; without the
// setting it is refused in so many words. And the intake's log lines of a request carry its number.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "data/http_client.h"
#include "data/settings.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "processor/post_ostrel_thread.h"
#include "processor/send_all.h"
#include "processor/tcp_requests.h"
#include "records/etxt_intake.h"
#include "tests/support/intake_db.h"
#include "tests/support/peer_process.h"
#include "transmission/spooler_codec.h"

using namespace std::chrono;

namespace {

constexpr const char* kTestAfm = "094019245";
constexpr const char* kTestSerial = "QBT10000001";

int AnyBox(void*, const std::string&, const std::string&, unsigned) { return 1; }

// A retail receipt of 10.00 net and 2.40 VAT, as a point of sale submits it; the item text holds a quote
// and a backslash, which curl's configuration file must carry unchanged.
std::string TestSubmission(const std::string& key, int daily) {
  return "<invoice><tax_eline><![CDATA[" + std::string(kTestAfm) + ";;" + kTestSerial + ";;20240507101530;" +
         std::to_string(daily) + ";1000;1;173;;" + std::to_string(daily) +
         ";0.00;0.00;10.00;0.00;0.00;0.00;0.00;2.40;0.00;12.40;EUR;SIG\r\n]]></tax_eline><tax_key101>" + key +
         "</tax_key101><tax_agentid>5</tax_agentid></invoice>";
}

class TestSendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMsgBoxHook(AnyBox);
    saved = MyGlobal;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    SetIntakeTodaySource([] { return sys_days(year(2024) / 5 / 10); });
    t.AddAgent(5, kTestAfm, 1, 0, 0, 0, kTestSerial);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC173", "1"}, {"MYDOCID173", "11.1"}, {"MYPAYTYPE173", "3"},
             {"MYCLASSCTG173", "category1_2"}, {"MYCLASSTYPE173", "E3_561_003"}})
      t.AddProfileRow(1, name, value);
    MyGlobal.EmulationRet = 0;
    MyGlobal.TcpOnlineProc = true;
    MyGlobal.CurlExePath = "curl";
  }
  void TearDown() override {
    // A post thread still running must end before the database goes.
    std::this_thread::sleep_for(milliseconds(200));
    SetIntakeTodaySource(nullptr);
    MyGlobal = saved;
    SetMsgBoxHook(nullptr);
  }

  int Submit(long requestId, const std::string& payload, std::string& answer) {
    return RunTc101(requestId, payload, answer);
  }

  IntakeDb t;
  cMYGLOBAL saved;
};

}  // namespace

TEST_F(TestSendingTest, WithoutATestServiceTheRequestIsRefusedAndNothingIsPosted) {
  MyGlobal.TestPostUrl.clear();
  std::string answer;
  EXPECT_EQ(Submit(11, TestSubmission("T-0", 1), answer), spooler::kStatusNoTestTarget);
  EXPECT_EQ(answer, "Test sending is not set up: the setting TestPostUrl is empty");
  // Marked as a test document: it never goes to the platform for real.
  EXPECT_EQ(t.Scalar("SELECT TESTDOC FROM ostrel WHERE KEY101='T-0'"), "1");
  EXPECT_EQ(t.Scalar("SELECT COALESCE(RETDATA, 'none') FROM ostrel WHERE KEY101='T-0'"), "none");
}

// The same document through the HTTP client and through curl: the stand-in's mark comes back in the
// answer, the headers and the body arrive as sent.
TEST_F(TestSendingTest, TestServiceMarksTheDocumentThroughEitherTransport) {
  PeerProcess service("test_post_peer", {});
  ASSERT_GT(service.Port(), 0) << service.Output();
  const std::string base = "http://127.0.0.1:" + std::to_string(service.Port());
  MyGlobal.TestPostUrl = base + "/ostrel/demopost.php";
  int daily = 0;
  for (const bool curl : {false, true}) {
    SCOPED_TRACE(curl ? "curl" : "HTTP client");
    MyGlobal.ProvUseCurl = curl;
    const std::string key = curl ? "T-curl" : "T-http";
    std::string answer;
    ++daily;
    EXPECT_EQ(Submit(20 + daily, TestSubmission(key, daily), answer), spooler::kStatusOk) << t.LogText();
    const std::string mark = t.Scalar("SELECT MARK FROM ostrel WHERE KEY101='" + key + "'");
    EXPECT_EQ(mark.size(), 15u);
    EXPECT_EQ(answer.substr(0, 5 + mark.size()), "MARK:" + mark);

    iCINTERNET net;
    ASSERT_TRUE(net.OpenUrl(base + "/control/last"));
    std::string seen;
    net.ReadData(&seen);
    EXPECT_NE(seen.find("APIKey: Z9876"), std::string::npos) << seen;
    EXPECT_NE(seen.find("accept: application/xml"), std::string::npos) << seen;
    EXPECT_NE(seen.find("<invoiceType>11.1</invoiceType>"), std::string::npos) << seen;
  }
}

// What the test service refuses stays unmarked, with its answer.
TEST_F(TestSendingTest, RefusedByTheTestServiceIsAnsweredAsAnError) {
  PeerProcess service("test_post_peer", {});
  ASSERT_GT(service.Port(), 0) << service.Output();
  const std::string base = "http://127.0.0.1:" + std::to_string(service.Port());
  MyGlobal.TestPostUrl = base + "/ostrel/demopost.php";
  // A document the system takes, refused for what only the platform knows.
  iCINTERNET net;
  ASSERT_TRUE(net.OpenUrl(base + "/control/refuse"));
  std::string answer;
  EXPECT_EQ(Submit(30, TestSubmission("T-refused", 3), answer), spooler::kStatusSendError);
  // The client is told why.
  EXPECT_EQ(answer.rfind("Error while sending to Ostrel: ", 0), 0u) << answer;
  EXPECT_GT(answer.size(), std::string("Error while sending to Ostrel: ").size());
  EXPECT_EQ(t.Scalar("SELECT COALESCE(MARK, 'none') FROM ostrel WHERE KEY101='T-refused'"), "none");
  EXPECT_NE(t.Scalar("SELECT RETDATA FROM ostrel WHERE KEY101='T-refused'").find("ValidationError"), std::string::npos);
}

// A test document never reaches the platform for real: not after a failed test post nor without a test
// service, when a later process has taken the claim back and the send-all run takes TCP documents (20
// minutes after their creation); nor through a repeated request that does not ask for a test.
TEST_F(TestSendingTest, ATestDocumentIsNeverSentForReal) {
  const std::string senderLog = t.Root().Path() + "/sender.log";
  const cDBCONNECTION savedDb = Env().RecordsDb;
  const int savedStation = Env().StationId;
  Env().RecordsDb = t.Connection();
  Env().StationId = 7;
  MyGlobal.OstrelCmd = std::string(QB_PEERS_DIR) + "/sender_cmd";
  ::setenv("QB_SENDER_DB", t.Connection().text.c_str(), 1);
  ::setenv("QB_SENDER_LOG", senderLog.c_str(), 1);
  // The company could be sent for through the sender command.
  t.Exec("UPDATE myagent SET MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw'");
  struct Case {
    const char* name;
    const char* url;  // the test service; "" none
  } cases[] = {{"unreachable test service", "http://127.0.0.1:1/ostrel/demopost.php"}, {"no test service", ""}};
  int daily = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyGlobal.TestPostUrl = c.url;
    const std::string key = std::string("T-") + std::to_string(++daily);
    std::string answer;
    EXPECT_NE(Submit(40 + daily, TestSubmission(key, daily), answer), spooler::kStatusOk);
    const std::string where = " FROM ostrel WHERE KEY101='" + key + "'";
    EXPECT_EQ(t.Scalar("SELECT TESTDOC" + where), "1");
    // A restart later: the claim is of a process that has ended, and the document is 21 minutes old.
    t.Exec("UPDATE ostrel SET CLAIMPID=NULL, CLAIMSTART=NULL, CREDAYTIME=DATEADD(MINUTE, -21, GETDATE()), "
           "CREUTC=DATEADD(MINUTE, -21, GETUTCDATE()) WHERE KEY101='" + key + "'");
    TSendAllThread run;
    ASSERT_TRUE(run.Resume());
    run.WaitFor();
    EXPECT_TRUE(t.Scalar("SELECT ISREADY" + where).empty()) << t.LogText();
    // The same document again, not as a test: it is refused, not sent.
    std::string plain = TestSubmission(key, daily);
    plain.erase(plain.find("<tax_agentid>"), std::string("<tax_agentid>5</tax_agentid>").size());
    EXPECT_EQ(Submit(50 + daily, plain, answer), spooler::kStatusSendError);
    EXPECT_NE(answer.find("test document"), std::string::npos) << answer;
    EXPECT_EQ(t.Scalar("SELECT COALESCE(MARK, 'none')" + where), "none");
  }
  EXPECT_EQ(ReadWholeFile(senderLog).find("SENT"), std::string::npos) << ReadWholeFile(senderLog);
  ::unsetenv("QB_SENDER_DB");
  ::unsetenv("QB_SENDER_LOG");
  Env().RecordsDb = savedDb;
  Env().StationId = savedStation;
}

// curl reads its configuration's quoted texts with escapes: the body's quotes and backslashes are
// escaped, its line ends and runs of blanks become one blank.
TEST(TestPostCurlConfig, OptionLinesAndTheBodyOnOneLine) {
  const std::string cfg = TestPostCurlConfig("/tmp/x.hdr", "<a>\r\n\t<b>5\" \\ M8</b>  </a>");
  EXPECT_EQ(cfg,
            "--insecure\n--silent\n--show-error\n--location\n--post301\n--post302\n-X POST\n"
            "-H \"accept: application/xml\"\n-H \"APIKey: Z9876\"\n-H \"Content-Type: application/xml\"\n"
            "--dump-header \"/tmp/x.hdr\"\n-d \"<a> <b>5\\\" \\\\ M8</b> </a>\"\n");
}

TEST_F(TestSendingTest, IntakeLinesOfARequestCarryItsNumber) {
  MyGlobal.EmulationRet = 1;  // a canned answer: no post
  std::string answer;
  Submit(4711, TestSubmission("T-log", 4), answer);
  Submit(4712, TestSubmission("T-log", 5), answer);
  std::istringstream log(t.LogText());
  std::string line, found;
  while (std::getline(log, line))
    if (line.find("Found RID=") != std::string::npos) found = line;
  EXPECT_EQ(found.substr(0, 5), "4712 ") << t.LogText();
}

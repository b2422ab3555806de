// Whole send-all runs against the stand-ins on either back end, where another writer, a provider fault or
// two devices that number alike meet the run: every document is sent once with its own mark, or refused
// once with its reason; and what the operator reads of each run adds up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "processor/post_ostrel_thread.h"
#include "processor/send_all.h"
#include "records/device_cancel.h"
#include "records/queueing.h"
#include "tests/support/platform_document.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"
#include "transmission/provider_test_peer.h"

namespace {

constexpr int kProviderAgentId = 1;
constexpr int kDirectAgentId = 2;

class SendRunTest : public provider_test::ProviderTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  eDBBACKEND BackEnd() const override { return GetParam(); }

  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped()) return;
    PrepareSendRuns(kDirectAgentId);
    MyGlobal.ProvRetryPause = 0;
    Control("/control/set?polls=0&stableMarks=1&unknownGet=notfound");
  }

  // The properties of a document the platform takes, numbered number (two devices of one company may
  // give the same number).
  static PropertyMap Receipt(int number) {
    PropertyMap props = PlatformReadyReceipt();
    props["invoiceHeader/aa"] = std::to_string(number);
    return props;
  }

  // A document stored as an intake stores it (record and properties in one transaction, no XML yet), on
  // a connection of its own: another station or program that writes beside the send run.
  int Write(int agent, const PropertyMap& props, std::optional<int> origin = std::nullopt) {
    cSQLITE3 writer("writer", conn, true);
    writer.startTrans();
    writer.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION) "
                   "VALUES(:AGENTID, 1, 1, :FHMKEY, GETDATE(), GETDATE())");
    writer.bind(":AGENTID", agent);
    writer.bind(":FHMKEY", "QBX1000" + std::to_string(nextKey++) + "00010001_e.txt");
    writer.stepDo();
    writer.prepare("SELECT @@IDENTITY");
    EXPECT_TRUE(writer.stepQuery());
    const int rid = std::stoi(writer.getColumnTextAt(0));
    writer.finalize();
    for (const auto& [name, value] : props) {
      writer.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (:RID, :PNAME, :PVALUE)");
      writer.bind(":RID", rid);
      writer.bind(":PNAME", name);
      writer.bind(":PVALUE", value);
      writer.stepDo();
    }
    if (origin) {
      writer.prepare("UPDATE ostrel SET TAXORIG=:TAXORIG, CREDAYTIME=DATEADD(MINUTE, -25, GETDATE()) WHERE RID=:RID");
      writer.bind(":TAXORIG", *origin);
      writer.bind(":RID", rid);
      writer.stepDo();
    }
    writer.finalize();
    EXPECT_TRUE(writer.completeTrans());
    return rid;
  }

  void RunSendAll() {
    TSendAllThread run;
    ASSERT_TRUE(run.Resume());
    run.WaitFor();
  }

  std::string Ledger() { return Control("/control/ledger", "", false); }

  // The single-record post of a record claimed for it (request 101), by the company's channel.
  void PostAlone(int rid, int agentId) {
    TSendAllThread reader;
    ASSERT_TRUE(reader.ReadAgents(*db));
    TPostOstrelThread post;
    for (const cMYAGENT& agent : reader.agents)
      if (agent.AgentId == agentId) post.agent = agent;
    ASSERT_EQ(post.agent.AgentId, agentId);
    post.channel = post.agent.OstrelDev;
    post.model = post.channel == kDevProvider ? 2 : 1;
    post.rid = rid;
    Set(rid, "ISREADY", kClaimOnlineTcp);
    // As a request's claim notes the hand-over of a record that goes to the sender command.
    if (post.model == 1) Set(rid, "CLAIMLASTSENT", "1900-01-01 00:00:00");
    ASSERT_TRUE(post.Resume());
    post.WaitFor();
  }
};

}  // namespace

// A writer commits documents after the run has built the XML of what it found and before it claims: they
// are claimed with their XML (built then) or not at all, never sent empty; each is sent once and marked.
TEST_P(SendRunTest, DocumentsCommittedDuringTheRunAreNeverSentEmpty) {
  const int directBefore = Write(kDirectAgentId, Receipt(1));
  const int providerBefore = Write(kProviderAgentId, Receipt(2));
  TSendAllThread run;
  ASSERT_TRUE(run.ReadAgents(*db));
  for (const cMYAGENT& agent : run.agents) MakeAllXmlToSend(*db, agent.AgentId);
  const int direct = Write(kDirectAgentId, Receipt(3));
  const int provider = Write(kProviderAgentId, Receipt(4));
  run.MakeReady(*db);
  for (int rid : run.claimedDirect) EXPECT_FALSE(IsNull(rid, "XMLTOSEND")) << rid;
  for (int rid : run.claimedProvider) EXPECT_FALSE(IsNull(rid, "XMLTOSEND")) << rid;
  run.PostDataPlatform(*db);
  run.PostDataParochos(*db);
  RunSendAll();  // what the first run left is sent by the next

  const std::string sent = ReadWholeFile(senderLog);
  EXPECT_EQ(Occurrences(sent, "REFUSED"), 0) << sent;
  for (int rid : {directBefore, direct}) {
    SCOPED_TRACE(rid);
    EXPECT_EQ(Occurrences(sent, "SENT " + std::to_string(rid) + "\n"), 1) << sent;
    EXPECT_FALSE(Get(rid, "MARK").empty()) << Log();
  }
  const std::string ledger = Ledger();
  for (int rid : {providerBefore, provider}) {
    SCOPED_TRACE(rid);
    EXPECT_FALSE(Get(rid, "MARK").empty()) << Log();
    EXPECT_EQ(Get(rid, "RETVAL"), "0");
  }
  EXPECT_EQ(Occurrences(ledger, "SEND "), 2) << ledger;
  EXPECT_EQ(Occurrences(ledger, " 1\n"), 2) << ledger;
}

// A document submitted for the provider (request 101) whose send met an HTTP 500 before the provider took
// it: the next run asks for it, the provider does not know it ("not found"), and it is sent, once, and
// marked. Later runs neither ask for it nor count anything again.
TEST_P(SendRunTest, AProviderSendThatFailedBeforeTheProviderTookItIsSentByTheNextRun) {
  const int rid = Write(kProviderAgentId, Receipt(5), 2);
  MakeAllXmlToSend(*db, kProviderAgentId);
  Control("/control/fault?path=send&mode=500");
  {
    auto online = Client();  // the single-record post of the request
    EXPECT_FALSE(online->Post(rid));
  }
  EXPECT_EQ(Get(rid, "RETVAL"), "101");
  EXPECT_FALSE(IsNull(rid, "FIRSTSENT"));
  Control("/control/fault?path=send");

  RunSendAll();
  const std::string mark = Get(rid, "MARK");
  ASSERT_FALSE(mark.empty()) << Get(rid, "RETDATA") << Log();
  EXPECT_EQ(Get(rid, "RETVAL"), "0");
  const std::string ledger = Ledger();
  EXPECT_EQ(Occurrences(ledger, "SEND "), 1) << ledger;
  EXPECT_NE(ledger.find(" 1\n"), std::string::npos) << ledger;
  EXPECT_NE(ledger.find(" " + mark + "\n"), std::string::npos) << ledger;
  EXPECT_EQ(Occurrences(Log(), "refused by the provider"), 0) << Log();

  const int gets = provider_test::CountOf(Counts(), "get");
  RunSendAll();
  EXPECT_EQ(provider_test::CountOf(Counts(), "get"), gets);
  EXPECT_EQ(Get(rid, "MARK"), mark);
}

// Two devices of one company number alike: the provider would know both documents by one identifier, and
// the second would carry the first one's mark. The second is refused, naming the first; it is counted
// once. A lost answer of the same record still gives that record its mark.
TEST_P(SendRunTest, TwoDevicesNumberingAlikeNeverShareAMark) {
  const int first = Write(kProviderAgentId, Receipt(7));
  const int second = Write(kProviderAgentId, Receipt(7));
  RunSendAll();
  const std::string mark = Get(first, "MARK");
  ASSERT_FALSE(mark.empty()) << Log();
  EXPECT_TRUE(IsNull(second, "MARK")) << Get(second, "MARK");
  EXPECT_EQ(Get(second, "RETVAL"), "1");
  EXPECT_NE(Get(second, "RETDATA").find("RID=" + std::to_string(first)), std::string::npos) << Get(second, "RETDATA");
  EXPECT_EQ(Occurrences(Ledger(), "SEND "), 1) << Ledger();
  EXPECT_EQ(Occurrences(Log(), "Send run: sent 1, refused 1, still waiting 0"), 1) << Log();

  // The same record again after its answer was lost: asked for first, it takes its own mark.
  const int lost = Write(kProviderAgentId, Receipt(8));
  Control("/control/fault?path=send&mode=drop&n=1");
  RunSendAll();
  Control("/control/fault?path=send");
  RunSendAll();
  EXPECT_FALSE(Get(lost, "MARK").empty()) << Log();
  EXPECT_NE(Ledger().find("MARK 0.11.1.A.8.2024-05-02 " + Get(lost, "MARK") + "\n"), std::string::npos) << Ledger();
  RunSendAll();
  EXPECT_EQ(Get(second, "RETVAL"), "1");
  EXPECT_EQ(Occurrences(Log(), "RID=" + std::to_string(second) + ": refused"), 1) << Log();
}

// Records sent before identifiers were noted on them: the identifier each was sent with (the body kept
// with it, or the one the provider's stored answer names) still keeps a new record that has it from being
// sent and taking that record's mark.
TEST_P(SendRunTest, RecordsSentBeforeIdentifiersWereNotedKeepTheirIdentifiers) {
  MyGlobal.SaveJsonToSend = true;
  const int answered = Write(kProviderAgentId, Receipt(21));
  RunSendAll();
  ASSERT_FALSE(Get(answered, "MARK").empty()) << Log();
  // This one's answer is lost: only the body it was sent as names it.
  const int unanswered = Write(kProviderAgentId, Receipt(22));
  Control("/control/fault?path=send&mode=drop&n=1");
  RunSendAll();
  Control("/control/fault?path=send");
  ASSERT_EQ(Get(unanswered, "RETVAL"), "101") << Log();
  ASSERT_EQ(Get(unanswered, "RETDATA").find("externalSystemId"), std::string::npos) << Get(unanswered, "RETDATA");
  // As an earlier version left them: nothing noted.
  ASSERT_TRUE(db->exec("UPDATE ostrel SET DOCID=NULL"));
  // The answered record's body was not kept either: its answer names it.
  Set(answered, "JSONTOSEND", "");

  const int likeAnswered = Write(kProviderAgentId, Receipt(21));
  const int likeUnanswered = Write(kProviderAgentId, Receipt(22));
  RunSendAll();
  EXPECT_FALSE(Get(unanswered, "MARK").empty()) << Log();
  for (const auto& [earlier, later] : {std::pair{answered, likeAnswered}, std::pair{unanswered, likeUnanswered}}) {
    SCOPED_TRACE(later);
    EXPECT_TRUE(IsNull(later, "MARK")) << Get(later, "MARK");
    EXPECT_EQ(Get(later, "RETVAL"), "1");
    EXPECT_NE(Get(later, "RETDATA").find("RID=" + std::to_string(earlier) + " "), std::string::npos)
        << Get(later, "RETDATA");
  }
  EXPECT_EQ(Occurrences(Ledger(), "SEND "), 2) << Ledger();
}

// What the operator reads: the run's counts are said as it goes (after each sender command), its summary
// counts what it did, a refusal is counted once, and a device's cancelling document (never sent itself)
// does not wait.
TEST_P(SendRunTest, TheRunsCountsAreSaidAsItGoesAndAddUp) {
  const int november = Write(kDirectAgentId, Receipt(11));
  Set(november, "SUBMISSION", "2026-11-10");
  const int december = Write(kDirectAgentId, Receipt(12));
  Set(december, "SUBMISSION", "2026-12-10");
  PropertyMap bad = Receipt(13);
  bad["paymentMethods/paymentMethodDetails.1/type"] = "9";  // carried as it stands, refused by the provider
  const int refused = Write(kProviderAgentId, bad, 2);
  const int cancelling = Write(kDirectAgentId, Receipt(14));
  Set(cancelling, "XFLAG", kXFlagSaleNotFound);

  RunSendAll();
  const std::string first = Log();
  EXPECT_FALSE(Get(november, "MARK").empty()) << first;
  EXPECT_FALSE(Get(december, "MARK").empty()) << first;
  EXPECT_EQ(Get(refused, "RETVAL"), "1") << first;
  // The provider's refusal is counted beside the sender commands: before, between or after them.
  EXPECT_EQ(Occurrences(first, "Send run so far: sent 1, refused "), 1) << first;
  EXPECT_EQ(Occurrences(first, "Send run so far: sent 2, refused "), 1) << first;
  EXPECT_EQ(Occurrences(first, "Send run: sent 2, refused 1, still waiting 0"), 1) << first;

  RunSendAll();
  RunSendAll();
  const std::string later = Log();
  EXPECT_EQ(Occurrences(later, "Send run: sent 0, refused 0, still waiting 0"), 2) << later;
  EXPECT_EQ(Occurrences(later, "RID=" + std::to_string(refused) + ": refused by the provider"), 1) << later;
}

// Documents posted one at a time (request 101) beside the runs are no run's own work: the next run says
// what they sent and refused, once, beside its own counts, so that the lines add up to what was sent.
TEST_P(SendRunTest, SingleRecordPostsAreSaidBesideTheNextRunsCounts) {
  TSendAllThread::SingleRecordTally().sent = 0;  // what other tests of this process posted
  TSendAllThread::SingleRecordTally().refused = 0;
  const int direct = Write(kDirectAgentId, Receipt(31), 1);
  const int provider = Write(kProviderAgentId, Receipt(32), 2);
  PropertyMap bad = Receipt(33);
  bad["paymentMethods/paymentMethodDetails.1/type"] = "9";  // carried as it stands, refused by the provider
  const int refused = Write(kProviderAgentId, bad, 2);
  for (int agent : {kDirectAgentId, kProviderAgentId}) MakeAllXmlToSend(*db, agent);
  ASSERT_NO_FATAL_FAILURE(PostAlone(direct, kDirectAgentId));
  ASSERT_NO_FATAL_FAILURE(PostAlone(provider, kProviderAgentId));
  ASSERT_NO_FATAL_FAILURE(PostAlone(refused, kProviderAgentId));
  EXPECT_FALSE(Get(direct, "MARK").empty()) << Log();
  EXPECT_FALSE(Get(provider, "MARK").empty()) << Log();
  EXPECT_EQ(Get(refused, "RETVAL"), "1") << Log();
  const int later = Write(kProviderAgentId, Receipt(34));

  RunSendAll();
  RunSendAll();
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Single-record posts since the last send run: sent 2, refused 1"), 1) << log;
  EXPECT_EQ(Occurrences(log, "Single-record posts since"), 1) << log;
  EXPECT_EQ(Occurrences(log, "Send run: sent 1, refused 0, still waiting 0"), 1) << log;
  EXPECT_EQ(Occurrences(log, "Sent: RID="), 3) << log;
  EXPECT_FALSE(Get(later, "MARK").empty());
}

// A try that failed in passing is tried again MyServRepeatSend minutes later, within its own channel: a
// provider company that also holds platform credentials (for its cancellations) never has a provider
// document sent to the platform directly; a direct document goes to the sender command again.
TEST_P(SendRunTest, APassingFailureIsTriedAgainWithinItsOwnChannel) {
  ASSERT_TRUE(db->exec("UPDATE myagent SET MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw' WHERE AGENTID=" +
                       std::to_string(kProviderAgentId)));
  // The provider takes the document in and then answers that a technical error stopped it.
  Control("/control/set?polls=1");
  Queue("get", 200, "{\"status\":2,\"externalSystemId\":\"0.11.1.A.51.2024-05-02\",\"signing\":null,"
                    "\"errorCode\":\"TE01\",\"errorMessage\":\"A technical error occurred, please try again\"}");
  const int provider = Write(kProviderAgentId, Receipt(51));
  RunSendAll();
  ASSERT_EQ(Get(provider, "RETVAL"), "1") << Log();
  ASSERT_NE(Get(provider, "RETDATA").find("technical error"), std::string::npos) << Get(provider, "RETDATA");
  // The platform did not answer the direct one.
  const int direct = Write(kDirectAgentId, Receipt(52));
  MakeAllXmlToSend(*db, kDirectAgentId);
  Set(direct, "RETVAL", 101);
  Set(direct, "RETDATA", "A task was canceled.");
  Control("/control/set?polls=0");
  ASSERT_TRUE(db->exec("UPDATE ostrel SET LASTSENT=DATEADD(MINUTE, -200, GETDATE()) WHERE RID IN (" +
                       std::to_string(provider) + ", " + std::to_string(direct) + ")"));

  RunSendAll();
  const std::string sent = ReadWholeFile(senderLog);
  EXPECT_EQ(Occurrences(sent, "SENT " + std::to_string(provider) + "\n"), 0) << sent;
  EXPECT_EQ(Occurrences(sent, "/AGENTID=" + std::to_string(kProviderAgentId) + " "), 0) << sent;
  EXPECT_EQ(Occurrences(sent, "SENT " + std::to_string(direct) + "\n"), 1) << sent;
  EXPECT_FALSE(Get(direct, "MARK").empty()) << Log();
  const std::string mark = Get(provider, "MARK");
  EXPECT_FALSE(mark.empty()) << Get(provider, "RETDATA") << Log();
  // The provider held the document: asked first, it is not sent to it a second time either.
  EXPECT_NE(Ledger().find("MARK 0.11.1.A.51.2024-05-02 " + mark + "\n"), std::string::npos) << Ledger();
  EXPECT_EQ(Occurrences(Ledger(), "SEND 0.11.1.A.51.2024-05-02 1\n"), 1) << Ledger();
}

// The provider refused a document; its corrected copy comes as a new record with the same series and
// number. The refused one is not held by the provider, so the copy is sent and marked; a record the
// provider holds (marked) still keeps its identifier from a later one.
TEST_P(SendRunTest, ACorrectedCopyOfADocumentTheProviderRefusedIsSent) {
  PropertyMap bad = Receipt(61);
  bad["paymentMethods/paymentMethodDetails.1/type"] = "9";  // carried as it stands, refused by the provider
  const int refused = Write(kProviderAgentId, bad);
  RunSendAll();
  ASSERT_EQ(Get(refused, "RETVAL"), "1") << Log();
  ASSERT_FALSE(Get(refused, "PERRCODE").empty()) << Get(refused, "RETDATA");

  const int copy = Write(kProviderAgentId, Receipt(61));
  RunSendAll();
  const std::string mark = Get(copy, "MARK");
  EXPECT_FALSE(mark.empty()) << Get(copy, "RETDATA") << Log();
  EXPECT_EQ(Get(copy, "RETVAL"), "0");
  EXPECT_NE(Ledger().find("MARK 0.11.1.A.61.2024-05-02 " + mark + "\n"), std::string::npos) << Ledger();
  EXPECT_TRUE(IsNull(refused, "MARK"));

  const int later = Write(kProviderAgentId, Receipt(61));
  RunSendAll();
  EXPECT_TRUE(IsNull(later, "MARK")) << Get(later, "MARK");
  EXPECT_NE(Get(later, "RETDATA").find("RID=" + std::to_string(copy) + " "), std::string::npos) << Get(later, "RETDATA");
  EXPECT_EQ(Occurrences(Ledger(), "SEND 0.11.1.A.61.2024-05-02 1\n"), 1) << Ledger();
}

// Two companies (two VAT numbers) send through one provider account, and their documents number alike:
// each document is sent and gets a mark of its own, and each company's later document with that number is
// still kept from taking the mark of the company's first.
TEST_P(SendRunTest, TwoCompaniesOnOneProviderAccountNeverShareAMark) {
  constexpr int kSecondProviderAgentId = 3;
  AddCompany(kSecondProviderAgentId, kDevProvider);
  ASSERT_TRUE(db->exec("UPDATE myagent SET MYPROVID='" + std::string(provider_test::kEmail) + "', MYPROVSUBK='" +
                       provider_test::kKey + "', MYPASSWD='" + provider_test::kPassword + "' WHERE AGENTID=" +
                       std::to_string(kSecondProviderAgentId)));
  PropertyMap second = Receipt(71);
  second["issuer/vatNumber"] = "123456783";
  const int first = Write(kProviderAgentId, Receipt(71));
  const int other = Write(kSecondProviderAgentId, second);
  RunSendAll();
  const std::string firstMark = Get(first, "MARK"), otherMark = Get(other, "MARK");
  ASSERT_FALSE(firstMark.empty()) << Get(first, "RETDATA") << Log();
  ASSERT_FALSE(otherMark.empty()) << Get(other, "RETDATA") << Log();
  EXPECT_NE(firstMark, otherMark);
  const std::string ledger = Ledger();
  EXPECT_EQ(Occurrences(ledger, "SEND "), 2) << ledger;
  EXPECT_EQ(Occurrences(ledger, " 1\n"), 2) << ledger;

  const int again = Write(kSecondProviderAgentId, second);
  RunSendAll();
  EXPECT_TRUE(IsNull(again, "MARK")) << Get(again, "MARK");
  EXPECT_NE(Get(again, "RETDATA").find("RID=" + std::to_string(other) + " "), std::string::npos) << Get(again, "RETDATA");
  EXPECT_EQ(Occurrences(Ledger(), "SEND "), 2) << Ledger();
}

// A document sent before the companies of its provider login were more than one keeps its plain identifier;
// a later record of the same document goes out under the identifier that carries the issuer's VAT number.
// The provider would take that for a new document: the later record is refused, naming the first.
TEST_P(SendRunTest, ADocumentSentUnderItsPlainIdentifierIsNotSentAgainUnderTheIssuersOne) {
  const int earlier = Write(kProviderAgentId, Receipt(74));
  RunSendAll();
  ASSERT_FALSE(Get(earlier, "MARK").empty()) << Get(earlier, "RETDATA") << Log();
  const std::string plain = Get(earlier, "DOCID");
  ASSERT_FALSE(plain.empty());
  constexpr int kSecondProviderAgentId = 3;
  AddCompany(kSecondProviderAgentId, kDevProvider);
  ASSERT_TRUE(db->exec("UPDATE myagent SET MYPROVID='" + std::string(provider_test::kEmail) + "', MYPROVSUBK='" +
                       provider_test::kKey + "', MYPASSWD='" + provider_test::kPassword + "' WHERE AGENTID=" +
                       std::to_string(kSecondProviderAgentId)));
  const int later = Write(kProviderAgentId, Receipt(74));
  RunSendAll();
  EXPECT_NE(Get(later, "DOCID"), plain);
  EXPECT_TRUE(IsNull(later, "MARK")) << Get(later, "MARK");
  EXPECT_EQ(Get(later, "RETVAL"), "1");
  EXPECT_NE(Get(later, "RETDATA").find("RID=" + std::to_string(earlier) + " "), std::string::npos)
      << Get(later, "RETDATA");
  EXPECT_EQ(Occurrences(Ledger(), "SEND "), 1) << Ledger();
}

// A document submitted for the provider a moment ago (request 101) met an HTTP 500 on its send: the
// provider does not hold it. It waits for its retry pause only, not for the twenty minutes that keep fresh
// requests for the online path, and the provider is asked about it once per pause, not on every run.
TEST_P(SendRunTest, AFreshProviderRequestThatMetA500IsSentByTheFirstRunAfterItsPause) {
  const int rid = Write(kProviderAgentId, Receipt(81), 2);
  ASSERT_TRUE(db->exec("UPDATE ostrel SET CREDAYTIME=GETDATE() WHERE RID=" + std::to_string(rid)));
  MakeAllXmlToSend(*db, kProviderAgentId);
  Control("/control/fault?path=send&mode=500");
  {
    auto online = Client();
    EXPECT_FALSE(online->Post(rid));
  }
  ASSERT_EQ(Get(rid, "RETVAL"), "101");
  Control("/control/fault?path=send");

  // Within the pause: neither sent nor asked for, however many runs.
  MyGlobal.ProvRetryPause = 3600;
  const int gets = provider_test::CountOf(Counts(), "get");
  RunSendAll();
  RunSendAll();
  EXPECT_EQ(provider_test::CountOf(Counts(), "get"), gets) << Counts();
  EXPECT_TRUE(IsNull(rid, "MARK"));

  // The pause is over: the next run asks once, hears that the provider does not hold it, and sends it.
  MyGlobal.ProvRetryPause = 0;
  RunSendAll();
  const std::string mark = Get(rid, "MARK");
  ASSERT_FALSE(mark.empty()) << Get(rid, "RETDATA") << Log();
  EXPECT_EQ(provider_test::CountOf(Counts(), "get"), gets + 1) << Counts();
  EXPECT_EQ(Occurrences(Ledger(), "SEND 0.11.1.A.81.2024-05-02 1\n"), 1) << Ledger();
}

// A close while the provider has not finished a document: the run stops polling, keeps the document as
// still in progress (it is asked for later, not sent again) and says its counts before it ends.
TEST_P(SendRunTest, ACloseDoesNotWaitForTheProvidersPolls) {
  Control("/control/set?polls=-1");
  const int rid = Write(kProviderAgentId, Receipt(91));
  TSendAllThread run;
  ASSERT_TRUE(run.Resume());
  EXPECT_TRUE(WaitUntil([&] { return provider_test::CountOf(Counts(), "get") >= 1; }, std::chrono::seconds(60)))
      << Log();
  run.Terminate();
  run.WaitFor();
  EXPECT_LT(provider_test::CountOf(Counts(), "get"), cPAROCHOS::kMaxPolls) << Counts();
  EXPECT_EQ(Get(rid, "RETDATA"), "In progress timeout");
  EXPECT_EQ(Get(rid, "PSTATUS"), "0");
  EXPECT_TRUE(IsNull(rid, "ISREADY"));
  EXPECT_EQ(Occurrences(Log(), "Send run: sent 0, refused 0, ended by the close request"), 1) << Log();
  EXPECT_EQ(Occurrences(Ledger(), "SEND "), 1) << Ledger();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SendRunTest, kBothBackEnds, BackEndName);

// Documents the platform refuses, end to end through whole send-all runs: one company sends directly
// through the sender command stand-in, the other through the provider stand-in; both stand-ins answer a
// refused document without a mark. The refused record keeps the answer that says why, carries no mark,
// waits for nothing and is not sent again by later runs; the documents sent beside it are marked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "processor/send_all.h"
#include "tests/support/temp_root.h"
#include "tests/support/platform_document.h"
#include "transmission/provider_test_peer.h"

namespace {

constexpr int kProviderCompany = 1;
constexpr int kDirectCompany = 2;

class RefusedDocumentsTest : public provider_test::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped()) return;
    PrepareSendRuns(kDirectCompany);
  }

  // A document waiting to be sent; a refused one pays by a type the platform does not know, which the
  // provider's document carries as it stands.
  int Document(int agent, bool refused) {
    const int rid = AddRecord(agent, 1);
    PropertyMap props = PlatformReadyReceipt();
    props["invoiceHeader/aa"] = std::to_string(rid);
    if (refused) {
      props["paymentMethods/paymentMethodDetails.1/type"] = "9";
    }
    for (const auto& [name, value] : props) Prop(rid, name, value);
    return rid;
  }

  void RunSendAll() {
    TSendAllThread run;
    ASSERT_TRUE(run.Resume());
    run.WaitFor();
  }

  // What a refused record shows: the stand-in's answer with its reason, no mark, no claim.
  void ExpectRefused(int rid, const std::string& reason) {
    EXPECT_TRUE(IsNull(rid, "MARK"));
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
    EXPECT_EQ(Get(rid, "RETVAL"), "1");
    EXPECT_NE(Get(rid, "RETDATA").find(reason), std::string::npos) << Get(rid, "RETDATA");
  }
};

}  // namespace

TEST_F(RefusedDocumentsTest, AnswerWithoutMarkIsKeptAndNotSentAgain) {
  const int directGood = Document(kDirectCompany, false);
  const int directRefused = Document(kDirectCompany, true);
  const int providerGood = Document(kProviderCompany, false);
  const int providerRefused = Document(kProviderCompany, true);
  RunSendAll();

  EXPECT_FALSE(Get(directGood, "MARK").empty()) << Log();
  EXPECT_FALSE(Get(providerGood, "MARK").empty()) << Log();
  ExpectRefused(directRefused, "Payment method 1: type 9 is not in the platform's list");
  ExpectRefused(providerRefused, "Payment method 1: type 9 is not in the platform's list");
  EXPECT_EQ(Get(providerRefused, "PSTATUS"), "2");
  const std::string directAnswer = Get(directRefused, "RETDATA");
  const std::string providerAnswer = Get(providerRefused, "RETDATA");

  // Later runs send what is new, and leave the refused records as they are.
  const int directLater = Document(kDirectCompany, false);
  const int providerLater = Document(kProviderCompany, false);
  RunSendAll();
  RunSendAll();
  EXPECT_FALSE(Get(directLater, "MARK").empty()) << Log();
  EXPECT_FALSE(Get(providerLater, "MARK").empty()) << Log();
  ExpectRefused(directRefused, "Payment method 1");
  ExpectRefused(providerRefused, "Payment method 1");
  EXPECT_EQ(Get(directRefused, "RETDATA"), directAnswer);
  EXPECT_EQ(Get(providerRefused, "RETDATA"), providerAnswer);
  const std::string sent = ReadWholeFile(senderLog);
  EXPECT_EQ(Occurrences(sent, "SENT " + std::to_string(directRefused) + "\n"), 1) << sent;
  EXPECT_EQ(Occurrences(sent, "REFUSED " + std::to_string(directRefused) + "\n"), 1) << sent;
  EXPECT_EQ(provider_test::CountOf(Counts(), "send"), 3);
}

// What the daily log tells the operator: each document sent with its record, key, channel and mark, each
// refusal with its reason on either channel, and one summary line per run; a refusal is said once.
TEST_F(RefusedDocumentsTest, TheDailyLogSaysWhatWasSentAndRefusedAndWhy) {
  const int directGood = Document(kDirectCompany, false);
  const int directRefused = Document(kDirectCompany, true);
  const int providerGood = Document(kProviderCompany, false);
  const int providerRefused = Document(kProviderCompany, true);
  RunSendAll();
  const std::string first = Log();
  struct Line {
    int rid;
    std::string text;
  } expected[] = {
      {directGood, "Sent: RID=" + std::to_string(directGood) + ", key " + Get(directGood, "FHMKEY") + ", platform, MARK " +
                       Get(directGood, "MARK")},
      {providerGood, "Sent: RID=" + std::to_string(providerGood) + ", key " + Get(providerGood, "FHMKEY") +
                         ", provider, MARK " + Get(providerGood, "MARK")},
      {directRefused, "Εγγραφή " + std::to_string(directRefused) + ": refused by the platform (ValidationError): "},
      {providerRefused, "RID=" + std::to_string(providerRefused) + ": refused by the provider ("},
  };
  for (const Line& line : expected) {
    SCOPED_TRACE(line.rid);
    EXPECT_FALSE(Get(line.rid, "FHMKEY").empty());
    EXPECT_EQ(Occurrences(first, line.text), 1) << first;
  }
  // The reasons, as the stand-ins gave them.
  const auto platformLine = first.find(expected[2].text);
  EXPECT_NE(first.substr(platformLine, first.find('\n', platformLine) - platformLine).find("Payment method 1"),
            std::string::npos)
      << first;
  const auto providerLine = first.find(expected[3].text);
  EXPECT_NE(first.substr(providerLine, first.find('\n', providerLine) - providerLine).find("type 9"),
            std::string::npos)
      << first;
  EXPECT_EQ(Occurrences(first, "Send run: sent 2, refused 2, still waiting 0"), 1) << first;

  RunSendAll();
  const std::string later = Log();
  EXPECT_EQ(Occurrences(later, "Send run: "), 2) << later;
  EXPECT_EQ(Occurrences(later, "Send run: sent 0, refused 0, still waiting 0"), 1) << later;
  for (const Line& line : expected) EXPECT_EQ(Occurrences(later, line.text), 1) << line.rid;
}

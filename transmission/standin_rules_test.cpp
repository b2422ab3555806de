// The stand-ins judge documents as the platform would: one table of documents, each built from its
// properties by the platform XML builder, sent through the sender command stand-in (which reads the XML)
// and through the provider client to the provider stand-in (which reads the JSON made from that XML).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "records/answers.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/platform_document.h"
#include "transmission/provider_test_peer.h"

namespace {

using provider_test::ProviderTest;

std::string Xml(const PropertyMap& props) {
  std::ostringstream out;
  EXPECT_TRUE(BuildRecordXml(1, props, out));
  return out.str();
}

// A change of the good receipt: a property set to a value, or removed (none).
using tCHANGES = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct sRULECASE {
  const char* what;
  tCHANGES changes;
  int senderCode;    // the breach the sender stand-in answers; 0: marked
  int providerCode;  // the same for the provider stand-in
};

const sRULECASE kRuleCases[] = {
    {"a document the platform takes", {}, 0, 0},
    {"no payment method",
     {{"paymentMethods/paymentMethodDetails.1/type", std::nullopt},
      {"paymentMethods/paymentMethodDetails.1/amount", std::nullopt}},
     doc_rules::kCodeNoPayment, doc_rules::kCodeNoPayment},
    // What a profile without a payment type makes; the provider's JSON leaves a payment of 0 out.
    {"payment type 0 without amount",
     {{"paymentMethods/paymentMethodDetails.1/type", "0"}, {"paymentMethods/paymentMethodDetails.1/amount", ""}},
     doc_rules::kCodePaymentType, doc_rules::kCodeNoPayment},
    {"payment without amount", {{"paymentMethods/paymentMethodDetails.1/amount", ""}}, doc_rules::kCodePaymentAmount,
     doc_rules::kCodeNoPayment},
    {"payment type not in the list", {{"paymentMethods/paymentMethodDetails.1/type", "9"}},
     doc_rules::kCodePaymentType, doc_rules::kCodePaymentType},
    {"line without VAT and without exemption category", {{"invoiceDetails.2/vatExemptionCategory", std::nullopt}},
     doc_rules::kCodeVatExemption, doc_rules::kCodeVatExemption},
    {"VAT category not in the list", {{"invoiceDetails.1/vatCategory", "11"}}, doc_rules::kCodeVatCategory,
     doc_rules::kCodeVatCategory},
    {"invoice type not in the list", {{"invoiceHeader/invoiceType", "11.9"}}, doc_rules::kCodeInvoiceType,
     doc_rules::kCodeInvoiceType},
    {"classification type not in the list",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_999"}}, doc_rules::kCodeClassification,
     doc_rules::kCodeClassification},
    {"classification category not in the list",
     {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category9_9"}},
     doc_rules::kCodeClassification, doc_rules::kCodeClassification},
    {"gross total that does not add up", {{"invoiceSummary/totalGrossValue", "17.50"}}, doc_rules::kCodeTotals,
     doc_rules::kCodeTotals},
    // The provider's JSON carries the gross total only.
    {"net total that does not add up", {{"invoiceSummary/totalNetValue", "15.10"}}, doc_rules::kCodeTotals, 0},
    {"VAT total that does not add up", {{"invoiceSummary/totalVatAmount", "2.41"}}, doc_rules::kCodeTotals, 0},
};

class StandInRulesTest : public ProviderTest {
 protected:
  // A document record of company 1 holding the XML, claimed as a send would claim it.
  int Stored(const std::string& xml, int claim) {
    const int rid = AddRecord(1, 1);
    Set(rid, "XMLTOSEND", xml);
    Set(rid, "ISREADY", claim);
    return rid;
  }

  // The sender command stand-in sends one record, as the single-record post starts it.
  void SendDirect(int rid) {
    ::setenv("QB_SENDER_DB", conn.text.c_str(), 1);
    const std::string command = "\"" + std::string(QB_PEERS_DIR) + "/sender_cmd\" /RID=" + std::to_string(rid) +
                                " /AGENTID=1 /TIMEOUT=10";
    EXPECT_EQ(std::system(command.c_str()), 0);
    ::unsetenv("QB_SENDER_DB");
  }

  // What the sender stand-in left: a mark (code 0), or the platform's error answer naming the code.
  void ExpectDirectOutcome(int rid, int code) {
    EXPECT_EQ(Get(rid, "RETVAL"), "0");
    const std::string answer = Get(rid, "RETDATA");
    EXPECT_EQ(GetMarkAndUpdate(*db, rid, 1, nullptr, nullptr, answer), code == 0 ? 1 : 0) << answer;
    if (code == 0) {
      EXPECT_FALSE(Get(rid, "MARK").empty());
      return;
    }
    EXPECT_TRUE(IsNull(rid, "MARK"));
    const char* status = code == doc_rules::kCodeSyntax ? "XMLSyntaxError" : "ValidationError";
    EXPECT_NE(answer.find(std::string("<statusCode>") + status + "</statusCode>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<code>" + std::to_string(code) + "</code>"), std::string::npos) << answer;
  }

  // What the provider client stored of the provider stand-in's answer.
  void ExpectProviderOutcome(int rid, int code) {
    if (code == 0) {
      EXPECT_FALSE(Get(rid, "MARK").empty()) << Get(rid, "RETDATA");
      return;
    }
    EXPECT_TRUE(IsNull(rid, "MARK"));
    EXPECT_EQ(Get(rid, "PSTATUS"), "2");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%08d", code);
    EXPECT_EQ(Get(rid, "PERRCODE"), wanted) << Get(rid, "RETDATA");
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
  }
};

}  // namespace

TEST_F(StandInRulesTest, RuleTableOnBothChannels) {
  for (const sRULECASE& c : kRuleCases) {
    SCOPED_TRACE(c.what);
    PropertyMap props = PlatformReadyReceipt();
    for (const auto& [path, value] : c.changes) {
      if (value) props[path] = *value;
      else props.erase(path);
    }
    const int direct = Stored(Xml(props), 7);
    SendDirect(direct);
    ExpectDirectOutcome(direct, c.senderCode);

    props["tax/externalId"] = "rules-" + std::to_string(nextKey);
    const int provided = Stored(Xml(props), 201);
    Client()->Post(provided);
    ExpectProviderOutcome(provided, c.providerCode);
  }
}

// What cannot be read is refused as well: an empty or broken XML by the sender, a JSON without an
// invoice by the provider, and a cancellation that names no mark.
TEST_F(StandInRulesTest, UnreadableDocuments) {
  for (const std::string& xml : {std::string(), std::string("<InvoicesDoc><invoice>")}) {
    const int rid = Stored(xml, 7);
    SendDirect(rid);
    ExpectDirectOutcome(rid, doc_rules::kCodeSyntax);
  }
  const int noInvoice = Stored(Xml({}), 7);  // an empty invoice element
  SendDirect(noInvoice);
  ExpectDirectOutcome(noInvoice, doc_rules::kCodeInvoiceType);

  const int cancel = AddRecord(1, 6);
  Set(cancel, "XMLTOSEND", std::string("<x/>"));
  SendDirect(cancel);
  EXPECT_NE(Get(cancel, "RETDATA").find("<code>" + std::to_string(doc_rules::kCodeCancelMark) + "</code>"),
            std::string::npos);

  const int rid = Stored("<InvoicesDoc/>", 201);
  auto client = Client();
  client->jsonToSend = "{\"externalSystemId\":\"rules-bare\"}";
  client->Post(rid);
  ExpectProviderOutcome(rid, doc_rules::kCodeNoInvoice);
}

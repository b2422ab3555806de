#include "transmission/provider_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "data/http_client.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "platform/child_process.h"
#include "records/answers.h"
#include "records/record_model.h"
#include "tests/support/peer_process.h"
#include "tests/support/records_db.h"
#include "transmission/provider_test_peer.h"
#include "transmission/provider_token.h"
#include "transmission/provider_transport.h"

namespace fs = std::filesystem;

using namespace provider_test;

namespace {

// The columns the outcome table speaks of, NULL written as "<null>".
struct Row {
  std::string retval, retdata, mark, qrurl, pstatus, perrcode, isready;
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace

class ProviderPost : public ProviderTest {
 protected:
  std::string Col(int rid, const std::string& name) { return IsNull(rid, name) ? "<null>" : Get(rid, name); }
  Row ReadRow(int rid) {
    return {Col(rid, "RETVAL"), Col(rid, "RETDATA"),  Col(rid, "MARK"),   Col(rid, "QRURL"),
            Col(rid, "PSTATUS"), Col(rid, "PERRCODE"), Col(rid, "ISREADY")};
  }
};

// Each outcome of a send, with the stored columns as the oracle.
TEST_F(ProviderPost, EachOutcomeIsStoredAsTheTableSays) {
  struct Case {
    const char* name;
    const char* polls;     // the stand-in's status-0 answers before the result
    const char* docId;     // the document's identifier decides the stand-in's result
    const char* queuePath; // a scripted answer for this path ("" none)
    int queueCode;
    const char* queueBody;
    bool result;
    const char* retval;
    const char* retdata;   // exact, or a prefix ending in "*"
    bool marked;
    const char* qrurl;     // "<null>", "<set>"
    const char* pstatus;
    const char* perrcode;
    int gets;              // polls made
  } cases[] = {
      {"mark after polls", "2", "ok", "", 0, "", true, "0", "{\"status\":1,*", true, "<set>", "<null>", "<null>", 3},
      {"mark at once", "0", "ok", "", 0, "", true, "0", "{\"status\":1,*", true, "<set>", "<null>", "<null>", 0},
      {"error code", "1", "error", "", 0, "", false, "1", "{\"signing\":*", false, "<null>", "2", "00010030", 2},
      {"finished without mark", "0", "nomark", "", 0, "", false, "101", "{\"status\":1,*", false, "<set>", "1",
       "<null>", 0},
      {"still in progress", "-1", "ok", "", 0, "", false, "101", "In progress timeout", false, "<null>", "0", "<null>",
       cPAROCHOS::kMaxPolls},
      {"unreadable send answer", "0", "ok", "send", 200, "{\"status\":", false, "101", "{\"status\":", false, "<null>",
       "2", "<null>", 0},
      {"empty send answer", "0", "ok", "send", 200, "", false, "101", "", false, "<null>", "2", "<null>", 0},
      {"send answer without status", "0", "ok", "send", 200, "{\"errorCode\":\"E1\"}", false, "101",
       "{\"errorCode\":\"E1\"}", false, "<null>", "2", "<null>", 0},
      {"unreadable poll answer", "3", "ok", "get", 200, "not json", false, "101", "not json", false, "<null>", "2",
       "<null>", 1},
      {"send refused 401", "0", "ok", "send", 401, "{}", false, "101", "cPAROCHOS::Post: OpenPostUrl(*", false,
       "<null>", "2", "<null>", 0},
      {"send forbidden 403", "0", "ok", "send", 403, "{}", false, "101", "cPAROCHOS::Post: OpenPostUrl(*", false,
       "<null>", "2", "<null>", 0},
      {"send rate-limited 429", "0", "ok", "send", 429, "", false, "101", "cPAROCHOS::Post: OpenPostUrl(*", false,
       "<null>", "2", "<null>", 0},
      {"send server error 500", "0", "ok", "send", 500, "oops", false, "101", "cPAROCHOS::Post: OpenPostUrl(*", false,
       "<null>", "2", "<null>", 0},
      {"poll server error 500", "2", "ok", "get", 500, "oops", false, "101", "cPAROCHOS::Post: OpenPostUrl(*", false,
       "<null>", "2", "<null>", 1},
      // A forged answer: it names no document, its mark carries a second line, its address is a file.
      {"finished answer that cannot be stored", "0", "ok", "send", 200,
       "{\"status\":1,\"signing\":{\"mark\":\"400000000000999\\r\\nURL:https://evil.test\",\"qrCode\":"
       "\"file:///etc/passwd\",\"uid\":\"U1\",\"authenticationCode\":\"A1\"}}",
       false, "101", "{\"status\":1,*", false, "<null>", "1", "<null>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(std::string("/control/set?polls=") + c.polls);
    if (*c.queuePath) Queue(c.queuePath, c.queueCode, c.queueBody);
    const std::string before = Counts();
    const int rid = Claimed(c.docId);
    auto client = Client();
    EXPECT_EQ(client->Post(rid), c.result);
    RefreshMarkData(*db);  // the records' own answer reader leaves every provider outcome as stored
    const Row row = ReadRow(rid);
    EXPECT_EQ(row.retval, c.retval);
    ExpectText(row.retdata, c.retdata);
    EXPECT_EQ(row.mark != "<null>" && !row.mark.empty(), c.marked) << row.mark;
    if (std::string(c.qrurl) == "<set>") EXPECT_NE(row.qrurl, "<null>");
    else EXPECT_EQ(row.qrurl, c.qrurl);
    EXPECT_EQ(row.pstatus, c.pstatus);
    EXPECT_EQ(row.perrcode, c.perrcode);
    EXPECT_EQ(row.isready, "<null>");  // every store ends the claim
    EXPECT_FALSE(IsNull(rid, "FIRSTSENT"));
    EXPECT_EQ(Get(rid, "JSONTOSEND").substr(0, 21), "{\"externalSystemId\":\"");
    // Polls made: the stand-in's get counter moved by this many.
    EXPECT_EQ(CountOf(Counts(), "get") - CountOf(before, "get"), c.gets);
  }
}

TEST_F(ProviderPost, MarkedAnswerCarriesItsSigningData) {
  Control("/control/set?polls=1");
  const int rid = Claimed();
  Set(rid, "PSTATUS", 5);
  ASSERT_TRUE(Client()->Post(rid));
  const std::string mark = Get(rid, "MARK");
  EXPECT_EQ(mark.size(), 15u);
  EXPECT_EQ(Get(rid, "RETUID"), "UID" + mark);
  EXPECT_EQ(Get(rid, "AUTHCODE"), "AUTH" + mark);
  EXPECT_EQ(Get(rid, "QRURL"), "https://qr.test/v?mark=" + mark);
  EXPECT_EQ(Get(rid, "PSTATUS"), "5");  // a mark leaves the provider's status as it was
  // The request carried the bearer token and the version line.
  const std::string sent = Control("/control/last?path=send", "", false);
  EXPECT_NE(sent.find("Authorization: Bearer login-token-1-secret"), std::string::npos) << sent;
  EXPECT_NE(sent.find("X-Version: 3.0"), std::string::npos);
  EXPECT_NE(sent.find("\"name\":\"Δοκιμή\""), std::string::npos) << sent;
  // The answers reader of the records leaves a provider mark alone.
  RefreshMarkData(*db);
  EXPECT_EQ(Get(rid, "MARK"), mark);
  EXPECT_TRUE(boxes.empty());
}

// An answer's fields have the platform's lengths (uid and authentication code 40, error code 64): a longer
// one, forged or broken, is kept as an error answer without a mark, and nothing of it goes into the columns
// that clients are given.
TEST_F(ProviderPost, AnswerFieldsLongerThanThePlatformsAreErrors) {
  struct Case {
    const char* name;
    std::size_t uid, auth, code;  // lengths; a code makes the answer an error answer
    const char* retval;
    bool marked;
    const char* perrcode;  // "<null>" or "<set>"
  } cases[] = {
      {"uid and code at their length", 40, 40, 0, "0", true, "<null>"},
      {"uid one too long", 41, 4, 0, "101", false, "<null>"},
      {"uid of 5000", 5000, 4, 0, "101", false, "<null>"},
      {"authentication code one too long", 4, 41, 0, "101", false, "<null>"},
      {"error code at its length", 0, 0, 64, "1", false, "<set>"},
      {"error code one too long", 0, 0, 65, "101", false, "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rid = Claimed();
    const std::string id = "doc-" + std::to_string(rid);
    const std::string body =
        c.code ? "{\"status\":2,\"externalSystemId\":\"" + id + "\",\"signing\":null,\"errorCode\":\"" +
                     std::string(c.code, '7') + "\"}"
               : "{\"status\":1,\"externalSystemId\":\"" + id + "\",\"signing\":{\"mark\":\"400000000000777\","
                 "\"qrCode\":\"https://qr.test/v\",\"uid\":\"" + std::string(c.uid, 'A') +
                     "\",\"authenticationCode\":\"" + std::string(c.auth, 'B') + "\"}}";
    Queue("send", 200, body);
    Client()->Post(rid);
    const Row row = ReadRow(rid);
    EXPECT_EQ(row.retval, c.retval);
    EXPECT_EQ(!row.mark.empty() && row.mark != "<null>", c.marked) << row.mark;
    EXPECT_EQ(row.perrcode == "<null>" ? "<null>" : "<set>", std::string(c.perrcode)) << row.perrcode;
    EXPECT_LE(Get(rid, "RETUID").size(), kMaxAnswerUid);
    EXPECT_LE(Get(rid, "AUTHCODE").size(), kMaxAnswerAuthCode);
    EXPECT_EQ(row.isready, "<null>");
  }
}

TEST_F(ProviderPost, EmulationMakesNoRequest) {
  struct Case {
    int value;
    const char* retval;
    const char* retdata;
    const char* perrcode;
    const char* qrurl;
  } cases[] = {
      {1, "1", "{\"signing\":*", "00010015", "https://www.corvantis.example/ostrel/errocode"},
      {2, "1", "{\"signing\":*", "00010030", "https://www.corvantis.example/ostrel/errocode?error=00010030"},
      {3, "101", "Emulated error 3", "<null>", "<null>"},
  };
  for (const Case& c : cases) {
    MyGlobal.EmulationRet = c.value;
    const int rid = Claimed();
    EXPECT_FALSE(Client()->Post(rid));
    EXPECT_EQ(ReadRow(rid).retval, c.retval);
    ExpectText(Get(rid, "RETDATA"), c.retdata);
    EXPECT_EQ(ReadRow(rid).perrcode, c.perrcode);
    EXPECT_EQ(ReadRow(rid).qrurl, c.qrurl);
    EXPECT_EQ(ReadRow(rid).pstatus, "2");
  }
  EXPECT_EQ(Counts(), "login=0 refresh=0 send=0 get=0");
}

TEST_F(ProviderPost, NoTokenOrNoDocumentLeavesTheRowAsItWas) {
  const int rid = Claimed();
  auto wrong = Client();
  wrong->password = "wrong-password";
  EXPECT_FALSE(wrong->Post(rid));
  EXPECT_EQ(ReadRow(rid).isready, "201");
  EXPECT_EQ(ReadRow(rid).retval, "<null>");
  EXPECT_NE(Log().find("cPAROCHOS_TOKEN::getToken: OpenPostUrl(" + Base() +
                       "/acct/api/account/loginToSubscription) error 0 status: 401 msg: "),
            std::string::npos);

  // A record whose document cannot be built is not sent.
  Set(rid, "XMLTOSEND", std::nullopt);
  EXPECT_FALSE(Client()->Post(rid));
  EXPECT_EQ(ReadRow(rid).isready, "201");
  EXPECT_EQ(Counts().substr(Counts().find("send=")), "send=0 get=0");
}

// A record whose stored XML cannot make a document is refused once, with the reason, and never posted: no
// later run meets it again.
TEST_F(ProviderPost, UnreadableDocumentIsRefusedOnce) {
  const auto without = [](std::string xml, const std::string& part) {
    const auto at = xml.find(part);
    return at == std::string::npos ? std::string() : xml.erase(at, part.size());
  };
  const std::string good = Get(Claimed(), "XMLTOSEND");
  const struct {
    const char* name;
    std::string xml;
    const char* retdata;
  } cases[] = {
      {"cut short", "<InvoicesDoc><invoice>", "The document's XML cannot be read: *"},
      {"empty", "", "The document's XML cannot be read: it is empty"},
      {"no invoice type", without(good, "<invoiceType>11.1</invoiceType>"),
       "The document's XML cannot be read: it has no invoice type"},
      {"no summary", without(good, good.substr(good.find("<invoiceSummary>"),
                                               good.find("</invoiceSummary>") + 17 - good.find("<invoiceSummary>"))),
       "The document's XML cannot be read: it has no invoiceSummary"},
      // Windows-1253 bytes under the UTF-8 of the document: "Δοκιμή" as the counterpart's name.
      {"not UTF-8", std::string(good).replace(good.find("Δοκιμή"), std::string("Δοκιμή").size(), "\xC4\xEF\xEA\xE9\xEC\xDE"),
       "The document's text is not UTF-8 and cannot be sent as JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rid = Claimed();
    Set(rid, "XMLTOSEND", c.xml);
    EXPECT_FALSE(Client()->Post(rid));
    // Answered, with its reason, and released: no later claim takes a record with an answer.
    const Row row = ReadRow(rid);
    EXPECT_EQ(row.retval, "1");
    ExpectText(row.retdata, c.retdata);
    EXPECT_EQ(row.isready, "<null>");
    EXPECT_EQ(row.mark, "<null>");
  }
  EXPECT_EQ(Counts().substr(Counts().find("send=")), "send=0 get=0");
}

// The provider's document is made from the platform XML by fixed tables. A document those tables would
// read otherwise than the platform does is refused once, with its reason, as the platform refuses it on
// the direct channel; one that differs only in how it writes the platform's names is sent.
TEST_F(ProviderPost, DocumentReadAsThePlatformReadsIt) {
  const auto edited = [](std::string xml, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
      if (from == "<every invoice element>") {
        // Each element of the invoice namespace named with the prefix "inv:" instead of the default.
        xml = std::regex_replace(xml, std::regex("<(/?)([A-Za-z]+[ >/])"), "<$1inv:$2");
        continue;
      }
      const auto at = xml.find(from);
      if (at == std::string::npos) return "missing: " + from;
      xml.replace(at, from.size(), to);
    }
    return xml;
  };
  const std::string ns = "xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\"";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    const char* retdata;  // null: sent and marked
    const char* carried = nullptr;  // the amount the posted line, payment and gross hold
  } cases[] = {
      {"as the system writes it", {}, nullptr},
      {"invoice namespace under a prefix of its own",
       {{ns, "xmlns:inv=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\""}, {"<every invoice element>", ""}},
       nullptr},
      {"invoice namespace under a prefix, one element left in none",
       {{ns, "xmlns:inv=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\""}, {"<every invoice element>", ""},
        {"<inv:series>A</inv:series>", "<series>A</series>"}},
       "The document's XML cannot be read: the element series is of no namespace of the platform ()"},
      {"classifications under another prefix of their namespace",
       {{"xmlns:N1=", "xmlns:icls="}, {"<N1:classificationType>E3_561_003</N1:classificationType>",
                                       "<icls:classificationType>E3_561_003</icls:classificationType>"},
        {"<N1:classificationCategory>category1_2</N1:classificationCategory>",
         "<icls:classificationCategory>category1_2</icls:classificationCategory>"},
        {"<N1:amount>0.81</N1:amount>", "<icls:amount>0.81</icls:amount>"}},
       nullptr},
      {"default namespace of another address", {{ns, "xmlns=\"http://other.test/invoice\""}},
       "The document's XML cannot be read: the element InvoicesDoc is of no namespace of the platform *"},
      {"no default namespace", {{ns, ""}},
       "The document's XML cannot be read: the element InvoicesDoc is of no namespace of the platform ()"},
      {"classification prefix bound to another address",
       {{"https://www.ostrel.gr/Ostrel/incomeClassificaton/v1.0", "https://other.test/income"}},
       "The document's XML cannot be read: the element N1:classificationType is of no namespace *"},
      {"second invoice", {{"</invoice>", "</invoice><invoice><issuer><branch>0</branch></issuer></invoice>"}},
       "The document is not sent as the platform takes it: it holds 2 invoices; the provider's document carries one"},
      {"payment written with a decimal comma", {{"<amount>1.00</amount>", "<amount>1,00</amount>"}},
       "The document is not sent as the platform takes it: Payment 1: amount \"1,00\" is not an amount"},
      {"issuer branch A", {{"<branch>0</branch><country>GR</country><vatNumber>094019245",
                            "<branch>A</branch><country>GR</country><vatNumber>094019245"}},
       "The document is not sent as the platform takes it: issuer: branch \"A\" is not a branch number"},
      {"gross value with a third decimal of 0", {{"<totalGrossValue>1.00<", "<totalGrossValue>1.000<"}}, nullptr},
      // The greatest amounts the platform takes (its fifteen digits, two of them decimals) go out to the cent.
      {"amounts of thirteen whole digits and cents",
       {{"<netValue>0.81</netValue><vatCategory>1</vatCategory><vatAmount>0.19</vatAmount>",
         "<netValue>9999999999998.81</netValue><vatCategory>7</vatCategory><vatAmount>0.00</vatAmount>"
         "<vatExemptionCategory>1</vatExemptionCategory>"},
        {"<N1:amount>0.81</N1:amount>", "<N1:amount>9999999999998.81</N1:amount>"},
        {"<amount>1.00</amount>", "<amount>9999999999998.81</amount>"},
        {"<totalNetValue>0.81</totalNetValue><totalVatAmount>0.19</totalVatAmount>",
         "<totalNetValue>9999999999998.81</totalNetValue><totalVatAmount>0.00</totalVatAmount>"},
        {"<totalGrossValue>1.00<", "<totalGrossValue>9999999999998.81<"}},
       nullptr, "9999999999998.81"},
      {"amounts of fifteen whole digits and cents",
       {{"<netValue>0.81</netValue><vatCategory>1</vatCategory><vatAmount>0.19</vatAmount>",
         "<netValue>999999999999998.81</netValue><vatCategory>7</vatCategory><vatAmount>0.00</vatAmount>"
         "<vatExemptionCategory>1</vatExemptionCategory>"},
        {"<N1:amount>0.81</N1:amount>", "<N1:amount>999999999999998.81</N1:amount>"},
        {"<amount>1.00</amount>", "<amount>999999999999998.81</amount>"},
        {"<totalNetValue>0.81</totalNetValue><totalVatAmount>0.19</totalVatAmount>",
         "<totalNetValue>999999999999998.81</totalNetValue><totalVatAmount>0.00</totalVatAmount>"},
        {"<totalGrossValue>1.00<", "<totalGrossValue>999999999999998.81<"}},
       "The document is not sent as the platform takes it: Line 1: netValue \"999999999999998.81\" is not an amount"},
      {"amount of sixteen whole digits", {{"<amount>1.00</amount>", "<amount>1234567890123456.00</amount>"}},
       "The document is not sent as the platform takes it: Payment 1: amount \"1234567890123456.00\" is not an amount"},
      {"net value with three decimals", {{"<netValue>0.81</netValue>", "<netValue>0.815</netValue>"}},
       "The document is not sent as the platform takes it: Line 1: netValue \"0.815\" is not an amount"},
      {"classification without its amount", {{"<N1:amount>0.81</N1:amount>", ""}},
       "The document is not sent as the platform takes it: Line 1: an income classification without its amount"},
      {"classification short of the net", {{"<N1:amount>0.81</N1:amount>", "<N1:amount>0.80</N1:amount>"}},
       "The document is not sent as the platform takes it: Line 1: income classifications 0.80 differ from the net 0.81"},
      {"summary without its withheld total", {{"<totalWithheldAmount>0.00</totalWithheldAmount>", ""}},
       "The document is not sent as the platform takes it: Summary has no totalWithheldAmount"},
      {"withheld amount", {{"<totalWithheldAmount>0.00<", "<totalWithheldAmount>0.10<"},
                           {"<totalGrossValue>1.00<", "<totalGrossValue>0.90<"}, {"<amount>1.00<", "<amount>0.90<"}},
       "The document is not sent as the platform takes it: Summary: totalWithheldAmount 0.10, which the provider's "
       "document cannot carry*"},
      {"element the platform does not know in the header", {{"</invoiceType>", "</invoiceType><discountCode>X</discountCode>"}},
       "The document is not sent as the platform takes it: Invoice/invoiceHeader: the element discountCode is not the "
       "platform's"},
      {"series, line texts and counterpart papers at the platform's lengths",
       {{"<series>A</series>", "<series>" + Repeat("Σ", 50) + "</series>"},
        {"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><itemCode>" + Repeat("Κ", 50) +
                                           "</itemCode><itemDescr>" + Repeat("Ε", 300) + "</itemDescr>"},
        {"<vatCategory>1</vatCategory>", "<vatCategory>1</vatCategory><lineComments>" + Repeat("Σ", 150) +
                                             "</lineComments>"}},
       nullptr},
      {"series of 51 characters", {{"<series>A</series>", "<series>" + Repeat("Σ", 51) + "</series>"}},
       "The document is not sent as the platform takes it: invoiceHeader: series has 51 characters; the platform "
       "takes up to 50"},
      {"line description of 301 characters",
       {{"<lineNumber>1</lineNumber>", "<lineNumber>1</lineNumber><itemDescr>" + Repeat("Ε", 301) + "</itemDescr>"}},
       "The document is not sent as the platform takes it: Line 1: itemDescr has 301 characters; the platform takes "
       "up to 300"},
      {"line comment of 151 characters",
       {{"<vatCategory>1</vatCategory>", "<vatCategory>1</vatCategory><lineComments>" + Repeat("x", 151) +
                                             "</lineComments>"}},
       "The document is not sent as the platform takes it: Line 1: lineComments has 151 characters; the platform "
       "takes up to 150"},
      {"header written twice", {{"</invoiceHeader>", "</invoiceHeader><invoiceHeader><series>" + std::string(51, 'S') +
                                                         "</series></invoiceHeader>"}},
       "The document is not sent as the platform takes it: Invoice: the element invoiceHeader is written twice"},
  };
  int posted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rid = Claimed();
    const std::string xml = edited(Get(rid, "XMLTOSEND"), c.edits);
    ASSERT_EQ(xml.rfind("missing: ", 0), std::string::npos) << xml;
    Set(rid, "XMLTOSEND", xml);
    const bool sent = Client()->Post(rid);
    const Row row = ReadRow(rid);
    if (c.retdata == nullptr) {
      EXPECT_TRUE(sent);
      EXPECT_EQ(row.retval, "0") << row.retdata;
      EXPECT_EQ(row.mark.size(), 15u) << row.retdata;
      ++posted;
      if (c.carried != nullptr) {
        const std::string body = Control("/control/last?path=send", "", false);
        for (const char* member : {"\"netValue\":", "\"amount\":", "\"totalValue\":"})
          EXPECT_NE(body.find(member + std::string(c.carried)), std::string::npos) << member << body;
      }
      continue;
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(row.retval, "1");
    ExpectText(row.retdata, c.retdata);
    EXPECT_EQ(row.isready, "<null>");
    EXPECT_EQ(row.mark, "<null>");
  }
  EXPECT_EQ(provider_test::CountOf(Counts(), "send"), posted);
}

// A peer that never answers: each request ends at its time-out and the stored failure says why.
TEST_F(ProviderPost, AnAnswerThatNeverComesEndsAtTheTimeOut) {
  SetProviderTimeouts({2000, 500});  // every request but the last is answered at once
  for (const bool curl : {false, true}) {
    SCOPED_TRACE(curl ? "curl" : "http client");
    MyGlobal.ProvUseCurl = curl;
    Control("/control/set?polls=1");
    Queue("get", 200, "", true);
    const int rid = Claimed();
    EXPECT_FALSE(Client()->Post(rid));
    const std::string stored = Get(rid, "RETDATA");
    if (curl) EXPECT_EQ(stored.substr(0, 16), "curl error: curl") << stored;
    else EXPECT_EQ(stored.substr(0, 29), "cPAROCHOS::Post: OpenPostUrl(") << stored;
    EXPECT_NE(stored.find("28"), std::string::npos) << stored;  // curl's time-out code
    EXPECT_EQ(ReadRow(rid).retval, "101");
    EXPECT_EQ(ReadRow(rid).pstatus, "2");
  }
}

TEST_F(ProviderPost, CurlTransportStoresTheSameOutcomes) {
  MyGlobal.ProvUseCurl = true;
  Control("/control/set?polls=1");
  const int ok = Claimed();
  EXPECT_TRUE(Client()->Post(ok));
  EXPECT_EQ(ReadRow(ok).retval, "0");
  EXPECT_EQ(Get(ok, "MARK").size(), 15u);

  Queue("send", 401, "{}");
  const int refused = Claimed();
  EXPECT_FALSE(Client()->Post(refused));
  EXPECT_EQ(Get(refused, "RETDATA"), "cPAROCHOS::Post: URL " + Base() + "/docs/api/send HTTP status 401");
  EXPECT_EQ(ReadRow(refused).retval, "101");

  // Over curl only 200 is success.
  Queue("send", 201, "{\"status\":1}");
  const int created = Claimed();
  EXPECT_FALSE(Client()->Post(created));
  EXPECT_EQ(Get(created, "RETDATA"), "cPAROCHOS::Post: URL " + Base() + "/docs/api/send HTTP status 201");

  MyGlobal.CurlExePath = *root / "no-such-curl";
  const int missing = Claimed();
  EXPECT_FALSE(Client()->Post(missing));
  EXPECT_EQ(Get(missing, "RETDATA").substr(0, 12), "curl error: ");
}

// What the process counts of its requests is what the provider received, by either transport, with why
// each get was asked: the polls after a send, the question before a document tried once is sent again,
// and a run's question about a document.
TEST_F(ProviderPost, TheRequestsCountedAreThoseTheProviderReceived) {
  for (const bool curl : {false, true}) {
    SCOPED_TRACE(curl ? "curl" : "HTTP client");
    MyGlobal.ProvUseCurl = curl;
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    TakeProviderRequestCounts();
    const std::string before = Counts();
    Control("/control/set?polls=2");
    const int polled = Claimed();
    EXPECT_TRUE(Client()->Post(polled));
    // The answer to the send is lost on its way: the document was tried, and is asked for before it goes again.
    Control("/control/fault?path=send&mode=drop&n=1");
    const int lost = Claimed();
    EXPECT_FALSE(Client()->Post(lost));
    Control("/control/fault?path=send");
    EXPECT_TRUE(Client()->Post(lost));
    const int asked = Claimed();
    Set(asked, "JSONTOSEND", std::string("{\"externalSystemId\":\"doc-" + std::to_string(polled) + "\"}"));
    auto client = Client();
    client->useSentJson = true;
    EXPECT_TRUE(client->Get(asked));

    const std::map<std::string, long long> counted = TakeProviderRequestCounts();
    const std::string after = Counts();
    auto count = [&](const std::string& name) { return counted.count(name) ? counted.at(name) : 0LL; };
    for (const char* name : {"login", "send", "get"}) {
      const std::string key = std::string(name) == "login" ? "loginToSubscription" : name;
      EXPECT_EQ(count(key), CountOf(after, name) - CountOf(before, name)) << name << ": " << after;
    }
    EXPECT_EQ(count("send"), 2);
    EXPECT_EQ(count("get/asked first"), 1);
    EXPECT_EQ(count("get/asked"), 1);
    EXPECT_EQ(count("get/poll"), count("get") - 2);
    EXPECT_EQ(ProviderRequestText(counted),
              "get " + std::to_string(count("get")) + " (asked 1, asked first 1, poll " + std::to_string(count("get/poll")) +
                  "), loginToSubscription 1, send 2");
  }
}

TEST_F(ProviderPost, GetAsksOnceAndLeavesMarkedRecordsAlone) {
  // A marked record: no request at all, not even a login.
  const int marked = Claimed();
  Set(marked, "MARK", std::string("400000000000999"));
  Set(marked, "RETDATA", std::string("{\"externalSystemId\":\"doc-x\"}"));
  EXPECT_FALSE(Client()->Get(marked));
  EXPECT_EQ(Counts(), "login=0 refresh=0 send=0 get=0");

  // A document still in progress after the send's polls; the later query reads its sent JSON.
  Control("/control/set?polls=100");
  const int rid = Claimed();
  EXPECT_FALSE(Client()->Post(rid));
  EXPECT_EQ(Get(rid, "RETDATA"), "In progress timeout");
  // Asked by its answer, which holds no JSON: nothing is stored.
  EXPECT_FALSE(Client()->Get(rid));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Could not read JSON!");
  EXPECT_EQ(Get(rid, "RETDATA"), "In progress timeout");
  // Asked by its sent JSON: one request, the mark stored.
  Queue("get", 200,
        "{\"status\":1,\"externalSystemId\":\"doc-" + std::to_string(rid) +
            "\",\"signing\":{\"mark\":\"400000000000777\",\"uid\":\"U\",\"authenticationCode\":\"A\","
            "\"qrCode\":\"https://qr.test/q\"}}");
  const int before = CountOf(Counts(), "get");
  auto client = Client();
  client->useSentJson = true;
  EXPECT_TRUE(client->Get(rid));
  EXPECT_EQ(CountOf(Counts(), "get") - before, 1);
  EXPECT_EQ(Get(rid, "MARK"), "400000000000777");
  const std::string lastGet = Control("/control/last?path=get", "", false);
  EXPECT_EQ(lastGet.substr(lastGet.find("\n\n") + 2), "{\"externalSystemId\":\"doc-" + std::to_string(rid) + "\"}");

  // A refused query is stored; a query answered with an error code too.
  const int other = Claimed();
  Set(other, "JSONTOSEND", std::string("{\"externalSystemId\":\"error-1\"}"));
  Queue("get", 403, "{}");
  EXPECT_FALSE(client->Get(other));
  EXPECT_EQ(Get(other, "RETDATA").substr(0, 28), "cPAROCHOS::Get: OpenPostUrl(");
  EXPECT_FALSE(client->Get(other));
  EXPECT_EQ(ReadRow(other).retval, "1");
  EXPECT_EQ(ReadRow(other).perrcode, "00010030");
  EXPECT_EQ(boxes.back(), "Error (unexpected)...");
}

// The same mark read twice (two processes asking the provider about one document, or the desktop and a
// processor): only the store that gave the record its mark says "Sent:" and counts it; the other leaves the
// record as it is and says nothing. Every store ends the claim, with its holder and time.
TEST_F(ProviderPost, AMarkStoredAlreadyIsNeitherSaidNorCountedAgain) {
  const int rid = Claimed();
  Set(rid, "CLAIMBY", 1);
  Set(rid, "CLAIMPID", 1);
  Set(rid, "CLAIMSTART", std::string("boot/1"));
  Set(rid, "CLAIMUNTILBY", std::string("boot/1"));
  db->exec("UPDATE ostrel SET CLAIMTIME=GETDATE(), CLAIMUNTIL=GETUTCDATE() WHERE RID=" + std::to_string(rid));
  cJANSWER answer;
  answer.status = 1;
  answer.externalSystemId = "doc-" + std::to_string(rid);
  answer.mark = "400000000000555";
  answer.uid = "U1";
  answer.authenticationCode = "A1";
  answer.qrCode = "https://qr.test/q";
  sSENDTALLY tally;
  cCOUNTSENDS counting(tally);
  EXPECT_TRUE(Client()->SaveMarkInfo(rid, "{\"status\":1}", answer));
  EXPECT_TRUE(Client()->SaveMarkInfo(rid, "{\"status\":1}", answer));
  EXPECT_EQ(tally.sent.load(), 1);
  const std::string said = "Sent: RID=" + std::to_string(rid) + ",";
  std::size_t lines = 0;
  const std::string log = Log();
  for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(Get(rid, "MARK"), "400000000000555");
  for (const char* column : {"ISREADY", "CLAIMBY", "CLAIMTIME", "CLAIMPID", "CLAIMSTART", "CLAIMUNTIL", "CLAIMUNTILBY"})
    EXPECT_TRUE(IsNull(rid, column)) << column;
}

TEST_F(ProviderPost, GetTestChecksTokenAndService) {
  cPAROCHOS::TestGetUrl = Base() + "/docs/api/get";
  std::string error;
  EXPECT_TRUE(Client()->GetTest(error)) << error;
  Queue("get", 500, "x");
  EXPECT_FALSE(Client()->GetTest(error));
  EXPECT_EQ(error.substr(0, 31), "cPAROCHOS::GetTest: OpenPostUrl");
  Queue("get", 200, "[1]");
  EXPECT_FALSE(Client()->GetTest(error));
  EXPECT_EQ(error, "cJANSWER.reset() failed");
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  auto wrong = Client();
  wrong->subscriptionKey = "wrong";
  EXPECT_FALSE(wrong->GetTest(error));
  EXPECT_EQ(error, "getToken() failed");
}

// The token decision at its boundaries: the cache filled by a first login, then asked at a chosen time.
TEST_F(ProviderTest, TokenDecisionTable) {
  const char kExpiry[] = "2030-06-01T12:00:00Z";
  const char kRefreshExpiry[] = "2030-06-01T13:00:00Z";
  Control(std::string("/control/set?jwtExp=") + kExpiry + "&refreshExp=" + kRefreshExpiry);
  const tDATETIME expiry = ParseUtcTime(kExpiry);
  const tDATETIME refreshExpiry = ParseUtcTime(kRefreshExpiry);
  const double second = 1.0 / 86400;
  struct Case {
    const char* name;
    bool empty;           // start with an empty cache
    tDATETIME at;         // the clock at the decision
    bool refuseRefresh;
    int logins, refreshes;
    const char* tokenPrefix;
  } cases[] = {
      {"empty cache", true, expiry - 3600 * second, false, 1, 0, "login-token-"},
      {"valid", false, expiry - 61 * second, false, 0, 0, "login-token-"},
      {"a minute before expiry", false, expiry - 60 * second, false, 0, 1, "refreshed-token-"},
      {"just past expiry", false, expiry + 30 * second, false, 0, 1, "refreshed-token-"},
      {"refresh refused", false, expiry + 600 * second, true, 1, 1, "login-token-"},
      {"both expired", false, refreshExpiry - 60 * second, false, 1, 0, "login-token-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    Control("/control/set?refuseRefresh=0");
    std::string token;
    if (!c.empty) {
      SetProviderClock([&] { return expiry - 7200 * second; });
      ASSERT_TRUE(Client()->getToken(token));
    }
    Control(std::string("/control/set?refuseRefresh=") + (c.refuseRefresh ? "1" : "0"));
    const std::string before = Counts();
    SetProviderClock([&] { return c.at; });
    ASSERT_TRUE(Client()->getToken(token));
    EXPECT_EQ(token.substr(0, std::string(c.tokenPrefix).size()), c.tokenPrefix) << token;
    const std::string after = Counts();
    EXPECT_EQ(CountOf(after, "login") - CountOf(before, "login"), c.logins);
    EXPECT_EQ(CountOf(after, "refresh") - CountOf(before, "refresh"), c.refreshes);
    EXPECT_EQ(ParochosToken.jwt, token);
  }
}

// A token in use is said once, not for every document that uses it; a new token is said again.
TEST_F(ProviderTest, TokenNotExpiredIsSaidOncePerToken) {
  std::string token;
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  for (int document = 0; document < 5; ++document) ASSERT_TRUE(Client()->getToken(token));
  EXPECT_EQ(Occurrences(Log(), "Token not expired"), 1) << Log();
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  for (int document = 0; document < 5; ++document) ASSERT_TRUE(Client()->getToken(token));
  EXPECT_EQ(Occurrences(Log(), "Token not expired"), 2) << Log();
}

TEST_F(ProviderTest, LoginSucceedsOnlyWithATokenAndAReadableExpiry) {
  std::string token;
  // HTTP success without "jwt".
  Control("/control/set?noJwt=1");
  EXPECT_FALSE(Client()->getToken(token));
  EXPECT_EQ(ParochosToken.jwt, "");
  // An expiry that cannot be read.
  Control("/control/set?noJwt=0&jwtExp=");
  EXPECT_FALSE(Client()->getToken(token));
  EXPECT_EQ(ParochosToken.jwt, "");
  // Unreadable and empty answers of HTTP success.
  Control("/control/set?jwtExp=2099-01-01T00:00:00Z");
  Queue("login", 200, "{\"jwt\":");
  EXPECT_FALSE(Client()->getToken(token));
  Queue("login", 200, "");
  EXPECT_FALSE(Client()->getToken(token));
  // A good login after all of them.
  ASSERT_TRUE(Client()->getToken(token));
  EXPECT_EQ(token.substr(0, 12), "login-token-");
  EXPECT_NE(ParochosToken.url1.find("/docs"), std::string::npos);
  // A refresh answered without a token falls back to a login.
  Control("/control/set?jwtExp=2000-01-01T00:00:00Z");
  ParochosToken.jwtExpiration = 1;  // long expired; the refresh token is still good
  Queue("refresh", 200, "{\"jwtExpiration\":\"2099-01-01T00:00:00Z\"}");
  const std::string before = Counts();
  ASSERT_TRUE(Client()->getToken(token));
  EXPECT_NE(Counts(), before);
  EXPECT_EQ(token.substr(0, 12), "login-token-");
}

TEST_F(ProviderTest, TwoThreadsAskingAtOnceCauseOneLogin) {
  Control("/control/set?loginDelayMs=400");
  std::string first, second;
  bool ok1 = false, ok2 = false;
  std::thread a([&] { ok1 = Client()->getToken(first); });
  std::thread b([&] { ok2 = Client()->getToken(second); });
  a.join();
  b.join();
  EXPECT_TRUE(ok1 && ok2);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Counts(), "login=1 refresh=0 send=0 get=0");
}

TEST_F(ProviderTest, SecretsNeverReachTheLogsOrTheStoredAnswers) {
  Control("/control/set?polls=1");
  for (const bool curl : {false, true}) {
    MyGlobal.ProvUseCurl = curl;
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    const int ok = Claimed();
    EXPECT_TRUE(Client()->Post(ok));
    // A provider that repeats the token and the password in its answers.
    const std::string echo = "{\"status\":2,\"errorCode\":\"E9\",\"errorMessage\":\"bad " + ParochosToken.jwt + " " +
                             kPassword + " " + kKey + "\"}";
    Queue("send", 200, echo);
    const int repeated = Claimed();
    EXPECT_FALSE(Client()->Post(repeated));
    EXPECT_NE(Get(repeated, "RETDATA").find("bad *** *** ***"), std::string::npos) << Get(repeated, "RETDATA");
    Queue("get", 500, echo);
    EXPECT_FALSE(Client()->Post(Claimed()));
    // Failing logins and refreshes log their failures.
    ParochosToken.jwtExpiration = 1;
    Queue("refresh", 401, echo);
    Queue("login", 403, echo);
    std::string token;
    EXPECT_FALSE(Client()->getToken(token));
  }
  // A curl that cannot be started: its command line goes into the failure text, the token does not.
  ASSERT_TRUE(Client()->Post(Claimed()));
  MyGlobal.CurlExePath = *root / "no-such-curl";
  const int unstarted = Claimed();
  EXPECT_FALSE(Client()->Post(unstarted));
  EXPECT_EQ(Get(unstarted, "RETDATA").substr(0, 12), "curl error: ");
  db.reset();  // everything written out
  const std::string everything = AllFilesText(root->Path());
  EXPECT_EQ(everything.find(kSecretMark), std::string::npos)
      << everything.substr(everything.find(kSecretMark) > 200 ? everything.find(kSecretMark) - 200 : 0, 400);
  EXPECT_NE(everything.find("Token not expired"), std::string::npos);  // the log was there to look at
}

TEST_F(ProviderTest, HttpsIsVerifiedUnlessTheSettingRelaxesIt) {
  ASSERT_TRUE(MakeTestCa(root->Path()));
  PeerProcess tls("provider_peer", {"--tls", *root / "cert.pem", *root / "key.pem"});
  ASSERT_GT(tls.Port(), 0) << tls.Output();
  const std::string base = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/acct";

  // Verified by default: the unknown authority stops the login, nothing is sent or stored.
  const int strict = Claimed();
  EXPECT_FALSE(Client(base)->Post(strict));
  EXPECT_EQ(Get(strict, "ISREADY"), "201");
  EXPECT_NE(Log().find("cPAROCHOS_TOKEN::getToken: OpenPostUrl(" + base), std::string::npos);

  // Relaxed only by the setting, and then logged.
  iCINTERNET::SetCertRelaxAllowed(true);
  const int relaxed = Claimed();
  EXPECT_TRUE(Client(base)->Post(relaxed));
  iCINTERNET::SetCertRelaxAllowed(false);
  EXPECT_NE(Log().find("HTTPS certificate checks relaxed for 127.0.0.1"), std::string::npos);

  // curl verifies against the authorities it is given: the test authority makes it pass.
  MyGlobal.ProvUseCurl = true;
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  const int unknownCa = Claimed();
  EXPECT_FALSE(Client(base)->Post(unknownCa));
  EXPECT_NE(Log().find("cPAROCHOS_TOKEN::getToken: curl error: curl: (60)"), std::string::npos);
  setenv("CURL_CA_BUNDLE", (*root / "ca.pem").c_str(), 1);
  const int trusted = Claimed();
  EXPECT_TRUE(Client(base)->Post(trusted));
  unsetenv("CURL_CA_BUNDLE");
}

TEST(GetPeppolValue, LooksTheChildUpInTheUblMap) {
  PeppolMap.clear();
  PeppolMap[cPEPPOLKEY{2, "1"}] = "S";
  PeppolMap[cPEPPOLKEY{1, "τεμ"}] = "H87";
  pugi::xml_document doc;
  doc.load_string("<line><vatCategory>1</vatCategory><measurementUnit>ΤΕΜ</measurementUnit><empty/></line>");
  const pugi::xml_node line = doc.child("line");
  struct Case {
    const char* reference;
    const char* value;
  } cases[] = {{"2:vatCategory", "S"},   {"1:measurementUnit", "H87"}, {"0:vatCategory", ""},
               {"vatCategory", ""},      {"2:missing", ""},            {"2:empty", ""}};
  for (const Case& c : cases) EXPECT_EQ(GetPeppolValue(line, c.reference), c.value) << c.reference;
  PeppolMap.clear();
}

TEST(ProviderClient, SetUrlNotesTheProviderByItsWordAsWritten) {
  cPAROCHOS client(nullptr);
  client.SetUrl("https://accounts.parochos.gr/api");
  EXPECT_TRUE(client.isParochos);
  client.SetUrl("https://accounts.Parochos.gr/api");
  EXPECT_FALSE(client.isParochos);
  EXPECT_EQ(client.GetUrl(), "https://accounts.Parochos.gr/api");
}

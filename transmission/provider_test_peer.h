#pragma once
// Test fixture for the provider client: a records database, a company served by the provider and the
// provider stand-in (tests/peers/provider_peer) on 127.0.0.1, with helpers for its control interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "data/http_client.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "platform/child_process.h"
#include "tests/support/peer_process.h"
#include "tests/support/records_db.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"
#include "transmission/provider_transport.h"

namespace provider_test {

// Client logs in with these three values and PrepareSendRuns writes the same ones into myagent, so
// both ways use one account. They are placed inside quoted SQL text there and so must not contain
// a single quote. kKey and kPassword end in kSecretMark, which lets one search find either of
// them.
const char kEmail[] = "demo@quenbrook.test";
const char kKey[] = "sub-key-7781-secret";
const char kPassword[] = "pw-5512-secret";

// Every secret the stand-in hands out or accepts ends in this text; none may be found outside the process.
const char kSecretMark[] = "secret";

// Joins the contents of the files in the folder and its subfolders, in no fixed order. The error
// code form of the iterator makes a folder that cannot be opened give an empty text instead of an
// exception.
inline std::string AllFilesText(const std::string& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) text += ReadWholeFile(entry.path().string());
  return text;
}

// A text compared exactly, or by its beginning when the wanted text ends in "*".
inline void ExpectText(const std::string& got, const std::string& want) {
  // With want "abc*" only the first three characters are compared, and a lone "*" accepts
  // everything. A got that is shorter than the prefix simply fails the comparison. The full got is
  // added to the failure message, as the comparison shows only its beginning.
  if (!want.empty() && want.back() == '*') EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
  else EXPECT_EQ(got, want);
}

// One counter of the stand-in's "login=N refresh=N send=N get=N".
inline int CountOf(const std::string& counts, const std::string& name) {
  // The name must occur in counts. For "login=2 refresh=0" and "login" the number starts at
  // position 6, and stoi stops at the blank, giving 2.
  return std::stoi(counts.substr(counts.find(name + "=") + name.size() + 1));
}

class ProviderTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    // A skip in the base class does not end this function, so it has to be tested here.
    if (IsSkipped()) return;
    cSQLITE3::SetSql3LogDir(*root / "sqllog");
    MyGlobal.ProvUseCurl = false;
    MyGlobal.EmulationRet = 0;
    MyGlobal.SaveJsonToSend = true;
    MyGlobal.CurlExePath = "curl";
    iCINTERNET::SetCertRelaxAllowed(false);
    // An empty cache makes the first provider call of a test log in, whatever an earlier test left
    // behind.
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    SetProviderClock(nullptr);
    SetProviderTimeouts({2000, 1500});
    AddCompany(1, 4);
    // Base reads the port from this object, so helpers that build a URL work only after this
    // point.
    peer = std::make_unique<PeerProcess>("provider_peer", std::vector<std::string>{});
    ASSERT_GT(peer->Port(), 0) << peer->Output();
  }

  void TearDown() override {
    // The saved copy exists only after PrepareSendRuns. It goes back as a whole first, and the
    // single resets below then apply on top of it.
    if (sendRunsSaved) {
      ::unsetenv("QB_SENDER_DB");
      ::unsetenv("QB_SENDER_LOG");
      MyGlobal = *sendRunsSaved;
      sendRunsSaved.reset();
    }
    peer.reset();
    ParochosToken.Assign(cPAROCHOS_TOKEN());
    SetProviderClock(nullptr);
    SetProviderTimeouts(sPROVTIMEOUTS());
    MyGlobal.ProvUseCurl = false;
    MyGlobal.EmulationRet = 0;
    iCINTERNET::SetCertRelaxAllowed(false);
    // The SQL log folder lies under root, so it is switched off before the base class tears down.
    if (root) cSQLITE3::SetSql3LogDir("");
    RecordsDbTest::TearDown();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(peer->Port()); }

  // For whole send runs: company 1 holds the provider account, directAgent (added here) the platform
  // credentials, whose documents the sender command stand-in sends (what it sent: senderLog). TearDown
  // undoes it.
  void PrepareSendRuns(int directAgent) {
    // The copy has to be taken before the first change below. Call this at most once per test: a
    // second call would save the already changed settings as the ones to restore.
    sendRunsSaved = MyGlobal;
    MyGlobal.OstrelCmd = std::string(QB_PEERS_DIR) + "/sender_cmd";
    MyGlobal.PostTimeout = 100;
    MyGlobal.OstrelInterruptFile = *root / "STOP";
    MyGlobal.PhpExePath.clear();
    MyGlobal.ParochosUrl = Base() + "/acct";
    senderLog = *root / "sender.log";
    ::setenv("QB_SENDER_DB", conn.text.c_str(), 1);
    ::setenv("QB_SENDER_LOG", senderLog.c_str(), 1);
    // This update has no WHERE and reaches every company present, so it must run before
    // directAgent is added; otherwise that company would get the provider account as well.
    db->exec("UPDATE myagent SET MYPROVID='" + std::string(kEmail) + "', MYPROVSUBK='" + kKey + "', MYPASSWD='" +
             kPassword + "'");
    AddCompany(directAgent, 0);
    db->exec("UPDATE myagent SET MYUSERID='user', MYSUBKEY='key', AGENTPWD='pw' WHERE AGENTID=" +
             std::to_string(directAgent));
  }

  // A request to the stand-in's control interface.
  std::string Control(const std::string& target, const std::string& body = std::string(), bool post = true) {
    // The target must start with "/" because Base ends with the port. A failed request marks the
    // test as failed but does not stop it, and the body is ignored when post is false.
    iCINTERNET net;
    const bool ok = post ? net.OpenPostUrl(Base() + target, body) : net.OpenUrl(Base() + target);
    EXPECT_TRUE(ok) << target << ": " << net.ErrorText;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }
  // Path "/api/token/refresh" with code 500 gives
  // "/control/queue?path=/api/token/refresh&code=500". The path is not escaped, so it must not
  // hold characters such as "&".
  void Queue(const std::string& path, int code, const std::string& body = std::string(), bool never = false) {
    Control("/control/queue?path=" + path + "&code=" + std::to_string(code) + (never ? "&never=1" : ""), body);
  }
  std::string Counts() { return Control("/control/counts", "", false); }

  // The client works on the fixture's own database connection and so must not outlive it. Passing
  // a base replaces the whole address, including the "/acct" part.
  std::unique_ptr<cPAROCHOS> Client(const std::string& base = std::string()) {
    auto client = std::make_unique<cPAROCHOS>(db.get());
    client->Email = kEmail;
    client->subscriptionKey = kKey;
    client->password = kPassword;
    client->SetUrl(base.empty() ? Base() + "/acct" : base);
    client->PollPauseMs = 1;
    return client;
  }

  // A provider record claimed for sending, a document the provider takes; its identifier is "<docId>-<rid>".
  int Claimed(const std::string& docId = "doc") {
    const int rid = AddRecord(1, 1);
    Set(rid, "ISREADY", 201);
    // The amounts agree with each other: net 0.81 plus VAT 0.19 gives the gross 1.00, which is
    // also the amount paid. Change them together. The record number serves as the aa and as the
    // end of externalId, so several records in one test stay distinct, and the Greek name sends
    // text beyond ASCII through the whole path.
    Set(rid, "XMLTOSEND",
        "<InvoicesDoc xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\" "
        "xmlns:N1=\"https://www.ostrel.gr/Ostrel/incomeClassificaton/v1.0\"><invoice><tax><externalId>" + docId + "-" +
            std::to_string(rid) +
            "</externalId></tax><issuer><branch>0</branch><country>GR</country><vatNumber>094019245</vatNumber></issuer>"
            "<counterpart><branch>0</branch><country>GR</country><vatNumber>123456783</vatNumber><name>Δοκιμή</name>"
            "</counterpart><invoiceHeader><series>A</series><aa>" + std::to_string(rid) + "</aa><issueDate>2024-05-02</issueDate>"
            "<invoiceType>11.1</invoiceType></invoiceHeader>"
            "<invoiceDetails><lineNumber>1</lineNumber><netValue>0.81</netValue><vatCategory>1</vatCategory>"
            "<vatAmount>0.19</vatAmount><incomeClassification><N1:classificationType>E3_561_003"
            "</N1:classificationType><N1:classificationCategory>category1_2</N1:classificationCategory>"
            "<N1:amount>0.81</N1:amount></incomeClassification></invoiceDetails><paymentMethods>"
            "<paymentMethodDetails><type>3</type><amount>1.00</amount></paymentMethodDetails></paymentMethods>"
            "<invoiceSummary><totalNetValue>0.81</totalNetValue><totalVatAmount>0.19</totalVatAmount>"
            "<totalWithheldAmount>0.00</totalWithheldAmount><totalFeesAmount>0.00</totalFeesAmount>"
            "<totalStampDutyAmount>0.00</totalStampDutyAmount><totalOtherTaxesAmount>0.00</totalOtherTaxesAmount>"
            "<totalDeductionsAmount>0.00</totalDeductionsAmount><totalGrossValue>1.00</totalGrossValue>"
            "</invoiceSummary></invoice></InvoicesDoc>");
    return rid;
  }

  // Covers everything under the data folder, not only the log files, so a search in this text also
  // sees other files written there.
  std::string Log() { return AllFilesText(env->DataDir); }

  std::unique_ptr<PeerProcess> peer;
  std::string senderLog;
  // Holds the settings from before PrepareSendRuns; having a value is also the sign that TearDown
  // must restore them.
  std::optional<cMYGLOBAL> sendRunsSaved;
};
// True only when the command ran and returned 0; exitCode starts at -1 so that an unset code
// cannot pass for success. The command's output is captured and dropped.
inline bool Openssl(const std::vector<std::string>& args) {
  platform::SpawnRequest req;
  req.argv = {"openssl"};
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  std::string out, err;
  int exitCode = -1;
  return platform::RunAndCapture(req, 60000, out, err, exitCode, nullptr) && exitCode == 0;
}

// A test authority and a certificate it signed for 127.0.0.1.
inline bool MakeTestCa(const std::string& dir) {
  // The folder must already exist. The address goes into subjectAltName, where TLS clients look
  // for it, and is passed at signing because "x509 -req" does not by itself copy extensions from
  // the request. The three commands build on each other's files, and the first failure ends the
  // chain.
  const std::string ext = dir + "/ext.cnf";
  WriteWholeFile(ext, "subjectAltName=IP:127.0.0.1\n");
  return Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem",
                  "-days", "2", "-subj", "/CN=quenbrook test authority"}) &&
         Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem", "-out", dir + "/server.csr",
                  "-subj", "/CN=127.0.0.1"}) &&
         Openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                  "-CAcreateserial", "-out", dir + "/cert.pem", "-days", "2", "-extfile", ext});
}

}  // namespace provider_test

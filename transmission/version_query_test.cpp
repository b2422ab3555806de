// Version queries against the update service stand-in: over HTTPS through the curl program and over
// plain HTTP through the HTTP client, with the answers of the service as a table.
#include "transmission/version_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/curl_runner.h"
#include "transmission/provider_test_peer.h"

using namespace provider_test;

namespace {

class VersionQuery : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    saved = MyGlobal;
    ASSERT_TRUE(MakeTestCa(root->Path()));
    tls = std::make_unique<PeerProcess>("update_peer",
                                        std::vector<std::string>{"--tls", *root / "cert.pem", *root / "key.pem"});
    plain = std::make_unique<PeerProcess>("update_peer", std::vector<std::string>{});
    ASSERT_GT(tls->Port(), 0) << tls->Output();
    ASSERT_GT(plain->Port(), 0) << plain->Output();
    // curl trusts the test authority; the HTTP client is only used over plain HTTP here.
    setenv("CURL_CA_BUNDLE", (*root / "ca.pem").c_str(), 1);
    MyGlobal.CurlExePath.clear();
    DefaultCurlExePath(MyGlobal.CurlExePath);
    MyGlobal.MetaUseCurl = true;
  }
  void TearDown() override {
    unsetenv("CURL_CA_BUNDLE");
    tls.reset();
    plain.reset();
    if (root) MyGlobal = saved;
    RecordsDbTest::TearDown();
  }

  std::string Control(PeerProcess& peer, const std::string& target, const std::string& body, bool post) {
    iCINTERNET net;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + target;
    EXPECT_TRUE(post ? net.OpenPostUrl(url, body) : net.OpenUrl(url)) << target;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }
  // Both stand-ins answer the same: the TLS one is asked through curl, the plain one through HTTP.
  void Answer(const std::string& text, int code = 200) {
    std::ofstream(*root / "answer.txt", std::ios::binary) << text;
    Control(*plain, "/control/answer?code=" + std::to_string(code), text, true);
    // The TLS stand-in's control interface is HTTPS too: curl with the test authority sets it.
    std::string out, err;
    ASSERT_TRUE(ExecuteCurl(MyGlobal.CurlExePath,
                            " -s -S --data-binary \"@" + (*root / "answer.txt") + "\" ",
                            "https://127.0.0.1:" + std::to_string(tls->Port()) + "/control/answer?code=" +
                                std::to_string(code),
                            &out, &err, 30))
        << err;
  }
  std::string TlsLast() {
    std::string out, err;
    EXPECT_TRUE(ExecuteCurl(MyGlobal.CurlExePath, " -s -S ",
                            "https://127.0.0.1:" + std::to_string(tls->Port()) + "/control/last", &out, &err, 30))
        << err;
    return out;
  }
  int PlainCount() { return std::stoi(Control(*plain, "/control/count", "", false)); }
  std::string PlainLast() { return Control(*plain, "/control/last", "", false); }
  void UseTls() { MyGlobal.UpdateHost = "127.0.0.1:" + std::to_string(tls->Port()); }
  void UsePlain() { MyGlobal.UpdateHost = "127.0.0.1:" + std::to_string(plain->Port()); }

  cMYGLOBAL saved;
  std::unique_ptr<PeerProcess> tls, plain;
};

}  // namespace

// The service's answers read by each route: "<version>" on success, else "error: <text>".
TEST_F(VersionQuery, AnswersAsTheServiceGivesThem) {
  struct Case {
    const char* name;
    std::string answer;
    int code;
    std::string viaCurl;  // QueryLatestVersion through curl
    std::string viaHttp;  // QueryMaxVersion
    std::string box;      // shown by QueryMaxVersion, "" none
  } cases[] = {
      {"empty message, then the version", "ERRORSTR[0]=\r\nOK[0]=2.1.0.5\r\n", 200, "2.1.0.5", "2.1.0.5", ""},
      {"message without version", "ERRORSTR[0]=Η άδεια έληξε\r\n", 200,
       "error: Could not parse answer for version: ERRORSTR[0]=Η άδεια έληξε\r\n", "error: Could not parse answer!",
       "Η άδεια έληξε"},
      {"second = in the version", "OK[0]=2.1=beta\n", 200,
       "error: Could not parse answer for version: OK[0]=2.1=beta\n", "2.1=beta", ""},
      {"empty answer", "", 200, "error: Could not parse answer for version: ",
       "error: Could not get information from the WEB!", ""},
      {"empty version", "OK[0]=\n", 200, "", "error: Unknown max.version", ""},
      {"name compared exactly", "ok[0]=1.0\nOK[0]=3.0.0.1\n", 200, "3.0.0.1", "3.0.0.1", ""},
      {"lines after the version", "OK[0]=4.0\nERRORSTR[0]=late\n", 200, "4.0", "4.0", ""},
      // curl without --fail hands over the body of an error status; the HTTP client refuses it.
      {"server error", "OK[0]=5.0\n", 500, "5.0", "error: Could not get information from the WEB!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer, c.code);
    boxes.clear();
    std::string version, error;
    UseTls();
    const bool curlOk = QueryLatestVersion(version, error);
    EXPECT_EQ(curlOk ? version : "error: " + error, c.viaCurl);
    EXPECT_TRUE(boxes.empty());
    version.clear();
    error.clear();
    UsePlain();
    const bool httpOk = QueryMaxVersion("dunmark", version, &error);
    EXPECT_EQ(httpOk ? version : "error: " + error, c.viaHttp);
    if (c.box.empty()) EXPECT_TRUE(boxes.empty());
    else EXPECT_EQ(boxes, std::vector<std::string>{c.box});
  }
  EXPECT_EQ(PlainLast(), "/myweb/lumenfix.php?f=qrymaxver&pcid=0&prog[]=dunmark&version[]=1&serial[]=GENERIC");
  EXPECT_EQ(TlsLast(), "/myweb/lumenfix.php?f=qrymaxver&pcid=0&prog[]=ostrel");
}

TEST_F(VersionQuery, RouteFollowsTheSettings) {
  Answer("OK[0]=7.0.0.1\n");
  std::string version, error;
  // Without curl the product's query goes over HTTP with the product's word.
  MyGlobal.MetaUseCurl = false;
  UsePlain();
  ASSERT_TRUE(QueryLatestVersion(version, error)) << error;
  EXPECT_EQ(version, "7.0.0.1");
  EXPECT_EQ(PlainLast(), "/myweb/lumenfix.php?f=qrymaxver&pcid=0&prog[]=ostrel&version[]=1&serial[]=GENERIC");

  // With curl and no usable curl program: the Greek error at once, no request.
  MyGlobal.MetaUseCurl = true;
  const int before = PlainCount();
  for (const std::string& exe : {std::string(), *root / "no-such-curl", root->Path()}) {
    SCOPED_TRACE(exe);
    MyGlobal.CurlExePath = exe;
    EXPECT_FALSE(QueryLatestVersion(version, error));
    EXPECT_EQ(error, "Το εκτελέσιμο curl δεν έχει καθορισθεί (σωστά)!");
  }
  EXPECT_EQ(PlainCount(), before);
}

TEST_F(VersionQuery, UnreachableServiceIsAnError) {
  // A port that was just free: nothing listens there.
  const int port = plain->Port();
  plain.reset();
  MyGlobal.UpdateHost = "127.0.0.1:" + std::to_string(port);
  std::string version, error;
  EXPECT_FALSE(QueryMaxVersion("ostrel", version, &error));
  EXPECT_EQ(error, "Could not get information from the WEB!");
  EXPECT_FALSE(QueryMaxVersion("ostrel", version));  // no place for the error text
  EXPECT_FALSE(QueryLatestVersion(version, error));
  EXPECT_EQ(error.substr(0, 17), "curl error: curl:") << error;
  EXPECT_TRUE(version.empty());
}

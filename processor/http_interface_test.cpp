#include "processor/http_interface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>


#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/http_token.h"
#include "processor/query_answer.h"
#include "processor/tcp_requests.h"
#include "processor/tcp_server.h"
#include "tests/support/children.h"
#include "tests/support/loopback.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"

namespace {

using tMAP = std::map<std::string, std::string>;

std::string RawExchange(int port, const std::string& bytes, const char* from = nullptr) {
  return LoopbackExchange(port, bytes, from);
}

// The header line that shows the installation's token, as our own callers send it.
std::vector<std::string> TokenHeader() { return {std::string(kHttpTokenHeader) + ": " + HttpTokenOrMake()}; }

std::string BodyOf(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "<no head>" : response.substr(end + 4);
}

class HttpServerTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    MyGlobal.TcpSecurity.clear();
    Start({});
  }
  void Start(cTCPSECVECTOR access) {
    server.reset();
    sTCPOPTIONS o;
    o.access = access;
    o.drainMs = 200;
    o.closeWaitMs = 3000;
    server = std::make_unique<cTCPSERVER>(DispatchRequest, o);
    ASSERT_TRUE(server->InitTCP(0));
    port = server->BoundPort();
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    server.reset();
    MyGlobal.TcpSecurity.clear();
    RecordsDbTest::TearDown();
  }
  std::unique_ptr<cTCPSERVER> server;
  int port = 0;
  std::string base;
};

}  // namespace

TEST(HttpRequestLine, TargetTable) {
  struct Case {
    const char* request;
    bool found;
    const char* path;
    const char* query;
  } cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", true, "/echo", ""},
      {"GET /echo http/1.0\n\n", true, "/echo", ""},              // any HTTP version, any case, LF alone
      {"GET /ostrel?a=1?b=2 HTTP/1.1\r\n", true, "/ostrel", "a=1"},  // the query ends at a second "?"
      {"GET /ostrel? HTTP/1.1\r\n", true, "/ostrel", ""},
      {"GET  /echo HTTP/1.1\r\n", false, "", ""},                   // two blanks: the target part is empty
      {"Host: x\r\nGET /late HTTP/1.1\r\n", true, "/late", ""},      // the first line that qualifies
      {"GET /echo\r\n", false, "", ""},
      {"GET /echo FTP/1\r\n", false, "", ""},
      {"get /echo HTTP/1.1\r\n", false, "", ""},
      {"", false, "", ""},
      {"GET /x HTTP/1.1 extra\r\n", true, "/x", ""},
  };
  for (const Case& c : cases) {
    const sHTTPTARGET t = FindHttpTarget(c.request);
    EXPECT_EQ(t.found, c.found) << c.request;
    EXPECT_EQ(t.path, c.path) << c.request;
    EXPECT_EQ(t.query, c.query) << c.request;
  }
}

TEST(HttpUrl, DecodingTable) {
  struct Case {
    std::string raw, decoded;
  } cases[] = {
      {"a%20b", "a b"},
      {"a+b", "a b"},
      {"%C3%A9", "\xC3\xA9"},          // bytes passed on as they are
      {"%ce%b1", "\xCE\xB1"},
      {"%22%7B%7D", "\"{}"},
      {"%zz1", "%zz1"},                // not hexadecimal: kept as written, both characters consumed
      {"%4", "%4"},                    // cut short at the end
      {"%", "%"},
      {"100%", "100%"},
      {"%%41", "%%4" "1"},             // the second "%" is one of the two characters consumed
      {"%00x", std::string("\0x", 2)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.raw), c.decoded) << c.raw;
}

TEST(HttpUrl, QueryParameters) {
  EXPECT_EQ(ParseQueryParams("qry=%7B%7D&n=3"), (tMAP{{"qry", "{}"}, {"n", "3"}}));
  EXPECT_EQ(ParseQueryParams("qry=first&qry=second"), (tMAP{{"qry", "first"}}));  // the first counts
  EXPECT_EQ(ParseQueryParams("=x&&a&b=c=d&Qry=1"), (tMAP{{"a", ""}, {"b", "c"}, {"Qry", "1"}}));
  EXPECT_TRUE(ParseQueryParams("").empty());
}

TEST(FlatJson, ExamplesAndMalformedInput) {
  struct Case {
    std::string text;
    bool result;
    tMAP pairs;
  } cases[] = {
      {R"({"cmd":"100002","agentid":"5"})", true, {{"cmd", "100002"}, {"agentid", "5"}}},
      {R"({"a":"1","a":"2"})", true, {{"a", "2"}}},                  // a later key replaces
      {R"({"a":1,"b":"2"})", true, {{"ab", "2"}}},                   // a bare value stores nothing
      {R"({ "k" : "x\"y\\z\n" })", true, {{"k", "x\"y\\zn"}}},       // the character after "\" as it is
      {R"({"k":"Γειά σου"})", true, {{"k", "Γειά σου"}}},
      {R"({"k":{"n":"v"}})", true, {{"k", "n"}, {"", "v"}}},         // nesting is not understood
      {R"({"k":"open})", true, {}},                                    // a value never closed stores nothing
      {"{}", true, {}},
      {"{", false, {}},
      {"", false, {}},
      {R"(["a"])", false, {}},
      {R"( {"a":"1"})", false, {}},
      {R"({"a":"1"} )", false, {}},
      {std::string("{\"a\0b\":\"1\"}", 11), true, {{std::string("a\0b", 3), "1"}}},
  };
  for (const Case& c : cases) {
    tMAP out;
    EXPECT_EQ(ParseFlatJson(c.text, out), c.result) << c.text;
    EXPECT_EQ(out, c.pairs) << c.text;
  }
}

// Arbitrary bytes through every parser of the request: no read outside the input (the sanitizer build
// watches), decoding never grows the text, and what is found lies within the request.
TEST(HttpRequestParsers, ArbitraryBytes) {
  std::mt19937 random(22);
  const std::string alphabet = "GET HTTP/1.1?&=%+{}\":,\\\r\n0123456789abcdefABCDEF\x80\xff\0 ";
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 80, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    if (i % 3 == 0) text = "GET /ostrel?" + text + " HTTP/1.1\r\n";
    EXPECT_LE(UrlDecode(text).size(), text.size());
    const sHTTPTARGET target = FindHttpTarget(text);
    EXPECT_LE(target.path.size() + target.query.size(), text.size());
    for (const auto& [key, value] : ParseQueryParams(target.query)) {
      tMAP pairs;
      const bool braced = value.size() >= 2 && value.front() == '{' && value.back() == '}';
      EXPECT_EQ(ParseFlatJson(value, pairs), braced);
      for (const auto& [k, v] : pairs) EXPECT_LE(k.size() + v.size(), value.size());
    }
    tMAP pairs;
    ParseFlatJson("{" + text + "}", pairs);
  }
}

TEST(HttpHead, DateAndHeaders) {
  EXPECT_EQ(HttpDate(1728205503), "Sun, 6 Oct 2024 09:05:03 GMT");
  EXPECT_EQ(HttpDate(1738367999), "Fri, 31 Jan 2025 23:59:59 GMT");
  EXPECT_EQ(HttpResponseHead("404 Not Found", 0, 1728205503),
            "HTTP/1.1 404 Not Found\r\nServer: Quenbrook/1.0.0.0\r\nDate: Sun, 6 Oct 2024 09:05:03 GMT\r\n"
            "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\n\r\n");
}

TEST(QueryAnswer, LargeAnswersMoveToAFileAndComeBackWhole) {
  TempRoot root;  // whose temporary folder does not exist yet
  cQUERYANSWER answer(64);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = "[\"" + std::to_string(i) + "\"],";
    answer += piece;
    expected += piece;
  }
  EXPECT_TRUE(answer.Spilled());
  EXPECT_EQ(answer.Size(), expected.size());
  EXPECT_EQ(answer.Text(), expected);
  cQUERYANSWER other;
  other.Take(answer);
  EXPECT_TRUE(answer.Empty());
  EXPECT_EQ(other.Text(), expected);
  other.Set("short");
  EXPECT_FALSE(other.Spilled());
  EXPECT_EQ(other.Text(), "short");
  // A sink that refuses stops the writing.
  int calls = 0;
  cQUERYANSWER big(16);
  big.Set(std::string(200000, 'x'));
  EXPECT_FALSE(big.WriteTo([&](const char*, std::size_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(HttpServerTest, EchoAndNotFoundOverCurl) {
  const sHTTPREPLY echo = CurlGet(base + "/echo");
  ASSERT_TRUE(echo.ok);
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "Brindle v." + std::string(QB_VERSION) + ".0");
  EXPECT_NE(echo.head.find("Server: Quenbrook/1.0.0.0\r\n"), std::string::npos) << echo.head;
  // No origin may read answers from a browser page.
  EXPECT_EQ(echo.head.find("Access-Control-Allow-Origin"), std::string::npos);
  EXPECT_NE(echo.head.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(echo.head.find("Content-Length: " + std::to_string(echo.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(echo.head.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(echo.head.find(" GMT\r\n"), std::string::npos);

  for (const char* path : {"/ECHO", "/", "/Ostrel", "/echo/", "/nothing?qry={}"}) {
    const sHTTPREPLY r = CurlGet(base + path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_NE(r.head.find("Content-Length: 0\r\n"), std::string::npos) << path;
  }
  // Without a query, or with a query that is no flat object, or an unknown command: 200 and nothing.
  for (const std::string& q : std::vector<std::string>{"", "?x=1", "?qry=" + UrlEscape("[1]"), "?qry=" + UrlEscape("{\"cmd\":\"99\"}"),
                              "?qry=" + UrlEscape("{\"agentid\":\"1\"}"), "?qry=%7B%zz"}) {
    const sHTTPREPLY r = CurlGet(base + "/ostrel" + q, TokenHeader());
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(r.body, "") << q;
    EXPECT_NE(r.head.find("Content-Length: 0\r\n"), std::string::npos) << q;
  }
}

TEST_F(HttpServerTest, RequestsOnTheWire) {
  EXPECT_EQ(BodyOf(RawExchange(port, "GET /echo http/1.0\n\n")).rfind("Brindle v.", 0), 0u);
  EXPECT_EQ(RawExchange(port, "GET nothing\r\n\r\n").substr(0, 22), "HTTP/1.1 404 Not Found");
  // Other methods are not HTTP to this server: the short greeting of the binary protocol.
  EXPECT_EQ(RawExchange(port, "POST /echo HTTP/1.1\r\n\r\n"), "Hello");
  EXPECT_EQ(RawExchange(port, "HEAD /echo HTTP/1.1\r\n\r\n"), "Hello");
  // A long request line is read whole.
  const std::string pad(5000, 'p');
  const std::string reply =
      RawExchange(port, "GET /ostrel?qry=" + UrlEscape("{\"cmd\":\"100001\"}") + "&pad=" + pad + " HTTP/1.1\r\n" +
                            TokenHeader()[0] + "\r\n\r\n");
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, QueriesOverCurl) {
  AddCompany(3, 4);
  cSQLITE3 w("seed", conn, true);
  w.prepare("UPDATE myagent SET CNAME=:N, MYUSERID='user-secret', MYSUBKEY='key-secret' WHERE AGENTID=3");
  w.bind(":N", "Ο \"Καλός\" <b>\n");
  w.stepDo();
  const sHTTPREPLY r = CurlGet(base + "/ostrel?qry=" + UrlEscape("{\"cmd\":\"100001\"}") + "&n=17", TokenHeader());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"data\":[[\"3\",\"09999993\",\"Ο \\\"Καλός\\\" \\u003cb\\u003e\\n\",\"\",\"\",\"\",\"\",\"4\",\"\",\"\"]]}");
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
  // Greek text in the URL, percent-encoded UTF-8, reaches the command unconverted: here a months query.
  const std::string month = Get(AddRecord(3, 1), "CONVERT(VARCHAR(7), SUBMISSION, 120)");
  const sHTTPREPLY months =
      CurlGet(base + "/ostrel?qry=" + UrlEscape("{\"cmd\":\"100002\",\"agentid\":\"3\",\"σχόλιο\":\"ά\"}"), TokenHeader());
  EXPECT_EQ(months.status, 200);
  EXPECT_EQ(months.body, "OK:[[\"" + month + "\",\"1\"]]");
}

// Records are the installation's: a local account outside its group, or a web page, has no token to show.
TEST_F(HttpServerTest, RecordQueriesWithoutTheInstallationsTokenAreRefused) {
  AddCompany(3, 4);
  const std::string query = base + "/ostrel?qry=" + UrlEscape("{\"cmd\":\"100001\"}");
  const std::string token = HttpTokenOrMake();
  ASSERT_FALSE(token.empty());
  struct stat st {};
  ASSERT_EQ(stat(HttpTokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // root and the installation's group only
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, {std::string(kHttpTokenHeader) + ": "},
        {std::string(kHttpTokenHeader) + ": " + token.substr(1)}, {std::string(kHttpTokenHeader) + ": x" + token},
        {"Origin: http://evil.example"}}) {
    const sHTTPREPLY r = CurlGet(query, headers);
    EXPECT_EQ(r.status, 403) << (headers.empty() ? "" : headers[0]);
    EXPECT_EQ(r.body, "");
  }
  // The header's name in any case, as proxies may write it; /echo needs no token.
  EXPECT_NE(CurlGet(query, {"x-quenbrook-token: " + token}).body.find("\"3\""), std::string::npos);
  EXPECT_EQ(CurlGet(base + "/echo").status, 200);

  // A token file that a crash left empty is made again, not taken for a token nobody can show.
  { std::ofstream(HttpTokenPath(), std::ios::trunc); }
  const std::string remade = HttpTokenOrMake();
  EXPECT_EQ(remade.size(), token.size());
  EXPECT_EQ(CurlGet(query, {std::string(kHttpTokenHeader) + ": " + remade}).status, 200);

  // Another local account cannot read the token, so it cannot get the records.
  if (!WhyNoOtherUser().empty()) return;
  EXPECT_EQ(RunAsOtherUser([] { return ReadHttpToken().empty() ? 0 : 1; }), 0);
}

TEST_F(HttpServerTest, WithoutAccessRulesOnlyTheLocalAddressIsAnswered) {
  const std::string request = "GET /echo HTTP/1.1\r\n\r\n";
  const std::string refused = RawExchange(port, request, "127.0.0.2");
  if (refused == "<no bind>") GTEST_SKIP() << "127.0.0.2 is not usable here";
  EXPECT_EQ(refused, "");  // closed at once, as on the binary protocol
  EXPECT_EQ(BodyOf(RawExchange(port, request, "127.0.0.1")).rfind("Brindle v.", 0), 0u);
  // Once the installation names who may connect, those peers are answered.
  MyGlobal.TcpSecurity = {{1, "127.0.0.1-2"}};
  Start(MyGlobal.TcpSecurity);
  EXPECT_EQ(BodyOf(RawExchange(port, request, "127.0.0.2")).rfind("Brindle v.", 0), 0u);
}

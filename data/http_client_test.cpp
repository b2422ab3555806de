#include "data/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/environ.h"
#include "platform/child_process.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

const char kUserAgent[] = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0; BOIE9;ENGB)";

class HttpClientTest : public ::testing::Test {
 protected:
  // An earlier test may have left the process-wide relax setting on, so it is put back here. A
  // peer that did not start ends the test with its output.
  void SetUp() override {
    ASSERT_GT(peer_.Port(), 0) << peer_.Output();
    iCINTERNET::SetCertRelaxAllowed(false);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(peer_.Port()) + path; }

  TempRoot root_;
  PeerProcess peer_{"http_peer", {}};
};

// Consumes the body, so a second call gives an empty text. A client without a request fails the
// check.
std::string Body(iCINTERNET& net) {
  std::string body;
  EXPECT_TRUE(net.ReadData(&body));
  return body;
}

// The value of a header line in an echoed request ("" when absent).
std::string EchoedHeader(const std::string& echo, const std::string& name) {
  // The newline in front ties the match to the start of a line. The 3 added below covers that
  // newline, the colon and the blank.
  const std::size_t at = echo.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 3;
  return echo.substr(start, echo.find('\n', start) - start);
}

std::string EchoedBody(const std::string& echo) { return echo.substr(echo.find("\n\n") + 2); }

}  // namespace

// GET and PUT read an error body into ResponseText, while the text POST leaves it unread; both
// ways are checked with status 400.
TEST_F(HttpClientTest, OnlyOkAndCreatedSucceed) {
  iCINTERNET net;
  ASSERT_TRUE(net.Ok);
  EXPECT_TRUE(net.OpenUrl(Url("/ok")));
  EXPECT_EQ(net.HttpStatus, 200u);
  EXPECT_EQ(Body(net), "hello");
  EXPECT_EQ(Body(net), "");  // the body is read once

  EXPECT_TRUE(net.OpenPostUrl(Url("/created"), "x"));
  EXPECT_EQ(net.HttpStatus, 201u);
  EXPECT_EQ(Body(net), "made");

  EXPECT_FALSE(net.OpenUrl(Url("/missing")));
  EXPECT_EQ(net.HttpStatus, 404u);
  EXPECT_EQ(net.ErrorText, "HttpQueryInfo got error status: 404");
  EXPECT_EQ(net.LastError, 0xFFFFFFFFu);
  EXPECT_EQ(net.ResponseText, "no such page");

  EXPECT_FALSE(net.OpenPutUrl(Url("/bad"), "data"));
  EXPECT_EQ(net.ErrorText, "HttpQueryInfo got error status: 400");
  EXPECT_EQ(net.ResponseText, "bad request body");

  // The text POST leaves the error text alone and the body to the caller.
  net.ErrorText = "before";
  EXPECT_FALSE(net.OpenPostUrl(Url("/bad"), "x"));
  EXPECT_EQ(net.HttpStatus, 400u);
  EXPECT_EQ(net.LastError, 0u);
  EXPECT_EQ(net.ErrorText, "before");
  EXPECT_EQ(Body(net), "bad request body");

  EXPECT_TRUE(net.OpenUrl(Url("/redirect")));
  EXPECT_EQ(Body(net), "hello");
}

TEST_F(HttpClientTest, HeadersQueryAndBodiesAsSent) {
  iCINTERNET net;
  const std::vector<std::string> headers{"X-Test: one", "Authorization: Bearer abc"};
  // The URL reaches the server undecoded: SendRequest uses CrackUrl only to look at its parts, and
  // curl gets the original text.
  ASSERT_TRUE(net.OpenUrl(Url("/echo?x=1&y=%41"), &headers));
  std::string echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "GET /echo?x=1&y=%41");
  EXPECT_EQ(EchoedHeader(echo, "X-Test"), "one");
  EXPECT_EQ(EchoedHeader(echo, "Authorization"), "Bearer abc");
  EXPECT_EQ("User-Agent: " + EchoedHeader(echo, "User-Agent"), kUserAgent);

  net.SendStdHeader = false;
  // 11 is the length with the zero byte inside, which a plain literal would lose; the POST sends
  // the 4 bytes before it.
  ASSERT_TRUE(net.OpenPostUrl(Url("/echo"), std::string("body\0hidden", 11)));
  echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "POST /echo");
  EXPECT_EQ(EchoedHeader(echo, "User-Agent"), "Varnel Hellas");
  EXPECT_EQ(EchoedHeader(echo, "Content-Type"), "");  // nothing the caller did not ask for
  EXPECT_EQ(EchoedBody(echo), "body");

  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(net.OpenPutUrl(Url("/echo"), binary));
  echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "PUT /echo");
  EXPECT_EQ(EchoedBody(echo), binary);
}

TEST_F(HttpClientTest, HeadRequestKeepsTheResponseHeaders) {
  iCINTERNET net;
  ASSERT_TRUE(net.SendRequest("HEAD", Url("/ok"), net.StdHeader, std::string(), true)) << net.ErrorText;
  EXPECT_EQ(net.HttpStatus, 200u);
  EXPECT_EQ(Body(net), "");
  ASSERT_FALSE(net.ResponseHeaders().empty());
  EXPECT_EQ(net.ResponseHeaders().front().substr(0, 12), "HTTP/1.1 200");
  bool length = false;
  for (const std::string& line : net.ResponseHeaders()) length |= line == "Content-Length: 5";
  EXPECT_TRUE(length);
  // After a redirect only the final answer's headers are kept.
  ASSERT_TRUE(net.OpenUrl(Url("/redirect")));
  EXPECT_EQ(net.ResponseHeaders().front().substr(0, 12), "HTTP/1.1 200");
}

// Redirects go only to https or within the same scheme and host, a few hops at most, and the caller's
// credential headers never reach another origin.
TEST_F(HttpClientTest, RedirectsKeepCredentialHeadersAtHome) {
  // A second peer on the same host has another port: near enough to follow over plain http, but
  // another origin, so the custom headers are dropped.
  PeerProcess other("http_peer", {});
  ASSERT_GT(other.Port(), 0);
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.Port()) + "/echo";
  iCINTERNET net;
  const std::vector<std::string> headers{"X-Api-Key: k3y", "Authorization: Bearer t0k", "X-Plain: 1"};
  ASSERT_TRUE(net.OpenUrl(Url("/goto?to=" + UrlEncode(elsewhere)), &headers)) << net.ErrorText;
  std::string echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "GET /echo");
  EXPECT_EQ(EchoedHeader(echo, "X-Api-Key"), "");
  EXPECT_EQ(EchoedHeader(echo, "Authorization"), "");
  EXPECT_EQ(EchoedHeader(echo, "X-Plain"), "");
  EXPECT_EQ("User-Agent: " + EchoedHeader(echo, "User-Agent"), kUserAgent);

  // Within the same origin the headers stay; 307 keeps a POST and its body, 303 makes it a GET.
  ASSERT_TRUE(net.OpenPostUrl(Url("/goto?code=307&to=%2Fecho"), "payload", &headers));
  echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "POST /echo");
  EXPECT_EQ(EchoedHeader(echo, "X-Api-Key"), "k3y");
  EXPECT_EQ(EchoedBody(echo), "payload");
  ASSERT_TRUE(net.OpenPostUrl(Url("/goto?code=303&to=%2Fecho"), "payload", &headers));
  echo = Body(net);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "GET /echo");
  EXPECT_EQ(EchoedBody(echo), "");

  // Plain http to another host, or another scheme, is not followed; nor is an endless chain.
  const struct {
    std::string target;
    std::string error;
  } refused[] = {
      {"http://localhost:" + std::to_string(other.Port()) + "/echo",
       "HttpSendRequest error 1 (redirect to http://localhost refused)"},
      {"ftp://127.0.0.1/x", "HttpSendRequest error 1 (redirect to ftp://127.0.0.1 refused)"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(net.OpenUrl(Url("/goto?to=" + UrlEncode(r.target)), &headers)) << r.target;
    EXPECT_EQ(net.ErrorText, r.error);
  }
  // SendRequest follows five redirects and refuses the sixth with curl's code 47.
  EXPECT_FALSE(net.OpenUrl(Url("/loop")));
  EXPECT_EQ(net.ErrorText, "HttpSendRequest error 47 (too many redirects)");
}

// An answer above the cap fails clearly, whether its length is announced or not, and keeps nothing.
TEST_F(HttpClientTest, OversizedAnswersAreRefused) {
  // 100 << 20 is 104857600 bytes, above the cap of 64 << 20 = 67108864.
  const std::string size = std::to_string(100 << 20);
  for (const std::string& path : {"/big?n=" + size, "/stream?n=" + size}) {
    iCINTERNET net;
    EXPECT_FALSE(net.OpenUrl(Url(path))) << path;
    EXPECT_NE(net.ErrorText.find("(answer larger than 64 MB)"), std::string::npos) << net.ErrorText;
    // ReadData succeeds because the curl handle is kept after a failed transfer; what it gives is
    // empty.
    EXPECT_EQ(Body(net), "");
  }
  iCINTERNET net;
  EXPECT_TRUE(net.OpenUrl(Url("/stream?n=" + std::to_string(3 << 20))));
  EXPECT_EQ(Body(net).size(), 3u << 20);
}

TEST_F(HttpClientTest, FormPost) {
  iCINTERNET net;
  // std::map sorts the pairs, so a comes before b. The five Greek letters are one byte each in
  // Windows-1253, and a blank becomes %20, not a plus sign.
  ASSERT_TRUE(net.OpenPostForm(Url("/echo"), {{"b", "Ωμέγα"}, {"a", "x y&z"}}));
  const std::string echo = Body(net);
  EXPECT_EQ(EchoedHeader(echo, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(EchoedBody(echo), "a=x%20y%26z&b=%d9%ec%dd%e3%e1");
}

TEST(HttpClientMultipart, BodyAsSent) {
  TempRoot root;
  PeerProcess raw("http_peer", {"--raw"});
  ASSERT_GT(raw.Port(), 0) << raw.Output();
  const std::string url = "http://127.0.0.1:" + std::to_string(raw.Port()) + "/upload";
  // The CR LF inside the file must arrive unchanged and not pass for the end of the part.
  WriteWholeFile(root / "f.bin", std::string("\x01\x02\r\n", 4));
  iCINTERNET net;
  ASSERT_TRUE(net.OpenPostUrl(url, std::map<std::string, std::string>{{"k", "v w"}},
                              std::multimap<std::string, cFILEINFO>{{"file", {"name.pdf", root / "f.bin"}}}))
      << net.ErrorText;
  // The raw peer echoes the request with CR LF line ends.
  auto split = [](const std::string& echo, std::string& boundary) {
    // The boundary runs from the end of key to the end of that line, and the body starts after the
    // first blank line, 4 characters past the match.
    const std::string key = "Content-Type: multipart/form-data; boundary=";
    const std::size_t at = echo.find(key);
    if (at == std::string::npos) return std::string("no multipart header");
    boundary = echo.substr(at + key.size(), echo.find("\r\n", at) - at - key.size());
    return echo.substr(echo.find("\r\n\r\n") + 4);
  };
  std::string echo, boundary;
  net.ReadData(&echo);
  std::string body = split(echo, boundary);
  EXPECT_EQ(boundary.substr(0, 15), "---------------");
  const std::string tick = boundary.substr(15);  // the tick count twice in hexadecimal
  EXPECT_EQ(tick.substr(0, tick.size() / 2), tick.substr(tick.size() / 2));
  // The field value is percent-encoded, the bytes of the file are not. The CR LF before a boundary
  // belongs to the separator, and nothing follows the closing dashes.
  EXPECT_EQ(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv%20w\r\n--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"name.pdf\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" +
                      std::string("\x01\x02\r\n", 4) + "\r\n--" + boundary + "--");

  ASSERT_TRUE(net.OpenPostUrl(url, std::map<std::string, std::string>{}, std::multimap<std::string, cFILEINFO>{}));
  net.ReadData(&echo);
  body = split(echo, boundary);
  EXPECT_EQ(body, "--" + boundary + "--") << echo;

  EXPECT_FALSE(net.OpenPostUrl(url, std::map<std::string, std::string>{},
                               std::multimap<std::string, cFILEINFO>{{"file", {"x", root / "missing.bin"}}}));
  EXPECT_EQ(net.ErrorText, "Cannot open file \"" + (root / "missing.bin") + "\"");

  // A path that opens but cannot be read is not sent as an empty file.
  fs::create_directories(root / "folder.bin");
  EXPECT_FALSE(net.OpenPostUrl(url, std::map<std::string, std::string>{},
                               std::multimap<std::string, cFILEINFO>{{"file", {"x", root / "folder.bin"}}}));
  EXPECT_EQ(net.ErrorText, "Cannot read file \"" + (root / "folder.bin") + "\"");
}

TEST_F(HttpClientTest, TimeOutsEndHangingCalls) {
  iCINTERNET net;
  // 1000 ms become a stall limit of 1 second, while the whole call may take 30000 + 5 * 1000 =
  // 35000 ms. Ending within 6 seconds therefore shows that the stall check did it, ahead of the 8
  // seconds asked of the peer.
  net.TransferTimeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(net.OpenUrl(Url("/slow?ms=8000")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(net.ErrorText.substr(0, 25), "HttpSendRequest error 28 ");
  EXPECT_EQ(net.LastError, 28u);
  // The whole call has a limit too, even while bytes keep coming.
  EXPECT_EQ(net.TotalTimeLimitMs(), net.ConnectTimeoutMs + 5 * net.TransferTimeoutMs);
  // Shorter than the stall limit of 1 second, so this time the limit for the whole call ends it
  // first.
  net.TotalTimeoutMs = 700;
  EXPECT_FALSE(net.OpenUrl(Url("/slow?ms=3000")));
  EXPECT_EQ(net.LastError, 28u);
  net.TotalTimeoutMs = 0;

  // Nothing listens on the peer's port once it is gone.
  int port = 0;
  {
    PeerProcess gone("http_peer", {});
    port = gone.Port();
  }
  EXPECT_FALSE(net.OpenUrl("http://127.0.0.1:" + std::to_string(port) + "/ok"));
  // 7 is curl's code for a connection that could not be made.
  EXPECT_EQ(net.LastError, 7u);
  EXPECT_FALSE(net.OpenUrl("no scheme"));
  EXPECT_EQ(net.ErrorText.substr(0, 24), "InternetCrackUrl error 2");
}

TEST_F(HttpClientTest, ExplicitAndEnvironmentProxy) {
  const std::string proxy = "127.0.0.1:" + std::to_string(peer_.Port());
  iCINTERNET viaProxy(" " + proxy + " ", 1);
  EXPECT_EQ(viaProxy.Proxy, proxy);
  ASSERT_TRUE(viaProxy.OpenUrl("http://127.0.0.2:9/viaproxy?q=1"));
  std::string echo = Body(viaProxy);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "GET http://127.0.0.2:9/viaproxy?q=1");

  setenv("http_proxy", ("http://" + proxy).c_str(), 1);
  iCINTERNET fromEnvironment;
  // The result is kept and the variable removed before the assertion, which could otherwise leave
  // the test with the proxy still set for those that follow.
  const bool sent = fromEnvironment.OpenUrl("http://127.0.0.2:9/fromenv");
  unsetenv("http_proxy");
  ASSERT_TRUE(sent) << fromEnvironment.ErrorText;
  echo = Body(fromEnvironment);
  EXPECT_EQ(echo.substr(0, echo.find('\n')), "GET http://127.0.0.2:9/fromenv");
}

TEST_F(HttpClientTest, Readers) {
  iCINTERNET net;
  // Before the first request there is no curl handle, and the readers report that.
  EXPECT_FALSE(net.DrainData());
  EXPECT_FALSE(net.ReadData(static_cast<std::string*>(nullptr)));
  ASSERT_TRUE(net.OpenUrl(Url("/big?n=5000")));
  std::vector<int64_t> progress;
  net.OnProgress = [&](int64_t n) { progress.push_back(n); };
  std::ostringstream out;
  ASSERT_TRUE(net.ReadData(static_cast<std::ostream*>(&out)));
  EXPECT_EQ(out.str().size(), 5000u);
  EXPECT_EQ(out.str().substr(0, 3), "abc");
  // Four full pieces of 1024 bytes and a last one of 904.
  EXPECT_EQ(progress, (std::vector<int64_t>{1024, 2048, 3072, 4096, 5000}));

  ASSERT_TRUE(net.OpenUrl(Url("/big?n=3000")));
  const std::string file = root_ / "new/sub/dl.bin";
  ASSERT_TRUE(net.ReadDataToFile(file));
  EXPECT_EQ(ReadWholeFile(file).size(), 3000u);
  // A plain file stands where the folder would have to be, so ReadDataToFile gives up before
  // opening its output.
  WriteWholeFile(root_ / "blocker", "x");
  ASSERT_TRUE(net.OpenUrl(Url("/ok")));
  EXPECT_FALSE(net.ReadDataToFile(root_ / "blocker/dl.bin"));

  ASSERT_TRUE(net.OpenUrl(Url("/ok")));
  EXPECT_TRUE(net.DrainData());
  EXPECT_EQ(Body(net), "");

  std::ostringstream stream;
  EXPECT_TRUE(HttpGetToStream(Url("/ok"), stream));
  EXPECT_EQ(stream.str(), "hello");
  std::ostringstream none;
  EXPECT_FALSE(HttpGetToStream(Url("/missing"), none));
  EXPECT_EQ(none.str(), "");

  EXPECT_TRUE(iCINTERNET(Url("/ok"), 0).Ok);
  EXPECT_FALSE(iCINTERNET(Url("/missing"), 0).Ok);
}

namespace {

// A self-signed certificate made for this test with the openssl program.
bool MakeCertificate(const std::string& folder, const std::string& altName) {
  std::string out, err;
  int exitCode = -1;
  platform::SpawnRequest req;
  // altName becomes the subjectAltName, the entry compared with the host of the URL. -nodes leaves
  // the key without a passphrase, so nothing has to ask for one.
  req.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/key.pem", "-out",
              folder + "/cert.pem", "-days", "2", "-subj", "/CN=quenbrook test", "-addext", "subjectAltName=" + altName};
  return platform::RunAndCapture(req, 60000, out, err, exitCode, nullptr) && exitCode == 0;
}

}  // namespace

TEST(HttpClientTls, CertificatesAreVerifiedUnlessTheSettingAllowsRelaxing) {
  TempRoot root;
  cENVIRON env(false, root / "bin/brindle", true);
  env.DataDir = root / "data";
  fs::create_directories(env.DataDir);
  // The name matches the address in the URL, so the refusals below come from the unknown authority
  // and not from the host check.
  ASSERT_TRUE(MakeCertificate(root.Path(), "IP:127.0.0.1"));
  PeerProcess tls("http_peer", {"--tls", root / "cert.pem", root / "key.pem"});
  ASSERT_GT(tls.Port(), 0) << tls.Output();
  const std::string url = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/ok";

  iCINTERNET::SetCertRelaxAllowed(false);
  iCINTERNET strict;
  EXPECT_FALSE(strict.OpenUrl(url));
  // 60 is curl's code for a peer certificate that failed verification.
  EXPECT_EQ(strict.LastError, 60u) << strict.ErrorText;
  // The caller's flags alone do not relax anything.
  strict.IgnoreUntrustedCA = strict.IgnoreRevocation = true;
  EXPECT_FALSE(strict.OpenUrl(url));

  iCINTERNET::SetCertRelaxAllowed(true);
  // A new object is needed because RelaxAllowed is copied at construction; strict would go on
  // refusing.
  iCINTERNET relaxed;
  EXPECT_FALSE(relaxed.OpenUrl(url));  // allowed, but not asked for
  relaxed.IgnoreUntrustedCA = true;
  ASSERT_TRUE(relaxed.OpenUrl(url)) << relaxed.ErrorText;
  EXPECT_EQ(Body(relaxed), "hello");
  // The setting is shared by the whole process and has to be off again for later tests.
  iCINTERNET::SetCertRelaxAllowed(false);

  std::string log;
  for (const auto& f : fs::directory_iterator(env.DataDir)) log += ReadWholeFile(f.path().string());
  EXPECT_NE(log.find("HTTPS certificate checks relaxed for 127.0.0.1: untrusted authority accepted"),
            std::string::npos)
      << log;
}

// The certificate names another host. Both relax flags are in force, yet the name is still
// compared, since Perform sets CURLOPT_SSL_VERIFYHOST to 2 whatever the flags say.
TEST(HttpClientTls, HostNameIsCheckedEvenWhenRelaxed) {
  TempRoot root;
  ASSERT_TRUE(MakeCertificate(root.Path(), "DNS:other.quenbrook.test"));
  PeerProcess tls("http_peer", {"--tls", root / "cert.pem", root / "key.pem"});
  ASSERT_GT(tls.Port(), 0) << tls.Output();
  iCINTERNET::SetCertRelaxAllowed(true);
  iCINTERNET net;
  net.IgnoreUntrustedCA = net.IgnoreRevocation = true;
  EXPECT_FALSE(net.OpenUrl("https://127.0.0.1:" + std::to_string(tls.Port()) + "/ok"));
  EXPECT_EQ(net.LastError, 60u) << net.ErrorText;
  iCINTERNET::SetCertRelaxAllowed(false);
}

TEST(UrlHelpers, Encode) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {" ", "%20"},
      {"Α", "%c1"},  // Greek capital alpha is byte 0xC1 in Windows-1253
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c?d=e&f", "a%2bb%2fc%3fd%3de%26f"},
      {"", ""},
  };
  // Hexadecimal digits come out in lower case, and the plus sign itself is encoded, so UrlDecode
  // cannot take it for a blank.
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.text;
}

TEST(UrlHelpers, Decode) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"%4G", "%4G"}, {"a+b", "a b"}, {"ab%", "ab%"}, {"ab%4", "ab%4"}, {"%41%62", "Ab"},
      {"%c1%C1", "ΑΑ"}, {"", ""},     {"100%", "100%"}, {"%%41", "%A"},
  };
  // Broken sequences stay as text: G is no hexadecimal digit, "ab%4" ends too early, and in "%%41"
  // the first sign is copied before %41 becomes A.
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;
  EXPECT_EQ(UrlDecode(UrlEncode("Ωρα 12/€")), "Ωρα 12/€");
}

TEST(UrlHelpers, ParseUrlWithQuery) {
  sURLPARTS parts;
  std::map<std::string, std::string> query;
  // The later a=2 must not replace the first value, and c without a value still gets an entry.
  ASSERT_TRUE(ParseUrl(parts, "https://127.0.0.1:8443/dir/sub/page.php?a=1&b=%41&a=2&c#frag", &query));
  EXPECT_EQ(parts.error, 0);
  EXPECT_EQ(query["a"], "1");
  EXPECT_EQ(query["b"], "A");
  EXPECT_EQ(query.count("c"), 1u);
  EXPECT_EQ(parts.fragment, "frag");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "127.0.0.1");
  EXPECT_EQ(parts.port, "8443");
  EXPECT_EQ(parts.path, "/dir/sub");
  EXPECT_EQ(parts.page, "page.php");

  sURLPARTS plain;
  // Without a query map the fragment is not looked for and stays empty. The backslash ends up as a
  // slash, so the page is split off there and the decoded "/a b" is left as the path.
  ASSERT_TRUE(ParseUrl(plain, "http://h/a%20b\\c.txt?x#y"));
  EXPECT_EQ(plain.port, "80");
  EXPECT_EQ(plain.path, "/a b");
  EXPECT_EQ(plain.page, "c.txt");
  EXPECT_EQ(plain.fragment, "");

  sURLPARTS bad;
  EXPECT_FALSE(ParseUrl(bad, "not a url"));
  EXPECT_NE(bad.error, 0);
}

TEST(UrlHelpers, CrackUrl) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
    const char* extra;
  } cases[] = {
      {"http://127.0.0.1/x?y#z", true, "127.0.0.1", 80, "/x", "?y#z"},
      {"HTTPS://user:pw@h:8443", true, "h", 8443, "", ""},
      {"http://[::1]:81/p", true, "[::1]", 81, "/p", ""},
      {"http://h:0/", false, "", 0, "", ""},
      {"http://h:65536/", false, "", 0, "", ""},
      {"http://h:8x/", false, "", 0, "", ""},
      {"http:///path", false, "", 0, "", ""},
      {"//h/path", false, "", 0, "", ""},
      {"1http://h/", false, "", 0, "", ""},
      {"http://h?q", true, "h", 80, "", "?q"},
  };
  for (const Case& c : cases) {
    sURLCRACKED parts;
    ASSERT_EQ(CrackUrl(c.url, parts, false), c.ok) << c.url;
    // On a refusal parts may be half filled, so its fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
    EXPECT_EQ(parts.extra, c.extra) << c.url;
  }
}

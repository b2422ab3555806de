#include "processor/tcp_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "data/settings.h"
#include "platform/child_process.h"
#include "processor/record_db_pool.h"
#include "processor/tcp_requests.h"
#include "tests/support/loopback.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"
#include "transmission/spooler_codec.h"
#include "transmission/spooler_request.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Header(int type, int length) {
  const spooler::RequestHeader h = spooler::EncodeRequestHeader(type, length, "t", 5, 0, 0);
  return std::string(h.begin(), h.end());
}

struct sANSWER {
  int result;
  std::string text;
};

sANSWER Ask(int port, int type, const std::string& body, int capacity = 8192) {
  std::string answer(static_cast<std::size_t>(capacity), '\0');
  int length = capacity;
  const int result = SpoolerRequest(0, 0, "dummy", "127.0.0.1:" + std::to_string(port), body.data(),
                                    static_cast<int>(body.size()), answer.data(), &length, 10, type);
  answer.resize(result >= 0 && length <= capacity ? static_cast<std::size_t>(length) : 0);
  return {result, answer};
}

class TcpServerTest : public RecordsDbTest {
 protected:
  void Start(sTCPOPTIONS options = Quick()) {
    server = std::make_unique<cTCPSERVER>(DispatchRequest, std::move(options));
    ASSERT_TRUE(server->InitTCP(0));
    port = server->BoundPort();
    ASSERT_GT(port, 0);
  }
  static sTCPOPTIONS Quick() {
    sTCPOPTIONS o;
    o.drainMs = 200;
    o.bodyIdleMs = 300;
    o.bodyTotalMs = 1000;
    o.closeWaitMs = 3000;
    o.maxPerPeer = 64;  // every client of these tests comes from 127.0.0.1
    return o;
  }
  void TearDown() override {
    server.reset();
    RecordsDbTest::TearDown();
  }
  std::unique_ptr<cTCPSERVER> server;
  int port = 0;
};

}  // namespace

TEST(TcpAccessList, AdmissionTable) {
  const cTCPSECVECTOR none;
  const cTCPSECVECTOR allowLocal{{1, "127.0.0.1"}};
  const cTCPSECVECTOR denyOnly{{0, "10.0.0.5,7,9-12"}};
  const cTCPSECVECTOR both{{1, "192.168.1.0-255"}, {0, "192.168.1.13"}};
  const cTCPSECVECTOR star{{1, "*.*.*.*"}};
  const cTCPSECVECTOR reversed{{1, "5-0.0.0.0-255"}};
  struct Case {
    const cTCPSECVECTOR* list;
    const char* address;
    bool admitted;
  } cases[] = {
      // Without rules only this machine: documents are filed under the companies' accounts.
      {&none, "127.0.0.1", true},            {&none, "127.0.0.2", false},
      {&none, "8.8.8.8", false},             {&none, "", false},
      {&allowLocal, "127.0.0.1", true},      {&allowLocal, "127.0.0.2", false},
      {&denyOnly, "10.0.0.5", false},        {&denyOnly, "10.0.0.6", true},
      {&denyOnly, "10.0.0.11", false},       {&denyOnly, "10.0.0.13", true},
      {&both, "192.168.1.200", true},        {&both, "192.168.1.13", false},
      {&both, "192.168.2.1", false},
      {&star, "0.0.0.0", true},              {&star, "1.0.0.0", false},  // "*" reads as 0
      {&reversed, "5.0.0.77", true},         {&reversed, "4.0.0.77", false},
      {&allowLocal, "", false},              // an address that could not be read matches nothing
  };
  for (const Case& c : cases) EXPECT_EQ(CheckIpFilter(*c.list, c.address), c.admitted) << c.address;
  const unsigned char octets[4] = {1, 2, 3, 4};
  EXPECT_FALSE(MatchIpPattern({1, "1.2..4"}, octets));  // an empty part matches nothing
  EXPECT_TRUE(MatchIpPattern({1, "1.2.0-3.4"}, octets));
}

// The cycle stops the server right before its first start: that stop says nothing, so the log shows
// "Opening TCP..." without a "Closing TCP..." before it; the stop at the end still says so.
TEST_F(TcpServerTest, StopBeforeTheFirstStartLogsNothing) {
  FinishTCP();
  ASSERT_TRUE(InitTCP(0));
  FinishTCP();
  std::vector<std::string> lines;
  for (const auto& f : std::filesystem::directory_iterator(env->DataDir)) {
    if (f.path().filename().string().rfind("xlog", 0) != 0) continue;
    const std::string text = ReadWholeFile(f.path().string());
    for (std::size_t at = text.find(" TCP..."); at != std::string::npos; at = text.find(" TCP...", at + 1))
      lines.push_back(text.substr(text.rfind(' ', at - 1) + 1, at - text.rfind(' ', at - 1) + 6));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Opening TCP...", "Closing TCP..."}));
}

TEST_F(TcpServerTest, TestShortUnknownAndHttpRequests) {
  Start();
  EXPECT_EQ(Ask(port, 100, " ").result, 0);
  EXPECT_EQ(Ask(port, 100, " ").text, "OK");
  // A header cut short is answered with the bare greeting.
  EXPECT_EQ(LoopbackExchange(port, "short"), "Hello");
  // Nothing at all: the greeting once the header wait is over.
  {
    const int sock = ConnectLoopback(port);
    const auto start = Clock::now();
    EXPECT_EQ(ReadUntilClosed(sock), "Hello");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    ::close(sock);
  }
  // An unknown code gets no answer, after its body was read.
  EXPECT_EQ(LoopbackExchange(port, Header(103, 3) + "abc"), "");
  EXPECT_EQ(LoopbackExchange(port, Header(9003, 0)), "Hello");
  EXPECT_EQ(LoopbackExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 22), "HTTP/1.1 404 Not Found");
}

TEST_F(TcpServerTest, RequestStateOfStoredRecords) {
  AddCompany(1, 4);
  const int marked = AddRecord(1, 1);
  Set(marked, "KEY101", std::string("K-1"));
  Set(marked, "MARK", std::string("400001"));
  Set(marked, "QRURL", std::string("https://q/1"));
  Set(marked, "RETUID", std::string("U1"));
  Set(marked, "AUTHCODE", std::string("A1"));
  const int failed = AddRecord(1, 1);
  Set(failed, "KEY101", std::string("K-2"));
  Set(failed, "RETVAL", std::string("1"));
  Set(failed, "TAXORIG", 2);
  Set(failed, "PSTATUS", 2);
  Set(failed, "PERRCODE", std::string("10032"));
  Set(failed, "QRURL", std::string("https://q/2"));
  const int waiting = AddRecord(1, 1);
  Set(waiting, "KEY101", std::string("K-3"));
  Start();

  struct Case {
    const char* key;
    int status;
    std::string text;
  } cases[] = {
      {"K-1", 0, "MARK:400001\r\nURL:https://q/1\r\nRETUID:U1\r\nAUTHCODE:A1"},
      {"K-2", 3, "URL:https://q/2"},
      {"K-3", 1, "Not sent (yet)"},
      {"K-1\n", 100146, "Key101 holds a control character"},
  };
  for (const Case& c : cases) {
    const sANSWER a = Ask(port, 102, c.key);
    EXPECT_EQ(a.result, c.status) << c.key;
    EXPECT_EQ(a.text, c.text) << c.key;
  }
  const cOSTRELRET parsed(cases[0].text.data(), static_cast<int>(cases[0].text.size()));
  EXPECT_EQ(parsed.Mark, "400001");
  EXPECT_EQ(parsed.AuthCode, "A1");

  MyGlobal.TcpOnlineProc = false;
  EXPECT_EQ(Ask(port, 102, "K-3").result, 100132);
  MyGlobal.TcpOnlineProc = true;

  // A key long enough to push "Key101 not found: " past the frame: the no-space answer, in one frame.
  const std::string longKey(9000, 'k');
  const std::string raw = LoopbackExchange(port, Header(102, static_cast<int>(longKey.size())) + longKey);
  ASSERT_GE(raw.size(), spooler::kAnswerHeaderSize);
  EXPECT_LE(raw.size(), spooler::kAnswerFrameSize);
  EXPECT_EQ(raw, spooler::EncodeAnswer(spooler::kStatusNoSpace, "Error no space"));
}

// A key is compared whole: one with a NUL or another control character is refused before the look-up,
// never answered as the shorter key before the NUL (the empty key of a device document, or "K").
TEST_F(TcpServerTest, KeysWithControlCharactersAreRefused) {
  AddCompany(1, 4);
  const int device = AddRecord(1, 1);  // a device document: no key of its own
  Set(device, "KEY101", std::string());
  Set(device, "MARK", std::string("400000"));
  Set(device, "AUTHCODE", std::string("A0"));
  const int keyed = AddRecord(1, 1);
  Set(keyed, "KEY101", std::string("K"));
  Set(keyed, "MARK", std::string("400001"));
  Start();
  const std::string control = "Key101 holds a control character";
  struct Case {
    std::string key;
    std::string text;
  } cases[] = {
      {"", "Empty key101 on request"},
      {std::string(1, '\0'), control},
      {std::string("\0K", 2), control},
      {std::string("K\0x", 3), control},
      {"K\x01", control},
      {"\x1bK", control},
      {"K\x7f", control},
      {"K\r\n", control},
  };
  // As the bytes go over the wire: the client library sends no empty body.
  for (const Case& c : cases) {
    EXPECT_EQ(LoopbackExchange(port, Header(102, static_cast<int>(c.key.size())) + c.key),
              spooler::EncodeAnswer(100146, c.text))
        << "a key of " << c.key.size() << " bytes";
  }
  EXPECT_EQ(Ask(port, 102, "K").result, 0);
}

TEST_F(TcpServerTest, AccessListRefusesThePeer) {
  sTCPOPTIONS o = Quick();
  o.access = {{0, "127.0.0.1"}};
  Start(o);
  EXPECT_EQ(LoopbackExchange(port, Header(100, 0)), "");
  EXPECT_EQ(server->getNsubThreads(), 0);
}

// Without rules a peer on another address (here 127.0.0.2, as a host of the network would be) files no
// document and reads no mark; its refusals are logged once, not per connection.
TEST_F(TcpServerTest, WithoutRulesOnlyThisMachineIsServed) {
  Start();
  const std::string submit = "<invoice><tax_key101>REMOTE-KEY-2</tax_key101><tax_eline>x</tax_eline></invoice>";
  for (int i = 0; i < 5; ++i) {
    for (const std::string& request : {Header(100, 0), Header(101, static_cast<int>(submit.size())) + submit,
                                       Header(102, 4) + "K-01", std::string("GET /echo HTTP/1.1\r\n\r\n")}) {
      const std::string got = LoopbackExchange(port, request, "127.0.0.2");
      if (got == "<no bind>") GTEST_SKIP() << "127.0.0.2 is not usable here";
      EXPECT_EQ(got, "");
    }
  }
  EXPECT_EQ(Ask(port, 100, " ").text, "OK");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel"), 0);
  const std::string log = DailyLogText(env->DataDir);
  std::size_t lines = 0;
  for (auto at = log.find("Remote address rejected: 127.0.0.2"); at != std::string::npos;
       at = log.find("Remote address rejected: 127.0.0.2", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);

  // A host of the network is admitted by an allow rule, as the README says.
  server.reset();
  sTCPOPTIONS o = Quick();
  o.access = {{1, "127.0.0.1-2"}};
  Start(o);
  EXPECT_EQ(LoopbackExchange(port, Header(100, 0), "127.0.0.2"), spooler::EncodeAnswer(0, "OK"));
}

// The memory of requests: a body over the cap is refused unread, and bodies being handled share one budget,
// so a flood of large requests costs a bounded amount.
TEST_F(TcpServerTest, BodiesAreCappedAndShareOneBudget) {
  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  bool release = false;
  auto dispatch = [&](long requestId, int sock, int code, const std::string& payload, int) {
    if (code == 101 && payload.size() > 1000) {
      std::unique_lock<std::mutex> guard(lock);
      ++held;
      changed.notify_all();
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    }
    AnswerOk(requestId, sock);
  };
  sTCPOPTIONS o = Quick();
  o.maxBody = 1000000;
  o.bodyBudget = 2000000;
  o.bodyTotalMs = 5000;
  cTCPSERVER limited(dispatch, o);
  ASSERT_TRUE(limited.InitTCP(0));
  const int at = limited.BoundPort();
  const std::string ok = spooler::EncodeAnswer(0, "OK");
  const std::string big(1000000, 'x');

  // The cap, one below and one above: the larger body is refused before a byte of it is read.
  for (const auto& [size, answered] : {std::pair{std::size_t{999999}, true}, {std::size_t{1000000}, true},
                                       {std::size_t{1000001}, false}}) {
    release = true;
    const std::string body(size, 'y');
    EXPECT_EQ(LoopbackExchange(at, Header(100, static_cast<int>(size)) + body) == ok, answered) << size;
  }
  release = false;

  // Two bodies of the cap fill the budget while they are handled; a third is refused, a small one is not.
  std::vector<std::thread> clients;
  std::vector<std::string> answers(2);
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] { answers[i] = LoopbackExchange(at, Header(101, 1000000) + big); });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return held == 2; }));
  }
  EXPECT_EQ(LoopbackExchange(at, Header(101, 1000000) + big), "");
  EXPECT_EQ(LoopbackExchange(at, Header(100, 0)), ok);
  // A document still finds room beside them.
  EXPECT_EQ(LoopbackExchange(at, Header(101, 229) + std::string(229, 'd')), ok);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  for (auto& client : clients) client.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, ok);
  EXPECT_EQ(LoopbackExchange(at, Header(101, 1000000) + big), ok);
}

// Peers that announce the largest body and trickle it hold no budget for what they only announced, and are
// ended soon: meanwhile every document of a client is answered.
TEST_F(TcpServerTest, SlowLargeBodiesDoNotKeepDocumentsOut) {
  auto dispatch = [](long requestId, int sock, int, const std::string&, int) { AnswerOk(requestId, sock); };
  cTCPSERVER defaults(dispatch, sTCPOPTIONS{});
  ASSERT_TRUE(defaults.InitTCP(0));
  const int at = defaults.BoundPort();
  std::atomic<bool> stop{false};
  std::atomic<int> cutOff{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&] {
      while (!stop) {
        const int sock = ConnectLoopback(at);
        if (sock < 0) return;
        const std::string header = Header(101, static_cast<int>(kDefaultMaxBody));
        ::send(sock, header.data(), header.size(), MSG_NOSIGNAL);
        char byte = 'x';
        while (!stop && ::send(sock, &byte, 1, MSG_NOSIGNAL) == 1) {
          pollfd p{sock, POLLIN, 0};
          if (::poll(&p, 1, 300) > 0) {
            ++cutOff;
            break;
          }
        }
        ::close(sock);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string ok = spooler::EncodeAnswer(0, "OK");
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    answered += LoopbackExchange(at, Header(101, 229) + std::string(229, 'd')) == ok ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(answered, 10);
  EXPECT_GE(cutOff, 2);  // a body that keeps to a byte now and then is ended within seconds
  stop = true;
  for (auto& thread : slow) thread.join();
}

// A client that waits for each answer before its next request keeps within the per-address limit, however
// fast it comes again: eight of them, each 250 requests one after another, are all served.
TEST_F(TcpServerTest, SequentialClientsWithinTheLimitAreAllServed) {
  sTCPOPTIONS o = Quick();
  o.maxPerPeer = sTCPOPTIONS{}.maxPerPeer;
  Start(o);
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < o.maxPerPeer; ++i) {
    clients.emplace_back([&] {
      for (int n = 0; n < 250; ++n) served += LoopbackExchange(port, Header(100, 0)) == spooler::EncodeAnswer(0, "OK");
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(served, 8 * 250);
}

// What one process keeps of its memory at most (its high-water mark), in kB.
long HighWaterKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// 64 requests of 16 MB at once and 64 of the largest body full of elements (what costs the XML reader most)
// leave the memory within a bound; the log gains no body text.
TEST_F(TcpServerTest, AFloodOfLargeRequestsStaysWithinItsMemory) {
  AddCompany(1, 4);
  Start();
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
  const long before = HighWaterKb();
  if (before < 0) GTEST_SKIP() << "no /proc/self/status";
  const std::string huge = "<invoice><tax_eline>" + std::string((16u << 20) - 64, 'x') + "</tax_eline></invoice>";
  std::string elements = "<invoice>";
  while (elements.size() + 16 < kDefaultMaxBody) elements += "<a/>";
  elements += "</invoice>";
  std::vector<std::thread> clients;
  for (int i = 0; i < 128; ++i) {
    clients.emplace_back([&, i] {
      // Sent from the one copy: the test's own memory stays out of the count.
      const std::string& body = i % 2 ? huge : elements;
      const int sock = ConnectLoopback(port);
      if (sock < 0) return;
      const std::string header = Header(101, static_cast<int>(body.size()));
      ::send(sock, header.data(), header.size(), MSG_NOSIGNAL);
      for (std::size_t sent = 0; sent < body.size();) {
        const ssize_t n = ::send(sock, body.data() + sent, std::min<std::size_t>(body.size() - sent, 1 << 16), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ReadUntilClosed(sock, 20000);
      ::close(sock);
    });
  }
  for (auto& client : clients) client.join();
  const long grown = HighWaterKb() - before;
  RecordProperty("high_water_growth_kb", static_cast<int>(grown));
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory aside and pads every block: its figure is no measure of ours.
  EXPECT_LT(grown, 100 * 1024) << "kB over the start";
#endif
  EXPECT_EQ(Ask(port, 100, " ").text, "OK");
  EXPECT_EQ(DailyLogText(env->DataDir).find("xxxxxxxxxx"), std::string::npos);
}

// A host that opens many connections and trickles, or sends junk after its request, cannot keep this
// machine's clients from being served; the refusals make a line a second, not one each.
TEST_F(TcpServerTest, SlowPeersDoNotHoldTheSlots) {
  sTCPOPTIONS o = Quick();
  o.access = {{1, "127.0.0.1-2"}};
  o.maxPerPeer = 4;
  o.bodyIdleMs = 5000;
  o.bodyTotalMs = 30000;
  o.drainMs = 5000;
  Start(o);
  const auto started = Clock::now();
  std::vector<int> slow;
  const std::string announced = Header(101, 1000) + "0";
  for (int i = 0; i < 200; ++i) {
    const int sock = ConnectLoopback(port, "127.0.0.2");
    if (sock == -2) GTEST_SKIP() << "127.0.0.2 is not usable here";
    if (sock < 0) continue;
    ::send(sock, announced.data(), announced.size(), MSG_NOSIGNAL);
    slow.push_back(sock);
  }
  // Fire and forget: a request and junk after it; the drain must not hold the slot for the junk.
  std::vector<std::thread> junk;
  for (int i = 0; i < 20; ++i) {
    junk.emplace_back([&] { LoopbackExchange(port, Header(100, 0) + std::string(64 << 10, 'j'), "127.0.0.2"); });
  }
  int served = 0;
  for (int probe = 0; probe < 10; ++probe) {
    served += Ask(port, 100, " ").text == "OK" ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(served, 9);
  for (auto& thread : junk) thread.join();
  for (int sock : slow) ::close(sock);
  const std::string log = DailyLogText(env->DataDir);
  EXPECT_EQ(log.find("Too many connections"), std::string::npos);
  std::size_t reports = 0;
  for (auto at = log.find("Connections refused since"); at != std::string::npos;
       at = log.find("Connections refused since", at + 1)) {
    ++reports;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  EXPECT_LE(reports, static_cast<std::size_t>(seconds) + 1);
}

// Connections from one address that are opened again whenever the server closes them, and either send
// nothing or announce a body and trickle it a byte now and then; counts the connections the server closed.
class cHOLDERS {
 public:
  cHOLDERS(int port, int count, std::string from, bool trickle) : from_(std::move(from)) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port, trickle] {
        while (!stop_) {
          const int sock = ConnectLoopback(port, from_.empty() ? nullptr : from_.c_str());
          if (sock < 0) continue;
          if (trickle) {
            const std::string header = Header(101, 1000);
            ::send(sock, header.data(), header.size(), MSG_NOSIGNAL);
          }
          for (char byte = 'x'; !stop_;) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
              ++closed_;
              break;
            }
            if (trickle && ::send(sock, &byte, 1, MSG_NOSIGNAL) != 1) break;
          }
          ::close(sock);
        }
      });
    }
  }
  ~cHOLDERS() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  long Closed() const { return closed_; }

 private:
  std::string from_;
  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0};
  std::vector<std::thread> threads_;
};

// Ten requests from 127.0.0.1, a little apart: how many were answered.
int LocalProbesAnswered(int port) {
  int answered = 0;
  for (int probe = 0; probe < 10; ++probe) {
    answered += Ask(port, 100, " ").text == "OK" ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return answered;
}

// The lines of the day's log that hold the text.
std::vector<std::string> LogLinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> lines;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const auto begin = log.rfind('\n', at);
    lines.push_back(log.substr(begin == std::string::npos ? 0 : begin + 1, log.find('\r', at) - begin - 1));
  }
  return lines;
}

// Every local client comes from 127.0.0.1: connections of any local account that hold this address's slots
// without sending (or trickling) their requests give them up to the clients that send.
TEST_F(TcpServerTest, IdleConnectionsDoNotLockOutClientsThatSend) {
  sTCPOPTIONS o = Quick();
  o.maxPerPeer = sTCPOPTIONS{}.maxPerPeer;
  o.headerWaitMs = sTCPOPTIONS{}.headerWaitMs;
  o.bodyIdleMs = 5000;
  o.bodyTotalMs = 30000;
  Start(o);
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickling bodies" : "no header");
    cHOLDERS holders(port, o.maxPerPeer, "", trickle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GE(LocalProbesAnswered(port), 9);
  }
  EXPECT_FALSE(LogLinesWith(DailyLogText(env->DataDir), "needed the slot").empty());
}

// Allowed hosts that hold every connection of the server between them, each within its own address's limit,
// without sending (or trickling) their requests, give their slots up to a client of another address.
TEST_F(TcpServerTest, AllowedAddressesCannotHoldEveryConnection) {
  sTCPOPTIONS o = Quick();
  o.access = {{1, "127.0.0.1"}, {1, "127.0.0.2-9"}};
  o.maxPerPeer = sTCPOPTIONS{}.maxPerPeer;
  o.maxConnections = sTCPOPTIONS{}.maxConnections;
  o.headerWaitMs = 5000;  // the holders' connections end only when cut
  o.bodyIdleMs = 5000;
  o.bodyTotalMs = 30000;
  Start(o);
  const int addresses = o.maxConnections / o.maxPerPeer;
  ASSERT_EQ(addresses, 8);
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickling bodies" : "no header");
    std::vector<std::unique_ptr<cHOLDERS>> holders;
    for (int a = 0; a < addresses; ++a) {
      holders.push_back(
          std::make_unique<cHOLDERS>(port, o.maxPerPeer, "127.0.0." + std::to_string(2 + a), trickle));
    }
    // Every slot held before the probes start.
    for (int wait = 0; wait < 100 && server->getNsubThreads() < o.maxConnections; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(server->getNsubThreads(), o.maxConnections);
    EXPECT_GE(LocalProbesAnswered(port), 9);
    holders.clear();
  }
}

// A connection cut for a newcomer before its request came is counted: a line a second with the number, not
// lines of its own, so an account that keeps reopening idle connections cannot fill the disk with the log.
TEST_F(TcpServerTest, CutConnectionsAreCountedNotLoggedEach) {
  sTCPOPTIONS o = Quick();
  o.maxPerPeer = sTCPOPTIONS{}.maxPerPeer;
  o.headerWaitMs = 10000;  // the holders' connections end only when cut
  o.idleBeforeCutMs = 2;
  Start(o);
  const std::size_t before = DailyLogText(env->DataDir).size();
  cHOLDERS holders(port, o.maxPerPeer + 4, "", false);
  for (int wait = 0; wait < 600 && holders.Closed() < 1000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  holders.Stop();
  server->FinishTCP();
  const long cut = holders.Closed();
  ASSERT_GE(cut, 1000);
  const std::string log = DailyLogText(env->DataDir);
  EXPECT_LT(log.size() - before, 16u * 1024) << "bytes of log for " << cut << " cut connections";
  long counted = 0;
  for (const std::string& line : LogLinesWith(log, "Connections cut since the last report: ")) {
    counted += std::stol(line.substr(line.find("report: ") + 8));
  }
  // A holder stopped while the server was cutting its connection has not seen that cut: each counts at
  // most one more than the holders saw.
  EXPECT_GE(counted, cut);
  EXPECT_LE(counted, cut + o.maxPerPeer + 4);
}

TEST_F(TcpServerTest, SlowPeerIsCutOffAndCloseIsBounded) {
  Start();
  // Announces 1000 bytes, sends 10 and then nothing.
  const int slow = ConnectLoopback(port);
  const std::string partial = Header(101, 1000) + "0123456789";
  ::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL);
  // Meanwhile the server answers others.
  EXPECT_EQ(Ask(port, 100, " ").text, "OK");
  const auto start = Clock::now();
  EXPECT_EQ(ReadUntilClosed(slow, 5000), "");  // closed without an answer
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  ::close(slow);

  // A peer that holds its connection open while the server closes: FinishTCP still returns in time.
  const int idle = ConnectLoopback(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto closing = Clock::now();
  server->FinishTCP();
  EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(3500));
  ::close(idle);
}

TEST_F(TcpServerTest, FiveHundredConnectionsAtOnce) {
  sTCPOPTIONS o = Quick();
  o.maxConnections = 32;
  Start(o);
  std::vector<int> socks;
  const std::string request = Header(100, 0);
  for (int i = 0; i < 500; ++i) {
    const int s = ConnectLoopback(port);
    if (s < 0) continue;
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    socks.push_back(s);
  }
  int answered = 0, refused = 0;
  const std::string ok = spooler::EncodeAnswer(0, "OK");
  for (int s : socks) {
    const std::string got = ReadUntilClosed(s, 5000);
    if (got == ok) ++answered;
    else if (got.empty()) ++refused;
    ::close(s);
  }
  EXPECT_EQ(answered + refused, static_cast<int>(socks.size()));
  EXPECT_GE(answered, 32);
  // Every connection thread ends, and the server still answers afterwards. Until the burst's threads have
  // ended, a new request may rightly be refused as busy: it is sent once they have.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (server->getNsubThreads() > 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server->getNsubThreads(), 0);
  const sANSWER after = Ask(port, 100, " ");
  EXPECT_EQ(after.text, "OK") << "result " << after.result;
}

// Connections are served by kept workers: one after another they reuse a worker; as many at once as
// allowed are all served at the same time; idle workers end but one, and all end once the server has
// closed.
TEST_F(TcpServerTest, WorkersAreKeptBoundedAndEnd) {
  std::mutex lock;
  std::condition_variable changed;
  std::set<long> ids;
  std::set<std::thread::id> threads;
  bool numbersMatch = true;
  int inside = 0, mostInside = 0;
  constexpr int kAllowed = 6;
  auto dispatch = [&](long requestId, int sock, int code, const std::string&, int) {
    std::unique_lock<std::mutex> guard(lock);
    ids.insert(requestId);
    threads.insert(std::this_thread::get_id());
    numbersMatch = numbersMatch && CurrentRequestId() == requestId;
    if (code == 102) {
      // Holds until every allowed connection is inside at once (or gives up after a while).
      mostInside = std::max(mostInside, ++inside);
      changed.notify_all();
      changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside == kAllowed; });
    }
    guard.unlock();
    AnswerOk(requestId, sock);
  };
  sTCPOPTIONS o = Quick();
  o.maxConnections = kAllowed;
  o.workerIdleMs = 1500;
  cTCPSERVER pooled(dispatch, o);
  ASSERT_TRUE(pooled.InitTCP(0));
  const int at = pooled.BoundPort();

  for (int i = 0; i < 20; ++i) ASSERT_EQ(Ask(at, 100, " ").text, "OK");
  // Workers are reused: a few at most, since one may still be draining its peer when the next comes.
  EXPECT_LE(threads.size(), 6u);
  EXPECT_EQ(ids.size(), 20u);  // yet every request logs under a number of its own
  EXPECT_TRUE(numbersMatch);
  EXPECT_LE(pooled.WorkerCount(), 6);

  std::vector<std::thread> clients;
  std::vector<std::string> answers(kAllowed);
  for (int c = 0; c < kAllowed; ++c) clients.emplace_back([&, c] { answers[c] = Ask(at, 102, "K").text; });
  for (auto& client : clients) client.join();
  EXPECT_EQ(mostInside, kAllowed);
  for (const std::string& answer : answers) EXPECT_EQ(answer, "OK");
  EXPECT_LE(pooled.WorkerCount(), kAllowed + 1);  // one more accepts while all allowed are served

  // Idle long enough, all workers but the one accepting end; the server still answers.
  const auto until = [&pooled](int workers) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (pooled.WorkerCount() != workers && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pooled.WorkerCount();
  };
  EXPECT_EQ(until(1), 1);
  EXPECT_EQ(Ask(at, 100, " ").text, "OK");
  pooled.FinishTCP();
  EXPECT_EQ(until(0), 0);
  EXPECT_EQ(pooled.getNsubThreads(), 0);
}

TEST_F(TcpServerTest, ConcurrentStateRequestsShareABoundedPool) {
  AddCompany(1, 4);
  constexpr int kKeys = 30;
  for (int i = 1; i <= kKeys; ++i) {
    const int rid = AddRecord(1, 1);
    Set(rid, "KEY101", "K-" + std::to_string(i));
    Set(rid, "MARK", "4000" + std::to_string(i));
  }
  Start();
  constexpr int kClients = 24, kEach = 15;
  std::vector<int> wrong(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string((c * kEach + i) % kKeys + 1);
        const sANSWER a = Ask(port, 102, "K-" + n);
        if (a.result != 0 || a.text.rfind("MARK:4000" + n + "\r\n", 0) != 0) ++wrong[c];
      }
    });
  }
  for (auto& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(wrong[c], 0) << "client " << c;
  EXPECT_GE(RecordDbPool().PeakOpen(), 1);
  EXPECT_LE(RecordDbPool().PeakOpen(), RecordDbPool().MaxOpen());
  EXPECT_GT(RecordDbPool().OpenCount(), 0);
  // Closing the server closes the kept connections.
  server.reset();
  EXPECT_EQ(RecordDbPool().OpenCount(), 0);
}

TEST_F(TcpServerTest, AskToolPrintsTheAnswer) {
  Start();
  auto run = [this](std::vector<std::string> args, std::string& out) {
    platform::SpawnRequest request;
    request.argv = {std::string(QB_TOOLS_DIR) + "/spooler_ask", "--host", "127.0.0.1:" + std::to_string(port)};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    std::string err;
    int exitCode = -1;
    EXPECT_TRUE(platform::RunAndCapture(request, 20000, out, err, exitCode, nullptr)) << err;
    return exitCode;
  };
  std::string out;
  EXPECT_EQ(run({"100"}, out), 0);
  EXPECT_EQ(out, "status 0\nOK\n");
  EXPECT_EQ(run({"102", "no-such-key"}, out), 1);
  EXPECT_EQ(out, "status 100133\nKey101 not found: no-such-key\n");
}

// Request 102 over loopback against the same SELECT run directly: 16 clients ask the processor's server
// for the state of stored documents by key for a fixed time, then 16 threads run the state query on the
// database themselves (one connection each). Prints both rates, their ratio and the 99th-percentile
// latency of a request. The process has an environment as the processor does, so every log line of the
// server goes to the daily file. A last line shows what one request per connection allows on this machine
// at all: the same clients against a bare loopback server that only accepts, reads the request, answers a
// fixed frame and closes. Timed tool: bench_tcp_state_bench [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_db.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "processor/tcp_requests.h"
#include "processor/tcp_server.h"
#include "transmission/spooler_codec.h"
#include "transmission/spooler_request.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 16;
constexpr int kRecords = 2000;

void Seed() {
  cSQLITE3 db("bench", GetRecordDbConnection(), true);
  db.startTrans();
  for (int i = 1; i <= kRecords; ++i) {
    const std::string n = std::to_string(i);
    db.exec("INSERT INTO ostrel (RECTYPE, AGENTID, OWNOTHER, FHMKEY, KEY101, RETVAL, MARK, QRURL, RETUID, AUTHCODE) VALUES "
            "(1, 1, 1, 'F" + n + "', 'K-" + n + "', '0', '4000" + n + "', 'https://q/" + n + "', 'U" + n + "', 'A" +
            n + "')");
  }
  db.completeTrans();
}

struct sRESULT {
  long count = 0;
  long failures = 0;
  std::vector<double> latenciesMs;
};

template <class Work>
sRESULT RunThreads(double seconds, Work work) {
  std::vector<sRESULT> results(kThreads);
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto state = work.Begin();
      for (int i = t; Clock::now() < end; i += kThreads) {
        const auto start = Clock::now();
        const bool ok = work.One(state, "K-" + std::to_string(i % kRecords + 1));
        results[t].latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++results[t].count;
        if (!ok) ++results[t].failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  sRESULT all;
  for (auto& r : results) {
    all.count += r.count;
    all.failures += r.failures;
    all.latenciesMs.insert(all.latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
  }
  return all;
}

double P99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

struct sOVERTCP {
  std::string host;
  int Begin() { return 0; }
  bool One(int, const std::string& key) {
    char answer[512];
    int length = sizeof answer;
    return SpoolerRequest(0, 0, "bench", host, key.data(), static_cast<int>(key.size()), answer, &length, 10,
                          102) == 0;
  }
};

struct sDIRECT {
  std::shared_ptr<cSQLITE3> Begin() { return std::make_shared<cSQLITE3>("bench", GetRecordDbConnection(), true); }
  bool One(const std::shared_ptr<cSQLITE3>& db, const std::string& key) {
    db->prepare("SELECT TAXORIG, RETVAL, MARK, QRURL, RETUID, AUTHCODE, PSTATUS, PERRCODE  FROM ostrel WHERE "
                "KEY101=:KEY101");
    db->bind(":KEY101", key);
    const bool found = db->stepQuery() && !db->getColumnText("MARK").empty();
    db->finalize();
    return found;
  }
};

// As request 102 was answered before the connection pool: a connection of its own for every query.
struct sDIRECTOPEN {
  int Begin() { return 0; }
  bool One(int, const std::string& key) {
    auto db = std::make_shared<cMYSQLITE3>();
    return sDIRECT{}.One(db, key);
  }
};

// The ceiling: accepting threads that each read one request (header and body), send a fixed answer
// frame and close, with no log, drain or linger.
class cBARESERVER {
 public:
  explicit cBARESERVER(int threads) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_, 128) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("bare server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
  }
  ~cBARESERVER() {
    ::shutdown(listen_, SHUT_RDWR);  // wakes the accepting threads
    for (auto& thread : threads_) thread.join();
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  static bool ReadExactly(int sock, char* into, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      const ssize_t n = ::recv(sock, into + got, count - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Serve() {
    const std::string answer = spooler::EncodeAnswer(0, "MARK:400012345\r\nURL:https://q/12345\r\nRETUID:U1\r\nAUTHCODE:A1");
    for (;;) {
      const int sock = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (sock < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      unsigned char header[spooler::kHeaderSize];
      char body[8192];
      if (ReadExactly(sock, reinterpret_cast<char*>(header), sizeof header)) {
        const int length = std::min<int>(spooler::DecodeRequestHeader(header).length, sizeof body);
        if (length <= 0 || ReadExactly(sock, body, static_cast<std::size_t>(length))) {
          ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
      ::close(sock);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  // The daily log in the benchmark's folder, no log service: the server's own logging cost is measured.
  setenv("QUENBROOK_ROOT", bench::BenchFolder().c_str(), 1);
  cENVIRON env(false, bench::BenchFolder() + "/bin/brindle", true);
  env.LogPort = 0;
  env.StopLogSender();
  SetRecordDbConnection(cDBCONNECTION(bench::FreshDb("tcp_state.db")));
  Seed();

  sTCPOPTIONS options;
  options.drainMs = 100;
  cTCPSERVER server(DispatchRequest, options);
  server.InitTCP(0);
  const sRESULT tcp = RunThreads(seconds, sOVERTCP{"127.0.0.1:" + std::to_string(server.BoundPort())});
  server.FinishTCP();
  const sRESULT direct = RunThreads(seconds, sDIRECT{});
  const sRESULT opening = RunThreads(seconds, sDIRECTOPEN{});
  sRESULT bare;
  {
    cBARESERVER ceiling(4);
    bare = RunThreads(seconds, sOVERTCP{"127.0.0.1:" + std::to_string(ceiling.Port())});
  }

  const double tcpRate = tcp.count / seconds, directRate = direct.count / seconds;
  std::printf("request 102 over loopback, %d clients: %.0f answers/s (%ld failed), p99 %.2f ms\n", kThreads, tcpRate,
              tcp.failures, P99(tcp.latenciesMs));
  std::printf("same SELECT directly, %d threads:      %.0f queries/s (%ld failed), p99 %.2f ms\n", kThreads,
              directRate, direct.failures, P99(direct.latenciesMs));
  const double openRate = opening.count / seconds;
  std::printf("same SELECT, a connection per query:  %.0f queries/s (%ld failed), p99 %.2f ms\n", openRate,
              opening.failures, P99(opening.latenciesMs));
  std::printf("ratio to the SELECT on open connections: %.3f; to the SELECT with a connection each: %.3f "
              "(goal at least 0.5)\n",
              directRate > 0 ? tcpRate / directRate : 0.0, openRate > 0 ? tcpRate / openRate : 0.0);
  const double bareRate = bare.count / seconds;
  std::printf("bare loopback server, same %d clients:  %.0f answers/s (%ld failed), p99 %.2f ms; request 102 "
              "reaches %.3f of it\n",
              kThreads, bareRate, bare.failures, P99(bare.latenciesMs), bareRate > 0 ? tcpRate / bareRate : 0.0);
  bench::RemoveBenchFolder();
  return 0;
}

// One month of many records through the HTTP query interface: the processor's server on 127.0.0.1 answers
// query 100003 for the month to a libcurl client while a second client keeps asking "/echo". Prints the
// answer's size and time, the growth of the peak resident set while answering, and the slowest "/echo"
// meanwhile. Timed tool: bench_month_query_bench [RECORDS] (default 100000); QB_KEEP_BENCH_DB=1 keeps the
// database in the benchmark folder for a look at the query plans.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_db.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/http_token.h"
#include "processor/tcp_requests.h"
#include "processor/tcp_server.h"

using Clock = std::chrono::steady_clock;

namespace {

void Seed(int records) {
  cSQLITE3 db("bench", GetRecordDbConnection(), true);
  db.exec("INSERT INTO myagent (AGENTID, CAFM, CNAME) VALUES (1, '099999991', 'Εταιρεία')");
  db.startTrans();
  for (int i = 1; i <= records; ++i) {
    const std::string n = std::to_string(i);
    db.prepare("INSERT INTO ostrel (RID, RECTYPE, AGENTID, OWNOTHER, FHMKEY, SUBMISSION) VALUES "
               "(:RID, 1, 1, 1, :K, '2024-05-17')");
    db.bind(":RID", i);
    db.bind(":K", "F" + n);
    db.stepDo();
    const std::pair<const char*, std::string> props[] = {
        {"invoiceHeader/series", "Α"},          {"invoiceHeader/aa", n},
        {"invoiceHeader/issueDate", "2024-05-17"}, {"invoiceHeader/invoiceType", "11.1"},
        {"invoiceSummary/totalGrossValue", "12.40"}, {"counterpart/vatNumber", "099999999"}};
    for (const auto& [name, value] : props) {
      db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (:RID, :N, :V)");
      db.bind(":RID", i);
      db.bind(":N", name);
      db.bind(":V", value);
      db.stepDo();
    }
  }
  db.completeTrans();
}

size_t Count(char*, size_t size, size_t count, void* total) {
  *static_cast<long long*>(total) += static_cast<long long>(size * count);
  return size * count;
}

// The body's length, or -1 when the request failed.
long long Get(const std::string& url, const std::string& header = std::string()) {
  long long total = 0;
  CURL* curl = curl_easy_init();
  curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Count);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return ok ? total : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The installation's token lives under the benchmark's folder, not the machine's config root.
  ::setenv("QUENBROOK_ROOT", bench::BenchFolder().c_str(), 1);
  SetRecordDbConnection(cDBCONNECTION(bench::FreshDb("month_query.db")));
  Seed(records);

  sTCPOPTIONS options;
  options.drainMs = 100;
  cTCPSERVER server(DispatchRequest, options);
  server.InitTCP(0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.BoundPort());
  char* qry = curl_easy_escape(nullptr, "{\"cmd\":\"100003\",\"agentid\":\"1\",\"rdate\":\"2024-05\"}", 0);
  const std::string url = base + "/ostrel?qry=" + qry;
  curl_free(qry);

  std::atomic<bool> done{false};
  double slowestEchoMs = 0;
  long echoes = 0;
  std::thread echo([&] {
    while (!done) {
      const auto start = Clock::now();
      if (Get(base + "/echo") > 0) ++echoes;
      slowestEchoMs = std::max(slowestEchoMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  });
  const std::string tokenHeader = std::string(kHttpTokenHeader) + ": " + HttpTokenOrMake();
  const long peakBefore = bench::PeakRssKb();
  const auto start = Clock::now();
  const long long bytes = Get(url, tokenHeader);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peakAfter = bench::PeakRssKb();
  done = true;
  echo.join();
  server.FinishTCP();

  std::printf("query 100003, %d records of one month: %lld bytes in %.2f s (%.0f records/s)\n", records, bytes,
              seconds, seconds > 0 ? records / seconds : 0.0);
  std::printf("peak resident set %ld kB before, %ld kB after: grew %ld kB while answering (answer %lld kB)\n",
              peakBefore, peakAfter, peakAfter - peakBefore, bytes / 1024);
  std::printf("meanwhile %ld answers to /echo, the slowest in %.1f ms\n", echoes, slowestEchoMs);
  if (!std::getenv("QB_KEEP_BENCH_DB")) bench::RemoveBenchFolder();
  return bytes > 0 ? 0 : 1;
}

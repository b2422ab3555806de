// Inserting document records with their properties: the wrapper's path (T-SQL through the dialect,
// as the intake stores a record) against raw SQLite prepared statements, in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "bench/raw_insert.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kProps = 20;
constexpr int kPerTransaction = 1000;

double gWrapperRate = 0, gRawRate = 0;

struct sPROP {
  std::string name, value;
};

std::vector<sPROP> Props(int record) {
  static const char* const names[kProps] = {
      "counterpart/country", "counterpart/vatNumber", "invoiceDetails/lineNumber", "invoiceDetails/netValue",
      "invoiceDetails/vatAmount", "invoiceDetails/vatCategory", "invoiceHeader/aa", "invoiceHeader/currency",
      "invoiceHeader/invoiceType", "invoiceHeader/issueDate", "invoiceHeader/series", "invoiceSummary/totalGrossValue",
      "invoiceSummary/totalNetValue", "invoiceSummary/totalVatAmount", "issuer/branch", "issuer/country",
      "issuer/vatNumber", "paymentMethods/amount", "paymentMethods/type", "x_recipients"};
  std::vector<sPROP> out;
  for (int p = 0; p < kProps; ++p) out.push_back({names[p], "Τιμή " + std::to_string(record * 31 + p)});
  return out;
}

std::string FreshDb(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qb-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::string error;
  if (!CreateOstrelDbTables(cDBCONNECTION(path), error)) std::fprintf(stderr, "schema: %s\n", error.c_str());
  return path;
}

long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void BM_WrapperInsert(benchmark::State& state) {
  const std::string path = FreshDb("wrapper.db3");
  for (auto _ : state) {
    cSQLITE3 db("bench", cDBCONNECTION(path), true);
    for (int r = 0; r < kRecords; ++r) {
      if (r % kPerTransaction == 0) db.startTrans();
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  VALUES(:AGENTID, "
                 "1, :FHMKEY, :CREDAYTIME, :OWNOTHER, :SUBMISSION)");
      db.bind(":AGENTID", 1);
      db.bind(":FHMKEY", "KEY" + std::to_string(r));
      db.bind(":CREDAYTIME", std::string("2024-03-05 14:07:09"));
      db.bind(":OWNOTHER", 1);
      db.bind(":SUBMISSION", std::string("2024-03-05"));
      db.stepDo();
      db.prepare("SELECT @@IDENTITY");
      db.stepQuery();
      const int rid = std::atoi(db.getColumnTextAt(0).c_str());
      // The properties go in as one statement with a row per property, as the record model writes them.
      const auto props = Props(r);
      std::string sql = "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES";
      const std::string row = "(" + std::to_string(rid) + ", ?, ?)";
      for (int p = 0; p < kProps; ++p) sql += (p ? ", " : "") + row;
      db.prepare(sql);
      for (int p = 0; p < kProps; ++p) {
        db.bind(2 * p + 1, props[p].name);
        db.bind(2 * p + 2, props[p].value);
      }
      db.stepDo();
      if (r % kPerTransaction == kPerTransaction - 1 && !db.completeTrans()) state.SkipWithError("commit failed");
    }
    db.finalize();
  }
  state.counters["records/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = PeakRssKb() / 1024.0;
}

void BM_RawSqliteInsert(benchmark::State& state) {
  const std::string path = FreshDb("raw.db3");
  for (auto _ : state) {
    sRAWRECORD one;
    const std::string error = RawInsertRecords(path, kRecords, kPerTransaction, [&](int r) -> const sRAWRECORD& {
      one.fhmkey = "KEY" + std::to_string(r);
      one.props.clear();
      for (auto& p : Props(r)) one.props.emplace_back(std::move(p.name), std::move(p.value));
      return one;
    });
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  state.counters["records/s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = PeakRssKb() / 1024.0;
}

BENCHMARK(BM_RawSqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrapperInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the ratio of the two rates after the table.
class cRATIOREPORTER : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double seconds = run.real_accumulated_time;
      const double rate = seconds > 0 ? kRecords / seconds : 0;
      if (run.benchmark_name().find("Wrapper") != std::string::npos) gWrapperRate = rate;
      if (run.benchmark_name().find("Raw") != std::string::npos) gRawRate = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  cRATIOREPORTER reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (gRawRate > 0 && gWrapperRate > 0)
    std::printf("wrapper %.0f records/s, raw %.0f records/s, ratio %.2f, peak RSS %.1f MB\n", gWrapperRate, gRawRate,
                gWrapperRate / gRawRate, PeakRssKb() / 1024.0);
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::remove_all(std::string(tmp && *tmp ? tmp : "/tmp") + "/qb-bench-" + std::to_string(getpid()));
  benchmark::Shutdown();
  return 0;
}

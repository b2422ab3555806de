// Inserting document records with their properties: the wrapper's path (T-SQL through the dialect,
// as the intake stores a record) against raw SQLite prepared statements, and the same wrapper path on
// the database server (a throw-away cluster with fsync on, when the server programs are present),
// in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/raw_insert.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/pg_cluster.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kProps = 20;
constexpr int kServerRecords = 20000;  // each statement is a round trip: fewer records, the same rate
constexpr int kPerTransaction = 1000;

bool gServerRan = false;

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

using bench::FreshDb;
using bench::PeakRssKb;

// The records as the intake writes them, kPerTransaction to a transaction.
void WrapperInsert(benchmark::State& state, const cDBCONNECTION& conn, int records) {
  for (auto _ : state) {
    cSQLITE3 db("bench", conn, true);
    for (int r = 0; r < records; ++r) {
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
      // The properties go in as one statement with a row per property, as the record model writes them:
      // the record id bound too, so that the text is the same for every record with as many properties.
      const auto props = Props(r);
      std::string sql = "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES";
      for (int p = 0; p < kProps; ++p) sql += p ? ", (?, ?, ?)" : "(?, ?, ?)";
      db.prepare(sql);
      for (int p = 0; p < kProps; ++p) {
        db.bind(3 * p + 1, rid);
        db.bind(3 * p + 2, props[p].name);
        db.bind(3 * p + 3, props[p].value);
      }
      db.stepDoLate();
      if ((r % kPerTransaction == kPerTransaction - 1 || r == records - 1) && !db.completeTrans())
        state.SkipWithError("commit failed");
    }
    db.finalize();
  }
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = PeakRssKb() / 1024.0;
}

void BM_WrapperInsert(benchmark::State& state) { WrapperInsert(state, cDBCONNECTION(FreshDb("wrapper.db3")), kRecords); }

void BM_ServerInsert(benchmark::State& state) {
  PgCluster cluster(PgCluster::sOPTIONS{true});
  std::string error = cluster.Error();
  const cDBCONNECTION conn(cluster.Running() ? cluster.NewDatabase() : "");
  if (cluster.Running() && CreateOstrelDbTables(conn, error)) {
    WrapperInsert(state, conn, kServerRecords);
    gServerRan = true;
    return;
  }
  state.SkipWithError(error.c_str());
  for (auto _ : state) {
  }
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
BENCHMARK(BM_ServerInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::cRATEREPORTER reporter(kRecords);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double wrapperRate = reporter.Rate("Wrapper"), rawRate = reporter.Rate("Raw");
  if (rawRate > 0 && wrapperRate > 0)
    std::printf("wrapper %.0f records/s, raw %.0f records/s, ratio %.2f, peak RSS %.1f MB\n", wrapperRate, rawRate,
                wrapperRate / rawRate, PeakRssKb() / 1024.0);
  // The reporter counts kRecords a run; the server run inserted kServerRecords.
  const double serverRate = gServerRan ? reporter.Rate("Server") * kServerRecords / kRecords : 0;
  if (serverRate > 0 && wrapperRate > 0)
    std::printf("server %.0f records/s, SQLite through the wrapper %.0f records/s, server/SQLite ratio %.2f\n",
                serverRate, wrapperRate, serverRate / wrapperRate);
  bench::RemoveBenchFolder();
  benchmark::Shutdown();
  return 0;
}

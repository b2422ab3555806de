// The desktop record list on a month of 100,000 records: opening it in the list model and reading the
// visible rows (their document fields included), against the plain SELECT of the same rows through the
// same wrapper. Prints both, their ratio and the peak resident set. QB_LIST_RECORDS sets another count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_db.h"
#include "bench/raw_insert.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/record_list_model.h"
#include "desktop/mainwindow/record_list_state.h"
#include "foundation/environ.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"

namespace {

int g_records = 100000;
std::string g_db;
constexpr int kVisibleRows = 30;
constexpr int kIterations = 5;

sRECLISTFILTER MonthFilter() { return sRECLISTFILTER{}; }

void BM_ListModelOpen(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  cRECORDLISTSTATE state(&db);
  state.AgentId = 1;
  state.Filter = MonthFilter();
  cRECORDLISTMODEL model(state, false);
  std::size_t cells = 0;
  for (auto _ : st) {
    state.ReloadRecordList(false, {2024, 3, 1});
    model.Reset();
    // The view opens at the last rows and draws them.
    const int last = model.rowCount() - 1;
    const int first = std::max(0, last - kVisibleRows + 1);
    state.LoadProperties(first, last);
    for (int r = first; r <= last; ++r) {
      for (int c = 0; c < model.columnCount(); ++c) cells += model.index(r, c).data().toString().size();
    }
  }
  benchmark::DoNotOptimize(cells);
  if (static_cast<int>(state.RecList.size()) != g_records) st.SkipWithError("not every record was listed");
  st.counters["rows"] = static_cast<double>(state.RecList.size());
}

// What every reload runs first over the whole table (the stored answers read into marks, claims of marked
// records released): part of the list's time, shown on its own.
void BM_AnswerRefresh(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  for (auto _ : st) {
    RefreshMarkData(db);
    RepairIsready(db, std::nullopt);
  }
}

void BM_PlainSelect(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  std::size_t bytes = 0;
  int rows = 0;
  for (auto _ : st) {
    rows = 0;
    db.prepare(BuildRecordListSql(MonthFilter()));
    db.bind(":AGENTID", 1);
    db.bind(":OWNOTHER", 1);
    db.bind(":YEAR", 2024);
    db.bind(":MONTH", 3);
    while (db.stepQuery()) {
      for (int c = 0; c < 13; ++c) bytes += db.getColumnTextAt(c).size();
      ++rows;
    }
  }
  benchmark::DoNotOptimize(bytes);
  st.counters["rows"] = rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("QB_LIST_RECORDS")) g_records = std::max(1, std::atoi(n));
  cENVIRON env(false, bench::BenchFolder() + "/bin/ostrel", true);
  env.StationId = 7;
  g_db = bench::FreshDb("list.db3");
  const std::string error = RawInsertRecords(g_db, g_records, 10000, [](int r) {
    static sRAWRECORD one;
    one.fhmkey = "K" + std::to_string(r);
    one.submission = "2024-03-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1);
    one.credaytime = one.submission + " 10:00:00";
    one.props = {{"invoiceHeader/series", "A"},
                 {"invoiceHeader/aa", std::to_string(r + 1)},
                 {"invoiceHeader/invoiceType", "1.1"},
                 {"invoiceSummary/totalGrossValue", "124.00"},
                 {"invoiceDetails.1/lineNumber", "1"}};
    return one;
  });
  if (!error.empty()) {
    std::fprintf(stderr, "seeding failed: %s\n", error.c_str());
    return 1;
  }
  const long seededRss = bench::PeakRssKb();
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("ListModelOpen", BM_ListModelOpen)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
  benchmark::RegisterBenchmark("AnswerRefresh", BM_AnswerRefresh)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
  benchmark::RegisterBenchmark("PlainSelect", BM_PlainSelect)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
  bench::cRATEREPORTER reporter(g_records);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double model = reporter.Rate("ListModelOpen"), plain = reporter.Rate("PlainSelect"),
               refresh = reporter.Rate("AnswerRefresh");
  if (model > 0 && plain > 0 && refresh > 0) {
    // The reporter's rates are over all iterations of a run.
    const double listS = g_records / model / kIterations, plainS = g_records / plain / kIterations,
                 refreshS = g_records / refresh / kIterations;
    std::printf("records: %d; list model open %.0f ms, plain SELECT %.0f ms: the list takes %.2fx the SELECT "
                "(goal: at most 2x); without the answer refresh (%.0f ms) %.2fx\n",
                g_records, listS * 1000, plainS * 1000, listS / plainS, refreshS * 1000, (listS - refreshS) / plainS);
  }
  std::printf("peak RSS: %ld kB after seeding, %ld kB after the runs\n", seededRss, bench::PeakRssKb());
  bench::RemoveBenchFolder();
  return 0;
}

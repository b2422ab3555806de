// The CSV export of the record list on a month of 100,000 records, against the plain SELECT of the same
// rows through the same wrapper: the export's statement read and written to a file (and the whole command,
// which first reads stored answers into marks), then the statement only read; and the totals page's sums
// over every record of the month. Prints the times, their
// ratio and the peak resident set after each part; the export streams its rows, so the peak stays flat
// in the number of records. QB_EXPORT_RECORDS sets another count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/bench_db.h"
#include "bench/raw_insert.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/list_export.h"
#include "desktop/mainwindow/list_totals.h"
#include "foundation/environ.h"

namespace {

int g_records = 100000;
long g_exportPeakKb = 0;  // the peak resident set once the exports ran, before the totals
std::string g_db;
std::string g_out;
constexpr int kIterations = 3;

sEXPORTJOB MonthJob() {
  sEXPORTJOB job;
  job.agentId = 1;
  job.group = 1;
  job.format = 1;
  job.year = 2024;
  job.month = 3;
  job.stationId = 7;
  return job;
}

void BM_CsvWrite(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  std::string error;
  for (auto _ : st) {
    if (!WriteExport(db, MonthJob(), g_out, error)) st.SkipWithError(error.c_str());
  }
  st.counters["bytes"] = static_cast<double>(std::filesystem::file_size(g_out));
}

void BM_CsvExportCommand(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  for (auto _ : st) {
    if (!ExportRecordsToFile(db, MonthJob(), g_out)) st.SkipWithError("export failed");
  }
  g_exportPeakKb = bench::PeakRssKb();
}

// The totals page of every record of the month (the ids are bound to the statements in parts).
void BM_TotalsOfTheMonth(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  std::vector<int> rids(static_cast<std::size_t>(g_records));
  for (int r = 0; r < g_records; ++r) rids[static_cast<std::size_t>(r)] = r + 1;
  sLISTTOTALS totals;
  for (auto _ : st) ComputeListTotals(db, rids, totals);
  if (totals.count != g_records) st.SkipWithError("not every record was counted");
}

void BM_PlainSelect(benchmark::State& st) {
  cSQLITE3 db("bench", cDBCONNECTION(g_db), true);
  std::size_t bytes = 0;
  int rows = 0;
  for (auto _ : st) {
    rows = 0;
    db.prepare(BuildExportSql(1, true));
    db.bind(":AGENTID", 1);
    db.bind(":OWNOTHER", 1);
    db.bind(":YEAR", 2024);
    db.bind(":MONTH", 3);
    while (db.stepQuery()) {
      for (int c = 0; c < 17; ++c) bytes += db.getColumnTextAt(c).size();
      ++rows;
    }
    db.finalize();
  }
  benchmark::DoNotOptimize(bytes);
  if (rows != g_records) st.SkipWithError("not every record was read");
  st.counters["rows"] = rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("QB_EXPORT_RECORDS")) g_records = std::max(1, std::atoi(n));
  cENVIRON env(false, bench::BenchFolder() + "/bin/ostrel", true);
  env.StationId = 7;
  g_db = bench::FreshDb("export.db3");
  g_out = bench::BenchFolder() + "/myexport-2024-03.CSV";
  const std::string error = RawInsertRecords(g_db, g_records, 10000, [](int r) {
    static sRAWRECORD one;
    one.fhmkey = "K" + std::to_string(r);
    one.submission = "2024-03-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1);
    one.credaytime = one.submission + " 10:00:00";
    one.props = {{"invoiceHeader/series", "A"},
                 {"invoiceHeader/aa", std::to_string(r + 1)},
                 {"invoiceHeader/invoiceType", "1.1"},
                 {"issuer/branch", "0"},
                 {"counterpart/vatNumber", "099999999"},
                 {"invoiceSummary/totalNetValue", "100.00"},
                 {"invoiceSummary/totalGrossValue", "124.00"}};
    return one;
  });
  if (!error.empty()) {
    std::fprintf(stderr, "seeding failed: %s\n", error.c_str());
    return 1;
  }
  const long seededRss = bench::PeakRssKb();
  // The peak from here on is the runs' own, not the seeding's.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long startRss = bench::PeakRssKb();
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("PlainSelect", BM_PlainSelect)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
  benchmark::RegisterBenchmark("CsvWrite", BM_CsvWrite)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
  benchmark::RegisterBenchmark("CsvExportCommand", BM_CsvExportCommand)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kIterations);
  benchmark::RegisterBenchmark("TotalsOfTheMonth", BM_TotalsOfTheMonth)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kIterations);
  bench::cRATEREPORTER reporter(g_records);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.Rate("PlainSelect"), write = reporter.Rate("CsvWrite"),
               command = reporter.Rate("CsvExportCommand");
  if (plain > 0 && write > 0 && command > 0) {
    // The reporter's rates are over all iterations of a run.
    const double plainS = g_records / plain / kIterations, writeS = g_records / write / kIterations,
                 commandS = g_records / command / kIterations;
    std::printf("records: %d; plain SELECT %.0f ms, CSV export %.0f ms (%.2fx the SELECT), whole command with the "
                "answer refresh %.0f ms (%.2fx)\n",
                g_records, plainS * 1000, writeS * 1000, writeS / plainS, commandS * 1000, commandS / plainS);
  }
  std::printf("peak RSS: %ld kB after seeding; reset to %ld kB; %ld kB after the SELECT and exports, %ld kB after the "
              "totals\n",
              seededRss, startRss, g_exportPeakKb, bench::PeakRssKb());
  bench::RemoveBenchFolder();
  return 0;
}

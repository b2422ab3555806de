// Taking in a 100,000-line CSV file into a fresh records database (split, conversion, content key,
// duplicate query and one transaction per record, as the CSV import runs), side by side with the raw
// SQLite insert of the very records it stored, in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_db.h"
#include "bench/raw_insert.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "records/csv_profile.h"
#include "records/intake_context.h"

namespace {

// QB_CSV_LINES gives another size for a quick look; the figures to report use 100,000.
const int kLines = std::getenv("QB_CSV_LINES") ? std::atoi(std::getenv("QB_CSV_LINES")) : 100000;

long gCsvPeakKb = 0;  // the CSV run comes first, so the process peak is its own
std::string gCsvDb;

// Sales invoices of two companies, with Greek names, quoted values and Windows line ends.
std::string WriteCsv() {
  std::filesystem::create_directories(bench::BenchFolder());
  const std::string path = bench::BenchFolder() + "/sales.csv";
  std::ofstream out(path, std::ios::binary);
  out << "1;2;5;9;10;11;12;17;21;33;34;37\r\n";
  for (int i = 0; i < kLines; ++i) {
    const int net = 100 + i % 9000;
    char line[400];
    std::snprintf(line, sizeof line,
                  "%s;123456783;2024-%d-%d;173;%c;%d;%d.%02d;%d.%02d;%d.%02d;\"Πελάτης %d; Ο.Ε.\";Οδός %d;Αθήνα\r\n",
                  i % 2 ? "099999999" : "094014201", 1 + i % 12, 1 + i % 28, 'A' + i % 3, i + 1, net / 100,
                  net % 100, net * 24 / 10000, net * 24 / 100 % 100, (net * 124 / 100) / 100,
                  (net * 124 / 100) % 100, i % 500, i % 80);
    out << line;
  }
  return path;
}

void Setup(cSQLITE3& db) {
  db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, PROFILEID, PROFEXPID) VALUES (1, 'Εταιρεία 1', '099999999', 1, 1)");
  db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, PROFILEID, PROFEXPID) VALUES (2, 'Εταιρεία 2', '094014201', 1, 1)");
  db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'PROC173', '1')");
  db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'MYDOCID173', '1.1')");
  db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'MYPAYTYPE173', '5')");
}

void BM_CsvIntake(benchmark::State& state) {
  const std::string csv = WriteCsv();
  gCsvDb = bench::FreshDb("csv.db3");
  SetRecordDbConnection(cDBCONNECTION(gCsvDb));
  Env().DataDir = bench::BenchFolder();
  cCSVPARAM profile;
  profile.file = csv;
  for (auto _ : state) {
    cSQLITE3 db("bench", cDBCONNECTION(gCsvDb), true);
    Setup(db);
    cSENDFILEOSTREL context(&db, 0, 2);
    ForgetTakenCsvLines(csv);  // a fresh database: lines noted by an earlier run are not stored in it
    if (!LoadCSVfile(context, profile, nullptr)) state.SkipWithError("the file was not taken in whole");
    ForgetTakenCsvLines(csv);
    gCsvPeakKb = bench::PeakRssKb();
  }
  state.counters["lines/s"] = benchmark::Counter(kLines, benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = gCsvPeakKb / 1024.0;
}

// The records the CSV intake stored, read back one by one (not timed) and written by the raw path
// (timed).
void BM_RawSqliteInsert(benchmark::State& state) {
  const std::string path = bench::FreshDb("raw.db3");
  for (auto _ : state) {
    cSQLITE3 source("bench", cDBCONNECTION(gCsvDb), true);
    cSQLITE3 props("bench", cDBCONNECTION(gCsvDb), true);
    source.prepare("SELECT RID, AGENTID, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION FROM ostrel ORDER BY RID");
    props.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID");
    std::chrono::steady_clock::duration reading{};
    int copied = 0;
    sRAWRECORD one;
    const auto start = std::chrono::steady_clock::now();
    const std::string error = RawInsertRecords(path, kLines, 1000, [&](int) -> const sRAWRECORD& {
      const auto from = std::chrono::steady_clock::now();
      one = sRAWRECORD();
      if (source.stepQuery()) {
        ++copied;
        one.agentId = std::stoi(source.getColumnTextAt(1));
        one.fhmkey = source.getColumnTextAt(2);
        one.credaytime = source.getColumnTextAt(3);
        one.ownOther = std::stoi(source.getColumnTextAt(4));
        one.submission = source.getColumnTextAt(5);
        props.reset();
        props.bind(":RID", std::stoi(source.getColumnTextAt(0)));
        while (props.stepQuery()) one.props.emplace_back(props.getColumnTextAt(0), props.getColumnTextAt(1));
      }
      reading += std::chrono::steady_clock::now() - from;
      return one;
    });
    if (!error.empty()) state.SkipWithError(error.c_str());
    if (copied != kLines) state.SkipWithError("the CSV intake did not store every line");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start - reading).count());
  }
  state.counters["records/s"] = benchmark::Counter(kLines, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CsvIntake)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::cRATEREPORTER reporter(kLines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double csvRate = reporter.Rate("Csv"), rawRate = reporter.Rate("Raw");
  if (rawRate > 0 && csvRate > 0)
    std::printf("CSV intake %.0f lines/s (peak RSS %.1f MB), raw SQLite insert of the same records %.0f records/s, "
                "ratio %.3f\n",
                csvRate, gCsvPeakKb / 1024.0, rawRate, csvRate / rawRate);
  if (!std::getenv("QB_BENCH_KEEP")) bench::RemoveBenchFolder();
  benchmark::Shutdown();
  return 0;
}

// A month's retail receipts summed into their summary: receipts whose VAT was worked out per unit and
// multiplied (the rounding that leaves the most receipts beyond a cent, so the summary's lines must balance
// them), gathered and then saved into a fresh records database, and till receipts rounded once each (one line
// a category), for comparison. Reports receipts per second, the summary's lines and the peak resident set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "records/edata.h"
#include "records/intake_context.h"
#include "records/written_amount.h"

namespace {

// QB_RETAIL_RECEIPTS gives another size for a quick look; the figures to report use 60,000 (a busy shop's
// month).
const int kReceipts = std::getenv("QB_RETAIL_RECEIPTS") ? std::atoi(std::getenv("QB_RETAIL_RECEIPTS")) : 60000;

long gPeakKb = 0;
int gLines = 0;

// One receipt's net and VAT of slots 12 to 14 (6 %, 13 %, 24 %), in cents.
struct sAMOUNTS {
  long long net[3] = {}, vat[3] = {};
};

// Receipts of a month: per unit, each unit's VAT rounded and multiplied by its quantity; else each
// category's VAT rounded once.
std::vector<sAMOUNTS> MonthOfReceipts(bool perUnit) {
  std::mt19937 random(42);
  constexpr int kRates[3] = {6, 13, 24};
  std::vector<sAMOUNTS> receipts(static_cast<std::size_t>(kReceipts));
  for (sAMOUNTS& r : receipts) {
    const int items = 1 + static_cast<int>(random() % 12);
    for (int item = 0; item < items; ++item) {
      const int slot = static_cast<int>(random() % 3);
      const long long unit = 10 + static_cast<long long>(random() % 3000), quantity = 1 + random() % 4;
      r.net[slot] += unit * quantity;
      if (perUnit) r.vat[slot] += (unit * kRates[slot] + 50) / 100 * quantity;
    }
    if (!perUnit)
      for (int slot = 0; slot < 3; ++slot) r.vat[slot] = (r.net[slot] * kRates[slot] + 50) / 100;
  }
  return receipts;
}

// The receipt's line as the intake hands it to the summary cache.
cEDATA ReceiptLine(const sAMOUNTS& r, int number) {
  cEDATA e;
  e.AGENTID = 1;
  e.FHMKEY = "R" + std::to_string(number);
  e.DocDate = "2024-05-" + std::string(number % 31 < 9 ? "0" : "") + std::to_string(1 + number % 31);
  e.setPos(1, "099999999");
  long long total = 0;
  for (int slot = 0; slot < 3; ++slot) {
    if (r.net[slot] == 0) continue;
    e.setPos(12 + slot, UnitsText(r.net[slot], 2));
    e.setPos(17 + slot, UnitsText(r.vat[slot], 2));
    total += r.net[slot] + r.vat[slot];
  }
  e.setPos(21, UnitsText(total, 2));
  e.doc.PROC = 2;
  e.doc.MYDOCID = "11.1";
  e.doc.MYPAYTYPE = "3";
  e.doc.MYCLASSCTG = "category1_2";
  e.doc.MYCLASSTYPE = "E3_561_003";
  return e;
}

void Sum(benchmark::State& state, bool perUnit) {
  const std::vector<sAMOUNTS> receipts = MonthOfReceipts(perUnit);
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
  MyGlobal.ImportSources[0].LianSendMethod = 2;
  for (auto _ : state) {
    const std::string path = bench::FreshDb(perUnit ? "per_unit.db3" : "till.db3");
    cSQLITE3 db("bench", cDBCONNECTION(path), true);
    cSENDFILEOSTREL context(&db, 0, 1);
    for (std::size_t i = 0; i < receipts.size(); ++i) context.addToLianikiCache(ReceiptLine(receipts[i], static_cast<int>(i)), 2);
    int found = 0, written = 0;
    context.saveLianikiCache(found, written);
    if (written != 1 || !context.waitingReceipts().empty()) state.SkipWithError("the month's summary was not stored");
    db.prepare("SELECT COUNT(*) FROM myprop WHERE PNAME LIKE 'invoiceDetails.%/lineNumber'");
    gLines = db.stepQuery() ? std::stoi(db.getColumnTextAt(0)) : 0;
    db.finalize();
    gPeakKb = bench::PeakRssKb();
  }
  state.counters["receipts/s"] = benchmark::Counter(kReceipts, benchmark::Counter::kIsRate);
  state.counters["lines"] = gLines;
  state.counters["peakRSS_MB"] = gPeakKb / 1024.0;
}

void BM_MonthPerUnit(benchmark::State& state) { Sum(state, true); }
void BM_MonthTill(benchmark::State& state) { Sum(state, false); }

BENCHMARK(BM_MonthPerUnit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonthTill)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env().DataDir = bench::BenchFolder();
  benchmark::RunSpecifiedBenchmarks();
  if (!std::getenv("QB_BENCH_KEEP")) bench::RemoveBenchFolder();
  benchmark::Shutdown();
  return 0;
}

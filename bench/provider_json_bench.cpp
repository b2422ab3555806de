// The provider document beside the platform XML: 10,000 stored records of 20 lines each, read from a
// records database file. One pass reads each record's properties and builds its platform XML with the
// record builder; the other builds its provider JSON from the stored XML with FillJson8 (record read,
// XML parse, B2G read, JSON written). Prints documents per second of both and the ratio JSON/XML.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/invoice_props.h"
#include "data/sqlite3_wrapper.h"
#include "records/record_model.h"
#include "records/xml_builder.h"
#include "transmission/provider_client.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kLines = 20;

// The records, each with its properties and the XML built from them as XMLTOSEND; made once.
struct StoredRecords {
  StoredRecords() : conn(bench::FreshDb("provider_json.db3")) {
    cSQLITE3 db("bench", conn, true);
    db.exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, PROFILEID) VALUES (1, '094019245', 4, 1)");
    db.startTrans();
    for (int n = 1; n <= kRecords; ++n) {
      const PropertyMap props = bench::InvoiceProps(n, kLines);
      std::ostringstream xml;
      ok = ok && BuildRecordXml(kRecDocument, props, xml);
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) "
                 "VALUES (1, 1, 1, :FHMKEY, GETDATE(), GETDATE(), :XMLTOSEND)");
      db.bind(":FHMKEY", "bench" + std::to_string(n));
      db.bind(":XMLTOSEND", xml.str());
      db.stepDo();
      db.prepare("SELECT @@IDENTITY");
      db.stepQuery();
      const int rid = IntFromText(db.getColumnTextAt(0));
      db.finalize();
      rids.push_back(rid);
      InsertProperties(&db, rid, props);
    }
    ok = db.completeTrans() && ok;
    // The UBL codes the lines and the header look up.
    PeppolMap[{0, "1.1"}] = "380";
    PeppolMap[{2, "1"}] = "S";
  }

  cDBCONNECTION conn;
  std::vector<int> rids;
  bool ok = true;
};

StoredRecords& Stored() {
  static StoredRecords stored;
  return stored;
}

void BM_PlatformXml(benchmark::State& state) {
  StoredRecords& s = Stored();
  if (!s.ok) return state.SkipWithError("records database not made");
  cSQLITE3 db("bench", s.conn, true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int rid : s.rids) {
      PropertyMap props;
      ReadProperties(db, rid, props);
      std::ostringstream out;
      BuildRecordXml(kRecDocument, props, out);
      bytes += out.str().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["bytes_per_doc"] = static_cast<double>(bytes) / (state.iterations() * s.rids.size());
}

void BM_ProviderJson(benchmark::State& state) {
  StoredRecords& s = Stored();
  if (!s.ok) return state.SkipWithError("records database not made");
  cSQLITE3 db("bench", s.conn, true);
  cPAROCHOS client(&db);
  client.SetUrl("https://provider.example.test/api");
  std::size_t bytes = 0, failed = 0;
  for (auto _ : state) {
    for (int rid : s.rids) {
      std::string id, json;
      if (!client.FillJson8(rid, id, json)) ++failed;
      bytes += json.size();
    }
  }
  if (failed) state.SkipWithError("a document was not built");
  benchmark::DoNotOptimize(bytes);
  state.counters["bytes_per_doc"] = static_cast<double>(bytes) / (state.iterations() * s.rids.size());
}

// Keeps the median run's time of each benchmark (milliseconds per pass over all records).
class cMEDIANREPORTER : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") medians_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // Documents per second of the first benchmark whose name holds the text; 0 when none ran.
  double Rate(const std::string& text) const {
    for (const auto& [name, ms] : medians_)
      if (name.find(text) != std::string::npos && ms > 0) return kRecords / (ms / 1000.0);
    return 0;
  }

 private:
  std::vector<std::pair<std::string, double>> medians_;
};

}  // namespace

// One pass over all records per run, three runs each; the rates are of the median run.
BENCHMARK(BM_PlatformXml)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ProviderJson)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Stored();
  cMEDIANREPORTER reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double xmlRate = reporter.Rate("PlatformXml"), jsonRate = reporter.Rate("ProviderJson");
  if (xmlRate > 0 && jsonRate > 0)
    std::printf("platform XML %.0f documents/s, provider JSON %.0f documents/s, ratio JSON/XML %.2f\n", xmlRate,
                jsonRate, jsonRate / xmlRate);
  bench::RemoveBenchFolder();
  benchmark::Shutdown();
  return 0;
}

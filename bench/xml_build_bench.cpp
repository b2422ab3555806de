// Building the platform XML of stored records: 10,000 documents of 20 lines each are read from a
// records database file and built. Reports documents per second and how the time divides between
// the database (reading the properties, storing the XML) and the builder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/invoice_props.h"
#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/xml_builder.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kLines = 20;
using Clock = std::chrono::steady_clock;

// One records database with the documents, made once for the whole run.
struct StoredRecords {
  StoredRecords() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_xml_bench_XXXXXX";
    folder = mkdtemp(pattern.data()) ? pattern : std::string();
    conn = cDBCONNECTION(folder + "/records.db3");
    std::string error;
    if (folder.empty() || !CreateOstrelDbTables(conn, error)) {
      ok = false;
      return;
    }
    cSQLITE3 db("bench", conn, true);
    db.exec("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV) VALUES (1, '094019245', 0)");
    db.startTrans();
    for (int n = 1; n <= kRecords; ++n) {
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION) "
                 "VALUES (1, 1, 1, :FHMKEY, GETDATE(), GETDATE())");
      db.bind(":FHMKEY", "bench" + std::to_string(n));
      db.stepDo();
      db.prepare("SELECT @@IDENTITY");
      db.stepQuery();
      const int rid = IntFromText(db.getColumnTextAt(0));
      db.finalize();
      rids.push_back(rid);
      InsertProperties(&db, rid, bench::InvoiceProps(n, kLines));
    }
    ok = db.completeTrans();
  }
  ~StoredRecords() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  std::string folder;
  cDBCONNECTION conn;
  std::vector<int> rids;
  bool ok = true;
};

StoredRecords& Stored() {
  static StoredRecords stored;
  return stored;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Read each record's properties and build its XML.
void BM_ReadAndBuild(benchmark::State& state) {
  StoredRecords& s = Stored();
  if (!s.ok) {
    state.SkipWithError("records database not made");
    return;
  }
  cSQLITE3 db("bench", s.conn, true);
  Clock::duration dbTime{}, buildTime{};
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int rid : s.rids) {
      const auto t0 = Clock::now();
      PropertyMap props;
      ReadProperties(db, rid, props);
      const auto t1 = Clock::now();
      std::ostringstream out;
      BuildRecordXml(kRecDocument, props, out);
      const auto t2 = Clock::now();
      dbTime += t1 - t0;
      buildTime += t2 - t1;
      bytes += out.str().size();
      benchmark::DoNotOptimize(bytes);
    }
  }
  const double total = Seconds(dbTime + buildTime);
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * s.rids.size(), benchmark::Counter::kIsRate);
  state.counters["db_share"] = Seconds(dbTime) / total;
  state.counters["build_share"] = Seconds(buildTime) / total;
  state.counters["xml_bytes_per_doc"] = static_cast<double>(bytes) / (state.iterations() * s.rids.size());
}

// The whole pass as the processor runs it: select, read, build and store every record's XML.
void BM_MakeAllXmlToSend(benchmark::State& state) {
  StoredRecords& s = Stored();
  if (!s.ok) {
    state.SkipWithError("records database not made");
    return;
  }
  cSQLITE3 db("bench", s.conn, true);
  for (auto _ : state) {
    state.PauseTiming();
    db.exec("UPDATE ostrel SET XMLTOSEND=NULL");
    state.ResumeTiming();
    benchmark::DoNotOptimize(MakeAllXmlToSend(db, 1));
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * s.rids.size(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReadAndBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MakeAllXmlToSend)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();

// Moving every document of one Z folder to Done: the folder listed once for all its documents against
// a listing per document, for Z folders of 500 and 2,000 documents (two files each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "records/data_folder.h"

namespace {

namespace fs = std::filesystem;

// A Z folder of n documents under data; the e-journal file paths.
std::vector<std::string> WriteZFolder(const std::string& data, int n) {
  fs::remove_all(data);
  const std::string z = data + "/QBX10000000/0001";
  fs::create_directories(z);
  std::vector<std::string> paths;
  for (int d = 1; d <= n; ++d) {
    char stem[40];
    std::snprintf(stem, sizeof stem, "QBX10000000240502%04d%04d", d / 10000 + 1, d % 10000);
    for (const char* suffix : {"_a.txt", "_e.txt"}) std::ofstream(z + "/" + stem + suffix) << "x";
    paths.push_back(z + "/" + stem + "_e.txt");
  }
  return paths;
}

void MoveAll(benchmark::State& state, bool oneListing) {
  const std::string data = bench::BenchFolder() + "/data";
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> paths = WriteZFolder(data, n);
    fs::remove_all(data + "/Done");
    state.ResumeTiming();
    cFOLDERFILES listing;
    for (const std::string& path : paths) MoveDocumentToDone(data + "/Done", data, path, oneListing ? &listing : nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n);
  bench::RemoveBenchFolder();
}

void BM_MoveToDoneOneListing(benchmark::State& state) { MoveAll(state, true); }
void BM_MoveToDoneListingPerDocument(benchmark::State& state) { MoveAll(state, false); }

BENCHMARK(BM_MoveToDoneOneListing)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveToDoneListingPerDocument)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

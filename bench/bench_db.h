#pragma once
// What the storage benchmarks share besides the raw insert path: a fresh records database in the
// benchmark's temporary folder, the peak resident set, and a console reporter that keeps each run's
// rate (items per real or manual second) so main can print the ratio after the table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "data/schema.h"

namespace bench {

// The benchmark's temporary folder, removed by RemoveBenchFolder.
inline std::string BenchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/qb-bench-" + std::to_string(getpid());
}
inline void RemoveBenchFolder() { std::filesystem::remove_all(BenchFolder()); }

// A new records database with the full schema in the benchmark's folder.
inline std::string FreshDb(const char* name) {
  const std::string folder = BenchFolder();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::string error;
  if (!CreateOstrelDbTables(cDBCONNECTION(path), error)) std::fprintf(stderr, "schema: %s\n", error.c_str());
  return path;
}

// The process's peak resident set in kilobytes.
inline long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

class cRATEREPORTER : public benchmark::ConsoleReporter {
 public:
  explicit cRATEREPORTER(double items) : items_(items) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double seconds = run.real_accumulated_time;
      rates_.emplace_back(run.benchmark_name(), seconds > 0 ? items_ / seconds : 0);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The rate of the first run whose name holds the text; 0 when none ran.
  double Rate(const std::string& text) const {
    for (const auto& [name, rate] : rates_)
      if (name.find(text) != std::string::npos) return rate;
    return 0;
  }

 private:
  double items_;
  std::vector<std::pair<std::string, double>> rates_;
};

}  // namespace bench

#pragma once
// The console report, plus the MB/s of every finished benchmark by name (without "/min_time:..."), handed
// to a closing function that prints the comparisons a benchmark file wants.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  using Rates = std::map<std::string, double>;
  explicit RateReporter(std::function<void(Rates&)> finish) : finish_(std::move(finish)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      // With repetitions the median stands for the run; other aggregates are skipped.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (it != run.counters.end() && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        rates_[name.substr(0, name.find("/min_time"))] = it->second.value / 1e6;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    finish_(rates_);
  }

 private:
  std::function<void(Rates&)> finish_;
  Rates rates_;
};

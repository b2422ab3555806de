// JSON-to-XML conversion of a 1 MB document nested 250 deep, with a 1 MB flat document of the same size
// for comparison: both should take about the same time (linear in the length, not length times depth).
#include <benchmark/benchmark.h>

#include <string>

#include "data/json_xml_bridge.h"

namespace {

constexpr std::size_t kBytes = 1u << 20;

// Every level holds a share of the text and the next level.
std::string Nested(int depth) {
  const std::size_t perLevel = kBytes / static_cast<std::size_t>(depth);
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "{\"t" + std::to_string(i) + "\":\"" + std::string(perLevel - 16, 'x') + "\",\"n\":";
    close += "}";
  }
  return open + "1" + close;
}

void Convert(benchmark::State& state, const std::string& json) {
  for (auto _ : state) {
    std::string xml;
    if (!JsonToXml(json, &xml)) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}

void BM_Nested250(benchmark::State& state) { Convert(state, Nested(250)); }
void BM_Flat(benchmark::State& state) { Convert(state, Nested(1)); }

}  // namespace

BENCHMARK(BM_Nested250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

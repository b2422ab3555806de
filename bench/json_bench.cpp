// Parses a 10 MB provider-style answer with our reader and with nlohmann-json in the same run and prints
// the ratio of their times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "data/json_reader.h"

namespace {

// A deterministic answer of about 10 MB: a list of document results as the provider returns them.
const std::string& ProviderAnswer() {
  // Built once, on the first call, and returned by reference, so every benchmark reads the same
  // bytes. Callers fetch it before their timing loop, which keeps the generation out of the
  // measured time.
  static const std::string text = [] {
    std::string s = "{\"status\":\"Success\",\"continuationToken\":{\"nextPartitionKey\":\"0001\",\"nextRowKey\":"
                    "\"A7\"},\"response\":[";
    // An element must fit in 1023 characters: snprintf cuts a longer one, which would leave broken
    // JSON.
    char buf[1024];
    // The size is tested before each element is added, so the text ends slightly above 10 * 1024 *
    // 1024 bytes.
    for (int i = 0; s.size() < 10u * 1024 * 1024; ++i) {
      if (i) s += ',';
      std::snprintf(buf, sizeof buf,
                    "{\"index\":%d,\"invoiceUid\":\"%040X\",\"invoiceMark\":%d,\"qrUrl\":\"https:\\/\\/"
                    "127.0.0.1\\/qr?uid=%08x\",\"statusCode\":\"Success\",\"issuer\":{\"vatNumber\":\"0%08d\","
                    "\"country\":\"GR\",\"branch\":0,\"name\":\"\\u0395\\u03c4\\u03b1\\u03b9\\u03c1\\u03b5"
                    "\\u03af\\u03b1 %d\"},\"lines\":[{\"lineNumber\":1,\"netValue\":%d.%02d,\"vatCategory\":1,"
                    "\"vatAmount\":%d.%02d,\"incomeClassification\":[{\"type\":\"E3_561_001\",\"category\":"
                    "\"category1_1\",\"amount\":%d.%02d}]},{\"lineNumber\":2,\"netValue\":-0.5e+1,"
                    "\"vatCategory\":7,\"vatAmount\":0,\"discount\":true,\"note\":null}],\"errors\":[]}",
                    i, i * 2654435761u, 400000000 + i, i, i % 100000000, i, i % 9973, i % 100, i % 2393, i % 100,
                    i % 9973, i % 100);
      s += buf;
    }
    s += "]}";
    return s;
  }();
  return text;
}

// Every value of the document visited the way callers read them, nested texts parsed on demand.
std::size_t WalkOurs(const json::jobject& o) {
  std::size_t n = o.Count();
  for (std::size_t i = 0; i < o.Count(); ++i) {
    const std::string& v = o.entries()[i].value;
    // A value is held as raw JSON text, so its first character tells its kind. Objects and arrays
    // are parsed again at each level; numbers, true, false and null add nothing beyond their place
    // in Count().
    if (!v.empty() && (v[0] == '{' || v[0] == '[')) n += WalkOurs(json::jobject(o.ValueAt(i)));
    else if (!v.empty() && v[0] == '"') n += json::DecodeJsonString(v).size();
  }
  return n;
}

std::size_t WalkTheirs(const nlohmann::json& j) {
  // size() is 1 for a string, number or boolean and 0 for null, so this total differs from that of
  // WalkOurs. The sums only keep the reads from being optimised away and are not meant to be
  // compared.
  std::size_t n = j.size();
  if (j.is_structured())
    for (const auto& v : j) n += WalkTheirs(v);
  else if (j.is_string())
    n += j.get_ref<const std::string&>().size();
  return n;
}

void BM_OurReader(benchmark::State& state) {
  const std::string& text = ProviderAnswer();
  for (auto _ : state) {
    // The object dies at the end of each iteration, so freeing it is timed along with the parse.
    json::jobject o = json::jobject::ParseString(text);
    benchmark::DoNotOptimize(o.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannJson(benchmark::State& state) {
  const std::string& text = ProviderAnswer();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_OurReaderEveryValue(benchmark::State& state) {
  const std::string& text = ProviderAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(WalkOurs(json::jobject::ParseString(text)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannJsonEveryValue(benchmark::State& state) {
  const std::string& text = ProviderAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(WalkTheirs(nlohmann::json::parse(text)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Both sides of a ratio need the same time unit, because the reporter stores times already
// converted to it.
BENCHMARK(BM_OurReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurReaderEveryValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJsonEveryValue)->Unit(benchmark::kMillisecond);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A later run of the same function overwrites the earlier time. With repetitions the library
  // reports the aggregates after the single runs, so the median is what stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    // Plain runs, or the median when repetitions are asked for.
    for (const Run& run : runs)
      if (run.aggregate_name.empty() || run.aggregate_name == "median")
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* ours, const char* theirs) const {
    const auto a = times_.find(ours), b = times_.find(theirs);
    // A benchmark left out by a command-line filter has no time, and its ratio is silently
    // skipped.
    if (a == times_.end() || b == times_.end() || a->second <= 0) return;
    // Their time over ours: 30 ms against 20 ms prints 1.50.
    std::printf("ratio %s / %s = %.2f (above 1: ours faster)\n", theirs, ours, b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("input: %zu bytes\n", ProviderAnswer().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions exactly, and the times exist only once the runs
  // have finished.
  reporter.PrintRatio("BM_OurReader", "BM_NlohmannJson");
  reporter.PrintRatio("BM_OurReaderEveryValue", "BM_NlohmannJsonEveryValue");
  benchmark::Shutdown();
  return 0;
}

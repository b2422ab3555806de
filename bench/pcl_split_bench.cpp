// PCL to text and the page splitter over generated jobs, in memory: a 10 MB PCL job of positioned Greek
// runs (one page per 60 lines, raster blocks between) and the text it gives, split into pages with the
// default settings and with every layout step on. Prints MB/s of each. Then two inputs that must take
// linear time, each at two sizes: PJL starts without any line end (1 and 2 MB) and a text of form feeds
// (64 and 128 K); in linear time both sizes run at about the same MB/s (ratio near 1; quadratic work
// halves the rate of the larger).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/rate_reporter.h"
#include "foundation/codepage.h"
#include "printconv/pcl_text.h"
#include "printconv/split_pages.h"

namespace {

constexpr std::size_t kJobBytes = 10u << 20;

const std::string& Job() {
  static const std::string job = [] {
    const char* words[] = {"Τιμολόγιο", "Είδος", "καφές", "12,40", "ΣΥΝΟΛΟ", "ΦΠΑ 24%", "qty", "ΑΦΜ"};
    std::string out = "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E\x1b(12G";
    std::uint32_t seed = 7;
    for (int line = 0; out.size() < kJobBytes; ++line) {
      if (line % 60 == 0 && line > 0) out += "\f";
      const int y = (line % 60) * 50;
      for (int run = 0; run < 4; ++run) {
        seed = seed * 1103515245u + 12345u;
        out += "\x1b&a" + std::to_string(run * 450) + "h" + std::to_string(y) + "V";
        out += Utf8ToCodePage(words[(seed >> 16) % 8], kCpDosGreek);
      }
      if (line % 20 == 0) out += "\x1b*b24W" + std::string(24, '\x55');
    }
    return out + "\f\x1b" "E\x1b%-12345X";
  }();
  return job;
}

const std::string& Text() {
  static const std::string text = [] {
    std::string t, error;
    if (!PclToText(Job(), t, &error)) std::fprintf(stderr, "the generated job gives no text: %s\n", error.c_str());
    return t;
  }();
  return text;
}

void BM_PclToText(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    benchmark::DoNotOptimize(PclToText(Job(), text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Job().size()));
}

void Split(benchmark::State& state, const cKEYMAP& settings) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = Text();
    cPAGES pages;
    state.ResumeTiming();
    SplitPages(settings, text, pages);
    benchmark::DoNotOptimize(pages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}

void BM_SplitDefault(benchmark::State& state) { Split(state, cKEYMAP()); }

void BM_SplitAllSteps(benchmark::State& state) {
  cKEYMAP s;
  s.FirstPageTop = 3;
  s.PageAlign = 2;
  s.FlushLeftLine = 2;
  s.BodyPlacement = "8,2,10,30";
  s.SqueezeLine = 5;
  s.SqueezeColumn1 = 20;
  s.SqueezeColumn2 = 40;
  s.LastPageLength = 66;
  Split(state, s);
}

void BM_PjlWithoutLineEnds(benchmark::State& state) {
  std::string data;
  while (data.size() < static_cast<std::size_t>(state.range(0))) data += "@PJL";
  for (auto _ : state) {
    std::string text;
    benchmark::DoNotOptimize(PclToText(data, text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_LeadingFormFeeds(benchmark::State& state) {
  const std::string feeds = std::string(static_cast<std::size_t>(state.range(0)), '\f') + "A";
  for (auto _ : state) {
    std::string text = feeds;
    cPAGES pages;
    SplitPages(cKEYMAP(), text, pages);
    benchmark::DoNotOptimize(pages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feeds.size()));
}

BENCHMARK(BM_PclToText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SplitDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SplitAllSteps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PjlWithoutLineEnds)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LeadingFormFeeds)->Arg(64 << 10)->Arg(128 << 10)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("PCL job: %zu bytes, text: %zu bytes\n", Job().size(), Text().size());
  RateReporter reporter([](RateReporter::Rates& rates) {
    std::printf("PCL to text %8.1f MB/s  split %8.1f MB/s  split with every step %8.1f MB/s\n",
                rates["BM_PclToText"], rates["BM_SplitDefault"], rates["BM_SplitAllSteps"]);
    const auto pair = [&rates](const char* what, const std::string& small, const std::string& large) {
      const double a = rates[small], b = rates[large];
      std::printf("%s %8.1f MB/s, twice the size %8.1f MB/s, ratio %.2f\n", what, a, b, a > 0 ? b / a : 0.0);
    };
    pair("PJL without line ends", "BM_PjlWithoutLineEnds/1048576", "BM_PjlWithoutLineEnds/2097152");
    pair("leading form feeds", "BM_LeadingFormFeeds/65536", "BM_LeadingFormFeeds/131072");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

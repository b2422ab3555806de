// StripFile over a 50 MB ESC/P job in code page 737 against a plain read and write of the same file in the
// same run (read the way StripFile reads, into one buffer of the file's size, and written whole). The job
// is generated at start in a temporary folder and removed at the end. Prints MB/s of both and the ratio
// (StripFile / plain).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/rate_reporter.h"
#include "foundation/codepage.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"
#include "printconv/strip_file.h"

namespace {

constexpr std::size_t kJobBytes = 50u << 20;

struct Files {
  std::string folder, job, esc, out, copy;
};

Files& Paths() {
  static Files f = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qb_strip_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("QUENBROOK_ROOT", pattern.c_str(), 1);
    return Files{pattern, pattern + "/job.tax", pattern + "/generic.esc", pattern + "/job.928",
                 pattern + "/copy.tax"};
  }();
  return f;
}

// Invoice-like lines in code page 737 with the escape sequences a dot-matrix driver writes: reset and
// character table at each page, bold on/off, print mode with a parameter, CR LF lines, a form feed every
// 60 lines.
void MakeJob() {
  const char* words[] = {"ΤΙΜΟΛΟΓΙΟ", "Είδος", "καφές", "Ποσότητα", "12,40", "ΣΥΝΟΛΟ", "ΦΠΑ 24%", "Invoice",
                         "qty", "ΑΦΜ", "094000000", "Αθήνα", "τεμ.", "  "};
  constexpr std::size_t n = sizeof words / sizeof words[0];
  std::string job;
  job.reserve(kJobBytes + 256);
  std::uint32_t seed = 29;
  int line = 0;
  while (job.size() < kJobBytes) {
    if (line % 60 == 0) job += "\x1b@\x1bt\x0e";
    std::string text;
    for (int w = 0; w < 8; ++w) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % n];
      text += ' ';
    }
    std::string bytes = Utf8ToCodePage(text, kCpDosGreek);
    job += (line % 7 == 0 ? "\x1b" "E" + bytes + "\x1b" "F" : "\x1b!\x01" + bytes) + "  \r\n";
    if (++line % 60 == 0) job += '\x0c';
  }
  WriteNewFile(Paths().job, job);
  WriteNewFile(Paths().esc, "27 64\n27 69\n27 70\n27 116 ?1\n27 33 ?1\n27 124 #3\n27 40 99 @1\n");
}

void BM_StripFile(benchmark::State& state) {
  const Files& f = Paths();
  for (auto _ : state) {
    cEPAR job;
    std::string out = f.out;
    bool endsFF = false;
    if (!StripFile(job, f.job, out, false, 0, &endsFF, f.esc)) state.SkipWithError("StripFile failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobBytes));
}

void BM_PlainReadWrite(benchmark::State& state) {
  const Files& f = Paths();
  for (auto _ : state) {
    std::string data;
    if (!ReadWholeFileSized(f.job, data) || !WriteNewFile(f.copy, data)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobBytes));
}

BENCHMARK(BM_PlainReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StripFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeJob();
  std::printf("job: %zu bytes, code page 737, in %s\n", kJobBytes, Paths().folder.c_str());
  RateReporter reporter([](RateReporter::Rates& rates) {
    const double strip = rates["BM_StripFile"];
    const double plain = rates["BM_PlainReadWrite"];
    std::printf("StripFile %8.1f MB/s  plain read+write %8.1f MB/s  ratio %.3f\n", strip, plain,
                plain > 0 ? strip / plain : 0.0);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Paths().folder, ec);
}

// Print-job inputs that once grew out of proportion, each at two sizes, in one run: a layout XML nested
// 500 and 1000 deep with 200-character names (its record file, with the invoice layout's longest key),
// ESC/P horizontal skips of 65535/12 columns each (64 and 128 KB through the pre-filter) and PCL runs
// placed far right, one per line (32 and 64 KB). For each it prints the time of one run at both sizes and
// their ratio, and the output of both sizes and their ratio: twice the input must take about twice the time
// and give about twice the output (2, not 4), with the output a small multiple of the input.
// Last, the peak memory of the conversion tool on a job of PCL runs far right (1 and 2 MB), over that of an
// empty job, and its ratio to the input: building the text must not hold each run several times over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/rate_reporter.h"
#include "platform/file_io.h"
#include "printconv/convert.h"
#include "printconv/out_file.h"
#include "printconv/pcl_text.h"
#include "printconv/xml_layout.h"

namespace {

std::string DeepXml(int depth) {
  const std::string name(200, 'd');
  std::string xml = "<?xml version=\"1.0\"?>\n<Invoice>";
  for (int i = 0; i < depth; ++i) xml += "<" + name + " a=\"1\">";
  xml += "x";
  for (int i = 0; i < depth; ++i) xml += "</" + name + ">";
  return xml + "</Invoice>";
}

std::size_t LayoutLongestKey() {
  static const std::size_t longest = [] {
    cXMLSPECMAP spec;
    XmlLoadSpecMap(QB_TESTDATA_DIR "/printjobs/layout_invoice.xms", spec, false);
    return LongestSpecKey(spec);
  }();
  return longest;
}

std::string EscpSkips(std::size_t bytes) {
  std::string data;
  while (data.size() < bytes) data += std::string("\x1b\\\xff\xffx\r\n", 7);
  return data;
}

std::string FarRightRuns(std::size_t bytes) {
  std::string data;
  while (data.size() < bytes) data += "\x1b*p-1y9999999XA";
  return data;
}

std::map<std::string, std::pair<double, double>>& Sizes() {  // name -> input, output bytes
  static std::map<std::string, std::pair<double, double>> sizes;
  return sizes;
}

void BM_DeepLayoutRecords(benchmark::State& state) {
  const std::string xml = DeepXml(static_cast<int>(state.range(0)));
  const std::string path = (std::filesystem::temp_directory_path() / "qb_deep_layout.xml").string();
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteNewFile(path, xml);
    state.ResumeTiming();
    XmlFileToBin(path, LayoutLongestKey());
    state.PauseTiming();
    records = static_cast<std::size_t>(std::filesystem::file_size(path));
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
  Sizes()["BM_DeepLayoutRecords/" + std::to_string(state.range(0))] = {static_cast<double>(xml.size()),
                                                                         static_cast<double>(records)};
}

// Runs convert (data to its output, false when refused) and keeps the sizes of the last run under name.
template <class Convert>
void Measure(benchmark::State& state, const std::string& name, const std::string& data, Convert convert) {
  std::size_t out = 0;
  for (auto _ : state) {
    std::string text;
    if (!convert(data, text)) state.SkipWithError("the text passed its bound");
    out = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  Sizes()[name + "/" + std::to_string(state.range(0))] = {static_cast<double>(data.size()), static_cast<double>(out)};
}

void BM_EscpSkips(benchmark::State& state) {
  Measure(state, "BM_EscpSkips", EscpSkips(static_cast<std::size_t>(state.range(0))),
          [](const std::string& data, std::string& text) {
            text = EscpPreFilter(data);
            return true;
          });
}

void BM_FarRightPclRuns(benchmark::State& state) {
  Measure(state, "BM_FarRightPclRuns", FarRightRuns(static_cast<std::size_t>(state.range(0))),
          [](const std::string& data, std::string& text) { return PclToText(data, text); });
}

// Peak memory (kB) of the conversion tool run as a child on a PCL job folder holding the data.
long ToolPeakKb(const std::string& data) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qb_pcl_memory_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  WriteNewFile((folder / "J_i.pri").string(), "PrinterName=p\r\nSrcCodePage=9\r\n");
  WriteNewFile((folder / "J.tax").string(), data);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(QB_TOOLS_DIR "/printconv_run", "printconv_run", folder.c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  std::filesystem::remove_all(folder);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void BM_FarRightPclMemory(benchmark::State& state) {
  const std::string data = FarRightRuns(static_cast<std::size_t>(state.range(0)));
  long peak = 0;
  for (auto _ : state) peak = ToolPeakKb(data);
  if (peak < 0) state.SkipWithError("the conversion failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  Sizes()["BM_FarRightPclMemory/" + std::to_string(state.range(0))] = {static_cast<double>(data.size()),
                                                                       static_cast<double>(peak) * 1024};
}

BENCHMARK(BM_DeepLayoutRecords)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_EscpSkips)->Arg(64 << 10)->Arg(128 << 10)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FarRightPclRuns)->Arg(32 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FarRightPclMemory)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter([](RateReporter::Rates& rates) {
    const auto pair = [&rates](const char* what, const std::string& small, const std::string& large) {
      const auto& [inSmall, outSmall] = Sizes()[small];
      const auto& [inLarge, outLarge] = Sizes()[large];
      // MB/s to the time of one run: input bytes over rate.
      const double a = rates[small] > 0 ? inSmall / (rates[small] * 1e6) : 0;
      const double b = rates[large] > 0 ? inLarge / (rates[large] * 1e6) : 0;
      std::printf("%-26s input %8.0f / %8.0f bytes  time %8.2f / %8.2f ms, ratio %.2f  output %10.0f / %10.0f bytes, "
                  "ratio %.2f (%.1f x input)\n",
                  what, inSmall, inLarge, a * 1e3, b * 1e3, a > 0 ? b / a : 0.0, outSmall, outLarge,
                  outSmall > 0 ? outLarge / outSmall : 0.0, inLarge > 0 ? outLarge / inLarge : 0.0);
    };
    pair("layout depth 500/1000", "BM_DeepLayoutRecords/500", "BM_DeepLayoutRecords/1000");
    pair("ESC/P skips 64/128 KB", "BM_EscpSkips/65536", "BM_EscpSkips/131072");
    pair("PCL far right 32/64 KB", "BM_FarRightPclRuns/32768", "BM_FarRightPclRuns/65536");
    const double empty = static_cast<double>(ToolPeakKb("")) * 1024;
    for (const char* size : {"1048576", "2097152"}) {
      const auto& [in, peak] = Sizes()[std::string("BM_FarRightPclMemory/") + size];
      std::printf("PCL far right %4.0f KB, tool's peak memory %7.1f MB, %7.1f MB over an empty job's: %.1f x input\n",
                  in / 1024, peak / 1e6, (peak - empty) / 1e6, in > 0 ? (peak - empty) / in : 0.0);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

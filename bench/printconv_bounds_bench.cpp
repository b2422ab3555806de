// Print-job inputs that once grew out of proportion, each at two sizes, in one run: a layout XML nested
// 500 and 1000 deep with 200-character names (its record file, with the invoice layout's longest key),
// ESC/P horizontal skips of 65535/12 columns each (64 and 128 KB through the pre-filter) and PCL runs
// placed far right, one per line (32 and 64 KB). For each it prints the time of one run at both sizes and
// their ratio, and the output of both sizes and their ratio: twice the input must take about twice the time
// and give about twice the output (2, not 4), with the output a small multiple of the input.
// Last, the peak memory of the conversion tool, over that of an empty job, and its ratio to the input, at two
// sizes: PCL runs far right (1 and 2 MB; building the text must not hold each run several times over), a
// layout job of many items, one of many empty elements under a long root and one element
// of many attributes (1 and 4 MB, 256 and 1024 KB; the document is read without a tree of it, and its
// records, many times its size, are not held), and a job of a
// short page every 5 bytes with a field detected on every page (4 and 8 MB; pages are not all held); a
// layout job nested 2000 and 4000 deep, refused without being read as records; ESC/P skips through the
// pre-filter and the clean-up (256 KB and 1 MB, their text 37 times as large, never held whole); and
// layouts of many one-value items, the value on line 8 of its item's page or in a place of 60 columns (4
// and 8 MB; the finished pages are kept packed). Each of these must stay under 10 bytes per input byte.
// One line of backspace-bold text without a line end (UTF-8 and Windows-1253) and a 64 KB job read with an
// escape definitions file of many definitions (4 and 16 MB; the sizes are the text's and the file's) must
// stay under 5.
// A layout job written on one line is read into records at 8 and 16 MB: twice the size, twice the time.
// QB_PRINTCONV_RUN, when set, names the conversion tool to measure instead of the one built beside.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// A layout job of items on one line, the whole document after the declaration without a line end.
std::string OneLineXml(std::size_t bytes) {
  std::string xml = "<?xml version=\"1.0\"?><Invoices><Invoice>";
  while (xml.size() < bytes) xml += "<Line><Amount>12.40</Amount></Line>";
  return xml + "<Total>80.30</Total></Invoice></Invoices>";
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

// Times the reading of the XML into its record file (the layout's longest key given) and keeps the sizes
// under name.
void MeasureRecords(benchmark::State& state, const std::string& name, const std::string& xml) {
  const std::string path = (std::filesystem::temp_directory_path() / ("qb_" + name + ".xml")).string();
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
  Sizes()[name + "/" + std::to_string(state.range(0))] = {static_cast<double>(xml.size()), static_cast<double>(records)};
}

void BM_DeepLayoutRecords(benchmark::State& state) {
  MeasureRecords(state, "BM_DeepLayoutRecords", DeepXml(static_cast<int>(state.range(0))));
}

void BM_OneLineLayoutRecords(benchmark::State& state) {
  MeasureRecords(state, "BM_OneLineLayoutRecords", OneLineXml(static_cast<std::size_t>(state.range(0))));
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

// A job folder for the conversion tool: its files (the print data is J.tax), the tool's options and the
// file whose size the memory is measured against.
struct cTOOLJOB {
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string measured = "J.tax";
};

cTOOLJOB PclJob(const std::string& data) { return {{{"J_i.pri", "PrinterName=p\r\nSrcCodePage=9\r\n"}, {"J.tax", data}}, {}}; }

// A layout record file of key and value pairs (lengths as 4-byte little-endian numbers).
std::string LayoutRecords(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  const auto put = [&out](const std::string& text) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xff);
    out += text;
  };
  for (const auto& [key, value] : pairs) {
    put(key);
    put(value);
  }
  return out;
}

cTOOLJOB LayoutJob(const std::string& xml, const std::string& layout) {
  return {{{"J_i.pri", "PrinterName=p\r\nEscFile=l.xms\r\nRequestId=3\r\nEsProfile=0\r\n"}, {"J.tax", xml}, {"l.xms", layout}},
          {}};
}

// Invoice lines of item and amount, ten to an output page with their numbers.
cTOOLJOB ManyItems(std::size_t bytes) {
  std::string xml = "<?xml version=\"1.0\"?>\n<Invoices><Invoice>\n";
  for (int i = 0; xml.size() < bytes; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "<Line><Item>I%06d</Item><Amount>1.00</Amount></Line>\n", i % 1000000);
    xml += line;
  }
  xml += "</Invoice></Invoices>\n";
  return LayoutJob(xml, LayoutRecords({{"_lpp", "0;10"},
                                       {"nInvoices", ""},
                                       {"nInvoices\tnInvoice\tnLine\tnItem", "2;1;1;-12"},
                                       {"nInvoices\tnInvoice\tnLine\tnAmount", "2;1;20;8"},
                                       {"nInvoices\tn__DunmarkLineNo__", "2;1;30;5"},
                                       {"nInvoices\tn__DunmarkPageNo__", "1;1;30"}}));
}

// Empty elements under a 190-character root, the layout placing them (each record about 50 times its XML).
cTOOLJOB LongKey(std::size_t bytes) {
  const std::string root(190, 'R');
  std::string xml = "<?xml version=\"1.0\"?>\n<" + root + "><v>1</v>";
  while (xml.size() < bytes) xml += "<x/>";
  xml += "</" + root + ">\n";
  return LayoutJob(xml, LayoutRecords({{"_lpp", "0;0"},
                                       {"n" + root, ""},
                                       {"n" + root + "\tnv", "0;1;1"},
                                       {"n" + root + "\tnx", "0;1;1"},
                                       {"n" + root + "\tnZZZZZZ", "0;1;1"}}));
}

// One element of many attributes under the invoice root, the layout placing one of them.
cTOOLJOB ManyAttributes(std::size_t bytes) {
  std::string xml = "<?xml version=\"1.0\"?>\n<Invoices><Invoice";
  for (int i = 0; xml.size() < bytes; ++i) xml += " a" + std::to_string(i) + "=\"v\"";
  xml += "/></Invoices>\n";
  return LayoutJob(xml, LayoutRecords({{"_lpp", "0;0"}, {"nInvoices", ""}, {"nInvoices\tnInvoice\tpa1", "0;1;1"}}));
}

// One-value items placed as a layout says (spec: the item's place), ten to an output page.
cTOOLJOB OneValueItems(std::size_t bytes, const std::string& place) {
  std::string xml = "<?xml version=\"1.0\"?>\n<Invoices>";
  while (xml.size() < bytes) xml += "<I>1</I>";
  xml += "</Invoices>\n";
  return LayoutJob(xml, LayoutRecords({{"_lpp", "0;20"}, {"nInvoices", ""}, {"nInvoices\tnI", place}}));
}

// ESC/P horizontal skips of the widest line, a line each, through the job's pre-filter.
cTOOLJOB EscpSkipsJob(std::size_t bytes) {
  std::string esc;
  platform::ReadWholeFile(QB_TOOLS_DIR "/generic.esc", esc);
  return {{{"J_i.pri", "PrinterName=p\r\nEscFile=generic.esc\r\nRequestId=3\r\nSrcCodePage=1253\r\nFilterTypeA=1\r\n"
                       "EsProfile=0\r\n"},
           {"J.tax", EscpSkips(bytes)},
           {"generic.esc", esc}},
          {}};
}

// A page of a number every 5 bytes, detection reading a field on every page.
cTOOLJOB PagesDetected(std::size_t bytes, const std::filesystem::path& folder) {
  std::string data;
  while (data.size() + 5 <= bytes) data += "12\r\n\f";
  std::string esc;
  platform::ReadWholeFile(QB_TOOLS_DIR "/generic.esc", esc);
  return {{{"J_i.pri", "PrinterName=p\r\nEscFile=generic.esc\r\nRequestId=3\r\nSrcCodePage=1253\r\nEsProfile=5\r\n"},
           {"J.tax", data},
           {"generic.esc", esc},
           {"every.txt", "profile type=161\nfield 2 1 1 40 21 top re ^[0-9]+$\n"}},
          {"--profiles", (folder / "every.txt").string()}};
}

// One line of backspace-bold text without a line end, in UTF-8 or in Windows-1253 (each figure struck twice).
cTOOLJOB OverprintedLine(std::size_t bytes, bool utf8) {
  const std::string unit = utf8 ? "\xce\xa3\b\xce\xa3" "2\b24\b4,8\b80\b0 " : "\xd3\b\xd3" "2\b24\b4,8\b80\b0 ";
  std::string data;
  while (data.size() + unit.size() <= bytes) data += unit;
  return {{{"J_i.pri", std::string("PrinterName=p\r\nRequestId=3\r\nSrcCodePage=") + (utf8 ? "8" : "928") +
                           "\r\nEsProfile=0\r\n"},
           {"J.tax", data}},
          {}};
}

// A job of 64 KB with an escape definitions file of so many bytes, its definitions ended by a byte.
cTOOLJOB EscDefinitions(std::size_t bytes) {
  std::string esc;
  for (int i = 0; esc.size() < bytes; ++i)
    esc += "27 " + std::to_string(40 + i % 80) + " " + std::to_string(33 + (i / 80) % 90) + " #" +
           std::to_string(10 + i % 200) + "\r\n";
  std::string data;
  while (data.size() < (64u << 10)) data += "\x1b@\xd3\xd5\xcd\xcf\xcb\xcf 24,80\r\n";
  return {{{"J_i.pri", "PrinterName=p\r\nRequestId=3\r\nSrcCodePage=928\r\nEsProfile=0\r\nEscFile=d.esc\r\n"},
           {"J.tax", data},
           {"d.esc", esc}},
          {},
          "d.esc"};
}

std::filesystem::path JobFolder() {
  return std::filesystem::temp_directory_path() / ("qb_printconv_memory_" + std::to_string(::getpid()));
}

// Runs the conversion tool on the arguments with its output dropped; its peak memory in kB, negative when it
// failed. Run in a process of its own (see main): a child forked from this one would count this process's
// own peak as its start.
long RunToolForPeak(char** args) {
  const char* other = std::getenv("QB_PRINTCONV_RUN");
  const std::string tool = other != nullptr && *other != '\0' ? other : QB_TOOLS_DIR "/printconv_run";
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(tool.c_str(), args);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -usage.ru_maxrss - 1;
}

constexpr const char* kPeakOption = "--tool-peak";

// Peak memory (kB) of the conversion tool on a job folder holding the job's files, negative (less one) when
// the conversion failed. The tool is started by a fresh run of this program, which reports its peak.
long ToolPeakKb(const cTOOLJOB& job) {
  const std::filesystem::path folder = JobFolder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, content] : job.files) WriteNewFile((folder / name).string(), content);
  std::vector<std::string> args = {"bench", kPeakOption, "printconv_run", folder.string(), "--quiet"};
  args.insert(args.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(folder);
  return answer.empty() ? -1 : std::atol(answer.c_str());
}

// The tool's peak memory on the job made for the benchmark's size, kept under name with the job's data size;
// refused says the job is one the tool must refuse.
template <class Make>
void MeasureMemory(benchmark::State& state, const std::string& name, Make make, bool refused = false) {
  const cTOOLJOB job = make(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = job.files.at(job.measured).size();
  long peak = 0;
  for (auto _ : state) peak = ToolPeakKb(job);
  if ((peak < 0) != refused) state.SkipWithError(refused ? "the job was not refused" : "the conversion failed");
  if (peak < 0) peak = -peak - 1;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  Sizes()[name + "/" + std::to_string(state.range(0))] = {static_cast<double>(bytes), static_cast<double>(peak) * 1024};
}

void BM_FarRightPclMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_FarRightPclMemory", [](std::size_t bytes) { return PclJob(FarRightRuns(bytes)); });
}

void BM_LayoutItemsMemory(benchmark::State& state) { MeasureMemory(state, "BM_LayoutItemsMemory", ManyItems); }

void BM_LayoutLongKeyMemory(benchmark::State& state) { MeasureMemory(state, "BM_LayoutLongKeyMemory", LongKey); }

void BM_LayoutAttributesMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_LayoutAttributesMemory", ManyAttributes);
}

// A layout job nested deeper than records are written: refused, without reading it as records.
void BM_TooDeepLayoutMemory(benchmark::State& state) {
  MeasureMemory(
      state, "BM_TooDeepLayoutMemory",
      [](std::size_t depth) {
        const std::string name(40, 'E');
        std::string xml = "<?xml version=\"1.0\"?>\n";
        for (std::size_t i = 0; i < depth; ++i) xml += "<" + name + ">";
        xml += "x";
        for (std::size_t i = 0; i < depth; ++i) xml += "</" + name + ">";
        return LayoutJob(xml + "\n", LayoutRecords({{"_lpp", "0;0"}, {"n" + name, ""}, {"n" + name + "\tn" + name, "0;1;1"}}));
      },
      true);
}

void BM_EscpSkipsMemory(benchmark::State& state) { MeasureMemory(state, "BM_EscpSkipsMemory", EscpSkipsJob); }

void BM_ItemsLowOnTheirPageMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_ItemsLowOnTheirPageMemory", [](std::size_t bytes) { return OneValueItems(bytes, "2;8;1;4"); });
}

void BM_ItemsInAWidePlaceMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_ItemsInAWidePlaceMemory", [](std::size_t bytes) { return OneValueItems(bytes, "2;1;1;60"); });
}

void BM_OverprintedUtf8LineMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_OverprintedUtf8LineMemory", [](std::size_t bytes) { return OverprintedLine(bytes, true); });
}

void BM_Overprinted1253LineMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_Overprinted1253LineMemory", [](std::size_t bytes) { return OverprintedLine(bytes, false); });
}

void BM_EscDefinitionsMemory(benchmark::State& state) { MeasureMemory(state, "BM_EscDefinitionsMemory", EscDefinitions); }

void BM_DetectedPagesMemory(benchmark::State& state) {
  MeasureMemory(state, "BM_DetectedPagesMemory", [](std::size_t bytes) { return PagesDetected(bytes, JobFolder()); });
}

BENCHMARK(BM_DeepLayoutRecords)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_OneLineLayoutRecords)->Arg(8 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_EscpSkips)->Arg(64 << 10)->Arg(128 << 10)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FarRightPclRuns)->Arg(32 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FarRightPclMemory)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LayoutItemsMemory)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LayoutLongKeyMemory)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LayoutAttributesMemory)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TooDeepLayoutMemory)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DetectedPagesMemory)->Arg(4 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EscpSkipsMemory)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ItemsLowOnTheirPageMemory)->Arg(4 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ItemsInAWidePlaceMemory)->Arg(4 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OverprintedUtf8LineMemory)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Overprinted1253LineMemory)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EscDefinitionsMemory)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kPeakOption) {
    std::printf("%ld\n", RunToolForPeak(argv + 2));
    return 0;
  }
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
    pair("one-line layout 8/16 MB", "BM_OneLineLayoutRecords/8388608", "BM_OneLineLayoutRecords/16777216");
    pair("ESC/P skips 64/128 KB", "BM_EscpSkips/65536", "BM_EscpSkips/131072");
    pair("PCL far right 32/64 KB", "BM_FarRightPclRuns/32768", "BM_FarRightPclRuns/65536");
    const double empty = static_cast<double>(ToolPeakKb(PclJob(""))) * 1024;
    const auto memory = [&](const char* what, const std::string& name, const char* small, const char* large) {
      for (const char* size : {small, large}) {
        const auto& [in, peak] = Sizes()[name + "/" + size];
        std::printf("%-30s %6.0f KB, tool's peak memory %7.1f MB (%.1f x input), %7.1f MB over an empty job's: %.1f x "
                    "input\n",
                    what, in / 1024, peak / 1e6, in > 0 ? peak / in : 0.0, (peak - empty) / 1e6,
                    in > 0 ? (peak - empty) / in : 0.0);
      }
    };
    memory("PCL far right", "BM_FarRightPclMemory", "1048576", "2097152");
    memory("layout, many items", "BM_LayoutItemsMemory", "1048576", "4194304");
    memory("layout, long key", "BM_LayoutLongKeyMemory", "262144", "1048576");
    memory("layout, many attributes", "BM_LayoutAttributesMemory", "1048576", "4194304");
    memory("layout nested too deep", "BM_TooDeepLayoutMemory", "2000", "4000");
    memory("pages, detection on each", "BM_DetectedPagesMemory", "4194304", "8388608");
    memory("ESC/P skips", "BM_EscpSkipsMemory", "262144", "1048576");
    memory("layout, items low on page", "BM_ItemsLowOnTheirPageMemory", "4194304", "8388608");
    memory("layout, items 60 wide", "BM_ItemsInAWidePlaceMemory", "4194304", "8388608");
    memory("one overprinted line, UTF-8", "BM_OverprintedUtf8LineMemory", "4194304", "16777216");
    memory("one overprinted line, 1253", "BM_Overprinted1253LineMemory", "4194304", "16777216");
    memory("escape definitions file", "BM_EscDefinitionsMemory", "4194304", "16777216");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

// UTF-8 <-> Windows-1253 over 64 MB of mixed Greek and Latin text: our tables against glibc's iconv
// doing the same conversion in the same run. Prints MB/s of each and the ratio.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "foundation/codepage.h"

namespace {

constexpr std::size_t kTextBytes = 64u << 20;

// Built on first use and kept until the process ends, so views cut from it stay valid. The seed is
// fixed, so each run converts the same bytes.
const std::string& MixedUtf8() {
  static const std::string text = [] {
    const char* words[] = {"Τιμολόγιο", "Παροχής", "Υπηρεσιών", "ΑΦΜ", "123456789", "Invoice", "total",
                           "1.234,56", "€", "ΔΟΥ", "Αθηνών", "Πελάτης:", "Customer", "«Ομέγα»", "Ά.Ε.",
                           "οδός", "Ερμού", "12,", "Street", "VAT", "24%", "–", "Σύνολο", "net", "ΠΟΣΟΤΗΤΑ",
                           "qty", "τεμ.", "ΐΰ", "ok;", "Ωραία\r\n"};
    constexpr std::size_t n = sizeof words / sizeof words[0];
    std::string s;
    // The last append passes kTextBytes by less than 19 bytes (the longest word has 18, plus the
    // space), so the spare 64 avoid a reallocation.
    s.reserve(kTextBytes + 64);
    std::uint32_t seed = 12345;
    while (s.size() < kTextBytes) {
      // The product wraps modulo 2^32, and the index uses the upper 16 bits because the low bits
      // of such a generator repeat quickly. The first step gives 3554416254, whose upper half
      // 54236 modulo 30 words is 26, "τεμ.".
      seed = seed * 1103515245u + 12345u;
      s += words[(seed >> 16) % n];
      s += ' ';
    }
    s.resize(kTextBytes);
    // Never end inside a character.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // The loop above leaves the lead byte of the last multi-byte character, so it goes too, even
    // if that character was whole: a text ending in € (E2 82 AC) loses all three bytes, one ending
    // in a space none.
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s;
  }();
  return text;
}

// Input of the reverse direction, and the result whose length iconv's forward run must match.
const std::string& Mixed1253() {
  static const std::string bytes = Utf8ToCodePage(MixedUtf8(), kCpWindowsGreek);
  return bytes;
}

// The text cut into pieces of about `size` bytes, never inside a character; 0 keeps it whole.
std::vector<std::string_view> Pieces(const std::string& text, std::size_t size, bool utf8) {
  std::vector<std::string_view> out;
  if (size == 0) return {std::string_view(text)};
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = std::min(text.size(), pos + size);
    while (utf8 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // A piece may run past size to finish its character: a cut at 65536 just after the first byte
    // of € moves to 65538. The next piece starts there, so there is no gap or overlap.
    out.push_back(std::string_view(text).substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// iconv into one buffer reused across calls: the most favourable set-up for it.
std::size_t IconvConvert(iconv_t cd, std::string_view in, std::vector<char>& out) {
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  // Null buffers return the descriptor to its initial state, so nothing carries over from the
  // previous piece.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
  return out.size() - dstLeft;
}

// Whole text: into one string reused across calls, as iconv's buffer is. Pieces: a new string per piece.
template <class Ours>
void RunOurs(benchmark::State& state, const std::string& in, bool utf8Input, Ours convert) {
  const auto pieces = Pieces(in, static_cast<std::size_t>(state.range(0)), utf8Input);
  std::string out;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      convert(pieces[0], out);
      benchmark::DoNotOptimize(out.data());
    } else {
      for (auto piece : pieces) {
        std::string fresh;
        convert(piece, fresh);
        benchmark::DoNotOptimize(fresh.data());
      }
    }
  }
  // Counts input bytes, as RunIconv does, so the two rates of one direction compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void RunIconv(benchmark::State& state, const std::string& in, bool utf8Input, const char* to, const char* from,
              const std::string& expected) {
  const auto pieces = Pieces(in, static_cast<std::size_t>(state.range(0)), utf8Input);
  iconv_t cd = iconv_open(to, from);
  // A Windows-1253 byte becomes at most three bytes of UTF-8 (€ is one byte there), so even the
  // whole text fits in one call.
  std::vector<char> out(in.size() * 3 + 16);
  std::size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    for (auto piece : pieces) benchmark::DoNotOptimize(produced += IconvConvert(cd, piece, out));
  }
  iconv_close(cd);
  // Compares the last iteration's total length, not the bytes. The sum over pieces can match the
  // whole text only because no piece splits a character.
  if (produced != expected.size()) state.SkipWithError("iconv and our tables disagree");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void Utf8To1253_Ours(benchmark::State& state) {
  RunOurs(state, MixedUtf8(), true, [](std::string_view p, std::string& out) { Utf8ToCodePage(p, kCpWindowsGreek, out); });
}

void Utf8To1253_Iconv(benchmark::State& state) { RunIconv(state, MixedUtf8(), true, "CP1253", "UTF-8", Mixed1253()); }

void Cp1253ToUtf8_Ours(benchmark::State& state) {
  RunOurs(state, Mixed1253(), false, [](std::string_view p, std::string& out) { CodePageToUtf8(p, kCpWindowsGreek, out); });
}

void Cp1253ToUtf8_Iconv(benchmark::State& state) {
  RunIconv(state, Mixed1253(), false, "UTF-8", "CP1253", MixedUtf8());
}

// Argument: piece size in bytes (0: the whole 64 MB in one call).
BENCHMARK(Utf8To1253_Ours)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Utf8To1253_Iconv)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Cp1253ToUtf8_Ours)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Cp1253ToUtf8_Iconv)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds both texts before the first benchmark starts.
  std::printf("text: %zu bytes UTF-8, %zu bytes Windows-1253\n", MixedUtf8().size(), Mixed1253().size());
  // MB/s of each side and the ratio per direction.
  RateReporter reporter([](RateReporter::Rates& rates) {
    for (const char* direction : {"Utf8To1253", "Cp1253ToUtf8"}) {
      for (const char* size : {"0", "65536"}) {
        // The keys are put together from the function names and the Arg values, as in
        // "Utf8To1253_Ours/65536"; renaming a benchmark or changing a size means changing these
        // lists too.
        const double ours = rates[std::string(direction) + "_Ours/" + size];
        const double theirs = rates[std::string(direction) + "_Iconv/" + size];
        std::printf("%-13s pieces %-6s ours %8.1f MB/s  iconv %8.1f MB/s  ratio %.2fx\n", direction,
                    size[0] == '0' ? "whole" : size, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
      }
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

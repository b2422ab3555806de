// Mutated escape definition files and random job bytes with fixed seeds: every entry point must finish
// without reading outside its buffers (run these under the sanitize preset).
#include <gtest/gtest.h>

#include <random>

#include "platform/file_ops.h"
#include "printconv/codepage_file.h"
#include "printconv/convert.h"
#include "printconv/esc_filter.h"
#include "printconv/esend_fields.h"
#include "printconv/print_job.h"
#include "printconv/strip_file.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kGeneric = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/generic.esc");

std::string MutateEsc(std::mt19937& random, std::string text) {
  static const char* kPieces[] = {"?", "@", "#", "$", "-", " ", "\t", "\r\n", "\n", "0", "255", "256", "$FF",
                                  "0x1b", "2147483647", "2147483648", "-2147483648", "?999999", "@0", "#-1"};
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 5) {
      case 0: if (!text.empty() && at < text.size()) text[at] = static_cast<char>(random() % 256); break;
      case 1: text.insert(at, kPieces[random() % std::size(kPieces)]); break;
      case 2: text.erase(at, random() % 16); break;
      case 3: text.insert(at, std::string(100 + random() % 200, "1 "[random() % 2])); break;
      default: text.insert(at, text.substr(at, random() % 64)); break;
    }
  }
  return text;
}

// Job bytes rich in escape starts, line ends and the bytes the definitions name.
std::string RandomJob(std::mt19937& random, std::size_t maxSize) {
  std::string data(random() % (maxSize + 1), '\0');
  for (char& c : data) {
    const unsigned r = random() % 16;
    c = static_cast<char>(r < 3 ? 27 : r < 6 ? "\r\n\x0c\x03(c|@E!J\\t\x00\xff~$"[random() % 17] : random() % 256);
  }
  return data;
}

}  // namespace

TEST(PrintConvFuzz, MutatedEscFilesAndRandomData) {
  std::mt19937 random(20231205);
  for (int round = 0; round < 2000; ++round) {
    EscPlainList plain;
    EscPrmList counted, delimited;
    ParseEscDefinitions(MutateEsc(random, kGeneric), plain, counted, delimited);
    const std::string data = RandomJob(random, 512);
    const auto mode = static_cast<uint8_t>(random() % 10);
    std::deque<int> positions;
    FilterEscapes(data, plain, counted, delimited, 0, random() % 2, random() % 2, mode, &positions);
    for (int p : positions) ASSERT_TRUE(p >= 1 && static_cast<std::size_t>(p) <= data.size() * 2);
    const uint8_t fill = FindUnusedByte(data);
    const std::string filled = FilterEscapes(data, plain, counted, delimited, fill, false, false, mode);
    if (fill != 0 && mode != 3 && mode != 4 && data.find(kLineBreakMarker) == std::string::npos) {
      ASSERT_EQ(filled.size(), data.size()) << round;
    }
  }
}

TEST(PrintConvFuzz, RandomJobsThroughFiles) {
  TempRoot root;
  std::mt19937 random(4242);
  for (int round = 0; round < 120; ++round) {
    WriteWholeFile(root / "job.tax", RandomJob(random, 2048));
    WriteWholeFile(root / "m.esc", MutateEsc(random, kGeneric));
    const auto cp = static_cast<uint8_t>(random() % 10);
    cEPAR job;
    job.Prd.FilterTypeA = random() % 2;
    TConvert convert(&job, root / "job.tax", root / "job.928");
    std::string output = root / "out.txt";
    bool endsFF = false;
    EXPECT_TRUE(StripFile(job, convert.Source(), output, random() % 2, cp, &endsFF, root / "m.esc")) << round;
    const std::string text = ReadWholeFile(output);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << round;
      }
    }
    ConvertCoPg2bytes(cp, root / "job.tax", static_cast<uint8_t>(random() % 10), root / "c1", "");
    ConvertCoPgEsc(cp, root / "job.tax", static_cast<uint8_t>(random() % 10), root / "c2", root / "m.esc");
    if (!convert.TempPath().empty()) platform::DeleteFile(convert.TempPath());
  }
}

TEST(PrintConvFuzz, RandomESendTexts) {
  std::mt19937 random(77);
  const std::string alphabet = "#?!<>:][$0123456789.,-eE ABinf";
  auto text = [&] {
    std::string s(random() % 24, ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    cESENDMAP fields;
    for (int n : {1, 4, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20}) fields[n] = text();
    SplitESendSubfields(fields);
    MakeClassificationQuadruples(fields);
    NormalizeDocDate(text());
    for (const auto& [number, value] : fields) ASSERT_TRUE(IsResultField(number)) << number;
  }
}

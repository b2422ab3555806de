// Mutated escape definition files and random job bytes with fixed seeds: every entry point must finish
// without reading outside its buffers (run these under the sanitize preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>

#include "foundation/codepage.h"
#include "platform/file_ops.h"
#include "printconv/c_int.h"
#include "printconv/codepage_file.h"
#include "printconv/convert.h"
#include "printconv/esc_filter.h"
#include "printconv/esend_complete.h"
#include "printconv/esend_fields.h"
#include "printconv/esend_late.h"
#include "foundation/environ.h"
#include "printconv/out_file.h"
#include "printconv/pcl_text.h"
#include "printconv/print_job.h"
#include "printconv/split_pages.h"
#include "printconv/xml_layout.h"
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

// Runs of CR and LF in every order, the line-break marker whole and cut, and the bytes the control pass
// looks at (% is the EBCDIC line feed).
std::string RandomLineEnds(std::mt19937& random, std::size_t maxPieces) {
  static const std::string kPieces[] = {"\r", "\n", "\r\n", "\n\r", "%", "\r%", std::string(kLineBreakMarker), "~$~~!!@",
                                        "!!@@", "\x01", " ", "\t", "a", "\x7f", std::string(1, '\0'), "\x15", "\f"};
  std::string data;
  for (std::size_t n = random() % (maxPieces + 1); n > 0; --n) data += kPieces[random() % std::size(kPieces)];
  return data;
}

// Byte-level edits that favour what the parsers look at: escapes, counts, digits, tags and lengths.
std::string MutateBytes(std::mt19937& random, std::string data, const std::vector<std::string>& pieces) {
  const int edits = 1 + static_cast<int>(random() % 10);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = data.empty() ? 0 : random() % (data.size() + 1);
    switch (random() % 5) {
      case 0: if (at < data.size()) data[at] = static_cast<char>(random() % 256); break;
      case 1: data.insert(at, pieces[random() % pieces.size()]); break;
      case 2: data.erase(at, random() % 24); break;
      case 3: if (at < data.size()) data.resize(at); break;
      default: data.insert(at, data.substr(at, random() % 48)); break;
    }
  }
  return data;
}

const std::vector<std::string> kPclPieces = {"\x1b", "\x1b&a", "\x1b(s", "\x1b*b", "W", "w", "99999W", "-", "+",
                                              "2147483647", "-2147483648", "\x1b(12G", "\x1b&u3D", "\x1b&f0S",
                                              "\x1b&f1S", "@PJL ", "\r\n", "\f", "\x98\xe0\xb5", "H", "V", "C", "R"};
// The text lines (lines with a byte other than a blank) of a text as the splitter cuts it, before any
// layout step: line feeds, 0 bytes, form feeds and the page-break byte end lines, other control bytes
// are blanks. The layout steps add and drop blank lines only, so every split must keep these in order.
std::vector<std::string> TextLines(std::string_view text, std::size_t skip, unsigned char pageBreak) {
  std::vector<std::string> lines;
  std::string line;
  const auto end = [&] {
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    line.clear();
  };
  for (std::size_t i = skip; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 10 || b == 0 || b == 12 || b == pageBreak) end();
    else line += b < 32 ? ' ' : static_cast<char>(b);
  }
  end();
  return lines;
}

const std::vector<std::string> kXmlPieces = {"<", ">", "</", "/>", "<a>", "</a>", "&amp;", "&#x3B1;", "<![CDATA[",
                                              "]]>", "\"", " x=\"1\"", "\xce\xb1", "\xff", "<?xml", "\r\n", "\n",
                                              "__DunmarkFixedText__", "\t", ";", "0;1;1;-5", "16000", "-1"};

}  // namespace

TEST(PrintConvFuzz, MutatedPclJobs) {
  std::mt19937 random(31337);
  std::vector<std::string> seeds;
  for (const char* name : {"pcl_invoice.pcl", "pcl_raster.pcl", "pcl_no_text.pcl"})
    seeds.push_back(ReadWholeFile(std::string(QB_TESTDATA_DIR "/printjobs/") + name));
  ASSERT_FALSE(seeds[0].empty());
  std::size_t lines = 0, cut = 0;
  // 3000 jobs converted, beside those refused.
  for (int round = 0; round - static_cast<int>(cut) < 3000; ++round) {
    const std::string data = MutateBytes(random, seeds[random() % seeds.size()], kPclPieces);
    std::string text, error;
    // Mutated jobs are small: their text always stays within the bound. One whose data ends before the job
    // does (inside a command, a transfer or a figure, a PJL job left open) is refused as cut, with no text.
    if (!PclToText(data, text, &error)) {
      ASSERT_NE(error.find("the job is cut short"), std::string::npos) << round << ": " << error;
      ASSERT_TRUE(text.empty()) << round;
      ++cut;
      continue;
    }
    ASSERT_LE(text.size(), data.size() * kMaxTextGrowth + kTextAllowance) << round;
    // No line is wider than the widest column plus the runs' text.
    for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
      end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << round;
      ASSERT_LE(end - start, 720 + data.size()) << round;
    }
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Runs of empty pages and lines ahead of the text, as jobs of form feeds or blank page breaks give.
    if (random() % 4 == 0) text.insert(0, std::string(random() % 4000, "\f \n"[random() % 3]));
    cKEYMAP settings;
    settings.LinesPerPage = static_cast<int32_t>(random() % 70);
    settings.SkipBytes = static_cast<int32_t>(random() % 8);
    settings.FirstPageTop = static_cast<int32_t>(random() % 10);
    settings.PageAlign = static_cast<int32_t>(random() % 3);
    settings.FlushLeftLine = static_cast<int32_t>(random() % 6);
    settings.SqueezeLine = static_cast<int32_t>(random() % 4);
    settings.SqueezeColumn1 = static_cast<int32_t>(random() % 30);
    settings.SqueezeColumn2 = static_cast<int32_t>(random() % 40);
    settings.LastPageLength = static_cast<int32_t>(random() % 12);
    settings.PageBreak = static_cast<uint8_t>(random() % 256);
    settings.BodyPlacement = std::to_string(random() % 12) + "," + std::to_string(random() % 6) + "," +
                             std::to_string(random() % 12) + "," + std::to_string(random() % 5);
    const std::size_t skip = static_cast<std::size_t>(settings.SkipBytes);
    const std::vector<std::string> expected =
        TextLines(text, skip, settings.PageBreak == 0 ? 12 : settings.PageBreak);
    cPAGES pages;
    SplitPages(settings, text, pages);
    // Every line lies in the text or is empty, and the text lines come out whole and in order. The squeeze
    // step rewrites its line, which is left out of the comparison; the last page's padding may then move
    // it to the end of that page.
    std::vector<std::string> got;
    for (const cPAGE& page : pages)
      for (std::size_t i = 0; i < page.size(); ++i) {
        const char* line = page[i];
        ASSERT_TRUE(*line == 0 || (line >= text.data() && line < text.data() + text.size())) << round;
        if (TrimmedLength(line) == 0) continue;
        const bool squeezed = settings.SqueezeLine > 0 &&
                              (i + 1 == static_cast<std::size_t>(settings.SqueezeLine) ||
                               (settings.LastPageLength > 0 && &page == &pages.back() && i + 1 == page.size()));
        got.emplace_back(squeezed ? "(squeezed)" : line);
      }
    ASSERT_EQ(got.size(), expected.size()) << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != "(squeezed)") {
        ASSERT_EQ(got[i], expected[i]) << round << " line " << i;
      }
    }
  }
  EXPECT_GT(lines, 3000u);  // the mutations still leave text to place
  EXPECT_GT(cut, 100u);  // and the cuts they make are refused
}

TEST(PrintConvFuzz, MutatedXmlJobsAndSpecs) {
  TempRoot root;
  std::mt19937 random(8086);
  const std::string xml = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/layout_invoice.xml");
  const std::string spec = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/layout_invoice.xms");
  int converted = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string job = root / "job.tax";
    // Half the jobs keep their XML whole, so the record mutations and the layout get documents to work on.
    const std::string mutated = random() % 2 ? MutateBytes(random, xml, kXmlPieces) : xml;
    WriteWholeFile(job, mutated);
    XmlFileToBin(job);
    // Either the XML parsed and became whole records, or it stayed exactly as it was.
    const std::string after = ReadWholeFile(job);
    ASSERT_TRUE(after == mutated || (!after.starts_with("<?xml") && IsRecordData(after))) << round;
    if (random() % 4 == 0) WriteWholeFile(job, MutateBytes(random, after, kXmlPieces));
    const std::string specBytes = MutateBytes(random, spec, kXmlPieces);
    WriteWholeFile(root / "s.xms", specBytes);
    cXMLSPECMAP map;
    XmlLoadSpecMap(root / "s.xms", map, true);
    // The file's whole records, walked by their lengths up to the first torn one; the later of two with one
    // key stands. The layout holds exactly their keys, each with the position of its whole value: a record
    // cut inside its key or its value is not taken with the bytes that are there.
    std::map<std::string, std::string> whole;
    for (std::size_t at = 0;;) {
      std::string text[2];
      bool torn = false;
      for (std::string& t : text) {
        if (specBytes.size() - at < 4) { torn = true; break; }
        std::size_t length = 0;
        for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(specBytes[at + static_cast<std::size_t>(i)]);
        at += 4;
        if (specBytes.size() - at < length) { torn = true; break; }
        t = specBytes.substr(at, length);
        at += length;
      }
      if (torn) break;
      if (!text[0].empty()) whole[text[0]] = text[1];
    }
    ASSERT_EQ(map.size(), whole.size()) << round;
    for (const auto& [key, value] : whole) {
      const auto it = map.find(key);
      ASSERT_NE(it, map.end()) << round << ": " << key;
      // The position the value's own text gives: up to four numbers between ";" (empty items skipped), the
      // text read as far as a zero byte.
      const std::string_view own(value.c_str());
      std::vector<int32_t> numbers;
      for (std::size_t from = 0; numbers.size() < 4 && from <= own.size();) {
        const std::size_t semi = std::min(own.find(';', from), own.size());
        if (semi > from) numbers.push_back(CInt32(own.substr(from, semi - from)));
        from = semi + 1;
      }
      numbers.resize(4, 0);
      ASSERT_EQ((cXMLPOS{numbers[0], numbers[1], numbers[2], numbers[3]}), it->second)
          << round << ": " << key << " = " << value;
    }
    std::filesystem::remove(root / "job.txt");
    const bool records = IsRecordData(ReadWholeFile(job));
    const bool made = XmlToText(job, root / "job.txt", map);
    // Whole records always give a text; a layout text is lines, never a trailing half line.
    if (records) {
      ASSERT_TRUE(made) << round;
      const std::string text = ReadWholeFile(root / "job.txt");
      ASSERT_TRUE(text.empty() || text.ends_with("\r\n")) << round;
      ++converted;
    }
  }
  EXPECT_GT(converted, 100);  // the mutations still leave documents to lay out
  cXMLSPECMAP kept{{"k", cXMLPOS{1, 2, 3, 4}}};
  EXPECT_FALSE(XmlLoadSpecMap(root / "missing.xms", kept, true));
  EXPECT_EQ(kept.size(), 1u);
}

TEST(PrintConvFuzz, MutatedEscFilesAndRandomData) {
  std::mt19937 random(20231205);
  for (int round = 0; round < 2000; ++round) {
    EscPlainList plain;
    EscPrmList counted, delimited;
    ParseEscDefinitions(MutateEsc(random, kGeneric), plain, counted, delimited);
    const std::string data = random() % 2 ? RandomJob(random, 512) : RandomLineEnds(random, 64);
    const auto mode = static_cast<uint8_t>(random() % 10);
    std::deque<int> positions;
    const bool dropLoneCR = random() % 2, loneCRBreaks = random() % 2;
    const std::string stepwise =
        FilterEscapes(data, plain, counted, delimited, 0, dropLoneCR, loneCRBreaks, mode, &positions);
    for (int p : positions) ASSERT_TRUE(p >= 1 && static_cast<std::size_t>(p) <= data.size() * 2);
    // Without a position list the plain definitions, then the line ends and control bytes, take one pass
    // each; the text must not change.
    ASSERT_EQ(FilterEscapes(data, plain, counted, delimited, 0, dropLoneCR, loneCRBreaks, mode), stepwise) << round;
    // StripFile's text steps, trimming, the code page and the clean-up sharing passes, give what the steps
    // one after the other give.
    if (mode != kSelUtf16) {
      cEPAR job;
      job.SetControlBytes(mode);
      job.Plain = plain;
      job.Counted = counted;
      job.Delimited = delimited;
      std::string input = data;
      if (mode == kSelUtf8) DashesAndSpacesToAscii(input, mode);
      const cOVERPRINT marks = MarkOverprints(input, job, loneCRBreaks, mode);
      std::string text = FilterEscapes(input, plain, counted, delimited, 0, true, loneCRBreaks, mode);
      ResolveOverprints(text, marks);
      TrimLineEnds(job, text);
      ConvertFromPrinterCodePage(text, mode);
      DashesAndSpacesToAscii(text, kSelWin1253);
      CleanTextBytes(text);
      bool endsFF = false;
      ASSERT_EQ(CleanPrintText(job, data, loneCRBreaks, mode, endsFF), text) << round;
    }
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
  // A quadruple list is empty or "(rate,net,category,exemption)" groups joined by ",".
  const std::regex quadruples(R"(^(\([^(),]+,[^(),]+,-?[0-9]+,-?[0-9]+\)(,(?!$)|$))*$)");
  const char separators[] = {'.', '/', '-'};
  for (int round = 0; round < 2000; ++round) {
    cESENDMAP fields;
    for (int n : {1, 4, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20}) fields[n] = text();
    SplitESendSubfields(fields);
    for (const auto& [number, value] : fields) ASSERT_TRUE(IsResultField(number)) << number;
    const std::string groups = MakeClassificationQuadruples(fields);
    ASSERT_TRUE(std::regex_match(groups, quadruples)) << round << ": " << groups;

    // Any other text comes back unchanged, or as its own characters without the separators, at least
    // eight, with at most four '0' added as padding.
    const std::string other = text();
    const std::string normalised = NormalizeDocDate(other);
    if (normalised != other) {
      const char sep = other.find('/') != std::string::npos ? '/' : other.find('-') != std::string::npos ? '-' : '.';
      ASSERT_GE(normalised.size(), 8u) << other;
      for (const char c : alphabet + "0") {
        if (c == '.' || c == sep) {
          ASSERT_EQ(std::count(normalised.begin(), normalised.end(), c), 0) << other << " -> " << normalised;
          continue;
        }
        const auto before = std::count(other.begin(), other.end(), c);
        const auto after = std::count(normalised.begin(), normalised.end(), c);
        if (c == '0') ASSERT_TRUE(after >= before && after <= before + 4) << other << " -> " << normalised;
        else ASSERT_EQ(after, before) << c << ": " << other << " -> " << normalised;
      }
    }
    // A real date in any of the accepted forms becomes its eight digits.
    const int year = 1990 + static_cast<int>(random() % 60), month = 1 + static_cast<int>(random() % 12),
              day = 1 + static_cast<int>(random() % 28);
    const char sep = separators[random() % 3];
    const auto part = [&](int v) { return (v < 10 && random() % 2 ? "0" : "") + std::to_string(v); };
    const std::string date = random() % 2 ? std::to_string(year) + sep + part(month) + sep + part(day)
                                          : part(day) + sep + part(month) + sep + std::to_string(year);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04d%02d%02d", year, month, day);
    ASSERT_EQ(NormalizeDocDate(date), expected) << date;
  }
}

// Mutated marker, POS and provider lines and e-line jobs through the filters, the late preparation and the
// completion: each run ends (an exception at most from the completion's document-type check) and the
// result file, when written, holds one "number=value" line per field.
TEST(PrintConvFuzz, MutatedELineJobs) {
  std::mt19937 random(4242);
  const std::vector<std::string> seeds = {
      ReadWholeFile(QB_TESTDATA_DIR "/printjobs/marker_a.928"),
      ReadWholeFile(QB_TESTDATA_DIR "/printjobs/marker_b.928"),
      "PRINT\r\n@@@173;42;;B;;10;20;0;0;0;;;;2.4;4.8;0;0;;;;;37.2 (card;1,2,3,4,5) 123456789012345678901234;x\r\n",
      "PRINT\r\n@20230501 3 1000 094019245 800000000 ABC12345 CARD9\r\n",
      "HEAD~S~\r\n9=173;11=46;29=10;30=5;28=1/5/2023~S~\r\nPRINT\r\n<?xml version=\"1.0\"?><a/>",
      "800000000\r\nCARD\r\n173\r\nA\r\n42\r\n10\r\n20\r\n0\r\n0\r\n0\r\n2.4\r\n4.8\r\n0\r\n0\r\n37.2\r\nEUR\r\n"
      "2\r\n37.20\r\n(24,10,1,0)\r\nENDOFELINE\r\nPRINT\r\n",
  };
  const std::vector<std::string> pieces = {"@@@", "@@@@", "@@", "@", "@@@unique", "@@@(", "(", ")", ";", ",", "~S~",
                                           "ENDOFELINE", "CARD", "\r\n", "\n", "\r", " ", "=", "9=", "25=1",
                                           "123456789012345678901234", "\xff\xfe", "\xef\xbb\xbf", "\0", "-1e308",
                                           "99999999999999999999", "1/5/2023", "\xc1"};
  TempRoot root;
  cEPAR job;
  job.Prd.EsProfile = 3;
  job.PriPath = root / "job.pri";
  cESPARAM profile;
  profile.ESendDataSep = "~S~";
  profile.ESendIssuerAfm = "094019245";
  profile.EsParastat = 173;
  const std::string savedSettings = Env().SettingsFile;
  Env().SettingsFile = root / "dunmark.xml";
  for (int round = 0; round < 600; ++round) {
    const std::string data = MutateBytes(random, seeds[random() % seeds.size()], pieces);
    WriteWholeFile(root / "job.tax", data);
    WriteWholeFile(root / "job.928", random() % 2 ? data : MutateBytes(random, data, pieces));
    job.Size = static_cast<int32_t>(random() % 64);
    job.Prd.SrcCodePage = static_cast<signed char>(random() % 9);
    profile.ESendLocation = static_cast<int>(random() % 10);
    profile.ESendOrganosis = static_cast<int>(random() % 3);
    profile.ESendRemove = random() % 2;
    profile.ESendAnalyseComplex = random() % 2;
    profile.ESendFieldSep = std::string(1, ";\n=\t"[random() % 4]);
    Env().Conv.ESendProfiles[3] = profile;
    Env().Conv.EsHandleRounding = static_cast<int>(random() % 4);
    Env().Conv.EsRoundValueLim = static_cast<int>(random() % 3);
    platform::DeleteFile(root / "job.ese");
    TConvert convert(&job, root / "job.tax", root / "job.928");
    try {
      PrepareESendLate(convert);
    } catch (const std::runtime_error&) {
    }
    const std::string result = ReadWholeFile(root / "job.ese");
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < result.size(); ++lines) {
      const std::size_t end = result.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << round;
      const std::string line = result.substr(pos, end - pos);
      ASSERT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << round;
      pos = end + 2;
    }
    if (profile.ESendLocation != 8 && !result.empty()) {
      EXPECT_EQ(lines, 52u) << round;
    }
  }
  Env().SettingsFile = savedSettings;
  Env().Conv.ESendProfiles.clear();
  Env().Conv.EsHandleRounding = Env().Conv.EsRoundValueLim = 0;
}

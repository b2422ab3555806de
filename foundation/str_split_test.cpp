/*
 * Checks field splitting, joining and line files, mostly through tables of input and expected
 * output. Many cases sit at the edges: empty texts and parts, zero bytes inside a text, Greek
 * letters that take two bytes, and indexes outside the parts. The file tests work in a temporary
 * folder that goes away with its TempDir object, and they compare saved files byte for byte, so
 * line ends count.
 */
#include "foundation/str_split.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Copies the parts into a plain vector, which can be compared with an expected list in one go.
std::vector<std::string> Parts(const cANSISTRSPLIT& s) { return {s.begin(), s.end()}; }

struct TempDir {
  fs::path path;
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char tmpl[] = "/tmp/qb_split_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(AnsiStrSplit, SplitsByEveryDelimiterCharacter) {
  using V = std::vector<std::string>;
  // text is a std::string, so that a case can hold a zero byte followed by more text.
  struct Case {
    std::string text;
    const char* delimiters;
    int min;
    V parts;
  };
  // min only fills up and never cuts: five parts stay five with min 3, while two parts become four
  // with min 4.
  const Case cases[] = {
      {"a;b", ";", 0, {"a", "b"}},
      {"a;b;", ";", 0, {"a", "b", ""}},
      {"a;;b", ";", 0, {"a", "", "b"}},
      {";", ";", 0, {"", ""}},
      {"", ";", 0, {}},
      {"", ";", 3, {"", "", ""}},
      {"a;b;c;d;e", ";", 3, {"a", "b", "c", "d", "e"}},
      {"a;b", ";", 4, {"a", "b", "", ""}},
      {"1.2-3_4", "._-", 0, {"1", "2", "3", "4"}},
      {"c:\\x/y", "\\/", 0, {"c:", "x", "y"}},
      {"a;b", "", 0, {"a;b"}},
      {std::string("a;b\0c;d", 7), ";", 0, {"a", "b"}},  // the text ends at its zero byte
      {"Αθήνα·Πάτρα;Βόλος", "·;", 0, {"Αθήνα", "Πάτρα", "Βόλος"}},  // a Greek delimiter is one character
      {"άλφα", "ά", 0, {"", "λφα"}},
  };
  for (const auto& c : cases) {
    const cANSISTRSPLIT s(c.text, c.delimiters, c.min);
    EXPECT_EQ(Parts(s), c.parts) << "text '" << c.text << "' by '" << c.delimiters << "' min " << c.min;
    EXPECT_EQ(s.Count(), static_cast<int>(c.parts.size()));
  }
}

TEST(AnsiStrSplit, ItemOutsideThePartsIsTheFallback) {
  cANSISTRSPLIT s("a;b", ";");
  EXPECT_EQ(s.Item(0), "a");
  EXPECT_EQ(s.Item(-1), "");
  EXPECT_EQ(s.Item(2), "");
  s.Item(1) = "B";
  EXPECT_EQ(s.Item(1), "B");
  s.Item(-1) = "fallback";  // callers may write through it; every outside index then shows it
  EXPECT_EQ(s.Item(7), "fallback");
  EXPECT_EQ(s.Count(), 2);
  // A new Split replaces the old parts completely, including the one changed through Item.
  s.Split("x", ";");
  EXPECT_EQ(Parts(s), std::vector<std::string>{"x"});
}

TEST(AnsiStrSplit, JoinSkipsSeparatorsWhileTheResultIsEmpty) {
  struct Case {
    std::vector<std::string> parts;
    std::string joined;
  };
  const Case cases[] = {
      {{"a", "", "b"}, "a,,b"}, {{"", "a"}, "a"},       {{"a", ""}, "a,"},
      {{"", "", "x"}, "x"},      {{"x", "", ""}, "x,,"}, {{}, ""},
  };
  // In {"", "", "x"} the result is still empty when x arrives, so no comma appears. In {"x", "",
  // ""} it is not, so each empty part adds one.
  for (const auto& c : cases) {
    cANSISTRSPLIT s;
    for (const auto& p : c.parts) s.Add(p);
    EXPECT_EQ(s.Join(","), c.joined);
  }
}

TEST(AnsiStrSplit, CountOfIsCaseSensitiveAndEraseAtMovesLaterPartsUp) {
  cANSISTRSPLIT s("A;a;A;b", ";");
  EXPECT_EQ(s.CountOf("A"), 2);
  EXPECT_EQ(s.CountOf("a"), 1);
  // Removes index 1 and then index 0: A;a;A;b becomes A;A;b and then A;b.
  s.EraseAt(s.begin() + 1).EraseAt(s.begin());
  EXPECT_EQ(Parts(s), (std::vector<std::string>{"A", "b"}));
}

TEST(AnsiStrSplit, SplitStreamTakesAllBytesFromTheStart) {
  std::stringstream ss;
  ss << "a;b\r\nc;d";
  std::string skipped;
  std::getline(ss, skipped, ';');  // the read position does not matter
  cANSISTRSPLIT s(ss, ";", 0);
  EXPECT_EQ(Parts(s), (std::vector<std::string>{"a", "b\r\nc", "d"}));
  std::string rest;
  std::getline(ss, rest);
  // The split put the read position back behind "a;", so reading goes on there up to the LF and
  // keeps the CR.
  EXPECT_EQ(rest, "b\r");  // and is kept

  // The length is passed because the zero byte would otherwise end the literal. Unlike in Split,
  // the text behind that byte is kept as further parts.
  std::stringstream withZero(std::string("a\0b;c", 5));
  s.SplitStream(withZero, ";", 0);
  EXPECT_EQ(Parts(s), (std::vector<std::string>{"a", "b", "c"}));

  std::stringstream empty;
  s.SplitStream(empty, ";", 2);
  EXPECT_EQ(Parts(s), (std::vector<std::string>{"", ""}));
}

TEST(ContainerJoin, SeparatorsByPositionAndOptionalQuotes) {
  EXPECT_EQ(JoinStrings({"", "x"}, ',', 0), ",x");
  EXPECT_EQ(JoinStrings({"", "x"}, ',', '\''), "'','x'");
  EXPECT_EQ(JoinStrings({}, ',', '\''), "");
  EXPECT_EQ(JoinInts({3, -1, 0}, ';', 0), "3;-1;0");
  EXPECT_EQ(JoinIntSet({5, -2, 1}, ',', 0), "-2,1,5");
  // A plain string set is ordered by byte value, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(JoinStringSet({"b", "B", "a"}, ',', '"'), "\"B\",\"a\",\"b\"");
  // By bytes, Γ (CE 93) would come before ά (CE AC); the expected order shows that NoCaseCompare
  // sorts by letter instead.
  EXPECT_EQ(JoinStringSetNoCase({"beta", "Alpha", "Γάμμα", "άλφα"}, ';', 0), "Alpha;beta;άλφα;Γάμμα");
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb");
}

TEST(ContainerJoin, SplitLinesDropsEmptyLinesAndStopsAtZero) {
  std::vector<std::string> lines{"old"};
  SplitLines(lines, "a\r\n\r\nb\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  // LF CR in this order also counts as one run, so no empty line appears in front of x, and z
  // behind the zero byte is dropped.
  SplitLinesStd(lines, std::string("\n\rx\ry\0z", 8));
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "y"}));
  SplitLines(lines, "");
  EXPECT_TRUE(lines.empty());
}

TEST(ContainerFiles, LoadAndSaveLines) {
  TempDir dir;
  const std::string file = (dir.path / "lines.txt").string();
  {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is loaded.
    std::ofstream(file, std::ios::binary) << "a\r\n\r\nb";
  }
  std::vector<std::string> lines{"stale"};
  LoadFileToVector(lines, file.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

  const std::string empty = (dir.path / "empty.txt").string();
  std::ofstream(empty).close();
  LoadFileToStdVector(lines, empty.c_str());
  EXPECT_TRUE(lines.empty());

  const std::string missing = (dir.path / "missing.txt").string();
  lines = {"stale"};
  try {
    LoadFileToVector(lines, missing.c_str());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File does not open " + missing);
  }
  // The vector is cleared before the file is opened, so the old line is gone although the call
  // threw.
  EXPECT_TRUE(lines.empty());
  EXPECT_THROW(LoadFileToVector(lines, dir.path.c_str()), std::runtime_error);  // a folder is no file
  LoadFileToVector(lines, nullptr);
  LoadFileToVector(lines, "");

  const std::string out = (dir.path / "out.txt").string();
  SaveVectorToFile({"a", "b"}, ("  " + out + " ").c_str());  // the name is trimmed
  EXPECT_EQ(ReadAll(out), "a\r\nb\r\n");
  SaveStdVectorToFile({std::string("x\0y", 3), "Ωμέγα"}, out.c_str());  // replaces the file
  EXPECT_EQ(ReadAll(out), "x\r\nΩμέγα\r\n");
  SaveStringSetToFile({"b", "a"}, out.c_str());
  EXPECT_EQ(ReadAll(out), "a\r\nb\r\n");
  // An empty set still opens the file for writing, which cuts the earlier content down to nothing.
  SaveStdStringSetToFile({}, out.c_str());
  EXPECT_EQ(ReadAll(out), "");

  // The folder "no" does not exist, so the file cannot be created.
  const std::string bad = (dir.path / "no" / "such.txt").string();
  try {
    SaveVectorToFile({"a"}, (bad + " ").c_str());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File does not open " + bad + " ");  // the name as passed
  }
  SaveVectorToFile({"a"}, "");
  SaveVectorToFile({"a"}, nullptr);
}

// On Linux /dev/full opens normally but refuses each write as if the disk were full. The 1000
// lines make 102000 bytes with their line ends, more than a usual stdio buffer holds, so the
// failure can already appear during the loop.
TEST(ContainerFiles, AFailingWriteIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::string> lines(1000, std::string(100, 'x'));
  try {
    SaveVectorToFile(lines, "/dev/full");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File does not write /dev/full");
  }
}

// The import sources and the TCP rules without a screen: cells to sources and back, the registry values
// they become, and rules that survive a store that cannot be written.
#include "desktop/prefs/pref_sources.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "platform/registry.h"
#include "desktop/prefs/pref_test_support.h"

namespace {

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

// The helpers open the machine store with a key of their own, so a check sees what was really
// written and not what a settings object still holds in memory.
class PrefSourcesTest : public PrefTest {
 protected:
  std::vector<std::string> ValueNames(const std::string& path) {
    RegistryKey key;
    // A key that does not open reads like a key without values.
    if (!key.Open(RegHive::LocalMachine, path, RegAccess::Read)) return {};
    return key.GetValueNames();
  }
  std::string StoredText(const std::string& path, const std::string& name) {
    RegistryKey key;
    // The marker stays when the key does not open, which keeps that case apart from a value stored
    // as empty text.
    std::string v = "<none>";
    if (key.Open(RegHive::LocalMachine, path, RegAccess::Read)) key.ReadString(name, v);
    return v;
  }
};

TEST(PrefSourceDates, ShownAndChecked) {
  // Five characters are padded to 010101 before they are cut into year, month and day. Empty text
  // pads to 000000 and is shown as it falls, with no check that such a day exists.
  EXPECT_EQ(ShownSourceDate("10101"), "01/01/2001");
  EXPECT_EQ(ShownSourceDate("240229"), "29/02/2024");
  EXPECT_EQ(ShownSourceDate(""), "00/00/2000");
  struct sCASE {
    const char* text;
    const char* stored;  // null: refused
  };
  // The day comes first, so 1-2-2024 is 1 February and is stored as 240201. The refusals cover a
  // day the month lacks (29 February 2023 is not in a leap year), too few or too many parts, a
  // zero day and a part without a leading number.
  const sCASE cases[] = {
      {"1-2-2024", "240201"},   {"1-1-21", "210101"},    {"01-01-2000", "000101"}, {"29-02-2024", "240229"},
      {"31-02-2024", nullptr},  {"29-02-2023", nullptr}, {"1-2", nullptr},  {"29/02/2024", "240229"},         {"1-2-2024-5", nullptr},
      {"0-1-2024", nullptr},    {"x-1-2024", nullptr},
  };
  for (const sCASE& c : cases) {
    std::string out;
    EXPECT_EQ(CheckDateText(c.text, out), c.stored != nullptr) << c.text;
    if (c.stored) {
      EXPECT_EQ(out, c.stored) << c.text;
    }
  }
  // Round trip: every stored date the window shows saves back to itself.
  for (const char* stored : {"000101", "210831", "991231", "240229"}) {
    std::string out;
    ASSERT_TRUE(CheckDateText(ShownSourceDate(stored), out)) << stored;
    EXPECT_EQ(out, stored);
  }
  int y = 0, m = 0, d = 0;
  // Month 13 becomes 1 and year 1999 becomes 2000, while day 5 is kept. Folding the parts into one
  // number, 2000 * 10000 + 1 * 100 + 5, compares all three at once.
  EXPECT_TRUE(ParseDateText("5-13-1999", y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000105);
  EXPECT_FALSE(ParseDateText("31-2-2024", y, m, d));
  // A date that does not exist still sets the outputs, to 1899-12-30, so a caller has to look at
  // the result before using them.
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
}

TEST(PrefSourceCells, CsvProfileAndTitles) {
  const tCSVALIASES aliases = {{1, "Πωλήσεις"}, {2, "Αγορές"}, {5, "Λοιπά"}};
  // The cell shows the id plus one: profile 2 reads "3" and its alias. Id 3 has no alias here, so
  // its number stands alone.
  EXPECT_EQ(CsvProfileCell(2, aliases), "3 Αγορές");
  EXPECT_EQ(CsvProfileCell(3, aliases), "4");
  EXPECT_EQ(CsvProfileOfCell("3 Αγορές"), 2);
  // Neither "0" nor an empty cell gives a negative id; both mean profile 0.
  EXPECT_EQ(CsvProfileOfCell("0"), 0);
  EXPECT_EQ(CsvProfileOfCell(""), 0);
  // An empty cell counts as profile 0, so the next id in the map is 1, shown as 2.
  EXPECT_EQ(NextCsvProfileCell("", aliases), "2 Πωλήσεις");
  EXPECT_EQ(NextCsvProfileCell("2 Πωλήσεις", aliases), "3 Αγορές");
  // Cell 6 is id 5, the highest, so the click wraps to the first profile. Cell 9 is id 8, beyond
  // them all, and wraps too.
  EXPECT_EQ(NextCsvProfileCell("6 Λοιπά", aliases), "2 Πωλήσεις");
  EXPECT_EQ(NextCsvProfileCell("9", aliases), "2 Πωλήσεις");
  EXPECT_EQ(NextCsvProfileCell("2 Πωλήσεις", {{1, "Πωλήσεις"}}), "2 Πωλήσεις");
  // Without profiles there is nothing to step to and the cell stays as it is.
  EXPECT_EQ(NextCsvProfileCell("7", {}), "7");
  // Numbering goes on after 5; the free numbers 2 to 4 are not filled.
  EXPECT_EQ(NextSourceTitle({"", "Πηγή #1", "Πηγή #5"}), "Πηγή #6");
  EXPECT_EQ(NextSourceTitle({""}), "Πηγή #1");
}

TEST_F(PrefSourcesTest, ColumnsRoundTripAndCompactionDropsStaleValues) {
  // Five sources stored before: positions 3 and 4 must not survive a save of three.
  std::vector<MYIMPORTSRC> old(5);
  for (std::size_t i = 0; i < old.size(); ++i) old[i].EafdssImportPath = "/old/" + std::to_string(i);
  ASSERT_TRUE(WriteSources(old));
  {
    RegistryKey key;
    // This value shares the key with the sources but belongs to none of them, so the later save
    // must leave it alone.
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite));
    ASSERT_TRUE(key.WriteString("ParochosUrl", "https://keep.example"));
  }

  MYIMPORTSRC a;
  a.EafdssImportModel = 2;
  a.EafdssImportPath = "/srv/a";
  a.MyAsciiFilesFilter = "*.csv";
  a.ImportMoveFiles = true;
  a.EafdssImportDate1 = "10101";
  a.LianSendMethod = 1;
  a.CsvProfile = 2;
  const tCSVALIASES aliases = {{2, "Αγορές"}};
  std::vector<tSOURCECELLS> columns = {SourceColumn(a, 1, aliases), SourceColumn(MYIMPORTSRC(), 2, aliases),
                                       SourceColumn(MYIMPORTSRC(), 3, aliases), SourceColumn(MYIMPORTSRC(), 4, aliases)};
  // The model is a number in the source and a label in the cell; the label has to lead back to 2
  // when the columns are collected.
  EXPECT_EQ(columns[0][kSrcModel], "Κατάλογος αρχείων κειμένου");
  EXPECT_EQ(columns[0][kSrcStartDate], "01/01/2001");
  EXPECT_EQ(columns[0][kSrcCsvProfile], "3 Αγορές");
  EXPECT_EQ(columns[0][kSrcMove], "Ναι");
  // The second column was emptied by the delete button; the fourth gets a typed date and no date at all.
  for (int r = 1; r < kSourceRows; ++r) columns[1][r].clear();
  columns[3][kSrcStartDate] = "1-2-2024";
  // An empty date cell is not a bad date: it is collected as 000101.
  columns[3][kSrcLastRetail] = "";
  columns[3][kSrcFolder] = "/srv/d";

  std::vector<MYIMPORTSRC> sources;
  ASSERT_TRUE(CollectSources(columns, sources));
  // With the second column gone, the fourth one becomes the source at index 2 and its values take
  // the suffix 2.
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].EafdssImportDate1, "010101");
  EXPECT_EQ(sources[0].CsvProfile, 2);
  EXPECT_EQ(sources[0].EafdssImportModel, 2);
  EXPECT_EQ(sources[0].LianSendMethod, 1);
  EXPECT_TRUE(sources[0].ImportMoveFiles);
  EXPECT_EQ(sources[2].EafdssImportDate1, "240201");
  EXPECT_EQ(sources[2].LianLastImportDate, "000101");
  ASSERT_TRUE(WriteSources(sources));

  int withSuffix3 = 0;
  for (const std::string& name : ValueNames(kSettingsKey)) {
    if (name.back() == '3' || name.back() == '4') ++withSuffix3;
  }
  EXPECT_EQ(withSuffix3, 0);
  EXPECT_EQ(StoredText(kSettingsKey, "EafdssImportPath"), "/srv/a");
  EXPECT_EQ(StoredText(kSettingsKey, "EafdssImportPath2"), "/srv/d");
  // The name is EafdssImportDate1 followed by the source suffix 2, not a date number 12.
  EXPECT_EQ(StoredText(kSettingsKey, "EafdssImportDate12"), "240201");
  EXPECT_EQ(StoredText(kSettingsKey, "ParochosUrl"), "https://keep.example");

  // What the loader reads back is what was saved.
  MyGlobal = cMYGLOBAL();
  LoadRegistrySettings(true);
  ASSERT_EQ(MyGlobal.ImportSources.size(), 3u);
  EXPECT_EQ(MyGlobal.ImportSources[2].EafdssImportPath, "/srv/d");
  EXPECT_EQ(MyGlobal.ImportSources[0].MyAsciiFilesFilter, "*.csv");
}

TEST_F(PrefSourcesTest, BadDateStopsAndNoSourceGivesTheDefault) {
  std::vector<tSOURCECELLS> columns = {SourceColumn(MYIMPORTSRC(), 1, {})};
  columns[0][kSrcStartDate] = "31-02-2024";
  std::vector<MYIMPORTSRC> sources;
  EXPECT_FALSE(CollectSources(columns, sources));
  EXPECT_EQ(boxes.at(0), "Λάθος μορφή ημερομηνίας!");

  // The bad date is still in its cell, but a column without a model is dropped before its dates
  // can stop the save.
  columns[0][kSrcModel] = "";
  ASSERT_TRUE(CollectSources(columns, sources));
  EXPECT_TRUE(sources.empty());
  ASSERT_TRUE(WriteSources(sources));
  // The default source is also added to the caller's vector, so memory and store agree after the
  // call.
  EXPECT_EQ(sources.size(), 1u);
  EXPECT_EQ(StoredText(kSettingsKey, "EafdssImportDate1"), "010101");
}

TEST(PrefTcpRules, PatternFromTheBoxes) {
  EXPECT_EQ(BuildTcpPattern({"192", "168", "1-20", "x"}), "192.168.1-20.0");
  EXPECT_EQ(BuildTcpPattern({"10,11", "5", "", "7x"}), "10,11.5.0.7");
  // Reading stops at the first foreign character: the leading blank leaves nothing and gives 0,
  // and "4.5" gives 4, so one box cannot add a fifth part to the pattern.
  EXPECT_EQ(BuildTcpPattern({" 1", "2;3", "4.5", "*"}), "0.2.4.0");
}

TEST_F(PrefSourcesTest, RulesAreReplacedWholeAndSurviveAFailedWrite) {
  const std::string sub = std::string(kSettingsKey) + "\\TcpSecurity";
  // A rule is stored under its position counted from 1, as its flag, "#" and its pattern: the
  // second one here becomes value 2 with the text 0#10.0.0.1.
  ASSERT_TRUE(SaveTcpRules({{1, "192.168.1.0-255"}, {0, "10.0.0.1"}, {1, "127.0.0.1"}}));
  EXPECT_EQ(StoredText(sub, "1"), "1#192.168.1.0-255");
  EXPECT_EQ(StoredText(sub, "2"), "0#10.0.0.1");
  ASSERT_TRUE(SaveTcpRules({{0, "10.0.0.1"}, {1, "127.0.0.1"}}));
  // Two rules follow three, so value 3 must be gone and the numbering starts again at 1.
  EXPECT_EQ(ValueNames(sub), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(StoredText(sub, "1"), "0#10.0.0.1");

  // Another process holds the store while the new set is written: the write fails and every old rule
  // is still there to be read.
  {
    // The inner block ends the holder before the checks below, which releases the lock and
    // restores the usual waiting time.
    cSTOREHOLDER other;
    ASSERT_TRUE(other.Held());
    EXPECT_FALSE(SaveTcpRules({{1, "8.8.8.8"}}));
  }
  EXPECT_FALSE(boxes.empty());
  EXPECT_EQ(ValueNames(sub), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(StoredText(sub, "1"), "0#10.0.0.1");
  EXPECT_EQ(StoredText(sub, "2"), "1#127.0.0.1");
  MyGlobal = cMYGLOBAL();
  LoadRegistrySettings(true);
  ASSERT_EQ(MyGlobal.TcpSecurity.size(), 2u);
  EXPECT_EQ(MyGlobal.TcpSecurity[1].Pattern, "127.0.0.1");
}

}  // namespace

// The general parameters: what a row shows for a stored setting and what saving its text writes.
#include "desktop/prefs/pref_params.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "platform/registry.h"
#include "desktop/prefs/pref_test_support.h"

namespace {

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

// Each test gets its own fixture object, so g starts with default settings every time. The ASSERT
// in SetUp stops a test whose settings key can't be opened, before any save runs against it.
class PrefParamsTest : public PrefTest {
 protected:
  void SetUp() override {
    PrefTest::SetUp();
    ASSERT_TRUE(key.Open(RegHive::LocalMachine, kSettingsKey, RegAccess::ReadWrite, true));
  }
  // The start value -999 is a number no test here expects. EXPECT is used because an ASSERT can't
  // stand in a function that returns a value.
  int Stored(const char* name) {
    int32_t v = -999;
    EXPECT_TRUE(key.ReadInteger(name, v)) << name;
    return v;
  }
  std::string StoredText(const char* name) {
    std::string v = "<none>";
    EXPECT_TRUE(key.ReadString(name, v)) << name;
    return v;
  }
  // Finds a row by its settings name, so the tests hold if rows without a kRow constant move. The
  // std::string makes the comparison one of contents, not of pointers. An unknown name is recorded
  // as a failure, and 0 is returned to keep the caller's index valid.
  static int Row(const char* name) {
    for (int r = 0; r < kPrefRowCount; ++r)
      if (std::string(kPrefRows[r].name) == name) return r;
    ADD_FAILURE() << name;
    return 0;
  }

  cMYGLOBAL g;
  RegistryKey key;
};

// Each case is a full round trip: set one field, build the texts, perhaps retype one row, save,
// then check both store and settings. Untouched rows can still change a value: SyncOsTime 15 isn't
// among the choices, so it shows "Ποτέ" and the save writes 0.
TEST_F(PrefParamsTest, ShownAndStoredTable) {
  struct sCASE {
    const char* name;
    // Exactly one of number and flag is non-null in each case, and the loop branches on number
    // alone. A new case must keep to this, or a null member pointer is dereferenced.
    int cMYGLOBAL::*number;  // null: the flag below
    bool cMYGLOBAL::*flag;
    int stored;         // the setting before
    const char* shown;  // what the row shows for it
    const char* typed;  // what the operator leaves in the row (null: the shown text untouched)
    int written;        // what the save writes
  };
  using G = cMYGLOBAL;
  // The number rows differ in how strictly they read text. MyKeepLogsFor takes the leading digits,
  // so "30 ημέρες" gives 30, while ListenPort needs the whole text to be a number, so "12a" gives
  // 0. Yes/no texts must match in case too: "ναι" is stored as 0.
  const sCASE cases[] = {
      {"MyEnableService", &G::MyEnableService, nullptr, 7, "Χωρίς", nullptr, 0},
      {"MyEnableService", &G::MyEnableService, nullptr, 2, "Συγκέντρωση και αποστολή", nullptr, 2},
      {"MyEnableService", &G::MyEnableService, nullptr, 1, "Μόνο συγκέντρωση στοιχείων", "not an entry", 0},
      {"AutoExportTime", &G::AutoExportTime, nullptr, 2345, "23:45", nullptr, 2345},
      {"AutoExportTime", &G::AutoExportTime, nullptr, 905, "09:05", nullptr, 905},
      {"AutoExportTime", &G::AutoExportTime, nullptr, 0, "00:00", "  :  ", 0},
      {"TcpRelaxTime", &G::TcpRelaxTime, nullptr, 130, "01:30", "07:05", 705},
      {"SyncOsTime", &G::SyncOsTime, nullptr, 15, "Ποτέ", nullptr, 0},
      {"SyncOsTime", &G::SyncOsTime, nullptr, 240, "240 λεπτά", nullptr, 240},
      {"SyncOsTime", &G::SyncOsTime, nullptr, 0, "Ποτέ", "10 λεπτά", 10},
      {"PostTimeout", &G::PostTimeout, nullptr, 100, "100", "-5", 0},
      {"PostTimeout", &G::PostTimeout, nullptr, 100, "100", "abc", 0},
      {"PostTimeout", &G::PostTimeout, nullptr, 100, "100", "250", 250},
      {"MyKeepLogsFor", &G::MyKeepLogsFor, nullptr, 0, "Απεριόριστα", nullptr, 0},
      {"MyKeepLogsFor", &G::MyKeepLogsFor, nullptr, 120, "120", "30 ημέρες", 30},
      {"MyKeepLogsFor", &G::MyKeepLogsFor, nullptr, 120, "120", "ημέρες", 0},
      {"MyServiceCollect", &G::MyServiceCollect, nullptr, 60, "60", " 15 ", 15},
      {"ListenPort", &G::ListenPort, nullptr, 20104, "20104", "12a", 0},
      {"AutoProcessCan", &G::AutoProcessCan, nullptr, 9, "Όχι", nullptr, 0},
      {"SslVerifyHost", nullptr, &G::SslVerifyHost, 1, "Ναι", nullptr, 1},
      {"SslVerifyPeer", nullptr, &G::SslVerifyPeer, 1, "Ναι", "Όχι", 0},
      {"KeepPellory", nullptr, &G::KeepPellory, 0, "Όχι", "ναι", 0},
      {"ProvUseCurl", nullptr, &G::ProvUseCurl, 0, "Όχι", "Ναι", 1},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    const int row = Row(c.name);
    // Starts from defaults again, so a value set or saved by the previous case can't leak into
    // this one.
    g = cMYGLOBAL();
    if (c.number) g.*c.number = c.stored;
    else g.*c.flag = c.stored != 0;
    std::vector<std::string> texts = ShownParamTexts(g, 7);
    EXPECT_EQ(texts[row], c.shown);
    if (c.typed) texts[row] = c.typed;
    // The save receives all the rows, not just the one under test, so the other rows must hold
    // acceptable texts too. ShownParamTexts supplies them.
    ASSERT_TRUE(SaveGeneralParams(texts, g, key));
    EXPECT_EQ(Stored(c.name), c.written);
    if (c.number) {
      EXPECT_EQ(g.*c.number, c.written);
    } else {
      EXPECT_EQ(g.*c.flag, c.written != 0);
    }
  }
  // No case may raise a warning, not even the blank time "  :  ", which reads as 00:00.
  EXPECT_TRUE(boxes.empty());
}

// The id comes in as an argument and not from settings. Even an edited text in that row must leave
// no StationId value in the store.
TEST_F(PrefParamsTest, StationIdIsShownButNeverWritten) {
  std::vector<std::string> texts = ShownParamTexts(g, 4711);
  EXPECT_EQ(texts[kRowStationId], "4711");
  texts[kRowStationId] = "1";
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  EXPECT_FALSE(key.ValueExists("StationId"));
}

// Only the folder survives a round trip. The file name is replaced by ostrel.stop, so saving an
// untouched row still turns other.stop into ostrel.stop.
TEST_F(PrefParamsTest, StopFileFolder) {
  g.OstrelInterruptFile = "/srv/work/other.stop";
  std::vector<std::string> texts = ShownParamTexts(g, 1);
  EXPECT_EQ(texts[kRowStopFolder], "/srv/work");
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  EXPECT_EQ(StoredText("OstrelInterruptFile"), "/srv/work/ostrel.stop");
  EXPECT_EQ(g.OstrelInterruptFile, "/srv/work/ostrel.stop");
  EXPECT_EQ(StopFileFolder("D:\\work\\other.stop"), "D:\\work");
  // A folder that already ends in a separator doesn't get a second one, and the backslash style is
  // kept.
  EXPECT_EQ(StopFilePath("D:\\work\\"), "D:\\work\\ostrel.stop");
  texts[kRowStopFolder] = "";
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  EXPECT_EQ(StoredText("OstrelInterruptFile"), "/ostrel.stop");
}

// In the first list ABC repeats abc, so the first spelling stays. Ignoring case puts abc before
// DEF; plain byte order would put the capitals first.
TEST_F(PrefParamsTest, ExcludedDevices) {
  std::string out, bad;
  ASSERT_TRUE(NormalizeExcludeFhm("abc; DEF ;ABC;", out, bad));
  EXPECT_EQ(out, "abc;DEF");
  ASSERT_TRUE(NormalizeExcludeFhm("  ", out, bad));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(NormalizeExcludeFhm("ΑΒΓ;αβγ;QWR", out, bad));  // Greek letters count as one character each
  EXPECT_EQ(out, "QWR;ΑΒΓ");
  EXPECT_FALSE(NormalizeExcludeFhm("abc;ABCD", out, bad));
  EXPECT_EQ(bad, "ABCD");

  // Through the save: the list is normalised and written; a four-letter item writes nothing at all.
  std::vector<std::string> texts = ShownParamTexts(g, 1);
  texts[kRowExcludeFhm] = "abc; DEF ;ABC;";
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  EXPECT_EQ(StoredText("ExcludeFhm"), "abc;DEF");
  texts[kRowExcludeFhm] = "abcd";
  // A valid change travels with the bad list, to prove that the refusal also holds back rows that
  // are fine by themselves.
  texts[Row("PostTimeout")] = "55";
  EXPECT_FALSE(SaveGeneralParams(texts, g, key));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Μόνο αρχικά με 3 γράμματα επιτρέπονται για τους εξαιρούμενους ΦΗΜ!");
  EXPECT_EQ(StoredText("ExcludeFhm"), "abc;DEF");
  // 100 is what the first save of this test wrote; the 55 never reached the store.
  EXPECT_EQ(Stored("PostTimeout"), 100);
}

// One time breaks the hour limit (24) and the other the minute limit (60). The save still returns
// true, because a bad time costs only its own row.
TEST_F(PrefParamsTest, BadTimeSkipsOnlyItsRow) {
  g.AutoExportTime = 2345;
  std::vector<std::string> texts = ShownParamTexts(g, 1);
  // This first save puts 2345 into the store, so the later check can tell a skipped row from one
  // that was overwritten.
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  texts[kRowExportTime] = "24:00";
  texts[kRowRelaxTime] = "00:60";
  texts[Row("PostTimeout")] = "42";
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Λάθος ώρα Αυτόματη εξαγωγή στις (πχ. 23:45)");
  EXPECT_EQ(boxes[1], "Λάθος ώρα Διάλειμμα επεξεργασίας TCP/IP");
  EXPECT_EQ(Stored("AutoExportTime"), 2345);
  EXPECT_EQ(g.AutoExportTime, 2345);
  EXPECT_EQ(Stored("PostTimeout"), 42);
}

// The blanks around the curl path check trimming in the same save; the database check reads the
// process-wide env object, not g.
TEST_F(PrefParamsTest, ConnectionRowRepointsTheRecordsDatabase) {
  std::vector<std::string> texts = ShownParamTexts(g, 1);
  texts[kRowConnection] = *root / "other.db3";
  texts[Row("CurlExePath")] = "  /usr/bin/curl  ";
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  EXPECT_EQ(env->RecordsDb.text, *root / "other.db3");
  EXPECT_EQ(env->RecordsDb.kind, 1);
  EXPECT_EQ(StoredText("CurlExePath"), "/usr/bin/curl");
}

TEST_F(PrefParamsTest, AStoreThatCannotBeWrittenChangesNothing) {
  g.PostTimeout = 100;
  std::vector<std::string> texts = ShownParamTexts(g, 1);
  ASSERT_TRUE(SaveGeneralParams(texts, g, key));
  texts[Row("PostTimeout")] = "5";
  texts[kRowExportTime] = "12:00";
  {
    // The inner block ends the holder's life before the store is read again below. Held() is
    // asserted first, since without the hold the save would have no reason to throw.
    cSTOREHOLDER other;
    ASSERT_TRUE(other.Held());
    EXPECT_THROW(SaveGeneralParams(texts, g, key), std::runtime_error);
  }
  EXPECT_EQ(Stored("PostTimeout"), 100);
  EXPECT_EQ(Stored("AutoExportTime"), 0);
  EXPECT_EQ(g.PostTimeout, 100);  // the settings object keeps what the store holds
}

// Contrasts the two readers: trailing letters make IntegerOfText give 0, while LeadingNumber stops
// at them. 99999999999 doesn't fit a 32-bit int and gives 0 instead of a cut-off number. A time is
// hours * 100 + minutes, so 23:59 becomes 2359.
TEST(PrefParamsNumbers, IntegerAndLeadingNumber) {
  EXPECT_EQ(IntegerOfText(" 12 "), 12);
  EXPECT_EQ(IntegerOfText("-3"), -3);
  EXPECT_EQ(IntegerOfText("12a"), 0);
  EXPECT_EQ(LeadingNumber("  30 days"), 30);
  EXPECT_EQ(LeadingNumber("-4x"), -4);
  EXPECT_EQ(LeadingNumber("x4"), 0);
  EXPECT_EQ(LeadingNumber("99999999999"), 0);
  int t = -1;
  EXPECT_TRUE(ParseTimeText("23:59", t));
  EXPECT_EQ(t, 2359);
  EXPECT_FALSE(ParseTimeText("23:60", t));
  EXPECT_FALSE(ParseTimeText("-1:00", t));
}

}  // namespace

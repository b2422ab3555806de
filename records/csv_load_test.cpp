#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "data/settings.h"
#include "foundation/codepage.h"
#include "foundation/sha1.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/window_messages.h"
#include "records/csv_notes.h"
#include "records/csv_profile.h"
#include "records/intake_context.h"
#include "tests/support/intake_clock.h"
#include "tests/support/intake_db.h"

namespace {

constexpr const char* kLoadAfm = "099999999";
const std::string kFixtures = std::string(QB_SOURCE_DIR) + "/testdata/csv/";

std::vector<std::string> gBoxes;
int RecordBox(void*, const std::string& text, const std::string&, unsigned) {
  gBoxes.push_back(text);
  return 1;
}

TEST(SplitCsvLine, QuotesProtectTheDelimiter) {
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"a;b;c", true, {"a", "b", "c"}},
      {"\"A;B\";c", true, {"A;B", "c"}},
      {"\"x\"\"y\"", true, {"x\"y"}},
      {"\"\"", true, {""}},
      {"a;;b", true, {"a", "", "b"}},
      {"a;b;", true, {"a", "b", ""}},
      {"", true, {""}},
      {"a\"b;c", true, {"a\"b", "c"}},   // a quote inside an unquoted value is a character
      {"\"a\"  ;b", true, {"a", "b"}},   // blanks after the closing quote
      {"\"Άλφα; Βήτα\";1", true, {"Άλφα; Βήτα", "1"}},
      {"\"open;b", false, {}},
      {"\"a\"x;b", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(SplitCsvLine(c.line, ';', parts), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(parts, c.parts) << c.line;
    }
  }
  std::vector<std::string> parts;
  EXPECT_TRUE(SplitCsvLine("1,\"50,00\",x", ',', parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"1", "50,00", "x"}));
}

TEST(ConvertCsvText, ThreeEncodings) {
  const std::string greek = "Αθήνα";
  bool ok = false;
  EXPECT_EQ(ConvertCsvText(greek, 0, &ok), greek);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ConvertCsvText(Utf8ToCodePage(greek, kCpWindowsGreek), 1, &ok), greek);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ConvertCsvText(Utf8ToCodePage(greek, kCpDosGreek), 2, &ok), greek);
  EXPECT_TRUE(ok);
  // Windows-1253 bytes read as UTF-8 are refused rather than stored as garbage.
  EXPECT_EQ(ConvertCsvText(Utf8ToCodePage(greek, kCpWindowsGreek), 0, &ok), "");
  EXPECT_FALSE(ok);
}

TEST(CsvDocumentDate, FormsPaddingAndImpossibleDays) {
  struct Case {
    const char* text;
    int result;
    const char* date;
  };
  const Case cases[] = {
      {"2024-03-05", 1, "2024-03-05"},       {"2024-03-05 10:22", 1, "2024-03-05"},
      {"20240305", 1, "2024-03-05"},         {"240305", 1, "2024-03-05"},
      {"202403051022", 1, "2024-03-05"},     {"2024-3-5", 1, "2024-03-05"},
      {"2024-12-31", 1, "2024-12-31"},       {"2024-02-29", 1, "2024-02-29"},
      {"2023-02-29", -1, ""},                {"2024-13-01", -1, ""},
      {"20240230", -1, ""},                  {"240431", -1, ""},
      {"2024-00-10", -1, ""},                {"", 0, ""},
      // As Greek programs and spreadsheets write a date: the day first, or the year first with other marks.
      {"05/03/2024", 1, "2024-03-05"},       {"5/3/2024", 1, "2024-03-05"},
      {"05.03.2024", 1, "2024-03-05"},       {"05-03-2024", 1, "2024-03-05"},
      {"05/03/24", 1, "2024-03-05"},         {"05.03.24", 1, "2024-03-05"},
      {"2024/03/05", 1, "2024-03-05"},       {"2024.3.5", 1, "2024-03-05"},
      {"05/03/2024 10:22", 1, "2024-03-05"}, {"5/3/24 9:05", 1, "2024-03-05"},
      {"2024-03-05T10:22", 1, "2024-03-05"}, {"2024-03-05T10:22:00+02:00", 1, "2024-03-05"},
      {" 2024-03-05 ", 1, "2024-03-05"},     {"29/02/2023", -1, ""},
      {"31.04.2024", -1, ""},                {"13/13/2024", -1, ""},
      {"24-05-02", 0, ""},                   {"05/03/2024/1", 0, ""},
      {"05/003/2024", 0, ""},                {"March 5, 2024", 0, ""},
      {"05/03/202", -2, ""},                 {"05/03/", -2, ""},
      {"05/03", -2, ""},                     {"2024/03", -2, ""},
      {"2024-123-5", 0, ""},                 {"2024--", 0, ""},
      {"2024030", -2, ""},                   {"20240", -2, ""},
      {"2024030510", -2, ""},                {"2024-3", -2, ""},
      {"2024-03", -2, ""},                   {"2024-03-", -2, ""},
      {"2024-", -2, ""},
  };
  for (const Case& c : cases) {
    std::string date;
    EXPECT_EQ(CsvDocumentDate(c.text, date), c.result) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
  }
}

// The profile's members as one text, so each row's effect reads as one expectation.
std::string Describe(const cCSVPARAM& p) {
  return "id=" + std::to_string(p.identification) + " own=" + std::to_string(p.ownOther) +
         " enc=" + std::to_string(p.encoding) + " hdr=" + std::to_string(p.headerMode) + " delim=" + p.delimiter +
         " file=" + p.file;
}

TEST(CsvProfile, ValuesFromRows) {
  cCSVPARAM p;
  EXPECT_EQ(Describe(p), "id=1 own=1 enc=0 hdr=1 delim=; file=");
  // Applied in order, each row on the profile the rows before it left.
  const struct {
    const char* name;
    const char* value;
    const char* after;
  } rows[] = {
      {"MyCsvEncoding", "928", "id=1 own=1 enc=1 hdr=1 delim=; file="},
      {"MyCsvEncoding", "1253", "id=1 own=1 enc=1 hdr=1 delim=; file="},  // unknown: unchanged
      {"MyCsvEncoding", "437", "id=1 own=1 enc=2 hdr=1 delim=; file="},
      {"MyCsvEncoding", "UTF8", "id=1 own=1 enc=0 hdr=1 delim=; file="},
      {"MyCsvOwnOther", "2", "id=1 own=2 enc=0 hdr=1 delim=; file="},
      {"MyCsvOwnOther", "3", "id=1 own=2 enc=0 hdr=1 delim=; file="},  // only 1 or 2
      {"MyCsvID", "0", "id=0 own=2 enc=0 hdr=1 delim=; file="},
      {"MyCsvID", "", "id=0 own=2 enc=0 hdr=1 delim=; file="},
      {"MyCsvID", "7", "id=1 own=2 enc=0 hdr=1 delim=; file="},
      {"MyCsvDelimiter", ",x", "id=1 own=2 enc=0 hdr=1 delim=, file="},
      {"MyCsvDelimiter", "", "id=1 own=2 enc=0 hdr=1 delim=, file="},
      {"MyCsvAuto", "x", "id=1 own=2 enc=0 hdr=0 delim=, file="},
      {"MyCsvAuto", "2", "id=1 own=2 enc=0 hdr=2 delim=, file="},
      {"mycsvfile", "a.csv", "id=1 own=2 enc=0 hdr=2 delim=, file="},  // names compare exactly
      {"MyCsvFile", "a.csv", "id=1 own=2 enc=0 hdr=2 delim=, file=a.csv"},
  };
  for (const auto& row : rows) {
    SetCsvProfileValue(row.name, row.value, p);
    EXPECT_EQ(Describe(p), row.after) << row.name << "=" << row.value;
  }
}

TEST(CsvProfile, ReadFromTheTable) {
  IntakeDb t;
  t.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (3, 'MyCsvAlias', 'Πωλήσεις')");
  t.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (3, 'MyCsvDelimiter', ',')");
  t.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (101, 'MyCsvAlias', 'x')");
  std::vector<cCSVPARAM> profiles(7);
  ASSERT_TRUE(ReadCsvProfileData(profiles));
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[3].alias, "Πωλήσεις");
  EXPECT_EQ(profiles[3].delimiter, ',');
  EXPECT_EQ(profiles[1].alias, "");
  EXPECT_EQ(profiles[1].delimiter, ';');

  t.Exec("DROP TABLE myascii");
  EXPECT_FALSE(ReadCsvProfileData(profiles));
  EXPECT_NE(t.LogText().find("ReadCsvProfileData: "), std::string::npos);
}

class CsvLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    SetMsgBoxHook(RecordBox);
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    t.AddAgent(3, kLoadAfm, 1);
    t.AddProfileRow(1, "PROC173", "1");
    t.AddProfileRow(1, "MYDOCID173", "1.1");
    t.AddProfileRow(1, "MYPAYTYPE173", "5");
    // The retail receipts' codes, for lines that name the platform's type 11.1 alone.
    t.AddProfileRow(1, "PROC176", "2");
    t.AddProfileRow(1, "MYDOCID176", "11.1");
    t.AddProfileRow(1, "MYPAYTYPE176", "3");
    t.AddProfileRow(1, "MYCLASSTYPE176", "E3_561_003");
    t.AddProfileRow(1, "MYCLASSCTG176", "category1_2");
  }
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    MyGlobal.ImportSources = saved_;
  }

  bool Load(cCSVPARAM profile, cCSVLOADCOUNTS* counts = nullptr) {
    cSENDFILEOSTREL ctx(&t.Db(), 0, 2);
    return LoadCSVfile(ctx, profile, nullptr, counts);
  }
  // Loads the file and saves the retail summaries of its receipts, as an import run does.
  bool LoadAndSum(const cCSVPARAM& profile, int* written = nullptr) {
    cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
    const bool whole = LoadCSVfile(ctx, profile, nullptr);
    int found = 0, made = 0;
    ctx.saveLianikiCache(found, made);
    if (written) *written = made;
    return whole;
  }
  int Records() { return t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"); }
  // A property of the record with the given document number.
  std::string Prop(const std::string& aa, const std::string& name) {
    return t.Scalar(
        "SELECT P.PVALUE FROM myprop P JOIN myprop A ON A.RID=P.RID AND A.PNAME='invoiceHeader/aa' "
        "WHERE A.PVALUE='" + aa + "' AND P.PNAME='" + name + "'");
  }
  std::string Copy(const std::string& fixture, const std::string& name) {
    const std::string path = t.Root() / name;
    std::filesystem::copy_file(kFixtures + fixture, path);
    return path;
  }

  // Loads the three invoices of a file of that name without content keys (only the note keeps a line from
  // going in twice); the path of the note the load kept.
  std::string LoadNoted(const std::string& name, cCSVPARAM& p) {
    p.file = Copy("invoices_utf8_header.csv", name);
    p.identification = 0;
    EXPECT_TRUE(Load(p)) << t.LogText();
    EXPECT_EQ(Records(), 3);
    std::string note;
    for (const auto& f : std::filesystem::directory_iterator(t.Root() / "csvtaken")) note = f.path().string();
    return note;
  }

  IntakeDb t;
  std::vector<MYIMPORTSRC> saved_;
};

// The same three invoices in each encoding and header mode give the same records.
TEST_F(CsvLoadTest, EncodingsAndHeaderModes) {
  struct Case {
    const char* fixture;
    int encoding;
    int headerMode;
    char delimiter;
    const char* fieldList;
    const char* name1;
  };
  const Case cases[] = {
      {"invoices_utf8_header.csv", 0, 1, ';', "", "Παπαδόπουλος; Ο.Ε."},
      {"invoices_1253_titles.csv", 1, 2, ',', "1,2,5,9,10,11,12,17,21,33", "Παπαδόπουλος, Ο.Ε."},
      {"invoices_737_plain.txt", 2, 0, ';', "1;2;5;9;10;11;12;17;21;33", "Παπαδόπουλος; Ο.Ε."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    cCSVPARAM p;
    p.file = kFixtures + c.fixture;
    p.encoding = c.encoding;
    p.headerMode = c.headerMode;
    p.delimiter = c.delimiter;
    p.fieldList = c.fieldList;
    ASSERT_TRUE(Load(p)) << t.LogText();
    EXPECT_EQ(Records(), 3);
    EXPECT_EQ(Prop("1", "counterpart/name"), c.name1);
    EXPECT_EQ(Prop("1", "invoiceSummary/totalNetValue"), "100.00");
    EXPECT_EQ(Prop("1", "invoiceHeader/invoiceType"), "1.1");
    EXPECT_EQ(Prop("2", "counterpart/name"), "Ο \"Γιώργος\"");
    EXPECT_EQ(Prop("2", "invoiceHeader/issueDate"), "2024-03-06");
    EXPECT_EQ(Prop("2", "invoiceSummary/totalNetValue"), "50.00");
    EXPECT_EQ(Prop("3", "invoiceHeader/issueDate"), "2024-03-07");
    EXPECT_EQ(Prop("3", "counterpart/name"), "Βήτα Α.Ε.");
    EXPECT_EQ(Prop("3", "counterpart/vatNumber"), "123456783");
  }
}

// A file of one document whose last line has no line end: nothing shows its last value whole, so it waits
// while it may still be written, and once it has not changed for a day it is taken in as it stands, with a
// log line that says so. A file ending in its total is whole at once.
TEST_F(CsvLoadTest, AOneDocumentFileWithoutALastLineEndIsTakenOnceQuietForADay) {
  using namespace std::chrono;
  // A file of the header and one line of the company's, the line without its line end.
  const auto file = [](const char* header, const char* rest) {
    return std::string(header) + "\r\n" + kLoadAfm + ";123456783;2024-05-02;173;" + rest;
  };
  const char* cityLast = "1;2;5;9;11;14;19;21;33;37";
  const struct {
    const char* what;
    std::string text;
    minutes age;
    bool taken;
  } cases[] = {
      {"ending in the city, written just now", file(cityLast, "1;100.00;24.00;124.00;ΠΑΠΑΔΟΠΟΥΛΟΣ;ΑΘΗΝΑ"), minutes(0),
       false},
      {"ending in the city, quiet ten minutes", file(cityLast, "2;100.00;24.00;124.00;ΠΑΠΑΔΟΠΟΥΛΟΣ;ΑΘΗΝΑ"), minutes(10),
       false},
      {"ending in the city, quiet two days", file(cityLast, "3;100.00;24.00;124.00;ΠΑΠΑΔΟΠΟΥΛΟΣ;ΑΘΗΝΑ"), hours(48), true},
      {"ending in the number, quiet two days", file("1;2;5;9;14;19;21;11", "100.00;24.00;124.00;4"), hours(48), true},
      {"ending in the VAT amount, quiet two days", file("1;2;5;9;11;14;21;19", "5;100.00;124.00;24.00"), hours(48),
       true},
      {"ending in the total, quiet ten minutes", file("1;2;5;9;11;14;19;33;37;21", "6;100.00;24.00;ΠΑΠΑΔΟΠΟΥΛΟΣ;ΑΘΗΝΑ;124.00"),
       minutes(10), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = t.Root() / ("one" + std::to_string(++n) + ".csv");
    WriteWholeFile(path, c.text);
    if (c.age > minutes(0))
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - c.age);
    cCSVPARAM p;
    p.file = path;
    cCSVLOADCOUNTS counts;
    EXPECT_EQ(Load(p, &counts), c.taken) << counts.keptBecause << "\n" << t.LogText();
    EXPECT_EQ(Prop(std::to_string(n), "invoiceSummary/totalGrossValue"), c.taken ? "124.00" : "");
    const std::string log = t.LogText();
    const bool saidWhole = log.find("δεν έχει αλλάξει εδώ και 24 ώρες: διαβάζεται όπως είναι, γραμμή 2, αρχείο " +
                                    path) != std::string::npos;
    EXPECT_EQ(saidWhole, c.age >= hours(24)) << log;
    if (!c.taken) {
      EXPECT_NE(counts.keptBecause.find("its last line (line 2) has no line end"), std::string::npos);
    }
  }
}

// A file whose bytes are not in the profile's code page would be stored with other letters on every
// line ("Α" as "Ξ‘"): it is not read, and the reason names what the bytes are. Nothing of it is stored.
TEST_F(CsvLoadTest, AFileInAnotherCodePageIsNotRead) {
  const std::string utf8 = ReadWholeFile(kFixtures + "invoices_utf8_header.csv");
  std::string utf16;  // little-endian
  for (const char16_t unit : Utf8ToWide(utf8))
    utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  struct Case {
    const char* name;
    std::string bytes;
    int encoding;
    const char* reason;
  };
  const Case cases[] = {
      {"UTF-8 without a byte-order mark, profile Windows-1253", utf8, 1,
       "not in the profile's code page (Windows-1253): UTF-8 without a byte-order mark"},
      {"UTF-8 with a byte-order mark, profile Windows-1253", "\xEF\xBB\xBF" + utf8, 1,
       "not in the profile's code page (Windows-1253): UTF-8 with a byte-order mark"},
      {"UTF-8 without a byte-order mark, profile DOS 737", utf8, 2,
       "not in the profile's code page (DOS 737): UTF-8 without a byte-order mark"},
      {"UTF-16 with a byte-order mark, profile UTF-8", "\xFF\xFE" + utf16, 0,
       "not in the profile's code page (UTF-8): UTF-16 with a byte-order mark"},
      {"UTF-16 without one, profile Windows-1253", utf16, 1,
       "not in the profile's code page (Windows-1253): UTF-16 (every other byte is zero)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t.Root() / "invoices.csv";
    WriteWholeFile(path, c.bytes);
    cCSVPARAM p;
    p.file = path;
    p.encoding = c.encoding;
    p.headerMode = 1;
    cCSVLOADCOUNTS counts;
    EXPECT_FALSE(Load(p, &counts));
    EXPECT_EQ(counts.keptBecause, c.reason);
    EXPECT_EQ(counts.stored, 0);
    EXPECT_EQ(Records(), 0);
  }
  // The same text in the profile's code page is read.
  const std::string path = t.Root() / "invoices.csv";
  WriteWholeFile(path, Utf8ToCodePage(utf8, kCpWindowsGreek));
  cCSVPARAM p;
  p.file = path;
  p.encoding = 1;
  p.headerMode = 1;
  ASSERT_TRUE(Load(p)) << t.LogText();
  EXPECT_EQ(Records(), 3);
  EXPECT_EQ(Prop("3", "counterpart/name"), "Βήτα Α.Ε.");
}

TEST_F(CsvLoadTest, OnlyCsvOrTxtFiles) {
  const std::string xls = t.Root() / "data.xls";
  WriteWholeFile(xls, "1;2\n");
  cCSVPARAM p;
  p.file = xls;
  EXPECT_FALSE(Load(p));
  EXPECT_EQ(gBoxes, std::vector<std::string>{"Only CSV or TXT files are supported!"});

  gBoxes.clear();
  p.file = Copy("invoices_utf8_header.csv", "DATA.CSV");
  EXPECT_TRUE(Load(p));
  EXPECT_TRUE(gBoxes.empty());
  EXPECT_EQ(Records(), 3);

  p.file = t.Root() / "missing.csv";
  EXPECT_FALSE(Load(p));
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].rfind("Error opening asciifile: ", 0), 0u) << gBoxes[0];
}

// Broken lines cannot be taken in as they stand: each is logged with the file and line and counted,
// the others are stored, and the file is not handled: it waits until they are mended. A file still in
// place stores nothing twice when loaded again, and takes lines mended in the meantime.
TEST_F(CsvLoadTest, BrokenLinesAreSkippedAndAReloadStoresNothingTwice) {
  for (int identification : {0, 1}) {
    SCOPED_TRACE(identification);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    const std::string path = Copy("invoices_broken.csv", "broken" + std::to_string(identification) + ".csv");
    cCSVPARAM p;
    p.file = path;
    p.identification = identification;
    cCSVLOADCOUNTS counts;
    EXPECT_FALSE(Load(p, &counts));
    EXPECT_EQ(Records(), 3);
    EXPECT_EQ(counts.stored, 3);
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_EQ(counts.keptBecause, "lines 3, 5 cannot be taken in as they stand (their log lines say why): the file "
                                  "waits until they are mended");
    const std::string log = t.LogText();
    EXPECT_NE(log.find("Ανοιχτά εισαγωγικά στη γραμμή, γραμμή 3, αρχείο " + path), std::string::npos) << log;
    EXPECT_NE(log.find("Too few fields in line (8 αντί 10), γραμμή 5, αρχείο " + path), std::string::npos) << log;

    // Unchanged: nothing new, nothing twice; the broken lines are named again.
    counts = cCSVLOADCOUNTS();
    EXPECT_FALSE(Load(p, &counts));
    EXPECT_EQ(Records(), 3);
    EXPECT_EQ(counts.stored, 0);
    EXPECT_EQ(counts.skipped, 2);

    std::string text = ReadWholeFile(path);
    const std::string open = "\"Άλφα\r\n";
    text.replace(text.find(open), open.size(), "\"Άλφα\"\r\n");
    const std::string shortLine = ";10.00;2.40\r\n";
    text.replace(text.find(shortLine), shortLine.size(), ";10.00;2.40;12.40;Δέλτα\r\n");
    WriteWholeFile(path, text);
    EXPECT_TRUE(Load(p)) << t.LogText();
    EXPECT_EQ(Records(), 5);
    EXPECT_EQ(t.Count("SELECT COUNT(DISTINCT RID) FROM myprop WHERE PNAME='invoiceHeader/aa'"), 5);
    EXPECT_EQ(Prop("4", "counterpart/name"), "Άλφα");
    EXPECT_EQ(Prop("5", "counterpart/name"), "Δέλτα");

    // Handled whole, but not yet moved away: the note stays, and a load before the move stores
    // nothing twice. Dropping it is the caller's step.
    EXPECT_FALSE(std::filesystem::is_empty(t.Root() / "csvtaken"));
    EXPECT_TRUE(Load(p));
    EXPECT_EQ(Records(), 5);
    ForgetTakenCsvLines(path);
    EXPECT_TRUE(std::filesystem::is_empty(t.Root() / "csvtaken"));
  }
}

// A note is read up to its bound and refused above it, before a byte of it is read: a sparse file of a
// member's costs her nothing, while reading it whole would hold a load for minutes and gigabytes.
TEST_F(CsvLoadTest, ANoteIsReadUpToItsBoundAndRefusedAboveIt) {
  const cCSVNOTEFOLDER made;  // the folder, made by the data folder's owner
  ASSERT_TRUE(made.Usable()) << made.Why();
  const std::string name = "bound.txt";
  const std::string path = (std::filesystem::path(t.Root() / "csvtaken") / name).string();
  const long long sizes[] = {static_cast<long long>(kMaxCsvNoteBytes) - 1, static_cast<long long>(kMaxCsvNoteBytes),
                             static_cast<long long>(kMaxCsvNoteBytes) + 1, 1LL << 30};
  for (const long long size : sizes) {
    SCOPED_TRACE(size);
    WriteWholeFile(path, "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    const cCSVNOTEFOLDER folder;
    std::string text = "earlier", why;
    bool exists = false;
    const bool read = folder.Read(name, text, exists, why);
    EXPECT_TRUE(exists);
    if (size <= static_cast<long long>(kMaxCsvNoteBytes)) {
      EXPECT_TRUE(read) << why;
      EXPECT_EQ(text.size(), static_cast<std::size_t>(size));
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(why, "the note " + path + " is refused: " + std::to_string(size) + " bytes, more than a note holds (" +
                         std::to_string(kMaxCsvNoteBytes) + " at most)");
      EXPECT_TRUE(text.empty());
    }
  }
}

// A file whose note is larger than a note holds is not loaded: nothing is passed over, nothing stored
// twice, and the note is neither read whole nor written out again. A note that a load would grow beyond
// the bound is not written, and the lines it cannot note are not stored.
TEST_F(CsvLoadTest, AFileWithAnOversizedNoteIsKeptUnloaded) {
  cCSVPARAM p;
  const std::string note = LoadNoted("big.csv", p);
  ASSERT_FALSE(note.empty());
  const std::string noted = ReadWholeFile(note);
  struct Case {
    const char* name;
    std::uintmax_t size;
    std::string kept;  // the start of why the file is kept
  };
  const Case cases[] = {
      {"a sparse note of 1 GiB", std::uintmax_t{1} << 30,
       "the note " + note + " is refused: 1073741824 bytes, more than a note holds ("},
      {"a note one byte above the bound", kMaxCsvNoteBytes + 1,
       "the note " + note + " is refused: " + std::to_string(kMaxCsvNoteBytes + 1) + " bytes, more than a note holds ("},
      {"a note at the bound whose lines are not the file's", kMaxCsvNoteBytes,
       "its last lines were not stored: the note " + note + " cannot be written: it would grow to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(note, "");
    std::filesystem::resize_file(note, c.size);
    cCSVLOADCOUNTS counts;
    EXPECT_FALSE(Load(p, &counts));
    EXPECT_EQ(counts.keptBecause.rfind(c.kept, 0), 0u) << counts.keptBecause;
    EXPECT_EQ(counts.stored, 0);
    EXPECT_EQ(Records(), 3);
    struct stat st {};
    ASSERT_EQ(::stat(note.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), c.size) << "the note is left as it is";
    EXPECT_LT(st.st_blocks, 64) << "written out";
    std::size_t entries = 0;
    for (const auto& f : std::filesystem::directory_iterator(t.Root() / "csvtaken")) entries += f.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "nothing written beside it";
  }
  // The note as the load wrote it: nothing stored twice.
  WriteWholeFile(note, noted);
  EXPECT_TRUE(Load(p)) << t.LogText();
  EXPECT_EQ(Records(), 3);
}

// A load that ended between a group's commit and the note of its outcome (the note says only that
// the group was about to commit) is decided by the database: a committed group's lines are not stored
// again, an uncommitted group's lines are stored once.
TEST_F(CsvLoadTest, AGroupWithoutItsNotedOutcomeIsDecidedByTheDatabase) {
  SetCsvGroupLines(2);
  cCSVPARAM p;
  const std::string ledger = LoadNoted("groups.csv", p);
  ASSERT_FALSE(ledger.empty());
  // The note as a crash after the commits would leave it: no outcome written.
  const auto dropOutcomes = [&]() {
    std::istringstream in(ReadWholeFile(ledger));
    std::string kept, line;
    int dropped = 0;
    while (std::getline(in, line)) {
      if (line.rfind("C ", 0) == 0) ++dropped;
      else kept += line + "\n";
    }
    WriteWholeFile(ledger, kept);
    return dropped;
  };
  ASSERT_GE(dropOutcomes(), 2);
  cCSVLOADCOUNTS counts;
  EXPECT_TRUE(Load(p, &counts)) << t.LogText();
  EXPECT_EQ(counts.stored, 0);
  EXPECT_EQ(Records(), 3);

  // The last group as if its commit never happened: all of its records go. A group also closes after
  // a while, so on a slow machine it may hold other lines than the count says: the note tells which.
  ASSERT_GE(dropOutcomes(), 2);
  std::string lastGroup;
  int lastGroupLines = 0;
  {
    std::istringstream in(ReadWholeFile(ledger));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("P ", 0) == 0) {
        lastGroup = line.substr(2, line.find(' ', 2) - 2);
        lastGroupLines = 0;
      } else if (line.rfind("p " + lastGroup + " ", 0) == 0) {
        ++lastGroupLines;
      }
    }
  }
  ASSERT_GT(lastGroupLines, 0);
  const std::string first = t.Scalar("SELECT MAX(RID) - " + std::to_string(lastGroupLines - 1) + " FROM ostrel");
  const std::string aa = t.Scalar("SELECT PVALUE FROM myprop WHERE PNAME='invoiceHeader/aa' AND RID=" + first);
  t.Exec("DELETE FROM myprop WHERE RID>=" + first);
  t.Exec("DELETE FROM ostrel WHERE RID>=" + first);
  counts = cCSVLOADCOUNTS();
  EXPECT_TRUE(Load(p, &counts)) << t.LogText();
  EXPECT_EQ(counts.stored, lastGroupLines);
  EXPECT_EQ(Records(), 3);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='" + aa + "'"), 1);
  EXPECT_EQ(t.Count("SELECT COUNT(DISTINCT PVALUE) FROM myprop WHERE PNAME='invoiceHeader/aa'"), 3);

  // Decided once: the answers are noted, and a further load stores nothing.
  counts = cCSVLOADCOUNTS();
  EXPECT_TRUE(Load(p, &counts));
  EXPECT_EQ(counts.stored, 0);
  EXPECT_EQ(Records(), 3);
  SetCsvGroupLines(500);
}

TEST_F(CsvLoadTest, ContentKeysRefuseARepeatedFile) {
  cCSVPARAM p;
  p.file = kFixtures + "invoices_utf8_header.csv";
  ASSERT_TRUE(Load(p));
  ForgetTakenCsvLines(p.file);  // as after a move: only the content keys stand in the way
  ASSERT_TRUE(Load(p));
  EXPECT_EQ(Records(), 3);
  EXPECT_EQ(t.Count("SELECT COUNT(DISTINCT FHMKEY) FROM ostrel WHERE LEN(FHMKEY)=40"), 3);
  EXPECT_NE(t.LogText().find("Found RID="), std::string::npos);
}

TEST_F(CsvLoadTest, FieldListHeaderModesAndSurplusColumns) {
  t.AddProfileRow(1, "PROC0", "1");
  t.AddProfileRow(1, "MYDOCID0", "1.1");
  t.AddProfileRow(1, "MYPAYTYPE0", "5");
  struct Case {
    const char* name;
    int headerMode;
    const char* fieldList;
    const char* text;
    bool handled;  // false: a line waits, in the file, to be mended
    std::map<std::string, std::string> dates;  // document number -> stored issue date
    const char* log;
  };
  const std::vector<Case> cases = {
      // Columns 3 and 4 are the net and VAT of a line: the platform takes no document without one.
      {"a surplus column skipped, a trailing empty value no surplus", 0, "1,2,14,19,5,11",
       "099999999;123456783;10.00;2.40;2024-01-02;7\n"
       "099999999;123456783;10.00;2.40;2024-01-03;8;surplus\n"
       "099999999;123456783;10.00;2.40;2024-01-04;9;\n",
       false, {{"7", "2024-01-02"}, {"9", "2024-01-04"}}, "Too many fields in line (7 αντί 6), γραμμή 2"},
      {"unmapped columns at the end may be left out, a mapped one may not", 0, "1;2;14;19;5;11;99;0",
       "099999999;123456783;10.00;2.40;2024-01-05;10\n"
       "099999999;123456783;10.00;2.40;2024-01-06\n",
       false, {{"10", "2024-01-05"}}, "Too few fields in line (5 αντί 6), γραμμή 2"},
      {"header mode 2 skips the first line", 2, "1,2,14,19,5,11",
       "099999999;123456783;10.00;2.40;2024-01-02;7\n"
       "099999999;123456783;10.00;2.40;2024-01-03;8\n",
       true, {{"8", "2024-01-03"}}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.Exec("DELETE FROM ostrel");
    cCSVPARAM p;
    p.file = t.Root() / ("lines" + std::to_string(++n) + ".csv");
    p.identification = 0;
    p.headerMode = c.headerMode;
    p.fieldList = c.fieldList;
    WriteWholeFile(p.file, c.text);
    EXPECT_EQ(Load(p), c.handled);
    EXPECT_EQ(Records(), static_cast<int>(c.dates.size()));
    for (const auto& [aa, date] : c.dates) EXPECT_EQ(Prop(aa, "invoiceHeader/issueDate"), date) << aa;
    EXPECT_NE(t.LogText().find(c.log), std::string::npos) << t.LogText();
  }
}

TEST_F(CsvLoadTest, ARetailLineOfTodayStopsTheFile) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  const std::string today = TodayText();
  const std::string path = t.Root() / "retail.csv";
  WriteWholeFile(path,
                 "1;5;11;24;12;17;21;2\n"
                 "099999999;2024-01-02;1;1.1;10.00;2.40;12.40;123456783\n"
                 "099999999;" + today + ";2;11.1;10.00;2.40;12.40;\n"
                 "099999999;2024-01-02;3;1.1;10.00;2.40;12.40;123456783\n");
  cCSVPARAM p;
  p.file = path;
  EXPECT_FALSE(Load(p));
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(Prop("3", "invoiceHeader/aa"), "");
}

// Receipts of a file are summed into one summary record once the caller saves the cache; invoices get
// their platform XML when the context asks for it; a second run adds nothing.
TEST_F(CsvLoadTest, ReceiptsBecomeOneSummaryAndInvoicesTheirXml) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  const std::string path = t.Root() / "shop.csv";
  WriteWholeFile(path,
                 "1;5;11;24;12;17;21;2\n"
                 "099999999;2024-01-02;1;11.1;10.00;2.40;12.40;\n"
                 "099999999;2024-01-02;2;11.1;20.00;4.80;24.80;\n"
                 "099999999;2024-01-02;3;1.1;100.00;24.00;124.00;123456783\n");
  cCSVPARAM p;
  p.file = path;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
    ctx.buildXml = true;
    ASSERT_TRUE(LoadCSVfile(ctx, p, nullptr)) << t.LogText();
    int found = 0, written = 0;
    ctx.saveLianikiCache(found, written);
    EXPECT_EQ(written, run == 0 ? 1 : 0);  // the second run finds the summary stored
    EXPECT_EQ(Records(), 2);
  }
  const std::string summary = t.Scalar("SELECT RID FROM ostrel WHERE FHMKEY LIKE '3.%'");
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(t.Scalar("SELECT PVALUE FROM myprop WHERE RID=" + summary + " AND PNAME='invoiceSummary/totalNetValue'"),
            "30.00");
  EXPECT_EQ(t.Scalar("SELECT PVALUE FROM myprop WHERE RID=" + summary + " AND PNAME='invoiceSummary/totalVatAmount'"),
            "7.20");
  const std::string invoiceXml = t.Scalar("SELECT XMLTOSEND FROM ostrel WHERE FHMKEY NOT LIKE '3.%'");
  EXPECT_NE(invoiceXml.find("<invoiceType>1.1</invoiceType>"), std::string::npos) << invoiceXml;
}

// Receipts of a file kept for the next run are not summed yet: a summary stored now would never take
// the receipts of the lines not read. A receipt of today keeps the file until the intake clock says
// the day is over.
TEST_F(CsvLoadTest, ReceiptsOfAKeptFileWaitForTheWholeFile) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 1 / 3});
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  const std::string path = t.Root() / "shop.csv";
  WriteWholeFile(path,
                 "1;5;11;24;12;17;21\n"
                 "099999999;2024-01-02;1;11.1;10.00;2.40;12.40\n"
                 "099999999;2024-01-03;2;11.1;5.00;1.20;6.20\n"
                 "099999999;2024-01-02;3;11.1;20.00;4.80;24.80\n");
  cCSVPARAM p;
  p.file = path;
  int found = 0, written = 0;
  {
    cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
    EXPECT_FALSE(LoadCSVfile(ctx, p, nullptr));
    ctx.saveLianikiCache(found, written);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Records(), 0);
  }
  clock.Set(sys_days{year{2024} / 1 / 4});  // the day is over
  cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
  ASSERT_TRUE(LoadCSVfile(ctx, p, nullptr)) << t.LogText();
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(written, 2);
  ASSERT_EQ(Records(), 2);
  EXPECT_EQ(t.Scalar("SELECT P.PVALUE FROM myprop P JOIN ostrel O ON O.RID=P.RID WHERE "
                     "P.PNAME='invoiceSummary/totalNetValue' AND O.FHMKEY LIKE '%2024-01-02%'"),
            "30.00");
}

// A file of a CSV source's folder loaded from the desktop (without a note key of its own) and by the
// source's import has one note of its taken lines and one name for its receipts: lines without a content
// key are stored once and receipts summed once, whichever loads first.
TEST_F(CsvLoadTest, TheDesktopAndTheSourceImportShareTheNoteOfAFile) {
  MyGlobal.ImportSources[0].EafdssImportModel = 2;
  MyGlobal.ImportSources[0].EafdssImportPath = t.Root() / "in";
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  std::filesystem::create_directories(t.Root() / "in");
  const std::string path = t.Root() / "in/shop.csv";
  const std::string sound = "1;5;11;24;12;17;21;2\n"
                            "099999999;2024-01-02;1;11.1;10.00;2.40;12.40;\n"
                            "099999999;2024-01-02;2;11.1;20.00;4.80;24.80;\n"
                            "099999999;2024-01-02;3;1.1;100.00;24.00;124.00;123456783\n";
  cCSVPARAM desktop;
  desktop.file = path;
  desktop.identification = 0;  // no content key: only the note keeps a line from going in twice
  cCSVPARAM source = desktop;
  source.noteKey = CsvSourceNoteKey(0, "shop.csv");
  struct Case {
    const char* what;
    const cCSVPARAM* first;
    const cCSVPARAM* then;
  };
  const Case cases[] = {{"the desktop first, then the source", &desktop, &source},
                        {"the source first (a line kept), then the desktop", &source, &desktop}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    t.Exec("DELETE FROM mylianiki");
    std::filesystem::remove_all(t.Root() / "csvtaken");
    // Loaded first by the source, the file waits for a damaged line; loaded first from the desktop, it is whole.
    WriteWholeFile(path, c.first == &source ? sound + "099999999;2024-01-02;4;1.1;10.00;2.40;99.00;123456783\n" : sound);
    const auto load = [&](const cCSVPARAM& p) {
      cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
      const bool whole = LoadCSVfile(ctx, p, nullptr);
      int found = 0, written = 0;
      ctx.saveLianikiCache(found, written);
      return whole;
    };
    EXPECT_EQ(load(*c.first), c.first == &desktop);
    WriteWholeFile(path, sound + "099999999;2024-01-02;4;1.1;10.00;2.40;12.40;123456783\n");
    EXPECT_TRUE(load(*c.then)) << t.LogText();
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='3'"), 1);
    EXPECT_EQ(Prop("4", "invoiceSummary/totalGrossValue"), "12.40");
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%'"), 1);
    EXPECT_EQ(t.Scalar("SELECT P.PVALUE FROM myprop P JOIN ostrel O ON O.RID=P.RID WHERE "
                       "P.PNAME='invoiceSummary/totalGrossValue' AND O.FHMKEY LIKE '3.%'"),
              "37.20");
    EXPECT_EQ(Records(), 3);
  }
}

// Amounts are read in the number form their source writes: a Greek program's "1.234,56" and whole euros
// "10.000" are the figures they are, never a thousandth of them; a line whose amounts no form settles waits
// with its reason until the profile states the source's decimal mark, which then also refuses the other
// form's amounts.
TEST_F(CsvLoadTest, AmountsAreReadInTheNumberFormOfTheirSource) {
  struct Case {
    const char* what;
    char mark;  // the profile's
    std::vector<std::string> lines;  // number;net;VAT;total
    std::map<std::string, std::string> stored;  // number -> net, VAT and gross as stored
    const char* refused;  // a part of the log line of a line that waits; null: none waits
  };
  const Case cases[] = {
      {"the Greek form, whole euros beside it",
       0,
       {"1;1.234,56;296,29;1.530,85", "2;10.000;2.400;12.400", "3;8,5;2,04;10,54"},
       {{"1", "1234.56 296.29 1530.85"}, {"2", "10000.00 2400.00 12400.00"}, {"3", "8.50 2.04 10.54"}},
       nullptr},
      {"whole euros alone", 0, {"4;10.000;2.400;12.400"}, {},
       "Το ποσό 10.000 (πεδίο 12) διαβάζεται 10000 ή 10,000 και το αρχείο δεν δείχνει ποια είναι η υποδιαστολή του"},
      {"whole euros, the profile's comma", ',', {"4;10.000;2.400;12.400"}, {{"4", "10000.00 2400.00 12400.00"}}, nullptr},
      {"three decimals with a point", 0, {"5;12.500;3.000;15.500", "6;1.125;0.270;1.395"},
       {{"5", "12.50 3.00 15.50"}, {"6", "1.13 0.27 1.40"}}, nullptr},
      {"thousands with a comma", 0, {"7;1,234.56;296.29;1,530.85"}, {{"7", "1234.56 296.29 1530.85"}}, nullptr},
      {"a point under the profile's comma", ',', {"8;12.50;3.00;15.50", "9;12,50;3,00;15,50"},
       {{"9", "12.50 3.00 15.50"}},
       "Το ποσό 12.50 (πεδίο 12) δεν είναι γραμμένο με την υποδιαστολή του προφίλ CSV («,», χιλιάδες με «.»)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    std::string text = "1;2;5;10;11;24;12;17;21\n";
    for (const std::string& line : c.lines) {
      const std::size_t number = line.find(';');
      text += "099999999;123456783;2024-01-02;A;" + line.substr(0, number) + ";1.1" + line.substr(number) + "\n";
    }
    cCSVPARAM p;
    p.file = t.Root() / ("forms" + std::to_string(++n) + ".csv");
    p.decimalMark = c.mark;
    WriteWholeFile(p.file, text);
    EXPECT_EQ(Load(p), c.refused == nullptr) << t.LogText();
    EXPECT_EQ(Records(), static_cast<int>(c.stored.size()));
    for (const auto& [number, figures] : c.stored)
      EXPECT_EQ(Prop(number, "invoiceSummary/totalNetValue") + " " + Prop(number, "invoiceSummary/totalVatAmount") + " " +
                    Prop(number, "invoiceSummary/totalGrossValue"),
                figures)
          << number;
    if (c.refused != nullptr) EXPECT_NE(t.LogText().find(c.refused), std::string::npos) << t.LogText();
  }
}

// A discount written as a negative row under its sale's number is netted into that sale before the day is
// summed (or the invoice stored); a discount its sale cannot carry holds the sale with it; a row whose sale
// is not in the file waits with a reason that asks for a credit document, never to edit a sale that may
// have been summed already. Nothing is summed twice when the file is loaded again.
TEST_F(CsvLoadTest, ADiscountRowIsNettedIntoItsSale) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  const std::string head = "1;5;11;24;12;17;21;2\n";
  const auto summaryOf = [&](const std::string& day, const std::string& name) {
    return t.Scalar("SELECT P.PVALUE FROM myprop P JOIN ostrel O ON O.RID=P.RID WHERE P.PNAME='invoiceSummary/" + name +
                    "' AND O.FHMKEY LIKE '3.%" + day + "%'");
  };
  const auto load = [&](const cCSVPARAM& p, int* written = nullptr) { return LoadAndSum(p, written); };
  for (int identification : {1, 0}) {
    SCOPED_TRACE(identification);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    t.Exec("DELETE FROM mylianiki");
    std::filesystem::remove_all(t.Root() / "csvtaken");
    cCSVPARAM p;
    p.identification = identification;
    p.file = t.Root() / ("till" + std::to_string(identification) + ".csv");
    WriteWholeFile(p.file, head +
                               "099999999;2024-01-02;1;11.1;100.00;24.00;124.00;\n"
                               "099999999;2024-01-02;2;11.1;20.00;4.80;24.80;\n"
                               "099999999;2024-01-02;1;11.1;-10.00;-2.40;-12.40;\n"
                               "099999999;2024-01-02;3;1.1;-5.00;-1.20;-6.20;123456783\n"
                               "099999999;2024-01-02;3;1.1;100.00;24.00;124.00;123456783\n");
    int written = 0;
    EXPECT_TRUE(load(p, &written)) << t.LogText();
    EXPECT_EQ(written, 1);
    // 90.00 + 20.00 and 21.60 + 4.80: the sale net of its discount, the full price nowhere.
    EXPECT_EQ(summaryOf("2024-01-02", "totalNetValue") + " " + summaryOf("2024-01-02", "totalVatAmount") + " " +
                  summaryOf("2024-01-02", "totalGrossValue"),
              "110.00 26.40 136.40");
    EXPECT_EQ(Prop("3", "invoiceSummary/totalNetValue") + " " + Prop("3", "invoiceSummary/totalGrossValue"),
              "95.00 117.80");
    EXPECT_EQ(Records(), 2);
    EXPECT_TRUE(load(p, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Records(), 2);
  }
  // A discount larger than its sale holds the sale with it; the day's other receipt is summed.
  cCSVPARAM held;
  held.file = t.Root() / "held.csv";
  WriteWholeFile(held.file, head +
                                "099999999;2024-01-03;5;11.1;10.00;2.40;12.40;\n"
                                "099999999;2024-01-03;5;11.1;-20.00;-4.80;-24.80;\n"
                                "099999999;2024-01-03;6;11.1;20.00;4.80;24.80;\n");
  EXPECT_FALSE(load(held));
  EXPECT_EQ(summaryOf("2024-01-03", "totalGrossValue"), "24.80");
  EXPECT_NE(t.LogText().find("Η έκπτωση (αρνητική γραμμή 3) είναι μεγαλύτερη από την πώληση της γραμμής 2 στο πεδίο "
                             "12: η πώληση και η έκπτωση δεν καταχωρούνται"),
            std::string::npos)
      << t.LogText();
  // A discount whose sale is elsewhere (perhaps summed already) asks for a credit document.
  cCSVPARAM alone;
  alone.file = t.Root() / "alone.csv";
  WriteWholeFile(alone.file, head + "099999999;2024-01-04;7;11.1;-1.00;-0.24;-1.24;\n");
  EXPECT_FALSE(load(alone));
  EXPECT_NE(t.LogText().find("χωρίς πώληση με τον αριθμό του στο ίδιο αρχείο: θα καταχωρούνταν ως πώληση· μια έκπτωση "
                             "ή επιστροφή σε πώληση που έχει ήδη καταχωρηθεί γράφεται με δικό της πιστωτικό"),
            std::string::npos)
      << t.LogText();
  EXPECT_EQ(t.LogText().find("μειώνοντας"), std::string::npos) << t.LogText();
}

// A held file of a source without content keys, mended and saved again by a spreadsheet (amounts without
// their trailing zeros, the day first in its dates, other line ends), gives nothing twice: the receipts
// summed and the invoices stored before are known by what they say. A taken document written again with
// other amounts waits with its reason, never sent a second time.
TEST_F(CsvLoadTest, AHeldFileWithoutContentKeysMendedInASpreadsheetGivesNothingTwice) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  cCSVPARAM p;
  p.identification = 0;
  p.file = t.Root() / "day.csv";
  const auto load = [&] { return LoadAndSum(p); };
  const auto grossOfSummaries = [&] {
    return t.Scalar("SELECT SUM(CAST(P.PVALUE AS FLOAT)) FROM myprop P JOIN ostrel O ON O.RID=P.RID WHERE "
                    "P.PNAME='invoiceSummary/totalGrossValue' AND O.FHMKEY LIKE '3.%'");
  };
  WriteWholeFile(p.file,
                 "1;5;11;24;12;17;21;2\r\n"
                 "099999999;2024-01-02;1;11.1;100.00;24.00;124.00;\r\n"
                 "099999999;2024-01-02;2;11.1;10.00;2.40;12.40;\r\n"
                 "099999999;2024-01-02;3;11.1;50.00;12.00;65.00;\r\n"
                 "099999999;2024-01-02;4;1.1;100.00;24.00;124.00;123456783\r\n"
                 "099999999;2024-01-02;5;1.1;10.00;2.40;99.00;123456783\r\n");
  EXPECT_FALSE(load());
  EXPECT_EQ(Records(), 2);  // the summary of receipts 1 and 2, invoice 4
  EXPECT_EQ(grossOfSummaries(), "136.4");
  // Saved again as a spreadsheet saves it, the damaged lines mended; receipt 2, summed already, written
  // with other figures.
  std::string mended = "1;5;11;24;12;17;21;2\n"
                       "099999999;02/01/2024;1;11.1;100;24;124;\n"
                       "099999999;02/01/2024;2;11.1;9;2.16;11.16;\n"
                       "099999999;02/01/2024;3;11.1;50;12;62;\n"
                       "099999999;02/01/2024;4;1.1;100;24;124;123456783\n"
                       "099999999;02/01/2024;5;1.1;10;2.4;12.4;123456783\n";
  WriteWholeFile(p.file, mended);
  EXPECT_FALSE(load());
  EXPECT_EQ(Records(), 4);  // a further summary of receipt 3, invoice 5
  EXPECT_EQ(grossOfSummaries(), "198.4");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='4'"), 1);
  EXPECT_NE(t.LogText().find("Η απόδειξη λιανικής (ίδια ημερομηνία, τύπος, σειρά και αριθμός) έχει ήδη συμπεριληφθεί "
                             "από αυτό το αρχείο σε συγκεντρωτική με άλλα ποσά: δεν συμπεριλαμβάνεται ξανά"),
            std::string::npos)
      << t.LogText();
  // Receipt 2 as it was, invoice 4 with other figures: nothing new either.
  mended.replace(mended.find(";2;11.1;9;2.16;11.16;"), 21, ";2;11.1;10;2.4;12.4;");
  mended.replace(mended.find(";4;1.1;100;24;124;"), 18, ";4;1.1;90;21.6;111.6;");
  WriteWholeFile(p.file, mended);
  EXPECT_FALSE(load());
  EXPECT_EQ(Records(), 4);
  EXPECT_EQ(grossOfSummaries(), "198.4");
  EXPECT_NE(t.LogText().find("Το παραστατικό της γραμμής (ίδια ημερομηνία, τύπος, σειρά και αριθμός) έχει ήδη "
                             "καταχωρηθεί από αυτό το αρχείο με άλλα ποσά: η γραμμή δεν καταχωρείται ξανά· μια αλλαγή σε "
                             "καταχωρημένο παραστατικό στέλνεται με πιστωτικό παραστατικό (5.1, 11.4) ή νέο "
                             "παραστατικό, γραμμή 5"),
            std::string::npos)
      << t.LogText();
}

// A file half taken by an earlier version, which knew a taken line without a content key by the bytes of
// the line: the receipts it summed and the lines it stored are not taken again; a sale it summed at its full
// price before its discount row could be netted holds that row with a reason that asks for a credit.
TEST_F(CsvLoadTest, WhatAnEarlierVersionTookByTheBytesOfItsLinesIsNotTakenAgain) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  cCSVPARAM p;
  p.identification = 0;
  p.file = t.Root() / "before.csv";
  const std::string head = "1;5;11;24;12;17;21;2\n";
  const std::string sale = "099999999;2024-01-02;1;11.1;100.00;24.00;124.00;";
  const std::string invoice = "099999999;2024-01-02;4;1.1;100.00;24.00;124.00;123456783";
  const auto load = [&] { return LoadAndSum(p); };
  WriteWholeFile(p.file, head + sale + "\n" + invoice + "\n");
  ASSERT_TRUE(load()) << t.LogText();
  ASSERT_EQ(Records(), 2);
  // As the earlier version left them: the receipt listed by its file and bytes, the note of the bytes.
  const auto hex = [](const std::string& text) {
    std::uint8_t digest[SHA1HashSize];
    makeSHA1(text.data(), static_cast<long long>(text.size()), digest);
    return BytesToHex(digest, SHA1HashSize);
  };
  const std::string absolute = std::filesystem::absolute(p.file).lexically_normal().string();
  t.Exec("UPDATE mylianiki SET FHMDETAIL='C" + hex(absolute + "|" + hex(sale) + "#0") + "'");
  for (const auto& f : std::filesystem::directory_iterator(t.Root() / "csvtaken")) {
    std::istringstream in(ReadWholeFile(f.path().string()));
    std::string kept, line;
    while (std::getline(in, line))
      if (line.find(" c") == std::string::npos && line.rfind("c", 0) != 0) kept += line + "\n";
    kept += hex(invoice) + "#0\n";
    WriteWholeFile(f.path().string(), kept);
  }
  WriteWholeFile(p.file, head + sale + "\n" + invoice + "\n" + "099999999;2024-01-02;2;11.1;10.00;2.40;12.40;\n" +
                             "099999999;2024-01-02;1;11.1;-10.00;-2.40;-12.40;\n");
  EXPECT_FALSE(load());
  EXPECT_EQ(Records(), 3);  // receipt 2 in a further summary; the invoice once
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='4'"), 1);
  EXPECT_NE(t.LogText().find("Η πώληση της γραμμής 2 έχει ήδη καταχωρηθεί χωρίς την έκπτωσή της: η έκπτωση στέλνεται "
                             "με δικό της πιστωτικό παραστατικό (11.4 ή 5.1) και η γραμμή της αφαιρείται από το "
                             "αρχείο, γραμμή 5"),
            std::string::npos)
      << t.LogText();
}

TEST_F(CsvLoadTest, ProgressReachesTheWindow) {
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create("CsvProgressTest"));
  std::vector<std::string> texts;
  window.SetHandler([&](const platform::WindowMessage& m) {
    if (m.message == platform::WM_APP + 1) texts.push_back(m.text);
    return int64_t{0};
  });
  cCSVPARAM p;
  p.file = kFixtures + "invoices_utf8_header.csv";
  std::thread loader([&] {
    cSQLITE3 db("test", t.Connection(), true);  // a connection is never shared between threads
    cSENDFILEOSTREL ctx(&db, 0, 2);
    const platform::WindowHandle handle = window.Handle();
    LoadCSVfile(ctx, p, &handle);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (texts.size() < 4 && std::chrono::steady_clock::now() < deadline) window.ProcessMessages(100);
  loader.join();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "LoadCSVfile: Αρχείο " + p.file + ", γραμμή 1");
  EXPECT_EQ(texts.back(), "LoadCSVfile: Αρχείο " + p.file + ", γραμμή 4");
}

}  // namespace

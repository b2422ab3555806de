/*
 * Checks the device-file naming rules first, on plain strings, then the moves to the Done folder
 * and the reading of archives, on real files below a temporary root. The file tests share a
 * fixture that owns that root, builds the data folder and Done paths from it and gives access to
 * the log text. A test lays out files, calls the function and then looks at three things: what it
 * returned, which files lie where, and what the log says. The log wording is part of what is
 * checked, so changing a message breaks tests here.
 */
#include "records/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/import_thread.h"
#include "tests/support/intake_db.h"
#include "tests/support/temp_root.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The name divides into 11 characters of serial, 6 of date, 4 of Z number and 4 of document
// number, 25 in all, and then "_e.txt", which makes 31. One digit too few or too many moves the
// underscore off the 26th place, so both lengths must be refused. The last case has the right
// length but an "x" where the underscore belongs.
TEST(DataFolderNames, EjournalFileNames) {
  struct Case {
    std::string name;
    bool ejournal;
  } cases[] = {
      {"QBX1000000024050200010001_e.txt", true},
      {"QBX1000000024050200010001_E.TXT", true},
      {"QBX1000000024050200010001_a.txt", false},
      {"QBX100000002405020001001_e.txt", false},    // 30 characters
      {"QBX10000000240502000100011_e.txt", false},  // 32 characters
      {"QBX1000000024050200010001xe.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEjournalName(c.name), c.ejournal) << c.name;
}

// The start date itself is still wanted: 240502 against 240502 is not "before", while 240501 is.
// Both sides are six digits with the year first, so comparing them as text gives the order of the
// days, and 240503 comes after 000101.
TEST(DataFolderNames, DatesAgainstTheStartDate) {
  EXPECT_FALSE(DatedBefore("QBX1000000024050200010001_e.txt", "240502"));
  EXPECT_TRUE(DatedBefore("QBX1000000024050100010001_e.txt", "240502"));
  EXPECT_FALSE(DatedBefore("QBX1000000024050300010001_e.txt", "000101"));
}

// The name test looks only at the shape, two parts around one "-", so "word-word" passes. Whether
// the parts are a real month matters only to the due test.
TEST(DataFolderNames, MonthFolders) {
  EXPECT_TRUE(IsMonthFolderName("2024-05"));
  EXPECT_TRUE(IsMonthFolderName("word-word"));
  EXPECT_FALSE(IsMonthFolderName("2024"));
  EXPECT_FALSE(IsMonthFolderName("2024-05-01"));

  const auto on = [](int y, unsigned m, unsigned d) { return sys_days{year{y} / m / d}; };
  // The pairs stand on both sides of the limit: 2024-05 is not due on 7 June and is due on 8 June.
  // December checks that the next month falls in the next year, so 2024-12 waits for 8 January
  // 2025. A day before the month itself is not due either, but a name that is no month is due even
  // in the year 2000.
  struct Case {
    std::string name;
    sys_days today;
    bool due;
  } cases[] = {
      {"2024-05", on(2024, 6, 7), false},
      {"2024-05", on(2024, 6, 8), true},
      {"2024-12", on(2025, 1, 7), false},
      {"2024-12", on(2025, 1, 8), true},
      {"2024-5", on(2024, 6, 8), true},
      {"2024-05", on(2023, 1, 1), false},
      {"ab-cd", on(2000, 1, 1), true},  // not a month: due
      {"2024-12-01", on(2025, 1, 8), true},
  };
  for (const Case& c : cases) EXPECT_EQ(MonthFolderDue(c.name, c.today), c.due) << c.name;
}

// The name is cut by position: QBX10000000, 240502, 0012 and 0034. The numbers lose their leading
// zeros when read (12 and 34) and get them back when a name or folder is built. The key is the
// file name without its date, and the folder comes out the same whether or not the data path ends
// in "/".
TEST(EjournalFileReference, FromNameAndBack) {
  const cEFILE f = cEFILE::FromName("QBX1000000024050200120034_e.txt");
  EXPECT_EQ(f.kind, cEFILE::kFolderFile);
  EXPECT_EQ(f.serial, "QBX10000000");
  EXPECT_EQ(f.date, 240502);
  EXPECT_EQ(f.z, 12);
  EXPECT_EQ(f.daily, 34);
  EXPECT_EQ(f.FileName(), "QBX1000000024050200120034_e.txt");
  EXPECT_EQ(f.FileKey(), "QBX1000000000120034_e.txt");
  EXPECT_EQ(f.Folder("/data", "/work"), "/data/QBX10000000/0012/");
  EXPECT_EQ(f.Folder("/data/", "/work"), "/data/QBX10000000/0012/");

  // The kind alone decides the folder: the same document taken from an archive lies directly in
  // the working folder, with no serial or Z folder below it. A kind that is neither of the two
  // gives an empty folder instead of a guessed one.
  cEFILE z = f;
  z.kind = cEFILE::kZipEntry;
  EXPECT_EQ(z.Folder("/data", "/work"), "/work/");
  cEFILE odd = f;
  odd.kind = 7;
  EXPECT_EQ(odd.Folder("/data", "/work"), "");

  // Numbers are the values of their leading digits; a date read back is padded again.
  const cEFILE g = cEFILE::FromName("ABC1234567800050200x10002_e.txt");
  // The date part 000502 is read as 502 and is padded to six digits again. The Z part "00x1" stops
  // at the "x" and gives 0, so the name built from these values has Z 0000 and is not the name
  // that was read: the way back is exact only for names made of proper digits.
  EXPECT_EQ(g.date, 502);
  EXPECT_EQ(g.z, 0);
  EXPECT_EQ(g.daily, 2);
  EXPECT_EQ(g.FileName(), "ABC1234567800050200000002_e.txt");
}

// Gives the file tests a data folder and its Done folder below a root that belongs to the test.
// Paths passed to Touch and Exists are relative to the data folder, so a file in Done is written
// as "Done/...".
class DataFolderMoves : public ::testing::Test {
 protected:
  IntakeDb dbRoot;  // a root with the daily log in it
  // Built from dbRoot, and done is built from data. Members are initialised in the order they are
  // declared, so these three must keep their order.
  std::string data = dbRoot.Root() / "data";
  std::string done = data + "/Done";

  // Creates the folders above the file as needed and returns the full path, in the form the move
  // functions take. The default text is not empty because an empty closing file is treated
  // differently from a filled one.
  std::string Touch(const std::string& relative, const std::string& text = "x") {
    const std::string path = data + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteWholeFile(path, text);
    return path;
  }
  bool Exists(const std::string& relative) const { return fs::exists(data + "/" + relative); }
};

// The files of a document share the start "QBX1000000024050200010001_". The next document differs
// in its last digit, and the closing file has its underscore after the Z number, so neither
// matches and both stay. An older copy already in Done is replaced, which the text "new" proves.
TEST_F(DataFolderMoves, DocumentFilesMoveTogetherAndNothingElse) {
  const std::string e = Touch("QBX10000000/0001/QBX1000000024050200010001_e.txt", "new");
  Touch("QBX10000000/0001/QBX1000000024050200010001_a.txt");
  Touch("QBX10000000/0001/QBX1000000024050200010002_e.txt");
  Touch("QBX10000000/0001/QBX100000002405020001_c.txt");
  Touch("Done/QBX10000000/0001/QBX1000000024050200010001_e.txt", "old");

  EXPECT_TRUE(MoveDocumentToDone(done, data, e));
  EXPECT_FALSE(Exists("QBX10000000/0001/QBX1000000024050200010001_e.txt"));
  EXPECT_FALSE(Exists("QBX10000000/0001/QBX1000000024050200010001_a.txt"));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010002_e.txt"));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX100000002405020001_c.txt"));
  EXPECT_EQ(ReadWholeFile(done + "/QBX10000000/0001/QBX1000000024050200010001_e.txt"), "new");
  EXPECT_TRUE(Exists("Done/QBX10000000/0001/QBX1000000024050200010001_a.txt"));
}

// Many documents of one Z folder leave through one listing of it: each takes exactly its own files
// (whatever their case), and a file that came after the listing is not taken for another document.
TEST_F(DataFolderMoves, DocumentsOfOneFolderLeaveThroughOneListing) {
  cFOLDERFILES listing;
  std::vector<std::string> e;
  for (const char* daily : {"0001", "0010", "0100"}) {
    e.push_back(Touch(std::string("QBX10000000/0001/QBX100000002405020001") + daily + "_e.txt"));
    Touch(std::string("QBX10000000/0001/QBX100000002405020001") + daily + "_a.txt");
  }
  // This name has one digit more, so without regard to case it begins with the same 25 characters
  // as the first document. Only the underscore that belongs to the prefix keeps the first move
  // from taking it.
  Touch("QBX10000000/0001/qbx10000000240502000100010_B.TXT");  // another document's, in lower case
  Touch("QBX10000000/0001/QBX1000000024050200010001_B.TXT");
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[0], &listing));
  // Its name fits the second document, but the folder was listed during the first move and is not
  // listed again, so the file is unknown to the listing and stays behind.
  Touch("QBX10000000/0001/QBX1000000024050200010010_late.txt");
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[1], &listing));
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[2], &listing));
  for (const char* daily : {"0001", "0010", "0100"})
    for (const char* suffix : {"_e.txt", "_a.txt"})
      EXPECT_TRUE(Exists(std::string("Done/QBX10000000/0001/QBX100000002405020001") + daily + suffix)) << daily;
  EXPECT_TRUE(Exists("Done/QBX10000000/0001/QBX1000000024050200010001_B.TXT"));
  EXPECT_TRUE(Exists("QBX10000000/0001/qbx10000000240502000100010_B.TXT"));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010010_late.txt"));
}

// A document's file is found in its folder's listing whatever the case of its name, its own spelling
// first; a name the folder does not list, or a folder that is not there, gives nothing.
TEST_F(DataFolderMoves, ListingFindsANameInAnyCase) {
  const std::string folder = data + "/QBX10000000/0001";
  Touch("QBX10000000/0001/QBX1000000024050200010001_E.TXT");
  Touch("QBX10000000/0001/QBX1000000024050200010002_e.txt");
  Touch("QBX10000000/0001/qbx1000000024050200010002_e.txt");
  Touch("QBX10000000/0001/QBX1000000024050200010003_e.txt.bak");
  cFOLDERFILES listing;
  const struct {
    std::string folder;
    std::string name;
    std::string listed;
  } cases[] = {
      {folder, "QBX1000000024050200010001_e.txt", "QBX1000000024050200010001_E.TXT"},
      {folder, "QBX1000000024050200010002_e.txt", "QBX1000000024050200010002_e.txt"},
      {folder, "qbx1000000024050200010002_e.txt", "qbx1000000024050200010002_e.txt"},
      {folder, "QBX1000000024050200010003_e.txt", ""},
      {folder, "QBX1000000024050200010004_e.txt", ""},
      {data + "/QBX10000000/0002", "QBX1000000024050200020001_e.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(listing.Listed(c.folder, c.name), c.listed) << c.name;
}

// A Done folder is looked at once per round of moves: one removed meanwhile is made again on the next
// round, and a move that finds it gone fails with the files left where they were.
TEST_F(DataFolderMoves, DoneFolderRemovedBetweenRoundsIsMadeAgain) {
  cFOLDERFILES listing;
  std::vector<std::string> e;
  for (const char* daily : {"0001", "0002", "0003"})
    e.push_back(Touch(std::string("QBX10000000/0001/QBX100000002405020001") + daily + "_e.txt"));
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[0], &listing));
  fs::remove_all(done);
  EXPECT_FALSE(MoveDocumentToDone(done, data, e[1], &listing));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010002_e.txt"));
  listing.LookAgain();
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[1], &listing));
  EXPECT_TRUE(MoveDocumentToDone(done, data, e[2], &listing));
  // Document 0001 is not looked for, because it was in Done when the folder was removed.
  for (const char* daily : {"0002", "0003"})
    EXPECT_TRUE(Exists(std::string("Done/QBX10000000/0001/QBX100000002405020001") + daily + "_e.txt")) << daily;
}

// The root passed is the month folder, not the data folder. Only the part of the path below the
// root is repeated in Done, so "2024-05" drops out and the file lands in the same place as one
// from the plain layout.
TEST_F(DataFolderMoves, MonthFolderDocumentsLandUnderTheirDeviceFolders) {
  const std::string month = data + "/2024-05";
  const std::string e = Touch("2024-05/QBX10000000/0003/QBX1000000024050900030001_e.txt");
  EXPECT_TRUE(MoveDocumentToDone(done, month, e));
  EXPECT_TRUE(Exists("Done/QBX10000000/0003/QBX1000000024050900030001_e.txt"));
  EXPECT_FALSE(Exists("2024-05/QBX10000000/0003/QBX1000000024050900030001_e.txt"));
}

// The call reports success although it does nothing, and it must not leave an empty Done folder
// behind.
TEST_F(DataFolderMoves, OnlyEjournalFilesStartAMove) {
  const std::string a = Touch("QBX10000000/0001/QBX1000000024050200010001_a.txt");
  EXPECT_TRUE(MoveDocumentToDone(done, data, a));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010001_a.txt"));
  EXPECT_FALSE(fs::exists(done));
}

// The line is searched up to "error " only, since the number after it depends on the system. The
// source must still be there, so that a later run can try again.
TEST_F(DataFolderMoves, FailedMoveIsLoggedAndReported) {
  const std::string e = Touch("QBX10000000/0001/QBX1000000024050200010001_e.txt");
  // A folder in the way of the target file makes the move fail.
  fs::create_directories(done + "/QBX10000000/0001/QBX1000000024050200010001_e.txt/x");
  EXPECT_FALSE(MoveDocumentToDone(done, data, e));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010001_e.txt"));
  EXPECT_NE(dbRoot.LogText().find("Move " + e + " error "), std::string::npos) << dbRoot.LogText();
}

// The group is formed from the "_c.txt" file: its companions follow in any case and keep their own
// spelling, here "_S.TXT". A "_d.txt" of another Z with no closing file beside it stays, and so
// does the e-journal file.
TEST_F(DataFolderMoves, ClosingFilesGoWithTheirCompanions) {
  Touch("QBX10000000/0001/QBX100000002405020001_c.txt");
  Touch("QBX10000000/0001/QBX100000002405020001_d.txt");
  Touch("QBX10000000/0001/QBX100000002405020001_S.TXT");
  Touch("QBX10000000/0001/QBX100000002405030002_d.txt");  // no closing file beside it
  Touch("QBX10000000/0001/QBX1000000024050200010001_e.txt");

  MoveZClosingFiles(data, done, "QBX10000000/0001");
  EXPECT_TRUE(Exists("Done/QBX10000000/0001/QBX100000002405020001_c.txt"));
  EXPECT_TRUE(Exists("Done/QBX10000000/0001/QBX100000002405020001_d.txt"));
  EXPECT_TRUE(Exists("Done/QBX10000000/0001/QBX100000002405020001_S.TXT"));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX100000002405030002_d.txt"));
  EXPECT_TRUE(Exists("QBX10000000/0001/QBX1000000024050200010001_e.txt"));
}

// A closing file or companion left empty stays with the whole group, and the log says so once a day.
TEST_F(DataFolderMoves, EmptyClosingFilesStayWithALineOnce) {
  // Each of the three files takes its turn at being empty, and one empty file is enough to hold
  // back all three. The message begins with the path of the "_c.txt" file even when a companion is
  // the empty one.
  for (const char* empty : {"_c.txt", "_d.txt", "_s.txt"}) {
    SCOPED_TRACE(empty);
    fs::remove_all(data);
    const std::string stem = "QBX10000000/0001/QBX100000002405020001";
    for (const char* suffix : {"_c.txt", "_d.txt", "_s.txt"})
      Touch(stem + suffix, std::string(suffix) == empty ? "" : "x");
    // The second pass meets the same unchanged files and must add no second line, which the count
    // of 1 checks below.
    for (int pass = 0; pass < 2; ++pass) MoveZClosingFiles(data, done, "QBX10000000/0001");
    for (const char* suffix : {"_c.txt", "_d.txt", "_s.txt"}) {
      EXPECT_TRUE(Exists(stem + suffix)) << suffix;
      EXPECT_FALSE(Exists("Done/" + stem + suffix)) << suffix;
    }
    const std::string log = dbRoot.LogText();
    EXPECT_EQ(Occurrences(log, "Closing file " + data + "/" + stem + "_c.txt stays in its Z folder: " +
                                   "QBX100000002405020001" + empty + " empty (0 bytes)"),
              1)
        << log;
  }
}

// The second call passes the data path with a "/" at its end, which must not show up doubled in
// the result.
TEST_F(DataFolderMoves, DoneFolderKeepsTheSpellingOnDisk) {
  EXPECT_EQ(DoneFolderOf(data), data + "/Done");
  fs::create_directories(data + "/DONE");
  EXPECT_EQ(DoneFolderOf(data + "/"), data + "/DONE");
}

// Leaving an entry out does not by itself make the read incomplete: files of other types, entries
// dated 240501 and the folder entry are passed over without a log line. The empty entry is
// harmless only because its date is before the start date. The names come back in archive order
// and in their own spelling.
TEST_F(DataFolderMoves, ArchiveGivesItsDueEjournalEntries) {
  fs::create_directories(data);
  const std::string zip = data + "/QBX100000000001.zip";
  WriteZip(zip, {{"QBX1000000024050200010001_e.txt", "one"},
                 {"QBX1000000024050200010001_a.txt", "printed"},
                 {"QBX1000000024050100010002_e.txt", "too old"},
                 {"QBX1000000024050200010003_E.TXT", "three"},
                 {"QBX100000002405020001_c.txt", "closing"},
                 {"QBX1000000024050100010005_e.txt", ""},  // too old to count, empty or not
                 {"0001/", ""}});                          // a folder entry without folder attributes
  const std::string work = dbRoot.Root() / "work";
  const cARCHIVEREAD read = ExtractEjournalEntries(zip, work, "240502", "test");
  EXPECT_EQ(read.outcome, cARCHIVEREAD::Read);
  EXPECT_TRUE(read.complete);
  EXPECT_EQ(read.names, (std::vector<std::string>{"QBX1000000024050200010001_e.txt",
                                                   "QBX1000000024050200010003_E.TXT"}));
  EXPECT_EQ(ReadWholeFile(work + "/QBX1000000024050200010001_e.txt"), "one");
  EXPECT_FALSE(fs::exists(work + "/QBX1000000024050200010001_a.txt"));
  EXPECT_EQ(dbRoot.LogText().find("Archive"), std::string::npos) << dbRoot.LogText();
}

// An entry of the device that is empty, whose name was damaged, that is no file of the device, or that
// leads out of its folder, would be a document lost without a word: the archive is incomplete (so it
// stays) and the log names archive and entry. Entries below the archive's own Z folder, written with
// either separator, are read under their file names.
TEST_F(DataFolderMoves, DamagedEntriesLeaveTheArchiveIncomplete) {
  const std::string doc4 = "QBX1000000024050200010004_e.txt";
  // A case with an empty reason expects the entry to be read, under the name in extracted;
  // otherwise the reason must appear in the log. The bytes are the entry's content and often
  // double as a note on the case, but they must be truly empty where the emptiness is tested.
  // Where a digit follows an \x escape, the literal is split, because the escape would otherwise
  // swallow the digit.
  struct Case {
    std::string entry;
    std::string bytes;
    std::string why;        // empty: read
    std::string extracted;  // the name it is read under
  } cases[] = {
      {"QBX1000000024050200010004_e.txt", "", "empty e-journal file", ""},
      {"QBX1000000024050200010004_E.TXT", "", "empty e-journal file", ""},
      {"QBX1000000024050200010004_e.tx\xE2\x89\xA4", "damaged name", "no name of a device file", ""},
      {"QBX1000000024050200010004_e.txX", "damaged name", "no name of a device file", ""},
      {"QBX10000000240502000100\x01_e.tx", "damaged name", "no name of a device file", ""},
      {"QBY1000000024050200010004_e.txt", "an e-journal name of another serial: read as ever", "",
       "QBY1000000024050200010004_e.txt"},
      {"QBX1000000024050200010004#e.txt", "damaged name", "no name of a device file", ""},
      // one damaged digit would read as document 1, already extracted
      {"QBX100000002405020001000s_e.txt", "document 4", "no name of a device file", ""},
      {"QBX100000002405020001000\xF3_e.txt", "document 4", "no name of a device file", ""},
      {"QBX1000000024050200010\xF3" "04_e.txt", "document 4", "no name of a device file", ""},
      {"readme.txt", "not the device's", "no name of a device file", ""},
      {"QBX1000000024050200010001_e.txt", "document 1 again", "a second entry of the same file; not extracted", ""},
      {"0001/" + doc4, "in its Z folder", "", doc4},
      {"0001\\" + doc4, "in its Z folder, Windows separator", "", doc4},
      {"QBX10000000/0001/" + doc4, "in its device and Z folders", "", doc4},
      {"/" + doc4, "from the root", "", doc4},
      {"./0001/" + doc4, "in its Z folder", "", doc4},
      {"0002/" + doc4, "in another Z folder", "it lies in the archive's folder \"0002\", not in its Z folder 0001", ""},
      {"sub/QBX1000000024050200015_e.txt", "in a folder", "it lies in the archive's folder \"sub\"", ""},
      {"../" + doc4, "above the folder", "its name leads out of its folder (\"..\"); not extracted", ""},
      {"0001/../../" + doc4, "above the folder", "its name leads out of its folder (\"..\"); not extracted", ""},
      {"..\\" + doc4, "above the folder", "its name leads out of its folder (\"..\"); not extracted", ""},
      {"C:" + doc4, "on a drive", "its name begins with a drive; not extracted", ""},
      {"C:\\0001\\" + doc4, "on a drive", "its name begins with a drive; not extracted", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The number gives each case its own archive path. The log grows over all the cases, so
    // without it a search could find the line of an earlier case.
    const std::string folder = data + "/" + std::to_string(++n);
    const std::string zip = folder + "/QBX100000000001.zip";
    // The working folder lies directly below the root, so an entry "../" plus a name would land in
    // the root if it were followed. That is the place looked at further down.
    const std::string work = dbRoot.Root() / ("work" + std::to_string(n));
    fs::create_directories(folder);
    // The good entry comes first in each archive: it must be extracted and keep its text "one"
    // whatever follows, also when the second entry bears the same name with other content.
    WriteZip(zip, {{"QBX1000000024050200010001_e.txt", "one"}, {c.entry, c.bytes}});
    const cARCHIVEREAD read = ExtractEjournalEntries(zip, work, "000101", "test");
    EXPECT_EQ(read.complete, c.why.empty());
    std::vector<std::string> names = {"QBX1000000024050200010001_e.txt"};
    if (!c.extracted.empty()) names.push_back(c.extracted);
    EXPECT_EQ(read.names, names);
    EXPECT_EQ(ReadWholeFile(work + "/QBX1000000024050200010001_e.txt"), "one");
    if (!c.extracted.empty()) {
      EXPECT_EQ(ReadWholeFile(work + "/" + c.extracted), c.bytes);
    }
    // Nothing lands outside the working folder.
    EXPECT_FALSE(fs::exists(dbRoot.Root() / doc4));
    // The folder of the archive itself is looked at too, since it is another place where an entry
    // could end up by mistake.
    EXPECT_FALSE(fs::exists(folder + "/" + doc4));
    const std::string line = "test: Archive " + zip + ", entry ";
    const auto at = dbRoot.LogText().find(line);
    if (c.why.empty()) {
      EXPECT_EQ(at, std::string::npos) << dbRoot.LogText();
      continue;
    }
    // The test ends here if the line is missing, because the search for the reason starts at the
    // position found.
    ASSERT_NE(at, std::string::npos) << dbRoot.LogText();
    EXPECT_NE(dbRoot.LogText().find(": " + c.why, at), std::string::npos) << dbRoot.LogText();
  }
}

// An archive that cannot be opened is told apart from one that was read and had nothing due: the
// outcome is NotOpened and complete stays false, though no single entry was found damaged. The log
// line begins with the origin the caller passed.
TEST_F(DataFolderMoves, ArchiveThatDoesNotOpen) {
  const std::string zip = Touch("QBX100000000002.zip", "not an archive");
  const cARCHIVEREAD read = ExtractEjournalEntries(zip, dbRoot.Root() / "work", "000101", "origin");
  EXPECT_EQ(read.outcome, cARCHIVEREAD::NotOpened);
  EXPECT_TRUE(read.names.empty());
  EXPECT_FALSE(read.complete);
  EXPECT_NE(dbRoot.LogText().find("origin: Could not open " + zip), std::string::npos);
}

}  // namespace

/*
 * Exercises the linking of cancelling documents to their sales, and the cancellation records made
 * from those links, against a records database and device files in a temporary folder. The fixture
 * takes three documents in through the e-journal intake and stores their tax-centre lines; the
 * tests then change a file, a row or a setting, run the check and read XFLAG back. A hook collects
 * message boxes in a shared list, so the texts shown to the user can be compared. Global settings
 * are changed in place and have to be restored after each test. Two tests work without the
 * fixture: one repeats the main path on a server database, the other feeds texts straight to the
 * number reader.
 */
#include "records/device_cancel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/settings.h"
#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "records/intake_context.h"
#include "tests/support/intake_db.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCancelAfm = "099999999";
constexpr const char* kSerial = "QBX10000000";
// The serial and Z folders below a source folder, laid out the way GetCancelationData builds its
// search path.
const std::string kDir = "/QBX10000000/0001/";
// A stem is 11 characters of serial, then 240507 as the date, 0001 as the Z and 0017 as the
// document number. The cancelling document below differs only in its number, 0019.
const std::string kSaleStem = "QBX1000000024050700010017";
const std::string kCancelStem = "QBX1000000024050700010019";

// Shared by all tests in the program, so each user has to clear it before relying on its contents.
std::vector<std::string> gCancelBoxes;
// Keeps just the text of a box; the other arguments are dropped.
int RecordCancelBox(void*, const std::string& text, const std::string&, unsigned) {
  gCancelBoxes.push_back(text);
  return 1;
}

// The committed device folder taken in through the e-journal intake, with the tax-centre rows of its
// documents, as the tax-centre import leaves them.
class DeviceCancelTest : public ::testing::Test {
 public:
  // The order matters: globals are saved before they are changed, and the table, the company and
  // the profile rows exist before the first document is taken in.
  void SetUp() override {
    gCancelBoxes.clear();
    SetMsgBoxHook(RecordCancelBox);
    savedSources = MyGlobal.ImportSources;
    savedAuto = MyGlobal.AutoProcessCan;
    savedSaveDir = Env().ClientSaveDir;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    // Model 3 makes the check read the tax-centre table. Tests for device folders or the spooler
    // switch the model themselves.
    MyGlobal.ImportSources[0].EafdssImportModel = 3;
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    folder = t.Root() / "spool";
    // The tests rename, overwrite and delete these files, so they work on a copy and leave the
    // committed data as it is.
    fs::copy(std::string(QB_TESTDATA_DIR) + "/ejournal", folder, fs::copy_options::recursive);
    // For models 0 and 3 CancelTextFolders returns exactly this folder.
    Env().ClientSaveDir = folder;
    t.Exec("CREATE TABLE abmaiex (S11 NVARCHAR(20), YYMMDD NVARCHAR(6), Z4 INTEGER, DAILY INTEGER, ETXT "
           "NVARCHAR(max), OSTRELREAD INTEGER)");
    // Company 3 is the AGENTID that the tests expect on records and pass to AddSale.
    t.AddAgent(3, kCancelAfm, 1, 0, 0, 0, kSerial);
    // One pair of profile rows for each document type in the fixture; the receipt type 173 maps to
    // 11.1, the other two to 1.1.
    for (const char* type : {"161", "173", "215"}) {
      t.AddProfileRow(1, std::string("PROC") + type, "1");
      t.AddProfileRow(1, std::string("MYDOCID") + type, std::string(type) == "173" ? "11.1" : "1.1");
    }
    sale = Take(kSaleStem);
    receipt = Take("QBX1000000024050700010018");
    cancel = Take(kCancelStem);
    // Without these two records no test below would mean anything, so a failed intake stops the
    // test here.
    ASSERT_GT(sale, 0);
    ASSERT_GT(cancel, 0);
  }
  // GoogleTest calls this even when SetUp stopped at a failed assertion, so the changed globals do
  // not leak into later tests.
  void TearDown() override {
    MyGlobal.ImportSources = savedSources;
    MyGlobal.AutoProcessCan = savedAuto;
    Env().ClientSaveDir = savedSaveDir;
    SetMsgBoxHook(nullptr);
  }

  // Takes in one fixture document and adds its tax-centre row; its RID.
  int Take(const std::string& stem) {
    // Each document gets its own intake context, whose RID is read back after the intake.
    cSENDFILEOSTREL ctx(&t.Db(), 0, 3);
    int devices = 0, found = 0, added = 0;
    EXPECT_TRUE(ctx.prepare(devices));
    const std::string path = folder + kDir + stem + "_e.txt";
    EXPECT_TRUE(ctx.sendEtxt(folder, path, found, added, false));
    // The table holds the same line as the device's _e.txt file, converted to UTF-8.
    AddTaxCentreRow(stem, CodePageToUtf8(ReadWholeFile(path), 1253));
    return ctx.RID;
  }
  // Cuts the stem into the table's key columns. For the cancelling document these are QBX10000000,
  // 240507, 1 and 19; std::stoi drops the leading zeros, which matches the casts to INT in the
  // check's join.
  void AddTaxCentreRow(const std::string& stem, const std::string& eline) {
    cSQLITE3 db("test", t.Connection(), true);
    db.prepare("INSERT INTO abmaiex (S11, YYMMDD, Z4, DAILY, ETXT) VALUES (:S, :D, :Z, :N, :E)");
    db.bind(":S", stem.substr(0, 11));
    db.bind(":D", stem.substr(11, 6));
    db.bind(":Z", std::stoi(stem.substr(17, 4)));
    db.bind(":N", std::stoi(stem.substr(21, 4)));
    db.bind(":E", eline);
    db.stepDo();
  }
  // An empty string stands both for a NULL flag and for a record that is gone; tests that care
  // about the difference also count the records.
  std::string XFlag(int rid) { return t.Scalar("SELECT XFLAG FROM ostrel WHERE RID=" + std::to_string(rid)); }
  void WritePrinted(const std::string& utf8) {
    // Written in code page 1253 because the check decodes printed texts from it. This replaces the
    // cancelling document's text in the temporary copy.
    WriteWholeFile(folder + kDir + kCancelStem + "_a.txt", Utf8ToCodePage(utf8, 1253));
  }
  // A further own record of the company with a series and number.
  int AddSale(int agentId, int recType, const std::string& series, const std::string& aa, int ownOther = 1) {
    // The counter lives across calls, so the keys K101, K102 and so on do not repeat. They are too
    // short to be picked up as device documents until a test gives the record a longer key.
    static int n = 100;
    t.Exec("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY) VALUES (" + std::to_string(agentId) + ", " +
           std::to_string(recType) + ", " + std::to_string(ownOther) + ", 'K" + std::to_string(++n) + "')");
    // Nothing else inserts in between, so the highest RID is the record just added.
    const int rid = std::stoi(t.Scalar("SELECT MAX(RID) FROM ostrel"));
    t.Exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(rid) + ", 'invoiceHeader/series', '" +
           series + "'), (" + std::to_string(rid) + ", 'invoiceHeader/aa', '" + aa + "')");
    return rid;
  }
  // Opens a fresh connection object for each check, as a separate run would. Without a list the
  // callback is left out, which also covers the default null progress.
  void Check(std::vector<std::string>* progress = nullptr) {
    cSQLITE3 db("test", t.Connection(), true);
    if (progress)
      CheckCancelations(db, [&](const std::string& p) { progress->push_back(p); });
    else
      CheckCancelations(db);
  }

  // Holds the temporary root and the records database that the helpers above work on.
  IntakeDb t;
  std::string folder;
  std::vector<MYIMPORTSRC> savedSources;
  int savedAuto = 0;
  std::string savedSaveDir;
  int sale = 0, receipt = 0, cancel = 0;
};

// Follows one document the whole way: link, refusal while the sale has no mark, cancellation, and
// refusal of a second one.
TEST_F(DeviceCancelTest, CancellingDocumentIsLinkedToItsSaleAndCancelledOnce) {
  std::vector<std::string> progress;
  Check(&progress);
  // The printed text names number 17, which is the sale's number in the same series.
  EXPECT_EQ(XFlag(cancel), std::to_string(sale));
  EXPECT_EQ(XFlag(sale), "");
  // There is a single candidate, so one report of the full share is all that comes.
  EXPECT_EQ(progress, std::vector<std::string>{"100.00%"});

  cSQLITE3 db("test", t.Connection(), true);
  // The link exists but the sale has no mark yet, and the platform cancellation consists of
  // nothing but that mark.
  EXPECT_FALSE(CreateCancellation(db, cancel));
  ASSERT_EQ(gCancelBoxes.size(), 1u);
  EXPECT_EQ(gCancelBoxes[0], "Η εγγραφή " + std::to_string(cancel) + " δεν έχει πάρει MARK, δεν μπορεί να γίνει ακύρωση!");

  t.Exec("UPDATE ostrel SET MARK='400001234567890' WHERE RID=" + std::to_string(sale));
  ASSERT_TRUE(CreateCancellation(db, cancel));
  // Company and ownership, the key built from the mark, the mark as content, and the sale's
  // submission date.
  EXPECT_EQ(t.Scalar("SELECT AGENTID || '|' || OWNOTHER || '|' || FHMKEY || '|' || XMLTOSEND || '|' || SUBMISSION "
                     "FROM ostrel WHERE RECTYPE=6"),
            "3|1|CAN.400001234567890|400001234567890|2024-05-07");
  EXPECT_NE(t.Scalar("SELECT CREDAYTIME FROM ostrel WHERE RECTYPE=6"), "");
  const std::string first = t.Scalar("SELECT RID FROM ostrel WHERE RECTYPE=6");

  // The second request finds the type 6 record with the same mark and names it instead of
  // inserting another.
  EXPECT_FALSE(CreateCancellation(db, cancel));
  EXPECT_EQ(gCancelBoxes.back(), "Ήδη υπάρχει η εγγραφή " + first + " στις 2024-05-07");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 1);

  // A linked document is not examined again.
  t.Exec("UPDATE ostrel SET XFLAG=NULL WHERE RID=" + std::to_string(sale));
  Check();
  // A flag above 0 is neither NULL nor kXFlagUnexamined, so the check does not select the record.
  EXPECT_EQ(XFlag(cancel), std::to_string(sale));
}

// Devices of one company number their documents alike: the sale of the cancelling document's own device
// is the one cancelled; without one of its device, a single sale of the company still is.
TEST_F(DeviceCancelTest, SaleOfTheSameDeviceIsTakenFirst) {
  const int otherDevice = AddSale(3, 1, "Α", "17");
  // The key starts with another serial, QBX10015838, so this sale shares company, series and
  // number but not the device.
  t.Exec("UPDATE ostrel SET FHMKEY='QBX1001583800010017_e.txt' WHERE RID=" + std::to_string(otherDevice));
  Check();
  EXPECT_EQ(XFlag(cancel), std::to_string(sale));

  t.Exec("DELETE FROM ostrel WHERE RID=" + std::to_string(sale));
  // The link has to be cleared, or the second check would not select the document at all.
  t.Exec("UPDATE ostrel SET XFLAG=NULL WHERE RID=" + std::to_string(cancel));
  Check();
  // Only the other device's sale is left, and being the single match in the company it is
  // accepted.
  EXPECT_EQ(XFlag(cancel), std::to_string(otherDevice));
}

// Each case spoils one thing the link depends on, either in the database or in the printed text,
// and expects the same marker. The loop repairs the damage after each case, so the cases do not
// build on one another.
TEST_F(DeviceCancelTest, SaleThatCannotBeTold) {
  struct Case {
    const char* name;
    std::function<void(DeviceCancelTest&)> setup;
  } cases[] = {
      {"number stored with a leading zero",
       [](DeviceCancelTest& f) { f.t.Exec("UPDATE myprop SET PVALUE='017' WHERE PNAME='invoiceHeader/aa' AND RID=" +
                                          std::to_string(f.sale)); }},
      {"two sales of the device with the number",
       [](DeviceCancelTest& f) {
         // The twin's key starts with the same serial, so both sales count as the device's own and
         // neither is preferred. The K in the key is what the cleanup below searches for.
         const int twin = f.AddSale(3, 1, "Α", "17");
         f.t.Exec("UPDATE ostrel SET FHMKEY='" + std::string(kSerial) + "K' WHERE RID=" + std::to_string(twin));
       }},
      {"sale of another company only",
       [](DeviceCancelTest& f) {
         // Number, series and device still agree; only the company differs, and that alone rules
         // the sale out.
         f.t.Exec("UPDATE ostrel SET AGENTID=4 WHERE RID=" + std::to_string(f.sale));
       }},
      {"sale of another record type only",
       [](DeviceCancelTest& f) { f.t.Exec("UPDATE ostrel SET RECTYPE=7 WHERE RID=" + std::to_string(f.sale)); }},
      {"received sale only",
       [](DeviceCancelTest& f) { f.t.Exec("UPDATE ostrel SET OWNOTHER=2 WHERE RID=" + std::to_string(f.sale)); }},
      {"cancelling document without a series",
       [](DeviceCancelTest& f) {
         // The series is read from the cancelling record, so without it the search for a sale
         // never starts.
         f.t.Exec("DELETE FROM myprop WHERE PNAME='invoiceHeader/series' AND RID=" + std::to_string(f.cancel));
       }},
      {"no marker line", [](DeviceCancelTest& f) { f.WritePrinted("   ΤΙΜ.ΠΩΛΗΣΗΣ\r\n    17\r\n"); }},
      {"label on the last line", [](DeviceCancelTest& f) { f.WritePrinted("ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\n   ΤΙΜ.ΠΩΛΗΣΗΣ"); }},
      {"line under the label too short",
       [](DeviceCancelTest& f) { f.WritePrinted("ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\n   ΤΙΜ.ΠΩΛΗΣΗΣ\r\n17\r\n"); }},
      {"empty line under the label",
       [](DeviceCancelTest& f) { f.WritePrinted("ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\n   ΤΙΜ.ΠΩΛΗΣΗΣ\r\n\r\n    17\r\n"); }},
      {"negative number",
       [](DeviceCancelTest& f) { f.WritePrinted("ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\n   ΤΙΜ.ΠΩΛΗΣΗΣ\r\n    -17\r\n"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DeviceCancelTest& f = *this;
    // Undoes the column changes of the previous case on all records. A NULL flag is enough to have
    // the document examined again, because model 3 accepts NULL as well as kXFlagUnexamined.
    t.Exec("UPDATE ostrel SET XFLAG=NULL, AGENTID=3, RECTYPE=1, OWNOTHER=1");
    t.Exec("UPDATE myprop SET PVALUE='17' WHERE PNAME='invoiceHeader/aa' AND RID=" + std::to_string(sale));
    k.setup(f);
    Check();
    EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagSaleNotFound));
    // Removes the twin sale; the keys of the fixture's own documents contain no K.
    t.Exec("DELETE FROM ostrel WHERE FHMKEY LIKE '%K%'");
    // Puts back the committed printed text after the cases that overwrote it.
    WritePrinted(CodePageToUtf8(ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/ejournal" + kDir + kCancelStem +
                                              "_a.txt"), 1253));
    // Only the case that deleted the series needs it back; a second row for the same property
    // would make the join return the record twice.
    if (t.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/series' AND RID=" + std::to_string(cancel)) == 0)
      t.Exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (" + std::to_string(cancel) +
             ", 'invoiceHeader/series', 'Α')");
  }
  // The markers never read as links: the record whose id equals a marker's absolute value is untouched.
  cSQLITE3 db("test", t.Connection(), true);
  // The flag is -2 at this point, and the join follows only values above 0, so the message reports
  // that no such record exists.
  EXPECT_FALSE(CreateCancellation(db, cancel));
  EXPECT_EQ(gCancelBoxes.back(), "Δεν υπάρχει η εγγραφή XFLAG=-2 για το RID=" + std::to_string(cancel) + ". προς ακύρωση!");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 0);
}

// A missing text costs one box and no more: the marker set by the first check keeps the second
// from looking again.
TEST_F(DeviceCancelTest, MissingPrintedTextIsShownAndNotExaminedAgain) {
  fs::remove(folder + kDir + kCancelStem + "_a.txt");
  Check();
  EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagSaleNotFound));
  ASSERT_EQ(gCancelBoxes.size(), 1u);
  // The box shows the search pattern, with a star in place of the date, which the record's key
  // does not contain.
  EXPECT_EQ(gCancelBoxes[0], "Could not find file " + folder + kDir + "QBX10000000*00010019_a.txt");
  Check();
  EXPECT_EQ(gCancelBoxes.size(), 1u);
}

// Only the ending changes case here, so this covers the comparison of file names rather than of
// folders.
TEST_F(DeviceCancelTest, PrintedTextInOtherLetterCaseIsFound) {
  fs::rename(folder + kDir + kCancelStem + "_a.txt", folder + kDir + kCancelStem + "_A.TXT");
  Check();
  EXPECT_EQ(XFlag(cancel), std::to_string(sale));
}

// Runs the three settings of AutoProcessCan on a tax-centre line without a recipient: leave alone,
// mark, delete. The deleting case has to come last, because nothing brings the record back.
TEST_F(DeviceCancelTest, CancellationsWithoutRecipient) {
  // The cancelling document's line loses its recipient VAT number.
  t.Exec("UPDATE abmaiex SET ETXT=REPLACE(ETXT, '099999999;123456783;', '099999999;;') WHERE DAILY=19");
  struct Case {
    int autoProcess;
    const char* xflag;  // "" NULL
    int records;
  } cases[] = {{0, "", 3}, {1, "-1", 3}, {2, "", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.autoProcess);
    MyGlobal.AutoProcessCan = k.autoProcess;
    // Clears what the previous case wrote, so the document is collected again.
    t.Exec("UPDATE ostrel SET XFLAG=NULL");
    Check();
    EXPECT_EQ(XFlag(cancel), k.xflag);
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), k.records);
    // Deleting must take the record's properties along; in the other two cases they have to
    // remain.
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(cancel)) > 0, k.records == 3);
  }
  // Documents without a recipient never reach the search for a printed text, so nothing is shown.
  EXPECT_TRUE(gCancelBoxes.empty());
}

// Looks at the flags straight after the intake, with no check run, and then at InitialXFlag
// directly.
TEST_F(DeviceCancelTest, IntakeMarksTheCancellingDocumentOnly) {
  EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagUnexamined));
  EXPECT_EQ(XFlag(sale), "");
  EXPECT_EQ(XFlag(receipt), "");
  // The table covers both letter cases of the ending, a received document, a receipt, a key that
  // is not a device's, and a device key one digit short.
  struct Case {
    int ownOther, type;
    const char* key;
    bool marked;
  } cases[] = {
      {1, 215, "QBX1000000000010019_e.txt", true},  {1, 215, "QBX1000000000010019_E.TXT", true},
      {2, 215, "QBX1000000000010019_e.txt", false}, {1, 173, "QBX1000000000010019_e.txt", false},
      {1, 215, "CSV.2024.77", false},               {1, 215, "QBX100000000001001_e.txt", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(InitialXFlag(k.ownOther, k.type, k.key).has_value(), k.marked);
  }
}

// Tries the places a printed text can lie in for each kind of source: plain files first, then
// archives, then nowhere. The device folder is moved about and has to be back in place before the
// next step.
TEST_F(DeviceCancelTest, DeviceFolderSourcesFindThePrintedTextWhereTheIntakeLeftIt) {
  const fs::path device = fs::path(folder) / kSerial;
  struct Case {
    const char* name;
    int model;
    std::string importPath;    // of source 0
    std::string moveDeviceTo;  // relative to the folder; "" leaves the files in place
    std::string xflag;         // after the check
  } cases[] = {
      {"spooler folder", 0, "", "", std::to_string(sale)},
      {"device folder, files in place", 1, folder, "", std::to_string(sale)},
      {"device folder, files moved to Done", 1, folder, "Done", std::to_string(sale)},
      {"month folder", 1, folder, "2024-05", std::to_string(sale)},
      {"month folder in Done", 1, folder, "Done/2024-05", std::to_string(sale)},
      {"device folder without a path", 1, "", "", std::to_string(kXFlagUnexamined)},
      {"text files", 2, folder, "", std::to_string(kXFlagUnexamined)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MyGlobal.ImportSources[0].EafdssImportModel = k.model;
    MyGlobal.ImportSources[0].EafdssImportPath = k.importPath;
    fs::path moved = device;
    // The whole serial folder is moved to where the intake would have left it. Its new parent is
    // created first, since a rename does not create folders.
    if (!k.moveDeviceTo.empty()) {
      moved = fs::path(folder) / k.moveDeviceTo / kSerial;
      fs::create_directories(moved.parent_path());
      fs::rename(device, moved);
    }
    // For these models the query accepts only kXFlagUnexamined, so clearing the flag to NULL would
    // not be enough here.
    t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagUnexamined) + " WHERE RID=" + std::to_string(cancel));
    Check();
    EXPECT_EQ(XFlag(cancel), k.xflag);
    EXPECT_EQ(XFlag(sale), "");
    // Moves the folder back, so the next case starts from the same layout.
    if (moved != device) fs::rename(moved, device);
  }
  // Even the cases that leave the document unexamined are silent: with no folder to search or no
  // device files behind the model, nothing counts as missing.
  EXPECT_TRUE(gCancelBoxes.empty());

  // A device that delivers archives: its files were extracted and removed, the Z's archive stays (in the
  // data folder or moved to Done), and the printed text is read from it.
  MyGlobal.ImportSources[0].EafdssImportModel = 1;
  MyGlobal.ImportSources[0].EafdssImportPath = folder;
  // Read before the folder is renamed, because the same text goes into the archives below.
  const std::string printed = ReadWholeFile(folder + kDir + kCancelStem + "_a.txt");
  // No search path leads to "gone", so the plain files cannot be found and only the archive can
  // supply the text.
  fs::rename(device, fs::path(folder) / "gone");
  // Covers both the data folder and Done, and an archive name in mixed letter case.
  for (const std::string& at : {std::string("QBX100000000001.zip"), std::string("Done/qbx100000000001.ZIP")}) {
    SCOPED_TRACE(at);
    fs::create_directories((fs::path(folder) / at).parent_path());
    // Another document's printed text and this document's own line come first, so picking the
    // first entry or the right stem alone would fail.
    WriteZip(folder + "/" + at, {{"QBX1000000024050700010018_a.txt", "other"},
                                 {std::string(kCancelStem) + "_e.txt", "line"},
                                 {std::string(kCancelStem) + "_a.txt", printed}});
    t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagUnexamined) + " WHERE RID=" + std::to_string(cancel));
    Check();
    EXPECT_EQ(XFlag(cancel), std::to_string(sale));
    // Removed so that the second round really depends on the archive in Done.
    fs::remove(folder + "/" + at);
  }
  EXPECT_TRUE(gCancelBoxes.empty());
  // An archive without the document's printed text, or one that is no archive, is no source.
  WriteZip(folder + "/QBX100000000001.zip", {{std::string(kCancelStem) + "_e.txt", "line"}});
  // Opening this one fails, which is treated like having no archive there; the document ends up
  // marked and shown once.
  WriteWholeFile(folder + "/Done/QBX100000000001.zip", "not an archive");
  t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagUnexamined) + " WHERE RID=" + std::to_string(cancel));
  Check();
  EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagSaleNotFound));
  ASSERT_EQ(gCancelBoxes.size(), 1u);
  // Emptied because the last assertion compares the whole list, not just its end.
  gCancelBoxes.clear();
  fs::remove(folder + "/QBX100000000001.zip");
  fs::remove(folder + "/Done/QBX100000000001.zip");
  fs::rename(fs::path(folder) / "gone", device);

  // Without its printed text anywhere it is shown, marked and not looked for again.
  MyGlobal.ImportSources[0].EafdssImportModel = 1;
  MyGlobal.ImportSources[0].EafdssImportPath = folder;
  t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagUnexamined) + " WHERE RID=" + std::to_string(cancel));
  fs::remove(folder + kDir + kCancelStem + "_a.txt");
  Check();
  // The second check must add no second box; the marker from the first has taken the document out
  // of the query.
  Check();
  EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagSaleNotFound));
  EXPECT_EQ(gCancelBoxes, std::vector<std::string>{"Could not find file " + folder + kDir + "QBX10000000*00010019_a.txt"});
}

// The same three settings as for the tax-centre table, but the recipient now comes from the stored
// properties instead of a line.
TEST_F(DeviceCancelTest, DeviceFolderCancellationsWithoutRecipient) {
  MyGlobal.ImportSources[0].EafdssImportModel = 1;
  MyGlobal.ImportSources[0].EafdssImportPath = folder;
  // The left join still returns the record without this property, with an empty recipient; an
  // inner join would hide it from the check.
  t.Exec("DELETE FROM myprop WHERE PNAME='counterpart/vatNumber' AND RID=" + std::to_string(cancel));
  struct Case {
    int autoProcess;
    std::string xflag;  // "" the record is gone
    int records;
  } cases[] = {{0, std::to_string(kXFlagUnexamined), 3}, {1, std::to_string(kXFlagNoRecipient), 3}, {2, "", 2}};
  // Setting 0 leaves the intake's marker in place, so the document would be looked at again; the
  // deleting case again comes last.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.autoProcess);
    MyGlobal.AutoProcessCan = k.autoProcess;
    t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagUnexamined) + " WHERE RID=" + std::to_string(cancel));
    Check();
    EXPECT_EQ(XFlag(cancel), k.xflag);
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), k.records);
  }
  EXPECT_TRUE(gCancelBoxes.empty());
}

TEST_F(DeviceCancelTest, MissingSourceIsSaidOnceADay) {
  // Every send run checks: the missing source is said once a day, not on every run.
  MyGlobal.ImportSources.clear();
  Check();
  Check();
  // The check returns before any query when there is no source, so the document waits for one.
  EXPECT_EQ(XFlag(cancel), std::to_string(kXFlagUnexamined));
  const std::string log = t.LogText();
  const auto first = log.find("Import model not set!");
  EXPECT_NE(first, std::string::npos);
  // Searching on from just past the first hit shows that the second check wrote nothing.
  EXPECT_EQ(log.find("Import model not set!", first + 1), std::string::npos) << log;
}

TEST_F(DeviceCancelTest, ProgressAndSkippedRows) {
  // A second cancelling document (its printed text is missing) and a receipt whose series happens to read
  // "215": only the line's type field counts.
  const int other = AddSale(3, 1, "Α", "20");
  t.Exec("UPDATE ostrel SET FHMKEY='QBX1000000000010020_e.txt' WHERE RID=" + std::to_string(other));
  // The field at index 8 is 215 and the recipient at index 1 is not empty, which makes this a full
  // candidate; only its file is lacking.
  AddTaxCentreRow("QBX1000000024050700010020", "099999999;1;QBX10000000;;20240507;20;1;1;215;Α;20");
  const int lookalike = AddSale(3, 1, "215", "21");
  t.Exec("UPDATE ostrel SET FHMKEY='QBX1000000000010021_e.txt' WHERE RID=" + std::to_string(lookalike));
  // Here 215 stands in the field after the type, so the line passes the SQL filter and is dropped
  // once the type is read as 173.
  AddTaxCentreRow("QBX1000000024050700010021", "099999999;1;QBX10000000;;20240507;21;1;1;173;215;21");
  std::vector<std::string> progress;
  Check(&progress);
  // Two steps, not three: the lookalike is not among the candidates, while the document whose text
  // is missing still counts as done.
  EXPECT_EQ(progress, (std::vector<std::string>{"50.00%", "100.00%"}));
  EXPECT_EQ(XFlag(cancel), std::to_string(sale));
  EXPECT_EQ(XFlag(other), std::to_string(kXFlagSaleNotFound));
  EXPECT_EQ(XFlag(lookalike), "");
  EXPECT_EQ(XFlag(receipt), "");
}

// Takes the refusals that the main path does not reach, by setting links by hand rather than
// through the check.
TEST_F(DeviceCancelTest, CreateCancellationRefusals) {
  cSQLITE3 db("test", t.Connection(), true);
  // Both records are received ones, so company, type and ownership agree and the join does find
  // the sale. The refusal then has to come from the rule that only own sales can be cancelled.
  const int receivedSale = AddSale(3, 1, "Β", "5", 2);
  const int received = AddSale(3, 1, "Β", "6", 2);
  t.Exec("UPDATE ostrel SET MARK='400000000000001' WHERE RID=" + std::to_string(receivedSale));
  t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(receivedSale) + " WHERE RID=" + std::to_string(received));
  EXPECT_FALSE(CreateCancellation(db, received));
  EXPECT_EQ(gCancelBoxes.back(),
            "Ακατάλληλος τύπος εγγραφής (RID=" + std::to_string(received) + "), μόνο 'ίδιες' πωλήσεις επιτρέπονται!");

  // A link to a record of another type (the receipt is type 1, make it 7).
  t.Exec("UPDATE ostrel SET RECTYPE=7 WHERE RID=" + std::to_string(receipt));
  t.Exec("UPDATE ostrel SET XFLAG=" + std::to_string(receipt) + " WHERE RID=" + std::to_string(cancel));
  // The receipt exists, but its type no longer equals that of the cancelling record, so the join
  // yields no sale.
  EXPECT_FALSE(CreateCancellation(db, cancel));
  EXPECT_EQ(gCancelBoxes.back(), "Δεν υπάρχει η εγγραφή XFLAG=" + std::to_string(receipt) + " για το RID=" +
                               std::to_string(cancel) + ". προς ακύρωση!");

  // No record has this RID, which gives a different message from a link that leads nowhere.
  EXPECT_FALSE(CreateCancellation(db, 999999));
  EXPECT_EQ(gCancelBoxes.back(), "Δεν βρέθηκε η εγγραφή RID=999999 προς ακύρωση!");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=6"), 0);
}

// The same linking and cancellation on the records database on a server.
TEST(DeviceCancelServer, LinksAndCancelsOnTheServerBackEnd) {
  TempRoot root;
  std::string why;
  const auto made = MadeRecordsDbOn(eDBBACKEND::Server, root.Path(), why);
  // Where no server database can be set up the test is skipped with the reason, not failed.
  if (!made) GTEST_SKIP() << why;
  const cDBCONNECTION conn = *made;
  cSQLITE3 db("test", conn, true);
  db.exec("CREATE TABLE abmaiex (S11 NVARCHAR(20), YYMMDD NVARCHAR(6), Z4 INTEGER, DAILY INTEGER, ETXT NVARCHAR(max), "
          "OSTRELREAD INTEGER)");
  // The rows below count on a new database numbering these records 1 and 2: the sale 17 first,
  // then the cancelling document 19.
  db.exec("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, SUBMISSION) VALUES "
          "(3, 1, 1, 'QBX1000000000010017_e.txt', '2024-05-07'), (3, 1, 1, 'QBX1000000000010019_e.txt', '2024-05-07')");
  db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'invoiceHeader/series', 'Α'), "
          "(1, 'invoiceHeader/aa', '17'), (2, 'invoiceHeader/series', 'Α'), (2, 'invoiceHeader/aa', '19')");
  // Index 1 holds the recipient and index 8 the type 215; Z 1 and number 19 match the second
  // record's key.
  db.exec("INSERT INTO abmaiex (S11, YYMMDD, Z4, DAILY, ETXT) VALUES ('QBX10000000', '240507', 1, 19, "
          "'099999999;123456783;QBX10000000;;20240507120000;19;1019;1;215;Α;19;')");

  // No fixture restores the globals here, so the test keeps its own copies.
  const auto savedSources = MyGlobal.ImportSources;
  const std::string savedSaveDir = Env().ClientSaveDir, savedDataDir = Env().DataDir;
  Env().DataDir = root.Path();
  gCancelBoxes.clear();
  SetMsgBoxHook(RecordCancelBox);
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
  MyGlobal.ImportSources[0].EafdssImportModel = 3;
  // Points straight at the committed test data instead of a copy, since linking only reads the
  // printed text.
  Env().ClientSaveDir = std::string(QB_TESTDATA_DIR) + "/ejournal";
  CheckCancelations(db);
  // The flag is read before the sale gets its mark and kept for later, so no assertion has to run
  // while the globals are changed.
  const std::string linked = [&] {
    db.prepare("SELECT XFLAG FROM ostrel WHERE RID=2");
    return db.stepQuery() ? db.getColumnTextAt(0) : std::string("no row");
  }();
  db.finalize();
  db.exec("UPDATE ostrel SET MARK='400001234567890' WHERE RID=1");
  const bool created = CreateCancellation(db, 2);
  const bool again = CreateCancellation(db, 2);
  // Restored before the first assertion, because a failed ASSERT returns from the test at once.
  MyGlobal.ImportSources = savedSources;
  Env().ClientSaveDir = savedSaveDir;
  Env().DataDir = savedDataDir;
  SetMsgBoxHook(nullptr);

  EXPECT_EQ(linked, "1");
  EXPECT_TRUE(created);
  EXPECT_FALSE(again);
  ASSERT_FALSE(gCancelBoxes.empty());
  // Compares only the beginning of the message, as the server may print a time after the date. The
  // cancellation is the third record in the new database.
  EXPECT_EQ(gCancelBoxes.back().rfind("Ήδη υπάρχει η εγγραφή 3 στις 2024-05-07", 0), 0u) << gCancelBoxes.back();
}

// Calls the reader directly, without a database or files. In the first case the label starts at
// character 1, so reading starts at column 2 of the next line, right at 123. The two long numbers
// sit on either side of the 18 digit limit.
TEST(CancelledNumber, ReadUnderTheLabel) {
  struct Case {
    const char* text;
    long long number;
  } cases[] = {
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  123\n", 123},
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\nx\r\nΑΒΓ ΤΙΜ.ΠΩΛΗΣΗΣ\r\nΑΒΓΔΕ 42 ΕΥΡΩ\r\n", 42},   // counted in characters
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\nΤΙΜ.ΠΩΛΗΣΗΣ\n9\n", -1},                           // the number starts one right
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ ΤΙΜ.ΠΩΛΗΣΗΣ\n 5\n", -1},                          // label on the marker line
      {"ΤΙΜ.ΠΩΛΗΣΗΣ\n 5\nΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n", -1},                          // label before the marker
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  7\nΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  8\n", 7},
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n τιμ.πωλησησ\n  7\n", -1},                          // case-sensitive
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  +12x\n", 12},
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  ΑΡ\n", -1},
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  123456789012345678\n", 123456789012345678},
      {"ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\n ΤΙΜ.ΠΩΛΗΣΗΣ\n  1234567890123456789\n", -1},  // too long to read whole
      {"", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(FindCancelledNumber(k.text), k.number);
  }
}

}  // namespace

// Device-file synchronisation on temp trees of the device layout: copy by date range with the device
// archives, recovery from Done by profile type and device filter, the swap of the two folders.
#include "desktop/control/device_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "foundation/environ.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDevA = "ABC12345678";
constexpr const char* kDevB = "XYZ98765432";

// The e-journal line of a document of the type: 23 fields, the type in field 8.
std::string Eline(int type) {
  std::string line;
  // Field 0 gets no separator in front, so type 11 gives "f0;f1;...;f7;11;f9;...;f22".
  for (int f = 0; f < 23; ++f) line += (f ? ";" : "") + (f == 8 ? std::to_string(type) : "f" + std::to_string(f));
  return line;
}

// One document's files below root/<serial>/<z>: the 25-character base and _a, _b, _e; the _a path.
std::string Doc(const std::string& root, const std::string& serial, const std::string& z, const std::string& date,
                const std::string& number, int type, bool withB = true, bool withE = true) {
  // With a four-character z and number the base has 11 + 6 + 4 + 4 = 25 characters and the _a name
  // 31; a shorter z or serial makes both shorter, which gives names that must be passed over.
  const std::string folder = root + "/" + serial + "/" + z;
  fs::create_directories(folder);
  const std::string base = folder + "/" + serial + date + z + number;
  WriteWholeFile(base + "_a.txt", "text " + number);
  if (withB) WriteWholeFile(base + "_b.txt", "sig " + number);
  if (withE) WriteWholeFile(base + "_e.txt", Eline(type));
  return base + "_a.txt";
}

// The files below a folder, relative, sorted.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> files;
  // recursive_directory_iterator throws on a folder that does not exist, so such a folder counts
  // as empty.
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so a folder placed where a file belongs does not show up in the set.
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
  }
  return files;
}

std::string Rel(const std::string& serial, const std::string& z, const std::string& date, const std::string& number,
                const char* part) {
  return serial + "/" + z + "/" + serial + date + z + number + part;
}

// The hooks of the running program replaced by recorders.
struct sHOOKED {
  // The lambdas hold this, so the recorder must stay at its address for as long as sync may call
  // them. Breathe and StoreImportPath are not replaced.
  explicit sHOOKED(cDEVICESYNC& sync) {
    sync.IsAdmin = [this] { return admin; };
    sync.RefuseWithoutAdmin = [this] { calls.push_back("refuse"); };
    sync.IsNonLocal = [this](const std::string&) { return nonLocal; };
    sync.Suspend = [this](int& saved) {
      calls.push_back("suspend");
      // An arbitrary value that has to come back unchanged: "resume 3" in calls shows that Resume
      // got what Suspend stored.
      saved = 3;
      return suspendOk;
    };
    sync.Resume = [this](int saved) { calls.push_back("resume " + std::to_string(saved)); };
    sync.Running = [this](bool on) { calls.push_back(on ? "busy" : "idle"); };
    // Keeps only the latest text of each line, indexed by eSYNCLINE.
    sync.Show = [this](int line, const std::string& text) { lines[line] = text; };
  }
  bool admin = true;
  bool nonLocal = false;
  bool suspendOk = true;
  std::vector<std::string> calls;
  std::string lines[2];
};

class DeviceSyncTest : public ::testing::Test {
 protected:
  // The one source keeps its default model, which is 1 as the swap test checks, so it passes as
  // the import source. The folder dest is not created here; a test that calls Copy makes it first,
  // or Copy would ask about it.
  void SetUp() override {
    InstallMsgBoxPresenter();
    sources.push_back(MYIMPORTSRC{});
    sources[0].EafdssImportPath = dest;
    sync.Sources = &sources;
    sync.DateFrom = "240305";
    sync.DateTo = "240310";
  }

  TempRoot root;
  cSCRIPTEDPROMPTS prompts;
  std::string src = root / "src";
  std::string dest = root / "dest";
  std::vector<MYIMPORTSRC> sources;
  cDEVICESYNC sync;
  sHOOKED hooks{sync};
};

// Nine files are expected: three of the first document, _a and _e of the second, _a and _b of
// device B's, and the two archives.
TEST_F(DeviceSyncTest, CopyTakesTheDateRangeAndEveryArchiveAndLeavesExistingTargets) {
  Doc(src, kDevA, "0012", "240305", "0001", 1);                // first day of the range
  Doc(src, kDevA, "0012", "240310", "0002", 11, false);        // last day, no _b
  Doc(src, kDevA, "0013", "240311", "0001", 1);                // after the range
  Doc(src, kDevB, "0004", "240307", "0009", 5, true, false);   // no _e
  // A 30- and a 32-character _a name, a Z folder of 3 characters and a device folder of 10: never taken.
  WriteWholeFile(src + "/" + kDevA + "/0012/" + kDevA + "2403070012001_a.txt", "short");
  WriteWholeFile(src + "/" + kDevA + "/0012/" + kDevA + "240307001200011_a.txt", "long");
  Doc(src, kDevA, "012", "240307", "0003", 1);
  Doc(src, "ABC1234567", "0012", "240307", "0004", 1);
  // Archives of 19 characters in the root, whatever their date; other files are not.
  WriteWholeFile(src + "/" + kDevA + "0012.zip", "zip");
  WriteWholeFile(src + "/" + kDevB + "0001.ZIP", "zip2");
  WriteWholeFile(src + "/" + kDevA + "012.zip", "18 characters");
  WriteWholeFile(src + "/notes.txt", "x");
  // A target already there stays as it is.
  fs::create_directories(dest + "/" + kDevA + "/0012");
  // Doc wrote "sig 0001" to the source's _b, so finding "kept" afterwards proves that the file was
  // not overwritten.
  WriteWholeFile(dest + "/" + Rel(kDevA, "0012", "240305", "0001", "_b.txt"), "kept");

  // The trailing slash checks that the source is trimmed before its length is used to cut out the
  // relative path.
  ASSERT_TRUE(sync.Copy(src + "/"));
  EXPECT_EQ(Tree(dest), (std::set<std::string>{
                            Rel(kDevA, "0012", "240305", "0001", "_a.txt"), Rel(kDevA, "0012", "240305", "0001", "_b.txt"),
                            Rel(kDevA, "0012", "240305", "0001", "_e.txt"), Rel(kDevA, "0012", "240310", "0002", "_a.txt"),
                            Rel(kDevA, "0012", "240310", "0002", "_e.txt"), Rel(kDevB, "0004", "240307", "0009", "_a.txt"),
                            Rel(kDevB, "0004", "240307", "0009", "_b.txt"), std::string(kDevA) + "0012.zip",
                            std::string(kDevB) + "0001.ZIP"}));
  EXPECT_EQ(ReadWholeFile(dest + "/" + Rel(kDevA, "0012", "240305", "0001", "_b.txt")), "kept");
  EXPECT_EQ(ReadWholeFile(dest + "/" + Rel(kDevA, "0012", "240305", "0001", "_a.txt")), "text 0001");
  // Fixes the order around the file work: automation off, buttons off, buttons on, automation back
  // with the saved value.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"suspend", "busy", "idle", "resume 3"}));
  EXPECT_EQ(hooks.lines[0], "Αντιγραφή 9 από 9");
  EXPECT_EQ(hooks.lines[1], "100,0 %");
  // The streamed boxes[0] is evaluated only when the expectation fails, so an empty list is not
  // indexed.
  EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes[0];
  EXPECT_FALSE(sync.Busy());
}

// The widest range of six digits leaves kFirstDate as the one remaining limit: 210100 is refused
// and 210101, the next value, is taken. CollectDeviceFolder is called directly, so no rights or
// prompts come into play.
TEST_F(DeviceSyncTest, NothingOnOrBefore210100IsCollectedWhateverTheRange) {
  sync.DateFrom = "000000";
  sync.DateTo = "999999";
  Doc(src, kDevA, "0001", "210100", "0001", 1);
  Doc(src, kDevA, "0001", "210101", "0002", 1, false, false);
  std::deque<std::string> files;
  sync.CollectDeviceFolder(src + "/" + kDevA, {}, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], src + "/" + Rel(kDevA, "0001", "210101", "0002", "_a.txt"));
}

// Of five documents two remain: 0001 by its type 1 and 0005 by type 0. Type 11 of 0002 shows that
// the field is read as a whole number, 0003 has no _e, and the _e of 0004 is unreadable.
TEST_F(DeviceSyncTest, TypeFilterReadsFieldEightAndSkipsUnreadableJournals) {
  LogInto log(root.Path());
  Doc(src, kDevA, "0001", "240306", "0001", 1);
  Doc(src, kDevA, "0001", "240306", "0002", 11);
  Doc(src, kDevA, "0001", "240306", "0003", 1, true, false);  // no _e: unknown type
  // The ending "0001" is the Z, so appending "0004" gives the base that Doc made for number 0004.
  const std::string base = src + "/" + kDevA + "/0001/" + kDevA + "2403060001";
  Doc(src, kDevA, "0001", "240306", "0004", 1, true, false);
  // A folder under the journal's name is found, since the lookup lists entries of any kind, but
  // reading it as a file fails.
  fs::create_directories(base + "0004_e.txt");  // cannot be read
  WriteWholeFile(base + "0005_a.txt", "a");
  WriteWholeFile(base + "0005_E.TXT", "1;2;3");  // short line, other case: field 8 empty, type 0
  std::deque<std::string> files;
  sync.CollectSignatureFiles(src + "/" + kDevA + "/0001", {1, 0}, files);
  // The order counts as well: each document's _a, _b and _e together, in the order of their
  // numbers, with the companion spelled as on disk.
  EXPECT_EQ(std::vector<std::string>(files.begin(), files.end()),
            (std::vector<std::string>{base + "0001_a.txt", base + "0001_b.txt", base + "0001_e.txt",
                                      base + "0005_a.txt", base + "0005_E.TXT"}));
  EXPECT_NE(log.Text().find("Φόρτωση αρχείου " + base + "0004_e.txt error: "), std::string::npos) << log.Text();
}

// The file in place of device A's folder makes ForceDirectories fail for each of its three files,
// since a failed folder is not remembered. Two answers therefore end the first run at the second
// file; in the second run three Yes answers get past device A to device B.
TEST_F(DeviceSyncTest, CopyFailuresAskAndNoEndsTheCopy) {
  Doc(src, kDevA, "0001", "240306", "0001", 1);
  Doc(src, kDevB, "0001", "240306", "0001", 1);
  fs::create_directories(dest);
  WriteWholeFile(dest + "/" + kDevA, "a file where the device folder belongs");
  prompts.answers = {IDYES, IDNO};
  sync.Copy(src);
  ASSERT_EQ(prompts.boxes.size(), 2u);  // one question per file of the first device: Yes once, then No
  EXPECT_EQ(prompts.boxes[0].rfind("Δεν δημιουργήθηκε ο φάκελος " + dest + "/" + kDevA + "/0001\r\nΣφάλμα: ", 0), 0u)
      << prompts.boxes[0];
  EXPECT_NE(prompts.boxes[0].find("\r\nΣυνέχεια;"), std::string::npos);
  EXPECT_TRUE(Tree(dest + "/" + kDevB).empty()) << "No ended the copy";
  EXPECT_EQ(hooks.calls.back(), "resume 3") << "automation comes back after a stopped copy";

  prompts.boxes.clear();
  prompts.answers = {IDYES, IDYES, IDYES};
  sync.Copy(src);
  EXPECT_EQ(Tree(dest + "/" + kDevB).size(), 3u) << "Yes went on with the next files";
}

// Calls CopySignatureFiles directly, since Copy does not hand out the sSYNCRESULT whose counts are
// checked here.
TEST_F(DeviceSyncTest, AFileThatCannotBeCopiedAsksAndNoEndsTheCopyWhileYesGoesOn) {
  Doc(src, kDevA, "0001", "240306", "0001", 1);
  Doc(src, kDevB, "0001", "240306", "0001", 1);
  // A folder where device A's signature file belongs: that one file cannot be copied, whoever runs the test.
  const std::string blocked = dest + "/" + Rel(kDevA, "0001", "240306", "0001", "_b.txt");
  // FileExists does not take the folder for a file, so the copy is tried and fails with EEXIST.
  fs::create_directories(blocked);
  const std::vector<std::string> question{"Δεν αντιγράφηκε το " + src + "/" + Rel(kDevA, "0001", "240306", "0001", "_b.txt") +
                                          " στο " + blocked + "\r\nΣφάλμα " + std::to_string(EEXIST) +
                                          "\r\nΣυνέχεια;"};
  prompts.answers = {IDNO};
  sSYNCRESULT result = sync.CopySignatureFiles(src, dest);
  EXPECT_EQ(prompts.boxes, question);
  EXPECT_EQ(Tree(dest), (std::set<std::string>{Rel(kDevA, "0001", "240306", "0001", "_a.txt")})) << "No ended the copy";
  // Progress is shown only after a file is done, so the text stays at the first file although the
  // second was tried.
  EXPECT_EQ(hooks.lines[0], "Αντιγραφή 1 από 6");
  EXPECT_EQ(result.collected, 6);
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(result.stopped);

  prompts.boxes.clear();
  prompts.answers = {IDYES};
  // The second run finds _a in place, fails on _b again, and copies _e and device B's three files:
  // 1 + 1 + 3 = 5 done, 1 failed.
  result = sync.CopySignatureFiles(src, dest);
  EXPECT_EQ(prompts.boxes, question) << "asked once, for the same file";
  EXPECT_EQ(Tree(dest), (std::set<std::string>{
                            Rel(kDevA, "0001", "240306", "0001", "_a.txt"), Rel(kDevA, "0001", "240306", "0001", "_e.txt"),
                            Rel(kDevB, "0001", "240306", "0001", "_a.txt"), Rel(kDevB, "0001", "240306", "0001", "_b.txt"),
                            Rel(kDevB, "0001", "240306", "0001", "_e.txt")}))
      << "Yes went on with the rest";
  EXPECT_EQ(ReadWholeFile(dest + "/" + Rel(kDevB, "0001", "240306", "0001", "_b.txt")), "sig 0001");
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(hooks.lines[0], "Αντιγραφή 6 από 6");
  EXPECT_EQ(result.collected, 6);
  EXPECT_EQ(result.done, 5) << "the file already there counts as done";
  EXPECT_EQ(result.failed, 1);
  EXPECT_FALSE(result.stopped);
}

TEST_F(DeviceSyncTest, SwapExchangesTheFoldersAndStoresTheNewImportFolder) {
  platform::SetAdministratorOverride(true);
  sync.StoreImportPath = cDEVICESYNC().StoreImportPath;  // the real store under the temp root
  // With no source at all, Swap has to add one, but only after the Yes; the No run must leave the
  // list empty.
  sources.clear();
  std::string editSrc = src, staticDest = "";
  prompts.answers = {IDNO};
  EXPECT_FALSE(sync.Swap(editSrc, staticDest));
  EXPECT_TRUE(sources.empty());
  prompts.answers = {IDYES};
  ASSERT_TRUE(sync.Swap(editSrc, staticDest));
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].EafdssImportModel, 1);
  EXPECT_EQ(sources[0].EafdssImportPath, src);
  EXPECT_EQ(staticDest, src);
  // The former destination text was empty, so editSrc is now empty and the next Swap stops at the
  // check for an empty source folder, without asking.
  EXPECT_EQ(editSrc, "");
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read));
  std::string stored;
  ASSERT_TRUE(key.ReadString("EafdssImportPath", stored));
  EXPECT_EQ(stored, src);

  prompts.boxes.clear();
  EXPECT_FALSE(sync.Swap(editSrc, staticDest));
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Δεν ορίσατε [Πηγαίο κατάλογο συγχρονισμού]!"}));
  platform::SetAdministratorOverride(std::nullopt);
}

// Recovery: profile #1 from the records database, the Done tree below the import folder; and the stops
// that copy, recovery and swap share.
class DeviceRecoverTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    import = root->Path() + "/done/import";  // a "done" in the import folder's own path is no Done step
    done = import + "/Done";
    sources.push_back(MYIMPORTSRC{});
    sources[0].EafdssImportModel = 2;  // recover takes the first source of model 1
    sources.push_back(MYIMPORTSRC{});
    sources[1].EafdssImportPath = import;
    sync.Sources = &sources;
    sync.DateFrom = "240301";
    sync.DateTo = "240331";
    // Type 1 is wholesale and type 11 retail; type 5 has neither value. PROFINAME does not begin
    // with PROC, so it must not become a type, and the "-A" after 11 must not disturb the number.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC1", "1"}, {"PROC11-A", "2"}, {"PROC5", "0"}, {"PROFINAME", "main"}}) {
      db->prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, ?, ?)");
      db->bindParams({cPARAMDB2(name), cPARAMDB2(value)});
      db->stepDo();
    }
    // Only profile 1 may count: if this row were read too, a wholesale recovery would also move
    // the type 5 document.
    db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (2, 'PROC5', '1')");
    Doc(done, kDevA, "0001", "240302", "0001", 1);
    Doc(done, kDevA, "0001", "240302", "0002", 11);
    Doc(done, kDevA, "0001", "240302", "0003", 5);
    Doc(done, kDevA, "0002", "240401", "0001", 1);  // after the range
    Doc(done, kDevB, "0001", "240303", "0001", 1);
  }
  std::string import, done;
  std::vector<MYIMPORTSRC> sources;
  cDEVICESYNC sync;
  sHOOKED hooks{sync};
  cSCRIPTEDPROMPTS prompts;  // the beeps (the boxes go to RecordsDbTest::boxes)
};

// Each row of the table changes one thing in an otherwise working set-up and names the actions it
// must stop. After each action the file trees, the sources, the two texts and the store must be as
// before.
TEST_F(DeviceRecoverTest, CopyRecoverAndSwapStopBeforeAnythingChanges) {
  enum : unsigned { kCopy = 1, kRecover = 2, kSwap = 4 };
  const std::string src = root->Path() + "/src";
  const std::string missing = root->Path() + "/none";
  Doc(src, kDevA, "0001", "240306", "0001", 1);  // a copy that ran would bring it into the import folder
  std::vector<std::string> stored;
  sync.StoreImportPath = [&](const std::string& path) {
    stored.push_back(path);
    return true;
  };
  const auto paths = [this] {
    std::vector<std::string> p;
    for (const MYIMPORTSRC& s : sources) p.push_back(std::to_string(s.EafdssImportModel) + " " + s.EafdssImportPath);
    return p;
  };
  const std::set<std::string> importTree = Tree(import), srcTree = Tree(src);
  struct sCASE {
    const char* name;
    unsigned actions;
    std::function<void()> arrange;
    std::string source;  // the copy's
    std::string box;     // the start of the one message; empty: none
  };
  const sCASE cases[] = {
      {"not admin", kCopy | kRecover | kSwap, [this] { hooks.admin = false; }, src, ""},
      {"empty source", kCopy, [] {}, "", ""},
      {"missing source", kCopy, [] {}, src + "/none", "Δεν υπάρχει ο κατάλογος: " + src + "/none"},
      {"no import source", kCopy | kRecover, [this] { sources.clear(); }, src, "Δεν έχει καθορισθεί μοντέλο εισαγωγής!"},
      {"model 2", kCopy | kRecover, [this] { sources[0].EafdssImportModel = 2; }, src,
       "Η λειτουργία υποστηρίζεται μόνο για το μοντέλο\r\n[Κατάλογος (διαδρομή δίσκου) Dunmark]"},
      {"no import path", kCopy | kRecover, [this] { sources[0].EafdssImportPath.clear(); }, src,
       "Δεν έχετε ορίσει τον 'Κατάλογο (διαδρομή δίσκου) Dunmark'!"},
      {"network drive", kCopy, [this] { hooks.nonLocal = true; }, src,
       "Ο δίσκος εισαγωγής ΦΗΜ είναι δικτυακός ή άγνωστου τύπου!"},
      {"import folder missing, No", kCopy | kRecover, [&] { sources[0].EafdssImportPath = missing; }, src,
       "Ο κατάλογος προορισμού δεν υπάρχει: " + missing + "\r\nΝα δημιουργηθεί;"},
  };
  for (const sCASE& c : cases) {
    for (const unsigned action : {kCopy, kRecover, kSwap}) {
      if ((c.actions & action) == 0) continue;
      SCOPED_TRACE(std::string(c.name) + (action == kCopy ? " / copy" : action == kRecover ? " / recover" : " / swap"));
      // Everything a case may have changed is set back before arrange runs, so cases do not depend
      // on their order.
      sources.assign(1, MYIMPORTSRC{});
      sources[0].EafdssImportPath = import;
      hooks.admin = true;
      hooks.nonLocal = false;
      hooks.calls.clear();
      boxes.clear();
      // No is the answer to the question about the missing import folder; the other boxes in the
      // table only warn.
      boxAnswer = IDNO;
      prompts.beeps = 0;
      c.arrange();
      const std::vector<std::string> sourcesBefore = paths();
      std::string editSrc = src, staticDest = import;
      const bool ran = action == kCopy      ? sync.Copy(c.source)
                       : action == kRecover ? sync.Recover(true, true, "", *db)
                                            : sync.Swap(editSrc, staticDest);
      EXPECT_FALSE(ran);
      // Suspend must not be reached in any case, so calls stays empty except for the recorded
      // refusal, which here replaces the warning box.
      EXPECT_EQ(hooks.calls, std::string(c.name) == "not admin" ? std::vector<std::string>{"refuse"}
                                                                : std::vector<std::string>{});
      EXPECT_EQ(prompts.beeps, std::string(c.name) == "empty source" ? 1 : 0);
      if (!c.box.empty()) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
      } else {
        EXPECT_TRUE(boxes.empty()) << boxes[0];
      }
      EXPECT_EQ(Tree(import), importTree);
      EXPECT_EQ(Tree(src), srcTree);
      EXPECT_FALSE(fs::exists(missing));
      EXPECT_EQ(paths(), sourcesBefore);
      EXPECT_EQ(editSrc, src);
      EXPECT_EQ(staticDest, import);
      EXPECT_TRUE(stored.empty());
    }
  }

  // A refused switch-off leaves the files alone.
  sources.assign(1, MYIMPORTSRC{});
  sources[0].EafdssImportPath = import;
  // Suspend now records its call and returns false: no "busy" and no "resume" may follow, as
  // nothing was switched off.
  hooks.suspendOk = false;
  boxes.clear();
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy, switch-off refused" : "recover, switch-off refused");
    hooks.calls.clear();
    EXPECT_FALSE(copy ? sync.Copy(src) : sync.Recover(true, true, "", *db));
    EXPECT_EQ(hooks.calls, std::vector<std::string>{"suspend"});
    EXPECT_EQ(Tree(import), importTree);
  }
  EXPECT_TRUE(boxes.empty());

  // Yes to the missing import folder goes on without creating it: the recovery then finds no Done folder,
  // the copy makes the folders it needs.
  hooks.suspendOk = true;
  sources[0].EafdssImportPath = missing;
  boxAnswer = IDYES;
  const std::string question = "Ο κατάλογος προορισμού δεν υπάρχει: " + missing + "\r\nΝα δημιουργηθεί;";
  hooks.calls.clear();
  // True even though no file was moved: the return value says that the file work ran, and the
  // missing Done folder is reported from within it.
  EXPECT_TRUE(sync.Recover(true, true, "", *db));
  EXPECT_EQ(boxes, (std::vector<std::string>{question, "Σφάλμα συστήματος " + std::to_string(ENOENT)}));
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"suspend", "busy", "idle", "resume 3"}));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Tree(import), importTree);

  boxes.clear();
  EXPECT_TRUE(sync.Copy(src));
  EXPECT_EQ(boxes, std::vector<std::string>{question});
  // The document's date 240306 lies within the range and Copy applies no type filter, so the trees
  // must be the same.
  EXPECT_EQ(Tree(missing), srcTree);
}

TEST_F(DeviceRecoverTest, WholesaleOfFilteredDevicesMovesBackBelowTheImportFolder) {
  fs::create_directories(import + "/" + kDevA + "/0001");
  // The target of one of the three files is taken, so its move must fail while _a and _e still go
  // back.
  WriteWholeFile(import + "/" + Rel(kDevA, "0001", "240302", "0001", "_b.txt"), "already back");
  // Spaces and lower case check that the filter is trimmed and folded. Wholesale alone selects
  // type 1, so the type 11 document stays in Done.
  ASSERT_TRUE(sync.Recover(true, false, "  abc ", *db));
  EXPECT_EQ(Tree(import + "/" + kDevA), (std::set<std::string>{"0001/" + std::string(kDevA) + "2403020001" + "0001_a.txt",
                                                               "0001/" + std::string(kDevA) + "2403020001" + "0001_b.txt",
                                                               "0001/" + std::string(kDevA) + "2403020001" + "0001_e.txt"}));
  EXPECT_EQ(ReadWholeFile(import + "/" + Rel(kDevA, "0001", "240302", "0001", "_b.txt")), "already back");
  ASSERT_EQ(boxes.size(), 1u);
  // 17 is EEXIST on Linux: the move refuses to replace the file.
  EXPECT_EQ(boxes[0], "Δεν μετακινήθηκε το " + done + "/" + Rel(kDevA, "0001", "240302", "0001", "_b.txt") + ", σφάλμα 17");
  EXPECT_TRUE(fs::exists(done + "/" + Rel(kDevA, "0001", "240302", "0001", "_b.txt"))) << "left in Done";
  EXPECT_FALSE(fs::exists(import + "/" + kDevB)) << "the device filter";
  EXPECT_TRUE(fs::exists(done + "/" + Rel(kDevA, "0001", "240302", "0002", "_a.txt"))) << "retail stays";
  EXPECT_TRUE(fs::exists(done + "/" + Rel(kDevA, "0002", "240401", "0001", "_a.txt"))) << "outside the dates";
  EXPECT_FALSE(fs::exists(root->Path() + "/" + kDevA)) << "nothing went next to the path's other 'done'";
  EXPECT_EQ(hooks.lines[0], "Τέλος επαναφοράς");
  // The seconds depend on the speed of the run, so only the text before them is compared.
  EXPECT_EQ(hooks.lines[1].rfind("100,0 %, απομένουν ", 0), 0u) << hooks.lines[1];
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"suspend", "busy", "idle", "resume 3"}));
}

TEST_F(DeviceRecoverTest, BothKindsWithoutFilterAndTheSilentAndEmptyCases) {
  ASSERT_TRUE(sync.Recover(true, true, "", *db));
  // Documents of types 1 and 11, with three files each.
  EXPECT_EQ(Tree(import + "/" + kDevA).size(), 6u);
  EXPECT_EQ(Tree(import + "/" + kDevB).size(), 3u);
  EXPECT_EQ(Tree(done + "/" + kDevA).size(), 6u);  // type 5 and April's

  hooks.calls.clear();
  // Returns without a message, after the source checks and before the database is read.
  EXPECT_FALSE(sync.Recover(false, false, "", *db));
  EXPECT_TRUE(hooks.calls.empty()) << "nothing to recover leaves the processor alone";
  EXPECT_TRUE(boxes.empty());

  // Without rows of profile 1 the type set is empty; the warning must come before Suspend, so
  // calls stays empty.
  db->exec("DELETE FROM myprofile WHERE PROFILEID = 1");
  EXPECT_FALSE(sync.Recover(false, true, "", *db));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Δεν βρέθηκαν εγγραφές με τον χαρακτηρισμό 'Χονδρική ή Λιανική' στο "
                                             "προφίλ #1!"}));
  EXPECT_TRUE(hooks.calls.empty());

  boxes.clear();
  // The sources now have models 2 and 3, so the search for model 1 finds none.
  sources[1].EafdssImportModel = 3;
  EXPECT_FALSE(sync.Recover(true, true, "", *db));
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Η λειτουργία υποστηρίζεται μόνο για το μοντέλο\r\n[Κατάλογος (διαδρομή δίσκου) Dunmark]"}));
}

TEST_F(DeviceRecoverTest, AMissingDoneFolderIsASystemError) {
  fs::remove_all(done);
  // Called directly, so the source and folder checks of Recover do not come first and the failed
  // listing itself is reported; 2 is ENOENT.
  sync.RecoverFromDone(import, {1}, "");
  EXPECT_EQ(boxes, (std::vector<std::string>{"Σφάλμα συστήματος 2"}));
}

}  // namespace

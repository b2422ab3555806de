#include "records/answer_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/environ.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "tests/support/records_db.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

TEST(AnswerFileText, OnlyAWholeAnswerFileIsRead) {
  const sANSWERFILE written{12, "K-7", 0, "<ResponseDoc>\n\n<x/></ResponseDoc>"};
  sANSWERFILE read;
  ASSERT_TRUE(ParseAnswerFile(AnswerFileText(written), read));
  EXPECT_EQ(read.rid, 12);
  EXPECT_EQ(read.key, "K-7");
  EXPECT_EQ(read.retval, 0);
  EXPECT_EQ(read.answer, written.answer);  // empty lines inside the answer are its own
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"no empty line", "RID=1\nKEY=K\nRETVAL=0"},
      {"no record", "KEY=K\nRETVAL=0\n\nanswer"},
      {"record 0", "RID=0\nKEY=K\nRETVAL=0\n\nanswer"},
      {"record not a number", "RID=1x\nKEY=K\nRETVAL=0\n\nanswer"},
      {"record too large", "RID=99999999999\nKEY=K\nRETVAL=0\n\nanswer"},
      {"no key", "RID=1\nRETVAL=0\n\nanswer"},
      {"empty key", "RID=1\nKEY=\nRETVAL=0\n\nanswer"},
      {"no outcome", "RID=1\nKEY=K\n\nanswer"},
      {"a line that is no value", "RID=1\nKEY=K\nRETVAL=0\njunk\n\nanswer"},
      {"nothing", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(ParseAnswerFile(c.text, read)) << c.name;
}

class AnswerFiles : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    env->DataDir = *root / "data";
    fs::create_directories(env->DataDir);
    ASSERT_TRUE(MakeAnswerFolder("test"));
  }
  // A document with its key, handed to a command's lease under claim (CLAIMLASTSENT: its try's time then);
  // tried: the command stored a try's time since.
  int Handed(int claim, bool tried) {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "KEY101", "K-" + std::to_string(rid));
    Set(rid, "ISREADY", claim);
    Set(rid, "CLAIMLASTSENT", "2026-12-15 09:00:00");
    Set(rid, "LASTSENT", tried ? "2026-12-15 10:00:00" : "2026-12-15 09:00:00");
    return rid;
  }
  // A document its command tried and left without an answer, set aside (free of any claim).
  int SetAside() {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "KEY101", "K-" + std::to_string(rid));
    Set(rid, "LASTSENT", "2026-12-15 10:00:00");
    Set(rid, "RETVAL", kRetvalTriedNoAnswer);
    Set(rid, "RETDATA", std::string(kTriedNoAnswer));
    return rid;
  }
  // A document no command ever had: key only.
  int NeverSent() {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "KEY101", "K-" + std::to_string(rid));
    return rid;
  }
  std::string Name(int rid) { return std::to_string(rid) + "-1.answer"; }
  // As the sender command writes it: for its own user alone.
  std::string Leave(int rid, const std::string& key, int retval = 0, const std::string& answer = "<answer/>") {
    const std::string path = AnswerFolder() + "/" + Name(rid);
    std::ofstream(path) << AnswerFileText({rid, key, retval, answer});
    ::chmod(path.c_str(), 0600);
    return path;
  }
  std::string Leave(int rid) { return Leave(rid, "K-" + std::to_string(rid)); }
  // The platform's answer that registers a document under the mark.
  static std::string Registered(const std::string& mark) {
    return "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>" + mark +
           "</invoiceMark></response></ResponseDoc>";
  }
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AnswerFolder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Log() { return DailyLogText(env->DataDir); }
  int SendRun() { return StoreAnswerFiles(*db, "ISREADY=-5", eANSWERWORKER::kSendRun, "test"); }
};

// Each file's fate by its record: an answer goes only into a record a sender command tried under the
// hand-over the worker holds (or, for the send run, one set aside as tried without an answer). A lease takes
// its own records' answers and leaves the rest unsaid; the send run removes what no record can take any more
// and leaves the files of records another process holds or no command tried, saying that once.
TEST_P(AnswerFiles, AnAnswerGoesOnlyIntoARecordItsCommandTried) {
  const int mine = Handed(-5, true);
  const int mineUntried = Handed(-5, false);
  const int othersClaim = Handed(-6, true);
  const int setAside = SetAside();
  const int neverSent = NeverSent();
  const int freeTried = NeverSent();  // tried once, but neither set aside nor held: no hand-over waits for it
  Set(freeTried, "LASTSENT", "2026-12-15 10:00:00");
  const int marked = Handed(-5, true);
  Set(marked, "MARK", std::string("400000000000001"));
  const int answered = Handed(-5, true);
  Set(answered, "RETVAL", 101);
  Set(answered, "RETDATA", std::string("A task was canceled."));
  const int otherKey = Handed(-5, true);
  for (int rid : {mine, mineUntried, othersClaim, setAside, neverSent, freeTried, answered}) Leave(rid);
  Leave(marked, "K-" + std::to_string(marked), 0, Registered("400000000000001"));
  Leave(otherKey, "K-someone-else");
  Leave(neverSent + 1000, "K-gone");
  std::ofstream(AnswerFolder() + "/garbage.answer") << "not an answer";
  std::ofstream(AnswerFolder() + "/written.part") << "RID=";  // a file still being written
  const std::vector<std::string> all = Left();

  // The lease: its own tried record only; the rest stays, unsaid.
  EXPECT_EQ(StoreAnswerFiles(*db, "ISREADY=-5", eANSWERWORKER::kLease, "lease"), 1);
  EXPECT_EQ(Get(mine, "RETDATA"), "<answer/>");
  EXPECT_EQ(Get(mine, "RETVAL"), "0");
  EXPECT_EQ(Get(mine, "ISREADY"), "-5");  // the claim is its holder's to end
  std::vector<std::string> expected = all;
  expected.erase(std::find(expected.begin(), expected.end(), Name(mine)));
  EXPECT_EQ(Left(), expected);
  std::string log = Log();
  EXPECT_EQ(Occurrences(log, "lease: "), 1) << log;

  // The send run: the set-aside record; what no record can take any more goes.
  EXPECT_EQ(SendRun(), 1);
  EXPECT_EQ(Get(setAside, "RETDATA"), "<answer/>");
  EXPECT_EQ(Get(setAside, "RETVAL"), "0");
  for (int rid : {mineUntried, othersClaim, neverSent, freeTried, otherKey}) {
    SCOPED_TRACE(rid);
    EXPECT_TRUE(IsNull(rid, "RETVAL"));
    EXPECT_TRUE(IsNull(rid, "RETDATA"));
  }
  EXPECT_EQ(Get(answered, "RETDATA"), "A task was canceled.");
  EXPECT_TRUE(IsNull(marked, "RETDATA"));
  EXPECT_EQ(Left(), (std::vector<std::string>{Name(mineUntried), Name(othersClaim), Name(neverSent), Name(freeTried),
                                              "written.part"}));
  // Said once, however often the folder is gone through.
  EXPECT_EQ(SendRun(), 0);
  log = Log();
  for (int rid : {neverSent, freeTried}) {
    EXPECT_EQ(Occurrences(log, "RID=" + std::to_string(rid) + ": no try of a sender command waits for an answer"), 1)
        << log;
  }
  EXPECT_EQ(Occurrences(log, "RID=" + std::to_string(othersClaim) + ":"), 0) << log;

  // Once its holder let go, setting it aside, the answer waiting for it is stored; nothing is stored twice.
  Set(othersClaim, "ISREADY", std::nullopt);
  Set(othersClaim, "RETVAL", kRetvalTriedNoAnswer);
  Set(othersClaim, "RETDATA", std::string(kTriedNoAnswer));
  EXPECT_EQ(SendRun(), 1);
  EXPECT_EQ(Get(othersClaim, "RETDATA"), "<answer/>");
  EXPECT_EQ(SendRun(), 0);
  EXPECT_EQ(Occurrences(Log(), "is stored from its file"), 3);
}

// An answer that comes after the operator wrote the mark found on the platform by hand is the platform's word on
// that mark: one that gives the same mark goes; one that gives another, or none (a refusal), leaves the mark as
// it is and stays in the folder, said once, so that a mistyped mark is found.
TEST_P(AnswerFiles, ALateAnswerIsComparedWithAMarkWrittenByHand) {
  const struct {
    const char* name;
    std::string answer;
    bool left;
  } cases[] = {
      {"the same mark", Registered("400000000000123"), false},
      {"another mark", Registered("400000000000321"), true},
      {"a refusal", "<ResponseDoc><response><statusCode>ValidationError</statusCode><errors><error><code>228</code>"
                    "<message>duplicate</message></error></errors></response></ResponseDoc>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rid = SetAside();
    Set(rid, "MARK", std::string("400000000000123"));
    Set(rid, "RETDATA", std::string("tried, no answer; the mark found on the platform was written by hand"));
    Leave(rid, "K-" + std::to_string(rid), 0, c.answer);
    EXPECT_EQ(SendRun(), 0);
    EXPECT_EQ(SendRun(), 0);
    EXPECT_EQ(Get(rid, "MARK"), "400000000000123");
    const std::vector<std::string> files = Left();
    const bool left = std::find(files.begin(), files.end(), Name(rid)) != files.end();
    EXPECT_EQ(left, c.left);
    const std::string said = "RID=" + std::to_string(rid) + ": the record's mark 400000000000123 differs from the "
                             "platform's answer";
    EXPECT_EQ(Occurrences(Log(), said), c.left ? 1 : 0) << Log();
  }
  EXPECT_NE(Log().find("it gives the mark 400000000000321"), std::string::npos) << Log();
}

// What is planted in the folder (a folder, a file too large for an answer, a link) is left in place and said
// once; nothing it names changes and nothing is sent again.
TEST_P(AnswerFiles, EntriesThatAreNoAnswerFilesAreLeftAndSaidOnce) {
  const int aside = SetAside(), large = SetAside(), linked = SetAside();
  fs::create_directory(AnswerFolder() + "/" + Name(aside));
  const std::string answer = "<ResponseDoc>" + std::string(kMaxAnswerFileBytes, ' ') + "</ResponseDoc>";
  Leave(large, "K-" + std::to_string(large), 0, answer);
  const std::string elsewhere = *root / "elsewhere.answer";
  std::ofstream(elsewhere) << AnswerFileText({linked, "K-" + std::to_string(linked), 0, "<answer/>"});
  ASSERT_EQ(::symlink(elsewhere.c_str(), (AnswerFolder() + "/" + Name(linked)).c_str()), 0);
  const std::vector<std::string> planted = Left();

  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(SendRun(), 0);
  EXPECT_EQ(StoreAnswerFiles(*db, "ISREADY=-5", eANSWERWORKER::kLease, "lease"), 0);
  EXPECT_EQ(Left(), planted);
  EXPECT_TRUE(fs::exists(elsewhere));
  for (int rid : {aside, large, linked}) EXPECT_EQ(Get(rid, "RETDATA"), kTriedNoAnswer) << rid;
  const std::string log = Log();
  const struct {
    int rid;
    const char* why;
  } said[] = {{aside, "a folder, not an answer file"},
              {large, "larger than an answer file may be"},
              {linked, "a symbolic link, which is not followed"}};
  for (const auto& s : said) {
    EXPECT_EQ(Occurrences(log, Name(s.rid) + " is not taken as an answer and is left in place: " + s.why), 1) << log;
  }
  EXPECT_EQ(Occurrences(log, "lease: "), 0) << log;
  EXPECT_EQ(Occurrences(log, "removed"), 0) << log;

  // One byte below the limit is an answer file: stored.
  fs::remove(AnswerFolder() + "/" + Name(large));
  Leave(large, "K-" + std::to_string(large), 0, answer.substr(0, kMaxAnswerFileBytes - 80));
  ASSERT_LE(fs::file_size(AnswerFolder() + "/" + Name(large)), kMaxAnswerFileBytes);
  EXPECT_EQ(SendRun(), 1);
  EXPECT_EQ(Get(large, "RETVAL"), "0");
}

// A file of another user (a member of the group may write the folder) is never taken: not the success answer
// with a mark of its own for a document never sent, nor a passing failure that would have a set-aside
// document sent again. The service's own file for the set-aside document is stored.
TEST_P(AnswerFiles, AnotherUsersFileIsNeverTaken) {
  if (::geteuid() != 0) {
    if (OnCi()) FAIL() << "CI runs the tests as root";
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  const int neverSent = NeverSent(), aside = SetAside(), ownAside = SetAside();
  const std::string success =
      "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>499999999999999</invoiceMark>"
      "</response></ResponseDoc>";
  for (const std::string& path :
       {Leave(neverSent, "K-" + std::to_string(neverSent), 0, success),
        Leave(aside, "K-" + std::to_string(aside), 101, "A task was canceled.")}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  }
  Leave(ownAside);
  EXPECT_EQ(SendRun(), 1);
  EXPECT_EQ(SendRun(), 0);
  EXPECT_EQ(StoreAnswerFiles(*db, "ISREADY=-5", eANSWERWORKER::kLease, "lease"), 0);
  EXPECT_EQ(Get(ownAside, "RETDATA"), "<answer/>");
  EXPECT_TRUE(IsNull(neverSent, "RETVAL"));
  EXPECT_TRUE(IsNull(neverSent, "MARK"));
  EXPECT_EQ(Get(aside, "RETVAL"), std::to_string(kRetvalTriedNoAnswer));
  EXPECT_EQ(Get(aside, "RETDATA"), kTriedNoAnswer);
  std::vector<std::string> planted = {Name(aside), Name(neverSent)};
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(Left(), planted);
  const std::string log = Log();
  for (int rid : {neverSent, aside}) {
    EXPECT_EQ(Occurrences(log, Name(rid) + " is not taken as an answer and is left in place: a file of the user "), 1)
        << log;
  }
}

// The command's own file, but one another account may write (the unit's umask leaves a file made with the
// usual mode to the group, and a member of the group may write the folder): its answer could be anybody's, a
// forged mark or a failure that has a sent document sent again. Left in place and said once, its record
// unchanged; written for the command's user alone it is stored.
TEST_P(AnswerFiles, AFileOthersMayWriteIsLeft) {
  const struct {
    mode_t mode;
    bool stored;
  } cases[] = {{0660, false}, {0620, false}, {0602, false}, {0666, false}, {0600, true}, {0640, true}, {0400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const int aside = SetAside();
    const std::string path =
        Leave(aside, "K-" + std::to_string(aside), 0,
              "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000555</invoiceMark>"
              "</response></ResponseDoc>");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(SendRun(), c.stored ? 1 - pass : 0);
    EXPECT_EQ(fs::exists(path), !c.stored);
    EXPECT_EQ(Get(aside, "RETDATA") == kTriedNoAnswer, !c.stored);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(Occurrences(Log(), Name(aside) + " is not taken as an answer and is left in place: others may write "
                                 "it (mode " + mode + ")"),
              c.stored ? 0 : 1)
        << Log();
    fs::remove(path);
  }
}

// A member makes any number of entries in the folder and renames them again and again: each name is a new
// entry. The send run says a few on lines of their own and the rest in one line, each at most so often; a new
// name of an entry it said is not said again, and what it remembers is bounded.
TEST_P(AnswerFiles, ManyEntriesRenamedAreSaidInBoundedLines) {
  constexpr int kEntries = 10000;
  const std::string big(250 - 20, 'x');
  const auto name = [&](int i, int wave) { return big + "-" + std::to_string(i) + "-" + std::to_string(wave) + ".answer"; };
  for (int i = 0; i < kEntries; ++i) {
    const std::string path = AnswerFolder() + "/" + name(i, 0);
    std::ofstream(path) << "not an answer of ours";
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);  // another account may write it: left, never read
  }
  const auto lines = [&] {
    const std::string log = Log();
    return std::pair{Occurrences(log, "is not taken as an answer and is left in place"),
                     Occurrences(log, "more entries of the answer folder")};
  };
  EXPECT_EQ(SendRun(), 0);
  const auto [first, firstSummaries] = lines();
  EXPECT_EQ(first, 16);
  EXPECT_EQ(firstSummaries, 1);
  EXPECT_NE(Log().find(std::to_string(kEntries - first) + " more entries of the answer folder"), std::string::npos)
      << Log();
  // Every entry under a new name, twice, and a pass over the folder as it stays: nothing more is said.
  for (int wave = 1; wave <= 3; ++wave) {
    for (int i = 0; wave < 3 && i < kEntries; ++i) {
      ASSERT_EQ(::rename((AnswerFolder() + "/" + name(i, wave - 1)).c_str(), (AnswerFolder() + "/" + name(i, wave)).c_str()),
                0);
    }
    EXPECT_EQ(SendRun(), 0);
  }
  EXPECT_EQ(lines(), std::pair(16, 1));
  EXPECT_LT(Log().size(), 20000u);
}

// Leases and a send run that go through the folder at the same moment: each answer is stored once, and no
// worker calls a sound file that another has just stored "no answer file", nor stores over another's answer.
TEST_P(AnswerFiles, WorkersAtOnceStoreEachAnswerOnce) {
  constexpr int kRecords = 60, kWorkers = 4;
  for (int i = 0; i < kRecords; ++i) AddRecord(1, kRecDocument);
  // Half of them held under the claim the leases and runs hold and tried by its command, half set aside.
  ASSERT_TRUE(db->exec("UPDATE ostrel SET LASTSENT='2026-12-15 10:00:00', CLAIMLASTSENT='2026-12-15 09:00:00', "
                       "ISREADY=-5"));
  ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=NULL, CLAIMLASTSENT=NULL, RETVAL=" +
                       std::to_string(kRetvalTriedNoAnswer) + ", RETDATA='" + kTriedNoAnswer + "' WHERE RID % 2 = 0"));
  ASSERT_TRUE(db->prepare("SELECT RID, FHMKEY FROM ostrel"));
  while (db->stepQuery()) Leave(std::stoi(db->getColumnTextAt(0)), db->getColumnTextAt(1));
  db->finalize();
  std::atomic<int> ready{0}, stored{0}, failed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    const eANSWERWORKER worker = w % 2 ? eANSWERWORKER::kLease : eANSWERWORKER::kSendRun;
    workers.emplace_back([&, worker] {
      cSQLITE3 own("worker", conn, true);
      ++ready;
      while (ready.load() < kWorkers) std::this_thread::yield();
      const int n = StoreAnswerFiles(own, "ISREADY=-5", worker, "worker");
      (n < 0 ? failed : stored) += n < 0 ? 1 : n;
    });
  }
  for (std::thread& t : workers) t.join();
  // A worker the database kept waiting too long left its files to the next pass.
  if (failed > 0) stored += SendRun();
  EXPECT_EQ(stored.load(), kRecords);
  EXPECT_TRUE(Left().empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RETVAL=0 AND RETDATA='<answer/>'"), kRecords);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "is stored from its file"), kRecords) << log;
  EXPECT_EQ(Occurrences(log, "no answer file"), 0) << log;
  EXPECT_EQ(Occurrences(log, "holds an answer already"), 0) << log;
}

// The folder: made by the service's account set-group-id and sticky; a link at its name, or a folder of
// another user there, is not used, and what lies behind it is neither read nor removed.
TEST_P(AnswerFiles, OnlyTheServicesOwnFolderIsWorked) {
  struct stat st {};
  ASSERT_EQ(::lstat(AnswerFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(kAnswerFolderMode));
  // An older folder, made before it was set-group-id, gets its mode at the next start.
  ASSERT_EQ(::chmod(AnswerFolder().c_str(), 01770), 0);
  ASSERT_TRUE(MakeAnswerFolder("test"));
  ASSERT_EQ(::lstat(AnswerFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(kAnswerFolderMode));

  const int aside = SetAside();
  const std::string elsewhere = *root / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere + "/" + Name(aside)) << AnswerFileText({aside, "K-" + std::to_string(aside), 0, "<answer/>"});
  std::ofstream(elsewhere + "/garbage.answer") << "not an answer";
  fs::remove(AnswerFolder());
  ASSERT_EQ(::symlink(elsewhere.c_str(), AnswerFolder().c_str()), 0);
  EXPECT_FALSE(MakeAnswerFolder("test"));
  EXPECT_EQ(SendRun(), 0);
  EXPECT_EQ(SendRun(), 0);
  EXPECT_TRUE(fs::exists(elsewhere + "/" + Name(aside)));
  EXPECT_TRUE(fs::exists(elsewhere + "/garbage.answer"));
  EXPECT_EQ(Get(aside, "RETDATA"), kTriedNoAnswer);
  EXPECT_TRUE(fs::is_symlink(AnswerFolder()));
  EXPECT_EQ(Occurrences(Log(), "the answer folder " + AnswerFolder() +
                                   " is not used: a symbolic link or a file stands at its name"),
            2)  // once at the check, once by the send run
      << Log();

  if (::geteuid() == 0) {
    // A member's folder at its name is hers: not used until quillon /install gives it to the service.
    fs::remove(AnswerFolder());
    fs::create_directory(AnswerFolder());
    std::ofstream(AnswerFolder() + "/" + Name(aside))
        << AnswerFileText({aside, "K-" + std::to_string(aside), 0, "<x/>"});
    ASSERT_EQ(::chown(AnswerFolder().c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(MakeAnswerFolder("test"));
    EXPECT_EQ(SendRun(), 0);
    EXPECT_EQ(Get(aside, "RETDATA"), kTriedNoAnswer);
    EXPECT_NE(Log().find("is not used: it belongs to nobody, not to the service's account"), std::string::npos)
        << Log();
  } else if (OnCi()) {
    FAIL() << "CI runs the tests as root";
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, AnswerFiles, kBothBackEnds, BackEndName);

}  // namespace

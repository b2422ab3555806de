#include "records/claims.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "data/settings.h"
#include "platform/child_process.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "tests/support/children.h"
#include "tests/support/records_db.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStation = 7;

class Claims : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    env->StationId = kStation;
    AddCompany(1, 0);
  }
  // A document ready to send: built, unclaimed, of the given month.
  int Ready(const std::string& submission = "2026-11-05") {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "XMLTOSEND", "<x/>");
    Set(rid, "SUBMISSION", submission);
    return rid;
  }
  std::string Holder(int rid) { return Get(rid, "ISREADY") + "/" + Get(rid, "CLAIMBY") + "/" + Get(rid, "CLAIMPID"); }
  std::string Log() { return DailyLogText(env->DataDir); }
};

TEST_P(Claims, RepairIsreadyReleasesMarkedClaims) {
  auto add = [&](const char* mark, std::optional<int> claim) {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "MARK", mark ? std::optional<std::string>(mark) : std::nullopt);
    Set(rid, "ISREADY", claim ? std::optional<std::string>(std::to_string(*claim)) : std::nullopt);
    return rid;
  };
  const int a = add("400001", 7);
  const int b = add("400002", 201);
  const int noMark = add(nullptr, 7);
  const int emptyMark = add("", 7);

  EXPECT_EQ(RepairIsready(*db, b), 1);
  EXPECT_FALSE(IsNull(a, "ISREADY"));
  EXPECT_TRUE(IsNull(b, "ISREADY"));

  EXPECT_EQ(RepairIsready(*db, std::nullopt), 1);
  EXPECT_TRUE(IsNull(a, "ISREADY"));
  EXPECT_EQ(Get(noMark, "ISREADY"), "7");
  EXPECT_EQ(Get(emptyMark, "ISREADY"), "7");
}

TEST_P(Claims, ClaimTakesOnlyUnclaimedOwnDocuments) {
  const int free = AddRecord(1, kRecDocument);
  const int other = AddRecord(1, kRecDocument);
  Set(other, "ISREADY", 12);
  const int received = AddRecord(1, kRecDocument, 2);
  const int cancel = AddRecord(1, kRecCancellation);
  const int unbuilt = AddRecord(1, kRecDocument);  // committed after the XML was built: it would go out empty
  for (int rid : {free, other, received, cancel}) Set(rid, "XMLTOSEND", "<x/>");
  EXPECT_EQ(ClaimForSending(*db, {free, other, received, cancel, unbuilt}, 7), std::set<int>{free});
  EXPECT_EQ(Get(other, "ISREADY"), "12");  // another station's claim stays
  EXPECT_TRUE(IsNull(received, "ISREADY"));
  EXPECT_TRUE(IsNull(cancel, "ISREADY"));
  EXPECT_TRUE(IsNull(unbuilt, "ISREADY"));
  EXPECT_EQ(ClaimForSending(*db, {free}, 7), std::set<int>{free});  // already ours
  EXPECT_TRUE(ClaimForSending(*db, {}, 7).empty());
  // The provider's claim names no station: what this process took is told by the holder.
  const int provider = Ready();
  Set(other, "ISREADY", 201);
  EXPECT_EQ(ClaimForSending(*db, {provider, other}, kClaimProvider), std::set<int>{provider});
  EXPECT_EQ(Get(provider, "CLAIMPID"), std::to_string(::getpid()));
}

// What another station does to a record between this station's reading of its candidates and its claim:
// it sends and marks it, or its command stores the answer that becomes the mark later. The claim sees it
// and leaves the record; the others of the batch are claimed.
TEST_P(Claims, ClaimLeavesWhatAnotherStationMarkedAfterTheCandidatesWereRead) {
  struct {
    const char* name;
    const char* write;
  } cases[] = {
      {"marked, claim cleared", "MARK='400000000000001', RETVAL=0, RETDATA='<ResponseDoc/>', ISREADY=NULL"},
      {"answered, not yet marked", "RETVAL=0, RETDATA='<ResponseDoc/>'"},
      {"refused", "RETVAL=0, RETDATA='<ResponseDoc><errors/></ResponseDoc>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int raced = Ready(), other = Ready();
    // Read as the run reads its candidates: unclaimed, unmarked, unanswered.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RID IN (" + std::to_string(raced) + "," + std::to_string(other) +
                    ") AND ISREADY IS NULL AND MARK IS NULL AND RETDATA IS NULL"),
              2);
    {
      cSQLITE3 station2("station 2", conn, true);
      ASSERT_TRUE(station2.exec(std::string("UPDATE ostrel SET ") + c.write + " WHERE RID=" + std::to_string(raced)));
    }
    EXPECT_EQ(ClaimForSending(*db, {raced, other}, kStation), std::set<int>{other});
    EXPECT_TRUE(IsNull(raced, "ISREADY"));
  }
}

// The same race held open: another station's write of the mark is not yet committed when the claim
// comes; the claim waits for that row and, once it is committed, leaves the record.
TEST_P(Claims, ClaimWaitingForAnotherStationsMarkLeavesTheRecord) {
  const int raced = Ready(), other = Ready();
  cSQLITE3 station2("station 2", conn, true);
  ASSERT_TRUE(station2.startTrans());
  ASSERT_TRUE(station2.exec("UPDATE ostrel SET MARK='400000000000001', RETVAL=0, RETDATA='<ResponseDoc/>', "
                            "ISREADY=NULL WHERE RID=" + std::to_string(raced)));
  std::atomic<bool> claiming{false};
  std::set<int> claimed;
  std::thread claimer([&] {
    cSQLITE3 own("station 7", conn, true);
    own.setCommandTimeout(60);
    claiming = true;
    claimed = ClaimForSending(own, {raced, other}, kStation);
  });
  while (!claiming) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (GetParam() == eDBBACKEND::File) {
    // A file has one writer at a time: the claim waits for the lock, whenever it asks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    // Committed only once the claim waits for the row.
    cSQLITE3 watch("watch", conn, true);
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(watch.prepare("SELECT COUNT(*) FROM pg_locks WHERE NOT granted"));
      const bool waiting = watch.stepQuery() && watch.getColumnTextAt(0) != "0";
      watch.finalize();
      if (waiting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(station2.completeTrans());
  claimer.join();
  EXPECT_EQ(claimed, std::set<int>{other});
  EXPECT_TRUE(IsNull(raced, "ISREADY"));
}

// One station of the test below: claims the first unclaimed documents, sends what it got (a mark of
// its own) and notes each in sent_log, until nothing is left. Exit code 0 when all went well.
int Station(const cDBCONNECTION& conn, int station, std::chrono::system_clock::time_point start) {
  std::this_thread::sleep_until(start);
  try {
    cSQLITE3 db("station", conn, true);
    db.setCommandTimeout(60);
    for (int round = 0; round < 10000; ++round) {
      std::set<int> candidates;
      db.prepare("SELECT TOP 25 RID FROM ostrel WHERE ISREADY IS NULL AND MARK IS NULL AND RECTYPE=1 AND OWNOTHER=1 "
                 "ORDER BY RID");
      while (db.stepQuery()) candidates.insert(std::stoi(db.getColumnTextAt(0)));
      db.finalize();
      if (candidates.empty()) return 0;
      for (int rid : ClaimForSending(db, candidates, station)) {
        db.startTrans();
        db.prepare("UPDATE ostrel SET MARK=:MARK, LASTSENT=GETDATE() WHERE RID=:RID AND ISREADY=:ISREADY");
        db.bind(":MARK", std::to_string(station * 1000000 + rid));
        db.bind(":RID", rid);
        db.bind(":ISREADY", station);
        db.stepDo();
        db.prepare("INSERT INTO sent_log (RID, STATION) VALUES (:RID, :STATION)");
        db.bind(":RID", rid);
        db.bind(":STATION", station);
        db.stepDo();
        if (!db.completeTrans()) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the platform's answer takes a while
      }
    }
    return 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station %d: %s\n", station, e.what());
    return 1;
  }
}

// Two stations with their own StationId claim and send from one database at once: every document
// is sent, by exactly one of them.
TEST_P(Claims, TwoStationsClaimEachRecordOnce) {
  constexpr int kRecords = 300;
  db->exec("CREATE TABLE sent_log (RID INTEGER NOT NULL, STATION INTEGER NOT NULL)");
  std::string rows;
  for (int i = 0; i < kRecords; ++i)
    rows += std::string(i ? ", " : "") + "(1, 1, 1, 'key" + std::to_string(i) + "', GETDATE(), GETDATE(), '<x/>')";
  ASSERT_TRUE(db->exec("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, XMLTOSEND) VALUES " +
                       rows));
  db.reset();  // the children open their own connections

  const auto start = std::chrono::system_clock::now() + std::chrono::milliseconds(300);
  const auto codes = RunInChildren({[&] { return Station(conn, 11, start); }, [&] { return Station(conn, 12, start); }});
  EXPECT_EQ(codes, std::vector<int>({0, 0}));

  db = std::make_unique<cSQLITE3>("check", conn, true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sent_log"), kRecords);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT RID) FROM sent_log"), kRecords);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel T1 JOIN sent_log T2 ON T2.RID=T1.RID WHERE T1.ISREADY=T2.STATION AND "
                  "T1.MARK IS NOT NULL"),
            kRecords);
  // Both took part, so the claims really met.
  EXPECT_GT(Count("SELECT COUNT(*) FROM sent_log WHERE STATION=11"), 0);
  EXPECT_GT(Count("SELECT COUNT(*) FROM sent_log WHERE STATION=12"), 0);
}

// A lease (a child process of the one that claimed) takes only what its starter holds of its selection,
// under a value of its own; a second lease over the same selection meanwhile takes nothing. At its end the
// records go back to the starter; a lease that ended without saying so (killed) gives them back through
// the starter's take-back.
TEST_P(Claims, LeaseHoldsOnlyWhatItsStarterHeldUnderAValueOfItsOwn) {
  const int first = Ready(), second = Ready(), otherMonth = Ready("2026-12-05");
  const int foreign = Ready(), marked = Ready();
  ASSERT_EQ(ClaimForSending(*db, {first, second, otherMonth, foreign, marked}, kStation).size(), 5u);
  // One is held by another process of this station (a lease run earlier, still running), one got a mark.
  platform::ChildProcess holder;
  ASSERT_TRUE(StartSleeper(holder, 30));
  Set(foreign, "CLAIMPID", holder.Pid());
  Set(foreign, "CLAIMSTART", ClaimantOf(holder.Pid()));
  Set(marked, "MARK", "400000000000005");
  // A marked record an ended lease left under the value the new lease will take.
  const int leftover = AddRecord(1, kRecDocument);
  Set(leftover, "MARK", "400000000000009");
  Set(leftover, "ISREADY", -first);

  const sCLAIMSELECTION november{kStation, kStation, 0, 1, kRecDocument, 2026, 11};
  const pid_t self = ::getpid();
  const std::string me = ClaimantOf(self);
  const std::string parent = std::to_string(self);
  db.reset();
  // In order: the lease takes and ends, a lease that is killed holding, a lease after a close.
  const auto codes = RunInChildren({[&] {
    cSQLITE3 own("lease", conn, true);
    const sLEASECLAIM lease = HandToLease(own, november, self, me);
    if (lease.taken != 2 || lease.claim != -first) return 10 + lease.taken;
    // Meanwhile a second lease over the same selection (started by the same process) holds nothing.
    const auto again = RunInChildren({[&] {
      cSQLITE3 second("lease 2", conn, true);
      return HandToLease(second, november, self, me).taken;
    }});
    if (again != std::vector<int>{0}) return 20;
    own.prepare("SELECT COUNT(*) FROM ostrel WHERE ISREADY=" + std::to_string(-first));
    const bool both = own.stepQuery() && own.getColumnTextAt(0) == "2";
    own.finalize();
    if (!both) return 30;
    return EndLease(own, november, lease, self, me) == 2 ? 0 : 40;
  }});
  EXPECT_EQ(codes, std::vector<int>{0});
  db = std::make_unique<cSQLITE3>("check", conn, true);
  for (int rid : {first, second, otherMonth}) EXPECT_EQ(Holder(rid), "7/7/" + parent) << rid;
  EXPECT_EQ(Holder(foreign), "7/7/" + std::to_string(holder.Pid()));
  EXPECT_TRUE(IsNull(leftover, "ISREADY"));

  // Killed while it holds: the starter takes the records back once nothing of it runs.
  pid_t killed = -1;
  db.reset();
  const auto held = RunInChildren({[&] {
    cSQLITE3 own("lease", conn, true);
    return HandToLease(own, november, self, me).taken;
  }});
  EXPECT_EQ(held, std::vector<int>{2});
  db = std::make_unique<cSQLITE3>("check", conn, true);
  killed = static_cast<pid_t>(std::stol(Get(first, "CLAIMPID")));
  EXPECT_NE(killed, self);
  EXPECT_EQ(TakeBackFromLease(*db, kStation, killed), (std::vector<int>{first, second}));
  for (int rid : {first, second}) EXPECT_EQ(Holder(rid), "7/7/" + parent) << rid;
  holder.Kill();
}

// At the start of a run: this station's direct claims of a processor that has ended become this process's;
// those of a running process stay with it; a stale claim of another station is taken back.
TEST_P(Claims, OwnClaimsOfAnEndedProcessorAreTakenOver) {
  platform::ChildProcess running, ended;
  ASSERT_TRUE(StartSleeper(running, 30));
  ASSERT_TRUE(StartSleeper(ended, 30));
  const std::string endedClaimant = ClaimantOf(ended.Pid());
  ended.Kill();
  // A lease killed alone: its group (the command's supervisor) runs on without it.
  platform::ChildProcess leader;
  platform::SpawnRequest group;
  group.argv = {"sh", "-c", "sleep 30 & wait"};
  group.capture = false;
  ASSERT_TRUE(leader.Start(group, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return platform::ProcessGroupMembers(leader.Pid()).size() == 2; }, 10s));
  const std::string leaderClaimant = ClaimantOf(leader.Pid());
  ::kill(leader.Pid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return leader.CheckEnded(); }, 10s));
  struct {
    const char* name;
    int claim, by;
    pid_t pid;
    std::string claimant;
    const char* age;
    std::string after;  // ISREADY/CLAIMBY/CLAIMPID
  } cases[] = {
      {"own, ended processor", kStation, kStation, ended.Pid(), endedClaimant, "0", "7/7/" + std::to_string(::getpid())},
      {"own, ended processor, its next record", kStation, kStation, ended.Pid(), endedClaimant, "0",
       "7/7/" + std::to_string(::getpid())},
      {"own, running process", kStation, kStation, running.Pid(), ClaimantOf(running.Pid()), "0",
       "7/7/" + std::to_string(running.Pid())},
      // A lease that ended with nothing of its group left (it died with its processor): nothing sends its
      // records, which are free at once, not once they are stale.
      {"own lease value, ended, fresh", -5, kStation, ended.Pid(), endedClaimant, "0", "//"},
      {"own lease value, ended, stale", -6, kStation, ended.Pid(), endedClaimant, "-40", "//"},
      {"other station, ended, fresh", 3, 3, ended.Pid(), endedClaimant, "0", "3/3/" + std::to_string(ended.Pid())},
      {"other station, ended, stale", 3, 3, ended.Pid(), endedClaimant, "-40", "//"},
      {"own lease value, leader ended, its group runs, stale", -7, kStation, leader.Pid(), leaderClaimant, "-40",
       "-7/7/" + std::to_string(leader.Pid())},
      {"other station, leader ended, its group runs, stale", 3, 3, leader.Pid(), leaderClaimant, "-40",
       "3/3/" + std::to_string(leader.Pid())},
  };
  std::vector<int> rids;
  for (const auto& c : cases) {
    const int rid = Ready();
    rids.push_back(rid);
    ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(c.claim) + ", CLAIMBY=" + std::to_string(c.by) +
                         ", CLAIMTIME=DATEADD(MINUTE, " + c.age + ", GETDATE()), CLAIMPID=" + std::to_string(c.pid) +
                         ", CLAIMSTART='" + c.claimant + "' WHERE RID=" + std::to_string(rid)));
  }
  TakeBackClaims(*db, kStation, 1800, false);
  for (std::size_t i = 0; i < rids.size(); ++i) EXPECT_EQ(Holder(rids[i]), cases[i].after) << cases[i].name;
  EXPECT_EQ(OwnDirectClaims(*db, kStation), (std::vector<int>{rids[0], rids[1]}));
  // Once nothing of the group runs, its stale claims are free.
  ::kill(-leader.Pid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return platform::ProcessGroupMembers(leader.Pid()).empty(); }, 10s));
  TakeBackClaims(*db, kStation, 1800, false);
  EXPECT_EQ(Holder(rids[rids.size() - 2]), "//");
  EXPECT_EQ(Holder(rids.back()), "//");
  running.Kill();
}

// Another machine's claims are judged by the time their holder gave (in UTC), not by their age on the local
// clock: a claim held long by a holder that said so stays, one past its time goes however fresh it looks.
// A program that gives no time is judged by the age as before. A holder gives its own stale time, and a
// station renews only what its processes hold.
TEST_P(Claims, ClaimsAreJudgedByTheTimeTheirHolderGave) {
  const struct {
    const char* name;
    const char* until;  // CLAIMUNTIL
    const char* by;     // CLAIMUNTILBY
    const char* age;    // minutes of CLAIMTIME
    std::string after;
  } cases[] = {
      {"held for an hour more, renewed two hours ago by the local clock", "DATEADD(MINUTE, 60, GETUTCDATE())",
       "CLAIMSTART", "-120", "3/3/4242"},
      {"past its time, renewed now by the local clock", "DATEADD(SECOND, -1, GETUTCDATE())", "CLAIMSTART", "0", "//"},
      {"no time given, stale", "NULL", "NULL", "-40", "//"},
      {"no time given, fresh", "NULL", "NULL", "0", "3/3/4242"},
      // An older program took the claim over from one that gave a time: that time is not its word.
      {"a time of an earlier holder, renewed now", "DATEADD(SECOND, -1, GETUTCDATE())", "'another/1'", "0", "3/3/4242"},
      {"a time of an earlier holder, stale", "DATEADD(MINUTE, 60, GETUTCDATE())", "'another/1'", "-40", "//"},
  };
  std::vector<int> rids;
  for (const auto& c : cases) {
    const int rid = Ready();
    rids.push_back(rid);
    ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=3, CLAIMBY=3, CLAIMTIME=DATEADD(MINUTE, " + std::string(c.age) +
                         ", GETDATE()), CLAIMUNTIL=" + c.until +
                         ", CLAIMPID=4242, CLAIMSTART='00000000-0000-4000-8000-000000000001/77' WHERE RID=" +
                         std::to_string(rid)));
    ASSERT_TRUE(db->exec("UPDATE ostrel SET CLAIMUNTILBY=" + std::string(c.by) + " WHERE RID=" + std::to_string(rid)));
  }
  TakeBackClaims(*db, kStation, 1800, false);
  for (std::size_t i = 0; i < rids.size(); ++i) EXPECT_EQ(Holder(rids[i]), cases[i].after) << cases[i].name;

  const int stale = MyGlobal.ClaimStaleSeconds;
  MyGlobal.ClaimStaleSeconds = 5;
  const int mine = Ready(), ended = Ready();
  EXPECT_EQ(ClaimForSending(*db, {mine, ended}, kStation), (std::set<int>{mine, ended}));
  MyGlobal.ClaimStaleSeconds = stale;
  const auto given = [&](int rid, int from, int to) {
    return Count("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid) + " AND CLAIMUNTIL>DATEADD(SECOND, " +
                 std::to_string(from) + ", GETUTCDATE()) AND CLAIMUNTIL<DATEADD(SECOND, " + std::to_string(to) +
                 ", GETUTCDATE())") == 1;
  };
  EXPECT_TRUE(given(mine, 0, 10));
  // One of them is held by a process of this station that has ended: it is not renewed with the others.
  platform::ChildProcess gone;
  ASSERT_TRUE(StartSleeper(gone, 30));
  const std::string goneClaimant = ClaimantOf(gone.Pid());
  gone.Kill();
  ASSERT_TRUE(db->exec("UPDATE ostrel SET CLAIMPID=" + std::to_string(gone.Pid()) + ", CLAIMSTART='" + goneClaimant +
                       "', CLAIMUNTILBY='" + goneClaimant + "', CLAIMUNTIL=DATEADD(SECOND, 1, GETUTCDATE()) WHERE RID=" +
                       std::to_string(ended)));
  TouchClaims(*db, kStation);
  EXPECT_TRUE(given(mine, 1700, 1900));
  EXPECT_TRUE(given(ended, -5, 2));
}

// A claim whose holder is gone, taken back from a record its sender command tried under it (LASTSENT moved
// since the hand-over to the command's lease) and left without an answer: the platform may hold that
// document, so it is set aside as tried without an answer, not freed or taken over to be sent again. A try
// of before the hand-over, an answer stored, or a provider's claim (its post asks the provider first) is
// taken back as before.
TEST_P(Claims, ATriedClaimWhoseHolderIsGoneIsSetAsideNotSentAgain) {
  platform::ChildProcess gone;
  ASSERT_TRUE(StartSleeper(gone, 30));
  const std::string goneClaimant = ClaimantOf(gone.Pid());
  gone.Kill();
  struct {
    const char* name;
    int claim, by;
    const char* handedAt;  // CLAIMLASTSENT: LASTSENT as it stood at the hand-over (NULL: never handed over)
    const char* lastSent;  // LASTSENT now
    const char* answer;    // RETDATA
    bool stale;
    std::string after;  // ISREADY/CLAIMBY/CLAIMPID RETVAL ONLINECUT
  } cases[] = {
      {"own lease, tried", -5, kStation, "DATEADD(MINUTE, -200, GETDATE())", "GETDATE()", "NULL", false, "// 102 "},
      {"own lease, handed over after an earlier try, not tried", -6, kStation, "DATEADD(MINUTE, -200, GETDATE())",
       "DATEADD(MINUTE, -200, GETDATE())", "NULL", false, "//  "},
      {"own lease, never tried", -7, kStation, "'1900-01-01 00:00:00'", "NULL", "NULL", false, "//  "},
      {"own lease, tried and answered", -8, kStation, "DATEADD(MINUTE, -200, GETDATE())", "GETDATE()", "'an answer'",
       false, "//  "},
      {"own online send, tried", kClaimOnlineTcp, kStation, "'1900-01-01 00:00:00'", "GETDATE()", "NULL", false,
       "// 102 "},
      {"own online send, cut short before it was tried", kClaimOnlineTcp, kStation, "'1900-01-01 00:00:00'", "NULL",
       "NULL", false, "//  1"},
      {"another station's lease, stale, tried", -9, 3, "'1900-01-01 00:00:00'", "GETDATE()", "NULL", true, "// 102 "},
      {"own provider claim, tried", kClaimProvider, kStation, "NULL", "GETDATE()", "NULL", false, "//  "},
      {"own direct claim of an ended processor, tried under its last hand-over", kStation, kStation,
       "'1900-01-01 00:00:00'", "GETDATE()", "NULL", false, "// 102 "},
      // A lease claim taken by an earlier build, which noted no hand-over (the first start after an upgrade that
      // followed a power cut): every try it holds counts.
      {"own lease of an earlier build, tried", -10, kStation, "NULL", "GETDATE()", "NULL", false, "// 102 "},
      {"own lease of an earlier build, tried before its claim", -11, kStation, "NULL",
       "DATEADD(MINUTE, -200, GETDATE())", "NULL", false, "// 102 "},
      {"own lease of an earlier build, never tried", -12, kStation, "NULL", "NULL", "NULL", false, "//  "},
      {"another station's lease of an earlier build, stale, tried", -13, 3, "NULL", "GETDATE()", "NULL", true,
       "// 102 "},
  };
  std::vector<int> rids;
  for (const auto& c : cases) {
    const int rid = Ready();
    rids.push_back(rid);
    ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(c.claim) + ", CLAIMBY=" + std::to_string(c.by) +
                         ", CLAIMTIME=DATEADD(MINUTE, " + (c.stale ? "-40" : "0") + ", GETDATE()), CLAIMPID=" +
                         std::to_string(gone.Pid()) + ", CLAIMSTART='" + goneClaimant + "', LASTSENT=" + c.lastSent +
                         ", RETDATA=" + c.answer + " WHERE RID=" + std::to_string(rid)));
    ASSERT_TRUE(db->exec("UPDATE ostrel SET CLAIMLASTSENT=" + std::string(c.handedAt) + " WHERE RID=" +
                         std::to_string(rid)));
    // Handed over after the earlier try: the very time it stood at then.
    if (std::string(c.handedAt) == c.lastSent) {
      ASSERT_TRUE(db->exec("UPDATE ostrel SET CLAIMLASTSENT=LASTSENT WHERE RID=" + std::to_string(rid)));
    }
  }
  EXPECT_EQ(TakeBackClaims(*db, kStation, 1800, true), static_cast<int>(rids.size()));
  for (std::size_t i = 0; i < rids.size(); ++i) {
    const int rid = rids[i];
    EXPECT_EQ(Holder(rid) + " " + Get(rid, "RETVAL") + " " + Get(rid, "ONLINECUT"), cases[i].after) << cases[i].name;
    const bool setAside = Get(rid, "RETVAL") == "102";
    const std::string answer = setAside                                 ? "tried, no answer"
                               : std::string(cases[i].answer) == "NULL" ? ""
                                                                        : "an answer";
    EXPECT_EQ(Get(rid, "RETDATA"), answer) << cases[i].name;
    EXPECT_TRUE(IsNull(rid, "CLAIMLASTSENT")) << cases[i].name;
  }
  EXPECT_TRUE(OwnDirectClaims(*db, kStation).empty());
}

// Another machine's claims past the time their holder gave: one that had handed its record to a sender command
// (a lease's, a request's post that went to the command, a lease of an earlier build that noted no hand-over)
// may belong to a machine that only stood still (asleep, paused, or the database's clock stepped forward), whose
// command wakes up with the record in hand. It is held back, unsent, for a further stale time of this process's
// own clock; one its command tries meanwhile is set aside as tried without an answer, the rest is let go to be
// sent. A claim of its processor that handed the record to no command is taken back at once, as before.
TEST_P(Claims, AnotherMachinesLapsedClaimOfASenderCommandIsHeldBackBeforeItIsSent) {
  const std::string there = "00000000-0000-4000-8000-000000000001/77";
  const std::string me = std::to_string(::getpid());
  const std::string heldBack = std::to_string(kClaimHeldBack) + "/" + std::to_string(kStation) + "/" + me;
  const struct {
    const char* name;
    int claim;
    const char* handedAt;  // CLAIMLASTSENT
    const char* held;      // Holder after the first pass
  } cases[] = {
      {"a lease's", -9, "'1900-01-01 00:00:00'", heldBack.c_str()},
      {"a request's post that handed it to the command", kClaimOnlineTcp, "'1900-01-01 00:00:00'", heldBack.c_str()},
      {"a lease's of an earlier build", -10, "NULL", heldBack.c_str()},
      {"its processor's, handed to no command", 3, "NULL", "//"},
  };
  std::vector<int> rids;
  for (const auto& c : cases) {
    const int rid = Ready();
    rids.push_back(rid);
    ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(c.claim) + ", CLAIMBY=3, CLAIMTIME=GETDATE(), "
                         "CLAIMUNTIL=DATEADD(SECOND, -1, GETUTCDATE()), CLAIMPID=4242, CLAIMSTART='" + there +
                         "', CLAIMUNTILBY='" + there + "', CLAIMLASTSENT=" + c.handedAt + " WHERE RID=" +
                         std::to_string(rid)));
  }
  EXPECT_EQ(TakeBackClaims(*db, kStation, 600, true), static_cast<int>(rids.size()));
  for (std::size_t i = 0; i < rids.size(); ++i) EXPECT_EQ(Holder(rids[i]), cases[i].held) << cases[i].name;
  EXPECT_NE(Log().find("RID=" + std::to_string(rids[0]) + ": station 3's claim -9 of another machine, handed to its "
                       "sender command, looks abandoned"),
            std::string::npos)
      << Log();
  // Held back, not sent: nobody claims it; the holder's renewals no longer reach it.
  EXPECT_TRUE(ClaimForSending(*db, {rids[0], rids[1], rids[2]}, kStation).empty());
  EXPECT_EQ(TakeBackClaims(*db, kStation, 600, true), 0);
  // The command it was taken from wakes up and tries one: it may be at the platform now.
  Set(rids[1], "LASTSENT", "2026-12-15 10:00:00");
  EXPECT_EQ(TakeBackClaims(*db, kStation, 600, true), 1);
  EXPECT_EQ(Holder(rids[1]), "//");
  EXPECT_EQ(Get(rids[1], "RETVAL") + " " + Get(rids[1], "RETDATA"), "102 tried, no answer");
  // Nobody tried the others for the whole time: free to be sent, each once.
  EXPECT_TRUE(WaitUntil([&] { return TakeBackClaims(*db, kStation, 1, true) == 2; }, 30s)) << Log();
  for (int rid : {rids[0], rids[2]}) EXPECT_EQ(Holder(rid), "//") << rid;
  EXPECT_EQ(ClaimForSending(*db, {rids[0], rids[2]}, kStation), (std::set<int>{rids[0], rids[2]}));
  // One its command tried before the claim lapsed may be at the platform: set aside at once. Its holder may only
  // stand still, so the log does not say that nothing of it runs: its answer may still come.
  const int tried = Ready();
  ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=-11, CLAIMBY=3, CLAIMTIME=GETDATE(), CLAIMUNTIL=DATEADD(SECOND, -1, "
                       "GETUTCDATE()), CLAIMPID=4242, CLAIMSTART='" + there + "', CLAIMUNTILBY='" + there +
                       "', CLAIMLASTSENT='1900-01-01 00:00:00', LASTSENT='2026-12-15 10:00:00' WHERE RID=" +
                       std::to_string(tried)));
  EXPECT_EQ(TakeBackClaims(*db, kStation, 600, true), 1);
  EXPECT_EQ(Holder(tried), "//");
  EXPECT_EQ(Get(tried, "RETVAL") + " " + Get(tried, "RETDATA"), "102 tried, no answer");
  EXPECT_NE(Log().find("RID=" + std::to_string(tried) + ": tried, no answer: the sender command of station 3's claim "
                       "-11 (its holder 4242 did not renew it in time) handed it over and has stored no answer yet"),
            std::string::npos)
      << Log();
}

// The hand-over to a lease notes the try's time as it stands; once the lease has ended, what its command
// tried without an answer is set aside, whether the processor takes the lease's records back, releases what it
// holds, or the lease gives them up itself at its end (to its processor, or, that one gone, to any station),
// and the rest comes back (or goes free) to be sent. Told by the record alone: the try is stored an hour
// before the clock reads (the clock stepped forward in the answer wait, as at the spring change).
TEST_P(Claims, WhatALeasesCommandTriedWithoutAnAnswerIsSetAsideWhenItsRecordsComeBack) {
  const sCLAIMSELECTION november{kStation, kStation, 0, 1, kRecDocument, 2026, 11};
  enum class eEND { kTakenBack, kReleased, kLeaseEndsBesideItsProcessor, kLeaseEndsAfterItsProcessor };
  const struct {
    const char* name;
    eEND end;
  } cases[] = {
      {"taken back by its processor", eEND::kTakenBack},
      {"released by its processor", eEND::kReleased},
      {"the lease ends beside its processor", eEND::kLeaseEndsBesideItsProcessor},
      {"the lease ends after its processor died", eEND::kLeaseEndsAfterItsProcessor},
  };
  platform::ChildProcess gone;
  ASSERT_TRUE(StartSleeper(gone, 30));
  const pid_t gonePid = gone.Pid();
  const std::string goneClaimant = ClaimantOf(gonePid);
  gone.Kill();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int tried = Ready(), earlier = Ready(), untried = Ready();
    // Tried before, in passing: its answer was cleared for the retry.
    Set(earlier, "LASTSENT", "2026-11-05 10:00:00");
    ASSERT_EQ(ClaimForSending(*db, {tried, earlier, untried}, kStation).size(), 3u);
    const pid_t self = ::getpid();
    const std::string me = ClaimantOf(self);
    const bool leaseEnds = c.end == eEND::kLeaseEndsBesideItsProcessor || c.end == eEND::kLeaseEndsAfterItsProcessor;
    const bool starterGone = c.end == eEND::kLeaseEndsAfterItsProcessor;
    db.reset();
    const auto codes = RunInChildren({[&] {
      cSQLITE3 own("lease", conn, true);
      const sLEASECLAIM lease = HandToLease(own, november, self, me);
      if (lease.taken != 3) return 1;
      // Its command hands one over (the try's time stored first); then the lease dies, or ends in order.
      if (!own.exec("UPDATE ostrel SET LASTSENT=DATEADD(HOUR, -1, GETDATE()) WHERE RID=" + std::to_string(tried)))
        return 2;
      if (!leaseEnds) return 0;
      return EndLease(own, november, lease, starterGone ? gonePid : self, starterGone ? goneClaimant : me) >= 0 ? 0 : 3;
    }});
    ASSERT_EQ(codes, std::vector<int>{0});
    db = std::make_unique<cSQLITE3>("check", conn, true);
    const std::string back = "7/7/" + std::to_string(self);
    switch (c.end) {
      case eEND::kTakenBack: {
        const pid_t lease = static_cast<pid_t>(std::stol(Get(untried, "CLAIMPID")));
        EXPECT_EQ(TakeBackFromLease(*db, kStation, lease), (std::vector<int>{earlier, untried}));
        for (int rid : {earlier, untried}) EXPECT_EQ(Holder(rid), back) << rid;
        EXPECT_EQ(ReleaseHeldClaims(*db, kStation, "").size(), 2u);
        break;
      }
      case eEND::kReleased: {
        // Back with this process first (as a lease that ended in order gave them before), then let go.
        const pid_t lease = static_cast<pid_t>(std::stol(Get(untried, "CLAIMPID")));
        ASSERT_TRUE(db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(kStation) + ", CLAIMPID=" +
                             std::to_string(self) + ", CLAIMSTART='" + me + "' WHERE CLAIMPID=" + std::to_string(lease)));
        EXPECT_EQ(ReleaseHeldClaims(*db, kStation, ""), (std::vector<int>{earlier, untried}));
        for (int rid : {earlier, untried}) EXPECT_EQ(Holder(rid), "//") << rid;
        break;
      }
      case eEND::kLeaseEndsBesideItsProcessor:
        for (int rid : {earlier, untried}) EXPECT_EQ(Holder(rid), back) << rid;
        EXPECT_EQ(ReleaseHeldClaims(*db, kStation, "").size(), 2u);
        break;
      case eEND::kLeaseEndsAfterItsProcessor:
        for (int rid : {earlier, untried}) EXPECT_EQ(Holder(rid), "//") << rid;
        break;
    }
    EXPECT_EQ(Holder(tried), "//");
    EXPECT_EQ(Get(tried, "RETVAL") + " " + Get(tried, "RETDATA"), "102 tried, no answer");
    for (int rid : {earlier, untried}) EXPECT_TRUE(IsNull(rid, "RETVAL")) << rid;
  }
}

// A record this station's sender command tried under a claim whose holder is gone, before any run took the
// claim back: the desktop's month send, its "not ready" and its "ready" would each let the claim go to have the
// record sent again (a new hand-over would note the try as untried). Each sets it aside instead; an untried
// record beside it is taken over or freed as before.
TEST_P(Claims, ATriedRecordWhoseHolderIsGoneIsSetAsideByTheDesktopsActions) {
  platform::ChildProcess gone;
  ASSERT_TRUE(StartSleeper(gone, 30));
  const std::string goneClaimant = ClaimantOf(gone.Pid());
  gone.Kill();
  // Held by the ended process under this station's claim, handed to a command that tried it (or not).
  auto held = [&](bool tried) {
    const int rid = Ready();
    Set(rid, "LASTSENT", "2026-11-05 10:00:00");
    EXPECT_TRUE(db->exec("UPDATE ostrel SET ISREADY=" + std::to_string(kStation) + ", CLAIMBY=" +
                         std::to_string(kStation) + ", CLAIMTIME=GETDATE(), CLAIMPID=" + std::to_string(gone.Pid()) +
                         ", CLAIMSTART='" + goneClaimant + "', CLAIMLASTSENT=LASTSENT WHERE RID=" + std::to_string(rid)));
    if (tried) Set(rid, "LASTSENT", "2026-11-05 11:00:00");
    return rid;
  };
  const std::string setAside = "// 102 tried, no answer";
  auto state = [&](int rid) { return Holder(rid) + " " + Get(rid, "RETVAL") + " " + Get(rid, "RETDATA"); };
  const std::string me = std::to_string(::getpid());

  const int monthTried = held(true), monthUntried = held(false);
  EXPECT_EQ(TakeOverQueued(*db, kStation, kStation, "RID IN (" + std::to_string(monthTried) + ", " +
                                                        std::to_string(monthUntried) + ")",
                           1800),
            std::set<int>{monthUntried});
  EXPECT_EQ(state(monthTried), setAside);
  EXPECT_EQ(state(monthUntried), "7/7/" + me + "  ");

  const int notReadyTried = held(true), notReadyUntried = held(false);
  for (int rid : {notReadyTried, notReadyUntried})
    EXPECT_TRUE(FreeByHand(*db, rid, ReadForHandChange(*db, rid, 1800))) << rid;
  EXPECT_EQ(state(notReadyTried), setAside);
  EXPECT_EQ(state(notReadyUntried), "//  ");

  const int readyTried = held(true);
  EXPECT_EQ(SetReadyToSend(*db, readyTried, kRecDocument), -1);
  EXPECT_EQ(state(readyTried), setAside);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Claims, kBothBackEnds, BackEndName);

}  // namespace

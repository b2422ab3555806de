// Several processes write into one records database at once, as the processor, the desktop program
// and the sender command do, on a file and on a server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/children.h"
#include "tests/support/db_backends.h"
#include "tests/support/temp_root.h"

namespace {

constexpr int kProcesses = 3;
// Each record opens a connection of its own, as short-lived writers do; on the server that costs far
// more than on a file, and fewer records there still keep the three writers overlapping throughout.
int Records(eDBBACKEND backend) { return backend == eDBBACKEND::File ? 150 : 50; }
constexpr int kProps = 5;

// One writer: each record with its properties in one transaction, then a read and an update outside any
// transaction. Exit code 0 when every operation succeeded.
int Writer(const cDBCONNECTION& conn, int agent, int records) {
  try {
    for (int r = 0; r < records; ++r) {
      cSQLITE3 db("writer", conn, true);
      db.setCommandTimeout(60);
      db.startTrans();
      db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  VALUES(:AGENTID, 1, "
                 ":FHMKEY, GETDATE(), 1, '2024-01-01')");
      db.bind(":AGENTID", agent);
      db.bind(":FHMKEY", "K" + std::to_string(agent) + "-" + std::to_string(r));
      db.stepDo();
      db.prepare("SELECT @@IDENTITY");
      if (!db.stepQuery()) return 2;
      const int rid = std::stoi(db.getColumnTextAt(0));
      std::string sql = "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES";
      for (int p = 0; p < kProps; ++p) sql += std::string(p ? ", " : "") + "(" + std::to_string(rid) + ", ?, ?)";
      db.prepare(sql);
      for (int p = 0; p < kProps; ++p) {
        db.bind(2 * p + 1, "p" + std::to_string(p));
        db.bind(2 * p + 2, std::to_string(agent * 1000 + r));
      }
      db.stepDo();
      if (!db.completeTrans()) return 3;
      db.prepare("SELECT COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID");
      db.bind(":AGENTID", agent);
      if (!db.stepQuery()) return 4;
      db.finalize();
      db.exec("UPDATE ostrel SET ISREADY=" + std::to_string(agent) + " WHERE RID=" + std::to_string(rid));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer %d: %s\n", agent, e.what());
    return 1;
  }
  return 0;
}

class RecordsDbConcurrency : public FreshRecordsDbTest {};

TEST_P(RecordsDbConcurrency, ThreeProcessesLoseNothing) {

  const int records = Records(GetParam());
  std::vector<std::function<int()>> writers;
  for (int agent = 1; agent <= kProcesses; ++agent)
    writers.push_back([this, agent, records] { return Writer(conn, agent, records); });
  EXPECT_EQ(RunInChildren(writers), std::vector<int>(kProcesses, 0));

  cSQLITE3 db("check", conn, true);
  db.prepare("SELECT COUNT(*), COUNT(DISTINCT FHMKEY), SUM(CASE WHEN ISREADY=AGENTID THEN 1 ELSE 0 END) FROM ostrel");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), std::to_string(kProcesses * records));
  EXPECT_EQ(db.getColumnTextAt(1), std::to_string(kProcesses * records));
  EXPECT_EQ(db.getColumnTextAt(2), std::to_string(kProcesses * records));
  db.prepare("SELECT COUNT(*) FROM myprop T2 JOIN ostrel T1 ON T1.RID=T2.RID WHERE T2.PVALUE = "
             "CAST(T1.AGENTID * 1000 + CAST(substr(T1.FHMKEY, 4) AS INT) AS VARCHAR)");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), std::to_string(kProcesses * records * kProps));
}

// Writers that each look every key up and insert it when missing, the look-up under lockKey in the
// insert's transaction: each key is stored once, however the writers interleave.
TEST_P(RecordsDbConcurrency, LockedLookupAndInsertStoreEachKeyOnce) {
  constexpr int kKeys = 60;
  {
    cSQLITE3 db("check", conn, false);
    EXPECT_FALSE(db.lockKey("outside a transaction"));
  }

  const auto writer = [this]() -> int {
    try {
      cSQLITE3 db("writer", conn, true);
      db.setCommandTimeout(60);
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "LOCKED-" + std::to_string(k);
        db.startTrans();
        db.lockKey(key);
        db.prepare("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND FHMKEY=:FHMKEY");
        db.bind(":FHMKEY", key);
        const bool stored = db.stepQuery() && db.getColumnTextAt(0) != "0";
        db.finalize();
        if (!stored) {
          db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  VALUES(1, 1, "
                     ":FHMKEY, GETDATE(), 1, '2024-01-01')");
          db.bind(":FHMKEY", key);
          db.stepDo();
        }
        if (!db.completeTrans()) return 3;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer: %s\n", e.what());
      return 1;
    }
    return 0;
  };
  EXPECT_EQ(RunInChildren({writer, writer, writer}), std::vector<int>(3, 0));

  cSQLITE3 db("check", conn, true);
  db.prepare("SELECT COUNT(*), COUNT(DISTINCT FHMKEY) FROM ostrel WHERE FHMKEY LIKE 'LOCKED-%'");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), std::to_string(kKeys));
  EXPECT_EQ(db.getColumnTextAt(1), std::to_string(kKeys));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordsDbConcurrency, kBothBackEnds, BackEndName);

// A writer that begins its next transaction as soon as the last one is committed (an intake's groups of
// documents, a run of claims) leaves the file free only for moments. Another program that waits with
// SQLite's own busy handler (the sender command storing an answer) looks at most every 100 ms and must
// still get in within its time-out (here 10 s).
TEST(RecordsDbFile, AWriterWithoutPausesLetsAnotherProgramIn) {
  TempRoot root;
  const std::string path = root / "records.db3";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before this process opens the file: a SQLite connection must not cross a fork.
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) _exit(3);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(4);
    sqlite3_busy_timeout(db, 10000);
    const int rc = sqlite3_exec(db,
                                "BEGIN IMMEDIATE; INSERT INTO other_writes VALUES (1); COMMIT;",
                                nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    _exit(rc == SQLITE_OK ? 0 : (rc & 0xFF) == SQLITE_BUSY ? 2 : 5);
  }
  ASSERT_GT(other, 0);
  ::close(go[0]);
  std::string error;
  ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(path), error)) << error;
  {
    // The other program's table: it writes without the records database's own collation.
    cSQLITE3 made("made", cDBCONNECTION(path), true);
    made.exec("CREATE TABLE other_writes (N INTEGER)");
  }

  cSQLITE3 db("writer", cDBCONNECTION(path), true);
  db.checkpointAside();  // as an intake's connection: its commits do not copy the journal themselves
  int status = 0;
  bool ended = false;
  int transactions = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < limit) {
    db.startTrans();
    db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (:RID, :PNAME, 'value of a property')");
    for (int k = 0; k < 20; ++k) {
      db.bind(":RID", transactions + 1);
      db.bind(":PNAME", "p" + std::to_string(k));
      db.stepDo();
      db.reset();
    }
    db.finalize();
    // The rest of a group's work (reading and checking its documents; an intake commits every 200 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(db.completeTrans());
    if (++transactions == 1) {
      ASSERT_EQ(::write(go[1], "g", 1), 1);
    }
    ended = ::waitpid(other, &status, WNOHANG) == other;
  }
  ::close(go[1]);
  if (!ended) ::waitpid(other, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other program's write (2: the file stayed locked past its time-out) after "
                                    << transactions << " transactions of the writer";
}

}  // namespace

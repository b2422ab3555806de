#include "data/sqlite3_wrapper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "data/db_driver.h"
#include "data/sqlite_driver.h"
#include "foundation/case_fold.h"
#include "tests/support/children.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_root.h"

namespace {


// The wrapper's rules hold on both SQLite uses, a plain file (kind 0) and the records database
// (kind 1), and on the records database on the server (2, when the server programs are present).
class WrapperTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    cSQLITE3::SetSql3LogDir(dir.Path());
    const std::string path = (dir / "w.db3");
    if (GetParam() == 0) {
      conn.text = path;
    } else if (GetParam() == 1) {
      conn = cDBCONNECTION(path);
    } else {
      PgCluster* cluster = PgCluster::Shared();
      if (!cluster) GTEST_SKIP() << PgCluster::Why();
      conn = cDBCONNECTION(cluster->NewDatabase());
    }
    cSQLITE3 db("setup", conn, true);
    ASSERT_TRUE(db.exec("CREATE TABLE t (ID INTEGER, NAME NVARCHAR(50), NOTE NVARCHAR(50))"));
  }
  void TearDown() override { cSQLITE3::SetSql3LogDir(""); }

  int Count(const std::string& where = "") {
    cSQLITE3 db("count", conn, true);
    db.prepare("SELECT COUNT(*) FROM t" + where);
    EXPECT_TRUE(db.stepQuery());
    return std::stoi(db.getColumnTextAt(0));
  }

  std::string SqlLog() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename().string().rfind("sql3log", 0) == 0) all += ReadWholeFile(e.path().string());
    return all;
  }

  TempRoot dir;
  cDBCONNECTION conn;
};

TEST_P(WrapperTest, EmptyResultGivesFalseAtFirstStep) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("SELECT ID FROM t WHERE ID=:ID"));
  ASSERT_TRUE(db.bind(":ID", 5));
  EXPECT_FALSE(db.stepQuery());
  EXPECT_FALSE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "");
}

TEST_P(WrapperTest, BindErrors) {
  cSQLITE3 quiet("t", conn, false);
  ASSERT_TRUE(quiet.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)"));
  EXPECT_FALSE(quiet.bind(":MISSING", 1));
  EXPECT_EQ(quiet.lastError.rfind("SQL bind error ", 0), 0u) << quiet.lastError;
  EXPECT_FALSE(quiet.bind(3, 7));  // past the last parameter
  EXPECT_FALSE(quiet.lastError.empty());

  quiet.lastError = "kept";
  EXPECT_FALSE(quiet.bind(0, 5));  // below 1: false, nothing raised, message untouched
  EXPECT_EQ(quiet.lastError, "kept");

  cSQLITE3 loud("t", conn, true);
  ASSERT_TRUE(loud.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)"));
  try {
    loud.bind(":MISSING", std::string("x"));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cSQLITE3::bind: SQL bind error ", 0), 0u) << e.what();
  }
  try {
    loud.bind(0, std::string("x"));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "cSQLITE3::bind binf numbering below 1");
  }
  EXPECT_FALSE(loud.bind(0, 5));
}

TEST_P(WrapperTest, BindWithoutStatementIsNotInitialized) {
  cSQLITE3 db("t", conn, true);
  try {
    db.bind(":ID", 1);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "cSQLITE3::bind Database not initialized");
  }
  EXPECT_THROW(db.stepQuery(), std::runtime_error);
}

// A text bound in place is stored as it was, and the next use of the same statement text, which the
// connection may serve from its cache, never sees it again after the text is gone.
TEST_P(WrapperTest, KeptTextsAreStoredAndNotLeftToTheNextUse) {
  cSQLITE3 db("t", conn, true);
  const std::string sql = "INSERT INTO t (ID, NAME, NOTE) VALUES (?, ?, ?)";
  {
    const std::string name(40, 'k');
    const std::string note = "\xce\xb1\xce\xb2 kept";
    ASSERT_TRUE(db.prepare(sql));
    ASSERT_TRUE(db.bind(1, 1));
    ASSERT_TRUE(db.bindKept(2, name));
    ASSERT_TRUE(db.bindKept(3, note));
    ASSERT_TRUE(db.stepDo());
    ASSERT_TRUE(db.finalize());
  }
  ASSERT_TRUE(db.prepare(sql));
  ASSERT_TRUE(db.bind(1, 2));
  ASSERT_TRUE(db.bind(2, std::string("fresh")));
  ASSERT_TRUE(db.stepDo());  // the note is left unbound: it goes in as NULL
  ASSERT_TRUE(db.finalize());

  ASSERT_TRUE(db.prepare("SELECT NAME, NOTE FROM t ORDER BY ID"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), std::string(40, 'k'));
  EXPECT_EQ(db.getColumnTextAt(1), "\xce\xb1\xce\xb2 kept");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "fresh");
  EXPECT_EQ(db.getColumnTextAt(1), "");
  EXPECT_FALSE(db.stepQuery());
  db.finalize();
  EXPECT_EQ(Count(" WHERE NOTE IS NULL"), 1);
}

TEST_P(WrapperTest, BindOrderDoesNotMatter) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME, NOTE) VALUES (?, ?, ?)"));
  ASSERT_TRUE(db.bind(3, std::string("third")));
  ASSERT_TRUE(db.bind(1, 1));
  ASSERT_TRUE(db.bind(2, std::string("second")));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME, NOTE) VALUES (:ID, :NAME, :NOTE)"));
  ASSERT_TRUE(db.bind(":NOTE", std::string("n")));
  ASSERT_TRUE(db.bind(":NAME", std::string("m")));
  ASSERT_TRUE(db.bind(":ID", 2));
  ASSERT_TRUE(db.stepDo());

  ASSERT_TRUE(db.prepare("SELECT ID, NAME, NOTE FROM t ORDER BY ID"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnText("name"), "second");
  EXPECT_EQ(db.getColumnText("NOTE"), "third");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(1), "m");
  EXPECT_EQ(db.getColumnTextAt(2), "n");
  EXPECT_FALSE(db.stepQuery());
  EXPECT_FALSE(db.stepQuery());  // past the end stays past the end
  ASSERT_TRUE(db.reset());
  EXPECT_TRUE(db.stepQuery());  // until the statement is reset
}

TEST_P(WrapperTest, ResetKeepsBindingsAndRunsAgain) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)"));
  ASSERT_TRUE(db.bind(":ID", 1));
  ASSERT_TRUE(db.bind(":NAME", std::string("a")));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.reset());
  ASSERT_TRUE(db.bind(":ID", 2));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.finalize());
  EXPECT_EQ(Count(" WHERE NAME='a'"), 2);
}

TEST_P(WrapperTest, NullReadsAsEmptyAndUnknownColumns) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME, NOTE) VALUES (:ID, :NAME, :NOTE)"));
  ASSERT_TRUE(db.bind(":ID", 1));
  ASSERT_TRUE(db.bindnull(":NAME"));
  ASSERT_TRUE(db.bind(":NOTE", std::string("")));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("SELECT ID, NAME, NOTE, NAME IS NULL AS ISNULLNAME, NOTE IS NULL AS ISNULLNOTE FROM t"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnText("NAME"), "");
  EXPECT_EQ(db.getColumnText("ISNULLNAME"), "1");
  EXPECT_EQ(db.getColumnText("ISNULLNOTE"), "0");  // an empty text stays a text
  EXPECT_EQ(db.getColumnText("NOSUCH"), "");
  EXPECT_EQ(db.getColumnIndex("NOSUCH"), -1);
  EXPECT_EQ(db.getColumnIndex("note"), 2);
  EXPECT_EQ(db.getColumnTextAt(99), "");
}

// The uncopied reading gives what the copying one gives, on every row, with views of several columns
// held at once.
TEST_P(WrapperTest, ColumnViewsReadAsColumnTexts) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME, NOTE) VALUES (:ID, :NAME, :NOTE)"));
  const std::pair<const char*, const char*> rows[] = {{"Τιμή με κενά  ", nullptr}, {"", "x"}, {"a long name past the short-text size", "ω"}};
  int id = 0;
  for (const auto& [name, note] : rows) {
    ASSERT_TRUE(db.bind(":ID", ++id));
    ASSERT_TRUE(db.bind(":NAME", std::string(name)));
    ASSERT_TRUE(note ? db.bind(":NOTE", std::string(note)) : db.bindnull(":NOTE"));
    ASSERT_TRUE(db.stepDo());
    ASSERT_TRUE(db.reset());
  }
  ASSERT_TRUE(db.prepare("SELECT ID, NAME, NOTE FROM t ORDER BY ID"));
  int seen = 0;
  while (db.stepQuery()) {
    ++seen;
    const std::string_view idView = db.getColumnViewAt(0), name = db.getColumnViewAt(1), note = db.getColumnViewAt(2);
    EXPECT_EQ(idView, std::to_string(seen));
    EXPECT_EQ(name, db.getColumnTextAt(1));
    EXPECT_EQ(note, db.getColumnTextAt(2));
    EXPECT_EQ(db.getColumnViewAt(99), "");
  }
  EXPECT_EQ(seen, 3);
}

TEST_P(WrapperTest, StepDoOnARowFails) {
  cSQLITE3 db("t", conn, false);
  ASSERT_TRUE(db.prepare("SELECT 1"));
  EXPECT_FALSE(db.stepDo());
  EXPECT_FALSE(db.lastError.empty());
}

TEST_P(WrapperTest, FailedStatementMakesCompleteRollBackAndFail) {
  {
    cSQLITE3 db("t", conn, false);
    ASSERT_TRUE(db.startTrans());
    ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (1)"));
    EXPECT_FALSE(db.prepare("INSERT INTO nosuch (ID) VALUES (2)"));  // ignored by this caller
    EXPECT_FALSE(db.completeTrans());
    EXPECT_NE(db.lastError.find("rolled back"), std::string::npos) << db.lastError;
    EXPECT_FALSE(db.inTransaction());
  }
  EXPECT_EQ(Count(), 0);
  {
    cSQLITE3 db("t", conn, true);
    ASSERT_TRUE(db.startTrans());
    ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (1)"));
    EXPECT_THROW(db.exec("INSERT INTO nosuch (ID) VALUES (2)"), std::runtime_error);
    EXPECT_THROW(db.completeTrans(), std::runtime_error);
  }
  EXPECT_EQ(Count(), 0);
  {
    cSQLITE3 db("t", conn, true);
    ASSERT_TRUE(db.startTrans());
    ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (1)"));
    EXPECT_TRUE(db.completeTrans());
  }
  EXPECT_EQ(Count(), 1);
}

// A savepoint undoes its own part alone, failed statement included, and the transaction commits the rest.
TEST_P(WrapperTest, SavepointUndoesItsPartAndTheRestCommits) {
  {
    cSQLITE3 db("t", conn, true);
    ASSERT_TRUE(db.startTrans());
    for (int id = 1; id <= 3; ++id) {
      ASSERT_TRUE(db.savepoint("doc"));
      ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (" + std::to_string(id) + ")"));
      if (id == 2) {
        EXPECT_THROW(db.exec("INSERT INTO nosuch (ID) VALUES (2)"), std::runtime_error);
        ASSERT_TRUE(db.rollbackToSavepoint("doc"));
      } else {
        ASSERT_TRUE(db.releaseSavepoint("doc"));
      }
    }
    EXPECT_TRUE(db.completeTrans());
  }
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Count(" WHERE ID=2"), 0);
  cSQLITE3 db("t", conn, false);
  EXPECT_FALSE(db.savepoint("doc"));  // outside a transaction
  ASSERT_TRUE(db.startTrans());
  EXPECT_FALSE(db.savepoint("doc; DROP TABLE t"));
  EXPECT_FALSE(db.releaseSavepoint("never"));
  EXPECT_TRUE(db.abortTrans());
  EXPECT_EQ(Count(), 2);
}

// Savepoints run through statements the connection keeps: more names than it keeps, nested, undone
// and released in turn, round after round, each still undoes exactly its own part.
TEST_P(WrapperTest, ManyNestedSavepointsRoundAfterRound) {
  cSQLITE3 db("t", conn, true);
  int kept = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(db.startTrans());
    for (int k = 0; k < 12; ++k) {
      ASSERT_TRUE(db.savepoint("sp" + std::to_string(k)));
      ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (" + std::to_string(round * 100 + k) + ")"));
    }
    // Undoing sp7 takes rows 7 to 11; releasing sp3 keeps rows 3 to 6 in sp0 to sp2.
    ASSERT_TRUE(db.rollbackToSavepoint("sp7"));
    ASSERT_TRUE(db.releaseSavepoint("sp3"));
    ASSERT_TRUE(db.rollbackToSavepoint("sp2"));
    ASSERT_TRUE(db.releaseSavepoint("sp0"));
    EXPECT_TRUE(db.completeTrans());
    kept += 2;  // rows 0 and 1 of the round
    EXPECT_EQ(Count(), kept) << "round " << round;
    EXPECT_EQ(Count(" WHERE ID=" + std::to_string(round * 100 + 1)), 1);
    EXPECT_EQ(Count(" WHERE ID=" + std::to_string(round * 100 + 2)), 0);
  }
}

// @@IDENTITY is the identity the last insert into a table with one gave: after an insert into a table
// without one, after a multi-row insert and after the insert's savepoint was undone, on every back end
// (the server answers it from the insert's own RETURNING, with no round trip of its own).
// Inserts run with stepDoLate may learn of their failure late (the server reads their outcome with the
// next statement that needs one): a document whose insert fails is still undone alone at its
// savepoint, and a failure nothing read before the commit fails the commit and leaves nothing.
TEST_P(WrapperTest, LateInsertFailuresUndoTheirDocumentAloneOrFailTheCommit) {
  cSQLITE3 db("t", conn, false);
  ASSERT_TRUE(db.exec("CREATE UNIQUE INDEX t_id ON t (ID)"));
  const auto insert = [&](int id) {
    return db.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)") && db.bind(":ID", id) &&
           db.bind(":NAME", std::string("n")) && db.stepDoLate();
  };
  ASSERT_TRUE(db.startTrans());
  for (int doc = 1; doc <= 3; ++doc) {
    ASSERT_TRUE(db.savepoint("doc"));
    bool ok = insert(doc * 10) && insert(doc == 2 ? 10 : doc * 10 + 1);  // the second repeats an id
    ok = ok && db.releaseSavepoint("doc");
    if (!ok) {
      ASSERT_TRUE(db.rollbackToSavepoint("doc")) << db.lastError;
    }
    EXPECT_EQ(ok, doc != 2) << doc;
  }
  ASSERT_TRUE(db.completeTrans()) << db.lastError;
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(Count(" WHERE ID=20"), 0);

  ASSERT_TRUE(db.startTrans());
  EXPECT_TRUE(insert(40));
  insert(40);  // refused now or at the commit
  EXPECT_FALSE(db.completeTrans());
  db.abortTrans();
  EXPECT_EQ(Count(" WHERE ID=40"), 0);

  // A late failure is the failure of the next statement that needs an answer.
  ASSERT_TRUE(db.startTrans());
  EXPECT_TRUE(insert(50));
  const bool second = insert(50);
  EXPECT_EQ(second, GetParam() == 2);  // the server's answer comes late: the late path is the one tried
  const bool query = db.prepare("SELECT COUNT(*) FROM t") && db.stepQuery();
  EXPECT_FALSE(second && query);
  EXPECT_FALSE(db.completeTrans());
  db.abortTrans();
  EXPECT_EQ(Count(" WHERE ID=50"), 0);
  // The connection is usable again.
  EXPECT_TRUE(insert(60));
  EXPECT_EQ(Count(" WHERE ID=60"), 1);
}

TEST_P(WrapperTest, IdentityIsTheLastInsertsOnEveryPath) {
  if (GetParam() == 0) GTEST_SKIP() << "a plain file has no T-SQL";
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.exec("CREATE TABLE k (KID INTEGER IDENTITY(1,1) PRIMARY KEY, NAME NVARCHAR(20))"));
  const auto identity = [&]() {
    db.prepare("SELECT @@IDENTITY");
    EXPECT_TRUE(db.stepQuery());
    const std::string id = db.getColumnTextAt(0);
    EXPECT_FALSE(db.stepQuery());
    db.finalize();
    return id;
  };
  const auto insert = [&](const std::string& sql, long long rows) {
    db.prepare(sql);
    if (sql.find(":N") != std::string::npos) db.bind(":N", std::string("a"));
    EXPECT_TRUE(db.stepDo()) << sql;
    EXPECT_EQ(db.rowsChanged(), rows) << sql;
    db.finalize();
  };
  ASSERT_TRUE(db.startTrans());
  insert("INSERT INTO k (NAME) VALUES (:N)", 1);
  EXPECT_EQ(identity(), "1");
  EXPECT_EQ(identity(), "1");  // asked again
  insert("INSERT INTO t (ID) VALUES (5)", 1);
  EXPECT_EQ(identity(), "1");
  insert("INSERT INTO k (NAME) VALUES ('b'), ('c')", 2);
  EXPECT_EQ(identity(), "3");
  ASSERT_TRUE(db.savepoint("doc"));
  insert("INSERT INTO k (NAME) VALUES (:N)", 1);
  ASSERT_TRUE(db.rollbackToSavepoint("doc"));
  EXPECT_EQ(identity(), "4");
  insert("INSERT INTO k (NAME) VALUES (:N)", 1);  // the same text again, prepared for good by now
  // The server never gives an undone identity again; SQLite may.
  const std::string last = identity();
  db.prepare("SELECT MAX(KID) FROM k");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(last, db.getColumnTextAt(0));
  db.finalize();
  EXPECT_TRUE(db.completeTrans());
  db.prepare("SELECT KID FROM k WHERE NAME='c'");
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "3");
}

TEST_P(WrapperTest, AbortAndDestructionRollBack) {
  {
    cSQLITE3 db("t", conn, true);
    ASSERT_TRUE(db.startTrans());
    ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (1)"));
    ASSERT_TRUE(db.abortTrans());
  }
  {
    cSQLITE3 db("t", conn, true);
    ASSERT_TRUE(db.startTrans());
    ASSERT_TRUE(db.prepare("INSERT INTO t (ID) VALUES (2)"));
    ASSERT_TRUE(db.stepDo());
  }
  EXPECT_EQ(Count(), 0);
  // The file is free again: another connection can write at once.
  cSQLITE3 db("t", conn, true);
  EXPECT_TRUE(db.exec("INSERT INTO t (ID) VALUES (3)"));
}

TEST_P(WrapperTest, ExecRunsEveryStatementAndKeepsThePreparedOne) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(db.exec("INSERT INTO t (ID) VALUES (1); INSERT INTO t (ID) VALUES (2)"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "2");
}

TEST_P(WrapperTest, PrepareRefusesSeveralStatements) {
  // Running only the first of them and reporting success would lose the rest without a word.
  cSQLITE3 db("t", conn, false);
  EXPECT_FALSE(db.prepare("INSERT INTO t (ID) VALUES (1); INSERT INTO t (ID) VALUES (2)"));
  EXPECT_FALSE(db.lastError.empty());
  EXPECT_FALSE(db.stepDo());
  EXPECT_EQ(Count(), 0);
  // A final semicolon, blanks or a comment after the one statement are no second statement.
  for (const char* sql : {"INSERT INTO t (ID) VALUES (3);", "INSERT INTO t (ID) VALUES (3) ;  \n",
                          "INSERT INTO t (ID) VALUES (3); -- done"}) {
    ASSERT_TRUE(db.prepare(sql)) << sql << ": " << db.lastError;
    EXPECT_TRUE(db.stepDo()) << sql;
  }
  EXPECT_EQ(Count(), 3);
}

TEST_P(WrapperTest, TypedBatchBinds) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME, NOTE) VALUES (?, ?, ?)"));
  ASSERT_TRUE(db.bindParams({cPARAMDB2(0, 7), cPARAMDB2(2, std::string("seven")), cPARAMDB2(2, std::string("x"))}));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("UPDATE t SET NOTE=:NOTE WHERE ID=:ID"));
  const cPARAMDB3 named[] = {cPARAMDB3(":NOTE", 2, std::string("named")), cPARAMDB3(":ID", 0, 7)};
  ASSERT_TRUE(db.bindNamedParams(named, 2));
  ASSERT_TRUE(db.stepDo());
  const cPARAMDB3 wrong[] = {cPARAMDB3(":NOPE", 2, std::string("x")), cPARAMDB3(":ID", 0, 7)};
  EXPECT_THROW(db.bindNamedParams(wrong, 2), std::runtime_error);
  EXPECT_EQ(Count(" WHERE NOTE='named' AND NAME='seven'"), 1);
}

TEST_P(WrapperTest, DoublesGoInAsTheirShortestText) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)"));
  ASSERT_TRUE(db.bind(":ID", 2.0));
  ASSERT_TRUE(db.bind(":NAME", 0.1));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("SELECT ID, NAME FROM t"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "2");
  EXPECT_EQ(db.getColumnTextAt(1), "0.1");
}

TEST_P(WrapperTest, DateTimeBindsAsText) {
  cSQLITE3 db("t", conn, true);
  std::tm tm{};
  tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 7, tm.tm_sec = 9, tm.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME) VALUES (1, :NAME)"));
  ASSERT_TRUE(db.bind(":NAME", when));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("SELECT NAME FROM t"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "2024-03-05 14:07:09");
}

TEST_P(WrapperTest, SlowSectionIsLogged) {
  {
    cSQLITE3 db("SlowTag", conn, true);
    ASSERT_TRUE(db.prepare("SELECT 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(db.finalize());
    ASSERT_TRUE(db.prepare("SELECT 1"));
    ASSERT_TRUE(db.finalize());
  }
  const std::string log = SqlLog();
  const auto at = log.find(" SlowTag elapsed ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GE(std::stoi(log.substr(at + 17)), 250) << log;
  // The quick section is logged only if the machine stalled it past the threshold too.
  for (auto more = log.find(" elapsed ", at + 1); more != std::string::npos; more = log.find(" elapsed ", more + 1))
    EXPECT_GT(std::stoi(log.substr(more + 9)), 200) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_P(WrapperTest, SchemaQueries) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.exec("CREATE INDEX IX1 ON t (NAME)"));
  tTABLESET tables, indexes;
  tCOLUMNMAP columns;
  ASSERT_TRUE(db.getDatabaseTables(tables));
  EXPECT_EQ(tables, tTABLESET({"t"}));
  ASSERT_TRUE(db.getTableFields("T", columns));
  EXPECT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns["id"], 0);
  EXPECT_EQ(columns["NAME"], GetParam() == 0 ? 0 : 50);  // a plain file knows lengths of VARCHAR only
  EXPECT_EQ(tables.count("T"), 1u);
  ASSERT_TRUE(db.getTableIndexes("t", indexes));
  EXPECT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes.count("ix1"), 1u);
  EXPECT_THROW(db.stepQuery(), std::runtime_error);  // no statement is left behind

  EXPECT_TRUE(db.isTableColumn("t", "note"));
  EXPECT_FALSE(db.isTableColumn("t", "NOTE FROM t; DROP TABLE t --"));
  EXPECT_FALSE(db.isTableColumn("t", "MISSING"));
  EXPECT_FALSE(db.isTableColumn("nosuch", "ID"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrapperTest, ::testing::Values(0, 1, 2), [](const auto& info) {
  return info.param == 0 ? "PlainFile" : info.param == 1 ? "RecordsDb" : "Server";
});

// A records file whose text index was made while QB_NOCASE ordered Greek by code point (accented letters
// before alpha or after omega): the first open rebuilds it, so look-ups find every row.
TEST(WrapperConnection, TextIndexesOfTheFormerGreekOrderAreRebuilt) {
  TempRoot dir;
  const std::string path = dir / "old.db3";
  const char* const names[] = {"Άλφα", "αβγ", "Όμικρον", "Ωμέγα", "Ήτα", "θήτα", "Ίδρυμα", "ιώτα"};
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const auto byCodePoint = [](void*, int la, const void* a, int lb, const void* b) {
      std::string x(static_cast<const char*>(a), la), y(static_cast<const char*>(b), lb);
      x = FoldCase(x);
      y = FoldCase(y);
      return x < y ? -1 : x > y ? 1 : 0;
    };
    sqlite3_create_collation(raw, "QB_NOCASE", SQLITE_UTF8, nullptr, byCodePoint);
    std::string sql = "CREATE TABLE t (N NVARCHAR(50) COLLATE QB_NOCASE); CREATE UNIQUE INDEX TN ON t (N);";
    for (const char* n : names) sql += std::string("INSERT INTO t VALUES('") + n + "');";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  cSQLITE3 db("t", cDBCONNECTION(path), true);
  for (const char* n : names) {
    ASSERT_TRUE(db.prepare("SELECT COUNT(*) FROM t INDEXED BY TN WHERE N=:N"));
    db.bind(":N", std::string(n));
    ASSERT_TRUE(db.stepQuery());
    EXPECT_EQ(db.getColumnTextAt(0), "1") << n;
    db.finalize();
  }
  ASSERT_TRUE(db.prepare("PRAGMA integrity_check"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "ok");
  db.finalize();
  ASSERT_TRUE(db.prepare("SELECT N FROM t ORDER BY N"));
  std::vector<std::string> order;
  while (db.stepQuery()) order.push_back(db.getColumnTextAt(0));
  EXPECT_EQ(order, (std::vector<std::string>{"αβγ", "Άλφα", "Ήτα", "θήτα", "Ίδρυμα", "ιώτα", "Όμικρον", "Ωμέγα"}));
}

TEST(WrapperConnection, UnopenableCatalogLogsAndHasNoConnection) {
  TempRoot dir;
  cSQLITE3::SetSql3LogDir(dir.Path());
  cSQLITEDRIVER::SetOpenAttempts(2, 0);
  cDBCONNECTION conn;
  conn.text = (dir / "missing/folder/catalog.db3");
  {
    cSQLITE3 db("TListEditForm::GetDevCollection", conn, true);
    try {
      db.prepare("SELECT DISTINCT S11 FROM abmaiz");
      FAIL() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "cSQLITE3::prepare Database not initialized");
    }
    EXPECT_FALSE(db.exec("SELECT 1"));  // these only return false
    EXPECT_FALSE(db.startTrans());
    tTABLESET tables;
    EXPECT_FALSE(db.getDatabaseTables(tables));
  }
  cSQLITEDRIVER::SetOpenAttempts(10, 1000);
  cSQLITE3::SetSql3LogDir("");
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.is_regular_file()) log += ReadWholeFile(e.path().string());
  EXPECT_NE(log.find("TListEditForm::GetDevCollection Open DB3 " + conn.text + " error: Open: "), std::string::npos)
      << log;
}

TEST(WrapperConnection, NetworkPathsAreRefused) {
  cDBCONNECTION conn;
  conn.text = "//server/share/catalog.db3";
  cSQLITE3 db("t", conn, false);
  EXPECT_FALSE(db.prepare("SELECT 1"));
}

TEST(WrapperConnection, RecordsDbWithoutFileFailsAtFirstStatement) {
  SetRecordsDbFolder("");
  cSQLITE3 db("t", cDBCONNECTION(std::string()), true);  // constructs without error
  try {
    db.prepare("SELECT 1");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cSQLITE3::prepare(connect): ", 0), 0u) << e.what();
  }
}

TEST(WrapperConnection, EmptyConnectionStringUsesTheDataFolder) {
  TempRoot dir;
  SetRecordsDbFolder(dir.Path());
  {
    cSQLITE3 db("t", cDBCONNECTION(std::string()), true);
    EXPECT_TRUE(db.exec("CREATE TABLE x (A INT)"));
  }
  SetRecordsDbFolder("");
  EXPECT_TRUE(std::filesystem::exists((dir / kRecordsDbFile)));
}

// The records database, its WAL and SHM belong to the installation's group; another local user reads none.
TEST(WrapperConnection, RecordsDatabaseFilesAreNotForEveryUser) {
  TempRoot dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string file = dir / "ostrel.db3";
  cSQLITE3 db("t", cDBCONNECTION(file), true);
  ASSERT_TRUE(db.exec("CREATE TABLE x (A NVARCHAR(10)); INSERT INTO x VALUES ('secret')"));
  for (const std::string& f : {file, file + "-wal", file + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, kDatabaseFileMode) << f;
  }
  if (WhyNoOtherUser().empty()) {
    const std::string path = file;
    EXPECT_EQ(RunAsOtherUser([path] { return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
  }
  // A file an older version left readable by everyone loses that on the next open.
  const std::string old = dir / "old.db3";
  { cSQLITE3 first("t", cDBCONNECTION(old), true); first.exec("CREATE TABLE y (A INT)"); }
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  { cSQLITE3 again("t", cDBCONNECTION(old), true); again.exec("SELECT 1"); }
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The data folder is the installation group's: a member who puts a link or a second name of another file at
// the database's name or at one of its journal files gets neither written, nor a file made where a link
// points; the open fails naming the file. A folder behind a link of our own still opens.
TEST(WrapperConnection, PlantedLinksAtTheDatabaseNamesAreRefused) {
  TempRoot dir;
  const std::string victim = dir / "victim.db";
  {
    cSQLITE3 other("t", cDBCONNECTION(victim), true);
    ASSERT_TRUE(other.exec("CREATE TABLE secrets (A INT)"));
  }
  const std::string victimBytes = ReadWholeFile(victim);
  const std::string file = dir / "ostrel.db3";
  {
    cSQLITE3 db("t", cDBCONNECTION(file), true);
    ASSERT_TRUE(db.exec("CREATE TABLE x (A INT)"));
  }
  struct Case {
    const char* suffix;
    bool hardLink;
    const char* target;  // under dir
  } cases[] = {
      {"", false, "victim.db"},      {"", false, "made-by-link.db"}, {"", true, "victim.db"},
      {"-wal", false, "victim.db"},  {"-wal", true, "victim.db"},    {"-shm", false, "made-by-link.shm"},
      {"-shm", true, "victim.db"},   {"-journal", true, "victim.db"},
  };
  const std::string saved = dir / "saved.db3";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.hardLink ? " hard link to " : " link to ") + c.target);
    const std::string name = file + c.suffix;
    const std::string target = dir / c.target;
    const bool atTheDatabase = *c.suffix == 0;
    if (atTheDatabase) {
      ASSERT_EQ(::rename(file.c_str(), saved.c_str()), 0);
    }
    ASSERT_EQ(c.hardLink ? ::link(target.c_str(), name.c_str()) : ::symlink(target.c_str(), name.c_str()), 0);
    try {
      cSQLITE3 db("t", cDBCONNECTION(file), true);
      db.exec("CREATE TABLE y (A INT)");
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("ostrel.db3" + std::string(c.suffix) + " is refused"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ReadWholeFile(victim), victimBytes);
    for (const char* beside : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(std::filesystem::exists(victim + beside));
    EXPECT_FALSE(std::filesystem::exists(dir / "made-by-link.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "made-by-link.shm"));
    ASSERT_EQ(::unlink(name.c_str()), 0);
    if (atTheDatabase) {
      ASSERT_EQ(::rename(saved.c_str(), file.c_str()), 0);
    }
  }
  const std::string real = dir / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir / "linked");
  cSQLITE3 linked("t", cDBCONNECTION(dir / "linked/ostrel.db3"), true);
  EXPECT_TRUE(linked.exec("CREATE TABLE z (A INT)")) << linked.lastError;
  EXPECT_TRUE(std::filesystem::exists(real + "/ostrel.db3"));
}

// A server that cannot be reached: the wrapper constructs, and its first statement fails to connect
// after the process's attempts, with the client library's message.
TEST(WrapperConnection, UnreachableServerFailsAtFirstStatement) {
  TempRoot dir;
  cSQLITE3::SetSql3LogDir(dir.Path());
  {
    cSQLITE3 db("t", cDBCONNECTION("host=127.0.0.1 port=1 dbname=ostrel connect_timeout=2"), false);
    EXPECT_FALSE(db.prepare("SELECT 1"));
#ifdef QB_HAVE_LIBPQ
    EXPECT_NE(db.lastError.find("127.0.0.1"), std::string::npos) << db.lastError;
    cSQLITE3 raising("t", cDBCONNECTION("postgresql://127.0.0.1:1/ostrel"), true);
    try {
      raising.prepare("SELECT 1");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cSQLITE3::prepare(connect): ", 0), 0u) << e.what();
    }
#else
    EXPECT_EQ(db.lastError, "Database not initialized");
#endif
  }
  cSQLITE3::SetSql3LogDir("");
}

TEST(WrapperConnection, MySqliteUsesTheRecordsDescriptor) {
  TempRoot dir;
  SetRecordDbConnection(cDBCONNECTION((dir / "records.db3")));
  {
    cMYSQLITE3 db;
    EXPECT_TRUE(db.exec("CREATE TABLE x (A INT)"));
    EXPECT_THROW(db.exec("CREATE TABLE x (A INT)"), std::runtime_error);
  }
  ClearRecordDbConnection();
  EXPECT_TRUE(std::filesystem::exists((dir / "records.db3")));
}

// A long run of commits with the journal copied aside: the journal starts over instead of growing with
// the data, a reader beside the writer always sees whole transactions, and every row is there after.
TEST(WrapperConnection, JournalCopiedAsideStaysShortAndKeepsEveryRow) {
  TempRoot dir;
  const std::string file = dir / "aside.db3";
  constexpr int kTransactions = 60, kRows = 4000;
  const std::string note(240, 'x');
  {
    cSQLITE3 db("t", cDBCONNECTION(file), true);
    ASSERT_TRUE(db.exec("CREATE TABLE t (ID INTEGER, NOTE NVARCHAR(300))"));
    db.checkpointAside();
    std::atomic<bool> done{false};
    std::atomic<int> torn{-1};
    std::thread reader([&] {
      cSQLITE3 look("look", cDBCONNECTION(file), true);
      // Short looks with pauses between: a reader that never lets go keeps any journal from starting over.
      while (!done) {
        look.prepare("SELECT COALESCE(MAX(ROWID), 0) FROM t");
        if (look.stepQuery() && std::stoi(look.getColumnTextAt(0)) % kRows != 0)
          torn = std::stoi(look.getColumnTextAt(0));
        look.finalize();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::uintmax_t longest = 0;
    for (int k = 0; k < kTransactions; ++k) {
      ASSERT_TRUE(db.startTrans());
      ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NOTE) VALUES (:ID, :NOTE)"));
      for (int r = 0; r < kRows; ++r) {
        db.bind(":ID", k * kRows + r);
        db.bind(":NOTE", note);
        ASSERT_TRUE(db.stepDo());
        db.reset();
      }
      db.finalize();
      ASSERT_TRUE(db.completeTrans());
      std::error_code ec;
      longest = std::max(longest, std::filesystem::file_size(file + "-wal", ec));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, -1) << "a reader saw part of a transaction";
    // About 1 MB a transaction; a journal never copied, or never started over, holds all of it.
    const std::uintmax_t written = std::filesystem::file_size(file);
    EXPECT_LT(longest, written / 3) << "longest journal " << longest << " of " << written;
  }
  std::error_code ec;
  EXPECT_EQ(std::filesystem::exists(file + "-wal", ec) ? std::filesystem::file_size(file + "-wal", ec) : 0u, 0u)
      << "the last close copies the rest";
  cSQLITE3 db("t", cDBCONNECTION(file), true);
  ASSERT_TRUE(db.prepare("SELECT COUNT(*), COUNT(DISTINCT ID) FROM t"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), std::to_string(kTransactions * kRows));
  EXPECT_EQ(db.getColumnTextAt(1), std::to_string(kTransactions * kRows));
  db.finalize();
  ASSERT_TRUE(db.prepare("PRAGMA integrity_check"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "ok");
}

// The descriptors of this process open on the file (device and inode) of a path.
int DescriptorsOn(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return -1;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) ++count;
  }
  return count;
}

// Another file renamed in at the database's name after the served connection opened it (a group member's
// copy, in a data folder that lets members rename): the journal copier's connection, which opens the name
// again, finds another file than the served one and stands down; the commits go on, into the served file
// alone. With the served file at the name, the copier serves.
TEST(WrapperConnection, JournalCopierStandsDownOnAnotherFileThanTheServedOne) {
  TempRoot dir;
  const std::string file = dir / "swap.db3", real = dir / "real.db3", mine = dir / "mine.db3";
  {
    cSQLITE3 db("t", cDBCONNECTION(file), true);
    ASSERT_TRUE(db.exec("CREATE TABLE t (ID INTEGER)"));
  }
  std::filesystem::copy_file(file, mine);
  cSQLITE3 served("t", cDBCONNECTION(file), true);
  ASSERT_TRUE(served.exec("INSERT INTO t (ID) VALUES (1)"));
  const int before = DescriptorsOn(mine);
  ASSERT_EQ(before, 0);
  ASSERT_EQ(::rename(file.c_str(), real.c_str()), 0);
  ASSERT_EQ(::rename(mine.c_str(), file.c_str()), 0);
  served.checkpointAside();
  EXPECT_EQ(DescriptorsOn(file), 0) << "the copier holds the other file";
  ASSERT_TRUE(served.exec("INSERT INTO t (ID) VALUES (2)"));
  EXPECT_EQ(DescriptorsOn(file), 0);

  // Names as they were: a new connection's copier holds its served file.
  ASSERT_EQ(::rename(file.c_str(), mine.c_str()), 0);
  ASSERT_EQ(::rename(real.c_str(), file.c_str()), 0);
  cSQLITE3 again("t", cDBCONNECTION(file), true);
  ASSERT_TRUE(again.exec("INSERT INTO t (ID) VALUES (3)"));
  const int held = DescriptorsOn(file);
  again.checkpointAside();
  EXPECT_EQ(DescriptorsOn(file), held + 1) << "the copier did not start on the served file";
  ASSERT_TRUE(again.prepare("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(again.stepQuery());
  EXPECT_EQ(again.getColumnTextAt(0), "3");
  again.finalize();
  cSQLITE3 other("t", cDBCONNECTION(mine), true);
  ASSERT_TRUE(other.prepare("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(other.stepQuery());
  EXPECT_EQ(other.getColumnTextAt(0), "0") << "a row went into the other file";
  other.finalize();
}

// A writer whose journal is copied aside, killed at moments spread over its commits and copies: every
// transaction it reported committed is there, whole, and the file is sound.
TEST(WrapperConnection, KilledWhileItsJournalIsCopiedAsideLosesNoCommit) {
  TempRoot dir;
  constexpr int kRows = 3000;
  for (int trial = 0; trial < 4; ++trial) {
    const std::string file = dir / ("killed" + std::to_string(trial) + ".db3");
    {
      cSQLITE3 db("t", cDBCONNECTION(file), true);
      ASSERT_TRUE(db.exec("CREATE TABLE t (ID INTEGER, NOTE NVARCHAR(300))"));
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      cSQLITE3 db("t", cDBCONNECTION(file), false);
      db.checkpointAside();
      const std::string note(240, 'y');
      for (int k = 0;; ++k) {
        if (!db.startTrans() || !db.prepare("INSERT INTO t (ID, NOTE) VALUES (:ID, :NOTE)")) ::_exit(3);
        for (int r = 0; r < kRows; ++r) {
          db.bind(":ID", k * kRows + r);
          db.bind(":NOTE", note);
          if (!db.stepDo()) ::_exit(4);
          db.reset();
        }
        db.finalize();
        if (!db.completeTrans()) ::_exit(5);
        const int committed = k + 1;
        if (::write(report[1], &committed, sizeof committed) != sizeof committed) ::_exit(6);
      }
    }
    ::close(report[1]);
    // Past several copies, then a little further into the next transaction or copy.
    int committed = 0, value = 0;
    while (committed < 12 + 3 * trial && ::read(report[0], &value, sizeof value) == sizeof value) committed = value;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * trial));
    ::kill(child, SIGKILL);
    while (::read(report[0], &value, sizeof value) == sizeof value) committed = value;
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    cSQLITE3 db("t", cDBCONNECTION(file), true);
    ASSERT_TRUE(db.prepare("SELECT COUNT(*), COUNT(DISTINCT ID), MAX(ID) FROM t"));
    ASSERT_TRUE(db.stepQuery());
    const int rows = std::stoi(db.getColumnTextAt(0));
    EXPECT_EQ(rows % kRows, 0) << "part of a transaction, trial " << trial;
    EXPECT_GE(rows, committed * kRows) << "a reported commit is missing, trial " << trial;
    EXPECT_EQ(db.getColumnTextAt(1), db.getColumnTextAt(0));
    db.finalize();
    ASSERT_TRUE(db.prepare("PRAGMA integrity_check"));
    ASSERT_TRUE(db.stepQuery());
    EXPECT_EQ(db.getColumnTextAt(0), "ok") << "trial " << trial;
  }
}

}  // namespace

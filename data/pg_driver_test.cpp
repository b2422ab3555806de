// The server back end when its server goes away: a cluster of the test's own is stopped and started
// while the wrapper works.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "data/pg_driver.h"
#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_refusing_server.h"
#include "tests/support/temp_root.h"

namespace {

class ServerRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster = std::make_unique<PgCluster>(PgCluster::sOPTIONS{});
    if (!cluster->Running()) {
      PgCluster::ReportMissing(cluster->Error());
      GTEST_SKIP() << cluster->Error();
    }
    conn = cDBCONNECTION(cluster->NewDatabase());
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
    cSQLITE3::SetSql3LogDir(logs.Path());
  }
  void TearDown() override {
    cSQLITE3::SetDbOpenRetries(0);
    cSQLITE3::SetSql3LogDir("");
  }

  static bool Insert(cSQLITE3& db, const std::string& key) {
    return db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME) VALUES (1, 1, 1, :FHMKEY, "
                      "GETDATE())") &&
           db.bind(":FHMKEY", key) && db.stepDo();
  }
  int Count() {
    cSQLITE3 db("count", conn, true);
    db.prepare("SELECT COUNT(*) FROM ostrel");
    db.stepQuery();
    return std::stoi(db.getColumnTextAt(0));
  }

  TempRoot logs;
  std::unique_ptr<PgCluster> cluster;
  cDBCONNECTION conn;
};

TEST(ServerConnectionString, KindsOfText) {
  EXPECT_TRUE(IsServerConnectionString("postgresql://qb@db.example/records"));
  EXPECT_TRUE(IsServerConnectionString("postgres://db/records"));
  EXPECT_TRUE(IsServerConnectionString("host=db dbname=records"));
  EXPECT_FALSE(IsServerConnectionString("/var/lib/records/ostrel.db3"));
  EXPECT_FALSE(IsServerConnectionString(""));
}

#ifdef QB_HAVE_LIBPQ
// A server on another machine is reached encrypted and verified unless the connection string says otherwise.
TEST(ServerConnectionString, RemoteServersGetVerifiedTlsByDefault) {
  unsetenv("PGSSLMODE");
  unsetenv("PGHOST");
  const struct {
    const char* text;
    const char* sslmode;
  } cases[] = {
      {"host=db.example dbname=records", "verify-full"},
      {"host=10.0.0.5 dbname=records", "verify-full"},
      {"postgresql://qb@db.example/records", "verify-full"},
      {"host=127.0.0.1,db.example dbname=records", "verify-full"},
      {"host=db.example hostaddr=127.0.0.1", ""},
      {"host=db.example sslmode=require", ""},
      {"postgresql://qb@db.example/records?sslmode=disable", ""},
      {"host=127.0.0.1 port=5432", ""},
      {"host=localhost dbname=records", ""},
      {"host=::1 dbname=records", ""},
      {"host=/var/run/postgresql dbname=records", ""},
      {"dbname=records", ""},
      {"host='unclosed", ""},
      // Names that merely look like loopback addresses, and servers named elsewhere, are remote.
      {"host=127.db.example.lan dbname=r", "verify-full"},
      {"postgresql://127.0.0.1.nip.io/r", "verify-full"},
      {"host=127.0.0.300 dbname=r", "verify-full"},
      {"service=records", "verify-full"},
      {"host=127.3.4.5 dbname=r", ""},
      {"hostaddr=127.0.0.1 dbname=r", ""},
      {"hostaddr=192.0.2.2 dbname=r", "verify-full"},
      {"host=::ffff:10.0.0.1 dbname=r", "verify-full"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultSslMode(c.text), c.sslmode) << c.text;
  setenv("PGHOST", "db.example", 1);
  EXPECT_EQ(DefaultSslMode("dbname=records"), "verify-full");
  unsetenv("PGHOST");
  setenv("PGHOSTADDR", "192.0.2.2", 1);
  EXPECT_EQ(DefaultSslMode("dbname=records"), "verify-full");
  unsetenv("PGHOSTADDR");
  setenv("PGSERVICE", "records", 1);
  EXPECT_EQ(DefaultSslMode("dbname=records"), "verify-full");
  EXPECT_EQ(DefaultSslMode("host=/var/run/postgresql dbname=records"), "");
  unsetenv("PGSERVICE");
  setenv("PGHOST", "db.example", 1);
  setenv("PGSSLMODE", "prefer", 1);
  EXPECT_EQ(DefaultSslMode("host=db.example"), "");
  unsetenv("PGSSLMODE");
  unsetenv("PGHOST");
}
#endif

TEST(ServerConnectionString, PasswordsStayOutOfLogs) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"host=db password=s3cret dbname=records", "host=db password=*** dbname=records"},
      {"host=db password = 'a b\\'c' user=q", "host=db password = *** user=q"},
      {"postgresql://qb:s3cret@db:5432/records", "postgresql://qb:***@db:5432/records"},
      {"postgresql://db/records?user=qb&password=s3cret&sslmode=require",
       "postgresql://db/records?user=qb&password=***&sslmode=require"},
      {"host=db passwordfile=/x dbname=records", "host=db passwordfile=/x dbname=records"},
      {"host=db\tpassword=s3cret\tdbname=records", "host=db\tpassword=***\tdbname=records"},
      {"password=s3cret\nhost=db", "password=***\nhost=db"},
      {"host=db\r\npassword\t=\ts3cret", "host=db\r\npassword\t=\t***"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedConnectionString(c.text), c.logged) << c.text;

  TempRoot dir;
  cSQLITE3::SetSql3LogDir(dir.Path());
  {
    cSQLITE3 db("t", cDBCONNECTION("host=127.0.0.1 port=1 password=s3cret connect_timeout=2"), false);
    EXPECT_FALSE(db.prepare("SELECT 1"));
  }
  cSQLITE3::SetSql3LogDir("");
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) log += ReadWholeFile(e.path().string());
  EXPECT_NE(log.find("Open DB3 host=127.0.0.1 port=1 password=*** "), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

// A server whose disk is full may refuse the session itself, with a message and no state that says so: the
// failure is known as no room all the same, and only such a refusal.
TEST(ServerConnection, ARefusalForAFullDiskIsNoRoom) {
  const struct {
    const char* message;
    const char* state;
    bool noRoom;
  } cases[] = {
      {"could not write init file", "XX000", true},
      {"could not write to file \"pg_logical/replorigin_checkpoint.tmp\": No space left on device", "53100", true},
      {"could not extend file \"base/16384/2608\": No space left on device", "XX000", true},
      {"sorry, too many clients already", "53300", false},
      {"the database system is starting up", "57P03", false},
      {"password authentication failed for user \"quenbrook\"", "28P01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const cREFUSINGPGSERVER server(c.message, c.state);
    ASSERT_TRUE(server.Listening());
    cSQLITE3 db("t", cDBCONNECTION(server.ConnectionString()), false);
    EXPECT_FALSE(db.exec("SELECT 1"));
    EXPECT_GE(server.StartUps(), 1) << "the client never reached the stand-in";
    EXPECT_NE(db.lastError.find(c.message), std::string::npos) << db.lastError;
    EXPECT_EQ(db.noRoom(), c.noRoom) << db.lastError;
  }
}

// Values as the server keeps them: a NUL cannot be stored and is refused rather than cut short;
// trailing blanks go when read, as from the server of the Parts; a backslash in a LIKE pattern is
// an ordinary character, as in T-SQL.
TEST(ServerValues, NulBlanksAndBackslashes) {
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) GTEST_SKIP() << PgCluster::Why();
  const cDBCONNECTION conn(cluster->NewDatabase());
  cSQLITE3 db("t", conn, false);
  ASSERT_TRUE(db.exec("CREATE TABLE t (ID INTEGER, NAME NVARCHAR(50))")) << db.lastError;
  ASSERT_TRUE(db.prepare("INSERT INTO t (ID, NAME) VALUES (:ID, :NAME)"));
  ASSERT_TRUE(db.bind(":ID", 1));
  EXPECT_FALSE(db.bind(2, std::string("a\0b", 3)));
  EXPECT_NE(db.lastError.find("NUL"), std::string::npos) << db.lastError;
  ASSERT_TRUE(db.bind(":NAME", std::string("C:\\dir\\file  ")));
  ASSERT_TRUE(db.stepDo()) << db.lastError;
  ASSERT_TRUE(db.prepare("SELECT NAME FROM t WHERE NAME LIKE 'c:\\DIR\\%' AND NAME NOT LIKE '%\\x%'"));
  ASSERT_TRUE(db.stepQuery()) << db.lastError;
  EXPECT_EQ(db.getColumnTextAt(0), "C:\\dir\\file");
}

// A statement that runs past the command time-out is ended by the server and reported, also when the
// time-out changed inside a transaction; nothing waits for ever.
TEST(ServerValues, CommandTimeOutEndsALongStatement) {
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) GTEST_SKIP() << PgCluster::Why();
  const cDBCONNECTION conn(cluster->NewDatabase());
  cSQLITE3 db("t", conn, false);
  db.setCommandTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.prepare("SELECT pg_sleep(3)") && db.stepQuery());
  EXPECT_NE(db.lastError.find("timeout"), std::string::npos) << db.lastError;
  ASSERT_TRUE(db.startTrans());
  db.setCommandTimeout(2);
  EXPECT_TRUE(db.prepare("SELECT pg_sleep(1.2)") && db.stepQuery()) << db.lastError;
  db.finalize();
  EXPECT_TRUE(db.completeTrans());
  db.setCommandTimeout(1);
  EXPECT_FALSE(db.exec("SELECT pg_sleep(3)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

// A server stopped in the middle of a run: the statements meanwhile fail and say so, the next one
// after the start reconnects, and every record whose insert succeeded is there.
TEST_F(ServerRestart, NextStatementReconnectsAndCommittedRecordsStay) {
  cSQLITE3 db("run", conn, false);
  int committed = 0;
  for (int i = 0; i < 20; ++i) committed += Insert(db, "before" + std::to_string(i)) ? 1 : 0;
  ASSERT_EQ(committed, 20);

  ASSERT_TRUE(cluster->Stop());
  EXPECT_FALSE(Insert(db, "while-down"));
  EXPECT_FALSE(db.lastError.empty());
  EXPECT_FALSE(Insert(db, "while-down-again"));
  EXPECT_FALSE(db.lastError.empty());

  ASSERT_TRUE(cluster->Start());
  EXPECT_TRUE(Insert(db, "after")) << db.lastError;
  EXPECT_EQ(Count(), 21);

  // A connection that sat idle through a restart is replaced at its next statement.
  ASSERT_TRUE(cluster->Stop());
  ASSERT_TRUE(cluster->Start());
  EXPECT_TRUE(Insert(db, "after-idle")) << db.lastError << " / " << db.lastCode;
  EXPECT_EQ(Count(), 22);
}

// A transaction cut by the restart is gone on the server: its later statements must not run on a new
// connection outside it, and its end reports the loss instead of a commit.
TEST_F(ServerRestart, LostTransactionIsReportedAndNothingOfItStays) {
  cSQLITE3 db("run", conn, false);
  ASSERT_TRUE(db.startTrans());
  ASSERT_TRUE(Insert(db, "first"));
  ASSERT_TRUE(cluster->Stop());
  ASSERT_TRUE(cluster->Start());
  EXPECT_FALSE(Insert(db, "second"));
  EXPECT_FALSE(db.completeTrans());
  EXPECT_NE(db.lastError.find("rolled back"), std::string::npos) << db.lastError;
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(Insert(db, "third")) << db.lastError;
  EXPECT_EQ(Count(), 1);

  cSQLITE3 raising("run", conn, true);
  raising.startTrans();
  ASSERT_TRUE(Insert(raising, "fourth"));
  ASSERT_TRUE(cluster->Stop());
  ASSERT_TRUE(cluster->Start());
  EXPECT_THROW(raising.prepare("SELECT 1"), std::runtime_error);
  EXPECT_TRUE(raising.abortTrans());
  EXPECT_EQ(Count(), 1);
}

// The processor's connection attempts wait for a server that is still starting.
TEST_F(ServerRestart, AttemptsWaitForAServerThatComesBack) {
  ASSERT_TRUE(cluster->Stop());
  cSQLITE3::SetDbOpenRetries(100);  // 100 attempts, 100 ms apart
  std::thread starter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cluster->Start();
  });
  cSQLITE3 db("run", conn, false);
  const bool ok = Insert(db, "late");
  starter.join();
  EXPECT_TRUE(ok) << db.lastError;
  EXPECT_EQ(Count(), 1);
}

}  // namespace

/*
 * Runs the schema upkeep against real databases and checks the tables, columns, indexes and rows
 * it leaves behind. The fixture's cases run on each back end: they start from an empty database or
 * build an older layout with plain SQL, call the upkeep, then read the result through helpers that
 * open a connection of their own for each look. Comparing SchemaVersion before and after a
 * repeated run shows whether it changed the schema again. A separate test covers a connection that
 * the upkeep must pass over.
 */
#include "data/schema.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/sqlite_driver.h"
#include "tests/support/db_backends.h"
#include "tests/support/temp_root.h"

namespace {

class SchemaTest : public ::testing::TestWithParam<eDBBACKEND> {
 protected:
  // When the back end cannot be had, the case is skipped with the reason, and its body does not
  // run with an unset conn.
  void SetUp() override {
    std::string why;
    const auto on = RecordsDbOn(GetParam(), root.Path(), why);
    if (!on) GTEST_SKIP() << why;
    conn = *on;
  }
  bool OnServer() const { return GetParam() == eDBBACKEND::Server; }

  // Collects only the first column of each row, so a query has to put what it checks there.
  std::vector<std::string> Rows(const std::string& sql) {
    cSQLITE3 db("t", conn, true);
    std::vector<std::string> out;
    db.prepare(sql);
    while (db.stepQuery()) out.push_back(db.getColumnTextAt(0));
    return out;
  }
  // The marker tells a query without rows from one whose first row holds an empty text.
  std::string One(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows.front();
  }
  // Every DDL statement changes this text.
  std::string SchemaVersion() {
    // SQLite raises schema_version with each schema change. PostgreSQL has no such counter, so the
    // oid and xmin of each pg_class row in the schema stand in: a new table or index adds a pair,
    // and a rewritten catalog row gets a new xmin.
    if (!OnServer()) return One("PRAGMA schema_version");
    return One("SELECT string_agg(CAST(oid AS TEXT) || ':' || CAST(xmin AS TEXT), ',' ORDER BY oid) FROM pg_class "
               "WHERE relnamespace = CAST(current_schema() AS regnamespace)");
  }
  // Maps each column to its length: 20 for NVARCHAR(20), -1 for NVARCHAR(max). Look-ups ignore
  // case, which the tests rely on when they ask for ALPHA and the column is alpha.
  tCOLUMNMAP Fields(const std::string& table) {
    cSQLITE3 db("t", conn, true);
    tCOLUMNMAP m;
    db.getTableFields(table, m);
    return m;
  }
  tTABLESET Indexes(const std::string& table) {
    cSQLITE3 db("t", conn, true);
    tTABLESET s;
    db.getTableIndexes(table, s);
    return s;
  }

  TempRoot root;
  cDBCONNECTION conn;
};

TEST_P(SchemaTest, EmptyDatabaseGetsEveryTableAndIndex) {
  std::string error;
  ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
  cSQLITE3 db("t", conn, true);
  tTABLESET tables;
  ASSERT_TRUE(db.getDatabaseTables(tables));
  for (const char* t : {"ostrel", "myprop", "myb2g", "myascii", "myprofile", "myublmatch", "mymatch", "mylianiki",
                        "myexport", "myagent", "mystate"})
    EXPECT_EQ(tables.count(t), 1u) << t;
  // With the eleven names above all found, the total also rules out a table nobody listed.
  EXPECT_EQ(tables.size(), 11u);
  const tTABLESET idx = Indexes("ostrel");
  for (const char* k : {"K1", "K2", "K4", "K5", "K6", "K7", "K8", "K9"}) EXPECT_EQ(idx.count(k), 1u) << k;
  // K3 stands in the index list without a statement: it is dropped where found and not created.
  EXPECT_EQ(idx.count("K3"), 0u);
  EXPECT_EQ(Indexes("mylianiki").count("K1"), 1u);
  EXPECT_EQ(Fields("ostrel").size(), 41u);
  // The definition of myagent has 22 entries, but PRIMARY KEY is a constraint and no column. A new
  // column in either definition means changing these totals, here and in the upgrade test.
  EXPECT_EQ(Fields("myagent").size(), 21u);
}

// Only schema changes are compared: the repeated run still sends the update that moves AGENTID 0
// to 1, which leaves this text alone.
TEST_P(SchemaTest, SecondRunIssuesNothing) {
  std::string error;
  ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
  const std::string before = SchemaVersion();
  ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
  EXPECT_EQ(SchemaVersion(), before);
}

// Builds tables as an older build left them, with rows in them, and checks both the new layout and
// the survival of the data. The block closes the old connection before the upgrade opens its own.
TEST_P(SchemaTest, OlderSchemaIsUpgraded) {
  {
    cSQLITE3 db("old", conn, true);
    ASSERT_TRUE(db.exec(
        "CREATE TABLE ostrel (RID INTEGER IDENTITY(1,1) PRIMARY KEY, AGENTID INTEGER NOT NULL, OWNOTHER TINYINT NOT "
        "NULL, MARK NVARCHAR(40), RECTYPE INTEGER NOT NULL, FHMKEY NVARCHAR(50) NOT NULL, ISREADY INTEGER, CREDAYTIME "
        "DATETIME, SUBMISSION DATE, DOCID NVARCHAR(230) )"));
    // K3 has to go, while K1 stays because existing indexes are matched by name. The other indexes
    // need columns this table lacks, such as KEY101 and CLAIMBY, so the upgrade must add columns
    // before indexes.
    ASSERT_TRUE(db.exec("CREATE INDEX K3 ON ostrel (FHMKEY)"));
    ASSERT_TRUE(db.exec("CREATE INDEX K1 ON ostrel (RECTYPE, FHMKEY)"));
    ASSERT_TRUE(db.exec("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY) VALUES (1, 1, 1, 'kept')"));
    // Claims the earlier build's processes held when it stopped: a sender command's lease, a station's
    // batch, a single-record post and the provider's.
    for (const char* claim : {"-3", "7", "101", "201"})
      ASSERT_TRUE(db.exec(std::string("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, ISREADY) VALUES (1, 1, 1, "
                                      "'claimed ") + claim + "', " + claim + ")"));
    ASSERT_TRUE(db.exec("CREATE TABLE myublmatch (PGROUP INTEGER NOT NULL, MYVALUE NVARCHAR(50) NOT NULL, UBLVALUE "
                        "NVARCHAR(250), PRIMARY KEY (PGROUP, MYVALUE) )"));
    // The NULL row checks that widening UBLVALUE keeps the column nullable.
    ASSERT_TRUE(db.exec("INSERT INTO myublmatch VALUES (1, 'a', 'UBL-A'), (2, 'b', NULL)"));
    ASSERT_TRUE(db.exec("CREATE TABLE myprop (RID INTEGER NOT NULL, PNAME NVARCHAR(180) NOT NULL, PVALUE NVARCHAR(250), "
                        "PRIMARY KEY (RID, PNAME) )"));
    ASSERT_TRUE(db.exec("INSERT INTO myprop VALUES (1, 'invoiceHeader/series', 'Α')"));
    ASSERT_TRUE(db.exec("CREATE TABLE myagent (AGENTID INTEGER NOT NULL, CNAME NVARCHAR(250), CAFM NVARCHAR(10) NOT "
                        "NULL, AGENTPWD NVARCHAR(50), agentid_old INT, USERS NVARCHAR(max), PRIMARY KEY (AGENTID) )"));
    // AGENTID 0 is stored on purpose: the last step of the upgrade turns it into 1.
    ASSERT_TRUE(db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, AGENTPWD) VALUES (0, 'Πρώτη', '123', 'pw')"));
  }
  std::string error;
  ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;

  const tCOLUMNMAP ostrel = Fields("ostrel");
  EXPECT_EQ(ostrel.size(), 41u);
  EXPECT_EQ(ostrel.count("KEY101"), 1u);
  // Who holds a claim, since when, until when and since which try, the provider tries, the test mark, who
  // stored the mark, a single-record post cut short and the storing time in UTC:
  // added to a table made before they existed.
  for (const char* column :
       {"CLAIMBY", "CLAIMTIME", "SENDTRIES", "CLAIMPID", "CLAIMSTART", "TESTDOC", "CLAIMUNTIL", "CLAIMUNTILBY", "MARKBY",
        "ONLINECUT", "CLAIMLASTSENT", "CREUTC"})
    EXPECT_EQ(ostrel.count(column), 1u) << column;
  EXPECT_EQ(ostrel.at("RETUPLOAD"), -1);
  const tTABLESET idx = Indexes("ostrel");
  EXPECT_EQ(idx.count("K3"), 0u);
  EXPECT_EQ(idx.count("K9"), 1u);  // the claims' index, added to a table made before it existed
  // Nine names are in the index list; without K3 eight remain.
  EXPECT_EQ(idx.size(), 8u);
  EXPECT_EQ(One("SELECT FHMKEY FROM ostrel WHERE RID=1"), "kept");
  // Their hand-overs were not noted: every try stored on a claim but the provider's (whose send asks the
  // provider first) counts as one under it. A free record has nothing to note.
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel WHERE CLAIMLASTSENT='1900-01-01 00:00:00' AND ISREADY IN (-3, 7, 101)"), "3");
  // The table holds five rows: the three counted above, the free record and the provider's claim
  // 201.
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel WHERE CLAIMLASTSENT IS NULL AND (ISREADY IS NULL OR ISREADY=201)"), "2");
  // In use as it stands: only a copy a backup took lacks the row, and an upgrade is no such copy.
  EXPECT_EQ(One("SELECT COUNT(*) FROM mystate WHERE PNAME='InUse'"), "1");

  EXPECT_EQ(Fields("myublmatch").at("UBLVALUE"), -1);
  EXPECT_EQ(One("SELECT COUNT(*) FROM myublmatch WHERE UBLVALUE IS NULL"), "1");
  // The row was stored with 'a' and is found by 'A', as text compares without regard to case on
  // both back ends.
  EXPECT_EQ(One("SELECT UBLVALUE FROM myublmatch WHERE PGROUP=1 AND MYVALUE='A'"), "UBL-A");
  // The key survives the change of the column.
  cSQLITE3 quiet("t", conn, false);
  // For the same reason 'A' collides with the stored 'a' in the primary key.
  EXPECT_FALSE(quiet.exec("INSERT INTO myublmatch VALUES (1, 'A', 'dup')"));

  // A property takes a line's description of 300 characters; what was stored stays.
  EXPECT_EQ(Fields("myprop").at("PVALUE"), -1);
  EXPECT_EQ(One("SELECT PVALUE FROM myprop WHERE RID=1"), "Α");
  EXPECT_TRUE(quiet.exec("INSERT INTO myprop VALUES (1, 'invoiceDetails/itemDescr', '" + std::string(300, 'D') + "')"))
      << quiet.lastError;
  EXPECT_FALSE(quiet.exec("INSERT INTO myprop VALUES (1, 'invoiceHeader/series', 'dup')"));

  const tCOLUMNMAP agent = Fields("myagent");
  // Of the six old columns agentid_old is dropped and sixteen are added: 6 - 1 + 16 = 21.
  EXPECT_EQ(agent.size(), 21u);
  EXPECT_EQ(agent.count("AGENTPWD"), 1u);  // the company's platform password stays
  EXPECT_EQ(agent.count("agentid_old"), 0u);
  EXPECT_EQ(agent.count("CADDRCITY"), 1u);
  EXPECT_EQ(One("SELECT AGENTID FROM myagent"), "1");
  EXPECT_EQ(One("SELECT CNAME FROM myagent"), "Πρώτη");
  EXPECT_EQ(One("SELECT AGENTPWD FROM myagent"), "pw");

  // Nothing further to do afterwards.
  const std::string before = SchemaVersion();
  ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
  EXPECT_EQ(SchemaVersion(), before);
}

TEST_P(SchemaTest, MissingColumnsAreAddedInNameOrderAndCaseCounts) {
  {
    cSQLITE3 db("old", conn, true);
    ASSERT_TRUE(db.exec("CREATE TABLE myexport (exporttime DATETIME NOT NULL, PRIMARY KEY (EXPORTTIME) )"));
  }
  // The existing exporttime matches EXPORTTIME and is not added twice. The missing columns are
  // sorted without regard to case, so alpha comes before ZETA although the definition lists it
  // later; a plain byte order would put ZETA first.
  const tTABLEDEF def = {{"EXPORTTIME", "DATETIME NOT NULL"}, {"ZETA", "INT"}, {"alpha", "NVARCHAR(20)"},
                         {"PRIMARY KEY", "(EXPORTTIME)"}};
  tTABLESET tables{"myexport"};
  std::string error;
  ASSERT_TRUE(local_make_table(conn, tables, "myexport", def, error)) << error;
  const std::string order =
      OnServer() ? One("SELECT string_agg(COLUMN_NAME, ',' ORDER BY ORDINAL_POSITION) FROM INFORMATION_SCHEMA.COLUMNS "
                       "WHERE TABLE_NAME='MYEXPORT'")
                 : One("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('myexport') ORDER BY cid)");
  EXPECT_TRUE(EqualsNoCase(order, "exporttime,alpha,ZETA")) << order;
  EXPECT_EQ(Fields("myexport").at("ALPHA"), 20);
  // This definition lists one of the three columns, so a run that did look at the table would drop
  // alpha and ZETA.
  ASSERT_TRUE(remove_old_fields(conn, tTABLESET{}, "myexport", {{"EXPORTTIME", "DATETIME"}}, error));
  EXPECT_EQ(Fields("myexport").size(), 3u);  // not in the table set: left alone
}

TEST_P(SchemaTest, FailedStepReportsTheDatabaseMessage) {
  {
    cSQLITE3 db("old", conn, true);
    ASSERT_TRUE(db.exec("CREATE TABLE myexport (EXPORTTIME DATETIME NOT NULL, PRIMARY KEY (EXPORTTIME) )"));
  }
  tTABLESET tables{"myexport"};
  std::string error;
  // EXPORTTIME is already there, so the only statement sent is the one adding BROKEN; its
  // malformed type makes the database refuse it, and that message has to reach error.
  EXPECT_FALSE(local_make_table(conn, tables, "myexport", {{"EXPORTTIME", "DATETIME"}, {"BROKEN", "NOT A TYPE ((("}},
                                error));
  EXPECT_FALSE(error.empty());
  // The name is refused before a connection is opened, so no statement is built from it.
  EXPECT_FALSE(local_make_table(conn, tables, "bad name; DROP TABLE x", {{"A", "INT"}}, error));
  EXPECT_NE(error.find("Invalid table name"), std::string::npos);
}

// A descriptor with only its text set is not of kind 1, the kind CreateOstrelDbTables works on, so
// the call succeeds and creates nothing.
TEST(SchemaOnAFile, PlainFileDescriptorIsLeftAlone) {
  TempRoot root;
  cDBCONNECTION plain;
  plain.text = root / "plain.db3";
  std::string error;
  EXPECT_TRUE(CreateOstrelDbTables(plain, error));
  cSQLITE3 db("t", plain, true);
  tTABLESET tables;
  ASSERT_TRUE(db.getDatabaseTables(tables));
  EXPECT_TRUE(tables.empty());
}

// With no retries the failed open is reported at once. The missing folder keeps SQLite from
// creating the file, and listing the tables is the first step that can report it.
TEST_P(SchemaTest, UnreachableDatabaseFailsTheRun) {
  cSQLITE3::SetDbOpenRetries(0);
  std::string error;
  EXPECT_FALSE(CreateOstrelDbTables(OnServer() ? UnreachableServer() : cDBCONNECTION(root / "no/such/folder/records.db3"),
                                    error));
  // rfind with position 0 looks only at the start, so the text must begin with this prefix; the
  // database's own message may follow.
  EXPECT_EQ(error.rfind("getDatabaseTables() failed", 0), 0u) << error;
}

// Runs each TEST_P case once for every back end in kBothBackEnds, with BackEndName supplying the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(BackEnds, SchemaTest, kBothBackEnds, BackEndName);

}  // namespace

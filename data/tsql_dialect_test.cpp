/*
 * Checks the T-SQL translation at two levels. The first tests compare translated texts character
 * by character, through One for SQLite and OnServer for PostgreSQL, and test the date, number and
 * LIKE helpers directly. The parameterized tests then send T-SQL through cSQLITE3 to a fresh
 * records database, once per back end, and compare what comes back, so both back ends must give
 * the same answers except where a test branches on GetParam. The last suite only prepares a list
 * of statements read from a data file, which shows that the names and functions they use exist.
 */
#include "data/tsql_dialect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "data/sqlite_functions.h"
#include "tests/support/db_backends.h"
#include "tests/support/greek_locale.h"
#include "tests/support/temp_root.h"

namespace {

// Translates for SQLite and returns the SQL of the only piece. EXPECT does not stop the caller, so
// after a wrong count front() is still read; that holds because a translation has at least one
// piece.
std::string One(const std::string& tsql) {
  const auto t = cTSQLTOSQLITE::Instance().translate(tsql);
  EXPECT_EQ(t->pieces.size(), 1u) << tsql;
  return t->pieces.front().sql;
}

// A T-SQL text and the exact text expected from it. The server test uses the same struct, so there
// the member sqlite holds PostgreSQL text.
struct sCASE {
  const char* tsql;
  const char* sqlite;
};

// The comparison is exact, spaces included: a double space that the translation copies through
// must appear in the expected text, while a rewritten clause such as UPDATE ... FROM comes out
// with single spaces.
TEST(TsqlDialect, RewritesEachConstruct) {
  // TOP leaves the select list and returns as LIMIT at the end of its own SELECT, so TOP (5) in a
  // derived table ends up before the closing parenthesis, not at the end of the statement. Casts
  // to text go through qb_convert while CAST to BIGINT stays SQLite's own. REBUILD has nothing to
  // do in SQLite, yet becomes a query without rows, since a translation must keep at least one
  // piece. Words inside quotes must come out untouched.
  const sCASE cases[] = {
      {"SELECT TOP 100000 S11, YYMMDD FROM abmaiex WHERE OSTRELREAD IS NULL ORDER BY OSTRELREAD, YYMMDD",
       "SELECT S11, YYMMDD FROM abmaiex WHERE OSTRELREAD IS NULL ORDER BY OSTRELREAD, YYMMDD LIMIT 100000"},
      {"SELECT * FROM (SELECT TOP (5) RID FROM ostrel ORDER BY RID DESC) T",
       "SELECT * FROM (SELECT RID FROM ostrel ORDER BY RID DESC LIMIT (5)) T"},
      {"SELECT @@IDENTITY", "SELECT last_insert_rowid()"},
      {"SELECT SCOPE_IDENTITY()", "SELECT last_insert_rowid()"},
      {"UPDATE ostrel SET LASTUPLOAD=GETDATE() WHERE RID=:RID", "UPDATE ostrel SET LASTUPLOAD=GETDATE() WHERE RID=:RID"},
      {"SELECT DATEPART(year, SUBMISSION) AS YEAR FROM ostrel WHERE DATEPART(month, SUBMISSION)=:MONTH",
       "SELECT qb_datepart('year', SUBMISSION) AS YEAR FROM ostrel WHERE qb_datepart('month', SUBMISSION)=:MONTH"},
      {"UPDATE myprop SET PVALUE = CAST( -CAST(PVALUE AS FLOAT) AS NVARCHAR )  WHERE ISNUMERIC(PVALUE)=1 AND "
       "TRY_CONVERT(FLOAT, PVALUE) < 0",
       "UPDATE myprop SET PVALUE = qb_convert('NVARCHAR', -CAST(PVALUE AS REAL))  WHERE ISNUMERIC(PVALUE)=1 AND "
       "qb_try_convert('FLOAT', PVALUE) < 0"},
      {"SELECT CONVERT(VARCHAR(7), SUBMISSION, 120) AS YM FROM ostrel GROUP BY CONVERT(VARCHAR(7), SUBMISSION, 120)",
       "SELECT qb_convert('VARCHAR(7)', SUBMISSION, 120) AS YM FROM ostrel GROUP BY qb_convert('VARCHAR(7)', "
       "SUBMISSION, 120)"},
      {"SELECT SUM(CONVERT(float, PVALUE)) FROM myprop", "SELECT SUM(qb_convert('float', PVALUE)) FROM myprop"},
      {"SELECT MAX(CAST(MARK AS BIGINT)) + 1 FROM ostrel", "SELECT MAX(CAST(MARK AS BIGINT)) + 1 FROM ostrel"},
      {"SELECT CAST(RID AS VARCHAR(10)) FROM ostrel", "SELECT qb_convert('VARCHAR(10)', RID) FROM ostrel"},
      {"SELECT RID FROM ostrel WHERE LEN(MARK)=0 AND ISNULL(XFLAG, 0) = 0",
       "SELECT RID FROM ostrel WHERE LEN(MARK)=0 AND ifnull(XFLAG, 0) = 0"},
      {"CREATE TABLE ostrel (RID INTEGER IDENTITY(1,1) PRIMARY KEY, AGENTID INTEGER NOT NULL, XMLTOSEND "
       "NVARCHAR(max), MARK NVARCHAR(40) )",
       "CREATE TABLE ostrel (RID INTEGER PRIMARY KEY AUTOINCREMENT, AGENTID INTEGER NOT NULL, XMLTOSEND NVARCHAR(-1) "
       "COLLATE QB_NOCASE, MARK NVARCHAR(40) COLLATE QB_NOCASE )"},
      {"CREATE TABLE myprop (RID INTEGER NOT NULL, PNAME NVARCHAR(180) NOT NULL, PRIMARY KEY (RID, PNAME) )",
       "CREATE TABLE myprop (RID INTEGER NOT NULL, PNAME NVARCHAR(180) COLLATE QB_NOCASE NOT NULL, PRIMARY KEY (RID, "
       "PNAME) )"},
      {"CREATE INDEX K8 ON ostrel (KEY101) INCLUDE (MARK, RETVAL, RETDATA)", "CREATE INDEX \"ostrel__K8\" ON ostrel (KEY101)"},
      {"CREATE INDEX K1 ON mylianiki (FHMDETAIL)", "CREATE INDEX \"mylianiki__K1\" ON mylianiki (FHMDETAIL)"},
      {"DROP INDEX K3 ON ostrel", "DROP INDEX \"ostrel__K3\""},
      {"ALTER TABLE ostrel REBUILD", "SELECT 0 WHERE 0"},
      {"ALTER TABLE ostrel ADD KEY101 NVARCHAR(120)", "ALTER TABLE ostrel ADD COLUMN KEY101 NVARCHAR(120) COLLATE QB_NOCASE"},
      {"ALTER TABLE myagent DROP COLUMN AGENTPWD", "ALTER TABLE myagent DROP COLUMN AGENTPWD"},
      {"UPDATE ostrel SET RETVAL=0 WHERE LASTSENT < DATEADD(MINUTE, -10, GETDATE())",
       "UPDATE ostrel SET RETVAL=0 WHERE LASTSENT < qb_dateadd('MINUTE', -10, GETDATE())"},
      {"SELECT RID FROM ostrel WHERE DATEDIFF(second, CREDAYTIME, getdate())>1200",
       "SELECT RID FROM ostrel WHERE qb_datediff('second', CREDAYTIME, getdate())>1200"},
      {"INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (VALUES (:MS11, :CREDAYTIME)) V "
       "(MS11, CREDAYTIME)  WHERE NOT EXISTS (SELECT 1 FROM taxi_unmatch T1 WHERE T1.MS11 = V.MS11)",
       "INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (SELECT :MS11 AS MS11, :CREDAYTIME "
       "AS CREDAYTIME) AS V  WHERE NOT EXISTS (SELECT 1 FROM taxi_unmatch T1 WHERE T1.MS11 = V.MS11)"},
      {"SELECT A FROM (VALUES (1, 'x'), (2, 'y')) AS V (A, B)",
       "SELECT A FROM (SELECT 1 AS A, 'x' AS B UNION ALL SELECT 2 AS A, 'y' AS B) AS V"},
      {"sp_helpindex ostrel ",
       "SELECT qb_index_name(name, 'ostrel') AS index_name, '' AS index_description, '' AS index_keys FROM "
       "pragma_index_list('ostrel') WHERE origin = 'c'"},
      {"UPDATE ostrel SET ISREADY=:ISREADY FROM ostrel T1  WHERE RID IN (1,2)",
       "UPDATE ostrel AS T1 SET ISREADY=:ISREADY WHERE RID IN (1,2)"},
      {"UPDATE ostrel SET ISREADY=:ISREADY FROM ostrel  WHERE RECTYPE=6", "UPDATE ostrel SET ISREADY=:ISREADY WHERE RECTYPE=6"},
      {"INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(5, ?, ?), (5, ?, ?)",
       "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(5, ?, ?), (5, ?, ?)"},
      {"SELECT CONVERT(VARCHAR, SUBMISSION, 105) FROM ostrel T1 WHERE CONVERT(DATE, T1.CREDAYTIME)=:CREDATE",
       "SELECT qb_convert('VARCHAR', SUBMISSION, 105) FROM ostrel T1 WHERE qb_convert('DATE', T1.CREDAYTIME)=:CREDATE"},
      {"SELECT [name], N'Λάθος ΑΦΜ', 'it''s' FROM x", "SELECT \"name\", 'Λάθος ΑΦΜ', 'it''s' FROM x"},
      {"SELECT 'GETDATE() TOP 5 @@IDENTITY' FROM x", "SELECT 'GETDATE() TOP 5 @@IDENTITY' FROM x"},
      {"BACKUP DATABASE [records]  TO DISK = N'/tmp/b.bak'  WITH NOFORMAT, INIT, NAME = N'ostrel-Full Database Backup', SKIP",
       "VACUUM INTO '/tmp/b.bak'"},
  };
  // The source text is printed with a failure because the loop gives each case the same line.
  for (const auto& c : cases) EXPECT_EQ(One(c.tsql), c.sqlite) << c.tsql;
}

// The quick look that lets plain texts skip translation must see every construct in any case and at
// either end of the text: each of these is rewritten.
TEST(TsqlDialect, ConstructsInAnyCaseAreNotTakenForPlainText) {
  // The inputs cover lower and mixed case, and constructs that touch an end of the text:
  // "@@identity" closes one of them, and "[x]" has a bracket as both its first and its last
  // character. A text wrongly taken for plain would come back equal to its input, so inequality is
  // enough here; the exact forms are checked above.
  for (const char* tsql : {"select top 2 RID from ostrel", "SELECT RID FROM ostrel WHERE RID = @@identity",
                           "select @@Identity", "select [RID] from ostrel", "select RID from x where a = n'b'",
                           "select isnull(MARK, '') from ostrel", "select rid from ostrel where convert(date, x)=1",
                           "Select A From (Values (1)) As V (A)", "select cast(RID as varchar(10)) from ostrel",
                           "alter table ostrel add KEY101 nvarchar(120)", "[x]"})
    EXPECT_NE(One(tsql), tsql) << tsql;
}

// The PostgreSQL counterpart of One, with the same reliance on a translation having at least one
// piece.
std::string OnServer(const std::string& tsql) {
  const auto t = cTSQLTOPOSTGRES::Instance().translate(tsql);
  EXPECT_EQ(t->pieces.size(), 1u) << tsql;
  return t->pieces.front().sql;
}

// Runs the constructs through the PostgreSQL dialect. No server is needed, since only texts are
// compared.
TEST(TsqlToServer, RewritesEachConstruct) {
  // PostgreSQL folds unquoted names to lower case but keeps quoted ones as written, so a name that
  // gets quoted must be folded first: K8 becomes "ostrel__k8" and [Name] becomes "name". In the
  // VALUES case the empty SELECT from taxi_unmatch comes first in the UNION ALL so that the
  // parameters take the types of that table's columns. LIKE becomes ~# and NOT LIKE becomes !~#,
  // but the word inside a quoted text stays.
  const sCASE cases[] = {
      {"SELECT TOP 100000 S11 FROM abmaiex WHERE S11 NOT LIKE 'ab%' ORDER BY YYMMDD",
       "SELECT S11 FROM abmaiex WHERE S11 !~# 'ab%' ORDER BY YYMMDD LIMIT 100000"},
      {"DELETE FROM myprop WHERE RID=:RID AND PNAME LIKE 'counterpart/%'",
       "DELETE FROM myprop WHERE RID=:RID AND PNAME ~# 'counterpart/%'"},
      {"SELECT @@IDENTITY", "SELECT qb_identity()"},
      {"SELECT SCOPE_IDENTITY()", "SELECT qb_identity()"},
      {"SELECT RID FROM ostrel WHERE LEN(MARK)=0 AND ISNULL(XFLAG, 0) = 0",
       "SELECT RID FROM ostrel WHERE LEN(MARK)=0 AND COALESCE(XFLAG, 0) = 0"},
      {"SELECT CONVERT(VARCHAR(7), SUBMISSION, 120) AS YM FROM ostrel",
       "SELECT left(qb_text(SUBMISSION, 120), 7) AS YM FROM ostrel"},
      {"SELECT CONVERT(VARCHAR, FIRSTSENT, 120) AS FIRSTSENT FROM ostrel",
       "SELECT qb_text(FIRSTSENT, 120) AS FIRSTSENT FROM ostrel"},
      {"SELECT MAX(CAST(MARK AS BIGINT)) + 1 FROM ostrel", "SELECT MAX(CAST(MARK AS bigint)) + 1 FROM ostrel"},
      {"SELECT CAST(RID AS NVARCHAR) FROM ostrel", "SELECT qb_text(RID, NULL) FROM ostrel"},
      {"SELECT CONVERT(DATE, CREDAYTIME), TRY_CONVERT(FLOAT, PVALUE) FROM x",
       "SELECT CAST(CREDAYTIME AS date), CAST(qb_try_float(CAST(PVALUE AS TEXT)) AS DOUBLE PRECISION) FROM x"},
      {"SELECT DATEPART(year, SUBMISSION) FROM ostrel WHERE DATEDIFF(second, CREDAYTIME, getdate())>1200",
       "SELECT qb_datepart('year', SUBMISSION) FROM ostrel WHERE qb_datediff('second', CREDAYTIME, getdate())>1200"},
      {"CREATE TABLE ostrel (RID INTEGER IDENTITY(1,1) PRIMARY KEY, OWNOTHER TINYINT NOT NULL, XMLTOSEND "
       "NVARCHAR(max), MARK NVARCHAR(40), CREDAYTIME DATETIME )",
       "CREATE TABLE ostrel (RID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, OWNOTHER SMALLINT NOT NULL, "
       "XMLTOSEND TEXT COLLATE qb_nocase, MARK VARCHAR(40) COLLATE qb_nocase, CREDAYTIME TIMESTAMP(3) )"},
      {"CREATE INDEX K8 ON ostrel (KEY101) INCLUDE (MARK, RETDATA)", "CREATE INDEX \"ostrel__k8\" ON ostrel (KEY101)"},
      {"DROP INDEX K3 ON ostrel", "DROP INDEX \"ostrel__k3\""},
      {"ALTER TABLE ostrel REBUILD", "SELECT 0 WHERE FALSE"},
      {"ALTER TABLE ostrel ADD KEY101 NVARCHAR(120)", "ALTER TABLE ostrel ADD COLUMN KEY101 VARCHAR(120) COLLATE qb_nocase"},
      {"ALTER TABLE myublmatch ALTER COLUMN UBLVALUE NVARCHAR(MAX) NULL",
       "ALTER TABLE myublmatch ALTER COLUMN UBLVALUE TYPE TEXT COLLATE qb_nocase, ALTER COLUMN UBLVALUE DROP NOT NULL"},
      {"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ",
       "SELECT TABLE_NAME FROM qb_tables WHERE TABLE_TYPE = 'BASE TABLE' "},
      {"UPDATE ostrel SET ISREADY=:ISREADY FROM ostrel T1  WHERE RID IN (1,2)",
       "UPDATE ostrel AS T1 SET ISREADY=:ISREADY WHERE RID IN (1,2)"},
      {"SELECT [Name], N'Λάθος ΑΦΜ' FROM x", "SELECT \"name\", 'Λάθος ΑΦΜ' FROM x"},
      {"SELECT 'a LIKE b' FROM x", "SELECT 'a LIKE b' FROM x"},
      {"INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (VALUES (:MS11, :CREDAYTIME)) V "
       "(MS11, CREDAYTIME)  WHERE NOT EXISTS (SELECT 1 FROM taxi_unmatch T1 WHERE T1.MS11 LIKE V.MS11)",
       "INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (SELECT MS11, CREDAYTIME FROM "
       "taxi_unmatch WHERE FALSE UNION ALL SELECT :MS11, :CREDAYTIME) V (MS11, CREDAYTIME)  WHERE NOT EXISTS (SELECT "
       "1 FROM taxi_unmatch T1 WHERE T1.MS11 ~# V.MS11)"},
      {"BACKUP DATABASE [records] TO DISK = N'/tmp/b.bak'",
       "SELECT qb_refuse('BACKUP DATABASE is made on the database server')"},
  };
  // The member sqlite is the PostgreSQL text here.
  for (const auto& c : cases) EXPECT_EQ(OnServer(c.tsql), c.sqlite) << c.tsql;
}

// Only the telling parts of the catalog queries are checked, so their wording may change as long
// as the source they read stays the same. The view name is given once in upper and once in lower
// case, and both must be recognised.
TEST(TsqlDialect, SchemaLookupsBecomeCatalogQueries) {
  const std::string tables = One("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ");
  EXPECT_EQ(tables.find("INFORMATION_SCHEMA"), std::string::npos);
  EXPECT_NE(tables.find("FROM sqlite_master"), std::string::npos);
  const std::string columns = One("SELECT COLUMN_NAME FROM information_schema.columns WHERE TABLE_NAME='x'");
  EXPECT_NE(columns.find("pragma_table_info"), std::string::npos);
}

// The translation must yield a request with its parts filled in, not SQL to run. The definition is
// already in SQLite's terms: NVARCHAR(MAX) has become NVARCHAR(-1) with the collation placed
// before NULL.
TEST(TsqlDialect, ColumnChangeIsARequestForTheDriver) {
  const auto t = cTSQLTOSQLITE::Instance().translate("ALTER TABLE myublmatch ALTER COLUMN UBLVALUE NVARCHAR(MAX) NULL");
  ASSERT_EQ(t->pieces.size(), 1u);
  const auto& p = t->pieces.front();
  EXPECT_TRUE(p.alterColumn);
  EXPECT_EQ(p.table, "myublmatch");
  EXPECT_EQ(p.column, "UBLVALUE");
  EXPECT_EQ(p.definition, "UBLVALUE NVARCHAR(-1) COLLATE QB_NOCASE NULL");
}

// Covers three rules at once: a semicolon inside quotes does not split, a trailing semicolon adds
// no empty piece, and a repeated text gives the same translation object.
TEST(TsqlDialect, SplitsStatementsOutsideTextsAndKeepsEachTranslation) {
  // Three semicolons but two pieces: the one in 'a;b' belongs to the text and the last one has
  // nothing after it.
  const auto t = cTSQLTOSQLITE::Instance().translate("SELECT 'a;b'; SELECT TOP 1 x FROM y;");
  ASSERT_EQ(t->pieces.size(), 2u);
  EXPECT_EQ(t->pieces[0].sql, "SELECT 'a;b'");
  // The blank after the semicolon stays with the second piece, and its LIMIT belongs to that piece
  // alone.
  EXPECT_EQ(t->pieces[1].sql, " SELECT x FROM y LIMIT 1");
  // Compares addresses, not contents. As t still holds the first translation, a newly built one
  // could not have the same address, so equality proves that the cache answered.
  EXPECT_EQ(cTSQLTOSQLITE::Instance().translate("SELECT 'a;b'; SELECT TOP 1 x FROM y;").get(), t.get());
}

// Number texts carry no trailing zeros and no sign on zero: -100.0 gives "-100" and -0.0 gives
// "0". Tests that turn PVALUE back into text depend on this form.
TEST(SqlFunctions, NumberAndDateTexts) {
  EXPECT_EQ(SqlNumberText(-12.5), "-12.5");
  EXPECT_EQ(SqlNumberText(-100.0), "-100");
  EXPECT_EQ(SqlNumberText(1234567.89), "1234567.89");
  EXPECT_EQ(SqlNumberText(0.1), "0.1");
  EXPECT_EQ(SqlNumberText(-0.0), "0");
  // 2024 is a leap year, so the 29th of February is accepted, and the fraction .5 is read as 500
  // milliseconds, not 5.
  const auto t = ParseSqlDateTime("2024-02-29 23:59:58.5");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatSqlDateTime(*t), "2024-02-29 23:59:58.500");
  // The day is checked against the real calendar: 2023 has no 29th of February.
  EXPECT_FALSE(ParseSqlDateTime("2023-02-29"));
  // A plain number must not pass for a date, although eight digits without separators, as in the
  // next check, do.
  EXPECT_FALSE(ParseSqlDateTime("12.5"));
  EXPECT_TRUE(ParseSqlDateTime("20240301"));
}

// The last argument is the escape character, and 0 means there is none. The checks cover folding
// in both alphabets, the wildcards and a character range.
TEST(SqlFunctions, LikeFoldsGreekAndLatin) {
  EXPECT_TRUE(SqlLikeNoCase("αθ%", "ΑΘΗΝΑ", 0));
  EXPECT_TRUE(SqlLikeNoCase("%technical ERROR%", "A Technical error occurred", 0));
  // The underscore stands for exactly one character, here the 1.
  EXPECT_TRUE(SqlLikeNoCase("x_printlayout/%", "X1PRINTLAYOUT/a", 0));
  // The dot is an ordinary character: "11.%" needs two ones before it and "1.1" has only one.
  EXPECT_FALSE(SqlLikeNoCase("11.%", "1.1", 0));
  EXPECT_TRUE(SqlLikeNoCase("[a-c]x", "Bx", 0));
  // With ! as the escape, "!%" is a literal percent sign, so "10!%" matches "10%" and nothing
  // longer; the next check shows that it no longer works as a wildcard.
  EXPECT_TRUE(SqlLikeNoCase("10!%", "10%", U'!'));
  EXPECT_FALSE(SqlLikeNoCase("10!%", "100", U'!'));
  EXPECT_FALSE(SqlLikeNoCase("ά%", "Α", 0));  // accents are kept
}

// Edge cases of the wildcard matching: empty text, runs of percent signs, sets with and without ^,
// and patterns where the first place that fits is the wrong one. For "%ab%ab" on "aba" the second
// "ab" has no room left, so there is no match.
TEST(SqlFunctions, LikeTable) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"%", "", true},          {"_", "", false},          {"a%b%c", "aXbYc", true},  {"a%b%c", "aXbY", false},
      {"%ab%ab", "xabxab", true}, {"%ab%ab", "abab", true}, {"%ab%ab", "aba", false}, {"%a_c", "abcabc", true},
      {"%[0-9]", "ab7", true},  {"%[^0-9]", "ab7", false}, {"[", "[", true},        {"a%%%", "a", true},
      {"%!%%", "5%", true},     {"%!%", "5x", false},      {"%b", "aaab", true},      {"%ba", "aaab", false},
  };
  // The escape ! applies to every row. It matters in "%!%%", which asks for a percent sign
  // anywhere, and in "%!%", which asks for one at the end and so fails on "5x". A lone "[" that is
  // never closed matches itself.
  for (const auto& c : cases) EXPECT_EQ(SqlLikeNoCase(c.pattern, c.text, U'!'), c.match) << c.pattern << " " << c.text;
}

// Each "%" once cost a level of recursion, and patterns of many of them as much time as there are ways to
// split the text: neither may bring the process down or hold it.
TEST(SqlFunctions, LikeWithManyPercentSignsNeitherRecursesNorBlowsUp) {
  // The pattern becomes 200000 times "%a", the same number as the letters in the text, so each "%"
  // must match nothing for the whole to fit.
  std::string pattern, text(200000, 'a');
  for (int i = 0; i < 200000; ++i) pattern += "%a";
  EXPECT_TRUE(SqlLikeNoCase(pattern, text, 0));
  // The text has no b, so the match must fail, and it must do so without trying every way of
  // sharing the letters among the percent signs.
  EXPECT_FALSE(SqlLikeNoCase(pattern + "b", text, 0));
  // Short enough not to exhaust a stack, but a matcher that retries every earlier "%" after a
  // failure would face an astronomical number of splits of the 3000 letters.
  EXPECT_FALSE(SqlLikeNoCase("%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", std::string(3000, 'a'), 0));
}

// The statements as the system writes them, run on a records database file.
// What the translated statements do, on the records database of each back end.
class DialectOnDatabase : public FreshRecordsDbTest {
 protected:
  // Inserts a record the way the intake does and returns its id.
  int Insert(cSQLITE3& db, int agent, const std::string& key, const std::string& created, const std::string& submission) {
    // The names in the text are bound one by one below; OWNOTHER is always 1, which the grouped
    // query of the date test filters on.
    EXPECT_TRUE(db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  "
                           "VALUES(:AGENTID, 1, :FHMKEY, :CREDAYTIME, :OWNOTHER, :SUBMISSION)"));
    db.bind(":AGENTID", agent);
    db.bind(":FHMKEY", key);
    db.bind(":CREDAYTIME", created);
    db.bind(":OWNOTHER", 1);
    db.bind(":SUBMISSION", submission);
    EXPECT_TRUE(db.stepDo());
    // Must run on the same connection, directly after the insert: the identity belongs to the
    // connection, and another insert in between would replace it.
    EXPECT_TRUE(db.prepare("SELECT @@IDENTITY"));
    EXPECT_TRUE(db.stepQuery());
    return std::stoi(db.getColumnTextAt(0));
  }

  // Runs a query and returns the first column of its rows as text; further columns are computed
  // but not returned. The statement is finalized before returning, so the connection is free for
  // the next one.
  std::vector<std::string> Column(cSQLITE3& db, const std::string& sql) {
    std::vector<std::string> out;
    EXPECT_TRUE(db.prepare(sql));
    while (db.stepQuery()) out.push_back(db.getColumnTextAt(0));
    db.finalize();
    return out;
  }

};

// Style 120 is year first with the time down to seconds, style 105 is day-month-year. The test
// inserts two records and reads them back in the forms the system asks for.
TEST_P(DialectOnDatabase, DatesComeBackInStyle120AndPartsCount) {
  cSQLITE3 db("t", conn, true);
  // The database is fresh, so the ids are known to be 1 and 2, and later statements name them
  // directly.
  const int rid = Insert(db, 1, "K1", "2024-03-05 14:07:09", "2024-03-05");
  EXPECT_EQ(rid, 1);
  EXPECT_EQ(Insert(db, 1, "K2", "2024-03-06 08:00:00", "2024-02-10"), 2);
  // The milliseconds are there to be dropped: style 120 must give 14:07:09 without .123.
  ASSERT_TRUE(db.exec("UPDATE ostrel SET FIRSTSENT='2024-03-05 14:07:09.123' WHERE RID=1"));

  ASSERT_TRUE(db.prepare("SELECT T1.RID, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS  SUBMISSION, CONVERT(VARCHAR, "
                         "T1.CREDAYTIME, 120) AS CREDAYTIME, CONVERT(VARCHAR, T1.FIRSTSENT, 120) AS FIRSTSENT, "
                         "CONVERT(VARCHAR, T1.LASTSENT, 120) AS LASTSENT FROM ostrel T1 WHERE T1.RID IN (1) ORDER BY T1.RID"));
  ASSERT_TRUE(db.stepQuery());
  // SUBMISSION holds a date only, so its text has no time part, unlike CREDAYTIME below.
  EXPECT_EQ(db.getColumnText("SUBMISSION"), "2024-03-05");
  EXPECT_EQ(db.getColumnText("CREDAYTIME"), "2024-03-05 14:07:09");
  EXPECT_EQ(db.getColumnText("FIRSTSENT"), "2024-03-05 14:07:09");
  // LASTSENT was never set; its null stays null through CONVERT and is read as an empty text.
  EXPECT_EQ(db.getColumnText("LASTSENT"), "");

  // The earliest SUBMISSION is 2024-02-10, and VARCHAR(7) cuts its text to "2024-02".
  EXPECT_EQ(Column(db, "SELECT CONVERT(VARCHAR(7), MIN(SUBMISSION), 120) FROM ostrel WHERE AGENTID=1"),
            std::vector<std::string>{"2024-02"});
  EXPECT_EQ(Column(db, "SELECT CONVERT(VARCHAR, SUBMISSION, 105) AS SUBMISSION FROM ostrel ORDER BY RID"),
            (std::vector<std::string>{"05-03-2024", "10-02-2024"}));
  // The same CONVERT stands in the select list and in GROUP BY, so both must translate to the same
  // expression or the grouping is refused or wrong.
  EXPECT_EQ(Column(db, "SELECT CONVERT(VARCHAR(7), SUBMISSION, 120) AS YM FROM ostrel  WHERE AGENTID=1 AND OWNOTHER=1  "
                       "GROUP BY CONVERT(VARCHAR(7), SUBMISSION, 120)  ORDER BY YM DESC"),
            (std::vector<std::string>{"2024-03", "2024-02"}));

  // Only the second record was submitted in February, and its MARK is null, so the query must give
  // id 2 and then end.
  ASSERT_TRUE(db.prepare("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID  AND DATEPART(year, SUBMISSION)=:YEAR AND "
                         "DATEPART(month, SUBMISSION)=:MONTH  AND (MARK IS NULL OR LEN(MARK)=0)"));
  db.bind(":AGENTID", 1);
  db.bind(":YEAR", 2024);
  db.bind(":MONTH", 2);
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "2");
  EXPECT_FALSE(db.stepQuery());

  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM ostrel T1 WHERE CONVERT(DATE, T1.CREDAYTIME)='2024-03-06'"),
            std::vector<std::string>{"1"});
  // From 14:07:09 to 14:27:10 is 20 minutes and 1 second, that is 1201 seconds.
  EXPECT_EQ(Column(db, "SELECT DATEDIFF(second, '2024-03-05 14:07:09', '2024-03-05 14:27:10')"),
            std::vector<std::string>{"1201"});
  // Ten minutes before 00:05 on the 1st of March crosses into the leap day. The result carries
  // milliseconds even when they are zero.
  EXPECT_EQ(Column(db, "SELECT DATEADD(MINUTE, -10, '2024-03-01 00:05:00')"),
            std::vector<std::string>{"2024-02-29 23:55:00.000"});
  // DATEDIFF counts the month boundaries crossed, not whole months elapsed: one day apart over the
  // new year still gives 1.
  EXPECT_EQ(Column(db, "SELECT DATEDIFF(month, '2023-12-31', '2024-01-01')"), std::vector<std::string>{"1"});
  // GETDATE() is now: a record stamped now is not older than 20 minutes.
  ASSERT_TRUE(db.exec("UPDATE ostrel SET LASTSENT=GETDATE() WHERE RID=2"));
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM ostrel WHERE LASTSENT < DATEADD(MINUTE, -20, GETDATE())"),
            std::vector<std::string>{"0"});
  // The null LASTSENT of record 1 makes the comparison null, so only record 2 is counted.
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM ostrel WHERE DATEDIFF(second, LASTSENT, getdate()) < 60"),
            std::vector<std::string>{"1"});
}

// GETUTCDATE() is the time in UTC whatever the local time zone (the server's for its sessions, the process's
// for a file): a time stamped with it is judged alike by every station and across a change of summer time.
TEST_P(DialectOnDatabase, UtcTimeIsTheSameInEveryTimeZone) {
  // The destructor clears TZ on every way out of the test, including the early return of a failed
  // ASSERT, so later tests do not run in the shifted zone.
  struct sZONE {
    ~sZONE() {
      ::unsetenv("TZ");
      ::tzset();
    }
  } restore;
  ::setenv("TZ", "Etc/GMT-3", 1);
  ::tzset();
  // In zone names of this kind the sign is reversed: Etc/GMT-3 is three hours ahead of UTC. A
  // database setting reaches only sessions opened afterwards, so it must come before the
  // connection below. ALTER DATABASE takes no expression for the name, hence the statement built
  // with format inside a DO block.
  if (GetParam() == eDBBACKEND::Server) {
    ASSERT_EQ(RunServerSql(conn, "DO $$BEGIN EXECUTE format('ALTER DATABASE %I SET TimeZone=%L', current_database(), "
                                 "'Etc/GMT-3'); END$$"),
              "");
  }
  // The expected UTC time is taken from the process clock and gmtime_r, which ignores TZ.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  cSQLITE3 db("t", conn, true);
  const std::vector<std::string> apart =
      Column(db, std::string("SELECT DATEDIFF(second, '") + text + "', GETUTCDATE())");
  ASSERT_EQ(apart.size(), 1u);
  // A minute of slack covers the time between the two readings and a small difference between the
  // clocks. A result in local time would be 10800 seconds off and still fail.
  EXPECT_LE(std::abs(std::stoi(apart.front())), 60) << text;
  // The local time of the same moment is three hours ahead.
  const std::vector<std::string> ahead = Column(db, "SELECT DATEDIFF(second, GETUTCDATE(), GETDATE())");
  ASSERT_EQ(ahead.size(), 1u);
  EXPECT_NEAR(std::stoi(ahead.front()), 3 * 3600, 2);
}

TEST_P(DialectOnDatabase, NumbersTurnIntoTheirTexts) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'a', '12.50'), (1, 'b', '-100.00'), "
                      "(1, 'c', 'abc'), (1, 'd', '-0.1'), (2, 'a', '-5')"));
  // Within RID 1 only the negative numbers change sign: -100.00 becomes "100" and -0.1 becomes
  // "0.1". 12.50 is positive and keeps its written form, abc is not numeric, and the -5 under RID
  // 2 is outside the filter.
  ASSERT_TRUE(db.exec("UPDATE myprop SET PVALUE = CAST( -CAST(PVALUE AS FLOAT) AS NVARCHAR )  WHERE RID IN (1) AND "
                      "ISNUMERIC(PVALUE)=1 AND TRY_CONVERT(FLOAT, PVALUE) < 0"));
  EXPECT_EQ(Column(db, "SELECT PVALUE FROM myprop WHERE RID=1 ORDER BY PNAME"),
            (std::vector<std::string>{"12.50", "100", "abc", "0.1"}));
  EXPECT_EQ(Column(db, "SELECT PVALUE FROM myprop WHERE RID=2"), std::vector<std::string>{"-5"});
  // Adds 12.5 and 100 of RID 1 and the -5 of RID 2, whose name is also a, to 107.5.
  EXPECT_EQ(Column(db, "SELECT SUM(CONVERT(float, PVALUE)) FROM myprop WHERE PNAME IN ('a', 'b')"),
            std::vector<std::string>{"107.5"});
  cSQLITE3 quiet("t", conn, false);
  // The row abc makes the sum fail. The check accepts the failure at prepare or at the first step,
  // and the message is compared only for the file back end.
  EXPECT_FALSE(quiet.prepare("SELECT SUM(CONVERT(float, PVALUE)) FROM myprop") && quiet.stepQuery());
  if (GetParam() == eDBBACKEND::File) {
    EXPECT_NE(quiet.lastError.find("converting"), std::string::npos) << quiet.lastError;
  }
  // LEN leaves out trailing blanks, so 'ab  ' counts 2. Column returns the first value only; the
  // second LEN merely has to run.
  EXPECT_EQ(Column(db, "SELECT LEN('ab  '), LEN(N'Αθήνα')"), std::vector<std::string>{"2"});
  EXPECT_EQ(Column(db, "SELECT CAST(12 AS VARCHAR)"), std::vector<std::string>{"12"});
}

// A Greek desktop's locale reads "1945.51" as 1945 and writes 0.5 as "0,5"; sums, conversions and bound
// numbers must come out as under the C locale.
TEST_P(DialectOnDatabase, NumbersIgnoreTheProcessLocale) {
  cSQLITE3 db("t", conn, true);
  // The five texts cover a plain fraction, a leading plus sign, an exponent between blanks and a
  // negative number. Together they make 1945.51 + 0.49 + 12.5 + 100 - 0.75 = 2057.75.
  ASSERT_TRUE(db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'n', '1945.51'), (2, 'n', '0.49'), "
                      "(3, 'n', '+12.5'), (4, 'n', ' 1e2 '), (5, 'n', '-0.75')"));
  // Collects twelve texts in a fixed order: the sum, five numbers turned back into text, five
  // ISNUMERIC answers and one bound number. It runs twice, so the same connection is checked
  // before and after the locale changes.
  const auto figures = [&] {
    std::vector<std::string> out = Column(db, "SELECT SUM(CONVERT(float, PVALUE)) FROM myprop");
    for (const char* sql : {"SELECT CAST(CONVERT(float, PVALUE) AS NVARCHAR) FROM myprop ORDER BY RID",
                            "SELECT ISNUMERIC(PVALUE) FROM myprop ORDER BY RID"})
      for (const std::string& v : Column(db, sql)) out.push_back(v);
    EXPECT_TRUE(db.prepare("SELECT CAST(:V AS NVARCHAR)"));
    // Bound as a double, so this covers the path from a C++ number to text, where a decimal comma
    // could slip in.
    db.bind(":V", 2057.26);
    EXPECT_TRUE(db.stepQuery());
    out.push_back(db.getColumnTextAt(0));
    db.finalize();
    return out;
  };
  const std::vector<std::string> plain = figures();
  EXPECT_EQ(plain, (std::vector<std::string>{"2057.75", "1945.51", "0.49", "12.5", "100", "-0.75", "1", "1", "1",
                                             "1", "1", "2057.26"}));
  // From here to the end of the test the process runs under the Greek locale; the object must stay
  // in scope until the last check.
  const cGREEKLOCALE greek;
  QB_REQUIRE_GREEK_LOCALE(greek);
  EXPECT_EQ(figures(), plain);
  EXPECT_EQ(SqlNumberText(-12.5), "-12.5");
  // Very small numbers come out with an exponent, and the point must stay a point there too.
  EXPECT_EQ(SqlNumberText(1.5e-7), "1.5e-07");
}

// The collation of the text columns decides equality and uniqueness, while LIKE takes its own
// path, so both are tried on the same values.
TEST_P(DialectOnDatabase, TextComparesIgnoreCaseGreekIncluded) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.prepare("INSERT INTO myagent(AGENTID, CAFM, CNAME) VALUES(:AGENTID, :CAFM, :CNAME)"));
  db.bind(":AGENTID", 1);
  db.bind(":CAFM", std::string("094019245"));
  db.bind(":CNAME", std::string("ΑΘΗΝΑΪΚΗ Εταιρεία"));
  ASSERT_TRUE(db.stepDo());
  ASSERT_TRUE(db.prepare("SELECT COUNT(*) FROM myagent WHERE CNAME=:CNAME"));
  // The same name in the other case, with its accents kept; folding must cover Ϊ as well as the
  // plain letters.
  db.bind(":CNAME", std::string("αθηναϊκη εταιρεία"));
  ASSERT_TRUE(db.stepQuery());
  EXPECT_EQ(db.getColumnTextAt(0), "1");
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM myagent WHERE CNAME LIKE 'αθην%'"), std::vector<std::string>{"1"});
  // Accents count, a final sigma is a sigma.
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM myagent WHERE CNAME = 'ΑΘΗΝΑΙΚΗ ΕΤΑΙΡΕΙΑ'"), std::vector<std::string>{"0"});
  // The capital Σ has two small forms. Both 'οδος' with the final form and 'οδοσ' with the
  // ordinary one must match, while 'Οδός' must not because of its accent.
  ASSERT_TRUE(db.exec("UPDATE myagent SET CAFM='ΟΔΟΣ'"));
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM myagent WHERE CAFM = 'οδος' AND CAFM LIKE 'οδοσ' AND CAFM NOT LIKE 'Οδός'"),
            std::vector<std::string>{"1"});
  // The primary key of the properties ignores case as well: a second spelling is the same row.
  ASSERT_TRUE(db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'issuer/Name', 'x')"));
  cSQLITE3 quiet("t", conn, false);
  // Differs from the stored row only in case, so the primary key must reject it.
  EXPECT_FALSE(quiet.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'ISSUER/name', 'y')"));
}

// A pattern with an escape character matches the escaped wildcards as themselves (the tax-centre batch
// leaves out excluded device prefixes this way).
TEST_P(DialectOnDatabase, LikeWithAnEscapeCharacterTakesWildcardsLiterally) {
  cSQLITE3 db("t", conn, true);
  // This table is not part of the records database, so the test creates it. NVARCHAR brings the
  // case-insensitive collation with it.
  ASSERT_TRUE(db.exec("CREATE TABLE abmaiex (S11 NVARCHAR(20), OSTRELREAD INTEGER)"));
  ASSERT_TRUE(db.exec("INSERT INTO abmaiex (S11) VALUES ('A_C00000001'), ('ABC00000001'), ('50%00000001'), "
                      "('500000001'), ('X\\Y00000001'), ('ΦΗΜ00000001')"));
  // In the C++ texts each backslash is doubled, so "a\\_c%" reaches the database as a\_c%. That
  // matches A_C00000001 alone, and its NOT LIKE the other five of the six rows. Without the
  // escape, a_c% also takes ABC00000001 and counts 2.
  struct sCASE {
    const char* sql;
    const char* pattern;
    const char* count;
  } cases[] = {
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 LIKE :P ESCAPE '\\'", "a\\_c%", "1"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 NOT LIKE :P ESCAPE '\\' AND OSTRELREAD IS NULL", "a\\_c%", "5"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 LIKE :P ESCAPE '\\'", "50\\%%", "1"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 LIKE :P ESCAPE '!'", "a!_c%", "1"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 LIKE :P ESCAPE '\\'", "x\\\\y%", "1"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 LIKE :P ESCAPE '\\'", "a_c%", "2"},
      {"SELECT COUNT(*) FROM abmaiex WHERE S11 NOT LIKE :P ESCAPE '\\'", "φημ%", "5"},
  };
  // The pattern is bound, not written into the statement, so the operator must handle the escape
  // when the statement runs, not during translation.
  for (const sCASE& c : cases) {
    ASSERT_TRUE(db.prepare(c.sql)) << c.sql;
    db.bind(":P", std::string(c.pattern));
    ASSERT_TRUE(db.stepQuery()) << c.sql;
    EXPECT_EQ(db.getColumnTextAt(0), c.count) << c.sql << " with " << c.pattern;
    db.finalize();
  }
}

TEST_P(DialectOnDatabase, IdentityValuesAndDerivedTables) {
  cSQLITE3 db("t", conn, true);
  ASSERT_TRUE(db.exec("CREATE TABLE taxi_unmatch (MS11 NVARCHAR(20) NOT NULL, CREDAYTIME DATETIME)"));
  // The two passes insert the same serial in different case. The second finds the first through
  // the case-insensitive comparison and adds nothing, which is still a success for stepDo; one row
  // must remain.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(db.prepare("INSERT INTO taxi_unmatch (MS11, CREDAYTIME)  SELECT MS11, CREDAYTIME  FROM (VALUES "
                           "(:MS11, :CREDAYTIME)) V (MS11, CREDAYTIME)  WHERE NOT EXISTS (SELECT 1 FROM taxi_unmatch "
                           "T1 WHERE T1.MS11 = V.MS11)"));
    db.bind(":MS11", std::string(i ? "abc12345678" : "ABC12345678"));
    db.bind(":CREDAYTIME", std::string("2024-01-01 10:00:00"));
    ASSERT_TRUE(db.stepDo());
  }
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM taxi_unmatch"), std::vector<std::string>{"1"});

  // Deleting the newest record is the hard case: SQLite would hand its id out again for a plain
  // INTEGER PRIMARY KEY, which is why IDENTITY is translated with AUTOINCREMENT.
  const int first = Insert(db, 1, "A", "2024-01-01 10:00:00", "2024-01-01");
  ASSERT_TRUE(db.exec("DELETE FROM ostrel WHERE RID=" + std::to_string(first)));
  // Identities are never given twice, as on the server.
  EXPECT_EQ(Insert(db, 1, "B", "2024-01-01 10:00:00", "2024-01-01"), first + 1);

  ASSERT_TRUE(db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(5, ?, ?), (5, ?, ?)"));
  // Positions start at 1. The rows become (v1, v2) and (v3, v4), so the highest PNAME is v3 and
  // its value is v4.
  for (int pos = 1; pos <= 4; ++pos) db.bind(pos, "v" + std::to_string(pos));
  ASSERT_TRUE(db.stepDo());
  EXPECT_EQ(Column(db, "SELECT TOP 1 PVALUE FROM myprop WHERE RID=5 ORDER BY PNAME DESC"), std::vector<std::string>{"v4"});

  // One record is left after the delete above, so the check below can read the table without a
  // filter.
  ASSERT_TRUE(db.prepare("UPDATE ostrel SET ISREADY=:ISREADY FROM ostrel T1  WHERE RID IN (" + std::to_string(first + 1) + ")"));
  db.bind(":ISREADY", 201);
  ASSERT_TRUE(db.stepDo());
  EXPECT_EQ(Column(db, "SELECT ISREADY FROM ostrel"), std::vector<std::string>{"201"});
}

// The rows a statement changed: what an update matched, none for a query, and the text counters of a
// foreign table compared as numbers.
TEST_P(DialectOnDatabase, RowsChangedAndTextCountersComparedAsNumbers) {
  cSQLITE3 db("t", conn, true);
  // Z4 is text, as in the foreign table, and has to be compared as a number whatever its leading
  // zeros.
  ASSERT_TRUE(db.exec("CREATE TABLE counters (S11 NVARCHAR(20), Z4 NVARCHAR(4), MARKED INTEGER)"));
  ASSERT_TRUE(db.exec("INSERT INTO counters (S11, Z4) VALUES ('A', '0030'), ('A', '30'), ('A', '3x'), ('B', '0030')"));
  // Marks the rows of a serial whose text counter equals z and returns how many were changed. The
  // count is read directly after the update because it describes the connection's last statement.
  const auto mark = [&](const std::string& serial, int z) {
    db.prepare("UPDATE counters SET MARKED=1 WHERE S11=:S11 AND TRY_CONVERT(INT, Z4)=:Z4");
    db.bind(":S11", serial);
    db.bind(":Z4", z);
    db.stepDo();
    return db.rowsChanged();
  };
  // '0030' and '30' both convert to 30. '3x' converts to null, which equals nothing, so it is
  // skipped here without an error and is not taken for 3 in the next check.
  EXPECT_EQ(mark("A", 30), 2);
  EXPECT_EQ(mark("A", 3), 0);
  EXPECT_EQ(mark("B", 30), 1);
  EXPECT_EQ(Column(db, "SELECT COUNT(*) FROM counters WHERE MARKED=1"), std::vector<std::string>{"3"});
  // The last statement was the count query, so the earlier update must no longer show.
  EXPECT_EQ(db.rowsChanged(), 0);
}

TEST_P(DialectOnDatabase, DatabaseNameAndBackup) {
  cSQLITE3 db("t", conn, true);
  // The expected name is whatever follows the last equals sign of the connection text, so this
  // relies on the database name being its last setting.
  if (GetParam() == eDBBACKEND::Server) {
    // The server's own name, and a backup that only the server can make is refused, not ignored.
    EXPECT_EQ(Column(db, "SELECT DB_NAME()").at(0), conn.text.substr(conn.text.rfind('=') + 1));
    cSQLITE3 quiet("t", conn, false);
    EXPECT_FALSE(quiet.exec("BACKUP DATABASE [records]  TO DISK = N'/tmp/x.bak'  WITH NOFORMAT, INIT, SKIP"));
    EXPECT_NE(quiet.lastError.find("made on the database server"), std::string::npos) << quiet.lastError;
    return;
  }
  ASSERT_TRUE(db.exec("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (1, 'a', 'b')"));
  // For a file, the name is that of the records file without its path.
  EXPECT_EQ(Column(db, "SELECT DB_NAME()"), std::vector<std::string>{"records"});
  // VACUUM INTO refuses a target that already has content; the path lies in the test's own
  // directory, so it starts out absent.
  const std::string copy = root / "copy.bak";
  ASSERT_TRUE(db.exec("BACKUP DATABASE [records]  TO DISK = N'" + copy + "'  WITH NOFORMAT, INIT, SKIP"));
  // The backup is an ordinary database file, so opening it and reading the row back proves that
  // the copy is complete enough to use.
  cSQLITE3 other("t", cDBCONNECTION(copy), true);
  EXPECT_EQ(Column(other, "SELECT PVALUE FROM myprop"), std::vector<std::string>{"b"});
}

// The tables, columns and indexes must look as T-SQL callers know them, whatever names and types
// the back end stores.
TEST_P(DialectOnDatabase, SchemaLookupsAnswerAsTheServerDoes) {
  cSQLITE3 db("t", conn, true);
  tTABLESET tables, indexes;
  ASSERT_TRUE(db.getDatabaseTables(tables));
  EXPECT_EQ(tables.size(), 11u);
  // SQLite creates this table by itself for AUTOINCREMENT columns; listing it would show a table
  // that the schema never declared.
  EXPECT_EQ(tables.count("sqlite_sequence"), 0u);
  tCOLUMNMAP columns;
  // The table name is given in capitals on purpose: the lookup must ignore case.
  ASSERT_TRUE(db.getTableFields("MYUBLMATCH", columns));
  // The size of a text column is its declared length, with -1 for NVARCHAR(max).
  EXPECT_EQ(columns["UBLVALUE"], -1);
  EXPECT_EQ(columns["MYVALUE"], 50);
  EXPECT_EQ(columns["PGROUP"], 0);
  ASSERT_TRUE(db.getTableIndexes("ostrel", indexes));
  EXPECT_EQ(indexes.size(), 8u);
  // The stored name is "ostrel__K8" in a file and "ostrel__k8" on the server. Callers must get it
  // without the table prefix and find it in either case.
  EXPECT_EQ(indexes.count("k8"), 1u);
  // Emptied so that the count of 1 below can hold nothing left from ostrel. Both tables may have a
  // K1 because the stored names carry the table.
  indexes.clear();
  ASSERT_TRUE(db.getTableIndexes("mylianiki", indexes));
  EXPECT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes.count("K1"), 1u);
}

// Runs each TEST_P of the fixture once per back end, with the back end in the test's name.
INSTANTIATE_TEST_SUITE_P(BackEnds, DialectOnDatabase, kBothBackEnds, BackEndName);

}  // namespace

namespace {

// Every complete statement text the system runs on the records database compiles on each back end
// once translated: the constructs, the functions and the columns all exist.
class DialectStatements : public ::testing::TestWithParam<eDBBACKEND> {};

TEST_P(DialectStatements, EveryStatementOfTheSystemCompiles) {
  // Declared before the connection so that the directory outlives it: locals are destroyed in
  // reverse order.
  TempRoot root;
  std::string error;
  const auto conn = MadeRecordsDbOn(GetParam(), root.Path(), error);
  // Without a database there is nothing to compile against, so the test is skipped with the reason
  // and does not fail.
  if (!conn) GTEST_SKIP() << error;
  cSQLITE3 db("t", *conn, false);
  // Some of the listed statements use tables that do not belong to the records database, and
  // preparing needs every table and column to exist. The whole text goes in one call, so it also
  // passes through the splitting into pieces.
  ASSERT_TRUE(db.exec(
      "CREATE TABLE taxi_eafdss (AGENTID INTEGER, MS11 NVARCHAR(20), TXLOCATION NVARCHAR(250), TAXISBRANCHID INTEGER, "
      "MYSTREET NVARCHAR(120), MYNUMBER NVARCHAR(60), MYZIP NVARCHAR(60), MYCITY NVARCHAR(120), MYMODEL INTEGER);"
      "CREATE TABLE taxi_unmatch (MS11 NVARCHAR(20), CREDAYTIME DATETIME);"
      "CREATE TABLE abunknown (FTYPE INTEGER, FVALUE NVARCHAR(250));"
      "CREATE TABLE abmaiex (S11 NVARCHAR(20), YYMMDD NVARCHAR(6), Z4 INTEGER, DAILY INTEGER, ETXT NVARCHAR(max), "
      "OSTRELREAD INTEGER);"
      "CREATE TABLE abmaiz (S11 NVARCHAR(20))"))
      << db.lastError;
  // The file holds one complete T-SQL statement per line; a statement spread over two lines would
  // be read as two broken ones.
  std::ifstream in(std::string(QB_TESTDATA_DIR) + "/db/tsql_statements.txt");
  ASSERT_TRUE(in);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++count;
    // The statements are prepared but never stepped, so their parameters stay unbound and no data
    // changes. EXPECT lets the loop go on, so one run reports every statement that fails.
    EXPECT_TRUE(db.prepare(line)) << line << "\n -> " << db.lastError;
    db.finalize();
  }
  // Guards against a cut or emptied list, with which the loop would pass without checking
  // anything.
  EXPECT_GT(count, 100);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DialectStatements, kBothBackEnds, BackEndName);

}  // namespace

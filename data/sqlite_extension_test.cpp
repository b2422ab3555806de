// The loadable extension lets the sqlite3 shell read the records database as the programs do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data/sqlite3_wrapper.h"
#include "platform/child_process.h"
#include "tests/support/temp_root.h"

namespace {

bool HaveShell() { return ::access("/usr/bin/sqlite3", X_OK) == 0; }

// Runs the shell on the database; its output, or the error output when it failed.
std::string Shell(const std::string& db, const std::string& sql, bool load) {
  platform::SpawnRequest request;
  request.argv = {"/usr/bin/sqlite3", "-batch"};
  if (load) request.argv.insert(request.argv.end(), {"-cmd", std::string(".load ") + QB_SQLITE_EXTENSION_FILE});
  request.argv.insert(request.argv.end(), {db, sql});
  std::string out, err;
  int code = -1, error = 0;
  if (!platform::RunAndCapture(request, 20000, out, err, code, &error)) return "not run " + std::to_string(error);
  return code == 0 && err.empty() ? out : "error: " + err;
}

TEST(SqliteExtension, TheShellComparesAndCallsAsThePrograms) {
  if (!HaveShell()) GTEST_SKIP() << "no sqlite3 shell in /usr/bin";
  TempRoot dir;
  const std::string file = dir / "ostrel.db3";
  {
    cSQLITE3 db("t", cDBCONNECTION(file), true);
    ASSERT_TRUE(db.exec("CREATE TABLE company (NAME NVARCHAR(50), CREDAYTIME DATETIME)"));
    ASSERT_TRUE(db.exec("INSERT INTO company VALUES ('Ελαιώνας ΑΕ', '2024-03-01 10:00:00'), ('delta', '2024-03-02')"));
  }
  // Without the extension a text comparison cannot even be prepared.
  EXPECT_NE(Shell(file, "SELECT NAME FROM company WHERE NAME = 'x'", false).find("no such collation sequence"),
            std::string::npos);
  const struct {
    const char* sql;
    const char* out;
  } cases[] = {
      {"SELECT NAME FROM company WHERE NAME = 'ελαιώνας αε'", "Ελαιώνας ΑΕ\n"},
      {"SELECT NAME FROM company WHERE NAME = 'DELTA'", "delta\n"},
      {"SELECT NAME FROM company ORDER BY NAME", "delta\nΕλαιώνας ΑΕ\n"},
      {"SELECT count(*) FROM company WHERE NAME LIKE 'ΕΛΑΙ%'", "1\n"},
      {"SELECT len('αβγ  ')", "3\n"},
      {"SELECT qb_datediff('day', '2024-03-01', '2024-03-31')", "30\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shell(file, c.sql, true), c.out) << c.sql;
}

}  // namespace

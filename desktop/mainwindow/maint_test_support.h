#pragma once
// What the maintenance actions' tests share: a records database on each back end with companies 1 and 2,
// Yes to every question, looks at the boxes shown and at a record's rows, and triggers that refuse a change.
#include <memory>
#include <string>

#include "data/sqlite3_wrapper.h"
#include "foundation/system_helpers.h"
#include "tests/support/records_db.h"

// Whether a box shown during the test contains the part.
inline bool Shown(const std::string& part) {
  for (const std::string& b : RecordsDbTest::boxes)
    if (b.find(part) != std::string::npos) return true;
  return false;
}

class MaintDbTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
    boxAnswer = IDYES;
  }
  void TearDown() override {
    plainFile.reset();
    RecordsDbBackEndsTest::TearDown();
  }
  // The rows of a two-column query as "a=b;" in order.
  std::string RowsText(const std::string& sql) {
    cSQLITE3 r("rows", conn, true);
    r.prepare(sql);
    std::string text;
    while (r.stepQuery()) text += r.getColumnTextAt(0) + "=" + r.getColumnTextAt(1) + ";";
    return text;
  }
  // A trigger, made on the database as it is (past the wrapper), that refuses the event ("DELETE" or
  // "UPDATE") on a row of the table when the condition holds ("OLD.RID=7"); the error says "refused by test".
  void Refuse(const std::string& name, const std::string& event, const std::string& table, const std::string& when) {
    if (BackEnd() == eDBBACKEND::Server) {
      ASSERT_EQ(RunServerSql(conn, "CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE "
                                   "EXCEPTION 'refused by test'; END$$; CREATE TRIGGER " + name + " BEFORE " + event +
                                   " ON " + table + " FOR EACH ROW WHEN (" + when + ") EXECUTE FUNCTION " + name +
                                   "()"),
                "");
    } else {
      ASSERT_TRUE(PlainFile().exec("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " WHEN " + when +
                                   " BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    }
  }
  void Allow(const std::string& name, const std::string& table) {
    if (BackEnd() == eDBBACKEND::Server)
      ASSERT_EQ(RunServerSql(conn, "DROP TRIGGER " + name + " ON " + table + "; DROP FUNCTION " + name + "()"), "");
    else ASSERT_TRUE(PlainFile().exec("DROP TRIGGER " + name));
  }

 private:
  cSQLITE3& PlainFile() {
    if (!plainFile) {
      cDBCONNECTION plain;
      plain.text = conn.text;
      plainFile = std::make_unique<cSQLITE3>("trigger", plain, true);
    }
    return *plainFile;
  }
  std::unique_ptr<cSQLITE3> plainFile;
};

/*
 * Prepares the surroundings of one record test and gives it small helpers that write and read rows
 * through plain SQL. SetUp makes the root, the environment and the database in that order, since
 * each needs the one before. The row helpers take their connection from Helper rather than db, and
 * read single values through Scalar.
 */
#include "tests/support/records_db.h"

#include "data/settings.h"
#include "foundation/system_helpers.h"

// Static because the hook is a plain function that knows no fixture; SetUp resets both for each
// test.
std::vector<std::string> RecordsDbTest::boxes;
int RecordsDbTest::boxAnswer = IDNO;

namespace {
int AnswerBox(void*, const std::string& text, const std::string&, unsigned) {
  RecordsDbTest::boxes.push_back(text);
  return RecordsDbTest::boxAnswer;
}
}  // namespace

void RecordsDbTest::SetUp() {
  boxes.clear();
  boxAnswer = IDNO;
  SetMsgBoxHook(AnswerBox);
  root = std::make_unique<TempRoot>();
  env = std::make_unique<cENVIRON>(false, *root / "bin/brindle", true);
  env->StationId = 7;
  env->IsService = true;
  std::string why;
  const auto on = MadeRecordsDbOn(BackEnd(), root->Path(), why);
  // The skip returns from SetUp here with db still null. TearDown runs all the same, and resetting
  // an empty pointer does nothing.
  if (!on) GTEST_SKIP() << why;
  conn = *on;
  env->RecordsDb = conn;
  db = std::make_unique<cSQLITE3>("RecordsDbTest", conn, true);
  MyGlobal.UseDelayFlag = false;
}

void RecordsDbTest::TearDown() {
  // Connections close first and root goes last, since its end removes the folder a database file
  // lies in.
  helper_.reset();
  db.reset();
  MyGlobal.UseDelayFlag = false;
  SetMsgBoxHook(nullptr);
  cENVIRON::Install(nullptr);
  env.reset();
  root.reset();
}

void RecordsDbTest::AddCompany(int agentId, std::optional<int> channel) {
  std::unique_ptr<cSQLITE3> own;
  cSQLITE3& w = Helper(own);
  w.prepare("INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV) VALUES(:AGENTID, :CAFM, :OSTRELDEV)");
  w.bind(":AGENTID", agentId);
  // Agent 7 gets "09999997", so the number differs from company to company.
  w.bind(":CAFM", "0999999" + std::to_string(agentId));
  if (channel) w.bind(":OSTRELDEV", *channel);
  else w.bindnull(":OSTRELDEV");
  w.stepDo();
}

int RecordsDbTest::AddRecord(int agentId, int recType, int ownOther) {
  std::unique_ptr<cSQLITE3> own;
  cSQLITE3& w = Helper(own);
  w.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION) "
            "VALUES(:AGENTID, :RECTYPE, :OWNOTHER, :FHMKEY, GETDATE(), GETDATE())");
  w.bind(":AGENTID", agentId);
  w.bind(":RECTYPE", recType);
  w.bind(":OWNOTHER", ownOther);
  w.bind(":FHMKEY", "key" + std::to_string(nextKey++));
  w.stepDo();
  // The identity belongs to the connection that did the insert, so it is asked on the same w.
  w.prepare("SELECT @@IDENTITY");
  EXPECT_TRUE(w.stepQuery());
  const int rid = std::stoi(w.getColumnTextAt(0));
  w.finalize();
  return rid;
}

void RecordsDbTest::Prop(int rid, const std::string& name, const std::string& value) {
  std::unique_ptr<cSQLITE3> own;
  cSQLITE3& w = Helper(own);
  w.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (:RID, :PNAME, :PVALUE)");
  w.bind(":RID", rid);
  w.bind(":PNAME", name);
  w.bind(":PVALUE", value);
  w.stepDo();
}

void RecordsDbTest::Set(int rid, const std::string& column, std::optional<std::string> value) {
  std::unique_ptr<cSQLITE3> own;
  cSQLITE3& w = Helper(own);
  // A column name cannot be a bound parameter, so it is joined into the text; value and RID are
  // bound.
  w.prepare("UPDATE ostrel SET " + column + "=:V WHERE RID=:RID");
  if (value) w.bind(":V", *value);
  else w.bindnull(":V");
  w.bind(":RID", rid);
  w.stepDo();
}

std::string RecordsDbTest::Get(int rid, const std::string& column) {
  return Scalar("SELECT " + column + " FROM ostrel WHERE RID=" + std::to_string(rid));
}

bool RecordsDbTest::IsNull(int rid, const std::string& column) {
  // A RID without a row counts 0 and so gives false, just like a column with a value.
  return Count("SELECT COUNT(*) FROM ostrel WHERE " + column + " IS NULL AND RID=" + std::to_string(rid)) == 1;
}

std::string RecordsDbTest::Scalar(const std::string& sql) {
  std::unique_ptr<cSQLITE3> own;
  cSQLITE3& w = Helper(own);
  w.prepare(sql);
  // No row gives "" too. Count hands the text to std::stoi, which throws on "", so its query must
  // return a number.
  const std::string value = w.stepQuery() ? w.getColumnTextAt(0) : "";
  w.finalize();
  return value;
}

cSQLITE3& RecordsDbTest::Helper(std::unique_ptr<cSQLITE3>& own) {
  // The reference chooses the owner: helper_ on a server, the caller's own otherwise. The caller's
  // pointer must therefore outlive its use of the result.
  std::unique_ptr<cSQLITE3>& use = BackEnd() == eDBBACKEND::Server ? helper_ : own;
  if (!use) use = std::make_unique<cSQLITE3>("RecordsDbTest", conn, true);
  return *use;
}

std::string UnmarkedByClaim(const cDBCONNECTION& records) {
  // Opened without raising, so that a failed read ends up in the text. Three documents under claim
  // 0, station 7, process 4242 add " 0/7/4242: 3;".
  cSQLITE3 db("test", records, false);
  std::string text = "unmarked documents by claim/station/process:";
  if (!db.prepare("SELECT ISREADY, CLAIMBY, CLAIMPID, COUNT(*) FROM ostrel WHERE RECTYPE=1 AND (MARK IS NULL OR "
                  "MARK='') GROUP BY ISREADY, CLAIMBY, CLAIMPID ORDER BY ISREADY, CLAIMBY, CLAIMPID"))
    return text + " (not read: " + db.lastError + ")";
  while (db.stepQuery()) {
    text += " " + db.getColumnTextAt(0) + "/" + db.getColumnTextAt(1) + "/" + db.getColumnTextAt(2) + ": " +
            db.getColumnTextAt(3) + ";";
  }
  return text;
}

/*
 * Builds a records database in a temporary root and points the process's data folder and records
 * connection at it until destruction. Two of these must not overlap, since the first to go clears
 * the records connection for the other. The helpers each open a connection of their own on the
 * same database, apart from the one Db() hands out.
 */
#include "tests/support/intake_db.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/environ.h"

IntakeDb::IntakeDb(eDBBACKEND backend) {
  previousDataDir_ = Env().DataDir;
  Env().DataDir = root_.Path();
  const auto on = MadeRecordsDbOn(backend, root_.Path(), why_);
  // db_ stays null here, which is how Available() tells; the destructor still restores DataDir.
  if (!on) return;
  conn_ = *on;
  SetRecordDbConnection(conn_);
  Exec("CREATE TABLE taxi_eafdss (MS11 NVARCHAR(20), TAXISBRANCHID INTEGER, MYSTREET NVARCHAR(100), "
       "MYNUMBER NVARCHAR(20), MYZIP NVARCHAR(20), MYCITY NVARCHAR(100))");
  Exec("CREATE TABLE taxi_unmatch (MS11 NVARCHAR(20), CREDAYTIME DATETIME)");
  db_ = std::make_unique<cSQLITE3>("test", conn_, true);
}

IntakeDb::~IntakeDb() {
  db_.reset();
  ClearRecordDbConnection();  // back to the environment's, for the next fixture
  Env().DataDir = previousDataDir_;
}

void IntakeDb::Exec(const std::string& sql) {
  cSQLITE3 db("test", conn_, true);
  db.exec(sql);
}

void IntakeDb::ExecPlain(const std::string& sql) {
  cDBCONNECTION plain;
  // The name must match the file MadeRecordsDbOn makes, so this reaches the test's data only on
  // the File back end.
  plain.text = root_ / "records.db3";
  cSQLITE3 db("test", plain, true);
  db.exec(sql);
}

std::string IntakeDb::Scalar(const std::string& sql) {
  cSQLITE3 db("test", conn_, true);
  db.prepare(sql);
  // Count relies on "" for no row: it puts "0" in front, so "" reads as 0 and "12" as 012, still
  // decimal 12.
  return db.stepQuery() ? db.getColumnTextAt(0) : std::string();
}

void IntakeDb::AddAgent(int agentId, const std::string& cafm, int profileId, int profExpId, int vatClass,
                        int ostrelDev, const std::string& devices) {
  cSQLITE3 db("test", conn_, true);
  db.prepare(
      "INSERT INTO myagent (AGENTID, CNAME, CAFM, EAFDSS, VATCLASS, OSTRELDEV, PROFILEID, PROFEXPID, CADDRSTREET, "
      "CADDRNUMBER, CADDRZIP, CADDRCITY) VALUES (:A, :N, :C, :E, :V, :O, :P, :X, 'Οδός', '1', '10431', 'Αθήνα')");
  db.bind(":A", agentId);
  db.bind(":N", "Εταιρεία " + std::to_string(agentId));
  db.bind(":C", cafm);
  db.bind(":E", devices);
  db.bind(":V", vatClass);
  db.bind(":O", ostrelDev);
  db.bind(":P", profileId);
  db.bind(":X", profExpId);
  db.stepDo();
}

void IntakeDb::AddProfileRow(int profileId, const std::string& name, const std::string& value) {
  cSQLITE3 db("test", conn_, true);
  db.prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (:P, :N, :V)");
  db.bind(":P", profileId);
  db.bind(":N", name);
  db.bind(":V", value);
  db.stepDo();
}

std::string IntakeDb::LogText() const {
  std::string log;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(root_.Path(), ec))
    if (f.path().filename().string().rfind("xlog", 0) == 0) log += ReadWholeFile(f.path().string());
  return log;
}

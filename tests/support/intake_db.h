#pragma once
// A fresh records database in a temporary root for intake tests, with the daily log written there.
#include <memory>
#include <string>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/db_backends.h"
#include "tests/support/temp_root.h"

class IntakeDb {
 public:
  explicit IntakeDb(eDBBACKEND backend = eDBBACKEND::File);
  // False when the back end is not there (the server programs are missing); Why() tells.
  bool Available() const { return db_ != nullptr; }
  const std::string& Why() const { return why_; }
  ~IntakeDb();
  IntakeDb(const IntakeDb&) = delete;
  IntakeDb& operator=(const IntakeDb&) = delete;

  // The records connection the tests hand to intake contexts (raising errors, as cMYSQLITE3 does).
  cSQLITE3& Db() { return *db_; }
  const cDBCONNECTION& Connection() const { return conn_; }
  const TempRoot& Root() const { return root_; }

  // Runs a statement on a connection of its own; throws on failure.
  void Exec(const std::string& sql);
  // Runs a statement on the SQLite file as it is, past the dialect (for triggers that make a test's
  // statement fail); throws on failure.
  void ExecPlain(const std::string& sql);
  // The first column of the first row as text ("" without a row).
  std::string Scalar(const std::string& sql);
  int Count(const std::string& sqlCount) { return std::stoi("0" + Scalar(sqlCount)); }

  // A company row; devices a ";" list.
  void AddAgent(int agentId, const std::string& cafm, int profileId, int profExpId = 0, int vatClass = 0,
                int ostrelDev = 0, const std::string& devices = "");
  void AddProfileRow(int profileId, const std::string& name, const std::string& value);

  // Everything the daily log received since the start.
  std::string LogText() const;

 private:
  TempRoot root_;
  cDBCONNECTION conn_;
  std::string previousDataDir_;
  std::string why_;
  std::unique_ptr<cSQLITE3> db_;
};

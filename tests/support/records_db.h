#pragma once
// A records database file with the full schema in a fresh temporary root, and an installed process
// environment, for tests of the record operations.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "tests/support/db_backends.h"
#include "tests/support/temp_root.h"

// Unmarked documents counted by claim, claiming station and claiming process ("claim/station/pid: n;"), for
// a failure's message: who holds what.
std::string UnmarkedByClaim(const cDBCONNECTION& records);

class RecordsDbTest : public ::testing::Test {
 public:
  // Message boxes shown during the test (a hook answers them with boxAnswer).
  static std::vector<std::string> boxes;
  static int boxAnswer;

 protected:
  void SetUp() override;
  void TearDown() override;
  virtual eDBBACKEND BackEnd() const { return eDBBACKEND::File; }

  // A company row with the given channel (none: OSTRELDEV NULL).
  void AddCompany(int agentId, std::optional<int> channel);
  // A record created now, with a file key of its own; the new RID.
  int AddRecord(int agentId, int recType, int ownOther = 1);
  // One property of a record in myprop.
  void Prop(int rid, const std::string& name, const std::string& value);
  // Sets one column of a record; std::nullopt writes NULL.
  void Set(int rid, const std::string& column, std::optional<std::string> value);
  void Set(int rid, const std::string& column, int value) { Set(rid, column, std::to_string(value)); }
  // One column of a record as text ("" for NULL); IsNull tells NULL apart.
  std::string Get(int rid, const std::string& column);
  bool IsNull(int rid, const std::string& column);
  // The first column of the first row of a query.
  std::string Scalar(const std::string& sql);
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  std::unique_ptr<TempRoot> root;
  std::unique_ptr<cENVIRON> env;
  cDBCONNECTION conn;
  std::unique_ptr<cSQLITE3> db;  // raises on error, as the records database connection does
  int nextKey = 1;

 private:
  // The connection of the helpers above: on a server one kept for the test, since a connection there
  // costs far more than its statements; on a file a new one each time (own), so that none holds the
  // file between calls.
  cSQLITE3& Helper(std::unique_ptr<cSQLITE3>& own);
  std::unique_ptr<cSQLITE3> helper_;
};

// The same on either back end: TEST_P on a fixture derived from it, instantiated with kBothBackEnds.
class RecordsDbBackEndsTest : public RecordsDbTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  eDBBACKEND BackEnd() const override { return GetParam(); }
};

#pragma once
// The two back ends of the records database for parametrised tests: a SQLite file and a database on
// the throw-away server (tests/support/pg_cluster.h), which skips when the server is not there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/db_connection.h"
#include "tests/support/temp_root.h"

enum class eDBBACKEND { File, Server };

inline const auto kBothBackEnds = ::testing::Values(eDBBACKEND::File, eDBBACKEND::Server);
std::string BackEndName(const ::testing::TestParamInfo<eDBBACKEND>& info);

// The records database's descriptor on a back end: the file folder + "/records.db3", or a new empty
// database on the cluster; nothing when the cluster is not there (why says so).
std::optional<cDBCONNECTION> RecordsDbOn(eDBBACKEND backend, const std::string& folder, std::string& why);
// The same with the system's tables made: on the server a copy of one database that the first test
// process of the server makes. A failure to make them fails the test; nothing is returned then either.
std::optional<cDBCONNECTION> MadeRecordsDbOn(eDBBACKEND backend, const std::string& folder, std::string& why);
// Runs SQL of the server's own on a server descriptor as it is, past the wrapper and its dialect
// (function bodies, triggers); the error text or "".
std::string RunServerSql(const cDBCONNECTION& server, const std::string& sql);
// A descriptor of the server back end that nothing answers.
cDBCONNECTION UnreachableServer();

// A fresh records database with the system's tables on the parameter's back end, under a temporary
// root; the test is skipped when the server is not there.
class FreshRecordsDbTest : public ::testing::TestWithParam<eDBBACKEND> {
 protected:
  void SetUp() override;

  TempRoot root;
  cDBCONNECTION conn;
};

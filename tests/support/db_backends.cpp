/*
 * Gives parametrised tests a records database on either back end, with or without the system's
 * tables. A missing cluster and a failed table creation both return nothing and set why, but only
 * the second also records a test failure. That failure stands even though
 * FreshRecordsDbTest::SetUp then asks for a skip.
 */
#include "tests/support/db_backends.h"

#include "data/schema.h"
#include "tests/support/pg_cluster.h"

std::string BackEndName(const ::testing::TestParamInfo<eDBBACKEND>& info) {
  return info.param == eDBBACKEND::File ? "File" : "Server";
}

std::optional<cDBCONNECTION> RecordsDbOn(eDBBACKEND backend, const std::string& folder, std::string& why) {
  if (backend == eDBBACKEND::File) return cDBCONNECTION(folder + "/records.db3");
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) {
    why = PgCluster::Why();
    return std::nullopt;
  }
  return cDBCONNECTION(cluster->NewDatabase());
}

std::optional<cDBCONNECTION> MadeRecordsDbOn(eDBBACKEND backend, const std::string& folder, std::string& why) {
  std::string error;
  if (backend == eDBBACKEND::File) {
    cDBCONNECTION file(folder + "/records.db3");
    if (CreateOstrelDbTables(file, error)) return file;
    ADD_FAILURE() << "CreateOstrelDbTables: " << error;
    why = error;
    return std::nullopt;
  }
  PgCluster* cluster = PgCluster::Shared();
  if (!cluster) {
    why = PgCluster::Why();
    return std::nullopt;
  }
  // The callback reports success as an empty text and a failure as the error text.
  const std::string made = cluster->NewDatabaseFrom("qb_records_made", [](const std::string& server) {
    std::string error;
    return CreateOstrelDbTables(cDBCONNECTION(server), error) ? std::string() : "CreateOstrelDbTables: " + error;
  });
  if (made.empty()) {
    ADD_FAILURE() << cluster->Error();
    why = cluster->Error();
    return std::nullopt;
  }
  return cDBCONNECTION(made);
}

// connect_timeout is in seconds and bounds the wait for a connection attempt.
cDBCONNECTION UnreachableServer() { return cDBCONNECTION("host=127.0.0.1 port=1 dbname=ostrel connect_timeout=2"); }

std::string RunServerSql(const cDBCONNECTION& server, const std::string& sql) {
  return PgCluster::RunSql(server.text, sql);
}

void FreshRecordsDbTest::SetUp() {
  std::string error;
  const auto on = MadeRecordsDbOn(GetParam(), root.Path(), error);
  // GTEST_SKIP returns from SetUp, so the dereference below is reached only with a database.
  if (!on) GTEST_SKIP() << error;
  conn = *on;
}

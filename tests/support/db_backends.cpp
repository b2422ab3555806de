#include "tests/support/db_backends.h"

#include "tests/support/pg_cluster.h"

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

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

cDBCONNECTION UnreachableServer() { return cDBCONNECTION("host=127.0.0.1 port=1 dbname=ostrel connect_timeout=2"); }

std::string RunServerSql(const cDBCONNECTION& server, const std::string& sql) {
#ifdef QB_HAVE_LIBPQ
  PGconn* conn = PQconnectdb(server.text.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  return error;
#else
  (void)server;
  (void)sql;
  return "no server client library";
#endif
}

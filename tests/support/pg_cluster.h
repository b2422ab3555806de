#pragma once
// A throw-away database server for the tests and benchmarks of the server back end: initdb and
// pg_ctl in a temporary folder, on a free port of 127.0.0.1, run by an unprivileged user when the
// caller is root (the server refuses root). It is stopped and its folder removed at the end.
#include <memory>
#include <string>

class PgCluster {
 public:
  struct sOPTIONS {
    bool durable = false;  // fsync as in production (benchmarks); off for tests
  };

  // The cluster of this process, started at the first call; null when the server programs are absent
  // or it did not start (Why() tells).
  static PgCluster* Shared();
  static const std::string& Why();
  // Runs SQL on the database a connection string names, as it is; the error text or "".
  static std::string RunSql(const std::string& connectionString, const std::string& sql);

  // A cluster of its own; check Running().
  explicit PgCluster(const sOPTIONS& options);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }

  // A new empty database; its connection string (key=value form).
  std::string NewDatabase();
  std::string ConnectionString(const std::string& database) const;

  // Stops the server at once (as a crash would) or starts it again on the same port.
  bool Stop();
  bool Start();

 private:
  bool Run(const std::string& command);
  void Guard();

  std::string dir_;
  std::string bin_;
  std::string user_;  // empty: run as ourselves
  int port_ = 0;
  int owner_ = 0;     // the process that made it; forked children leave it alone
  bool running_ = false;
  bool durable_ = false;
  int databases_ = 0;
  int guardPipe_ = -1;
  std::string error_;
};

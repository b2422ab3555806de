#pragma once
// A throw-away database server for the tests and benchmarks of the server back end: initdb and
// pg_ctl in a temporary folder, on a free port of 127.0.0.1, run by an unprivileged user when the
// caller is root (the server refuses root). It is stopped and its folder removed at the end.
//
// Under ctest one server serves the whole run: a fixture starts it (StartRun) and describes it in
// pg_server.txt of the folder QB_TEST_RUN names; every test process finds it there and takes fresh
// databases of its own. A test program run by hand starts a server of its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PgCluster {
 public:
  struct sOPTIONS {
    bool durable = false;  // fsync as in production (benchmarks); off for tests
    bool outlive = false;  // keeps running after this process ends (the run's server; StopRun ends it)
  };

  // The server of this process: the run's server, or one started at the first call; null when the
  // server programs are absent or it did not start (Why() tells). A null answer is a test failure
  // where a server is required (see Required()); elsewhere the caller skips.
  static PgCluster* Shared();
  static const std::string& Why();
  // A server test must fail, not skip, when it gets no server: in CI (CI=true) and wherever the
  // server programs are installed.
  static bool Required();
  // For a test with a server of its own that did not start: the same failure as Shared() gives.
  static void ReportMissing(const std::string& why);
  // Runs SQL on the database a connection string names, as it is; the error text or "".
  static std::string RunSql(const std::string& connectionString, const std::string& sql);

  // The run's server: started and described in file (or the reason it did not start, written there so
  // that every server test reports it); StopRun stops it and removes its folder and the file.
  static bool StartRun(const std::string& file, std::string& error);
  static bool StopRun(const std::string& file, std::string& error);

  // A cluster of its own; check Running().
  explicit PgCluster(const sOPTIONS& options);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // The server's own folder, of the account that runs it.
  const std::string& DataFolder() const { return dir_; }

  // A new empty database; its connection string (key=value form). On a server this process did not
  // start, the databases it made stay until the run's server goes (older ones of ended processes are
  // dropped once there are many).
  std::string NewDatabase();
  // A new database copied from the server's database `name`, which the first process to ask makes by
  // make(connection string) (an error text, or "") while the others wait; "" when that failed (Error()).
  // Copying a made schema costs a fraction of making it again in every test.
  std::string NewDatabaseFrom(const std::string& name, const std::function<std::string(const std::string&)>& make);
  std::string ConnectionString(const std::string& database) const;

  // Stops the server at once (as a crash would) or starts it again on the same port.
  bool Stop();
  bool Start();

 private:
  struct sATTACHED {};
  PgCluster(sATTACHED, const std::string& file);
  // The run's copy of a fresh data folder (described in QB_TEST_RUN's pg_server.txt); "" when there is none.
  static std::string RunPristineData();
  bool Run(const std::string& command);
  void Guard();
  std::string CreateDatabase(const std::string& from, std::string& failed);
  void DropEndedDatabases();

  std::string dir_;
  std::string bin_;
  std::string user_;  // empty: run as ourselves
  int port_ = 0;
  int owner_ = 0;     // the process that made it; forked children leave it alone
  bool running_ = false;
  bool durable_ = false;
  bool outlive_ = false;
  bool attached_ = false;  // another process's server
  int databases_ = 0;
  int guardPipe_ = -1;
  std::string error_;
};

#include "tests/support/pg_cluster.h"

#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "platform/file_io.h"
#include "tests/support/loopback.h"

namespace {

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";
constexpr const char* kSuperUser = "quenbrook";

// The server programs: Debian's, unless QUENBROOK_PG_BIN names others (or none, to see the skips).
std::string BinDir() {
  const char* dir = std::getenv("QUENBROOK_PG_BIN");
  return dir && *dir ? dir : kBinDir;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The run's description: key=value lines (dir, port, user; or error).
std::map<std::string, std::string> ReadRunFile(const std::string& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Replaced whole: a test process never reads half a description.
bool WriteRunFile(const std::string& file, const std::string& text) {
  return platform::ReplaceFileAtomically(file, text, 0644);
}

std::string LogTail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() > 1500) text.erase(0, text.size() - 1500);
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The run's server folder holds a copy of every database the run made, tens of thousands of files at the
// end of a run: its database folders are removed by several threads at once, on the last test's time.
void RemoveManyFiles(const std::string& dir) {
  std::vector<std::filesystem::path> parts;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/data/base", ec)) parts.push_back(entry.path());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < parts.size(); at = next++) {
        std::error_code ignored;
        std::filesystem::remove_all(parts[at], ignored);
      }
    });
  for (std::thread& worker : workers) worker.join();
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

std::string PgCluster::RunPristineData() {
  const char* run = std::getenv("QB_TEST_RUN");
  if (!run || !*run) return {};
  const auto values = ReadRunFile(std::string(run) + "/pg_server.txt");
  const auto found = values.find("pristine");
  return found != values.end() && std::filesystem::is_directory(found->second) ? found->second : std::string();
}

bool PgCluster::Required() {
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true") return true;
  return Executable(BinDir() + "/initdb") && Executable(BinDir() + "/pg_ctl");
}

PgCluster::PgCluster(sATTACHED, const std::string& file) : bin_(BinDir()), owner_(static_cast<int>(::getpid())), attached_(true) {
  const auto values = ReadRunFile(file);
  if (values.count("error")) {
    error_ = "the test run's database server did not start: " + values.at("error");
    return;
  }
  if (!values.count("port") || !values.count("dir")) {
    error_ = "no database server described in " + file;
    return;
  }
  dir_ = values.at("dir");
  port_ = std::atoi(values.at("port").c_str());
  if (values.count("user")) user_ = values.at("user");
  const std::string failed = RunSql(ConnectionString("postgres") + " connect_timeout=20", "SELECT 1");
  if (!failed.empty()) {
    error_ = "the test run's database server (" + file + ") does not answer: " + failed;
    return;
  }
  running_ = true;
}

bool PgCluster::StartRun(const std::string& file, std::string& error) {
  // A run that was killed left its server: it goes first.
  if (std::filesystem::exists(file)) StopRun(file, error);
  PgCluster cluster(sOPTIONS{false, true});
  if (!cluster.Running()) {
    error = cluster.Error();
    const std::string log = cluster.dir_.empty() ? "" : LogTail(cluster.dir_ + "/setup.log") + LogTail(cluster.dir_ + "/server.log");
    if (!log.empty()) error += ": " + log;
    if (!cluster.dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(cluster.dir_, ec);
    }
    WriteRunFile(file, "error=" + error + "\n");
    return false;
  }
  std::ostringstream text;
  text << "dir=" << cluster.dir_ << "\nport=" << cluster.port_ << "\n";
  if (std::filesystem::is_directory(cluster.dir_ + "/pristine")) text << "pristine=" << cluster.dir_ << "/pristine\n";
  if (!cluster.user_.empty()) text << "user=" << cluster.user_ << "\n";
  if (!WriteRunFile(file, text.str())) {
    error = "cannot write " + file;
    cluster.Stop();
    std::error_code ec;
    std::filesystem::remove_all(cluster.dir_, ec);
    return false;
  }
  return true;
}

bool PgCluster::StopRun(const std::string& file, std::string& error) {
  const auto values = ReadRunFile(file);
  bool ok = true;
  if (values.count("dir") && values.count("port")) {
    PgCluster cluster(sATTACHED{}, file);
    cluster.dir_ = values.at("dir");
    ok = cluster.Stop() || !cluster.Running();
    if (!ok) error = "the server did not stop: " + LogTail(cluster.dir_ + "/setup.log");
    RemoveManyFiles(cluster.dir_);
  }
  std::filesystem::remove(file);
  return ok;
}

PgCluster::PgCluster(const sOPTIONS& options)
    : bin_(BinDir()), owner_(static_cast<int>(::getpid())), durable_(options.durable), outlive_(options.outlive) {
#ifndef QB_HAVE_LIBPQ
  error_ = "built without the database server's client library";
  return;
#endif
  if (::access((bin_ + "/initdb").c_str(), X_OK) != 0 || ::access((bin_ + "/pg_ctl").c_str(), X_OK) != 0) {
    error_ = "no database server programs in " + bin_;
    return;
  }
  char pattern[] = "/tmp/qb-pg-XXXXXX";
  if (!::mkdtemp(pattern)) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  if (::geteuid() == 0) {
    // The server will not run as root: the folder goes to an unprivileged account.
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) {
      error_ = "no unprivileged user to run the server";
      return;
    }
    user_ = pw->pw_name;
    if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error_ = "cannot hand the folder to " + user_;
      return;
    }
  }
  ::chmod(dir_.c_str(), 0700);
  if (!outlive_) Guard();
  port_ = FreeLoopbackPort();
  // A server of its own starts from a copy of the run's freshly made data folder: a copy costs a tenth
  // of initdb. The run's server keeps that copy before its first start.
  const std::string pristine = outlive_ ? std::string() : RunPristineData();
  if (pristine.empty() || !Run("cp -a " + Quote(pristine) + " " + Quote(dir_ + "/data"))) {
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/data", ec);
    if (!Run(bin_ + "/initdb -D " + Quote(dir_ + "/data") + " -U " + kSuperUser +
             " --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync")) {
      error_ = "initdb failed: see " + dir_ + "/setup.log";
      return;
    }
    if (outlive_) Run("cp -a " + Quote(dir_ + "/data") + " " + Quote(dir_ + "/pristine"));
  }
  // Another program may take the free port before the server binds it: then another port.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    if (attempt) port_ = FreeLoopbackPort();
    running_ = Start();
  }
  if (!running_) error_ = "the server did not start: see " + dir_ + "/server.log";
}

PgCluster::~PgCluster() {
  if (static_cast<int>(::getpid()) != owner_ || dir_.empty()) return;
  // The run's server goes whole at the end of the run: dropping each database (a checkpoint each) at
  // every process end would cost more than all the rest of a short test.
  if (attached_) return;
  if (outlive_ && running_) return;
  if (running_) Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (guardPipe_ >= 0) ::close(guardPipe_);
}

// A test program killed midway must not leave a server running: a child process waits for the end
// of a pipe that only this process writes to, and then stops the server and removes the folder
// (after a normal end there is nothing left to do).
void PgCluster::Guard() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::string command = bin_ + "/pg_ctl -D " + Quote(dir_ + "/data") + " -m immediate -w stop";
  if (!user_.empty()) command = "runuser -u " + user_ + " -- " + command;
  command = "[ -d " + Quote(dir_) + " ] && { " + command + "; rm -rf " + Quote(dir_) + "; } >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    ::unsetenv("QUENBROOK_ROOT");
    char byte;
    while (::read(fds[0], &byte, 1) > 0) {
    }
    ::setsid();
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(0);
  }
  ::close(fds[0]);
  if (pid > 0) guardPipe_ = fds[1];
  else ::close(fds[1]);
}

bool PgCluster::Run(const std::string& command) {
  std::string full = command + " </dev/null >>" + Quote(dir_ + "/setup.log") + " 2>&1";
  if (!user_.empty()) full = "runuser -u " + user_ + " -- sh -c " + Quote(full);
  // The server outlives the test that started it: it carries no test's root (EndProcessesUnderRoot).
  full = "env -u QUENBROOK_ROOT " + full;
  return std::system(full.c_str()) == 0;
}

bool PgCluster::Start() {
  std::string options = "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -c unix_socket_directories=" +
                        dir_ + " -c max_connections=" + std::string(outlive_ ? "300" : "60");
  // Tests never need the data after a crash of the machine, nor a replica: no flushing and the least WAL.
  // A commit still waits for its WAL write: tests stop the server as a crash would and count what stayed.
  if (!durable_) options += " -c fsync=off -c full_page_writes=off -c wal_level=minimal -c max_wal_senders=0";
  running_ = Run(bin_ + "/pg_ctl -D " + Quote(dir_ + "/data") + " -l " + Quote(dir_ + "/server.log") +
                 " -w -t 60 -o " + Quote(options) + " start");
  return running_;
}

bool PgCluster::Stop() {
  const bool ok = Run(bin_ + "/pg_ctl -D " + Quote(dir_ + "/data") + " -m immediate -w -t 60 stop");
  if (ok) running_ = false;
  return ok;
}

std::string PgCluster::ConnectionString(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kSuperUser + " dbname=" + database;
}

std::string PgCluster::NewDatabase() {
  std::string failed;
  return CreateDatabase("template0", failed);
}

std::string PgCluster::CreateDatabase(const std::string& from, std::string& failed) {
  if (attached_ && ++databases_ == 1) DropEndedDatabases();
  // A later process of the run may get the same process number.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string name = "qb" + std::to_string(::getpid()) + "_" + std::to_string(databases_) + "_" +
                           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 100000000);
#ifdef QB_HAVE_LIBPQ
  // Copying the files costs half the server's time of logging them whole, where nothing is synced.
  failed = RunSql(ConnectionString("postgres"), "CREATE DATABASE " + name + " TEMPLATE " + from +
                                                    (from == "template0" ? " ENCODING 'UTF8'" : "") +
                                                    (durable_ ? "" : " STRATEGY FILE_COPY"));
  if (!failed.empty()) error_ = failed;
#endif
  return ConnectionString(name);
}

std::string PgCluster::NewDatabaseFrom(const std::string& name, const std::function<std::string(const std::string&)>& make) {
#ifdef QB_HAVE_LIBPQ
  // The first process makes it under a lock the server holds for the session: one that dies midway
  // leaves only a half-made database under another name, which the next one replaces.
  PGconn* lock = PQconnectdb(ConnectionString("postgres").c_str());
  auto query = [&](const std::string& sql) {
    PGresult* r = PQexec(lock, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const bool rows = ok && PQntuples(r) > 0;
    if (!ok) error_ = PQresultErrorMessage(r);
    PQclear(r);
    return std::make_pair(ok, rows);
  };
  std::string failed;
  if (PQstatus(lock) != CONNECTION_OK) {
    failed = PQerrorMessage(lock);
  } else if (!query("SELECT pg_advisory_lock(hashtext('" + name + "'))").first) {
    failed = error_;
  } else if (const auto found = query("SELECT 1 FROM pg_database WHERE datname='" + name + "'"); !found.first) {
    failed = error_;
  } else if (!found.second) {
    const std::string making = name + "_making";
    const std::string postgres = ConnectionString("postgres");
    failed = RunSql(postgres, "DROP DATABASE IF EXISTS " + making + " WITH (FORCE)");
    if (failed.empty()) failed = RunSql(postgres, "CREATE DATABASE " + making + " TEMPLATE template0 ENCODING 'UTF8'");
    if (failed.empty()) failed = make(ConnectionString(making));
    if (failed.empty()) failed = RunSql(postgres, "ALTER DATABASE " + making + " RENAME TO " + name);
  }
  PQfinish(lock);
  if (!failed.empty()) {
    error_ = "cannot make the database " + name + ": " + failed;
    return "";
  }
  const std::string copy = CreateDatabase(name, failed);
  return failed.empty() ? copy : "";
#else
  (void)make;
  error_ = "built without the database server's client library";
  return ConnectionString(name);
#endif
}

// Databases of the run's processes stay to its end; when there are many, the first new database of a
// process drops a few of those of processes that have ended, keeping the server's disk bounded without
// one test paying for all the drops (a checkpoint each).
void PgCluster::DropEndedDatabases() {
#ifdef QB_HAVE_LIBPQ
  constexpr int kKept = 150;
  constexpr std::size_t kDroppedAtOnce = 8;
  PGconn* conn = PQconnectdb(ConnectionString("postgres").c_str());
  std::vector<std::string> ended;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* r = PQexec(conn, "SELECT datname FROM pg_database WHERE datname ~ '^qb[0-9]+_'");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > kKept) {
      for (int i = 0; i < PQntuples(r); ++i) {
        const std::string name = PQgetvalue(r, i, 0);
        const int pid = std::atoi(name.c_str() + 2);
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ended.push_back(name);
        if (ended.size() == kDroppedAtOnce) break;
      }
    }
    PQclear(r);
  }
  PQfinish(conn);
  for (const std::string& name : ended) RunSql(ConnectionString("postgres"), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
#endif
}

std::string PgCluster::RunSql(const std::string& connectionString, const std::string& sql) {
#ifdef QB_HAVE_LIBPQ
  PGconn* conn = PQconnectdb(connectionString.c_str());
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
  (void)connectionString;
  (void)sql;
  return "no server client library";
#endif
}

#pragma once
// The server back end of the records database on libpq. Statements arrive already in the server's
// SQL (data/tsql_dialect.h) with the wrapper's parameter markers (":NAME", "?"), which become "$n";
// every value is bound, never written into the text.
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db_driver.h"

// True when a connection string names the server back end: a postgresql:// URI or key=value pairs.
bool IsServerConnectionString(const std::string& text);
// The connection string as logs may show it: the password's value replaced by "***".
std::string RedactedConnectionString(const std::string& text);

#ifdef QB_HAVE_LIBPQ

// The sslmode the driver adds when neither the connection string nor PGSSLMODE gives one: "verify-full"
// (encrypted, certificate and host name checked) for a server on another machine, "" (libpq's own default)
// for a local socket or the loopback address.
std::string DefaultSslMode(const std::string& connectionString);

struct pg_conn;
struct pg_result;

class cPGDRIVER : public cDBDRIVER {
 public:
  explicit cPGDRIVER(const std::string& connectionString);
  ~cPGDRIVER() override;

  bool connect() override;
  bool connected() const override;
  bool prepare(const std::string& sql) override;
  bool hasStatement() const override { return stmt_ != nullptr; }
  bool finalize() override;
  bool reset() override;
  int parameterIndex(const std::string& name) override;
  int parameterCount() const override;
  bool bindNull(int pos) override;
  bool bindInt(int pos, long long value) override;
  bool bindDouble(int pos, double value) override;
  bool bindText(int pos, const char* data, std::size_t length) override;
  eSTEP step() override;
  eSTEP stepLate() override;
  int columnCount() const override;
  std::string columnName(int index) const override;
  std::string columnText(int index) const override;
  bool exec(const std::string& sql) override;
  bool alterColumn(const sSQLPIECE& piece) override;
  bool settle() override;
  bool noRoom(int code) const override;
  // A statement cancelled at the command time-out, or a lock not granted.
  bool busy(int code) const override;

 private:
  struct sSTATEMENT;
  using tRESULT = std::unique_ptr<pg_result, void (*)(pg_result*)>;

  bool fail(pg_result* result, const std::string& what);
  void drop();
  bool applyTimeout();
  bool ensureSupport();
  bool serverPrepare(sSTATEMENT& st, const std::string& name);
  bool bindAt(int pos, std::optional<std::string> value);
  sSTATEMENT* lookup(const std::string& sql);
  std::string identityColumn(const std::string& table);
  eSTEP localIdentity();
  bool deferrable() const;
  eSTEP sendDeferred();
  bool send();
  bool settle(tRESULT* last);
  bool hasNamedStatement(const std::string& sql) const;
  bool lose();

  std::string conninfo_;
  pg_conn* conn_ = nullptr;
  int appliedTimeout_ = -1;  // what the server has, in seconds; -1 unknown
  int nextName_ = 1;
  std::string unnamedSql_;  // the text the server holds as its unnamed statement
  // Statements prepared on this connection, most recent first.
  std::list<std::unique_ptr<sSTATEMENT>> cache_;
  sSTATEMENT* stmt_ = nullptr;
  std::vector<std::optional<std::string>> values_;
  tRESULT result_;
  int row_ = -1;
  bool done_ = false;
  // The identity the last statement run gave, when it was an insert into a table with one: the
  // identity query is then answered without a round trip.
  std::optional<long long> identity_;
  std::map<std::string, std::string> identityColumns_;  // table as written -> its identity column or ""
  int pending_ = 0;  // statements sent in pipeline mode whose outcome was not read yet
};

#endif

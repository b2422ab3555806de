#pragma once
// What a database back end offers the wrapper: one connection with at most one current statement.
// A back end is a driver and, when its SQL is not T-SQL, a dialect (data/tsql_dialect.h).
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "data/db_connection.h"
#include "data/tsql_dialect.h"

enum class eSTEP { Row, Done, Error };

class cDBDRIVER {
 public:
  virtual ~cDBDRIVER() = default;

  // Opens the connection when it is not open; the failure text is in error().
  virtual bool connect() = 0;
  virtual bool connected() const = 0;

  // Replaces the current statement (an empty text leaves none).
  virtual bool prepare(const std::string& sql) = 0;
  virtual bool hasStatement() const = 0;
  virtual bool finalize() = 0;
  virtual bool reset() = 0;

  // Position (from 1) of a named parameter written as in the statement; 0 when there is none.
  virtual int parameterIndex(const std::string& name) = 0;
  virtual int parameterCount() const = 0;
  virtual bool bindNull(int pos) = 0;
  virtual bool bindInt(int pos, long long value) = 0;
  virtual bool bindDouble(int pos, double value) = 0;
  virtual bool bindText(int pos, const char* data, std::size_t length) = 0;
  // bindText for a text that stays unchanged where it is until the statement is finalized: a back end
  // may then use it in place instead of copying it.
  virtual bool bindTextKept(int pos, const char* data, std::size_t length) { return bindText(pos, data, length); }

  virtual eSTEP step() = 0;
  // step for a statement that returns nothing and whose caller takes its failure from the next statement
  // that needs an answer, a savepoint's release or the commit: a back end may send it without waiting.
  virtual eSTEP stepLate() { return step(); }
  virtual int columnCount() const = 0;
  virtual std::string columnName(int index) const = 0;
  // NULL reads as the empty text.
  virtual std::string columnText(int index) const = 0;
  // The same text without a copy where the back end can give one; valid until the next step, reset or
  // finalize, and until the same column is asked again.
  virtual std::string_view columnView(int index) {
    if (index < 0) return {};
    if (static_cast<std::size_t>(index) >= viewTexts_.size()) viewTexts_.resize(static_cast<std::size_t>(index) + 1);
    return viewTexts_[static_cast<std::size_t>(index)] = columnText(index);
  }

  // Waits for statements the back end was handed without waiting for their outcome (a server's pipeline)
  // and reports the first failure among them; true when there were none or all ran.
  virtual bool settle() { return true; }
  // True while a transaction is open that keeps every other writer out until it ends.
  virtual bool holdsWriteLock() const { return false; }
  // How long this connection has waited, all told, for another writer to let go of the database (ms): the
  // difference over a statement is its wait, the rest its own work. 0 where the back end does not say.
  virtual long long waitedMs() const { return 0; }
  // A long run of commits (an intake): the journal is copied into the database by a thread of the
  // connection's own instead of by the commit that fills it. Nothing to do where the back end does that.
  virtual void checkpointAside() {}

  // Runs every statement of a text, without parameters.
  virtual bool exec(const std::string& sql) = 0;
  // A column change that the dialect could not state in SQL.
  virtual bool alterColumn(const sSQLPIECE& piece) = 0;

  // How long a statement may wait for a database that another connection holds.
  virtual void setTimeout(int seconds) { timeoutSeconds_ = seconds; }

  // Rows that the last statement run by step inserted, updated or deleted.
  long long changes() const { return changes_; }

  // Text and code of the last failure.
  const std::string& error() const { return error_; }
  int code() const { return code_; }
  // Whether a code of this back end says that its disk is full.
  virtual bool noRoom(int /*code*/) const { return false; }
  // Whether a code of this back end says that a statement gave up waiting for another writer (or ran out of
  // the command time-out).
  virtual bool busy(int /*code*/) const { return false; }

  // Warning of the last connect that did not make it fail ("Could not set WAL Journal mode").
  std::string warning;

 protected:
  // The command time-out in seconds: the one set, else 30.
  int commandTimeoutSeconds() const { return timeoutSeconds_ > 0 ? timeoutSeconds_ : 30; }

  std::string error_;
  int code_ = 0;
  long long changes_ = 0;

 private:
  int timeoutSeconds_ = 0;  // as set; 0 when none was
  std::deque<std::string> viewTexts_;  // what columnView handed out, per column; growing moves none
};

// The back end a descriptor asks for: the driver and the dialect of its statements (null when the
// statements are the back end's own SQL, as for the companion catalog). The driver is not connected.
struct sDBBACKEND {
  std::unique_ptr<cDBDRIVER> driver;
  const cSQLDIALECT* dialect = nullptr;
  std::string error;  // why there is no driver
};
sDBBACKEND MakeDbBackend(const cDBCONNECTION& descriptor);

// Folder of the records database file when the connection string names none: the one set here,
// else the process environment's data folder.
void SetRecordsDbFolder(const std::string& folder);
std::string RecordsDbFolder();
// File name of the records database in that folder.
inline constexpr const char* kRecordsDbFile = "ostrel.db3";

#pragma once
// The SQLite back end: the companion catalog as it is, and the records database behind the T-SQL
// dialect (case-folding collation, T-SQL functions, WAL, writes that wait for each other).
#include <sqlite3.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "data/db_driver.h"

// A database file the driver creates: the installation's group reads and writes it, nobody else.
inline constexpr unsigned kDatabaseFileMode = 0660;

class cWALCHECKPOINTER;

// Why this process cannot open the database at path: its WAL or SHM file stands there in a group and mode
// that shut this account out (SQLite makes them in the group of whoever opens the database first). The
// file, its owner, group and mode; empty when nothing shuts this account out.
std::string UnopenableJournalFile(const std::string& path);

class cSQLITEDRIVER : public cDBDRIVER {
 public:
  // records: the records database (T-SQL functions and collation, time-out from the command time-out);
  // else a plain file such as the catalog. shared: an open connection to use instead of the file.
  cSQLITEDRIVER(const std::string& path, bool records, sqlite3* shared = nullptr);
  ~cSQLITEDRIVER() override;

  bool connect() override;
  bool connected() const override { return db_ != nullptr; }
  bool prepare(const std::string& sql) override;
  bool hasStatement() const override { return stmt_ != nullptr; }
  bool holdsWriteLock() const override;
  long long waitedMs() const override { return waitedMs_; }
  void checkpointAside() override;
  // SQLITE_FULL, or an I/O error (making the journal's files at the open) on a disk without room.
  bool noRoom(int code) const override;
  // SQLITE_BUSY or SQLITE_LOCKED: another writer held the file past the busy time-out.
  bool busy(int code) const override;
  bool finalize() override;
  bool reset() override;
  int parameterIndex(const std::string& name) override;
  int parameterCount() const override;
  bool bindNull(int pos) override;
  bool bindInt(int pos, long long value) override;
  bool bindDouble(int pos, double value) override;
  bool bindText(int pos, const char* data, std::size_t length) override;
  bool bindTextKept(int pos, const char* data, std::size_t length) override;
  eSTEP step() override;
  int columnCount() const override;
  std::string columnName(int index) const override;
  std::string columnText(int index) const override;
  std::string_view columnView(int index) override;
  bool exec(const std::string& sql) override;
  bool alterColumn(const sSQLPIECE& piece) override;
  void setTimeout(int seconds) override;

  sqlite3* handle() const { return db_; }

  // Tests shorten the open retries.
  static void SetOpenAttempts(int attempts, int pauseMs);

 private:
  bool open();
  // After a failed open: the database's WAL or SHM file shuts this account out. It stays until the program
  // that made it closes the database (one that only read it leaves it), longer than the open's pauses: the
  // error says whose it is at once.
  bool shutOut();
  bool check(int rc);
  void releaseStatement();
  // The statement kept prepared for a text that exec runs often (a savepoint's); null for other texts.
  sqlite3_stmt* keptForExec(const std::string& sql);
  static void ReorderTextIndexes(sqlite3* db);
  int timeoutMs() const;
  // Before a statement that may begin a write: a connection that has written with hardly a pause for long
  // pauses once, so that the other writers get the file (see the .cpp).
  void letOthersWrite();
  // After a statement: the write it may have been is over once no transaction is open.
  void noteWriteEnd();
  // The busy handler: waits as SQLite's own does, and counts the wait.
  static int BusyWait(void* self, int count);

  std::string path_;
  std::string openPath_;  // the file as open() opened it, for a second connection to the same file
  bool records_;
  bool checkpointAside_ = false;
  std::chrono::steady_clock::time_point burstStart_{};  // when this connection's run of writes began
  std::chrono::steady_clock::time_point writeEnded_{};  // when its last write ended
  std::chrono::steady_clock::time_point busySince_{};   // when the present wait for the file began
  long long waitedMs_ = 0;
  std::unique_ptr<cWALCHECKPOINTER> checkpointer_;
  bool ownsDb_ = true;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string stmtSql_;
  bool done_ = false;  // the statement ran to its end; stepping again does not start it over
  // Prepared statements kept for reuse, most recent first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
  std::list<std::pair<std::string, sqlite3_stmt*>> execKept_;
};

#pragma once
// cSQLITE3: the one class through which the system talks to a database. One object is one
// connection with at most one current statement; the descriptor decides the back end: kind 0 a
// SQLite file as it is (the companion catalog), any other kind the records database, whose T-SQL
// statements go through the back end's dialect.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/db_connection.h"
#include "data/param_db.h"
#include "foundation/case_fold.h"

class cDBDRIVER;
enum class eSTEP;
class cSQLDIALECT;
struct sSQLTRANSLATION;

using tDBTIME = std::chrono::system_clock::time_point;
using tTABLESET = std::set<std::string, NoCaseCompare>;
using tCOLUMNMAP = std::map<std::string, int, NoCaseCompare>;

class cSQLITE3 {
 public:
  // Never raises: a failure goes to the SQL log and leaves the object without a connection.
  cSQLITE3(const std::string& logTag, const cDBCONNECTION& descriptor, bool throwOnError);
  // Rolls back an open transaction, drops the statement and closes the connection.
  ~cSQLITE3();
  cSQLITE3(const cSQLITE3&) = delete;
  cSQLITE3& operator=(const cSQLITE3&) = delete;

  // Process-wide, set at start-up before any worker runs.
  static void SetSql3LogDir(const std::string& folder);
  static void SetDbOpenRetries(int count);

  // Returns the previous value; also how long a statement waits for another process's write.
  int setCommandTimeout(int seconds);

  bool prepare(const char* sql);
  bool prepare(const std::string& sql);

  // By name, written as in the statement (":AGENTID").
  bool bindnull(const std::string& name);
  bool bind(const std::string& name, int value);
  bool bind(const std::string& name, double value);
  bool bind(const std::string& name, tDBTIME value);
  bool bind(const std::string& name, const std::string& text);
  bool bind(const std::string& name, const char* text) { return bind(name, std::string(text)); }
  // By position, from 1.
  bool bindnull(int pos);
  bool bind(int pos, int value);
  bool bind(int pos, double value);
  bool bind(int pos, tDBTIME value);
  bool bind(int pos, const char* bytes, int length);
  bool bind(int pos, const std::string& text);
  // bind for a text that the caller keeps unchanged until finalize: the back end may skip its copy.
  bool bindKept(int pos, const std::string& text);
  bool bindParams(const std::vector<cPARAMDB2>& values);
  bool bindNamedParams(const cPARAMDB3* values, int count);

  bool stepDo();
  // stepDo for an insert whose failure the caller may learn only from the next statement that needs an
  // answer, the release of a savepoint or the commit (the server back end then sends it without waiting
  // for its outcome); true there means sent. Only inside a transaction whose every failure is handled so.
  bool stepDoLate();
  // Rows that the last statement stepped to its end inserted, updated or deleted.
  long long rowsChanged() const;
  bool stepQuery();
  bool reset();
  bool finalize();
  bool exec(const std::string& sql);

  // The current row; NULL reads as the empty text, an unknown name as the empty text (index -1).
  std::string getColumnText(const std::string& name) const;
  std::string getColumnTextAt(int index) const;
  // The current row's text without a copy: valid until the next step, reset or finalize.
  std::string_view getColumnViewAt(int index) const;
  int getColumnIndex(const std::string& name) const;

  bool startTrans();
  // Commits, or rolls back when a statement failed since startTrans; a rollback is a failure.
  bool completeTrans();
  bool abortTrans();
  // Inside a transaction begun by startTrans: holds off every other connection that locks the same
  // key until this transaction ends, so that a look-up and the insert it decides form one step.
  // SQLite's write transaction already excludes every other writer; the server takes a
  // transaction-scoped advisory lock.
  bool lockKey(const std::string& key);
  // A savepoint inside the transaction: what follows it can be undone alone, and a failed statement
  // after it no longer dooms the whole transaction once it is rolled back to. Names are plain names.
  bool savepoint(const std::string& name);
  // Keeps what was done since the savepoint as part of the transaction and forgets the savepoint.
  bool releaseSavepoint(const std::string& name);
  // Undoes what was done since the savepoint and forgets it; statements that failed after it no longer
  // count against the transaction. A failure here means the transaction itself is lost.
  bool rollbackToSavepoint(const std::string& name);

  // Schema queries.
  bool getDatabaseTables(tTABLESET& tables);
  bool getTableFields(const std::string& table, tCOLUMNMAP& columns);
  bool getTableIndexes(const std::string& table, tTABLESET& indexes);
  // For a column name that must stand in statement text: true only when the table has the column
  // and the name is a plain identifier.
  bool isTableColumn(const std::string& table, const std::string& column);

  // The descriptor's kind (0 a SQLite file, else the records database's back end).
  int kind() const { return kind_; }
  bool inTransaction() const { return inTrans; }
  // True inside a transaction of this connection that keeps every other writer out until it ends: a row
  // looked up and found absent in it stays absent but for this connection's own writes.
  bool othersKeptOut() const;
  // Numbers the transactions begun on this connection, one number for each.
  unsigned long long transactionNumber() const { return transactions_; }

  // For a connection that commits many times in a row: the back end's journal is copied into the database
  // beside the commits rather than by them (SQLite); no change elsewhere.
  void checkpointAside();

  // The last failure was the back end's disk being full.
  bool noRoom() const;
  // The last failure was a wait for another writer that ran out (the command time-out).
  bool busy() const;
  // Where the back end keeps its data, as a person reads it: the folder of the database file, or the
  // server as its connection string names it (without its password).
  std::string place() const;

  int lastCode = 0;
  std::string lastError;

 private:
  bool connection(const char* method, bool raiseWithout);
  bool notInitialized(const char* method);
  bool fail(const char* method, const std::string& message);
  bool failAs(const std::string& text);
  bool bindAt(const char* method, int pos, int type, long long i, double d, const char* s, std::size_t n);
  int positionOf(const std::string& name, const char* method);
  void startTimer();
  void endTimer();
  void log(const std::string& text) const;
  int nextRow(const char* method);
  bool stepped(const char* method, eSTEP result);
  // Says in the daily log when the transaction that ends now kept others waiting long.
  void noteTransactionEnd();
  bool readNames(const char* method, const std::string& sql, const std::string& table, tTABLESET& out);

  // The translation of a text, from the texts this connection prepared lately when it is one of them:
  // an intake prepares the same few texts for every document, and finding one here costs less than the
  // dialect's look at the text.
  std::shared_ptr<const sSQLTRANSLATION> translated(const std::string& sql);

  std::unique_ptr<cDBDRIVER> driver_;
  const cSQLDIALECT* dialect_ = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<const sSQLTRANSLATION>>> recent_;
  std::size_t recentNext_ = 0;  // the entry of recent_ that the next new text replaces
  int kind_ = 0;
  bool inTrans = false;
  unsigned long long transactions_ = 0;
  std::chrono::steady_clock::time_point transStart_{};
  std::string transFirst_;  // the first statement prepared in the open transaction, for the long-hold note
  std::string transSlowest_;  // the statement that took longest in it, and how long
  long transSlowestMs_ = 0;
  long transStatementsMs_ = 0;  // all its statements together: the rest of a hold is the caller's own work
  std::string statementHead_;  // verb and table of the statement the timer measures
  long long timerWaited_ = 0;  // the connection's wait for other writers when the timer started
  bool errorSeen = false;
  std::vector<std::pair<std::string, bool>> savepoints_;  // open savepoints, each with errorSeen before it
  int columnCount = 0;
  int commandTimeout = 0;
  std::string logTag;
  std::chrono::steady_clock::time_point timerStart{};
  bool timerRunning = false;
  bool throwOnError = false;
  std::string target_;  // what the connection opens, for the SQL log
};

// The records database's descriptor that cMYSQLITE3 and the schema run use: the process
// environment's, unless a program without an environment (tools, tests) set one here.
void SetRecordDbConnection(const cDBCONNECTION& descriptor);
void ClearRecordDbConnection();
cDBCONNECTION GetRecordDbConnection();

// cSQLITE3 on the records database, raising errors.
class cMYSQLITE3 : public cSQLITE3 {
 public:
  cMYSQLITE3();
};

// Writes one line to the day's SQL log in the SQL-log folder (nothing while that is empty).
void WriteSql3Log(const std::string& logTag, const std::string& text);

// A name that may stand in SQL text as it is: letters, digits and "_", not starting with a digit.
bool IsPlainSqlName(const std::string& name);

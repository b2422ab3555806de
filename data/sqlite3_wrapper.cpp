/*
 * Runs SQL against one of several back ends through a driver and an optional dialect, both chosen
 * from a connection descriptor, and writes a dated SQL log. A statement goes through prepare, the
 * bind calls, a step call per row or command, and finalize, while exec runs a whole text at once.
 * With a dialect present the text is translated before the driver sees it. Failures meet in fail()
 * and failAs(), which record the error and then throw or return false as the object was told. A
 * recorded failure also sets errorSeen, and that flag makes completeTrans() roll back instead of
 * committing.
 */
#include "platform/file_access.h"
#include "data/sqlite3_wrapper.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "data/db_driver.h"
#include "data/pg_driver.h"
#include "data/sqlite_driver.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"

namespace {

// Guards the process-wide settings below. Readers copy a value out under the lock and release it
// before any file or database work, so a slow open never blocks the others.
std::mutex gSettingsMutex;
std::string gSqlLogDir;
// Both 0 and 1 give a single attempt, because connection() compares this count only after it has
// tried once.
int gOpenRetries = 0;
cDBCONNECTION gRecordDb;
// Tells a descriptor that was set on purpose from a default-constructed one, which alone could not
// show the difference.
bool gRecordDbSet = false;

// A timed span is logged when it lasts longer than this, and noteTransactionEnd() uses five times
// the value (1000 ms) for a whole transaction.
constexpr long kSlowMs = 200;
// A write transaction keeps every other writer of an embedded database waiting (30 s at most by default):
// one held longer than this is said in the daily log.
constexpr long kLongTransactionMs = 5000;
constexpr const char* kLostInTransaction = "Connection lost; the transaction was rolled back";

std::string SqlLogDir() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gSqlLogDir;
}

int ThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

// Gives local time to the second, so the stored text depends on the time zone of the process and
// loses fractions of a second.
std::string FormatTime(const tDBTIME& t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

// Accepts names that can be joined into SQL text as they are, which savepoint() needs because a
// name there cannot be a bound parameter. "a_1" passes; "", "1a" and "a b" do not. The casts keep
// negative char values away from the character functions, where they would be undefined.
bool IsPlainSqlName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// An empty folder switches the log off. The file is opened anew for each line and named by the
// local date, so the first line after midnight starts a new file. Failures go to syslog and never
// reach the caller.
void WriteSql3Log(const std::string& logTag, const std::string& text) {
  const std::string dir = SqlLogDir();
  if (dir.empty()) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const unsigned ms = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  char name[64];
  std::snprintf(name, sizeof name, "sql3log%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", unsigned(local.tm_year + 1900),
                unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                unsigned(local.tm_sec), ms);
  const std::string line = stamp + logTag + " " + text + "\r\n";

  const std::string path = dir + "/" + name;
  const int fd = platform::OpenInstallationFile(path, O_RDWR | O_CREAT, 0660);
  if (fd < 0) {
    syslog(LOG_INFO, "Could not open SQL3 log, error %u", unsigned(errno));
    return;
  }
  // The zeroed structure matters: an open-file-description lock requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // The ten bytes at the start act as a gate that writers agree on, not as cover for the text
  // being added. A range may lie past the end of the file, so this works on an empty one too.
  lock.l_len = 10;
  bool locked = false;
  int lockError = 0;
  // The lock request does not block; it is repeated up to 3000 times with a pause of 1 ms, so a
  // stuck holder delays the caller by some seconds at most. This lock type belongs to the open
  // file and not to the process, so threads that opened the file separately exclude each other as
  // well.
  for (int attempt = 0; attempt < 3000 && !locked; ++attempt) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      locked = true;
      break;
    }
    lockError = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Without the lock the line is dropped. The end of the file is looked up only once the lock is
  // held, since another writer may have added lines during the wait.
  if (!locked) {
    syslog(LOG_INFO, "Failed to lock SQL3 log, error %u", unsigned(lockError));
  } else if (::lseek(fd, 0, SEEK_END) < 0) {
    syslog(LOG_INFO, "Failed to move inside SQL3 log, error %u", unsigned(errno));
  } else if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    syslog(LOG_INFO, "Failed to write into SQL3 log, error %u", unsigned(errno));
  }
  ::close(fd);  // also releases the lock
}

// Overrides the environment's descriptor until ClearRecordDbConnection(). Objects built earlier
// keep the driver they already have.
void SetRecordDbConnection(const cDBCONNECTION& descriptor) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gRecordDb = descriptor;
  gRecordDbSet = true;
}

void ClearRecordDbConnection() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gRecordDb = cDBCONNECTION();
  gRecordDbSet = false;
}

// The order is the descriptor set explicitly, then that of the current environment, then a default
// one. The inner block ends the lock before the environment is consulted.
cDBCONNECTION GetRecordDbConnection() {
  {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    if (gRecordDbSet) return gRecordDb;
  }
  if (const cENVIRON* env = cENVIRON::Current()) return env->RecordsDb;
  return cDBCONNECTION();
}

void cSQLITE3::SetSql3LogDir(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gSqlLogDir = folder;
}

void cSQLITE3::SetDbOpenRetries(int count) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gOpenRetries = count;
}

// A missing driver or a failed catalog open does not go through failAs(), even when raise is true:
// it is logged and driver_ is left empty, so later calls report "Database not initialized". For a
// server, target_ holds the result of RedactedConnectionString(), and that is the text later
// messages use.
cSQLITE3::cSQLITE3(const std::string& tag, const cDBCONNECTION& descriptor, bool raise)
    : kind_(descriptor.kind),
      logTag(tag),
      throwOnError(raise),
      target_(IsServerConnectionString(descriptor.text) ? RedactedConnectionString(descriptor.text) : descriptor.text) {
  sDBBACKEND backend = MakeDbBackend(descriptor);
  if (!backend.driver) {
    log("Tid=" + std::to_string(ThreadId()) + " Init (driver) DB3 error: " + backend.error + " Repeat 1");
    return;
  }
  driver_ = std::move(backend.driver);
  dialect_ = backend.dialect;
  if (kind_ == 0) {
    // The catalog opens now; the records database at its first statement.
    if (!driver_->connect()) {
      log("Open DB3 " + descriptor.text + " error: " + driver_->error());
      driver_.reset();
      return;
    }
    if (!driver_->warning.empty()) log(driver_->warning);
  }
}

// An open transaction is rolled back here, so leaving a scope early without completeTrans()
// discards its work. The timer is closed last, so a statement that was never finalized can still
// be logged as slow.
cSQLITE3::~cSQLITE3() {
  if (driver_) {
    if (inTrans && driver_->connected()) {
      driver_->exec("ROLLBACK TRANSACTION");
      noteTransactionEnd();
    }
    driver_->finalize();
  }
  driver_.reset();
  endTimer();
}

void cSQLITE3::log(const std::string& text) const { WriteSql3Log(logTag, text); }

static std::string StatementHead(const std::string& sql);

// A running timer is left alone, so a span lasts from the first start to the next endTimer(). The
// driver's total waiting time is noted as well, and endTimer() reports the difference.
void cSQLITE3::startTimer() {
  if (timerRunning) return;
  timerRunning = true;
  timerStart = std::chrono::steady_clock::now();
  timerWaited_ = driver_ ? driver_->waitedMs() : 0;
}

// A span of exactly 200 ms is not logged, one of 201 ms is. While inTrans is set, every span also
// counts towards the transaction's sum and its slowest statement, so callers must close the timer
// before they clear inTrans.
void cSQLITE3::endTimer() {
  if (!timerRunning) return;
  timerRunning = false;
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timerStart).count());
  const long waited = static_cast<long>(driver_ ? driver_->waitedMs() - timerWaited_ : 0);
  if (ms > kSlowMs)
    log("elapsed " + std::to_string(ms) + " ms" + (waited > 0 ? ", waited " + std::to_string(waited) + " ms for the file" : "") +
        (statementHead_.empty() ? std::string() : ": " + statementHead_) + (inTrans ? " (in a write transaction)" : ""));
  if (inTrans) transStatementsMs_ += ms;
  if (inTrans && ms > transSlowestMs_) {
    transSlowestMs_ = ms;
    transSlowest_ = statementHead_;
  }
}

// Every caller has to work both ways: after this call control may return false or may leave by
// exception, so cleanup belongs before it.
bool cSQLITE3::failAs(const std::string& text) {
  if (throwOnError) throw std::runtime_error(text);
  return false;
}

// The error fields are set before failAs() can throw, so they can be read after the exception is
// caught.
bool cSQLITE3::fail(const char* method, const std::string& message) {
  lastError = message;
  lastCode = driver_ ? driver_->code() : 0;
  errorSeen = true;
  return failAs(std::string("cSQLITE3::") + method + ": " + lastError);
}

// Leaves errorSeen and lastCode untouched, unlike fail(): no statement reached a database, so a
// transaction is not marked as failed.
bool cSQLITE3::notInitialized(const char* method) {
  lastError = "Database not initialized";
  return failAs(std::string("cSQLITE3::") + method + " Database not initialized");
}

// Opens the records database at the first statement that needs it, with the process's attempts.
bool cSQLITE3::connection(const char* method, bool raiseWithout) {
  // Without a driver, prepare() asks for the error to be raised, while callers that pass false get
  // a quiet false even when throwOnError is set.
  if (!driver_) return raiseWithout ? notInitialized(method) : false;
  if (driver_->connected()) return true;
  if (inTrans) {
    // The server rolled the transaction back with the connection; what follows must not run
    // outside it. The transaction's end reports the loss.
    return fail(method, kLostInTransaction);
  }
  int retries = 0;
  {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    retries = gOpenRetries;
  }
  driver_->setTimeout(commandTimeout);
  // With a setting of 3 there are up to three attempts and two pauses of 100 ms; the last failure
  // is followed by no pause.
  for (int attempt = 1;; ++attempt) {
    if (driver_->connect()) {
      if (!driver_->warning.empty()) log(driver_->warning);
      return true;
    }
    if (attempt >= retries) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  log("Open DB3 " + target_ + " error: " + driver_->error());
  lastError = driver_->error();
  lastCode = driver_->code();  // tells a full disk from other failures
  errorSeen = true;
  // The different wording separates a failure to connect from a failure of the statement itself.
  // The error fields were filled above because failAs() does not set them.
  if (std::string(method) == "prepare") return failAs("cSQLITE3::prepare(connect): " + lastError);
  return fail(method, lastError);
}

// Returns the old value so that a caller can put it back. An open records connection gets the new
// one at once; for the catalog it is only stored here.
int cSQLITE3::setCommandTimeout(int seconds) {
  const int previous = commandTimeout;
  commandTimeout = seconds;
  if (driver_ && kind_ != 0) driver_->setTimeout(seconds);
  return previous;
}

// A null pointer becomes an empty text, since building a std::string from null is undefined.
bool cSQLITE3::prepare(const char* sql) { return prepare(std::string(sql ? sql : "")); }

// The statement's first words (verb and table), which name the work without any value it carries.
static std::string StatementHead(const std::string& sql) {
  std::string head;
  int words = 0;
  bool inWord = false;
  // Copying stops at the fourth word or at the first character that is neither a word character
  // nor white space. "INSERT INTO Jobs (Id) VALUES (5)" gives "INSERT INTO Jobs", and "SELECT
  // name, type FROM T" gives "SELECT name".
  for (char c : sql) {
    const bool part = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (part && !inWord && ++words > 3) break;
    if (!part && c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    inWord = part;
    head += part ? c : ' ';
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head;
}

// The timer started here runs until finalize(), so the logged time covers binding, stepping and
// whatever the caller does between rows.
bool cSQLITE3::prepare(const std::string& sql) {
  if (!connection("prepare", true)) return false;
  statementHead_ = StatementHead(sql);
  if (inTrans && transFirst_.empty()) transFirst_ = statementHead_;
  startTimer();
  std::string text = sql;
  if (dialect_) {
    // A prepared statement can stand for one piece of SQL only, so a text that translates into
    // several, or into a column change, is refused. The translation must hold at least one piece,
    // as the first is read directly.
    const auto t = translated(sql);
    if (t->pieces.front().alterColumn) {
      driver_->finalize();
      return fail("prepare", "a column change runs only through exec");
    }
    if (t->pieces.size() > 1) {
      driver_->finalize();
      return fail("prepare", "several statements run only through exec");
    }
    text = t->pieces.front().sql;
  }
  bool prepared = driver_->prepare(text);
  // Inside a transaction no new connection is tried, because the earlier statements were lost with
  // the old one.
  if (!prepared && !driver_->connected() && !inTrans) {
    // A connection that died while idle is found here; nothing ran yet, so a new one may take over.
    log("Connection lost: " + driver_->error());
    if (!connection("prepare", true)) return false;
    prepared = driver_->prepare(text);
  }
  if (!prepared) {
    columnCount = 0;
    return fail("prepare", driver_->error());
  }
  columnCount = driver_->columnCount();
  return true;
}

// Keeps the last 32 translations, matched by exact text. Once the list is full, a new text
// overwrites the slot at recentNext_, which then moves on and wraps after 31, so age decides and
// not use. The shared pointer keeps a translation valid for its holder after its slot is
// overwritten.
std::shared_ptr<const sSQLTRANSLATION> cSQLITE3::translated(const std::string& sql) {
  for (const auto& [text, translation] : recent_)
    if (text == sql) return translation;
  auto translation = dialect_->translate(sql);
  constexpr std::size_t kRecent = 32;
  if (recent_.size() < kRecent) {
    recent_.emplace_back(sql, translation);
  } else {
    recent_[recentNext_] = {sql, translation};
    recentNext_ = (recentNext_ + 1) % kRecent;
  }
  return translation;
}

// Parameter positions start at 1, so 0 is free to mean "not found". The callers test for it
// because fail() returns when throwOnError is off.
int cSQLITE3::positionOf(const std::string& name, const char* method) {
  const int pos = driver_->parameterIndex(name);
  if (pos > 0) return pos;
  fail(method, "SQL bind error no parameter " + name);
  return 0;
}

// The type picks which argument counts: 0 the integer, 1 the double, 2 the text with its length,
// and any other value binds null. The remaining arguments are placeholders.
bool cSQLITE3::bindAt(const char* method, int pos, int type, long long i, double d, const char* s, std::size_t n) {
  bool ok = false;
  switch (type) {
    case 0: ok = driver_->bindInt(pos, i); break;
    case 1: ok = driver_->bindDouble(pos, d); break;
    case 2: ok = driver_->bindText(pos, s, n); break;
    default: ok = driver_->bindNull(pos); break;
  }
  return ok ? true : fail(method, driver_->error());
}

bool cSQLITE3::bindnull(const std::string& name) {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bindnull");
  const int pos = positionOf(name, "bindnull");
  return pos > 0 && bindAt("bindnull", pos, 3, 0, 0, nullptr, 0);
}

bool cSQLITE3::bind(const std::string& name, int value) {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  const int pos = positionOf(name, "bind");
  return pos > 0 && bindAt("bind", pos, 0, value, 0, nullptr, 0);
}

bool cSQLITE3::bind(const std::string& name, double value) {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  const int pos = positionOf(name, "bind");
  return pos > 0 && bindAt("bind", pos, 1, 0, value, nullptr, 0);
}

// Times are stored as text, so they compare correctly with other values only if those have the
// same "YYYY-MM-DD hh:mm:ss" form.
bool cSQLITE3::bind(const std::string& name, tDBTIME value) { return bind(name, FormatTime(value)); }

bool cSQLITE3::bind(const std::string& name, const std::string& text) {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  const int pos = positionOf(name, "bind");
  return pos > 0 && bindAt("bind", pos, 2, 0, 0, text.data(), text.size());
}

// A position below 1 returns false here without recording an error or throwing, as in the int,
// double, time and byte overloads. The std::string overload and bindKept() go through failAs()
// instead.
bool cSQLITE3::bindnull(int pos) {
  if (pos < 1) return false;
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bindnull");
  return bindAt("bindnull", pos, 3, 0, 0, nullptr, 0);
}

bool cSQLITE3::bind(int pos, int value) {
  if (pos < 1) return false;
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  return bindAt("bind", pos, 0, value, 0, nullptr, 0);
}

bool cSQLITE3::bind(int pos, double value) {
  if (pos < 1) return false;
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  return bindAt("bind", pos, 1, 0, value, nullptr, 0);
}

bool cSQLITE3::bind(int pos, tDBTIME value) {
  if (pos < 1) return false;
  return bind(pos, FormatTime(value));
}

// A length of zero or less is passed on as 0 bytes; the bytes need no terminating null because the
// length goes with them.
bool cSQLITE3::bind(int pos, const char* bytes, int length) {
  if (pos < 1) return false;
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  return bindAt("bind", pos, 2, 0, 0, bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool cSQLITE3::bind(int pos, const std::string& text) {
  if (pos < 1) return failAs("cSQLITE3::bind binf numbering below 1");
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bind");
  return bindAt("bind", pos, 2, 0, 0, text.data(), text.size());
}

bool cSQLITE3::bindKept(int pos, const std::string& text) {
  if (pos < 1) return failAs("cSQLITE3::bindKept numbering below 1");
  if (!driver_ || !driver_->hasStatement()) return notInitialized("bindKept");
  return driver_->bindTextKept(pos, text.data(), text.size()) ? true : fail("bindKept", driver_->error());
}

// Values go to positions 1, 2, 3 and so on in the order of the vector. The first failure stops the
// loop, and the values before it stay bound.
bool cSQLITE3::bindParams(const std::vector<cPARAMDB2>& values) {
  int pos = 1;
  for (const auto& v : values) {
    bool ok = false;
    switch (v.type) {
      case 0: ok = bind(pos, v.ivalue); break;
      case 1: ok = bind(pos, v.dvalue); break;
      case 2: ok = bind(pos, v.svalue); break;
      default: ok = fail("bind", "unknown value type " + std::to_string(v.type)); break;
    }
    if (!ok) return false;
    ++pos;
  }
  return true;
}

// The array must hold at least count entries. A count of zero or less binds nothing and succeeds.
bool cSQLITE3::bindNamedParams(const cPARAMDB3* values, int count) {
  for (int k = 0; k < count; ++k) {
    const auto& v = values[k];
    bool ok = false;
    switch (v.type) {
      case 0: ok = bind(v.name, v.ivalue); break;
      case 1: ok = bind(v.name, v.dvalue); break;
      case 2: ok = bind(v.name, v.svalue); break;
      default: ok = fail("bind", "unknown value type " + std::to_string(v.type)); break;
    }
    if (!ok) return false;
  }
  return true;
}

bool cSQLITE3::stepDo() {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("stepDo");
  return stepped("stepDo", driver_->step());
}

bool cSQLITE3::stepDoLate() {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("stepDoLate");
  return stepped("stepDoLate", driver_->stepLate());
}

// Shared ending of stepDo() and stepDoLate(). An unexpected row counts as a failure like any
// other, so inside a transaction it leads to a rollback at the end.
bool cSQLITE3::stepped(const char* method, eSTEP result) {
  switch (result) {
    case eSTEP::Done: return true;
    case eSTEP::Row:
      // A command that yields rows is a mistake; the statement is reset so it holds no read lock.
      driver_->reset();
      return fail(method, "another row available");
    case eSTEP::Error: break;
  }
  return fail(method, driver_->error());
}

long long cSQLITE3::rowsChanged() const { return driver_ ? driver_->changes() : 0; }

// False means either the end of the rows or, with throwOnError off, a failure. Only the failure
// sets lastError and errorSeen.
bool cSQLITE3::stepQuery() {
  if (!driver_ || !driver_->hasStatement()) return notInitialized("stepQuery");
  switch (driver_->step()) {
    case eSTEP::Row: return true;
    case eSTEP::Done: return false;
    case eSTEP::Error: break;
  }
  return fail("stepQuery", driver_->error());
}

bool cSQLITE3::reset() {
  if (!driver_) return notInitialized("reset");
  return driver_->reset() ? true : fail("reset", driver_->error());
}

// Closes the time span first, even without a driver. Having nothing to finalize counts as success.
bool cSQLITE3::finalize() {
  endTimer();
  if (!driver_) return true;
  columnCount = 0;
  return driver_->finalize() ? true : fail("finalize", driver_->error());
}

bool cSQLITE3::exec(const std::string& sql) {
  if (!connection("exec", false)) return false;
  startTimer();
  statementHead_ = StatementHead(sql);
  if (!dialect_) return driver_->exec(sql) ? true : fail("exec", driver_->error());
  const auto t = dialect_->translate(sql);
  // Pieces run in order and the first failure ends the run. Those already done stay in effect
  // unless a surrounding transaction is rolled back.
  for (const auto& piece : t->pieces) {
    const bool ok = piece.alterColumn ? driver_->alterColumn(piece) : driver_->exec(piece.sql);
    if (!ok) return fail("exec", driver_->error());
  }
  return true;
}

// An unknown column and an empty value both give an empty string. The index is -1 when there is no
// driver, so that case never reaches the pointer.
std::string cSQLITE3::getColumnText(const std::string& name) const {
  const int index = getColumnIndex(name);
  return index < 0 ? std::string() : driver_->columnText(index);
}

std::string cSQLITE3::getColumnTextAt(int index) const { return driver_ ? driver_->columnText(index) : std::string(); }

// The view owns no memory; a caller that needs the text beyond the current row should take
// getColumnTextAt().
std::string_view cSQLITE3::getColumnViewAt(int index) const {
  return driver_ ? driver_->columnView(index) : std::string_view();
}

// Searches the columns from the left on each call and returns the first match, ignoring case. In a
// loop over many rows it is cheaper to look the index up once.
int cSQLITE3::getColumnIndex(const std::string& name) const {
  if (!driver_ || !driver_->hasStatement()) return -1;
  const int n = driver_->columnCount();
  for (int i = 0; i < n; ++i)
    if (EqualsNoCase(driver_->columnName(i), name)) return i;
  return -1;
}

// Any earlier span is closed first so that the wait for the write lock is timed alone. That wait
// ends before inTrans is set, so it counts neither as time in the transaction nor as time of its
// statements.
bool cSQLITE3::startTrans() {
  if (!connection("startTrans", false)) return false;
  endTimer();
  startTimer();
  statementHead_ = "BEGIN (the wait for the write lock)";
  const char* begin = dialect_ ? dialect_->beginWrite() : "BEGIN TRANSACTION";
  bool begun = driver_->exec(begin);
  // Nothing has run yet, so a connection found dead here can be replaced and the BEGIN sent once
  // more.
  if (!begun && !driver_->connected()) {
    log("Connection lost: " + driver_->error());
    begun = connection("startTrans", false) && driver_->exec(begin);
  }
  if (!begun) {
    lastError = driver_->error();
    lastCode = driver_->code();
    return failAs("cSQLITE3::startTrans: " + lastError);
  }
  endTimer();
  inTrans = true;
  ++transactions_;
  transStart_ = std::chrono::steady_clock::now();
  transFirst_.clear();
  transSlowest_.clear();
  transSlowestMs_ = 0;
  transStatementsMs_ = 0;
  // A failure from before the transaction must not cause its rollback, so the flag starts clean.
  errorSeen = false;
  // completeTrans() and abortTrans() leave old entries in the list; they are dropped here so that
  // a name from an earlier transaction cannot match.
  savepoints_.clear();
  return true;
}

// lastCode keeps the code of the last recorded failure, and later successes do not clear it, so
// this is to be asked right after a failure. A code of 0 gives no answer and counts as false.
bool cSQLITE3::noRoom() const { return driver_ && lastCode != 0 && driver_->noRoom(lastCode); }

bool cSQLITE3::busy() const { return driver_ && lastCode != 0 && driver_->busy(lastCode); }

// For a file this is its folder, made absolute and normalized: "/srv/data/../db/a.sqlite" gives
// "/srv/db". If the absolute path cannot be formed, the path is used as it was given.
std::string cSQLITE3::place() const {
  if (IsServerConnectionString(target_)) return "the database server " + target_;
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(target_, ec);
  return (ec ? std::filesystem::path(target_) : file).lexically_normal().parent_path().string();
}

void cSQLITE3::checkpointAside() {
  if (driver_) driver_->checkpointAside();
}

bool cSQLITE3::othersKeptOut() const { return inTrans && driver_ && driver_->holdsWriteLock(); }

// True means that the work was committed. After a rollback caused by errorSeen the result is still
// a failure. If the rollback or the commit itself fails, inTrans stays set, so abortTrans() or the
// destructor can still end the transaction.
bool cSQLITE3::completeTrans() {
  if (driver_ && inTrans && !driver_->connected()) {
    inTrans = false;
    noteTransactionEnd();
    lastError = kLostInTransaction;
    return failAs("cSQLITE3::completeTrans: " + lastError);
  }
  if (!driver_ || !driver_->connected()) return false;
  if (errorSeen) {
    const std::string cause = lastError;
    if (!driver_->exec("ROLLBACK TRANSACTION")) {
      lastError = driver_->error();
      return failAs("cSQLITE3::completeTrans: " + lastError);
    }
    inTrans = false;
    noteTransactionEnd();
    // lastCode is left as the failed statement set it, so noRoom() and busy() still answer for the
    // real cause.
    lastError = "Transaction rolled back after a failed statement: " + cause;
    return failAs("cSQLITE3::completeTrans: " + lastError);
  }
  // The commit (the journal's write and flush) is timed as a statement of its own.
  endTimer();
  startTimer();
  statementHead_ = "COMMIT";
  const bool committed = driver_->exec("COMMIT TRANSACTION");
  endTimer();
  if (!committed) {
    lastError = driver_->error();
    lastCode = driver_->code();
    return failAs("cSQLITE3::completeTrans: " + lastError);
  }
  inTrans = false;
  noteTransactionEnd();
  return true;
}

// A lost connection counts as success, since the work is gone as the caller wished. In contrast to
// completeTrans(), a failed rollback clears inTrans too.
bool cSQLITE3::abortTrans() {
  if (driver_ && inTrans && !driver_->connected()) {
    inTrans = false;  // the server already rolled it back
    noteTransactionEnd();
    return true;
  }
  if (!driver_ || !driver_->connected()) return false;
  if (!driver_->exec("ROLLBACK TRANSACTION")) {
    lastError = driver_->error();
    // A back end that ended the transaction by itself (SQLite after a full disk) has none to roll back.
    inTrans = false;
    noteTransactionEnd();
    return failAs("cSQLITE3::abortTrans: " + lastError);
  }
  inTrans = false;
  noteTransactionEnd();
  return true;
}

// Up to 1000 ms nothing is written, above that a line goes to the SQL log, and above 5000 ms one
// goes to the daily log too. A transaction of 6340 ms whose statements took 1500 ms is reported
// with 4840 ms between statements and, in the daily log, as held 6.3 s. Catalog transactions are
// not reported.
void cSQLITE3::noteTransactionEnd() {
  if (kind_ == 0) return;
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transStart_).count());
  if (ms <= kSlowMs * 5) return;
  char held[32];
  std::snprintf(held, sizeof held, "%ld.%01ld", ms / 1000, (ms % 1000) / 100);
  const std::string slowest =
      transSlowest_.empty() ? std::string()
                            : "; its longest statement " + transSlowest_ + ", " + std::to_string(transSlowestMs_) + " ms";
  log("write transaction held " + std::to_string(ms) + " ms" +
      (transFirst_.empty() ? std::string() : " (" + transFirst_ + " ...)") + slowest + "; between statements " +
      std::to_string(std::max(0L, ms - transStatementsMs_)) + " ms");
  if (ms <= kLongTransactionMs) return;
  WriteLog(logTag + ": a write transaction on the records database was held " + held + " s" +
           (transFirst_.empty() ? std::string() : " (" + transFirst_ + " ...)") + slowest +
           "; other writers wait for it");
}

// A dialect without a key lock statement makes this succeed with no work done. Otherwise the
// driver is used directly, so statementHead_ and transFirst_ keep describing the caller's work,
// but no prepared statement is left afterwards.
bool cSQLITE3::lockKey(const std::string& key) {
  if (!inTrans) return fail("lockKey", "no transaction");
  const char* sql = dialect_ ? dialect_->keyLock() : nullptr;
  if (sql == nullptr) return true;
  startTimer();
  const int index = driver_->prepare(sql) ? driver_->parameterIndex(":KEY") : 0;
  // The chain stops at the first step that fails; a row and a plain end both mean success.
  if (index == 0 || !driver_->bindText(index, key.data(), key.size()) || driver_->step() == eSTEP::Error) {
    // The message is copied first because finalizing may change what the driver reports.
    const std::string error = driver_->error();
    driver_->finalize();
    endTimer();
    return fail("lockKey", error);
  }
  driver_->finalize();
  endTimer();
  return true;
}

bool cSQLITE3::savepoint(const std::string& name) {
  if (!inTrans) return fail("savepoint", "no transaction");
  if (!IsPlainSqlName(name)) return fail("savepoint", "bad savepoint name");
  if (!connection("savepoint", false)) return false;
  startTimer();
  const bool ok = driver_->exec("SAVEPOINT " + name);
  endTimer();
  if (!ok) return fail("savepoint", driver_->error());
  // errorSeen is saved with the name so that rollbackToSavepoint() can return to the state of this
  // moment.
  savepoints_.emplace_back(name, errorSeen);
  return true;
}

bool cSQLITE3::releaseSavepoint(const std::string& name) {
  // The search runs from the newest entry, because the same name may be in use more than once and
  // SQL then means the latest.
  const auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(), [&](const auto& s) { return s.first == name; });
  if (!inTrans || it == savepoints_.rend()) return fail("releaseSavepoint", "no savepoint " + name);
  if (!connection("releaseSavepoint", false)) return false;
  if (!driver_->exec("RELEASE SAVEPOINT " + name)) return fail("releaseSavepoint", driver_->error());
  // The expression turns the reverse iterator into a forward one to the same entry. That entry and
  // all later ones go, as nested savepoints end with the outer one: releasing b from a, b, c
  // leaves a.
  savepoints_.erase(std::next(it).base(), savepoints_.end());
  return true;
}

bool cSQLITE3::rollbackToSavepoint(const std::string& name) {
  const auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(), [&](const auto& s) { return s.first == name; });
  if (!inTrans || it == savepoints_.rend()) return fail("rollbackToSavepoint", "no savepoint " + name);
  if (!connection("rollbackToSavepoint", false)) return false;
  // Read now, because the erase below makes the iterator invalid.
  const bool before = it->second;
  // Rolling back to a savepoint leaves it in place, so it is released as well to match its removal
  // from the list.
  if (!driver_->exec("ROLLBACK TO SAVEPOINT " + name) || !driver_->exec("RELEASE SAVEPOINT " + name))
    return fail("rollbackToSavepoint", driver_->error());
  savepoints_.erase(std::next(it).base(), savepoints_.end());
  // Failures since the savepoint were undone with its work. If errorSeen was false then and a
  // failed insert set it, it becomes false again and completeTrans() can commit.
  errorSeen = before;
  return true;
}

// One step of a schema query: 1 a row, 0 the end, -1 a failure (reported under the query's name).
int cSQLITE3::nextRow(const char* method) {
  switch (driver_->step()) {
    case eSTEP::Row: return 1;
    case eSTEP::Done: return 0;
    case eSTEP::Error: break;
  }
  const std::string error = driver_->error();
  // Must come before fail(), which may throw and would leave the statement open.
  driver_->finalize();
  fail(method, error);
  return -1;
}

// An empty table name means that the query has no :TABLE_NAME parameter. Names are added to what
// the set already holds, and after a failure part of them may be in it.
bool cSQLITE3::readNames(const char* method, const std::string& sql, const std::string& table, tTABLESET& out) {
  if (!prepare(sql)) return false;
  if (!table.empty() && !bind(":TABLE_NAME", table)) return false;
  int row = 0;
  while ((row = nextRow(method)) == 1) out.insert(getColumnTextAt(0));
  if (row < 0) return false;
  finalize();
  return true;
}

bool cSQLITE3::getDatabaseTables(tTABLESET& tables) {
  if (!driver_) return false;
  if (kind_ == 0) return readNames("getDatabaseTables", "SELECT name FROM sqlite_master WHERE type='table' ", "", tables);
  return readNames("getDatabaseTables",
                   "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ", "", tables);
}

bool cSQLITE3::getTableIndexes(const std::string& table, tTABLESET& indexes) {
  if (!driver_) return false;
  if (kind_ == 0) return readNames("getTableIndexes", "SELECT name FROM pragma_index_list(:TABLE_NAME)", table, indexes);
  // The first column of the result is taken as the index name.
  return readNames("getTableIndexes", "sp_helpindex :TABLE_NAME ", table, indexes);
}

bool cSQLITE3::getTableFields(const std::string& table, tCOLUMNMAP& columns) {
  if (!driver_) return false;
  const std::string sql =
      kind_ == 0 ? "SELECT name, type FROM pragma_table_info(:TABLE_NAME)"
                 : "SELECT COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH FROM information_schema.columns WHERE TABLE_NAME=:TABLE_NAME ";
  if (!prepare(sql) || !bind(":TABLE_NAME", table)) return false;
  int row = 0;
  while ((row = nextRow("getTableFields")) == 1) {
    int length = 0;
    const std::string second = getColumnTextAt(1);
    if (kind_ == 0) {
      // Only VARCHAR(n) has a length on a plain SQLite file.
      std::string type = FoldCase(second);
      // The prefix is eight characters long, so for "VARCHAR(40)" the number is read from "40)"
      // and gives 40. Other types, such as "INTEGER", keep 0.
      if (type.rfind("varchar(", 0) == 0) length = std::atoi(type.c_str() + 8);
    } else {
      length = std::atoi(second.c_str());
    }
    columns.emplace(getColumnTextAt(0), length);
  }
  if (row < 0) return false;
  finalize();
  return true;
}

// False also covers a query that failed, as exceptions are swallowed. Such a failure may already
// have set errorSeen, and a surrounding transaction would then be rolled back at its end.
bool cSQLITE3::isTableColumn(const std::string& table, const std::string& column) {
  if (!IsPlainSqlName(column)) return false;
  tCOLUMNMAP columns;
  try {
    if (!getTableFields(table, columns)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return columns.count(column) > 0;
}

// The descriptor is fetched once, at construction. Errors are thrown, but an unusable descriptor
// shows only at the first statement and not here.
cMYSQLITE3::cMYSQLITE3() : cSQLITE3("cMYSQLITE3::cMYSQLITE3", GetRecordDbConnection(), true) {}

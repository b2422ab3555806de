/*
 * Copies the records database into one backup file: a file database through SQLite's backup calls,
 * a server database through a pg_dump child process. BackupRecordsDb picks the path from the
 * connection string. Both paths fill a temporary file beside the target and hand it to Finish,
 * which renames it into place, so a copy that fails midway leaves an earlier backup of that name
 * as it was. The program set through SetPgDumpProgram is the one piece of state kept between
 * calls.
 */
#include "data/records_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "data/db_driver.h"
#include "data/pg_driver.h"
#include "data/schema.h"
#include "data/sqlite_functions.h"
#include "foundation/process.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/child_process.h"

std::string ConnStringValue(const std::string& value) {
  if (!value.empty() && value.find_first_of(" \t\r\n'\\") == std::string::npos) return value;
  std::string quoted = "'";
  for (char c : value) {
    // Inside quotes libpq reads a backslash as an escape, so both characters get one in front:
    // a'b\c becomes 'a\'b\\c', and an empty value becomes ''.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Stays empty when no data folder is known; BackupSqlite then reports the database as missing.
std::string RecordsDbFileOf(const std::string& text) {
  if (!text.empty()) return text;
  const std::string folder = RecordsDbFolder();
  return folder.empty() ? std::string() : folder + "/" + kRecordsDbFile;
}

namespace {

// Returned by reference so that SetPgDumpProgram can assign through it; while it is empty,
// BackupServer searches PATH.
std::string& PgDumpOverride() {
  static std::string program;
  return program;
}

// The first executable of that name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  for (const std::string& dir : cANSISTRSPLIT(path, ":")) {
    // An empty PATH entry means the current directory; skipping it keeps a program that happens to
    // lie there from being run.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // A directory can pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

// A new file beside the target, open to the owner alone until the copy is complete.
std::string TempBeside(const std::string& file, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tmp = file + ".part" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    // O_EXCL turns a name already taken into EEXIST, and the next attempt number is tried:
    // x.part812_0, then x.part812_1. Other errors end the loop at once, with errno left for the
    // caller's message. O_CLOEXEC keeps the descriptor out of a child process.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return tmp;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// An empty, closed TempBeside file; empty with the reason in error when none could be made.
std::string EmptyTempBeside(const std::string& file, std::string& error) {
  int fd = -1;
  // SQLite and pg_dump both open the file by name, so only its existence and its owner-only mode
  // matter here. SQLite takes a file of zero length for an empty database.
  const std::string tmp = TempBeside(file, fd);
  if (tmp.empty()) {
    error = "Δεν δημιουργείται το " + file + ": " + SystemErrorText(errno);
    return tmp;
  }
  ::close(fd);
  return tmp;
}

// The temporary file lies in the target's folder, so the rename stays on one file system and
// replaces an older backup in a single step. The mode is set first, so the file has it from the
// moment it appears under its final name.
bool Finish(const std::string& tmp, const std::string& file, std::string& error) {
  ::chmod(tmp.c_str(), 0640);  // the installation's group may restore it; nobody else reads it
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // The text is built before the unlink, which may change errno.
    error = "Δεν γράφεται το " + file + ": " + SystemErrorText(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool BackupSqlite(const std::string& source, const std::string& file, std::string& error) {
  struct stat st {};
  if (source.empty() || ::stat(source.c_str(), &st) != 0) {
    error = "Το αρχείο της βάσης δεν υπάρχει: " + source;
    return false;
  }
  const std::string tmp = EmptyTempBeside(file, error);
  if (tmp.empty()) return false;
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  bool ok = false;
  // Without SQLITE_OPEN_CREATE, a source that vanished after the stat fails here instead of being
  // created empty.
  if (sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = std::string("Open ") + source + ": " + sqlite3_errmsg(src);
  } else if (sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = std::string("Open ") + file + ": " + sqlite3_errmsg(dst);
  } else {
    sqlite3_busy_timeout(src, 30000);
    sqlite3_busy_timeout(dst, 30000);
    // All pages in one step: the copy is the one snapshot of the database that the step read, whatever
    // other connections commit meanwhile.
    if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main")) {
      int rc = SQLITE_OK;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // A busy or locked step is tried again after 50 ms until it is done, fails otherwise or 60
      // seconds are over. The deadline is looked at between steps only, so a step waiting on its
      // own busy timeout can run past it.
      do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK) &&
               std::chrono::steady_clock::now() < deadline);
      // The destination connection must not be used while the backup is open on it, so this comes
      // before the statements below; rc keeps the last step's result.
      sqlite3_backup_finish(b);
      ok = rc == SQLITE_DONE;
      if (!ok) error = std::string("Backup: ") + sqlite3_errstr(rc);
      // The copy lacks the row that says a database is in use as it stands: put back, it tells that it came
      // from a backup, and what it shows unmarked is settled before anything is sent from it.
      const std::string unmark = std::string("CREATE TABLE IF NOT EXISTS ") + kStateTable +
                                 " (PNAME NVARCHAR(60) COLLATE QB_NOCASE NOT NULL, PVALUE NVARCHAR(250) COLLATE "
                                 "QB_NOCASE, PRIMARY KEY (PNAME)); DELETE FROM " + kStateTable + " WHERE PNAME='" +
                                 kInUseRow + "'";
      // The statements name the collation QB_NOCASE, which SQLite does not have built in, so the
      // registration goes first. Creating the table when it is absent matters as well: a copy is
      // recognised by having the table without the row.
      if (ok && (RegisterTsqlFunctions(dst) != SQLITE_OK ||
                 sqlite3_exec(dst, unmark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)) {
        ok = false;
        error = std::string("Backup: ") + sqlite3_errmsg(dst);
      }
    } else {
      error = std::string("Backup: ") + sqlite3_errmsg(dst);
    }
  }
  // A failed open can still leave a handle to close, and sqlite3_close accepts null, so these
  // calls fit every path above.
  sqlite3_close(dst);
  sqlite3_close(src);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return Finish(tmp, file, error);
}

bool BackupServer(const std::string& connectionString, const std::string& file, std::string& error) {
#ifdef QB_HAVE_LIBPQ
  const std::string pgDump = PgDumpOverride().empty() ? FindOnPath("pg_dump") : PgDumpOverride();
  // An override that cannot be executed fails here; PATH is not tried in its place.
  if (pgDump.empty() || ::access(pgDump.c_str(), X_OK) != 0) {
    error = "Δεν βρέθηκε το pg_dump. Για αντίγραφο ασφαλείας βάσης σε διακομιστή εγκαταστήστε τα προγράμματα "
            "πελάτη της PostgreSQL (πακέτο postgresql-client).";
    return false;
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &parseError);
  if (!options) {
    error = "Η συμβολοσειρά σύνδεσης δεν διαβάζεται" + std::string(parseError ? ": " + std::string(parseError) : "");
    PQfreemem(parseError);
    return false;
  }
  // The password goes to pg_dump in a file of our own, never on its command line.
  std::string conninfo, password;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    // libpq lists every option it knows; those the string did not set have a null value.
    if (!o->val) continue;
    if (std::string(o->keyword) == "password") password = o->val;
    else conninfo += std::string(conninfo.empty() ? "" : " ") + o->keyword + "=" + ConnStringValue(o->val);
  }
  PQconninfoFree(options);
  // Declared outside the block so that it lives until pg_dump, which reads the file, has ended.
  std::unique_ptr<cDELFILE> passfile;
  if (!password.empty()) {
    int fd = -1;
    // libpq ignores a password file that group or others can access, so the 0600 mode is needed
    // for the login too.
    const std::string path = TempBeside(file + ".pgpass", fd);
    if (path.empty()) {
      error = "Δεν δημιουργείται αρχείο δίπλα στο " + file + ": " + SystemErrorText(errno);
      return false;
    }
    passfile = std::make_unique<cDELFILE>(path);
    // The four stars match any host, port, database and user. A colon or backslash in the password
    // is escaped: a:b gives *:*:*:*:a\:b.
    std::string line = "*:*:*:*:";
    for (char c : password) {
      if (c == ':' || c == '\\') line += '\\';
      line += c;
    }
    line += "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) {
      error = "Δεν γράφεται αρχείο δίπλα στο " + file;
      return false;
    }
    conninfo += " passfile=" + ConnStringValue(path);
  }
  const std::string tmp = EmptyTempBeside(file, error);
  if (tmp.empty()) return false;
  // With --no-password pg_dump fails instead of waiting at a prompt. Excluding the data of
  // kStateTable still dumps its definition, so a restored database has the table but none of its
  // rows.
  platform::SpawnRequest req;
  // Without the row that says the database is in use as it stands (see BackupSqlite).
  req.argv = {pgDump, "--format=custom", "--no-password", std::string("--exclude-table-data=") + kStateTable,
              "--file=" + tmp, "--dbname=" + conninfo};
  std::string out, err;
  int exitCode = -1, spawnError = 0;
  const bool ran = platform::RunAndCapture(req, 3600 * 1000, out, err, exitCode, &spawnError);
  if (!ran || exitCode != 0) {
    error = !ran ? "pg_dump: " + SystemErrorText(spawnError) : "pg_dump: " + std::string(Trim(err));
    if (!password.empty()) {
      for (std::size_t at; (at = error.find(password)) != std::string::npos;) error.replace(at, password.size(), "***");
    }
    ::unlink(tmp.c_str());
    return false;
  }
  return Finish(tmp, file, error);
#else
  (void)connectionString, (void)file;
  error = "Αυτή η έκδοση δεν υποστηρίζει PostgreSQL";
  return false;
#endif
}

}  // namespace

void SetPgDumpProgram(const std::string& program) { PgDumpOverride() = program; }

bool BackupRecordsDb(const std::string& connectionString, const std::string& file, std::string& error) {
  error.clear();
  if (IsServerConnectionString(connectionString)) return BackupServer(connectionString, file, error);
  return BackupSqlite(RecordsDbFileOf(connectionString), file, error);
}

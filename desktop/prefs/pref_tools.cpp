#include "desktop/prefs/pref_tools.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "data/agent.h"
#include "data/db_driver.h"
#include "data/pg_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "qtcommon/ui_prompts.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// A value of a key=value connection string, quoted when it is empty or holds a blank, a quote or a
// backslash.
std::string ConnValue(const std::string& value) {
  if (!value.empty() && value.find_first_of(" \t\r\n'\\") == std::string::npos) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The records database file a non-server connection string names.
std::string SqliteFileOf(const std::string& text) {
  if (!text.empty()) return text;
  const std::string folder = RecordsDbFolder();
  return folder.empty() ? std::string() : folder + "/" + kRecordsDbFile;
}

std::string& PgDumpOverride() {
  static std::string program;
  return program;
}

// The first executable of that name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  for (const std::string& dir : cANSISTRSPLIT(path, ":")) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

// A new file beside the target, open to the owner alone until the copy is complete.
std::string TempBeside(const std::string& file, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tmp = file + ".part" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return tmp;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// An empty, closed TempBeside file; empty with the reason in error when none could be made.
std::string EmptyTempBeside(const std::string& file, std::string& error) {
  int fd = -1;
  const std::string tmp = TempBeside(file, fd);
  if (tmp.empty()) {
    error = "Δεν δημιουργείται το " + file + ": " + SystemErrorText(errno);
    return tmp;
  }
  ::close(fd);
  return tmp;
}

bool Finish(const std::string& tmp, const std::string& file, std::string& error) {
  ::chmod(tmp.c_str(), 0640);  // the installation's group may restore it; nobody else reads it
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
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
      do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK) &&
               std::chrono::steady_clock::now() < deadline);
      sqlite3_backup_finish(b);
      ok = rc == SQLITE_DONE;
      if (!ok) error = std::string("Backup: ") + sqlite3_errstr(rc);
    } else {
      error = std::string("Backup: ") + sqlite3_errmsg(dst);
    }
  }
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
    if (!o->val) continue;
    if (std::string(o->keyword) == "password") password = o->val;
    else conninfo += std::string(conninfo.empty() ? "" : " ") + o->keyword + "=" + ConnValue(o->val);
  }
  PQconninfoFree(options);
  std::unique_ptr<cDELFILE> passfile;
  if (!password.empty()) {
    int fd = -1;
    const std::string path = TempBeside(file + ".pgpass", fd);
    if (path.empty()) {
      error = "Δεν δημιουργείται αρχείο δίπλα στο " + file + ": " + SystemErrorText(errno);
      return false;
    }
    passfile = std::make_unique<cDELFILE>(path);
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
    conninfo += " passfile=" + ConnValue(path);
  }
  const std::string tmp = EmptyTempBeside(file, error);
  if (tmp.empty()) return false;
  platform::SpawnRequest req;
  req.argv = {pgDump, "--format=custom", "--no-password", "--file=" + tmp, "--dbname=" + conninfo};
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

std::string ComposeConnectionString(const sCONNPARTS& p) {
  if (!p.server) return p.file;
  std::string s;
  auto add = [&s](const char* key, const std::string& value) {
    if (!value.empty()) s += std::string(s.empty() ? "" : " ") + key + "=" + ConnValue(value);
  };
  add("host", p.host);
  add("port", p.port);
  add("dbname", p.dbname);
  add("user", p.user);
  add("password", p.password);
  add("sslmode", p.sslmode);
  return s;
}

sCONNPARTS ParseConnectionString(const std::string& text) {
  sCONNPARTS p;
  if (!IsServerConnectionString(text)) {
    p.file = text;
    return p;
  }
  p.server = true;
#ifdef QB_HAVE_LIBPQ
  if (PQconninfoOption* options = PQconninfoParse(text.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (!o->val) continue;
      const std::string k = o->keyword;
      if (k == "host") p.host = o->val;
      else if (k == "port") p.port = o->val;
      else if (k == "dbname") p.dbname = o->val;
      else if (k == "user") p.user = o->val;
      else if (k == "password") p.password = o->val;
      else if (k == "sslmode") p.sslmode = o->val;
    }
    PQconninfoFree(options);
  }
#endif
  return p;
}

bool TestConnectionString(const std::string& text) {
  // An empty row is the default: the local database in the data folder. The answer says which was tested.
  const std::string tested = text.empty() ? "\nΔοκιμάστηκε η προεπιλεγμένη τοπική βάση: " + SqliteFileOf(text) : "";
  if (!IsServerConnectionString(text)) {
    const std::string file = SqliteFileOf(text);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
      Warn(text.empty() ? "Η προεπιλεγμένη τοπική βάση δεν υπάρχει: " + file : "Το αρχείο της βάσης δεν υπάρχει: " + file);
      return false;
    }
  }
  try {
    cSQLITE3 db("PrefTest", cDBCONNECTION(text), true);
    db.prepare("SELECT 1");
    db.stepQuery();
  } catch (const std::exception& e) {
    Warn(e.what() + tested);
    return false;
  }
  ShowMsgBox(kConnectionTestPassed + tested, MB_OK | MB_ICONINFORMATION);
  return true;
}

std::string BackupFileName(const std::string& chosen) {
  const auto slash = chosen.find_last_of("/\\");
  const auto dot = chosen.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return chosen + ".bak";
  if (EqualsNoCase(chosen.substr(dot), ".bak")) return chosen;
  return chosen.substr(0, dot) + ".bak";
}

void SetPgDumpProgram(const std::string& program) { PgDumpOverride() = program; }

bool BackupRecordsDb(const std::string& connectionString, const std::string& file, std::string& error) {
  error.clear();
  if (IsServerConnectionString(connectionString)) return BackupServer(connectionString, file, error);
  return BackupSqlite(SqliteFileOf(connectionString), file, error);
}

void TestPhpServer() {
  const std::string php = MyGlobal.PhpExePath;
  if (php.empty()) {
    Prompts().Beep();
    return;
  }
  struct stat st {};
  if (::stat(php.c_str(), &st) != 0) {
    Warn("Το αρχείο δεν υπάρχει: " + php);
    return;
  }
  if (!PrepareWebIni()) {
    Warn("Δεν δημιουργήθηκε το αρχείο php_ini_file!");
    return;
  }
  std::string out, err, errorText;
  const bool ran = RunCommand("\"" + php + "\" -m", &out, &err, &errorText, 300);
  if (!ran) {
    Warn(errorText);
    return;
  }
  if (!err.empty()) {
    Warn(err);
    return;
  }
  bool curl = false;
  for (const std::string& line : cANSISTRSPLIT(out, "\r\n")) curl = curl || line == "curl";
  if (curl) ShowMsgBox(out + "\nΕΝΤΑΞΕΙ!", MB_OK | MB_ICONINFORMATION);
  else ShowMsgBox(out + "\nΠΡΟΒΛΗΜΑ!", MB_OK | MB_ICONERROR);
}

void TestProviderLogin(const tAGENTROW& row) {
  const int channel = GetOstrelDevIndex(row[kAgChannel]);
  const std::string email(Trim(row[kAgProvId]));
  const std::string key(Trim(row[kAgProvSubKey]));
  const std::string password(Trim(row[kAgProvPassword]));
  if (email.empty() || key.empty() || password.empty()) {
    Warn("ΔΟΚΙΜΗ ΠΑΡΟΧΟΥ\r\nΔεν έχουν συμπληρωθεί τα στοιχεία σύνδεσης!");
    return;
  }
  const bool production = channel == 0 || channel == 2 || channel == 4;
  const std::string url(Trim(production ? MyGlobal.ParochosUrl : MyGlobal.ParochosDevUrl));
  if (url.empty()) {
    Warn(production ? "Δεν έχει συμπληρωθεί το URL του παρόχου!" : "Δεν έχει συμπληρωθεί το DEV URL του παρόχου!");
    return;
  }
  cMYSQLITE3 db;
  cPAROCHOS client(&db);
  client.Email = email;
  client.subscriptionKey = key;
  client.password = password;
  client.SetUrl(url);
  const bool ok = LoginAfresh(client, "TestProviderLogin");
  ForgetProviderToken("TestProviderLogin");
  ShowMsgBox(ok ? "Η λήψη token ήταν επιτυχής!" : "Αποτυχία λήψης token!",
             ok ? MB_OK | MB_ICONINFORMATION : kWarningBox);
}

std::string ProviderPreset(int provider, bool dev) {
  // No published address is known for this provider here: reserved example hosts until one is configured.
  if (provider == 0) return dev ? "https://accounts-test.orvane.example" : "https://accounts.orvane.example";
  return dev ? "https://accounts-test.parochos.gr" : "https://accounts.parochos.gr";
}


#include "data/sqlite_driver.h"

#include <sys/statvfs.h>

#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/pg_driver.h"
#include "data/sqlite_functions.h"
#include "foundation/environ.h"
#include "foundation/case_fold.h"
#include "platform/file_access.h"

namespace {

int gOpenAttempts = 10;
int gOpenPauseMs = 1000;
constexpr int kCatalogTimeoutMs = 300000;
constexpr std::size_t kStatementCache = 64;
constexpr int kSpillPages = 4096;
constexpr int kStatementJournalBytes = 8 << 20;  // dirty pages a transaction keeps before writing them out early
// A writer that waits for the file (SQLite's own busy handler, which other programs such as the sender
// command use too) looks again every 100 ms at most. A connection that begins its next write sooner than
// that after its last one ended keeps the file in practice: after writing so for kWriteRun it pauses for
// longer than that look, so that every waiting writer gets in well within its own time-out.
constexpr auto kWriteGap = std::chrono::milliseconds(120);
constexpr auto kWriteRun = std::chrono::milliseconds(2000);
constexpr auto kWritePause = std::chrono::milliseconds(150);

std::mutex gFolderMutex;
std::string gRecordsFolder;

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Milliseconds of the coarse monotonic clock: a step reads it for every row, and the time-out it
// serves is counted in seconds.
long long CoarseMonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The library's settings, made once, before its first use in the process (later they can no longer be
// changed). The journal of each document's savepoint holds the pages that document changed again: past
// 64 KiB SQLite writes it to a temporary file page by page. Up to the bound it stays in memory instead.
void ConfigureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalBytes);
    // Nothing reads the library's memory statistics; keeping them takes a global lock for every
    // allocation, and an insert of a document's properties makes hundreds.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

// The database holds the installation's records: a new file is made for its group alone (SQLite gives the
// journal, WAL and SHM the database file's mode).
// The data folder is the installation group's: a member may put a link or a second name of another file at
// any of those names, which a privileged program would then fill with records. Each one there must be a plain
// file of one name, of this user, root or a member of the group; else false, with the refused name.
bool PrepareDatabaseFile(const std::string& path, std::string& refused) {
  if (path.empty() || path[0] == ':' || path.rfind("file:", 0) == 0) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const int fd = platform::OpenInstallationFile(path, O_RDWR | O_CREAT | O_EXCL, kDatabaseFileMode);
    if (fd >= 0) ::close(fd);
  }
  // Looked at by name only: closing a descriptor of a file would drop the locks that other connections of
  // this process hold on it. SQLite itself opens each of them without following a link.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !platform::IsTrustedPeer(st.st_uid, static_cast<gid_t>(-1))) {
      refused = file;
      return false;
    }
  }
  return true;
}

bool LocalDatabase(const std::string& path) {
  return !path.empty() && path[0] != ':' && path.rfind("file:", 0) != 0;
}

// SQLite makes the WAL and SHM files itself, with the database file's mode but in the group of the process
// that opens the database first: a member's program would leave them to her own group, which the service's
// account is not in, and the service could open the database no more. Those of this process's user (and the
// database file, which an older version may have left open to every user) get the installation's group and
// lose every user's rights, on the descriptors SQLite holds: a descriptor of ours, once closed, would drop
// the locks SQLite holds on the file.
void GiveOwnFilesToTheGroup(const std::string& path) {
  if (!LocalDatabase(path)) return;
  const gid_t group = platform::InstallationGroup();
  std::vector<std::pair<dev_t, ino_t>> wanted;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::lstat((path + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_gid != group || (st.st_mode & 0007))) {
      wanted.emplace_back(st.st_dev, st.st_ino);
    }
  }
  if (wanted.empty()) return;
  DIR* open = ::opendir("/proc/self/fd");
  if (!open) return;
  while (const dirent* entry = ::readdir(open)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, fd).ptr != end || fd == ::dirfd(open)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::find(wanted.begin(), wanted.end(), std::make_pair(st.st_dev, st.st_ino)) != wanted.end())
      platform::SetInstallationAccess(fd, st.st_mode & 0770);
  }
  ::closedir(open);
}

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd entry {};
  passwd* found = nullptr;
  return ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found ? found->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  char buffer[4096];
  group entry {};
  group* found = nullptr;
  return ::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found ? found->gr_name : std::to_string(gid);
}

// The device and inode of the database file a connection holds open; false when they cannot be told.
// SQLite hands out the connection's open file object (SQLITE_FCNTL_FILE_POINTER) but not its descriptor:
// the unix VFS keeps that right after three pointers at the head of the object, as it has for many years.
// Only that VFS is read, and the descriptor must be a plain file of the size SQLite itself reports for it.
bool HeldFile(sqlite3* db, dev_t& device, ino_t& inode) {
  sqlite3_vfs* vfs = nullptr;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs || !vfs->zName ||
      std::strncmp(vfs->zName, "unix", 4) != 0) {
    return false;
  }
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      !file->pMethods->xFileSize) {
    return false;
  }
  struct sUNIXFILEHEAD {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int fd;
  };
  const int fd = reinterpret_cast<const sUNIXFILEHEAD*>(file)->fd;
  sqlite3_int64 size = -1;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
      size != st.st_size) {
    return false;
  }
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// Both connections hold one and the same file.
bool SameFile(sqlite3* a, sqlite3* b) {
  dev_t deviceA = 0, deviceB = 0;
  ino_t inodeA = 0, inodeB = 0;
  return HeldFile(a, deviceA, inodeA) && HeldFile(b, deviceB, inodeB) && deviceA == deviceB && inodeA == inodeB;
}

// The path SQLite is given: the folder as the kernel reached it, once links on the way were judged, so that
// refusing every link still lets an installation keep its folders behind a link of its own.
std::string PathWithoutLinks(const std::string& path) {
  if (path.empty() || path[0] == ':' || path.rfind("file:", 0) == 0) return path;
  const int folder = platform::OpenFolderRefusingLinks(FolderOf(path));
  if (folder < 0) return std::string();
  char real[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), real, sizeof real - 1);
  ::close(folder);
  if (n <= 0) return path;  // no /proc: SQLite's own refusal of links still holds
  real[n] = 0;
  const auto slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::string(real) + (n == 1 && real[0] == '/' ? "" : "/") + name;
}

// File systems whose locks SQLite cannot rely on.
bool OnNetwork(const std::string& path) {
  struct statfs fs {};
  if (statfs(FolderOf(path).c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP
    case 0x00C36400UL:  // Ceph
      return true;
    default:
      return false;
  }
}

// Column definitions of a CREATE TABLE text, split at top-level commas.
bool SplitCreate(const std::string& sql, std::string& head, std::vector<std::string>& defs) {
  const auto open = sql.find('(');
  if (open == std::string::npos) return false;
  head = sql.substr(0, open);
  int depth = 0;
  std::string cur;
  char quote = 0;
  for (std::size_t i = open + 1; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      cur += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) {
      defs.push_back(cur);
      return true;
    }
    if (c == ',' && depth == 0) {
      defs.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  return false;
}

std::string FirstName(const std::string& def) {
  std::size_t b = def.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const char q = def[b];
  if (q == '"' || q == '[' || q == '`') {
    const char close = q == '[' ? ']' : q;
    const auto e = def.find(close, b + 1);
    return def.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
  }
  std::size_t e = b;
  while (e < def.size() && !std::isspace(static_cast<unsigned char>(def[e])) && def[e] != '(') ++e;
  return def.substr(b, e - b);
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

void SetRecordsDbFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gRecordsFolder = folder;
}

std::string RecordsDbFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (!gRecordsFolder.empty()) return gRecordsFolder;
  }
  const cENVIRON* env = cENVIRON::Current();
  return env ? env->DataDir : std::string();
}

sDBBACKEND MakeDbBackend(const cDBCONNECTION& d) {
  sDBBACKEND b;
  if (d.kind == 0) {
    b.driver = std::make_unique<cSQLITEDRIVER>(d.text, false, d.shared);
    return b;
  }
  // The server kind: a server connection string names a server back end; anything else is the
  // embedded records database, a file path or, when empty, the file in the data folder.
  const std::string& s = d.text;
  if (IsServerConnectionString(s)) {
#ifdef QB_HAVE_LIBPQ
    b.driver = std::make_unique<cPGDRIVER>(s);
    b.dialect = &cTSQLTOPOSTGRES::Instance();
#else
    b.error = "No driver for the connection string";
#endif
    return b;
  }
  std::string path = s;
  if (path.empty()) {
    const std::string folder = RecordsDbFolder();
    if (!folder.empty()) path = folder + "/" + kRecordsDbFile;
  }
  b.driver = std::make_unique<cSQLITEDRIVER>(path, true, d.shared);
  b.dialect = &cTSQLTOSQLITE::Instance();
  return b;
}

std::string UnopenableJournalFile(const std::string& path) {
  if (!LocalDatabase(path)) return std::string();
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) {
      continue;
    }
    char mode[8] = {};
    std::to_chars(mode, mode + sizeof mode - 1, static_cast<unsigned>(st.st_mode & 07777), 8);
    return file + " belongs to the user " + UserName(st.st_uid) + " and the group " + GroupName(st.st_gid) +
           " (mode 0" + mode + "), which this account (" + UserName(::geteuid()) + ") may not open: a program of " +
           UserName(st.st_uid) + " made it, opening the database while no other program had it open";
  }
  return std::string();
}

void cSQLITEDRIVER::SetOpenAttempts(int attempts, int pauseMs) {
  gOpenAttempts = attempts < 1 ? 1 : attempts;
  gOpenPauseMs = pauseMs < 0 ? 0 : pauseMs;
}

cSQLITEDRIVER::cSQLITEDRIVER(const std::string& path, bool records, sqlite3* shared)
    : path_(path), records_(records) {
  if (shared) {
    db_ = shared;
    ownsDb_ = false;
  }
}

// Copies the journal (WAL) into the database file on a connection and thread of its own, woken by the
// commits of the connection it serves once the journal holds as many pages as SQLite's own automatic
// checkpoint would wait for. The commits go on while the copy and its flush to the disk run: a passive
// checkpoint neither waits for nor holds off the writer. The journal keeps every committed page until it
// is copied, so a process killed mid-copy loses nothing.
// The journal starts again from its beginning only under a transaction begun when all of it was copied.
// A writer that begins its next transaction straight after a commit never meets that moment, so before
// a transaction the writer waits for the copy once the journal has grown long: the copy then holds little
// more than the last commit.
class cWALCHECKPOINTER {
 public:
  static constexpr int kPages = 1000;         // SQLite's automatic checkpoint threshold
  static constexpr int kRestartPages = 4000;  // the journal's length that a new transaction waits to start over

  // Null when the second connection cannot be had, or holds another file than the served one: the commits
  // then checkpoint as before.
  static std::unique_ptr<cWALCHECKPOINTER> Start(sqlite3* served, const std::string& openPath, int timeoutMs) {
    // The folder may be the installation group's: the file is checked again as the served connection's was,
    // since another may have been put in its place since.
    std::string refused;
    if (!PrepareDatabaseFile(openPath, refused)) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(openPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
      if (db) sqlite3_close_v2(db);
      return nullptr;
    }
    // A member of the installation's group may rename files in a data folder that is not sticky (one made
    // before it was): the name may have led to another file than the served connection's. Told before the
    // connection reads anything: a connection on another file would take the served one's journal (same
    // name) for its own, copy it into the wrong file and remove it at its close.
    if (!SameFile(served, db)) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, timeoutMs);
    // A connection knows the file is in WAL mode only once it has read it; until then a checkpoint does nothing.
    if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    std::unique_ptr<cWALCHECKPOINTER> self(new cWALCHECKPOINTER(db));
    try {
      self->thread_ = std::thread([p = self.get()] { p->Run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return self;
  }

  ~cWALCHECKPOINTER() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    sqlite3_close_v2(db_);
  }

  // The hook of the served connection, after each of its commits.
  static int AfterCommit(void* self, sqlite3*, const char*, int pages) {
    auto* c = static_cast<cWALCHECKPOINTER*>(self);
    {
      std::lock_guard<std::mutex> lock(c->mutex_);
      c->pages_ = pages;
      if (pages < kPages) return SQLITE_OK;
      c->due_ = true;
    }
    c->changed_.notify_all();
    return SQLITE_OK;
  }

  // The served connection is about to begin a transaction.
  void BeforeTransaction() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pages_ < kRestartPages) return;
    changed_.wait(lock, [this] { return stop_ || (!due_ && !copying_); });
    pages_ = 0;
  }

 private:
  explicit cWALCHECKPOINTER(sqlite3* db) : db_(db) {}

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return due_ || stop_; });
      if (stop_) return;
      due_ = false;
      copying_ = true;
      lock.unlock();
      // A failure (a full disk) leaves the pages in the journal: the next wake or the last close tries again.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      copying_ = false;
      changed_.notify_all();
    }
  }

  sqlite3* db_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pages_ = 0;        // the journal's length after the last commit
  bool due_ = false;     // a commit asked for a copy that has not started
  bool copying_ = false;
  bool stop_ = false;
  std::thread thread_;
};

void cSQLITEDRIVER::checkpointAside() {
  checkpointAside_ = true;
  if (db_ && ownsDb_ && records_ && !checkpointer_) {
    checkpointer_ = cWALCHECKPOINTER::Start(db_, openPath_, timeoutMs());
    // The hook replaces the automatic checkpoint; without a checkpointer that stays.
    if (checkpointer_) sqlite3_wal_hook(db_, &cWALCHECKPOINTER::AfterCommit, checkpointer_.get());
  }
}

cSQLITEDRIVER::~cSQLITEDRIVER() {
  releaseStatement();
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  for (auto& [sql, stmt] : execKept_) sqlite3_finalize(stmt);
  execKept_.clear();
  if (db_ && ownsDb_) sqlite3_close_v2(db_);
  // After the served connection: no commit wakes it any more. Being the last, its close copies the rest.
  checkpointer_.reset();
}

int cSQLITEDRIVER::timeoutMs() const {
  if (!records_) return kCatalogTimeoutMs;
  return commandTimeoutSeconds() * 1000;
}

void cSQLITEDRIVER::setTimeout(int seconds) {
  cDBDRIVER::setTimeout(seconds);
  // A connection of another owner's may outlive this driver: it keeps SQLite's own handler.
  if (db_ && ownsDb_) sqlite3_busy_handler(db_, &cSQLITEDRIVER::BusyWait, this);
  else if (db_) sqlite3_busy_timeout(db_, timeoutMs());
}

int cSQLITEDRIVER::BusyWait(void* self, int count) {
  // SQLite's own busy handler's pauses (ms) between looks at the file, then 100 ms each: the other
  // programs on the file (the sender command) wait so, and this one gets no better turn than they do.
  static constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto* driver = static_cast<cSQLITEDRIVER*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count <= 0) driver->busySince_ = now;
  const long long waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - driver->busySince_).count();
  const long long left = driver->timeoutMs() - waited;
  if (left <= 0) return 0;
  const int n = static_cast<int>(sizeof kPauses / sizeof kPauses[0]);
  const long long pause = std::min<long long>(count >= 0 && count < n ? kPauses[count] : 100, left);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  driver->waitedMs_ +=
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - now).count();
  return 1;
}

void cSQLITEDRIVER::letOthersWrite() {
  if (!records_ || !sqlite3_get_autocommit(db_)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - writeEnded_ > kWriteGap) {
    burstStart_ = now;
    return;
  }
  if (now - burstStart_ < kWriteRun) return;
  std::this_thread::sleep_for(kWritePause);
  burstStart_ = std::chrono::steady_clock::now();
}

void cSQLITEDRIVER::noteWriteEnd() {
  if (records_ && sqlite3_get_autocommit(db_)) writeEnded_ = std::chrono::steady_clock::now();
}

bool cSQLITEDRIVER::check(int rc) {
  code_ = rc;
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return false;
}

bool cSQLITEDRIVER::connect() {
  if (db_) return true;
  return open();
}

bool cSQLITEDRIVER::open() {
  if (!sqlite3_threadsafe()) {
    error_ = "Internal database DLL not threadsafe!";
    return false;
  }
  if (path_.rfind("\\\\", 0) == 0 || path_.rfind("//", 0) == 0) {
    error_ = "Error: DB file is on network!";
    return false;
  }
  if (path_.empty()) {
    error_ = "Open: no database file";
    return false;
  }
  if (OnNetwork(path_)) {
    error_ = "Error: DB file on unknown media or on network!";
    return false;
  }
  std::string refused;
  if (!PrepareDatabaseFile(path_, refused)) {
    error_ = "Open: " + refused + " is refused: a link, a second name of another file or a file of another user";
    code_ = SQLITE_CANTOPEN;
    return false;
  }
  const std::string openPath = PathWithoutLinks(path_);
  if (openPath.empty()) {
    error_ = "Open: the folder of " + path_ + " is reached through a link that someone else could have put there";
    code_ = SQLITE_CANTOPEN;
    return false;
  }
  ConfigureLibrary();
  sqlite3* db = nullptr;
  for (int attempt = 1; attempt <= gOpenAttempts; ++attempt) {
    if (db) sqlite3_close_v2(db), db = nullptr;
    const int rc = sqlite3_open_v2(openPath.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) break;
    error_ = db ? std::string("Open: ") + sqlite3_errmsg(db) : "Open: error " + std::to_string(rc);
    code_ = db ? sqlite3_extended_errcode(db) : rc;
    if (code_ == SQLITE_CANTOPEN_SYMLINK) error_ = "Open: " + path_ + " is refused: a symbolic link";
    if (attempt == gOpenAttempts || code_ == SQLITE_CANTOPEN_SYMLINK || noRoom(code_) || shutOut()) {
      if (db) sqlite3_close_v2(db);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gOpenPauseMs));
  }
  // The busy time-out first, so that setting the journal waits for a writer of another process.
  sqlite3_busy_handler(db, &cSQLITEDRIVER::BusyWait, this);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_stmt* wal = nullptr;
  for (int attempt = 1;; ++attempt) {
    const int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &wal, nullptr);
    if (rc == SQLITE_OK) break;
    error_ = std::string("Set WAL: ") + sqlite3_errmsg(db);
    code_ = sqlite3_extended_errcode(db);
    // A writer of another process lets go of the file within the pauses; a full disk does not make room, nor
    // does a pause give this account a file it may not open.
    if (attempt >= gOpenAttempts || noRoom(code_) || shutOut()) {
      sqlite3_close_v2(db);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gOpenPauseMs));
  }
  const int rc = sqlite3_step(wal);
  const unsigned char* mode = rc == SQLITE_ROW ? sqlite3_column_text(wal, 0) : nullptr;
  warning = mode && EqualsNoCase(reinterpret_cast<const char*>(mode), "wal") ? "" : "Could not set WAL Journal mode";
  sqlite3_finalize(wal);
  // A group of documents or of built XML dirties more pages than the default cache holds; spilling
  // them mid-transaction writes and reads them twice. The threshold bounds what one transaction may
  // keep in memory.
  if (records_) {
    const std::string pragma = "PRAGMA cache_spill=" + std::to_string(kSpillPages);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  if (records_ && RegisterTsqlFunctions(db) != SQLITE_OK) {
    error_ = std::string("Open: ") + sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return false;
  }
  if (records_) ReorderTextIndexes(db);
  GiveOwnFilesToTheGroup(openPath);
  db_ = db;
  openPath_ = openPath;
  if (checkpointAside_) checkpointAside();
  return true;
}

bool cSQLITEDRIVER::shutOut() {
  if ((code_ & 0xFF) != SQLITE_CANTOPEN) return false;
  const std::string why = UnopenableJournalFile(path_);
  if (why.empty()) return false;
  error_ = "Open: " + why;
  return true;
}

// Text indexes made while QB_NOCASE put accented Greek letters after omega or before alpha are rebuilt in
// the order it has now, once a database, or a look-up in them could miss a row. user_version 1 marks a
// database in this order; a rebuild that fails (a writer holding the file past the time-out) is tried again
// at the next open.
void cSQLITEDRIVER::ReorderTextIndexes(sqlite3* db) {
  constexpr int kGreekOrder = 1;
  sqlite3_stmt* version = nullptr;
  int current = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
      sqlite3_step(version) == SQLITE_ROW)
    current = sqlite3_column_int(version, 0);
  sqlite3_finalize(version);
  if (current != 0) return;
  const std::string sql = "BEGIN IMMEDIATE; REINDEX QB_NOCASE; PRAGMA user_version=" + std::to_string(kGreekOrder) +
                          "; COMMIT;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool cSQLITEDRIVER::holdsWriteLock() const {
  // A write transaction of SQLite excludes every other writer of the file.
  return db_ != nullptr && sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE;
}

void cSQLITEDRIVER::releaseStatement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  cache_.emplace_front(std::move(stmtSql_), stmt_);
  stmt_ = nullptr;
  stmtSql_.clear();
  if (cache_.size() > kStatementCache) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

bool cSQLITEDRIVER::prepare(const std::string& sql) {
  if (!db_) {
    error_ = "Database not initialized";
    return false;
  }
  releaseStatement();
  done_ = false;
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      stmt_ = it->second;
      stmtSql_ = std::move(it->first);
      cache_.erase(it);
      return true;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (!check(rc)) {
    sqlite3_finalize(stmt);
    return false;
  }
  // Only the first statement would run; what follows it may be blanks and comments only.
  if (tail && *tail) {
    sqlite3_stmt* next = nullptr;
    const int nextRc = sqlite3_prepare_v2(db_, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    if (nextRc != SQLITE_OK || next) {
      sqlite3_finalize(stmt);
      code_ = SQLITE_MISUSE;
      error_ = "several statements run only through exec";
      return false;
    }
  }
  stmt_ = stmt;
  stmtSql_ = sql;
  return true;
}

bool cSQLITEDRIVER::finalize() {
  releaseStatement();
  return true;
}

bool cSQLITEDRIVER::reset() {
  if (!stmt_) return true;
  // Keeps the bound values; an error of the last step is not repeated here.
  sqlite3_reset(stmt_);
  done_ = false;
  return true;
}

int cSQLITEDRIVER::parameterIndex(const std::string& name) {
  return stmt_ ? sqlite3_bind_parameter_index(stmt_, name.c_str()) : 0;
}

int cSQLITEDRIVER::parameterCount() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

bool cSQLITEDRIVER::bindNull(int pos) {
  if (!stmt_) return error_ = "Database not initialized", false;
  return check(sqlite3_bind_null(stmt_, pos));
}

bool cSQLITEDRIVER::bindInt(int pos, long long value) {
  if (!stmt_) return error_ = "Database not initialized", false;
  return check(sqlite3_bind_int64(stmt_, pos, value));
}

bool cSQLITEDRIVER::bindDouble(int pos, double value) {
  if (!stmt_) return error_ = "Database not initialized", false;
  return check(sqlite3_bind_double(stmt_, pos, value));
}

bool cSQLITEDRIVER::bindText(int pos, const char* data, std::size_t length) {
  if (!stmt_) return error_ = "Database not initialized", false;
  return check(sqlite3_bind_text64(stmt_, pos, data ? data : "", length, SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool cSQLITEDRIVER::bindTextKept(int pos, const char* data, std::size_t length) {
  if (!stmt_) return error_ = "Database not initialized", false;
  // Safe without a copy: releasing the statement clears its bindings before the text may go.
  return check(sqlite3_bind_text64(stmt_, pos, data ? data : "", length, SQLITE_STATIC, SQLITE_UTF8));
}

eSTEP cSQLITEDRIVER::step() {
  if (!stmt_) {
    error_ = "Database not initialized";
    return eSTEP::Error;
  }
  if (done_) return code_ = SQLITE_DONE, eSTEP::Done;
  changes_ = 0;
  const bool writes = !sqlite3_stmt_readonly(stmt_);
  if (writes && !sqlite3_stmt_busy(stmt_)) letOthersWrite();
  struct sWRITEEND {
    cSQLITEDRIVER* driver;
    bool writes;
    ~sWRITEEND() {
      if (writes) driver->noteWriteEnd();
    }
  } writeEnd{this, writes};
  const long long deadline = CoarseMonotonicMs() + timeoutMs();
  for (;;) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return code_ = rc, eSTEP::Row;
    if (rc == SQLITE_DONE) {
      // A statement that writes nothing leaves the connection's count as it was.
      changes_ = sqlite3_stmt_readonly(stmt_) ? 0 : sqlite3_changes(db_);
      return done_ = true, code_ = rc, eSTEP::Done;
    }
    // Outside a transaction a busy answer (a snapshot another process moved past) is safe to retry.
    const int primary = rc & 0xFF;
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && sqlite3_get_autocommit(db_) &&
        CoarseMonotonicMs() < deadline) {
      sqlite3_reset(stmt_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    check(rc);
    sqlite3_reset(stmt_);
    return eSTEP::Error;
  }
}

int cSQLITEDRIVER::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string cSQLITEDRIVER::columnName(int index) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, index) : nullptr;
  return name ? name : "";
}

std::string cSQLITEDRIVER::columnText(int index) const {
  if (!stmt_ || index < 0 || index >= sqlite3_column_count(stmt_)) return "";
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
}

std::string_view cSQLITEDRIVER::columnView(int index) {
  if (!stmt_ || index < 0) return {};
  // Text first, then its length: the length is that of the text form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string_view();
}

bool cSQLITEDRIVER::exec(const std::string& sql) {
  if (!db_) {
    error_ = "Database not initialized";
    return false;
  }
  letOthersWrite();
  if (checkpointer_ && sqlite3_get_autocommit(db_)) checkpointer_->BeforeTransaction();
  struct sWRITEEND {
    cSQLITEDRIVER* driver;
    ~sWRITEEND() { driver->noteWriteEnd(); }
  } writeEnd{this};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs());
  sqlite3_stmt* const kept = keptForExec(sql);
  for (;;) {
    char* message = nullptr;
    const bool autocommit = sqlite3_get_autocommit(db_);
    int rc = SQLITE_OK;
    if (kept != nullptr) {
      rc = sqlite3_step(kept);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
      if (rc != SQLITE_OK) error_ = sqlite3_errmsg(db_);
      sqlite3_reset(kept);
    } else {
      rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
      if (rc != SQLITE_OK) error_ = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
    }
    code_ = rc;
    if (rc == SQLITE_OK) return true;
    const int primary = rc & 0xFF;
    // A single statement run outside a transaction is retried while another process holds the file.
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && autocommit && sqlite3_get_autocommit(db_) &&
        sql.find(';') == std::string::npos &&
        std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    return false;
  }
}

sqlite3_stmt* cSQLITEDRIVER::keptForExec(const std::string& sql) {
  // A grouped intake opens and releases a savepoint for every document: parsing those texts each time
  // cost more than running them.
  static constexpr std::string_view kOften[] = {"SAVEPOINT ", "RELEASE SAVEPOINT ", "ROLLBACK TO SAVEPOINT "};
  if (sql.find(';') != std::string::npos ||
      std::none_of(std::begin(kOften), std::end(kOften), [&](std::string_view p) { return sql.rfind(p, 0) == 0; }))
    return nullptr;
  for (const auto& [text, stmt] : execKept_)
    if (text == sql) return stmt;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
          SQLITE_OK ||
      stmt == nullptr) {
    sqlite3_finalize(stmt);
    return nullptr;  // exec runs it as it is and says what is wrong
  }
  constexpr std::size_t kKept = 8;
  if (execKept_.size() >= kKept) {
    sqlite3_finalize(execKept_.back().second);
    execKept_.pop_back();
  }
  execKept_.emplace_front(sql, stmt);
  return stmt;
}

// SQLite cannot change a column in place: the table is built anew with the changed column, its rows
// copied and its indexes made again, all in one savepoint.
bool cSQLITEDRIVER::alterColumn(const sSQLPIECE& piece) {
  if (!db_) {
    error_ = "Database not initialized";
    return false;
  }
  sqlite3_stmt* q = nullptr;
  std::string createSql, table;
  std::vector<std::string> indexSql;
  if (!check(sqlite3_prepare_v2(db_, "SELECT sql, name FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE",
                                -1, &q, nullptr)))
    return false;
  sqlite3_bind_text(q, 1, piece.table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(q) == SQLITE_ROW) {
    createSql = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    table = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
  }
  sqlite3_finalize(q);
  if (createSql.empty()) {
    error_ = "no such table: " + piece.table;
    return false;
  }
  std::string head;
  std::vector<std::string> defs;
  if (!SplitCreate(createSql, head, defs)) {
    error_ = "cannot read the definition of " + table;
    return false;
  }
  bool found = false;
  for (auto& def : defs) {
    if (EqualsNoCase(FirstName(def), piece.column)) {
      def = " " + piece.definition;
      found = true;
    }
  }
  if (!found) {
    error_ = "no such column: " + piece.column;
    return false;
  }
  q = nullptr;
  sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT NULL", -1,
                     &q, nullptr);
  sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (q && sqlite3_step(q) == SQLITE_ROW) indexSql.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);

  const std::string temp = "qb_rebuild_" + table;
  std::string body;
  for (std::size_t i = 0; i < defs.size(); ++i) body += (i ? "," : "") + defs[i];
  std::string script = "SAVEPOINT qb_alter_column; CREATE TABLE " + Quoted(temp) + " (" + body + "); INSERT INTO " +
                       Quoted(temp) + " SELECT * FROM " + Quoted(table) + "; DROP TABLE " + Quoted(table) +
                       "; ALTER TABLE " + Quoted(temp) + " RENAME TO " + Quoted(table) + ";";
  for (const auto& sql : indexSql) script += " " + sql + ";";
  script += " RELEASE qb_alter_column;";
  if (exec(script)) return true;
  const std::string failure = error_;
  sqlite3_exec(db_, "ROLLBACK TO qb_alter_column; RELEASE qb_alter_column;", nullptr, nullptr, nullptr);
  error_ = failure;
  return false;
}

bool cSQLITEDRIVER::busy(int code) const {
  return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

bool cSQLITEDRIVER::noRoom(int code) const {
  if ((code & 0xFF) == SQLITE_FULL) return true;
  if ((code & 0xFF) != SQLITE_IOERR && (code & 0xFF) != SQLITE_CANTOPEN) return false;
  // A disk that is full already when the database opens fails in making the journal's files, with an
  // I/O error that does not say why.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(path_, ec).parent_path();
  struct statvfs disk {};
  if (ec || ::statvfs(folder.c_str(), &disk) != 0) return false;
  return static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < 64 * 1024;
}

// An importing process killed at seeded points and started again stores every document exactly once,
// and no document's file reaches the Done folder before its record is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"
#include "data/zip_reader.h"
#include "foundation/string_helpers.h"
#include "platform/child_process.h"
#include "records/data_folder.h"
#include "tests/support/db_backends.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

const std::string kGen = std::string(QB_TOOLS_DIR) + "/ejournal_gen";
const std::string kRun = std::string(QB_TOOLS_DIR) + "/import_run";

// The fields of an e-line, split at every ";".
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos; start = semi + 1)
    fields.push_back(line.substr(start, semi - start));
  fields.push_back(line.substr(start));
  return fields;
}

// The file key of an e-journal file name: serial, Z number, daily number.
std::string KeyOf(const std::string& name) { return name.substr(0, 11) + name.substr(17, 8) + "_e.txt"; }

// Only a guard against a hung tool or importer, no measure of speed: the address sanitizer's build runs
// the importers several times slower, and on a loaded machine they were still working at 120 s.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kHangGuard{600};
#else
constexpr std::chrono::seconds kHangGuard{120};
#endif

void RunTool(const std::vector<std::string>& argv) {
  std::string out, err;
  int code = -1, error = 0;
  ASSERT_TRUE(platform::RunAndCapture({argv, "", true}, static_cast<int>(std::chrono::milliseconds(kHangGuard).count()),
                                      out, err, code, &error))
      << argv[0];
  ASSERT_EQ(code, 0) << argv[0] << "\n" << out << err;
}

// Every e-journal document of a generated tree, in folders and in archives.
std::set<std::string> DocumentsIn(const std::string& data) {
  std::set<std::string> keys;
  for (const auto& f : fs::recursive_directory_iterator(data)) {
    const std::string name = f.path().filename().string();
    if (IsEjournalName(name)) keys.insert(KeyOf(name));
    if (f.path().extension() != ".zip") continue;
    ZipHandle* zip = ZipOpenFile(f.path().string());
    if (!zip) continue;
    ZipEntry summary;
    ZipGetItem(zip, -1, &summary);
    for (int i = 0; i < summary.index; ++i) {
      ZipEntry entry;
      if (ZipGetItem(zip, i, &entry) == kZipOk && IsEjournalName(entry.name)) keys.insert(KeyOf(entry.name));
    }
    ZipClose(zip);
  }
  return keys;
}

// FHMKEY -> how many records hold it.
std::map<std::string, int> StoredIn(const std::string& connection) {
  std::map<std::string, int> keys;
  cSQLITE3 db("test", cDBCONNECTION(connection), true);
  db.prepare("SELECT FHMKEY, COUNT(*) FROM ostrel WHERE RECTYPE=1 GROUP BY FHMKEY");
  while (db.stepQuery()) keys[db.getColumnTextAt(0)] = std::stoi(db.getColumnTextAt(1));
  return keys;
}

// Nothing stored twice; every document in Done is stored.
void CheckConsistentIn(const std::string& data, const std::string& connection, const std::string& when) {
  const auto stored = StoredIn(connection);
  for (const auto& [key, count] : stored) EXPECT_EQ(count, 1) << when << ": " << key;
  if (!fs::exists(data + "/Done")) return;
  for (const auto& f : fs::recursive_directory_iterator(data + "/Done")) {
    const std::string name = f.path().filename().string();
    if (IsEjournalName(name)) {
      EXPECT_EQ(stored.count(KeyOf(name)), 1u) << when << ": " << name << " in Done";
    }
  }
}

// Every document stored once, and nothing taken in left outside Done.
void CheckAllTakenIn(const std::string& data, const std::string& connection, const std::set<std::string>& documents,
                     const std::string& when) {
  CheckConsistentIn(data, connection, when);
  const auto stored = StoredIn(connection);
  for (const std::string& key : documents) EXPECT_EQ(stored.count(key), 1u) << when << ": " << key;
  EXPECT_EQ(stored.size(), documents.size()) << when;
  for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name == "Done") {
      it.disable_recursion_pending();
      continue;
    }
    EXPECT_FALSE(IsEjournalName(name)) << when << ": " << it->path() << " left behind";
    EXPECT_NE(it->path().extension(), ".zip") << when << ": " << it->path() << " left behind";
  }
}

// A tmpfs of the given size mounted on the folder while it lives (root only; ok tells).
struct SmallDisk {
  std::string at;
  bool ok = false;
  SmallDisk(const std::string& folder, const std::string& size) : at(folder) {
    fs::create_directories(at);
    ok = ::system(("mount -t tmpfs -o size=" + size + ",mode=0700 tmpfs " + at + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok) (void)::system(("umount " + at).c_str());
  }
};

// Fills the small disk to its last page with the file "filler" (removed to make room again); false when the
// file cannot be made.
bool FillDisk(const std::string& disk) {
  for (const std::size_t size : {std::size_t{65536}, std::size_t{4096}}) {
    const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const std::string block(size, 'x');
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    ::close(fd);
  }
  return true;
}

class ImportReliability : public ::testing::Test {
 protected:
  TempRoot root;
  std::string data = root / "data";
  std::string dbFile = root / "records.db3";

  std::vector<std::string> Args() const { return {kRun, "--db", dbFile, "--data", data, "--log", root.Path()}; }
  std::set<std::string> Documents() const { return DocumentsIn(data); }
  std::map<std::string, int> Stored() const { return StoredIn(dbFile); }
  void CheckConsistent(const std::string& when) const { CheckConsistentIn(data, dbFile, when); }
  // What the runs logged (their logs lie in the root).
  std::string LogText() const {
    std::string log;
    for (const auto& f : fs::directory_iterator(root.Path()))
      if (f.is_regular_file()) log += ReadWholeFile(f.path().string());
    return log;
  }
};

TEST_F(ImportReliability, KilledRunsStoreEveryDocumentOnce) {
  RunTool({kGen, "--out", data, "--seed", "11", "--companies", "2", "--devices", "4", "--files", "160",
           "--zip-devices", "1", "--cancellations", "2", "--docs-per-z", "20"});
  RunTool({kRun, "--db", dbFile, "--data", data, "--log", root.Path(), "--setup"});
  const std::set<std::string> documents = Documents();
  ASSERT_GT(documents.size(), 150u);

  std::mt19937 rng(20261212);
  for (int round = 0; round < 12; ++round) {
    // Kill after the m-th document examined (m 0: while the folders are still being read), a few
    // hundred microseconds later, so the kill falls anywhere between storing and moving.
    const int m = std::uniform_int_distribution<int>(0, 50)(rng);
    const int delayUs = std::uniform_int_distribution<int>(0, 800)(rng);
    // Groups of a few documents, so the kill falls inside groups, at their commits and among the moves
    // that follow them.
    const int group = std::uniform_int_distribution<int>(1, 12)(rng);
    const std::string when =
        "round " + std::to_string(round) + " (m " + std::to_string(m) + ", group " + std::to_string(group) + ")";
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--group", std::to_string(group), "--progress-ms", "0"});
    platform::ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.Start({args, "", true}, &error)) << error;
    std::string out;
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.Running() && !child.CheckEnded() && std::chrono::steady_clock::now() < deadline) {
      child.WaitForActivity(50);
      const std::size_t before = out.size();
      child.ReadAvailableStdout(out);
      for (std::size_t p = out.find("Εξετάσθηκαν", before); p != std::string::npos;
           p = out.find("Εξετάσθηκαν", p + 1))
        ++seen;
      if (seen >= m && (m > 0 || !out.empty())) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    child.Kill();
    CheckConsistent(when);
  }

  RunTool(Args());
  // Archives kept by a killed run are read again: a second clean run must find nothing new.
  RunTool(Args());
  // Everything taken in has left the device folders, and the archives the data folder.
  CheckAllTakenIn(data, dbFile, documents, "after the last run");
}

// The records database fills its disk halfway through the import: the run says so once, with the
// disk's folder, instead of once for every group; the files of the groups that could not be stored
// stay, and a later run with room takes them in, each once. Needs a small file system of its own
// (tmpfs, mounted as root).
TEST_F(ImportReliability, AFullDiskKeepsTheGroupsFilesForTheNextRun) {
  const std::string disk = root / "disk";
  const SmallDisk mounted(disk, "32m");
  if (!mounted.ok) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  const std::string db = disk + "/records.db3";
  RunTool({kGen, "--out", data, "--seed", "7", "--companies", "2", "--devices", "4", "--files", "600",
           "--cancellations", "0", "--docs-per-z", "50"});
  RunTool({kRun, "--db", db, "--data", data, "--log", root.Path(), "--setup"});
  const std::set<std::string> documents = Documents();
  // Room for the schema and a part of the documents only.
  const auto used = fs::file_size(db) + (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0);
  const std::size_t room = (used / 4096 + 1) * 4096 + 512 * 1024;
  ASSERT_EQ(::system(("mount -o remount,size=" + std::to_string(room) + " " + disk).c_str()), 0);

  std::vector<std::string> args = {kRun, "--db", db, "--data", data, "--log", root.Path(), "--quiet", "--group", "50"};
  RunTool(args);
  CheckConsistentIn(data, db, "with the disk full");
  const auto stored = StoredIn(db);
  EXPECT_LT(stored.size(), documents.size()) << "the disk never filled";
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "No room on the disk of " + disk + " ("), 1) << log.substr(0, 4000);
  EXPECT_EQ(Occurrences(log, "disk is full"), 1) << log.substr(0, 4000);
  EXPECT_EQ(Occurrences(log, "not stored"), 0) << log.substr(0, 4000);

  ASSERT_EQ(::system(("mount -o remount,size=64m " + disk).c_str()), 0);
  RunTool(args);
  CheckAllTakenIn(data, db, documents, "after the run with room");
}

// The records database's disk is full before the run starts (the journal's files cannot be made): the
// run says no room, with the disk's folder, not a bare I/O error; a run with room takes everything in.
TEST_F(ImportReliability, ADiskFullBeforeTheRunIsSaidAsNoRoom) {
  const std::string disk = root / "disk";
  const SmallDisk mounted(disk, "8m");
  if (!mounted.ok) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  const std::string db = disk + "/records.db3";
  RunTool({kGen, "--out", data, "--seed", "9", "--companies", "1", "--devices", "2", "--files", "40",
           "--cancellations", "0"});
  RunTool({kRun, "--db", db, "--data", data, "--log", root.Path(), "--setup"});
  const std::set<std::string> documents = Documents();
  ASSERT_TRUE(FillDisk(disk));
  const std::vector<std::string> args = {kRun, "--db", db, "--data", data, "--log", root.Path(), "--quiet"};
  // The open's pauses for a writer of another process (nine seconds) are not waited out for a full disk.
  const auto start = std::chrono::steady_clock::now();
  RunTool(args);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << "the run waited on a full disk";
  const std::string log = LogText();
  EXPECT_NE(log.find("No room on the disk of " + disk + " ("), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("cSENDFILEOSTREL::prepare"), std::string::npos) << log.substr(0, 4000);

  fs::remove(disk + "/filler");
  RunTool(args);
  CheckAllTakenIn(data, db, documents, "after the run with room");
}

// The database server's disk is full when the run starts: the run says no room, with the server, once,
// and once there is room it takes everything in.
TEST_F(ImportReliability, AServerWhoseDiskIsFullBeforeTheRunIsSaidAsNoRoom) {
  // The disk goes after the server has stopped, so that nothing of the server holds it.
  const std::string disk = root / "pgdisk";
  const SmallDisk mounted(disk, "24m");
  if (!mounted.ok) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  PgCluster server(PgCluster::sOPTIONS{});
  if (!server.Running()) {
    PgCluster::ReportMissing(server.Error());
    return;
  }
  // The server runs as an unprivileged account: its tablespace folder is that account's, reached through
  // the test's folder.
  ASSERT_EQ(::chmod(root.Path().c_str(), 0711), 0);
  struct stat owner {};
  ASSERT_EQ(::stat(server.DataFolder().c_str(), &owner), 0);
  ASSERT_EQ(::chown(disk.c_str(), owner.st_uid, owner.st_gid), 0);
  const std::string admin = server.ConnectionString("postgres");
  ASSERT_EQ(PgCluster::RunSql(admin, "CREATE TABLESPACE small LOCATION '" + disk + "'"), "");
  ASSERT_EQ(PgCluster::RunSql(admin, "CREATE DATABASE recfull TABLESPACE small"), "");
  const std::string db = server.ConnectionString("recfull");
  RunTool({kGen, "--out", data, "--seed", "9", "--companies", "1", "--devices", "2", "--files", "40",
           "--cancellations", "0"});
  RunTool({kRun, "--db", db, "--data", data, "--log", root.Path(), "--setup"});
  const std::set<std::string> documents = Documents();
  // What the setup wrote is on the disk before it fills: the restart has nothing to redo there.
  ASSERT_EQ(PgCluster::RunSql(admin, "CHECKPOINT"), "");
  ASSERT_TRUE(FillDisk(disk));
  const std::vector<std::string> args = {kRun, "--db", db, "--data", data, "--log", root.Path(), "--quiet"};
  RunTool(args);
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "No room on the disk of the database server "), 1) << log.substr(0, 4000);
  // Said for the run, not again for each document it stops.
  EXPECT_EQ(Occurrences(log, "No space left on device"), 1) << log.substr(0, 4000);
  EXPECT_EQ(Occurrences(log, "updateDB() failed"), 0) << log.substr(0, 4000);
  EXPECT_EQ(log.find("cSENDFILEOSTREL::prepare"), std::string::npos) << log.substr(0, 4000);

  fs::remove(disk + "/filler");
  RunTool(args);
  CheckAllTakenIn(data, db, documents, "after the run with room");
  // The database goes before the server, and the tablespace with it, so that the disk can be let go.
  EXPECT_EQ(PgCluster::RunSql(admin, "DROP DATABASE recfull"), "");
  EXPECT_EQ(PgCluster::RunSql(admin, "DROP TABLESPACE small"), "");
}

// The working folders of the runs (archive entries are extracted there) in the temporary folder.
std::vector<std::string> WorkingFoldersIn(const std::string& temp) {
  std::vector<std::string> found;
  if (!fs::exists(temp)) return found;
  for (const auto& f : fs::directory_iterator(temp))
    if (f.path().filename().string().rfind("Tuserdata.", 0) == 0) found.push_back(f.path().string());
  return found;
}

// A run killed with SIGKILL while it takes in archives leaves its working folder with extracted entries;
// the next run removes it, and leaves none of its own.
TEST_F(ImportReliability, WorkingFolderOfAKilledRunGoesWithTheNextRun) {
  RunTool({kGen, "--out", data, "--seed", "13", "--companies", "1", "--devices", "2", "--files", "300",
           "--zip-devices", "2", "--cancellations", "0", "--docs-per-z", "50"});
  RunTool({kRun, "--db", dbFile, "--data", data, "--log", root.Path(), "--setup"});
  const std::string temp = root / "tmp";
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--group", "1", "--progress-ms", "0"});
  platform::ChildProcess child;
  int error = 0;
  ASSERT_TRUE(child.Start({args, "", true}, &error)) << error;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find("Εξετάσθηκαν: 5 ") == std::string::npos && !child.CheckEnded() &&
         std::chrono::steady_clock::now() < deadline) {
    child.WaitForActivity(50);
    child.ReadAvailableStdout(out);
  }
  child.Kill();
  const std::vector<std::string> left = WorkingFoldersIn(temp);
  ASSERT_EQ(left.size(), 1u) << out;
  EXPECT_FALSE(fs::is_empty(left[0]));

  RunTool(Args());
  EXPECT_TRUE(WorkingFoldersIn(temp).empty());
  CheckAllTakenIn(data, dbFile, Documents(), "after the clean run");
}

// A kept file's reason is said once a day: a process started again on the same day (the processor after a
// restart, or the next import run) does not say it once more, and the file stays with its record unstored.
TEST_F(ImportReliability, ReasonsSaidTodayAreNotRepeatedByTheNextProcess) {
  RunTool({kGen, "--out", data, "--seed", "21", "--companies", "1", "--devices", "1", "--files", "6",
           "--cancellations", "0"});
  RunTool({kRun, "--db", dbFile, "--data", data, "--log", root.Path(), "--setup"});
  const std::set<std::string> documents = Documents();
  std::string cut;
  for (const auto& f : fs::recursive_directory_iterator(data))
    if (cut.empty() && IsEjournalName(f.path().filename().string())) cut = f.path().string();
  ASSERT_FALSE(cut.empty());
  const std::string whole = ReadWholeFile(cut);
  WriteWholeFile(cut, whole.substr(0, 30));
  for (int run = 0; run < 3; ++run) RunTool(Args());
  std::string log;
  for (const auto& f : fs::directory_iterator(root.Path()))
    if (f.is_regular_file() && f.path().filename().string().rfind("xlog", 0) == 0) log += ReadWholeFile(f.path().string());
  EXPECT_EQ(Occurrences(log, "File " + cut + " not taken"), 1) << log;
  EXPECT_EQ(ReadWholeFile(cut), whole.substr(0, 30));
  const auto stored = Stored();
  EXPECT_EQ(stored.size(), documents.size() - 1);
  EXPECT_EQ(stored.count(KeyOf(fs::path(cut).filename().string())), 0u);
  CheckConsistent("after three runs");
}

// A run told to log into a folder that is not there says so, instead of working without any log.
TEST_F(ImportReliability, MissingLogFolderIsSaid) {
  const std::string missing = root / "no/such/folder";
  const std::string db = root / "never.db3";
  std::string out, err;
  int code = -1, error = 0;
  ASSERT_TRUE(platform::RunAndCapture({{kRun, "--db", db, "--data", root.Path(), "--log", missing}, "", true}, 60000, out,
                                      err, code, &error));
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("import_run: the log folder " + missing + " does not exist"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(db));
}

// The whole root (data folder, records database, working folder, log) on a small disk that cannot hold
// every archive's entries at once. Taken archive by archive, the run stores what fits; the log holds
// whole lines only; a run with room takes in the rest, each document once. Needs a tmpfs (root).
TEST_F(ImportReliability, SmallDiskTakesInArchiveByArchive) {
  const std::string disk = root / "disk";
  const SmallDisk mounted(disk, "64m");
  if (!mounted.ok) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  // The children's temporary folder lies below the root they are given.
  struct RootFor {
    std::string previous = std::getenv("QUENBROOK_ROOT") ? std::getenv("QUENBROOK_ROOT") : "";
    explicit RootFor(const std::string& root) { setenv("QUENBROOK_ROOT", root.c_str(), 1); }
    ~RootFor() { setenv("QUENBROOK_ROOT", previous.c_str(), 1); }
  } rootOnDisk(disk);
  const std::string diskData = disk + "/data", db = disk + "/records.db3", log = disk + "/log";
  fs::create_directories(log);
  RunTool({kGen, "--out", diskData, "--seed", "17", "--companies", "1", "--devices", "4", "--files", "800",
           "--zip-devices", "4", "--cancellations", "0", "--docs-per-z", "50"});
  RunTool({kRun, "--db", db, "--data", diskData, "--log", log, "--setup"});
  const std::set<std::string> documents = DocumentsIn(diskData);
  ASSERT_GE(documents.size(), 800u);
  // Room for about half of the entries at once (each takes a page of its own): extracting every archive
  // first would fill it before a document is stored.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(disk.c_str(), &vfs), 0);
  const auto used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  const auto room = used + documents.size() / 2 * 4096;
  ASSERT_EQ(::system(("mount -o remount,size=" + std::to_string(room) + " " + disk).c_str()), 0);

  const std::vector<std::string> args = {kRun, "--db", db, "--data", diskData, "--log", log, "--quiet", "--group", "50"};
  RunTool(args);
  CheckConsistentIn(diskData, db, "with the disk small");
  const std::size_t stored = StoredIn(db).size();
  EXPECT_GE(stored, 50u) << "not one archive's documents were stored: the entries filled the disk first";
  std::cout << "stored with the disk small: " << stored << " of " << documents.size() << "\n";
  for (const auto& f : fs::directory_iterator(log)) {
    const std::string text = ReadWholeFile(f.path().string());
    EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0))
        << "a line cut short in " << f.path() << ": " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  }

  ASSERT_EQ(::system(("mount -o remount,size=64m " + disk).c_str()), 0);
  RunTool(args);
  CheckAllTakenIn(diskData, db, documents, "after the run with room");
  EXPECT_TRUE(WorkingFoldersIn(disk + "/tmp").empty());
}

// A CSV load without content keys, killed at random points inside and between its groups and run again,
// stores every line exactly once: only the note of taken lines keeps a line from going in twice.
TEST_F(ImportReliability, KilledCsvLoadsStoreEveryLineOnce) {
  const std::string kCsvRun = std::string(QB_TOOLS_DIR) + "/csv_run";
  constexpr int kLines = 300;
  const std::string csv = root / "sales.csv";
  {
    std::string text = "1;2;5;9;10;11;12;17;21;33;34;37\r\n";
    for (int i = 0; i < kLines; ++i)
      text += std::string(i % 2 ? "099999999" : "094014201") + ";123456783;2024-03-" + std::to_string(1 + i % 28) +
              ";173;A;" + std::to_string(i + 1) + ";10.00;2.40;12.40;\"Πελάτης " + std::to_string(i) +
              "; Ο.Ε.\";Οδός 1;Αθήνα\r\n";
    WriteWholeFile(csv, text);
  }
  RunTool({kCsvRun, "--db", dbFile, "--data", root.Path(), "--setup"});
  // Document number -> how many records hold it.
  const auto stored = [&]() {
    std::map<std::string, int> numbers;
    cSQLITE3 db("test", cDBCONNECTION(dbFile), true);
    db.prepare("SELECT PVALUE, COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' GROUP BY PVALUE");
    while (db.stepQuery()) numbers[db.getColumnTextAt(0)] = std::stoi(db.getColumnTextAt(1));
    return numbers;
  };

  std::mt19937 rng(20261213);
  for (int round = 0; round < 10; ++round) {
    const int group = std::uniform_int_distribution<int>(1, 12)(rng);
    const int delayMs = std::uniform_int_distribution<int>(0, 400)(rng);
    const std::string when = "round " + std::to_string(round) + " (group " + std::to_string(group) + ", kill at " +
                             std::to_string(delayMs) + " ms)";
    platform::ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.Start({{kCsvRun, "--db", dbFile, "--data", root.Path(), "--csv", csv, "--group",
                              std::to_string(group)},
                             "",
                             true},
                            &error))
        << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    child.Kill();
    for (const auto& [number, count] : stored()) EXPECT_EQ(count, 1) << when << ": line " << number;
  }

  RunTool({kCsvRun, "--db", dbFile, "--data", root.Path(), "--csv", csv, "--group", "5"});
  const auto all = stored();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kLines));
  for (const auto& [number, count] : all) EXPECT_EQ(count, 1) << "line " << number;
}

// The catalog rows the generator writes name exactly the documents of its device folders.
TEST_F(ImportReliability, GeneratedCatalogRowsAreTakenInOnce) {
  const std::string catalog = root / "catalog.db3";
  RunTool({kGen, "--out", data, "--seed", "3", "--devices", "3", "--files", "45", "--zip-devices", "1",
           "--catalog", catalog});
  RunTool({kRun, "--db", dbFile, "--data", data, "--log", root.Path(), "--setup"});
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--catalog", catalog, "--move", "0", "--quiet"});
  RunTool(args);
  RunTool(args);
  CheckConsistent("catalog");
  int rows = 0;
  {
    cDBCONNECTION plain;
    plain.text = catalog;
    cSQLITE3 db("test", plain, true);
    db.prepare("SELECT COUNT(*) FROM abmaiex");
    if (db.stepQuery()) rows = std::stoi(db.getColumnTextAt(0));
  }
  EXPECT_GT(rows, 25);
  EXPECT_EQ(static_cast<int>(Stored().size()), rows);
  EXPECT_FALSE(fs::exists(data + "/Done"));
}

// Device files damaged as a disk or a copy damages them (cut short, bits flipped, fields emptied, made
// non-numeric or huge) never reach Done without a record of their own. Only a document whose type
// reads as a number without a rule may leave unstored: the intake skips such types on purpose.
TEST_F(ImportReliability, MutatedDeviceFilesNeverReachDoneWithoutTheirRecord) {
  RunTool({kGen, "--out", data, "--seed", "29", "--companies", "2", "--devices", "3", "--files", "240",
           "--cancellations", "2", "--docs-per-z", "30"});
  RunTool({kRun, "--db", dbFile, "--data", data, "--log", root.Path(), "--setup"});
  std::vector<fs::path> files;
  for (const auto& f : fs::recursive_directory_iterator(data))
    if (IsEjournalName(f.path().filename().string())) files.push_back(f.path());
  ASSERT_GT(files.size(), 200u);
  std::sort(files.begin(), files.end());

  std::mt19937 rng(151515);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::set<std::string> intact;
  int mutated = 0;
  for (const fs::path& file : files) {
    std::string bytes = ReadWholeFile(file.string());
    if (pick(3) == 0 || bytes.empty()) {
      intact.insert(KeyOf(file.filename().string()));
      continue;
    }
    ++mutated;
    std::vector<std::string> fields = Fields(bytes);
    std::string& field = fields[pick(fields.size())];
    const std::size_t how = pick(5);
    switch (how) {
      case 0:
        bytes.resize(pick(bytes.size()));
        break;
      case 1:
        for (std::size_t flips = 1 + pick(3); flips > 0; --flips) bytes[pick(bytes.size())] ^= char(1 << pick(8));
        break;
      case 2:
        field.clear();
        break;
      case 3:
        field = field.empty() ? "x" : field.replace(pick(field.size()), 1, "x");
        break;
      default:
        field = "98765432109876543210";
        break;
    }
    if (how >= 2) {  // a field was changed
      bytes.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) bytes += (i ? ";" : "") + fields[i];
    }
    WriteWholeFile(file.string(), bytes);
  }
  ASSERT_GT(mutated, 100);
  RunTool(Args());
  RunTool(Args());

  const auto stored = Stored();
  for (const auto& [key, count] : stored) EXPECT_EQ(count, 1) << key;
  int skipped = 0;
  for (const auto& f : fs::recursive_directory_iterator(data + "/Done")) {
    const std::string name = f.path().filename().string();
    if (!IsEjournalName(name) || stored.count(KeyOf(name)) > 0) continue;
    const std::string line = ReadWholeFile(f.path().string());
    std::vector<std::string> fields = Fields(line);
    fields.resize(std::max<std::size_t>(fields.size(), 9));
    const std::string type(Trim(fields[8]));
    const bool ruleless = !type.empty() && type.size() <= 9 &&
                          type.find_first_not_of("0123456789") == std::string::npos && type != "161" &&
                          type != "173" && type != "215";
    EXPECT_TRUE(ruleless) << name << " in Done without its record: " << line;
    ++skipped;
  }
  for (const std::string& key : intact) EXPECT_EQ(stored.count(key), 1u) << key;
  EXPECT_LT(skipped, mutated);
}

// Two importers started together on one data folder and one records database: each document is
// stored once, whichever importer takes it, and the one that loses the race moves its files as found.
class ConcurrentImporters : public ::testing::TestWithParam<eDBBACKEND> {
 protected:
  TempRoot root;

  void Race(int round, int files) {
    const std::string when = "round " + std::to_string(round);
    SCOPED_TRACE(when);
    const std::string data = root / ("data" + std::to_string(round));
    std::string why;
    const auto records = RecordsDbOn(GetParam(), root / ("db" + std::to_string(round)), why);
    if (!records) GTEST_SKIP() << why;
    fs::create_directories(root / ("db" + std::to_string(round)));
    const std::string connection = records->text;
    ASSERT_NO_FATAL_FAILURE(RunTool({kGen, "--out", data, "--seed", std::to_string(40 + round), "--companies", "2", "--devices", "6",
             "--files", std::to_string(files), "--cancellations", "4", "--docs-per-z", "60"}));
    ASSERT_NO_FATAL_FAILURE(RunTool({kRun, "--db", connection, "--data", data, "--log", root.Path(), "--setup"}));
    const std::set<std::string> documents = DocumentsIn(data);
    ASSERT_GT(documents.size(), static_cast<std::size_t>(files * 9 / 10));

    // Both wait at a barrier until both are up, so that they race from the first document on.
    const std::string go = root / ("go" + std::to_string(round));
    const std::vector<std::string> args = {kRun,        "--db",    connection, "--data", data,
                                           "--log",     root.Path(), "--quiet", "--go",   go};
    platform::ChildProcess first, second;
    int error = 0;
    ASSERT_TRUE(first.Start({args, "", true}, &error)) << error;
    ASSERT_TRUE(second.Start({args, "", true}, &error)) << error;
    std::string out[2], err[2];
    const auto ready = [&] { return out[0].find("ready\n") != std::string::npos && out[1].find("ready\n") != std::string::npos; };
    bool released = false;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (bool running = true; running && std::chrono::steady_clock::now() < deadline;) {
      running = false;
      int k = 0;
      for (platform::ChildProcess* child : {&first, &second}) {
        child->ReadAvailableStdout(out[k]);
        child->ReadAvailableStderr(err[k]);
        ++k;
        if (!child->CheckEnded()) running = true;
      }
      if (!released && ready()) released = static_cast<bool>(std::ofstream(go));
      if (running) first.WaitForActivity(20);
    }
    ASSERT_FALSE(first.Running() || second.Running()) << "the importers did not end";
    EXPECT_EQ(first.ExitCode(), 0) << out[0] << err[0];
    EXPECT_EQ(second.ExitCode(), 0) << out[1] << err[1];
    CheckAllTakenIn(data, connection, documents, when);
    // No document counts as new for both. Which importer stores which is the scheduler's choice.
    const int taken[2] = {NewOf(out[0]), NewOf(out[1])};
    EXPECT_GE(taken[0], 0) << out[0];
    EXPECT_GE(taken[1], 0) << out[1];
    EXPECT_EQ(static_cast<std::size_t>(taken[0] + taken[1]), documents.size()) << out[0] << out[1];
  }

  // The "new=" count of import_run's last line.
  static int NewOf(const std::string& out) {
    const auto at = out.rfind("new=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 4);
  }
};

TEST_P(ConcurrentImporters, StoreEveryDocumentOnce) {
  // One large race, then smaller ones, where the two start closer together relative to the work.
  Race(0, 3000);
  for (int round = 1; round <= 2 && !HasFatalFailure() && !IsSkipped(); ++round) Race(round, 300);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ConcurrentImporters, kBothBackEnds, BackEndName);

}  // namespace

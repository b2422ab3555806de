// Importing a generated data folder of e-journal files (20 devices) into a fresh SQLite records database,
// against raw SQLite inserts of the same records in the same run (three turns of each, medians compared). The import runs as its own process
// (tests/tools/import_run), so its peak RSS is the import's alone; it is measured for 2,000 and for
// 20,000 files.
//
//   bench_ejournal_import_bench [--files N]   (default 20000; the small run is always 2000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/raw_insert.h"
#include "data/sqlite3_wrapper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kTools = QB_TOOLS_DIR;

struct sRUN {
  bool ok = false;
  double seconds = 0;
  long peakRssKb = 0;
};

// Runs a program to its end; the time it took and its own peak RSS.
sRUN Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  sRUN run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      run.peakRssKb = usage.ru_maxrss;
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

int Count(const std::string& dbFile, const std::string& sql) {
  cSQLITE3 db("bench", cDBCONNECTION(dbFile), true);
  db.prepare(sql);
  return db.stepQuery() ? std::atoi(db.getColumnTextAt(0).c_str()) : 0;
}

// The records the import stored, with their properties, to be written again by the baseline.
std::vector<sRAWRECORD> StoredRecords(const std::string& dbFile) {
  std::vector<sRAWRECORD> records;
  cSQLITE3 db("bench", cDBCONNECTION(dbFile), true);
  db.prepare("SELECT O.RID, O.AGENTID, O.FHMKEY, O.OWNOTHER, O.SUBMISSION, P.PNAME, P.PVALUE FROM ostrel O "
             "JOIN myprop P ON P.RID=O.RID WHERE O.RECTYPE=1 ORDER BY O.RID");
  std::string rid;
  while (db.stepQuery()) {
    if (db.getColumnTextAt(0) != rid) {
      rid = db.getColumnTextAt(0);
      sRAWRECORD r;
      r.agentId = std::atoi(db.getColumnTextAt(1).c_str());
      r.fhmkey = db.getColumnTextAt(2);
      r.ownOther = std::atoi(db.getColumnTextAt(3).c_str());
      r.submission = db.getColumnTextAt(4);
      records.push_back(std::move(r));
    }
    records.back().props.emplace_back(db.getColumnTextAt(5), db.getColumnTextAt(6));
  }
  return records;
}

struct sIMPORT {
  int files = 0;
  int stored = 0;
  sRUN run;
  std::string dbFile;
};

// extra: more arguments of the import run; tag names its tree and database.
sIMPORT ImportTree(const std::string& folder, int files, const std::vector<std::string>& extra = {},
                   const std::string& tag = "") {
  sIMPORT result;
  result.files = files;
  const std::string data = folder + "/data" + std::to_string(files) + tag;
  result.dbFile = folder + "/import" + std::to_string(files) + tag + ".db3";
  if (!Spawn({kTools + "/ejournal_gen", "--out", data, "--seed", "5", "--companies", "4", "--devices", "20",
              "--files", std::to_string(files), "--cancellations", "0"})
           .ok) {
    std::fprintf(stderr, "ejournal_gen failed\n");
    return result;
  }
  const std::vector<std::string> base = {kTools + "/import_run", "--db", result.dbFile, "--data", data, "--log",
                                         folder};
  std::vector<std::string> setup = base;
  setup.push_back("--setup");
  if (!Spawn(setup).ok) {
    std::fprintf(stderr, "import_run --setup failed\n");
    return result;
  }
  std::vector<std::string> run = base;
  run.push_back("--quiet");
  run.insert(run.end(), extra.begin(), extra.end());
  result.run = Spawn(run);
  result.stored = Count(result.dbFile, "SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1");
  return result;
}

struct sRAW {
  double seconds = 0;  // 0 when it failed
  double records = 0;
  std::size_t props = 0;
};

// The baseline: the records an import stored, written raw into a fresh database by a child of its own, so
// that the records held in memory never count in a later import's peak RSS.
sRAW RawRun(const std::string& importedDb, const std::string& rawName) {
  int pipeFds[2];
  sRAW result;
  if (::pipe(pipeFds) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const std::vector<sRAWRECORD> records = StoredRecords(importedDb);
    const std::string rawDb = bench::FreshDb(rawName.c_str());
    sRAW raw;
    for (const auto& r : records) raw.props += r.props.size();
    raw.records = static_cast<double>(records.size());
    const auto record = [&](int r) -> const sRAWRECORD& { return records[static_cast<std::size_t>(r)]; };
    const auto start = std::chrono::steady_clock::now();
    const std::string error = RawInsertRecords(rawDb, static_cast<int>(records.size()), 1000, record);
    raw.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) {
      std::fprintf(stderr, "raw insert: %s\n", error.c_str());
      raw.seconds = 0;
    }
    // The child's folder is named by its own pid: the parent never sees it to remove it.
    bench::RemoveBenchFolder();
    const bool sent = ::write(pipeFds[1], &raw, sizeof raw) == sizeof raw;
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeFds[1]);
  if (child > 0 && ::read(pipeFds[0], &result, sizeof result) != sizeof result) result = sRAW{};
  ::close(pipeFds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
  const std::string folder = bench::BenchFolder();
  fs::create_directories(folder);
  // Everything the import writes (logs, its working folder) stays below the bench's folder.
  setenv("QUENBROOK_ROOT", folder.c_str(), 1);

  const sIMPORT small = ImportTree(folder, 2000);
  // The import and the raw loop take turns, three times each, and each rate is their median: one run of
  // either moves by a third from one minute to the next on a shared machine.
  constexpr int kRounds = 3;
  std::vector<sIMPORT> large;
  std::vector<double> importRates, rawRates;
  std::size_t props = 0;
  for (int round = 0; round < kRounds; ++round) {
    large.push_back(ImportTree(folder, files, {}, round == 0 ? "" : "r" + std::to_string(round)));
    const sIMPORT& run = large.back();
    if (!small.run.ok || !run.run.ok || run.stored == 0) {
      std::fprintf(stderr, "the import failed\n");
      bench::RemoveBenchFolder();
      return 1;
    }
    importRates.push_back(run.stored / run.run.seconds);
    const sRAW raw = RawRun(run.dbFile, "raw" + std::to_string(round) + ".db3");
    if (raw.seconds <= 0) {
      std::fprintf(stderr, "the raw insert failed\n");
      bench::RemoveBenchFolder();
      return 1;
    }
    rawRates.push_back(raw.records / raw.seconds);
    props = raw.props;
  }
  // Side by side: every document committed alone, its Done folder flushed per document, as before groups.
  const sIMPORT single = ImportTree(folder, files, {"--group", "1"}, "single");

  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double importRate = median(importRates);
  const double rawRate = median(rawRates);
  std::printf("%-28s %10s %10s %12s %14s\n", "run", "files", "documents", "seconds", "peak RSS (MB)");
  std::vector<const sIMPORT*> shown = {&small};
  for (const sIMPORT& run : large) shown.push_back(&run);
  shown.push_back(&single);
  for (const sIMPORT* i : shown)
    std::printf("%-28s %10d %10d %12.2f %14.1f\n", i == &single ? "import, one commit each" : "import (data folder, mode 1)",
                i->files, i->stored, i->run.seconds, i->run.peakRssKb / 1024.0);
  for (int round = 0; round < kRounds; ++round)
    std::printf("round %d: import %.0f documents/s, raw SQLite %.0f records/s, ratio %.3f\n", round + 1,
                importRates[static_cast<std::size_t>(round)], rawRates[static_cast<std::size_t>(round)],
                importRates[static_cast<std::size_t>(round)] / rawRates[static_cast<std::size_t>(round)]);
  std::printf("import %.0f documents/s, raw SQLite %.0f records/s (%zu properties), ratio %.3f (medians of %d); "
              "peak RSS %.1f MB at %d files, %.1f MB at %d files\n",
              importRate, rawRate, props, importRate / rawRate, kRounds, small.run.peakRssKb / 1024.0, small.files,
              large.front().run.peakRssKb / 1024.0, large.front().files);
  if (single.run.ok && single.run.seconds > 0)
    std::printf("one commit per document: %.0f documents/s, ratio %.3f\n", single.stored / single.run.seconds,
                single.stored / single.run.seconds / rawRate);
  bench::RemoveBenchFolder();
  return 0;
}

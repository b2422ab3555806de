// Runs one import of a data folder (mode 1, or mode 0 from a companion catalog) into a records database,
// as the processor's import step would, and prints a line per document examined. Tests kill it at
// chosen points and run it again.
//
//   import_run --db FILE --data DIR [--log DIR] [--move 0|1] [--start YYMMDD] [--catalog FILE] [--quiet]
//              [--setup] [--group N] [--progress-ms N] [--go FILE]
// --group: documents committed together (500; 1 commits each alone); --progress-ms: the least time
// between progress lines (100; 0 prints one per document). --go: prints "ready" and waits
// (up to 2 minutes) until FILE exists before importing, so that several importers start together.
//
// --catalog reads the documents from the catalog's abmaiex rows (mode 0), their files from --data.
// --quiet reports no progress, as the processor's import step runs the thread.
// --setup creates the schema and the companies of the data folder's manifest.txt (written by
// ejournal_gen: "VAT number;name;serial,serial,...") with one profile that stores every document type
// the generator writes, then ends without importing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "data/schema.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "platform/named_mutex.h"
#include "platform/thread.h"
#include "records/import_thread.h"
#include "tests/tools/manifest_companies.h"

namespace {

struct Options {
  std::string db;
  std::string data;
  std::string log;
  bool move = true;
  bool setup = false;
  bool quiet = false;
  std::string start = "000101";
  std::string catalog;
  std::string go;
  int group = 500;       // documents per commit; 1 commits each document alone
  int progressMs = 100;  // 0: a progress line for every document
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--setup" || a == "--quiet") {
      (a == "--setup" ? o.setup : o.quiet) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--db") o.db = v;
    else if (a == "--data") o.data = v;
    else if (a == "--log") o.log = v;
    else if (a == "--move") o.move = v != "0";
    else if (a == "--start") o.start = v;
    else if (a == "--catalog") o.catalog = v;
    else if (a == "--group") o.group = std::atoi(v.c_str());
    else if (a == "--progress-ms") o.progressMs = std::atoi(v.c_str());
    else if (a == "--go") o.go = v;
    else return false;
  }
  return !o.db.empty() && !o.data.empty();
}

// Companies from the manifest, and a profile that stores invoices, receipts and cancelling documents.
bool Setup(const Options& o) {
  std::string error;
  if (!CreateOstrelDbTables(error)) {
    std::cerr << "import_run: schema: " << error << "\n";
    return false;
  }
  std::ifstream manifest(o.data + "/manifest.txt");
  if (!manifest) {
    std::cerr << "import_run: no manifest.txt in " << o.data << "\n";
    return false;
  }
  const tPROFILERULES profile = StoreGeneratedDocumentsProfile();
  cSQLITE3 db("import_run", GetRecordDbConnection(), true);
  if (StoreManifestCompanies(db, manifest, profile, error) < 0) {
    std::cerr << "import_run: " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::cerr << "usage: import_run --db FILE --data DIR [--log DIR] [--move 0|1] [--start YYMMDD] [--catalog FILE] [--quiet] [--setup] [--group N] [--progress-ms N] [--go FILE]\n";
    return 2;
  }
  platform::SetMainThread();
  if (!o.log.empty()) {
    // Lines written to a folder that is not there would be lost without a word.
    std::error_code ec;
    if (!std::filesystem::is_directory(o.log, ec)) {
      std::cerr << "import_run: the log folder " << o.log << " does not exist\n";
      return 2;
    }
    Env().DataDir = o.log;
  }
  SetRecordDbConnection(cDBCONNECTION(o.db));
  try {
    if (o.setup) return Setup(o) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "import_run: " << e.what() << "\n";
    return 1;
  }
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
  // The processor's run folder, where what was said today is kept for the processes after this one.
  platform::EnsureRunFolder();

  TEafdssImpThread thread;
  thread.ImportModel = o.catalog.empty() ? 1 : 0;
  if (!o.catalog.empty()) Env().CatalogDb.text = o.catalog;
  thread.DataPath = o.data;
  thread.MoveFiles = o.move;
  thread.StartDate = o.start;
  thread.GroupSize = o.group;
  thread.ProgressMillis = o.progressMs;
  if (!o.quiet)
    thread.OnProgress = [](const std::string& text) {
      std::cout << text << "\n";
      std::cout.flush();
    };
  if (!o.go.empty()) {
    std::cout << "ready" << std::endl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(o.go)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::cerr << "import_run: " << o.go << " did not appear\n";
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (!thread.Resume()) {
    std::cerr << "import_run: the thread did not start\n";
    return 1;
  }
  thread.WaitFor();
  std::cout << "new=" << thread.NewCount() << " found=" << thread.FoundCount() << "\n";
  return 0;
}

// The server of a test process, kept apart from the cluster itself so that the benchmarks, which start
// clusters of their own, need no test framework.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tests/support/pg_cluster.h"

namespace {

std::mutex gSharedMutex;
std::unique_ptr<PgCluster> gShared;
std::string gWhy;
bool gTried = false;

}  // namespace

PgCluster* PgCluster::Shared() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  if (!gTried) {
    gTried = true;
    // The run's server when ctest started one; a test program run by hand starts its own.
    const char* run = std::getenv("QB_TEST_RUN");
    const std::string file = run && *run ? std::string(run) + "/pg_server.txt" : "";
    gShared = !file.empty() && std::filesystem::exists(file) ? std::unique_ptr<PgCluster>(new PgCluster(sATTACHED{}, file))
                                                            : std::make_unique<PgCluster>(sOPTIONS{});
    if (!gShared->Running()) {
      gWhy = gShared->Error();
      gShared.reset();
    } else {
      std::atexit([] { gShared.reset(); });
    }
  }
  if (!gShared) ReportMissing(gWhy);
  return gShared.get();
}

const std::string& PgCluster::Why() { return gWhy; }

void PgCluster::ReportMissing(const std::string& why) {
  if (Required())
    ADD_FAILURE() << "no database server, though this machine should have one (CI=true or the server "
                     "programs are installed): "
                  << why;
}

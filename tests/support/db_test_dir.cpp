/*
 * Makes a uniquely named folder under TMPDIR, or under /tmp when that is unset or empty, and
 * removes it on destruction.
 */
#include "tests/support/db_test_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

cDBTESTDIR::cDBTESTDIR() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qbdb-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

cDBTESTDIR::~cDBTESTDIR() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

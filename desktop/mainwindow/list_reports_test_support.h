#pragma once
// What the tests of the list's totals, statistics and exports share: their golden files under
// testdata/list_reports (QB_UPDATE_GOLDEN=1 rewrites them instead of comparing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_root.h"

inline std::string ListReportGolden(const std::string& name) {
  return std::string(QB_TESTDATA_DIR) + "/list_reports/" + name;
}

// Compares the text with the golden file byte for byte, or rewrites the file when asked to (write: this run
// is the one that writes, so that the other back end's run compares with it).
inline void ExpectGolden(const std::string& name, const std::string& text, bool write = true) {
  const std::string path = ListReportGolden(name);
  if (std::getenv("QB_UPDATE_GOLDEN") != nullptr) {
    if (!write) return;
    WriteWholeFile(path, text);
    return;
  }
  EXPECT_EQ(text, ReadWholeFile(path)) << "golden file " << path;
}

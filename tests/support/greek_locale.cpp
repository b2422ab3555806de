#include "tests/support/greek_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

cGREEKLOCALE::cGREEKLOCALE() {
  const char* now = std::setlocale(LC_ALL, nullptr);
  previous_ = now ? now : "C";
  active_ = std::setlocale(LC_ALL, "el_GR.UTF-8") != nullptr;
  if (!active_) why_ = "the locale el_GR.UTF-8 is not installed (scripts/deps.sh generates it)";
}

cGREEKLOCALE::~cGREEKLOCALE() {
  if (active_) std::setlocale(LC_ALL, previous_.c_str());
}

bool cGREEKLOCALE::OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

namespace {

// A test process takes its user's locale from the environment, as the window programs' library does at
// start; the suites run once more with LC_ALL=el_GR.UTF-8.
class cENVIRONMENTLOCALE : public ::testing::Environment {
 public:
  void SetUp() override { std::setlocale(LC_ALL, ""); }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new cENVIRONMENTLOCALE);

}  // namespace

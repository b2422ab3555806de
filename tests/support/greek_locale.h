#pragma once
// The C library's locale of a Greek desktop (decimal comma, Greek collation) for the life of the object,
// as a window library sets it from LANG at start; the previous locale comes back at the end. Tests of
// number texts run under it to show that nothing stored, sent or read back follows the process locale.
#include <string>

class cGREEKLOCALE {
 public:
  cGREEKLOCALE();
  ~cGREEKLOCALE();
  cGREEKLOCALE(const cGREEKLOCALE&) = delete;
  cGREEKLOCALE& operator=(const cGREEKLOCALE&) = delete;

  bool Active() const { return active_; }
  const std::string& Why() const { return why_; }
  static bool OnCi();

 private:
  std::string previous_;
  bool active_ = false;
  std::string why_;
};

// Skips the test when the Greek locale is not installed (scripts/deps.sh generates it); fails instead on CI.
#define QB_REQUIRE_GREEK_LOCALE(locale)                                     \
  do {                                                                      \
    if (!(locale).Active()) {                                               \
      if (cGREEKLOCALE::OnCi()) FAIL() << (locale).Why();            \
      GTEST_SKIP() << (locale).Why();                                       \
    }                                                                       \
  } while (false)

/*
 * Prepares the environment that programs started later inherit, so that the preloaded library
 * finds its target and moment there. The calling process is not affected, as the loader reads
 * LD_PRELOAD at program start.
 */
#include "tests/support/kill_at_line.h"

#include <cstdlib>

KillAtLine::KillAtLine(const std::string& program, const std::string& text, bool afterTheWrite,
                       const std::string& call) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Unset and empty are told apart for the destructor. An earlier "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0" meanwhile.
  hadAsanOptions_ = asan != nullptr;
  asanOptions_ = asan ? asan : "";
  // A sanitized program lets the preload come ahead of its runtime.
  ::setenv("ASAN_OPTIONS", (asanOptions_ + (asanOptions_.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  ::setenv("LD_PRELOAD", (std::string(QB_PEERS_DIR) + "/kill_at_line.so").c_str(), 1);
  ::setenv("QB_KILL_AT_PROGRAM", program.c_str(), 1);
  ::setenv("QB_KILL_AT_TEXT", text.c_str(), 1);
  ::setenv("QB_KILL_AT_WHEN", afterTheWrite ? "after" : "before", 1);
  ::setenv("QB_KILL_AT_CALL", call.c_str(), 1);
}

KillAtLine::~KillAtLine() {
  for (const char* name : {"LD_PRELOAD", "QB_KILL_AT_PROGRAM", "QB_KILL_AT_TEXT", "QB_KILL_AT_WHEN", "QB_KILL_AT_CALL"})
    ::unsetenv(name);
  if (hadAsanOptions_) ::setenv("ASAN_OPTIONS", asanOptions_.c_str(), 1);
  else ::unsetenv("ASAN_OPTIONS");
}

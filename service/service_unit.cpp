#include "service/service_unit.h"

#include <cstdlib>

namespace {

// Stopping asks the processor to close and waits for it (quillon's stop wait is 15 s, the processor's own
// watchdog ends it within about 10 s); the stop time-out leaves room for both before anything is killed.
const char kUnitHead[] =
    "# Quenbrook service: keeps the background processor brindle, found beside quillon, running and restarts\n"
    "# it every half day. \"quillon /install\" writes this unit with its own path.\n"
    "[Unit]\n"
    "Description=Quenbrook service OstrelService (keeps the background processor running)\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "ExecStart=";
const char kUnitTail[] =
    "\n"
    "# SIGTERM goes to quillon alone, which closes the processor in order; what is left is killed only\n"
    "# after the time-out.\n"
    "KillMode=mixed\n"
    "TimeoutStopSec=30\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "# Files the processor makes are for the installation's group, never for every local user.\n"
    "UMask=0007\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

}  // namespace

bool ServiceUnitText(const std::string& program, std::string& text, std::string& error) {
  if (program.empty() || program[0] != '/') {
    error = "the program path '" + program + "' is not absolute";
    return false;
  }
  std::string word;
  bool quote = false;
  for (char c : program) {
    if (c == '\n' || c == '\r' || c == '\0') {
      error = "the program path holds a line break";
      return false;
    }
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    if (c == '"' || c == '\\') word += '\\';
    // Specifiers and variables of the unit syntax stand for themselves only when doubled.
    if (c == '%' || c == '$') word += c;
    word += c;
  }
  text = kUnitHead + (quote ? "\"" + word + "\"" : word) + kUnitTail;
  return true;
}

std::string ServiceUnitFolder() {
  const char* root = std::getenv("QUENBROOK_ROOT");
  const std::string base = root && *root ? std::string(root) : std::string();
  return base + "/etc/systemd/system";
}

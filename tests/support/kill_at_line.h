#pragma once
// While it lives, a program started from this process whose short name is program ends with SIGKILL at
// the first write of text, before or after the write (tests/peers/kill_at_line.c, preloaded); with call
// "pwrite", at the first such write in place (a note of the run's counts) instead. The environment is as it
// was once it is gone.
#include <string>

class KillAtLine {
 public:
  KillAtLine(const std::string& program, const std::string& text, bool afterTheWrite = true,
             const std::string& call = "write");
  ~KillAtLine();
  KillAtLine(const KillAtLine&) = delete;
  KillAtLine& operator=(const KillAtLine&) = delete;

 private:
  bool hadAsanOptions_ = false;
  std::string asanOptions_;
};

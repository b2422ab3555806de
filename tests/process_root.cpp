// Linked into every test executable: a test process that was not given QUENBROOK_ROOT works under a
// temporary root of its own from its first line to its last, and so does every program it starts. The
// environment's folders (daily log, timer file), the run folder and both settings stores then lie there,
// never in the machine's /var/lib, /etc or the user's ~/.config, also for the code a test runs before or
// after its own root, and for the environment object that lives as long as the process. A root given
// from outside is kept as it is.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class cPROCESSROOT {
 public:
  cPROCESSROOT() {
    if (const char* given = std::getenv("QUENBROOK_ROOT"); given && *given) return;
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qb_proc_XXXXXX").string();
    if (ec || mkdtemp(pattern.data()) == nullptr) {
      // Run on, it would write into the machine's own folders.
      std::fprintf(stderr, "no temporary root for the test process: %s\n", pattern.c_str());
      std::abort();
    }
    path_ = pattern;
    owner_ = ::getpid();
    ::setenv("QUENBROOK_ROOT", path_.c_str(), 1);
    // Qt keeps its file dialogs' history in the user's configuration folder.
    ::setenv("XDG_CONFIG_HOME", (path_ + "/home/.config").c_str(), 1);
  }
  ~cPROCESSROOT() {
    // A forked child that ends through exit() leaves its parent's root alone.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  cPROCESSROOT(const cPROCESSROOT&) = delete;
  cPROCESSROOT& operator=(const cPROCESSROOT&) = delete;

 private:
  std::string path_;
  pid_t owner_ = 0;
};

// Made before any other static object of the process (one could start the environment), so destroyed
// after them all: the environment writes its timer file into the root before the root goes.
__attribute__((init_priority(101))) cPROCESSROOT g_processRoot;

}  // namespace

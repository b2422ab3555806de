// The program's entry: arguments, start-up, the message loop and shut-down.
#include "processor/brindle_main.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/file_access.h"
#include "platform/listen_socket.h"
#include "platform/special_folders.h"
#include "processor/brindle_app.h"
#include "processor/tcp_server.h"

namespace {

const char kUsage[] =
    "Usage: brindle [--help | --version]\n"
    "The Quenbrook background processor. Started without arguments it runs until it is asked to close\n"
    "(a close message from another program, SIGTERM or SIGINT). QUENBROOK_ROOT, when set, puts its\n"
    "folders under that folder; it logs to the daily log in its data folder. It runs as the service's user;\n"
    "as root only where nobody else can change its settings (else it ends with exit code 4).\n";

// A fatal runtime error ends the process at once, without waiting for anyone.
[[noreturn]] void FatalTerminate() {
  std::fputs("brindle: fatal runtime error\n", stderr);
  std::_Exit(1);
}

}  // namespace

int BrindleMain(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("brindle %s\n", QB_VERSION);
      return 0;
    }
    std::fprintf(stderr, "brindle: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }

  // The service holds the TCP port between processor runs and hands its listening socket over (taken here,
  // before any thread exists, since the handing-over variables are removed from the environment).
  std::string listenerNote;
  SetGivenListeners(platform::TakeGivenListeners(&listenerNote));
  if (!listenerNote.empty()) std::fprintf(stderr, "brindle: %s; binding the port itself\n", listenerNote.c_str());

  // The settings name the programs it starts: where another account can change them, those would run as
  // root. The settings are read from the folder that was judged, not by a name whose links may turn.
  if (const std::string why = platform::WhyThisRootRunIsRefused(); !why.empty()) {
    std::fprintf(stderr,
                 "brindle: does not run as root here: %s, and the settings name the programs it runs. "
                 "Run it as the service's user (the service OstrelService does).\n",
                 why.c_str());
    return kExitRootRefused;
  }

  std::set_terminate(FatalTerminate);
  // SIGTERM and SIGINT are taken by one thread of the program and turned into a close request; they are
  // blocked here, before any thread exists, so every later thread inherits the mask.
  sigset_t closeSignals;
  sigemptyset(&closeSignals);
  sigaddset(&closeSignals, SIGTERM);
  sigaddset(&closeSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &closeSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The HTTP library is set up once, on the main thread, before any thread can use it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  cBRINDLEAPP app(closeSignals);
  return app.Run();
}

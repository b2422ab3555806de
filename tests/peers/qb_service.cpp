// A service for the local service back end's tests: runs until asked to stop, pauses and goes on when
// told. Argument: the service name. QUENBROOK_ROOT decides where its run folder is.
#include <string>

#include "platform/service_control.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::LocalServiceHost host;
  if (!host.Open(argv[1])) return 1;
  host.SetState(platform::kServiceRunning);
  bool stop = false;
  for (int rounds = 0; !stop && rounds < 3000; ++rounds) {  // never outlives a test by much
    host.Poll(20, [&](platform::LocalServiceHost::Command c) {
      if (c == platform::LocalServiceHost::kStop) {
        host.SetState(platform::kServiceStopPending);
        stop = true;
      } else if (c == platform::LocalServiceHost::kPause) {
        host.SetState(platform::kServicePaused);
      } else if (c == platform::LocalServiceHost::kContinue) {
        host.SetState(platform::kServiceRunning);
      }
    });
  }
  return 0;
}

#pragma once
// The local proxy that the sender command uses on the proxy channels: PHP's built-in web server serving
// the web folder below the install folder on 127.0.0.1:8000, with its settings file written first and
// its ready page asked until it answers "OK". At most one proxy run exists on the machine: its lock file
// is held for the whole run.
#include <memory>
#include <string>

namespace platform {
class ChildProcess;
}

// A running proxy: the PHP server and the open lock file. Ending it (or dropping the object) stops the
// server and closes the lock file.
class cPROXYRUN {
 public:
  cPROXYRUN();
  ~cPROXYRUN();
  cPROXYRUN(const cPROXYRUN&) = delete;
  cPROXYRUN& operator=(const cPROXYRUN&) = delete;

  // True while the PHP server runs (an ended one is reaped).
  bool Running();
  void End();

  std::unique_ptr<platform::ChildProcess> process;
  int lockFd = -1;
};

// The web folder: "web" below the install folder. Its pages are root's (or the user's who runs the proxy)
// and nobody else may change them: PHP runs them with the rights of whoever starts the proxy.
std::string LocalProxyWebDir();
// The proxy's settings file, in the run folder (the web folder is not for writing); the proxy script gets its
// name as the configuration value myproxy.ini. The lock file myproxy.lock lies beside it.
std::string LocalProxyIniPath();

// Starts the PHP server without waiting for it; false (shown) when it could not be started, and then
// nothing is left running or open.
bool StartLocalProxy(cPROXYRUN& run);
// Starts the server and waits up to 30 s for its ready page; false (shown) when it never became ready, or
// when the port was answered by a listener other than the PHP server started here (named in the text), and
// then it has been ended.
bool PrepareLocalProxy(cPROXYRUN& run);
// Before each use of a prepared proxy: true while the PHP server started for the run still runs and holds
// every listener of the port. A server that ended while in use frees the port for any local account until
// a new one is started; then false (shown, naming who listens instead) and the run has been ended.
bool CheckLocalProxy(cPROXYRUN& run);
// Prepares the proxy when no server of this run is running, else checks it (both above).
bool LocalProxyForUse(cPROXYRUN& run);
// Writes the proxy's settings file, keeping its other sections and keys; false (shown) on failure.
bool PrepareWebIni();

// The proxy's address; the system uses 127.0.0.1:8000, tests move it to a free port.
void SetLocalProxyPort(int port);
int LocalProxyPort();
// The readiness wait in seconds (30); tests shorten it.
void SetLocalProxyReadyLimit(int seconds);

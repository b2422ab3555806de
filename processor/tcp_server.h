#pragma once
// The processor's TCP server: one listening socket on all IPv4 addresses and worker threads that take
// turns at accepting: the worker that accepts a peer admits it by the access list and serves it itself
// (reads one request, hands it to the dispatcher and closes the connection after a short drain) while
// another worker accepts. Workers are kept for the next connections instead of a thread started for each,
// at most one more than the connections allowed at once, so every admitted connection is served at once.
// Every read has a time limit, the number of connections at once has a cap, and stopping waits a bounded
// time, so no peer can pin the server.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "foundation/companion_settings.h"

// Writes the whole answer to the socket itself.
using tTCPDISPATCH = std::function<void(long requestId, int sock, int code, const std::string& payload)>;

struct sTCPOPTIONS {
  cTCPSECVECTOR access;            // empty admits everyone
  std::size_t stackSize = 0;       // of the connection threads; 0 the default
  int drainMs = 5000;              // longest drain after the answer
  int headerWaitMs = 1000;         // the first header bytes must come within this
  int bodyIdleMs = 5000;           // longest pause while a body comes in
  int bodyTotalMs = 30000;         // and the longest the whole body may take
  std::size_t maxBody = 16u << 20; // a larger announced body is not read
  int maxConnections = 64;         // beyond this a peer is refused
  int closeWaitMs = 15000;         // FinishTCP waits at most this for running connections
  int workerIdleMs = 30000;        // a worker with nothing to accept for this long ends (one stays)
  int lingerSeconds = 30;
  int backlog = 64;
};

class cTCPSERVER {
 public:
  cTCPSERVER(tTCPDISPATCH dispatch, sTCPOPTIONS options);
  ~cTCPSERVER();
  cTCPSERVER(const cTCPSERVER&) = delete;
  cTCPSERVER& operator=(const cTCPSERVER&) = delete;

  // Port 0 takes a free port (see BoundPort). False only when the server could not be set up at all;
  // a socket that cannot be bound or listen is logged and the server runs without it.
  bool InitTCP(int port);
  // Stops accepting and waits, at most closeWaitMs, for the running connections. Safe when never started.
  // Connections still running afterwards end on their own, and then their workers; they hold nothing of
  // this object.
  void FinishTCP();
  int getNsubThreads() const;
  // Worker threads alive now, idle or serving.
  int WorkerCount() const;
  int BoundPort() const { return boundPort_; }

  struct sSTATE;

 private:
  std::shared_ptr<sSTATE> state_;
  int listenSock_ = -1;
  int boundPort_ = 0;
};

// The process's server, driven by the cycle: the dispatcher of the binary requests and HTTP, the
// access list and limits from the settings.
bool InitTCP(int port);
// The request number of the connection this thread serves (0 outside a request).
long CurrentRequestId();
void FinishTCP();
int getNsubThreads();

// Admission: with allow entries some allow entry must match; then no deny entry may match.
bool CheckIpFilter(const cTCPSECVECTOR& access, const std::string& address);
// Four parts of ","-separated items, each n or lo-hi (hi missing or 0: hi = lo).
bool MatchIpPattern(const cTCPSECURITY& entry, const unsigned char octets[4]);

// Reads one request: 0 with code 100, 101, 102, 9002 (HTTP GET, payload the request text) or 9003 (short
// header); 7 for another code; 8 when an announced body did not come in time or is too large.
int read_mesg(long requestId, int sock, int& code, int& bodyLength, std::string& payload,
              const sTCPOPTIONS& options);

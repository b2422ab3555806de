#pragma once
// The processor's TCP server: the port's listening sockets (one for both families, or one for each) and
// worker threads that take turns at accepting: the worker that accepts a peer admits it by the access list
// and serves it itself (reads one request, hands it to the dispatcher and closes the connection after a
// short drain) while another worker accepts. Workers are kept for the next connections instead of a
// thread started for each, at most one more than the connections allowed at once, so every admitted
// connection is served at once. Every read has a time limit, the number of connections at once has a cap,
// and stopping waits a bounded time, so no peer can pin the server.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/companion_settings.h"

// Writes the whole answer to the socket itself.
// clientWait: the time-out (s) the client of a binary request said it waits for its answer; 0 without limit.
using tTCPDISPATCH =
    std::function<void(long requestId, int sock, int code, const std::string& payload, int clientWait)>;

// A document is kilobytes; a body above this is refused unread (the setting TcpMaxBody raises it).
inline constexpr std::size_t kDefaultMaxBody = 1u << 20;
// All bodies being read or handled at once share this much; the XML reader costs up to 20 times a body.
inline constexpr std::size_t kDefaultBodyBudget = 2u << 20;
// An HTTP GET has no body: its request text is refused beyond this.
inline constexpr std::size_t kMaxHttpRequest = 64u << 10;

struct sTCPOPTIONS {
  cTCPSECVECTOR access;            // empty admits this machine only (127.0.0.1)
  std::size_t stackSize = 0;       // of the connection threads; 0 the default
  int drainMs = 5000;              // longest drain after the answer
  int headerWaitMs = 1000;         // the first header bytes must come within this
  int bodyIdleMs = 5000;           // longest pause while a body comes in
  int bodyTotalMs = 30000;         // the longest any body may take
  int bodyBaseMs = 3000;           // a body gets this, and 1 s more for each 32 KiB that came in
  int peerWaitMs = 1000;           // a connection over maxPerPeer waits this long for an answered one to close
  std::size_t maxBody = kDefaultMaxBody;       // a larger announced body is not read
  std::size_t bodyBudget = kDefaultBodyBudget; // bodies beyond it wait for none: they are refused
  int maxConnections = 64;         // beyond this a peer is refused
  int maxPerPeer = 8;              // connections at once from one address (this machine too)
  int idleBeforeCutMs = 50;        // a connection without its request may be cut for a newcomer after this
  int closeWaitMs = 15000;         // FinishTCP waits at most this for running connections
  int workerIdleMs = 30000;        // a worker with nothing to accept for this long ends (one stays)
  int lingerSeconds = 30;
  int backlog = 64;
  int bindTries = 3;               // a port another program holds is tried this often
  int bindRetryMs = 1000;          // this far apart
};

// A body up to this size (a document or a few) also finds room in a reserve of its own, so that large bodies
// that hold the budget cannot keep the documents out.
inline constexpr std::size_t kSmallBody = 64u << 10;
inline constexpr std::size_t kSmallBodyReserve = 1u << 20;

// The memory all bodies being read and handled at once may take: a request claims the bytes of its body as
// they arrive (never what it only announced) and gives them back once it has been answered.
class cBODYBUDGET {
 public:
  explicit cBODYBUDGET(std::size_t limit, std::size_t reserve = kSmallBodyReserve) : limit_(limit), reserve_(reserve) {}
  // False when the bytes do not fit beside the bodies held now; a small body may take them from the reserve
  // (then fromReserve is set).
  bool Take(std::size_t bytes, bool small, bool& fromReserve);
  void Give(std::size_t bytes, bool fromReserve);

 private:
  std::mutex lock_;
  std::size_t limit_;
  std::size_t reserve_;
  std::size_t inUse_ = 0;
  std::size_t reserveInUse_ = 0;
};

// One request's part of the budget, given back when it goes.
class cBODYCLAIM {
 public:
  explicit cBODYCLAIM(cBODYBUDGET* budget) : budget_(budget) {}
  ~cBODYCLAIM() {
    if (!budget_) return;
    budget_->Give(bytes_, false);
    budget_->Give(reserved_, true);
  }
  cBODYCLAIM(const cBODYCLAIM&) = delete;
  cBODYCLAIM& operator=(const cBODYCLAIM&) = delete;
  // small: the body announced is at most kSmallBody.
  bool Take(std::size_t bytes, bool small) {
    bool fromReserve = false;
    if (!budget_ || !budget_->Take(bytes, small, fromReserve)) return false;
    (fromReserve ? reserved_ : bytes_) += bytes;
    return true;
  }
  std::size_t Held() const { return bytes_ + reserved_; }

 private:
  cBODYBUDGET* budget_;
  std::size_t bytes_ = 0;
  std::size_t reserved_ = 0;
};

class cTCPSERVER {
 public:
  cTCPSERVER(tTCPDISPATCH dispatch, sTCPOPTIONS options);
  ~cTCPSERVER();
  cTCPSERVER(const cTCPSERVER&) = delete;
  cTCPSERVER& operator=(const cTCPSERVER&) = delete;

  // Port 0 takes a free port (see BoundPort). False when the server could not be set up, or when the port
  // stayed taken by another program for bindTries tries: a processor without its port would leave its
  // clients to whoever holds it. listenFds: listening sockets of the port to serve instead (the service's,
  // which holds the port between processor runs: one socket for both families, or one for each); the
  // server owns those descriptors and closes them, never shutting the sockets down.
  bool InitTCP(int port, std::vector<int> listenFds = {});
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
  std::vector<int> listenSocks_;
  int boundPort_ = 0;
};

// The process's server, driven by the cycle: the dispatcher of the binary requests and HTTP, the
// access list and limits from the settings. False when the port cannot be had (the processor then ends).
bool InitTCP(int port);
// The listening sockets the service handed over (see platform::TakeGivenListeners): InitTCP serves them
// when they are bound to the port asked for, and binds the port itself otherwise.
void SetGivenListeners(std::vector<int> fds);
// The request number of the connection this thread serves (0 outside a request).
long CurrentRequestId();
void FinishTCP();
int getNsubThreads();

// Admission: with allow entries some allow entry must match; then no deny entry may match. An empty list
// admits 127.0.0.1 only: documents are filed under the companies' accounts, so other hosts need a rule.
bool CheckIpFilter(const cTCPSECVECTOR& access, const std::string& address);
// Four parts of ","-separated items, each n or lo-hi (hi missing or 0: hi = lo).
bool MatchIpPattern(const cTCPSECURITY& entry, const unsigned char octets[4]);

// Reads one request: 0 with code 100, 101, 102, 9002 (HTTP GET, payload the request text) or 9003 (short
// header); 7 for another code; 8 when an announced body is too large (then it is not read), does not come in
// time (it must keep coming at 32 KiB a second after the first bodyBaseMs) or does not fit the claim's budget.
// clientWait (when given) gets the time-out the binary request's header gives (0 for none).
int read_mesg(long requestId, int sock, int& code, int& bodyLength, std::string& payload,
              const sTCPOPTIONS& options, cBODYCLAIM* claim = nullptr, int* clientWait = nullptr);

#include "processor/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "data/settings.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "platform/listen_socket.h"
#include "platform/thread.h"
#include "processor/record_db_pool.h"
#include "processor/tcp_requests.h"
#include "transmission/spooler_codec.h"

using Clock = std::chrono::steady_clock;

namespace {

// One admitted connection, served by the worker that accepted it.
struct sSESSION {
  int sock = -1;
  std::string address;
};

}  // namespace

struct cTCPSERVER::sSTATE {
  sSTATE(tTCPDISPATCH d, sTCPOPTIONS o) : dispatch(std::move(d)), options(std::move(o)) {}
  tTCPDISPATCH dispatch;
  sTCPOPTIONS options;
  mutable std::mutex lock;
  std::condition_variable changed;
  bool closing = true;
  int count = 0;  // admitted connections not yet closed
  // The workers take turns at accepting: one that admits a connection serves it itself, after making sure
  // that another worker accepts meanwhile (starting one when none does). So there is always one accepting,
  // at most one more than the connections allowed at once; a worker that finds nothing to accept for a
  // while ends unless it is the only one accepting, and all end once the server has closed.
  // The listening sockets of the port: one for both families, or one for each.
  std::vector<int> listenSocks;
  // Readable once the server closes: wakes the accepting workers. The listening socket itself is never shut
  // down, since it may be the service's, held for the next processor.
  int wakeFd = -1;
  int workers = 0;
  int starting = 0;   // started, not yet accepting
  int accepting = 0;  // inside accept on the listening socket
  bool stopAccepting = true;
  cBODYBUDGET budget{options.bodyBudget};
  // Admitted connections by address, until their answer is out (or they end without one), and how many of
  // those have their request in and are being answered.
  struct sPEER {
    int open = 0;
    int answering = 0;
    int cut = 0;  // cut for a newcomer and about to close: no longer counted against the address's limit
  };
  std::map<std::string, sPEER> perPeer;
  // Admitted connections whose request has not come in whole yet, oldest first. All clients of this machine
  // share 127.0.0.1: a newcomer from an address at its limit cuts the oldest of these of its address, and
  // with every connection taken the oldest of any address, so connections that idle or trickle cannot keep
  // out the clients that send.
  struct sREADING {
    int sock;
    std::string address;
    Clock::time_point since;
    bool cut = false;
  };
  std::list<sREADING> reading;
  int cutPending = 0;  // cut for a newcomer, not yet closed: they no longer count against the total
  // A flood of refusals or cuts makes one log line a second each, a refused address one an hour.
  Clock::time_point lastRefusalLog{};
  int refusedBusy = 0;
  int refusedPerPeer = 0;
  Clock::time_point lastCutLog{};
  int cutSinceReport = 0;
  std::map<std::string, Clock::time_point> rejectionLogged;
};

namespace {

// Kept workers serve one connection after another, so a thread id would mix the log lines of
// successive requests: each connection gets a number of its own instead.
std::atomic<long> gLastRequestId{0};
thread_local long tCurrentRequestId = 0;

// The lines of a connection whose request is not in yet are held back: one cut for a newcomer before its
// request came leaves no line of its own, only its count (a local account that keeps reopening idle
// connections would otherwise write hundreds of bytes of log for each).
thread_local bool tHoldLines = false;
thread_local std::vector<std::string> tHeldLines;

void LogRequestLine(long requestId, const std::string& text) {
  if (tHoldLines && requestId == tCurrentRequestId && tHeldLines.size() < 16) {
    tHeldLines.push_back(text);
    return;
  }
  WriteLogId(requestId, text);
}

// Ends the holding: the held lines are written, or dropped for a connection that was cut.
void ReleaseHeldLines(long requestId, bool write) {
  tHoldLines = false;
  if (write) {
    for (const std::string& line : tHeldLines) WriteLogId(requestId, line);
  }
  tHeldLines.clear();
}

int Waiting(int sock) {
  int n = 0;
  return ::ioctl(sock, FIONREAD, &n) == 0 ? n : -1;
}

// Waits for the socket to become readable; false on time-out.
bool WaitReadable(int sock, int ms) {
  pollfd p{sock, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// A value from outside is cut to this in a log line.
constexpr std::size_t kLoggedValueChars = 200;

// A body must keep coming: it gets time by what has come in so far (32 KiB a second), up to the overall limit.
// A peer that announces much and trickles is ended soon, whatever it announced.
std::chrono::milliseconds BodyTimeLimit(std::size_t received, const sTCPOPTIONS& options) {
  const long long ms = options.bodyBaseMs + static_cast<long long>(received / 32);
  return std::chrono::milliseconds(std::min<long long>(ms, options.bodyTotalMs));
}

// The budget is claimed as the body comes in, never for what was only announced: first this much, then
// doubling, so the body is held in few allocations and never in more than twice what came.
constexpr std::size_t kFirstClaim = 8u << 10;

int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

std::vector<std::string> Parts(const std::string& text, char separator, std::size_t atLeast) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() < atLeast) parts.resize(atLeast);
  return parts;
}

// Takes what the peer sent beyond its request, so the close does not reset the answer under it. Only what
// is waiting already is read, at once: a peer that keeps sending cannot hold the connection for long.
void Drain(int sock, const cTCPSERVER::sSTATE& state) {
  if (::shutdown(sock, SHUT_WR) != 0) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(state.options.drainMs);
  char buffer[16384];
  while (Waiting(sock) > 0 && Clock::now() < deadline) {
    if (::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  }
}

// The refusals counted so far as one log line, when a second has passed since the last (under the server
// lock); else empty.
std::string ReportRefusals(cTCPSERVER::sSTATE& state) {
  const auto now = Clock::now();
  if (state.refusedBusy + state.refusedPerPeer == 0 || now - state.lastRefusalLog < std::chrono::seconds(1)) {
    return {};
  }
  const std::string line = "Connections refused since the last report: " + std::to_string(state.refusedBusy) +
                           " with " + std::to_string(state.options.maxConnections) + " running, " +
                           std::to_string(state.refusedPerPeer) + " over " +
                           std::to_string(state.options.maxPerPeer) + " from one address";
  state.lastRefusalLog = now;
  state.refusedBusy = state.refusedPerPeer = 0;
  return line;
}

// The same for connections cut for a newcomer before their request was in; force: whatever the time.
std::string ReportCuts(cTCPSERVER::sSTATE& state, bool force = false) {
  const auto now = Clock::now();
  if (state.cutSinceReport == 0 || (!force && now - state.lastCutLog < std::chrono::seconds(1))) return {};
  const std::string line = "Connections cut since the last report: " + std::to_string(state.cutSinceReport) +
                           ", idle before their request was in while a newer connection needed the slot";
  state.lastCutLog = now;
  state.cutSinceReport = 0;
  return line;
}

// Whether a rejection of this address is to be logged: once an hour, so a peer that keeps knocking does
// not fill the log (under the server lock).
bool LogRejectionOf(cTCPSERVER::sSTATE& state, const std::string& address) {
  const auto now = Clock::now();
  if (state.rejectionLogged.size() >= 4096) state.rejectionLogged.clear();
  const auto [at, fresh] = state.rejectionLogged.emplace(address, now);
  if (fresh) return true;
  if (now - at->second < std::chrono::hours(1)) return false;
  at->second = now;
  return true;
}

// The request of the connection is in (answered: it is being answered) or it ended without one; true when a
// newcomer cut it. From here on no newcomer touches its socket.
bool StopReading(cTCPSERVER::sSTATE& state, int sock, const std::string& address, bool answering) {
  std::lock_guard<std::mutex> guard(state.lock);
  bool cut = false;
  for (auto at = state.reading.begin(); at != state.reading.end(); ++at) {
    if (at->sock != sock) continue;
    cut = at->cut;
    state.reading.erase(at);
    break;
  }
  if (answering && !cut) ++state.perPeer[address].answering;
  return cut;
}

// Cuts the oldest connection of the address (any address when empty) that has not sent its request yet
// (under the server lock); false when there is none. A connection is cut only once it has had
// idleBeforeCutMs to send its request, so a client that sends at once is read before, whatever the others
// do; one whose bytes wait unread has sent, and is only waiting for its worker: it stays.
bool CutOldestReading(cTCPSERVER::sSTATE& state, const std::string& address) {
  const auto now = Clock::now();
  const auto idle = std::chrono::milliseconds(state.options.idleBeforeCutMs);
  for (auto& waiting : state.reading) {
    if ((!address.empty() && waiting.address != address) || waiting.cut || now - waiting.since < idle ||
        Waiting(waiting.sock) != 0)
      continue;
    waiting.cut = true;
    ++state.perPeer[waiting.address].cut;
    ++state.cutPending;
    ::shutdown(waiting.sock, SHUT_RDWR);  // its worker's wait ends at once
    return true;
  }
  return false;
}

void ReleasePeer(cTCPSERVER::sSTATE& state, const std::string& address, bool answering, bool cut) {
  {
    std::lock_guard<std::mutex> guard(state.lock);
    const auto peer = state.perPeer.find(address);
    if (peer != state.perPeer.end()) {
      if (answering) --peer->second.answering;
      if (cut) --peer->second.cut;
      if (--peer->second.open <= 0) state.perPeer.erase(peer);
    }
    if (cut) --state.cutPending;
  }
  state.changed.notify_all();
}

void ServeConnection(cTCPSERVER::sSTATE& state, const sSESSION& session) {
  const long id = ++gLastRequestId;
  tCurrentRequestId = id;
  struct sRESET {
    ~sRESET() { tCurrentRequestId = 0; }
  } resetRequestId;
  int running;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    running = state.count;
  }
  tHoldLines = true;
  LogRequestLine(id, "Got new request from " + session.address + ", running " + std::to_string(running) +
                         " subthreads");
  bool cut = false;
  try {
    linger l{1, state.options.lingerSeconds};
    if (::setsockopt(session.sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
      LogRequestLine(id, "Socket setsockopt error " + std::to_string(errno));
    }
    // An answer is at most one frame; a peer that never reads it cannot hold the send for long.
    timeval sendLimit{5, 0};
    ::setsockopt(session.sock, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    int code = -1, bodyLength = 0, clientWait = 0;
    // Held until the answer is out: parsing and handling take a multiple of the body.
    cBODYCLAIM claim(&state.budget);
    std::string payload;
    const int ret = read_mesg(id, session.sock, code, bodyLength, payload, state.options, &claim, &clientWait);
    cut = StopReading(state, session.sock, session.address, ret == 0);
    ReleaseHeldLines(id, !cut);
    if (cut) {
      std::string line;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.cutSinceReport;
        line = ReportCuts(state);
      }
      if (!line.empty()) WriteLog(line);
    } else if (ret != 0) {
      WriteLogId(id, "read_mesg ret=" + std::to_string(ret));
    } else {
      state.dispatch(id, session.sock, code, payload, clientWait);
    }
    // The peer may have read its answer and come again already: its slot is free before the drain and close.
    ReleasePeer(state, session.address, ret == 0 && !cut, cut);
    std::string().swap(payload);
    Drain(session.sock, state);
  } catch (const std::exception& e) {
    ReleaseHeldLines(id, true);
    WriteLogId(id, e.what());
  } catch (...) {
    ReleaseHeldLines(id, true);
    WriteLogId(id, "unknown exception");
  }
  ::close(session.sock);
  std::string refusals, cuts;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    running = --state.count;
    refusals = ReportRefusals(state);  // the last of a burst, once their second is over
    cuts = ReportCuts(state);
  }
  if (!refusals.empty()) WriteLog(refusals);
  if (!cuts.empty()) WriteLog(cuts);
  state.changed.notify_all();
  if (cut) return;  // counted above: no line of its own
  WriteLogId(id, "End of request from " + session.address + ", running " + std::to_string(running) +
                     " subthreads");
}

using tSTATEPTR = std::shared_ptr<cTCPSERVER::sSTATE>;

bool StartWorker(const tSTATEPTR& state);
bool KeepOneAccepting(const tSTATEPTR& state);

// The peer's address as text: dotted IPv4 for an IPv4 peer, also one that came to the IPv6 side of the
// port as a mapped address; an IPv6 peer in IPv6 text (ipv4 false). Empty with errno when unreadable.
std::string PeerText(const sockaddr_storage& peer, socklen_t length, bool& ipv4) {
  // A fresh text for every peer: an unreadable address must never be judged as another peer's.
  char text[INET6_ADDRSTRLEN] = {};
  ipv4 = true;
  if (peer.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) ? text : "";
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    return ::inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, text, sizeof text) ? text : "";
  }
  ipv4 = false;
  return ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) ? text : "";
}

// The admission of an accepted peer: the session when it may be served (and then counted), else none
// (closed, and logged where the reason is worth it).
std::optional<sSESSION> Admit(const tSTATEPTR& statePtr, int sock, const sockaddr_storage& peer, socklen_t length) {
  cTCPSERVER::sSTATE& state = *statePtr;
  const bool known = (peer.ss_family == AF_INET && length >= sizeof(sockaddr_in)) ||
                     (peer.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6));
  if (!known) {
    WriteLog("so_len = 0, can not check security");
    ::close(sock);
    return std::nullopt;
  }
  bool ipv4 = true;
  const std::string address = PeerText(peer, length, ipv4);
  if (address.empty()) {
    WriteLog("Peer address unreadable (error " + std::to_string(errno) + "), connection refused");
    ::close(sock);
    return std::nullopt;
  }
  // The access list holds IPv4 patterns: this machine's IPv6 loopback is judged as 127.0.0.1, and any other
  // IPv6 peer matches no rule (refused, or a rule of all addresses would let in what it never named).
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
  const bool loopback6 = !ipv4 && IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  const std::string judged = ipv4 ? address : loopback6 ? std::string("127.0.0.1") : std::string();
  std::unique_lock<std::mutex> guard(state.lock);
  if (judged.empty() || !CheckIpFilter(state.options.access, judged)) {
    const bool log = LogRejectionOf(state, address);
    guard.unlock();
    ::close(sock);
    if (log) WriteLog("Remote address rejected: " + address + " (logged once an hour)");
    return std::nullopt;
  }
  if (state.closing) {
    ::close(sock);
    return std::nullopt;
  }
  // A client that waits for each answer before its next request comes again while its last connection is
  // still being answered: that one is about to free its slot, so the new one waits for it (another worker
  // accepts meanwhile). A connection that has not sent its request yet gives its slot up to the newcomer: the
  // oldest such is cut (the newcomer waits until one has had its time) and no longer counts while its worker
  // closes it.
  auto full = [&] {
    const auto at = state.perPeer.find(address);
    return at != state.perPeer.end() && at->second.open - at->second.cut >= state.options.maxPerPeer;
  };
  auto answering = [&] {
    const auto at = state.perPeer.find(address);
    return at != state.perPeer.end() && at->second.answering > 0;
  };
  auto reading = [&] {
    return std::any_of(state.reading.begin(), state.reading.end(),
                       [&](const cTCPSERVER::sSTATE::sREADING& r) { return r.address == address && !r.cut; });
  };
  // With every connection taken, the oldest idle one of any address gives its slot up too: allowed hosts that
  // hold all connections between them without sending cannot keep out another address's clients (this
  // machine's included).
  auto busy = [&] { return state.count - state.cutPending >= state.options.maxConnections; };
  auto cutForNewcomer = [&] {
    if ((full() || busy()) && CutOldestReading(state, address)) return true;
    return busy() && !full() && CutOldestReading(state, std::string());
  };
  if ((full() || busy()) && !cutForNewcomer() && (busy() || answering() || reading())) {
    guard.unlock();
    if (!KeepOneAccepting(statePtr)) WriteLog("Could not start a connection thread for the next connections");
    guard.lock();
    const auto until = Clock::now() + std::chrono::milliseconds(state.options.peerWaitMs);
    while (!state.closing && (full() || busy()) && Clock::now() < until && !cutForNewcomer()) {
      state.changed.wait_for(guard, std::chrono::milliseconds(std::max(1, state.options.idleBeforeCutMs / 2)));
    }
    if (state.closing) {
      guard.unlock();
      ::close(sock);
      return std::nullopt;
    }
  }
  const bool refusedBusy = busy();
  if (refusedBusy || full()) {
    ++(refusedBusy ? state.refusedBusy : state.refusedPerPeer);
    const std::string line = ReportRefusals(state);
    guard.unlock();
    ::close(sock);
    if (!line.empty()) WriteLog(line);
    return std::nullopt;
  }
  // Counted before it is served, so FinishTCP never sees 0 while a connection starts.
  ++state.count;
  ++state.perPeer[address].open;
  state.reading.push_back({sock, address, Clock::now()});
  return sSESSION{sock, address};
}

// Makes sure that some worker accepts while this one serves; false when none does and none could start.
bool KeepOneAccepting(const tSTATEPTR& state) {
  std::unique_lock<std::mutex> guard(state->lock);
  if (state->accepting + state->starting > 0 || state->stopAccepting) return true;
  if (state->workers > state->options.maxConnections) return true;  // all others serve: one will be back
  ++state->workers;
  ++state->starting;
  guard.unlock();
  if (StartWorker(state)) return true;
  guard.lock();
  --state->workers;
  --state->starting;
  return false;
}

// Accepts and serves connections one after another (see sSTATE) until the listening socket is shut down,
// or it has had nothing to accept for a while and another worker accepts.
void WorkerLoop(const tSTATEPTR& state) {
  cTCPSERVER::sSTATE& s = *state;
  std::unique_lock<std::mutex> guard(s.lock);
  --s.starting;
  while (!s.stopAccepting) {
    ++s.accepting;
    // The wake first, then each listening socket.
    std::vector<pollfd> waits{{s.wakeFd, POLLIN, 0}};
    for (const int listenSock : s.listenSocks) waits.push_back({listenSock, POLLIN, 0});
    guard.unlock();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int sock = -1, error = 0;
    bool idle = false;
    const int ready = ::poll(waits.data(), waits.size(), s.options.workerIdleMs);
    if (ready == 0) {
      idle = true;
    } else if (ready < 0) {
      error = errno;
    } else if (waits[0].revents != 0) {
      error = ESHUTDOWN;  // the server closes
    } else {
      error = EAGAIN;
      for (std::size_t i = 1; i < waits.size() && sock < 0; ++i) {
        if (waits[i].revents == 0) continue;
        // Non-blocking: another worker may have taken the connection first.
        sock = ::accept4(waits[i].fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        error = sock < 0 ? errno : 0;
      }
    }
    guard.lock();
    --s.accepting;
    s.changed.notify_all();  // FinishTCP waits for the accepting workers to leave
    if (idle) {
      if (s.accepting + s.starting > 0) break;  // idle, and another worker accepts
      continue;
    }
    if (sock < 0) {
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        guard.unlock();
        WriteLog("accept() error " + std::to_string(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        guard.lock();
        continue;
      }
      break;  // the server closes
    }
    guard.unlock();
    const std::optional<sSESSION> session = Admit(state, sock, peer, length);
    if (session) {
      if (!KeepOneAccepting(state)) WriteLog("Could not start a connection thread for the next connections");
      ServeConnection(s, *session);
    }
    guard.lock();
  }
  --s.workers;
  guard.unlock();
  s.changed.notify_all();
}

void* WorkerThread(void* arg) {
  const std::unique_ptr<tSTATEPTR> state(static_cast<tSTATEPTR*>(arg));
  WorkerLoop(*state);
  return nullptr;
}

// A detached worker thread; false when the system refused one.
bool StartWorker(const tSTATEPTR& state) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const std::size_t stack = platform::EffectiveStackSize(state->options.stackSize);
  if (stack != 0) pthread_attr_setstacksize(&attr, stack);
  auto arg = std::make_unique<tSTATEPTR>(state);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, WorkerThread, arg.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return false;
  arg.release();
  return true;
}

}  // namespace

bool MatchIpPattern(const cTCPSECURITY& entry, const unsigned char octets[4]) {
  const std::vector<std::string> parts = Parts(entry.Pattern, '.', 4);
  for (int i = 0; i < 4; ++i) {
    if (parts[i].empty()) return false;
    bool matched = false;
    for (const std::string& item : Parts(parts[i], ',', 1)) {
      const std::vector<std::string> bounds = Parts(item, '-', 2);
      const int lo = ToInt(bounds[0]);
      int hi = ToInt(bounds[1]);
      if (hi == 0) hi = lo;
      if (lo <= octets[i] && octets[i] <= hi) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool CheckIpFilter(const cTCPSECVECTOR& access, const std::string& address) {
  if (access.empty()) return address == "127.0.0.1";
  const std::vector<std::string> parts = Parts(address, '.', 4);
  unsigned char octets[4];
  for (int i = 0; i < 4; ++i) octets[i] = static_cast<unsigned char>(ToInt(parts[i]));
  bool admit = true;
  for (const cTCPSECURITY& entry : access) {
    if (!entry.Allowed) continue;
    admit = false;
    if (MatchIpPattern(entry, octets)) {
      admit = true;
      break;
    }
  }
  for (const cTCPSECURITY& entry : access) {
    if (entry.Allowed || !MatchIpPattern(entry, octets)) continue;
    admit = false;
    break;
  }
  return admit;
}

int read_mesg(long requestId, int sock, int& code, int& bodyLength, std::string& payload,
              const sTCPOPTIONS& options, cBODYCLAIM* claim, int* clientWait) {
  code = -1;
  bodyLength = 0;
  if (clientWait) *clientWait = 0;
  char header[spooler::kHeaderSize];
  std::size_t in = 0;
  bool http = false;
  const auto waitStart = Clock::now();
  const bool arrived = WaitReadable(sock, options.headerWaitMs);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitStart).count();
  if (waited > 0) LogRequestLine(requestId, "tt=" + std::to_string(waited));
  while (arrived && in < sizeof header) {
    const int waiting = Waiting(sock);
    if (waiting < 0) {
      LogRequestLine(requestId, "ioctlsocket failed");
      break;
    }
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(waiting), sizeof header - in);
    if (want == 0) break;
    const ssize_t n = ::recv(sock, header + in, want, 0);
    if (n < 0) {
      LogRequestLine(requestId, "recv error " + std::to_string(errno));
      break;
    }
    in += static_cast<std::size_t>(n);
    if (in >= 4 && std::memcmp(header, "GET ", 4) == 0) {
      http = true;
      break;
    }
  }
  if (http) {
    payload.assign(header, in);
    std::string firstLine = payload.substr(0, payload.find('\n'));
    LogRequestLine(requestId, "HTTP model: " + LogSafe(Trim(firstLine), kLoggedValueChars));
    if (in == sizeof header) {
      char piece[64];
      while (payload.size() < kMaxHttpRequest && Waiting(sock) > 0) {
        const ssize_t n = ::recv(sock, piece, sizeof piece, 0);
        if (n <= 0) break;
        payload.append(piece, static_cast<std::size_t>(n));
        if (n < static_cast<ssize_t>(sizeof piece)) break;
      }
    }
    code = spooler::kCodeHttpGet;
  } else if (in == sizeof header) {
    const spooler::sDECODEDHEADER decoded =
        spooler::DecodeRequestHeader(reinterpret_cast<const unsigned char*>(header));
    code = decoded.type;
    bodyLength = decoded.length;
    if (clientWait) *clientWait = std::max<std::int32_t>(decoded.timeout, 0);
    if (bodyLength > 0) {
      const auto wanted = static_cast<std::size_t>(bodyLength);
      if (wanted > options.maxBody) {
        LogRequestLine(requestId, "Body of " + std::to_string(bodyLength) + " bytes refused (more than " +
                                  std::to_string(options.maxBody) + ")");
        return 8;
      }
      const bool small = wanted <= kSmallBody;
      const auto started = Clock::now();
      std::size_t claimed = 0;
      char piece[8192];
      while (payload.size() < wanted) {
        const auto deadline = started + BodyTimeLimit(payload.size(), options);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int wait = static_cast<int>(std::max<long long>(0, std::min<long long>(left, options.bodyIdleMs)));
        if (left <= 0 || !WaitReadable(sock, wait)) {
          LogRequestLine(requestId, "Body incomplete: " + std::to_string(payload.size()) + " of " +
                                    std::to_string(bodyLength) + " bytes came in time");
          return 8;
        }
        const ssize_t n = ::recv(sock, piece, std::min(sizeof piece, wanted - payload.size()), 0);
        if (n <= 0) break;  // the peer closed: what came is the body
        const std::size_t after = payload.size() + static_cast<std::size_t>(n);
        if (after > claimed) {
          const std::size_t step =
              std::min(std::max({kFirstClaim, claimed, after - claimed}), wanted - claimed);
          if (claim && !claim->Take(step, small)) {
            LogRequestLine(requestId, "Body of " + std::to_string(bodyLength) +
                                      " bytes refused: the bodies being handled hold the memory allowed");
            return 8;
          }
          claimed += step;
          payload.reserve(claimed);
        }
        payload.append(piece, static_cast<std::size_t>(n));
      }
    }
  } else {
    LogRequestLine(requestId, "Got " + std::to_string(in) + " bytes as header");
    code = spooler::kCodeShort;
  }
  switch (code) {
    case spooler::kTypeTest:
    case spooler::kTypeSubmit:
    case spooler::kTypeState:
    case spooler::kCodeHttpGet:
    case spooler::kCodeShort:
      return 0;
    default:
      return 7;
  }
}

bool cBODYBUDGET::Take(std::size_t bytes, bool small, bool& fromReserve) {
  std::lock_guard<std::mutex> guard(lock_);
  fromReserve = false;
  if (bytes <= limit_ - inUse_) {
    inUse_ += bytes;
    return true;
  }
  if (!small || bytes > reserve_ - reserveInUse_) return false;
  reserveInUse_ += bytes;
  fromReserve = true;
  return true;
}

void cBODYBUDGET::Give(std::size_t bytes, bool fromReserve) {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t& held = fromReserve ? reserveInUse_ : inUse_;
  held -= std::min(bytes, held);
}

cTCPSERVER::cTCPSERVER(tTCPDISPATCH dispatch, sTCPOPTIONS options)
    : state_(std::make_shared<sSTATE>(std::move(dispatch), std::move(options))) {}

cTCPSERVER::~cTCPSERVER() {
  if (!listenSocks_.empty() || getNsubThreads() > 0) FinishTCP();
}

int cTCPSERVER::getNsubThreads() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->count;
}

int cTCPSERVER::WorkerCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->workers;
}

bool cTCPSERVER::InitTCP(int port, std::vector<int> listenFds) {
  WriteLog("Opening TCP...");
  std::vector<int> socks = std::move(listenFds);
  // A port held by another program (one that took it first, to stand in for us) is tried a few times, in
  // case it is one of ours that is still ending; then the processor must not run on without it.
  for (int attempt = 1; socks.empty(); ++attempt) {
    const int sock = platform::ListenOnPort(port, state_->options.backlog);
    if (sock >= 0) {
      socks.push_back(sock);
      break;
    }
    const int error = errno;
    WriteLog("bind() error " + std::to_string(error));
    if (error != EADDRINUSE || attempt >= state_->options.bindTries) {
      WriteLog("Port " + std::to_string(port) + " cannot be had" +
               (error == EADDRINUSE ? ": another program holds it" : std::string()) +
               "; the processor does not run without its port");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(state_->options.bindRetryMs));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    WriteLog("eventfd() error " + std::to_string(errno));
    for (const int sock : socks) ::close(sock);
    return false;
  }
  // The workers wait in poll and take a connection without blocking: one that lost it to another goes back
  // to waiting, where the close wakes it.
  for (const int sock : socks) ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  boundPort_ = platform::SocketPort(socks.front());
  listenSocks_ = socks;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->listenSocks = socks;
    state_->wakeFd = wake;
    state_->closing = false;
    state_->stopAccepting = false;
    ++state_->workers;
    ++state_->starting;
  }
  if (!StartWorker(state_)) {
    WriteLog("Could not start a connection thread");
    std::lock_guard<std::mutex> guard(state_->lock);
    --state_->workers;
    --state_->starting;
  }
  return true;
}

void cTCPSERVER::FinishTCP() {
  WriteLog("Closing TCP...");
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closing = true;
  }
  state_->changed.notify_all();  // connections waiting for a slot of their address give up
  const auto deadline = Clock::now() + std::chrono::milliseconds(state_->options.closeWaitMs);
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->stopAccepting = true;
  if (!listenSocks_.empty()) {
    const std::uint64_t one = 1;
    if (::write(state_->wakeFd, &one, sizeof one) < 0) WriteLog("eventfd write error " + std::to_string(errno));
    // Closed once no worker waits on them, so their numbers cannot be taken by other files meanwhile.
    state_->changed.wait_until(guard, deadline, [this] { return state_->accepting == 0; });
    if (state_->accepting == 0) {
      for (const int sock : listenSocks_) ::close(sock);
      ::close(state_->wakeFd);
    }
    state_->listenSocks.clear();
    state_->wakeFd = -1;
    listenSocks_.clear();
  }
  while (state_->count > 0) {
    if (Clock::now() >= deadline) {
      WriteLog("Closing with " + std::to_string(state_->count) + " threads still running");
      break;
    }
    const int count = state_->count;
    guard.unlock();
    WriteLog("Closing, still running " + std::to_string(count) + " threads");
    guard.lock();
    state_->changed.wait_until(guard, std::min(deadline, Clock::now() + std::chrono::milliseconds(500)));
  }
  const std::string cuts = ReportCuts(*state_, true);
  guard.unlock();
  if (!cuts.empty()) WriteLog(cuts);
  // Connections still lent to a late request are closed when it returns them.
  RecordDbPool().Clear();
}

namespace {

std::mutex gServerLock;
std::unique_ptr<cTCPSERVER> gServer;
std::vector<int> gGivenListeners;  // the service's listening sockets, kept for every start on their port

sTCPOPTIONS SettingsOptions() {
  sTCPOPTIONS options;
  options.access = MyGlobal.TcpSecurity;
  options.stackSize = static_cast<std::size_t>(std::max(MyGlobal.THeapSize, 0));
  options.drainMs = MyGlobal.SocketWaitTime;
  if (MyGlobal.TcpMaxBody > 0) {
    options.maxBody = static_cast<std::size_t>(MyGlobal.TcpMaxBody);
    options.bodyBudget = std::max(options.bodyBudget, 2 * options.maxBody);
  }
  return options;
}

}  // namespace

long CurrentRequestId() { return tCurrentRequestId; }

void SetGivenListeners(std::vector<int> fds) {
  std::lock_guard<std::mutex> guard(gServerLock);
  gGivenListeners = std::move(fds);
}

bool InitTCP(int port) {
  std::lock_guard<std::mutex> guard(gServerLock);
  if (gServer) gServer->FinishTCP();
  gServer = std::make_unique<cTCPSERVER>(DispatchRequest, SettingsOptions());
  std::vector<int> listenFds;
  if (!gGivenListeners.empty()) {
    const int held = platform::SocketPort(gGivenListeners.front());
    if (held == port) {
      for (const int given : gGivenListeners) {
        const int fd = ::fcntl(given, F_DUPFD_CLOEXEC, 3);
        if (fd >= 0) {
          listenFds.push_back(fd);
          continue;
        }
        WriteLog("The service's socket of the port " + std::to_string(port) + " cannot be used (error " +
                 std::to_string(errno) + "); binding the port");
        for (const int taken : listenFds) ::close(taken);
        listenFds.clear();
        break;
      }
      if (!listenFds.empty()) {
        WriteLog("Serving the port " + std::to_string(port) + " that the service holds between processor runs" +
                 (listenFds.size() > 1 ? " (" + std::to_string(listenFds.size()) + " sockets)" : std::string()));
      }
    } else {
      WriteLog("The service holds the port " + std::to_string(held) + " but the settings name " +
               std::to_string(port) + ": binding " + std::to_string(port) +
               " (quillon /install again makes the service hold it)");
    }
  }
  return gServer->InitTCP(port, std::move(listenFds));
}

void FinishTCP() {
  std::lock_guard<std::mutex> guard(gServerLock);
  // Nothing to close (the cycle stops the server before its first start): no line that would read
  // as a server closing before it ever opened.
  if (!gServer) return;
  gServer->FinishTCP();
  gServer.reset();
}

int getNsubThreads() {
  std::lock_guard<std::mutex> guard(gServerLock);
  return gServer ? gServer->getNsubThreads() : 0;
}

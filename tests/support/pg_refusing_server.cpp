/*
 * Plays just enough of the PostgreSQL start-up exchange to turn a client away. The constructor
 * binds a listening socket and starts a thread that serves connections one at a time: encryption
 * requests are declined, then a start-up message is counted and answered with one error built from
 * the stored texts. The destructor sets a flag the thread checks between connections, then joins
 * it.
 */
#include "tests/support/pg_refusing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t kSslRequest = 80877103;
constexpr std::uint32_t kGssRequest = 80877104;

// TCP may deliver a message in pieces, so this loops until size bytes are in; the five seconds
// start again with each piece.
bool ReadExactly(int sock, void* into, std::size_t size) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    pollfd fd{sock, POLLIN, 0};
    if (::poll(&fd, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(sock, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SendAll(int sock, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // Without MSG_NOSIGNAL a client that has already gone would end the test program by SIGPIPE.
    const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void AppendInt32(std::string& out, std::uint32_t value) {
  const std::uint32_t be = htonl(value);
  out.append(reinterpret_cast<const char*>(&be), 4);
}

}  // namespace

cREFUSINGPGSERVER::cREFUSINGPGSERVER(std::string message, std::string state)
    : message_(std::move(message)), state_(std::move(state)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the system picks a free one and getsockname tells which.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

cREFUSINGPGSERVER::~cREFUSINGPGSERVER() {
  stop_ = true;
  // Joined before the close, as the thread still polls listener_.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string cREFUSINGPGSERVER::ConnectionString() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=quenbrook dbname=records sslmode=prefer";
}

void cREFUSINGPGSERVER::Serve() {
  while (!stop_) {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    const int sock = ::accept(listener_, nullptr, nullptr);
    if (sock < 0) continue;
    Answer(sock);
    ::close(sock);
  }
}

void cREFUSINGPGSERVER::Answer(int sock) {
  for (;;) {
    std::uint32_t length = 0, code = 0;
    if (!ReadExactly(sock, &length, 4) || !ReadExactly(sock, &code, 4)) return;
    length = ntohl(length);
    code = ntohl(code);
    if (length == 8 && (code == kSslRequest || code == kGssRequest)) {
      SendAll(sock, "N");  // neither encryption: the client goes on in the clear
      continue;
    }
    // The length counts itself and the code, 8 bytes already read; a smaller one would wrap in the
    // subtraction below.
    if (length < 8 || length > 10000) return;
    std::string rest(length - 8, '\0');
    if (!ReadExactly(sock, rest.data(), rest.size())) return;
    ++startUps_;
    std::string fields;
    for (const auto& [type, value] : {std::pair<char, std::string>{'S', "FATAL"}, {'V', "FATAL"}, {'C', state_},
                                      {'M', message_}}) {
      fields += type;
      fields += value;
      fields += '\0';
    }
    fields += '\0';
    std::string reply = "E";
    // The length counts its own four bytes but not the "E": a five-character state and the message
    // "no" make 7+7+7+4+1 = 26 bytes of fields, so 30.
    AppendInt32(reply, static_cast<std::uint32_t>(fields.size() + 4));
    SendAll(sock, reply + fields);
    return;
  }
}

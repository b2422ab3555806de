#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

int ConnectLoopback(int port, const char* from) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(sock);
      return -2;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

std::string ReadUntilClosed(int sock, int limitMs) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string LoopbackExchange(int port, const std::string& bytes, const char* from) {
  const int sock = ConnectLoopback(port, from);
  if (sock == -2) return "<no bind>";
  if (sock < 0) return "<no connection>";
  ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got = ReadUntilClosed(sock);
  ::close(sock);
  return got;
}

std::string Loopback6Exchange(int port, const std::string& bytes) {
  const int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<std::uint16_t>(port));
  a.sin6_addr = in6addr_loopback;
  if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (sock >= 0) ::close(sock);
    return "<no connection>";
  }
  ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got = ReadUntilClosed(sock);
  ::close(sock);
  return got;
}

namespace {

size_t Collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

}  // namespace

sHTTPREPLY CurlGet(const std::string& url, const std::vector<std::string>& headers) {
  sHTTPREPLY reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.head);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  reply.ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  return reply;
}

std::string UrlEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

namespace {

// Whether nothing listens on (or holds) the port on 127.0.0.1 now.
bool PortFree(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(sock);
  return free;
}

// Holds the port for this process until it ends: an abstract Unix socket named after it, which no other
// test process can bind meanwhile and which the kernel lets go of with the process (nothing is left on the
// machine). False when another process holds it.
bool ReservePort(int port) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "quenbrook-test-port-" + std::to_string(port);
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: the abstract namespace
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(sock, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    ::close(sock);
    return false;
  }
  return true;  // the socket stays open for the process's life
}

}  // namespace

int FreeLoopbackPort() {
  // Below the kernel's range of ephemeral ports (32768 and up), which the connections of every test on
  // the machine draw from: a port taken from that range could become the local end of another test's
  // connection before its server binds it. Tests running side by side hand out different ports.
  constexpr int kFirst = 20200, kLast = 32700;
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  const int start = std::uniform_int_distribution<int>(kFirst, kLast)(random);
  for (int i = 0; i <= kLast - kFirst; ++i) {
    const int port = kFirst + (start - kFirst + i) % (kLast - kFirst + 1);
    if (!PortFree(port) || !ReservePort(port)) continue;
    // Bound between the look and the reservation: leave it held, take another.
    if (PortFree(port)) return port;
  }
  return 0;
}

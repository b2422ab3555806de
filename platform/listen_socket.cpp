#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A number from the environment; -1 when missing or not a plain decimal number.
long EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return -1;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && n >= 0 ? n : -1;
}

bool IsListeningTcp(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0) return false;
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) return false;
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0) return false;
  return value == AF_INET || value == AF_INET6;
}

}  // namespace

int TakeGivenListener(std::string* note) {
  int given = -1;
  const long systemdPid = EnvNumber("LISTEN_PID");
  const long systemdCount = EnvNumber("LISTEN_FDS");
  const long handed = EnvNumber(kListenFdVariable);
  if (systemdPid == static_cast<long>(::getpid()) && systemdCount >= 1) {
    given = 3;
  } else if (handed >= 3) {
    given = static_cast<int>(handed);
  }
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", kListenFdVariable}) ::unsetenv(name);
  if (given < 0) return -1;
  if (!IsListeningTcp(given)) {
    if (note) *note = "descriptor " + std::to_string(given) + " was given as the listening socket, but it is none";
    return -1;
  }
  // Above the descriptors a child gets, and never inherited by the programs this one starts.
  const int kept = ::fcntl(given, F_DUPFD_CLOEXEC, 10);
  if (kept < 0) {
    ::fcntl(given, F_SETFD, FD_CLOEXEC);
    return given;
  }
  ::close(given);
  return kept;
}

int SocketPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

namespace {

int BindAndListen(int family, int port, int backlog) {
  const int sock = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int yes = 1, no = 0;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  bool ready = true;
  if (family == AF_INET6) {
    // Both families on one socket, whatever the system's default: an IPv6-only socket would leave the
    // IPv4 side free for another account, and an IPv4 one the IPv6 side.
    ready = ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *in;
  }
  if (!ready || ::bind(sock, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(sock, backlog) != 0) {
    const int error = errno;
    ::close(sock);
    errno = error;
    return -1;
  }
  return sock;
}

}  // namespace

int ListenOnPort(int port, int backlog) {
  const int sock = BindAndListen(AF_INET6, port, backlog);
  // A kernel without IPv6 has no IPv6 side that anyone could take.
  if (sock < 0 && errno == EAFNOSUPPORT) return BindAndListen(AF_INET, port, backlog);
  return sock;
}

bool ServesBothFamilies(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET6) {
    int only = 1;
    length = sizeof only;
    return ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &length) == 0 && only == 0;
  }
  if (address.ss_family != AF_INET) return false;
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) ::close(probe);
  return probe < 0 && errno == EAFNOSUPPORT;
}

}  // namespace platform

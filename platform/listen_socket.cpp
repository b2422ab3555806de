/*
 * Takes over listening sockets named in the environment, opens new ones, and tells whether a port
 * is served for both IPv4 and IPv6. TakeGivenListeners turns the variables into checked
 * descriptors of one port. ServeBothFamilies judges such a set as a whole, and ListenOnOtherSide
 * opens the half that a single socket leaves uncovered. New sockets come from BindAndListen, whose
 * errno the callers rely on.
 */
#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// A number from the environment; -1 when missing or not a plain decimal number.
long EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return -1;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // "12" gives 12, while "12x", "-4" and a number too large for long give -1. errno is cleared
  // first because strtol sets it on overflow but does not reset it.
  return errno == 0 && *end == '\0' && n >= 0 ? n : -1;
}

// The first query already fails for a number that is closed or no socket. The domain is checked as
// well because a Unix stream socket can listen too. The length is set anew before each query,
// since getsockopt writes to it.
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

std::vector<int> TakeGivenListeners(std::string* note) {
  std::vector<int> given;
  const long systemdPid = EnvNumber("LISTEN_PID");
  const long systemdCount = EnvNumber("LISTEN_FDS");
  // The process id must match because the variables may have been inherited from a parent they
  // were meant for. A missing variable reads as -1 and matches no process.
  if (systemdPid == static_cast<long>(::getpid()) && systemdCount >= 1) {
    // With LISTEN_FDS at 5, only descriptors 3 and 4 are considered.
    for (long fd = 3; fd < 3 + systemdCount && fd < 3 + kMaxGivenListeners; ++fd) given.push_back(static_cast<int>(fd));
  } else if (const char* handed = std::getenv(kListenFdVariable); handed != nullptr) {
    // "3" or "3,4": plain decimal numbers above the standard descriptors.
    const std::string list = handed;
    // For "3,4" the first pass takes "3" and moves to position 2, the second takes "4" and moves
    // to 4, past the size of 3, which ends the loop.
    for (std::size_t at = 0; at <= list.size() && static_cast<int>(given.size()) < kMaxGivenListeners;) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const std::string item = list.substr(at, comma - at);
      char* end = nullptr;
      errno = 0;
      const long fd = item.empty() ? -1 : std::strtol(item.c_str(), &end, 10);
      // An empty item leaves end null and is dropped, as is one with trailing text, so "3,,x"
      // gives only 3.
      if (errno == 0 && end != nullptr && *end == '\0' && fd >= 3 && fd < 1024) given.push_back(static_cast<int>(fd));
      at = comma + 1;
    }
  }
  // A second call therefore finds nothing. Since unsetenv must not run while another thread reads
  // the environment, call this before other threads start.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", kListenFdVariable}) ::unsetenv(name);
  std::vector<int> taken;
  for (const int fd : given) {
    if (!IsListeningTcp(fd)) {
      if (note) *note = "descriptor " + std::to_string(fd) + " was given as a listening socket, but it is none";
      continue;
    }
    // The first socket accepted sets the port for the rest. note keeps only the last refusal.
    if (!taken.empty() && SocketPort(fd) != SocketPort(taken.front())) {
      if (note) *note = "descriptor " + std::to_string(fd) + " was given as a listening socket of another port";
      continue;
    }
    // Above the descriptors a child gets, and never inherited by the programs this one starts.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    // Without a duplicate the original number is kept, and just marked close-on-exec.
    if (kept < 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      taken.push_back(fd);
      continue;
    }
    ::close(fd);
    // The duplicate refers to the same socket, so closing the original does not stop the
    // listening. Given "3,3", the second 3 is closed by now and is refused.
    taken.push_back(kept);
  }
  return taken;
}

int SocketPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  // Ports are stored in network byte order: 8080 is the bytes 1F 90, which ntohs turns into the
  // host's number.
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

namespace {

// A listening socket on the family's any-address; an IPv6 one takes IPv4 peers too unless v6only.
int BindAndListen(int family, int port, int backlog, bool v6only = false) {
  const int sock = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int yes = 1, only = v6only ? 1 : 0;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  bool ready = true;
  if (family == AF_INET6) {
    // Set whatever the system's default: an IPv6-only socket alone would leave the IPv4 side free for
    // another account, and an IPv4 one the IPv6 side.
    ready = ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    // The port must lie in 0 to 65535, as the cast keeps the low 16 bits; 0 lets the kernel choose
    // one.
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
    // close may change errno, and ListenOnPort decides on its fallback by this value.
    const int error = errno;
    ::close(sock);
    errno = error;
    return -1;
  }
  return sock;
}

}  // namespace

int ListenOnPort(int port, int backlog) {
  // Only a missing IPv6 leads to the IPv4 fallback; a port in use is reported, not half served.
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
  // When the probe failed, close was not called, so errno is still the one from socket.
  return probe < 0 && errno == EAFNOSUPPORT;
}

bool ServeBothFamilies(const std::vector<int>& fds) {
  bool four = false, six = false;
  for (const int fd : fds) {
    if (ServesBothFamilies(fd)) return true;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.ss_family == AF_INET) {
      four = four || reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY);
    } else if (address.ss_family == AF_INET6) {
      six = six || IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    }
  }
  return four && six;
}

int ListenOnOtherSide(int fd, int backlog) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  const bool anyFour =
      address.ss_family == AF_INET && reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY);
  const bool anySix =
      address.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
  if (ServesBothFamilies(fd) || (!anyFour && !anySix)) {
    // The calls above may have succeeded and left no errno that explains the refusal, so it is set
    // here.
    errno = EINVAL;
    return -1;
  }
  // The IPv6 socket must be IPv6-only here, or its bind would clash with the IPv4 socket already
  // holding the port.
  return anyFour ? BindAndListen(AF_INET6, SocketPort(fd), backlog, true) : BindAndListen(AF_INET, SocketPort(fd), backlog);
}

std::string FamilyName(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  // Anything but AF_INET reads as IPv6, so pass only sockets of these two families.
  return address.ss_family == AF_INET ? "IPv4" : "IPv6";
}

}  // namespace platform

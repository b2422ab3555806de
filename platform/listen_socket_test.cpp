#include "platform/listen_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tests/support/children.h"
#include "tests/support/loopback.h"

namespace {

// A listening socket bound to the port on one family's any-address, as another program would bind it; -1
// with errno.
int BindOneSide(int family, int port, bool v6only) {
  const int sock = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int yes = 1, only = v6only ? 1 : 0;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (family == AF_INET6) ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  const auto net = htons(static_cast<std::uint16_t>(port));
  sockaddr_in6 six{AF_INET6, net, 0, in6addr_any, 0};
  sockaddr_in four{AF_INET, net, {htonl(INADDR_ANY)}, {}};
  const bool bound = family == AF_INET6 ? ::bind(sock, reinterpret_cast<sockaddr*>(&six), sizeof six) == 0
                                        : ::bind(sock, reinterpret_cast<sockaddr*>(&four), sizeof four) == 0;
  if (bound && ::listen(sock, 4) == 0) return sock;
  const int error = errno;
  ::close(sock);
  errno = error;
  return -1;
}

int ConnectIpv6Loopback(int port) {
  const int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return sock;
  if (sock >= 0) ::close(sock);
  return -1;
}

// Accepts one waiting connection within the time and closes it; false when none came.
bool AcceptsOne(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  ::close(peer);
  return true;
}

// The processor's own bind holds its port on both families: neither an IPv6-only nor an IPv4 socket of
// another program gets either side, and clients of both families reach the one socket.
TEST(ListenSocket, ThePortIsHeldOnBothFamilies) {
  const int listener = platform::ListenOnPort(0, 8);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  const int port = platform::SocketPort(listener);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(platform::ServesBothFamilies(listener));

  EXPECT_EQ(TakeIpv6Side(port), EADDRINUSE) << "another account took the IPv6 side";
  for (const auto& [family, only] : {std::pair{AF_INET6, true}, std::pair{AF_INET6, false}, std::pair{AF_INET, false}}) {
    const int other = BindOneSide(family, port, only);
    EXPECT_LT(other, 0) << "family " << family << (only ? ", IPv6 only" : "");
    if (other >= 0) ::close(other);
  }

  // A client over IPv6 and one over IPv4 are both this socket's.
  for (const int client : {ConnectIpv6Loopback(port), ConnectLoopback(port)}) {
    EXPECT_GE(client, 0);
    EXPECT_TRUE(AcceptsOne(listener));
    if (client >= 0) ::close(client);
  }
  ::close(listener);
}

// A socket that a unit written for IPv4 alone hands over leaves the IPv6 side free: that is told apart.
TEST(ListenSocket, AnIpv4OnlySocketIsToldApart) {
  const int four = BindOneSide(AF_INET, 0, false);
  ASSERT_GE(four, 0) << std::strerror(errno);
  EXPECT_FALSE(platform::ServesBothFamilies(four));
  const int port = platform::SocketPort(four);
  const int six = BindOneSide(AF_INET6, port, true);
  EXPECT_GE(six, 0) << "the IPv6 side of an IPv4 socket's port is free: " << std::strerror(errno);
  if (six >= 0) {
    EXPECT_FALSE(platform::ServesBothFamilies(six));
    ::close(six);
  }
  ::close(four);
}

// The other side of such a socket's port is held beside it (as the service does for a socket an earlier
// unit hands over): together they serve both families, nobody else gets either side, and a client of each
// family reaches one of the two. A socket bound to one address is not given a side: the rest of its
// family is not its port's to take.
TEST(ListenSocket, TheOtherSideOfAOneFamilySocketIsHeldBesideIt) {
  for (const auto& [family, only] : {std::pair{AF_INET, false}, std::pair{AF_INET6, true}}) {
    SCOPED_TRACE(family == AF_INET ? "an IPv4 socket" : "an IPv6-only socket");
    const int given = BindOneSide(family, 0, only);
    ASSERT_GE(given, 0) << std::strerror(errno);
    const int port = platform::SocketPort(given);
    EXPECT_FALSE(platform::ServeBothFamilies({given}));
    const int other = platform::ListenOnOtherSide(given, 8);
    ASSERT_GE(other, 0) << std::strerror(errno);
    EXPECT_EQ(platform::SocketPort(other), port);
    EXPECT_EQ(platform::FamilyName(other), family == AF_INET ? "IPv6" : "IPv4");
    EXPECT_TRUE(platform::ServeBothFamilies({given, other}));
    EXPECT_EQ(TakeIpv6Side(port), EADDRINUSE) << "another account took the IPv6 side";
    const int squatter = BindOneSide(AF_INET, port, false);
    EXPECT_LT(squatter, 0) << "another program took the IPv4 side";
    if (squatter >= 0) ::close(squatter);
    const int six = ConnectIpv6Loopback(port), four = ConnectLoopback(port);
    EXPECT_TRUE(AcceptsOne(family == AF_INET ? other : given)) << "the client over IPv6";
    EXPECT_TRUE(AcceptsOne(family == AF_INET ? given : other)) << "the client over IPv4";
    for (const int fd : {six, four, other, given})
      if (fd >= 0) ::close(fd);
  }
  // Bound to one address, the socket leaves its family's other addresses alone.
  const int local = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
  ASSERT_EQ(::bind(local, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(::listen(local, 1), 0);
  EXPECT_EQ(platform::ListenOnOtherSide(local, 8), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(local);
}

}  // namespace

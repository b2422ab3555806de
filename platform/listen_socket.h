#pragma once
// A TCP port held across the runs of the program that serves it: the service manager (systemd's socket
// activation) or the service that starts the processor binds and listens, and hands the listening socket to
// each processor it starts, so the port is never free between a stop and the next start.
#include <string>
#include <vector>

namespace platform {

// The variable that names the descriptors of the listening sockets handed to a child (the service to the
// processor): "3", or "3,4" for a port held by two sockets; systemd's own are LISTEN_PID and LISTEN_FDS,
// descriptor 3 on.
inline constexpr const char* kListenFdVariable = "QUENBROOK_LISTEN_FD";
// At most this many listening sockets are taken over (one port: both families, or each family on its own).
inline constexpr int kMaxGivenListeners = 2;

// The listening TCP sockets this process was given: by systemd (LISTEN_PID this process, LISTEN_FDS at
// least 1: descriptors 3 on) or by the service that started it (QUENBROOK_LISTEN_FD). The variables are
// removed so that no child takes them for its own, and the descriptors are kept close-on-exec above the
// standard ones. Empty when none was given; a given descriptor that is no listening TCP socket is not
// taken (note says so), nor one bound to another port than the first.
std::vector<int> TakeGivenListeners(std::string* note = nullptr);
// The local port a socket is bound to; 0 when it cannot be read.
int SocketPort(int fd);
// A new listening socket on the port for every IPv6 and IPv4 address at once (IPv4 peers come as mapped
// IPv6 addresses), or for every IPv4 address where the kernel has no IPv6; close-on-exec. -1 with errno,
// EADDRINUSE when another socket holds either side of the port.
int ListenOnPort(int port, int backlog);
// Whether a listening socket takes peers of both families: an IPv6 socket that is not IPv6-only, or an IPv4
// one where the kernel has no IPv6. False for an IPv4 socket beside IPv6 (as a socket unit written with an
// IPv4 address hands over) or an IPv6-only one: the other side of its port is free for anyone to bind.
bool ServesBothFamilies(int fd);
// Whether the listening sockets together take peers of both families on every address.
bool ServeBothFamilies(const std::vector<int>& fds);
// A new listening socket (close-on-exec) for the side of the port that the given one leaves free: the IPv6
// side, IPv6 only, of an IPv4 socket bound to every IPv4 address; the IPv4 side of an IPv6-only socket bound
// to every IPv6 address. -1 with errno: EADDRINUSE when another socket holds that side already; EINVAL
// when the given socket serves both families, or is bound to one address (then the rest of its family is
// not this socket's to take).
int ListenOnOtherSide(int fd, int backlog);
// "IPv4" or "IPv6": the family a socket that serves one family serves.
std::string FamilyName(int fd);

}  // namespace platform

#pragma once
// A TCP port held across the runs of the program that serves it: the service manager (systemd's socket
// activation) or the service that starts the processor binds and listens, and hands the listening socket to
// each processor it starts, so the port is never free between a stop and the next start.
#include <string>

namespace platform {

// The variable that names the descriptor of a listening socket handed to a child (the service to the
// processor); systemd's own are LISTEN_PID and LISTEN_FDS, descriptor 3 on.
inline constexpr const char* kListenFdVariable = "QUENBROOK_LISTEN_FD";

// The listening TCP socket this process was given: by systemd (LISTEN_PID this process, LISTEN_FDS at least
// 1: the first, descriptor 3) or by the service that started it (QUENBROOK_LISTEN_FD). The variables are
// removed so that no child takes them for its own, and the descriptor is kept close-on-exec above the
// standard ones. -1 when none was given; a given descriptor that is no listening TCP socket is not taken
// (note says so).
int TakeGivenListener(std::string* note = nullptr);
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

}  // namespace platform

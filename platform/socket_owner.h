#pragma once
// Who listens on a TCP port of this machine: the listening sockets the kernel lists for this process's
// network (/proc/self/net/tcp and tcp6, readable also where /proc shows only processes), and the processes
// that hold them (/proc/<pid>/fd, as far as this process may look).
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ListeningSocket {
  unsigned long inode = 0;
  uid_t uid = 0;
};

// The sockets listening on the port that take connections to 127.0.0.1 (bound to it, to every address, or
// to every IPv6 address with IPv4 too).
std::vector<ListeningSocket> LoopbackListeners(int port);
// True when the process has the socket open.
bool ProcessHoldsSocket(pid_t pid, unsigned long inode);
// The processes that hold the socket, among those this process may look into.
std::vector<pid_t> SocketHolders(unsigned long inode);
// The listener as a log line names it: "process 4242 (python3, user maria)", or "a socket of the user maria"
// where its process cannot be seen.
std::string DescribeListener(const ListeningSocket& socket);

}  // namespace platform

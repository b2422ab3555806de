/*
 * Finds out who is listening on a local TCP port by joining two views of /proc. LoopbackListeners
 * filters the kernel's socket tables by state, port and address and keeps each socket's inode and
 * user. The inode is the link to the second view: SocketHolders looks for it among the open
 * descriptors of the processes. DescribeListener turns the result into text and falls back on the
 * user when no holder can be seen.
 */
#include "platform/socket_owner.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"

namespace platform {

namespace {

constexpr const char* kListenState = "0A";

// Whether the hex address of a /proc/net/tcp(6) line takes connections to 127.0.0.1: the address itself,
// every IPv4 address, every IPv6 address (a dual-stack socket) or the IPv4-mapped 127.0.0.1.
bool TakesLoopback(const std::string& hex) {
  if (hex.size() == 8) return hex == "0100007F" || hex == "00000000";
  if (hex.size() == 32) {
    return hex == std::string(32, '0') || hex == "0000000000000000FFFF00000100007F";
  }
  return false;
}

void ReadListeners(const char* file, int port, std::vector<ListeningSocket>& out) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // A line with fewer than these ten fields is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port is in hex: "0100007F:1F90" is port 8080.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (!TakesLoopback(local.substr(0, colon))) continue;
    ListeningSocket socket;
    socket.inode = std::strtoul(inode.c_str(), nullptr, 10);
    socket.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
    if (socket.inode != 0) out.push_back(socket);
  }
}

std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // Falls back on the number when the user is unknown or the entry does not fit the buffer.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

std::vector<ListeningSocket> LoopbackListeners(int port) {
  std::vector<ListeningSocket> listeners;
  ReadListeners("/proc/self/net/tcp", port, listeners);
  ReadListeners("/proc/self/net/tcp6", port, listeners);
  return listeners;
}

bool ProcessHoldsSocket(pid_t pid, unsigned long inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  // False can also mean that the process has ended or may not be looked into.
  if (!dir) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no terminator, so the comparison goes by n. For inode 12345 the link reads
    // "socket:[12345]"; a target cut off at 63 characters is too long to match.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && wanted.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::vector<pid_t> SocketHolders(unsigned long inode) {
  std::vector<pid_t> holders;
  DIR* dir = ::opendir("/proc");
  if (!dir) return holders;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Passes over entries that are not wholly a number, such as "self" or "net".
    if (pid <= 0 || *end != '\0') continue;
    if (ProcessHoldsSocket(static_cast<pid_t>(pid), inode)) holders.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return holders;
}

std::string DescribeListener(const ListeningSocket& socket) {
  const std::vector<pid_t> holders = SocketHolders(socket.inode);
  if (holders.empty()) return "a socket of the user " + UserName(socket.uid);
  std::string text;
  for (pid_t pid : holders) text += (text.empty() ? "process " : ", process ") + DescribeProcess(pid);
  return text;
}

}  // namespace platform

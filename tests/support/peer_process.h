#pragma once
// A stand-in peer from QB_PEERS_DIR run as a child process for the length of a test. The peer prints
// "PORT <n>" on standard output once it listens; the child is killed and reaped when the object goes.
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ChildProcess;
}

class PeerProcess {
 public:
  // program: a file name in QB_PEERS_DIR, or a path containing "/".
  PeerProcess(const std::string& program, const std::vector<std::string>& args, int waitMs = 10000);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }  // -1 when the peer did not come up
  // Everything the peer wrote to standard output and standard error so far.
  const std::string& Output() const { return output_; }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  int port_ = -1;
  std::string output_;
};

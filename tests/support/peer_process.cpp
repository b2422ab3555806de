/*
 * Starts a program as a child and collects its output until a complete PORT line gives the port.
 * The constructor returns with port_ still -1 when the start fails, the child ends first or the
 * wait runs out.
 */
#include "tests/support/peer_process.h"

#include <chrono>
#include <cstdio>

#include "platform/child_process.h"

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args, int waitMs)
    : child_(std::make_unique<platform::ChildProcess>()) {
  platform::SpawnRequest request;
  request.argv.push_back(program.find('/') == std::string::npos ? std::string(QB_PEERS_DIR) + "/" + program
                                                                 : program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  int error = 0;
  if (!child_->Start(request, &error)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    child_->ReadAvailableStdout(output_);
    child_->ReadAvailableStderr(output_);
    const std::size_t at = output_.find("PORT ");
    // The line's end must be there too: a read may stop inside the number, and "PORT 54" of "PORT
    // 5432" would give port 54.
    if (at != std::string::npos && output_.find('\n', at) != std::string::npos) {
      std::sscanf(output_.c_str() + at, "PORT %d", &port_);
      return;
    }
    if (child_->CheckEnded()) return;
    child_->WaitForActivity(20);
  }
}

PeerProcess::~PeerProcess() {
  if (child_->Running()) child_->Kill();
}

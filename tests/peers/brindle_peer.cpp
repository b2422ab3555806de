// Stand-in for a running processor's binary request port, for the print-job mark request tests.
// Usage: brindle_peer [--log FILE] TYPE=STATUS[:TEXT]...   prints "PORT <n>" once it listens on 127.0.0.1.
// Each request of TYPE gets the next answer given for that type (the last one again once they are used up);
// a type without answers gets no answer and the connection is closed. With --log, every request is appended
// to FILE as "TYPE <body length>\n<body>\n".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "transmission/spooler_codec.h"

namespace {

bool ReadExactly(int sock, char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(sock, into, count);
    if (n <= 0) return false;
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteAll(int sock, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(sock, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<int, std::deque<std::pair<int, std::string>>> answers;
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      logPath = argv[++i];
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::size_t colon = arg.find(':', eq);
    if (eq == std::string::npos) {
      std::fprintf(stderr, "usage: brindle_peer [--log FILE] TYPE=STATUS[:TEXT]...\n");
      return 2;
    }
    answers[std::atoi(arg.c_str())].emplace_back(std::atoi(arg.c_str() + eq + 1),
                                                  colon == std::string::npos ? "" : arg.substr(colon + 1));
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    char header[spooler::kHeaderSize];
    if (ReadExactly(conn, header, sizeof header)) {
      const spooler::sDECODEDHEADER request = spooler::DecodeRequestHeader(reinterpret_cast<unsigned char*>(header));
      std::string body(static_cast<std::size_t>(request.length > 0 ? request.length : 0), '\0');
      if (ReadExactly(conn, body.data(), body.size())) {
        if (!logPath.empty()) {
          std::ofstream log(logPath, std::ios::app | std::ios::binary);
          log << request.type << " " << body.size() << "\n" << body << "\n";
        }
        auto& queue = answers[request.type];
        if (!queue.empty()) {
          const auto [status, text] = queue.front();
          if (queue.size() > 1) queue.pop_front();
          WriteAll(conn, spooler::EncodeAnswer(status, text));
        }
      }
    }
    ::close(conn);
  }
}

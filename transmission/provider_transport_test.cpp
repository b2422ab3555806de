#include "transmission/provider_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "data/curl_runner.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"

namespace {

// A listening socket on the address, port chosen by the system; -1 when the address cannot be used.
int Listen(const char* address, int& port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(sock, 8) != 0) {
    ::close(sock);
    return -1;
  }
  socklen_t length = sizeof at;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&at), &length);
  port = ntohs(at.sin_port);
  return sock;
}

// Takes one connection (within the time) and what it sends first; answers it with the reply.
std::string ServeOnce(int listener, const std::string& reply, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return {};
  const int sock = ::accept(listener, nullptr, nullptr);
  std::string got;
  char buffer[4096];
  pollfd r{sock, POLLIN, 0};
  while (::poll(&r, 1, 500) > 0) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.find("\r\n\r\n") != std::string::npos && got.find("secret") != std::string::npos) break;
  }
  ::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(sock);
  return got;
}

// ServeOnce for a connection that may come until done is set; one queued by then still counts. A client
// that has ended made every connection it ever will.
std::string ServeUntil(int listener, const std::string& reply, const std::atomic<bool>& done) {
  for (;;) {
    const bool last = done.load();
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, last ? 0 : 20) > 0) return ServeOnce(listener, reply, 0);
    if (last) return {};
  }
}

// The provider's URL answers the login with a redirect to another host over http: the curl transport
// must not carry the password, key or token there.
TEST(CurlProviderTransport, ARedirectNeverCarriesTheLoginElsewhere) {
  TempRoot root;
  std::string curl;
  DefaultCurlExePath(curl);
  if (curl.empty()) GTEST_SKIP() << "no curl program";
  int thief = 0, provider = 0;
  const int elsewhere = Listen("127.0.0.2", thief);
  if (elsewhere < 0) GTEST_SKIP() << "127.0.0.2 is not usable here";
  const int moved = Listen("127.0.0.1", provider);
  ASSERT_GE(moved, 0);
  for (const int code : {301, 302, 307, 308}) {
    SCOPED_TRACE(code);
    const std::string target = "http://127.0.0.2:" + std::to_string(thief) + "/acct/api/account/loginToSubscription";
    std::string first;
    std::thread stand([&] {
      first = ServeOnce(moved, "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + target +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 10000);
    });
    std::string stolen;
    std::atomic<bool> curlEnded{false};
    std::thread catcher(
        [&] { stolen = ServeUntil(elsewhere, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", curlEnded); });
    std::string answer, message;
    const auto transport = MakeCurlProviderTransport(curl);
    const eProvFailure failure =
        transport->Post("http://127.0.0.1:" + std::to_string(provider) + "/acct/api/account/loginToSubscription",
                        "{\"subscriptionKey\":\"sub-key-secret\",\"password\":\"pw-secret\"}", "token-secret",
                        sPROVNAMES{"cPAROCHOS_TOKEN::getToken", true, "ReadData() error "}, answer, message);
    curlEnded = true;
    stand.join();
    catcher.join();
    EXPECT_NE(first.find("pw-secret"), std::string::npos);  // the provider itself got the login
    EXPECT_EQ(stolen, "");
    EXPECT_NE(failure, eProvFailure::None);
    EXPECT_NE(message.find("redirect to http://127.0.0.2:" + std::to_string(thief) + " not followed"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("secret"), std::string::npos);
  }
  ::close(moved);
  ::close(elsewhere);
}

}  // namespace

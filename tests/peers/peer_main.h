#pragma once
// The start of a web stand-in: plain HTTP, or HTTPS with "--tls CERT KEY"; listens on a free port of
// 127.0.0.1, prints "PORT <n>" and serves until it is ended.
#include <httplib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// routes: adds the stand-in's routes; listening: told the base address ("scheme://127.0.0.1:port") once bound.
inline int RunWebPeer(int argc, char** argv, const char* name, const std::function<void(httplib::Server&)>& routes,
                      const std::function<void(const std::string&)>& listening = nullptr) {
  std::unique_ptr<httplib::Server> server;
  std::string scheme = "http";
  if (argc == 4 && std::string(argv[1]) == "--tls") {
    server = std::make_unique<httplib::SSLServer>(argv[2], argv[3]);
    scheme = "https";
  } else if (argc == 1) {
    server = std::make_unique<httplib::Server>();
  } else {
    std::fprintf(stderr, "usage: %s [--tls CERT KEY]\n", name);
    return 2;
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "server could not be set up\n");
    return 1;
  }
  // Requests that never get an answer hold a worker each; leave room for the rest.
  server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Each answer leaves as soon as it is written: with Nagle's algorithm its body would wait for the
  // client's delayed acknowledgement of the head, some 40 ms per request on a kept connection.
  server->set_tcp_nodelay(true);
  routes(*server);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  if (listening) listening(scheme + "://127.0.0.1:" + std::to_string(port));
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server->listen_after_bind();
  return 0;
}

// Stand-in web server on 127.0.0.1 for the HTTP client and curl runner tests.
// Usage: http_peer [--tls CERT KEY | --raw]   prints "PORT <n>" once it listens.
//   --raw answers every request with 200 and the request exactly as received (head and body), for
//   bodies the server library would parse (multipart forms); a target "/status/N..." answers N instead.
//   GET  /ok           200 "hello"
//   POST /created      201 "made"
//   any  /bad          400 "bad request body"
//   GET  /missing      404 "no such page"
//   GET  /slow?ms=N    waits N ms, then 200 "late"
//   GET  /big?n=N      200 with N bytes
//   GET  /date         200 with the Date header Thu, 10 Dec 2026 03:18:54 GMT (HEAD too)
//   GET  /redirect     302 to /ok
//   any  /goto?to=URL&code=N   N (302 when not given) to URL
//   GET  /loop         302 to itself
//   GET  /stream?n=N   200 with N bytes sent in chunks, with no length announced
//   anything else      200 echo: "METHOD TARGET", the request headers, an empty line, the body
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

void Echo(const httplib::Request& req, httplib::Response& res) {
  std::string text = req.method + " " + req.target + "\n";
  for (const auto& [name, value] : req.headers) text += name + ": " + value + "\n";
  text += "\n" + req.body;
  res.status = 200;
  res.set_content(text, "text/plain");
}

void Routes(httplib::Server& server) {
  server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  server.Post("/created", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content("made", "text/plain");
  });
  auto bad = [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content("bad request body", "text/plain");
  };
  server.Get("/bad", bad);
  server.Post("/bad", bad);
  server.Put("/bad", bad);
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  server.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
    const int ms = req.has_param("ms") ? std::atoi(req.get_param_value("ms").c_str()) : 5000;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    res.set_content("late", "text/plain");
  });
  server.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
    const long n = req.has_param("n") ? std::atol(req.get_param_value("n").c_str()) : 0;
    std::string body(static_cast<std::size_t>(n), 'x');
    for (long i = 0; i < n; ++i) body[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
    res.set_content(body, "application/octet-stream");
  });
  server.Get("/date", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Date", "Thu, 10 Dec 2026 03:18:54 GMT");
    res.set_content("dated", "text/plain");
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
  auto go = [](const httplib::Request& req, httplib::Response& res) {
    const int code = req.has_param("code") ? std::atoi(req.get_param_value("code").c_str()) : 302;
    res.set_redirect(req.get_param_value("to"), code);
  };
  server.Get("/goto", go);
  server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Post("/goto", go);
  server.Get("/stream", [](const httplib::Request& req, httplib::Response& res) {
    const long n = req.has_param("n") ? std::atol(req.get_param_value("n").c_str()) : 0;
    auto left = std::make_shared<long>(n);
    res.set_chunked_content_provider("application/octet-stream", [left](size_t, httplib::DataSink& sink) {
      static const std::string block(1 << 16, 'z');
      if (*left <= 0) {
        sink.done();
        return true;
      }
      const long now = std::min<long>(*left, static_cast<long>(block.size()));
      *left -= now;
      return sink.write(block.data(), static_cast<size_t>(now));
    });
  });
  server.Get(".*", Echo);
  server.Post(".*", Echo);
  server.Put(".*", Echo);
  server.Delete(".*", Echo);
}

int RawEcho() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string request;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      const std::size_t head = request.find("\r\n\r\n");
      if (need == std::string::npos && head != std::string::npos) {
        std::size_t length = 0;
        const std::size_t cl = request.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) length = std::strtoul(request.c_str() + cl + 16, nullptr, 10);
        need = head + 4 + length;
      }
    }
    int status = 200;
    const std::size_t target = request.find(" /status/");
    if (target != std::string::npos && target < request.find("\r\n")) status = std::atoi(request.c_str() + target + 9);
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(request.size()) +
                               "\r\nConnection: close\r\n\r\n" + request;
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = write(conn, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(conn);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<httplib::Server> server;
  if (argc == 2 && std::string(argv[1]) == "--raw") return RawEcho();
  if (argc == 4 && std::string(argv[1]) == "--tls") {
    server = std::make_unique<httplib::SSLServer>(argv[2], argv[3]);
  } else if (argc == 1) {
    server = std::make_unique<httplib::Server>();
  } else {
    std::fprintf(stderr, "usage: http_peer [--tls CERT KEY | --raw]\n");
    return 2;
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "server could not be set up\n");
    return 1;
  }
  // Each answer leaves as soon as it is written: with Nagle's algorithm its body would wait for the
  // client's delayed acknowledgement of the head, some 40 ms per request on a kept connection.
  server->set_tcp_nodelay(true);
  // A client on a loaded machine may not read for seconds; the library's 5 s would cut a large answer
  // short, which the tests would take for the client's fault.
  server->set_write_timeout(120, 0);
  Routes(*server);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server->listen_after_bind();
  return 0;
}

// Stand-in for the maker's update service on 127.0.0.1, for the version query tests.
// Usage: update_peer [--tls CERT KEY]   prints "PORT <n>" once it listens.
//
//   GET  /myweb/lumenfix.php?...     the answer set by the test (status 200 and "OK[0]=9.9.9.9" until then)
// Test control:
//   POST /control/answer?code=C      body = the answer text every later query gets, with status C
//   GET  /control/last               the last query's target (path and query as sent)
//   GET  /control/count              queries so far
#include "tests/peers/peer_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct State {
  std::mutex lock;
  int code = 200;
  std::string answer = "OK[0]=9.9.9.9\r\n";
  std::string last;
  int count = 0;
};

State g;

void Routes(httplib::Server& server) {
  server.Get("/myweb/lumenfix.php", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    ++g.count;
    g.last = req.target;
    res.status = g.code;
    res.set_content(g.answer, "text/plain; charset=utf-8");
  });
  server.Post("/control/answer", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    g.code = req.has_param("code") ? std::atoi(req.get_param_value("code").c_str()) : 200;
    g.answer = req.body;
    res.set_content("ok", "text/plain");
  });
  server.Get("/control/last", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    res.set_content(g.last, "text/plain");
  });
  server.Get("/control/count", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    res.set_content(std::to_string(g.count), "text/plain");
  });
}

}  // namespace

int main(int argc, char** argv) { return RunWebPeer(argc, argv, "update_peer", Routes); }

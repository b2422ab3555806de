// Stand-in for the local log service on 127.0.0.1: POST /msg/AddLog (app, txt) keeps a line,
// POST /msg/QueryLog (app, lastseq) answers the next sequence number and the lines after lastseq.
// Usage: log_service [--port N] [--mode ok|fail|hang] [--refuse TEXT]
//   --port 0 (the default) picks a free port; the port is printed as "PORT <n>" on standard output.
//   --mode fail answers 500 to everything, hang never answers AddLog within a minute.
//   --refuse TEXT answers 400 to AddLog lines that contain TEXT.
//   POST /control/mode with body ok|fail|hang switches the mode while running.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mutex;
std::map<std::string, std::vector<std::string>> g_lines;  // per application, sequence = index + 1
std::string g_mode = "ok";
std::string g_refuse;
std::atomic<bool> g_quit{false};

std::string Mode() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_mode;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (arg == "--mode") {
      g_mode = argv[i + 1];
    } else if (arg == "--refuse") {
      g_refuse = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  httplib::Server server;
  server.Post("/msg/AddLog", [](const httplib::Request& req, httplib::Response& res) {
    const std::string mode = Mode();
    if (mode == "hang") {
      for (int i = 0; i < 600 && !g_quit.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      res.status = 503;
      return;
    }
    if (mode == "fail") {
      res.status = 500;
      return;
    }
    if (!req.has_param("app") || !req.has_param("txt")) {
      res.status = 400;
      return;
    }
    const std::string txt = req.get_param_value("txt");
    if (!g_refuse.empty() && txt.find(g_refuse) != std::string::npos) {
      res.status = 400;
      res.set_content("refused", "text/plain");
      return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines[req.get_param_value("app")].push_back(txt);
    res.status = 201;
    res.set_content("ok", "text/plain");
  });
  server.Post("/msg/QueryLog", [](const httplib::Request& req, httplib::Response& res) {
    if (Mode() == "fail") {
      res.status = 500;
      return;
    }
    if (!req.has_param("app") || !req.has_param("lastseq")) {
      res.status = 400;
      return;
    }
    const long last = std::atol(req.get_param_value("lastseq").c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::vector<std::string>& lines = g_lines[req.get_param_value("app")];
    std::string body = std::to_string(lines.size()) + "\n";
    for (std::size_t i = last < 0 ? 0 : static_cast<std::size_t>(last); i < lines.size(); ++i) {
      body += lines[i] + "\n";
    }
    res.status = 200;
    res.set_content(body, "text/plain; charset=utf-8");
  });
  server.Post("/control/mode", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mode = req.body;
    res.status = 200;
  });

  // Each answer leaves as soon as it is written: with Nagle's algorithm its body would wait for the
  // client's delayed acknowledgement of the head, some 40 ms per request on a kept connection.
  server.set_tcp_nodelay(true);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  g_quit = true;
  return 0;
}

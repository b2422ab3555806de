// Stand-in for the maker's test service that test sending posts documents to, on 127.0.0.1.
// Usage: test_post_peer [--tls CERT KEY]   prints "PORT <n>" once it listens.
//   POST /ostrel/demopost.php   the platform XML, with the headers "APIKey: Z9876" (else 401) and
//        "Content-Type: application/xml" (else 415) -> 200 and the platform's answer: a ResponseDoc with
//        statusCode Success, an invoiceMark (6 followed by 14 digits) and a qrUrl; for a document the
//        platform would refuse (tests/peers/document_rules.h) its error answer without a mark
//   GET  /control/last          the last post: its headers, an empty line, its body
//   GET  /control/refuse        every later document is refused as the platform refuses one for what only it
//                               knows (its published error 102: the issuer is no active company)
#include "tests/peers/peer_main.h"

#include <pugixml.hpp>

#include <mutex>
#include <sstream>
#include <string>

#include "tests/peers/document_rules.h"

namespace {

std::mutex g_lock;
std::string g_last;
long long g_marks = 0;
bool g_refuseAll = false;

std::string Accepted() {
  long long n = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    n = ++g_marks;
  }
  // A range of its own: the sender command stand-in's marks begin with 4, the provider stand-in's with 5.
  const std::string mark = std::to_string(600000000000000LL + n);
  pugi::xml_document answer;
  pugi::xml_node response = answer.append_child("ResponseDoc").append_child("response");
  response.append_child("index").text() = "1";
  response.append_child("statusCode").text() = "Success";
  response.append_child("invoiceMark").text() = mark.c_str();
  response.append_child("qrUrl").text() = ("https://test-post.test/qr?mark=" + mark).c_str();
  std::ostringstream out;
  answer.save(out, "", pugi::format_raw);
  return out.str();
}

void Routes(httplib::Server& server) {
  server.Post("/ostrel/demopost.php", [](const httplib::Request& req, httplib::Response& res) {
    {
      std::string seen;
      for (const auto& [name, value] : req.headers) seen += name + ": " + value + "\n";
      std::lock_guard<std::mutex> lock(g_lock);
      g_last = seen + "\n" + req.body;
    }
    if (req.get_header_value("APIKey") != "Z9876") {
      res.status = 401;
      return;
    }
    if (req.get_header_value("Content-Type") != "application/xml") {
      res.status = 415;
      return;
    }
    auto refused = doc_rules::RulesOn() ? doc_rules::JudgePlatformXml(req.body) : std::vector<doc_rules::sBREACH>{};
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_refuseAll && refused.empty()) refused.push_back({102, "The issuer's VAT number does not belong to an active company"});
    }
    res.set_content(refused.empty() ? Accepted() : doc_rules::PlatformErrorAnswer(refused), "application/xml");
  });
  server.Get("/control/refuse", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_refuseAll = true;
    res.set_content("ok", "text/plain");
  });
  server.Get("/control/last", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g_lock);
    res.set_content(g_last, "text/plain");
  });
}

}  // namespace

int main(int argc, char** argv) { return RunWebPeer(argc, argv, "test_post_peer", Routes); }

// Stand-in for the e-invoicing provider's REST service on 127.0.0.1, for the provider client tests.
// Usage: provider_peer [--tls CERT KEY]   prints "PORT <n>" once it listens.
//
// Service (base address http[s]://127.0.0.1:<port>/acct, documents under .../docs as "url1" says):
//   POST /acct/api/account/loginToSubscription  {"subscriptionKey","Email","password"} -> tokens, or 401
//   POST /acct/api/token/refresh                {"token","refreshToken"} -> new access token, or 401
//   POST /docs/api/send   (bearer token)        the document -> status 0 (or the result at once); a document
//        the platform would refuse (tests/peers/document_rules.h) -> status 2 with the breaches at once
//   POST /docs/api/get    (bearer token)        {"externalSystemId"} -> status 0 until the document is done,
//        then 1 with a mark and signing data; an identifier holding "error" ends in status 2 with an error
//        code, one holding "nomark" in status 1 without a mark.
//   POST /docs/api/uploadFileRequest (bearer)   {"externalSystemId","fileName","fileSize"} -> status 1 and an
//        uploadUrl .../blob/<n>?sig=... (absolute; its query is the write permission)
//   PUT  /blob/<n>?sig=...                      the PDF (Content-Type application/pdf, x-ms-blob-type BlockBlob,
//        no Authorization, as many bytes as announced) -> 201; anything else 400 or 403
//   POST /docs/api/Finalize (bearer)            {"externalSystemId"} -> status 1 once the file is there, else 2
// Test control:
//   POST /control/set?name=value...   accounts: key, email, password; tokens: jwtExp, refreshExp (UTC texts,
//        "" for none), noJwt (1: login answers without "jwt"), refuseRefresh (1), loginDelayMs; documents:
//        polls (get answers with status 0 before the result; -1 never done)
//   POST /control/queue?path=P&code=C[&never=1][&delayMs=D]  body = the answer: the next request to P
//        (login, refresh, send, get, upload, put, finalize) gets it instead; code 429 adds the rate-limit header; never=1 answers never
//   GET  /control/counts     "login=N refresh=N send=N get=N"
//   GET  /control/count?path=P  requests to P so far (login, refresh, send, get, upload, put, finalize)
//   GET  /control/last?path=P  the last request to P: its headers, an empty line, its body
// Faults and the ledger (interruption tests; see the block "Faults and the ledger" below):
//   POST /control/fault?path=send|get|login&mode=500|garbage|drop|slow|othermark[&every=K][&n=N][&delayMs=D]
//   POST /control/set?stableMarks=1 (one mark per document) &unknownGet=notfound (get of a document never sent
//        answers status 2)
//   GET  /control/ledger     "SEND <id> <n>" per document sent, "MARK <id> <mark>" per mark issued
// Environment: QB_PROVIDER_LOG  a file that gets one line per request: "<UTC time> <path> <client port> <document>"
#include "tests/peers/peer_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/json_reader.h"
#include "tests/peers/document_rules.h"

namespace {

struct Scripted {
  int code = 200;
  std::string body;
  bool never = false;
  int delayMs = 0;
};

struct State {
  std::mutex lock;
  std::map<std::string, std::string> settings{{"key", "sub-key-7781-secret"},
                                              {"email", "demo@quenbrook.test"},
                                              {"password", "pw-5512-secret"},
                                              {"jwtExp", "2099-01-01T00:00:00Z"},
                                              {"refreshExp", "2099-01-01T00:00:00Z"},
                                              {"noJwt", "0"},
                                              {"refuseRefresh", "0"},
                                              {"loginDelayMs", "0"},
                                              {"polls", "2"}};
  std::map<std::string, std::deque<Scripted>> queues;
  std::map<std::string, int> counts;
  std::map<std::string, std::string> last;
  std::set<std::string> tokens;     // access tokens handed out
  std::set<std::string> refreshes;  // refresh tokens handed out
  std::map<std::string, int> pending;  // document -> polls still answered with status 0
  struct Blob {
    std::string document, signature;
    std::size_t size = 0;
    bool written = false;
  };
  std::map<std::string, Blob> blobs;     // upload number -> what was announced and whether it came
  int issued = 0;
  int marks = 0;
  std::string base;  // scheme://127.0.0.1:port
};

State g;
std::atomic<bool> g_stopping{false};

std::string Setting(const std::string& name) {
  std::lock_guard<std::mutex> lock(g.lock);
  return g.settings[name];
}

std::string Text(const json::jobject& o, const std::string& key) {
  if (!o.HasKey(key)) return std::string();
  const std::string& raw = o.Get(key);
  if (!raw.empty() && raw[0] == '"') return json::DecodeJsonString(raw);
  return raw == "null" ? std::string() : raw;
}

bool ParseBody(const std::string& body, json::jobject& out) {
  try {
    out = json::jobject::ParseString(body);
    return !out.IsArray();
  } catch (const std::exception&) {
    return false;
  }
}

std::string Quoted(const std::string& text) { return text.empty() ? "null" : "\"" + text + "\""; }

// One line per request, when asked for: when a client asks too often, the lines show which document and
// which connection.
void NoteRequest(const std::string& path, const httplib::Request& req) {
  static const char* const file = std::getenv("QB_PROVIDER_LOG");
  if (!file || !*file) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  std::string document;
  json::jobject body;
  if ((path == "get" || path == "send") && ParseBody(req.body, body)) document = Text(body, "externalSystemId");
  const std::string line =
      std::string(stamp) + " " + path + " " + std::to_string(req.remote_port) + " " + document + "\n";
  static std::mutex logLock;
  std::lock_guard<std::mutex> lock(logLock);
  if (FILE* out = std::fopen(file, "a")) {
    std::fputs(line.c_str(), out);
    std::fclose(out);
  }
}

// Notes the request; true when a scripted answer was given instead of the service's own.
bool Intercept(const std::string& path, const httplib::Request& req, httplib::Response& res) {
  NoteRequest(path, req);
  Scripted s;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    g.counts[path]++;
    std::string seen;
    for (const auto& [name, value] : req.headers) seen += name + ": " + value + "\n";
    g.last[path] = seen + "\n" + req.body;
    auto& q = g.queues[path];
    if (q.empty()) return false;
    s = q.front();
    q.pop_front();
  }
  if (s.never) {
    while (!g_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  if (s.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
  res.status = s.code;
  if (s.code == 429) res.set_header("RepeatPostAfter", "1");
  res.set_content(s.body, "application/json");
  return true;
}

void Unauthorized(httplib::Response& res) {
  res.status = 401;
  res.set_content("{\"statusCode\":401,\"message\":\"Unauthorized\"}", "application/json");
}

bool Authorized(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) != 0) return false;
  std::lock_guard<std::mutex> lock(g.lock);
  return g.tokens.count(header.substr(7)) > 0;
}

std::string TokenAnswer(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(g.lock);
  const int n = ++g.issued;
  const std::string jwt = prefix + "-token-" + std::to_string(n) + "-secret";
  const std::string refresh = "refresh-" + std::to_string(n) + "-secret";
  g.tokens.insert(jwt);
  g.refreshes.insert(refresh);
  std::string out = "{";
  if (g.settings["noJwt"] != "1") out += "\"jwt\":\"" + jwt + "\",";
  out += "\"jwtExpiration\":" + Quoted(g.settings["jwtExp"]) + ",\"jwtRefreshToken\":\"" + refresh +
         "\",\"jwtRefreshTokenExpiration\":" + Quoted(g.settings["refreshExp"]) + ",\"url1\":\"" + g.base + "/docs\"}";
  return out;
}


// ---- Faults and the ledger ----
// A fault hits every every-th request to its path, n times (-1: without end). 500 and garbage come before
// the provider takes the document in; drop (half the answer, then the connection is shut), slow (the
// answer after delayMs) and othermark (status 1 with the id and mark of the last other document marked)
// come after it, so that the provider holds the document although its answer is lost or wrong.
struct Fault {
  std::string mode;
  int every = 1, n = -1, delayMs = 0, seen = 0;
};
std::map<std::string, Fault> gFaults;        // by path
std::map<std::string, int> gSends;           // document -> sends taken in
std::map<std::string, std::string> gMarks;   // document -> its mark (stableMarks)
std::vector<std::pair<std::string, std::string>> gIssued;  // marks in the order issued

// Called with g.lock held.
std::string IssueMark(const std::string& id) {
  if (g.settings["stableMarks"] == "1") {
    auto it = gMarks.find(id);
    if (it != gMarks.end()) return it->second;
  }
  // A range of its own: the sender command stand-in numbers its marks 4 followed by the record id, and the
  // platform never gives two documents one mark.
  const std::string mark = std::to_string(500000000000000LL + ++g.marks);
  gMarks[id] = mark;
  gIssued.emplace_back(id, mark);
  return mark;
}

// The fault this request to path meets ("" for none); counts the request.
std::string FaultFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(g.lock);
  auto it = gFaults.find(path);
  if (it == gFaults.end() || it->second.n == 0) return std::string();
  Fault& f = it->second;
  if (++f.seen % std::max(f.every, 1) != 0) return std::string();
  if (f.n > 0) --f.n;
  return f.mode;
}

int FaultDelay(const std::string& path) {
  std::lock_guard<std::mutex> lock(g.lock);
  return gFaults[path].delayMs;
}

// The faults that keep the document out: true when the answer was given.
bool FailBefore(const std::string& mode, httplib::Response& res) {
  if (mode == "500") {
    res.status = 500;
    res.set_content("oops", "text/plain");
  } else if (mode == "garbage") {
    res.set_content("<html>Bad gateway</html>", "text/html");
  } else {
    return false;
  }
  return true;
}

// The answer, spoilt by a fault that comes after the provider took the document in.
void AnswerAfter(const std::string& path, const std::string& mode, const std::string& id, std::string body,
                 httplib::Response& res) {
  if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(FaultDelay(path)));
  if (mode == "othermark") {
    std::lock_guard<std::mutex> lock(g.lock);
    for (auto it = gIssued.rbegin(); it != gIssued.rend(); ++it) {
      if (it->first == id) continue;
      body = "{\"status\":1,\"externalSystemId\":\"" + it->first + "\",\"signing\":{\"authenticationCode\":\"AUTH" +
             it->second + "\",\"qrCode\":\"https://qr.test/v?mark=" + it->second + "\",\"uid\":\"UID" + it->second +
             "\",\"mark\":\"" + it->second + "\"},\"errorCode\":null}";
      break;
    }
  }
  if (mode == "drop") {
    const std::string half = body.substr(0, body.size() / 2);
    res.set_content_provider(body.size(), "application/json",
                             [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(half.data(), half.size());
                               return false;  // the connection is shut before the rest
                             });
    return;
  }
  res.set_content(body, "application/json");
}

// A get of a document the provider never took in, when it is to say so.
bool AnswerUnknown(const std::string& id, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (g.settings["unknownGet"] != "notfound" || gSends.count(id)) return false;
  res.set_content("{\"status\":2,\"externalSystemId\":\"" + id +
                      "\",\"signing\":null,\"errorCode\":\"NOTFOUND\",\"errorMessage\":\"not found\"}",
                  "application/json");
  return true;
}

void FaultRoutes(httplib::Server& server) {
  server.Post("/control/fault", [](const httplib::Request& req, httplib::Response& res) {
    Fault f;
    f.mode = req.get_param_value("mode");
    if (req.has_param("every")) f.every = std::atoi(req.get_param_value("every").c_str());
    if (req.has_param("n")) f.n = std::atoi(req.get_param_value("n").c_str());
    f.delayMs = std::atoi(req.get_param_value("delayMs").c_str());
    std::lock_guard<std::mutex> lock(g.lock);
    if (f.mode.empty()) gFaults.erase(req.get_param_value("path"));
    else gFaults[req.get_param_value("path")] = f;
    res.set_content("ok", "text/plain");
  });
  server.Get("/control/ledger", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    std::string out;
    for (const auto& [id, n] : gSends) out += "SEND " + id + " " + std::to_string(n) + "\n";
    for (const auto& [id, mark] : gIssued) out += "MARK " + id + " " + mark + "\n";
    res.set_content(out, "text/plain");
  });
}

std::string Result(const std::string& id, int status) {
  std::lock_guard<std::mutex> lock(g.lock);
  if (status == 0)
    return "{\"status\":0,\"externalSystemId\":\"" + id + "\",\"signing\":null,\"errorCode\":null}";
  if (id.find("error") != std::string::npos)
    return "{\"signing\":{\"authenticationCode\":null,\"qrCode\":null,\"uid\":null,\"mark\":null},\"externalSystemId\":\"" +
           id + "\",\"status\":2,\"errorCategory\":\"BED\",\"errorCode\":\"00010030\",\"errorMessage\":\"Ελλιπή στοιχεία\"}";
  if (id.find("nomark") != std::string::npos)
    return "{\"status\":1,\"externalSystemId\":\"" + id +
           "\",\"signing\":{\"authenticationCode\":\"A1\",\"qrCode\":\"https://qr.test/x\",\"uid\":\"U1\",\"mark\":null}}";
  const std::string mark = IssueMark(id);
  return "{\"status\":1,\"externalSystemId\":\"" + id + "\",\"signing\":{\"paymentTokens\":[],\"authenticationCode\":\"AUTH" +
         mark + "\",\"qrCode\":\"https://qr.test/v?mark=" + mark + "\",\"uid\":\"UID" + mark +
         "\",\"publishStatus\":1,\"mark\":\"" + mark + "\"},\"errorCode\":null}";
}

void Routes(httplib::Server& server) {
  server.Post("/acct/api/account/loginToSubscription", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("login", req, res)) return;
    if (const std::string fault = FaultFor("login"); FailBefore(fault, res)) return;
    const int delay = std::atoi(Setting("loginDelayMs").c_str());
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    json::jobject body;
    if (!ParseBody(req.body, body) || Text(body, "subscriptionKey") != Setting("key") ||
        Text(body, "Email") != Setting("email") || Text(body, "password") != Setting("password"))
      return Unauthorized(res);
    res.set_content(TokenAnswer("login"), "application/json");
  });
  server.Post("/acct/api/token/refresh", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("refresh", req, res)) return;
    json::jobject body;
    bool known = false;
    if (ParseBody(req.body, body)) {
      std::lock_guard<std::mutex> lock(g.lock);
      known = g.tokens.count(Text(body, "token")) && g.refreshes.count(Text(body, "refreshToken"));
    }
    if (!known || Setting("refuseRefresh") == "1") return Unauthorized(res);
    res.set_content(TokenAnswer("refreshed"), "application/json");
  });
  server.Post("/docs/api/send", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("send", req, res)) return;
    if (!Authorized(req)) return Unauthorized(res);
    json::jobject body;
    if (!ParseBody(req.body, body) || Text(body, "externalSystemId").empty()) {
      res.status = 400;
      res.set_content("{\"message\":\"bad document\"}", "application/json");
      return;
    }
    const std::string id = Text(body, "externalSystemId");
    const std::string fault = FaultFor("send");
    if (FailBefore(fault, res)) return;
    if (const auto refused = doc_rules::JudgePostedJson(req.body); !refused.empty())
      return res.set_content(doc_rules::ProviderRefusalAnswer(id, refused), "application/json");
    const int polls = std::atoi(Setting("polls").c_str());
    {
      std::lock_guard<std::mutex> lock(g.lock);
      g.pending[id] = polls;
      ++gSends[id];
    }
    AnswerAfter("send", fault, id, Result(id, polls == 0 ? 1 : 0), res);
  });
  server.Post("/docs/api/get", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("get", req, res)) return;
    if (!Authorized(req)) return Unauthorized(res);
    json::jobject body;
    if (!ParseBody(req.body, body)) return Unauthorized(res);
    const std::string id = Text(body, "externalSystemId");
    const std::string fault = FaultFor("get");
    if (FailBefore(fault, res) || AnswerUnknown(id, res)) return;
    bool done = true;
    {
      std::lock_guard<std::mutex> lock(g.lock);
      auto it = g.pending.find(id);
      if (it != g.pending.end() && it->second != 0) {
        if (it->second > 0) --it->second;
        done = false;
      }
    }
    AnswerAfter("get", fault, id, Result(id, done ? 1 : 0), res);
  });
  FaultRoutes(server);

  server.Post("/docs/api/uploadFileRequest", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("upload", req, res)) return;
    if (!Authorized(req)) return Unauthorized(res);
    json::jobject body;
    if (!ParseBody(req.body, body) || Text(body, "externalSystemId").empty() || Text(body, "fileName").empty()) {
      res.status = 400;
      res.set_content("{\"message\":\"bad request\"}", "application/json");
      return;
    }
    std::lock_guard<std::mutex> lock(g.lock);
    const std::string n = std::to_string(g.blobs.size() + 1);
    const std::string signature = "sig-" + n + "-secret";
    g.blobs[n] = {Text(body, "externalSystemId"), signature,
                  static_cast<std::size_t>(std::atoll(Text(body, "fileSize").c_str())), false};
    res.set_content("{\"uploadUrl\":\"" + g.base + "/blob/" + n + "?sv=2024&sig=" + signature +
                        "\",\"status\":1,\"errorCode\":null,\"errorMessage\":null,\"errorCategory\":null}",
                    "application/json");
  });
  server.Put(R"(/blob/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("put", req, res)) return;
    std::lock_guard<std::mutex> lock(g.lock);
    auto it = g.blobs.find(req.matches[1].str());
    if (it == g.blobs.end() || req.get_param_value("sig") != it->second.signature || req.has_header("Authorization")) {
      res.status = 403;
      return;
    }
    if (req.get_header_value("Content-Type") != "application/pdf" ||
        req.get_header_value("x-ms-blob-type") != "BlockBlob" || req.body.size() != it->second.size) {
      res.status = 400;
      return;
    }
    it->second.written = true;
    res.status = 201;
  });
  server.Post("/docs/api/Finalize", [](const httplib::Request& req, httplib::Response& res) {
    if (Intercept("finalize", req, res)) return;
    if (!Authorized(req)) return Unauthorized(res);
    json::jobject body;
    const std::string id = ParseBody(req.body, body) ? Text(body, "externalSystemId") : std::string();
    bool written = false;
    {
      std::lock_guard<std::mutex> lock(g.lock);
      for (const auto& [n, blob] : g.blobs) written = written || (blob.document == id && blob.written);
    }
    res.set_content("{\"status\":" + std::string(written ? "1" : "2") + ",\"externalSystemId\":\"" + id +
                        "\",\"pdfUploaded\":" + (written ? "true" : "false") + "}",
                    "application/json");
  });

  server.Post("/control/set", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    for (const auto& [name, value] : req.params) g.settings[name] = value;
    res.set_content("ok", "text/plain");
  });
  server.Post("/control/queue", [](const httplib::Request& req, httplib::Response& res) {
    Scripted s;
    s.code = req.has_param("code") ? std::atoi(req.get_param_value("code").c_str()) : 200;
    s.never = req.get_param_value("never") == "1";
    s.delayMs = std::atoi(req.get_param_value("delayMs").c_str());
    s.body = req.body;
    if (s.code == 429 && s.body.empty())
      s.body = "{ \"statusCode\": 429, \"message\": \"Rate limit is exceeded. Try again in 1 seconds.\" }";
    std::lock_guard<std::mutex> lock(g.lock);
    g.queues[req.get_param_value("path")].push_back(s);
    res.set_content("ok", "text/plain");
  });
  server.Get("/control/counts", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    res.set_content("login=" + std::to_string(g.counts["login"]) + " refresh=" + std::to_string(g.counts["refresh"]) +
                        " send=" + std::to_string(g.counts["send"]) + " get=" + std::to_string(g.counts["get"]),
                    "text/plain");
  });
  server.Get("/control/count", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    res.set_content(std::to_string(g.counts[req.get_param_value("path")]), "text/plain");
  });
  server.Get("/control/last", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(g.lock);
    res.set_content(g.last[req.get_param_value("path")], "text/plain");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int code = RunWebPeer(argc, argv, "provider_peer", Routes, [](const std::string& base) { g.base = base; });
  g_stopping = true;
  return code;
}

/*
 * Moves finished log lines from a bounded queue to the log service on the loopback host. Writers
 * put lines in under the queue's mutex. The sender thread copies the front line out, posts it with
 * the mutex released, and removes it by sequence number once the service has taken it. Each drain
 * reports success or failure, and that result sets how long the thread sleeps before the next one.
 * The live-log query shares the same posting code but does not touch the queue.
 */
#include "foundation/log_service.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "foundation/daily_log.h"
#include "foundation/environ.h"

void cLOGQUEUE::Append(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lines_.size() >= capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  // Numbers are handed out under the lock, so they rise in queue order, and neither a drop nor
  // Clear makes one come round again.
  lines_.push_back(Entry{nextSeq_++, std::move(line)});
}

// Leaves dropped_ and nextSeq_ alone, so a caller that also wants to forget earlier losses must
// call TakeDropped.
void cLOGQUEUE::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::size_t cLOGQUEUE::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::vector<std::string> cLOGQUEUE::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const Entry& e : lines_) out.push_back(e.line);
  return out;
}

// Copies the entry rather than removing it, so a failed post needs no putting back. out is left as
// it was when the queue is empty.
bool cLOGQUEUE::Front(Entry& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lines_.empty()) return false;
  out = lines_.front();
  return true;
}

void cLOGQUEUE::PopIf(std::uint64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!lines_.empty() && lines_.front().seq == seq) lines_.pop_front();
}

std::size_t cLOGQUEUE::TakeDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = dropped_;
  dropped_ = 0;
  return n;
}

namespace {

void EnsureCurlGlobal() {
  // The function-local static makes threads that arrive together wait for a single initialisation.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// More than any answer of the service (one sequence number and the lines after it) needs.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// curl may hand over one answer in many pieces, so the limit is tested against the sum so far.
// Returning less than was offered makes the transfer fail, and PostForm then reports a transport
// error instead of a cut answer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  if (answer->size() + size * count > kMaxAnswerBytes) return 0;  // ends the transfer
  answer->append(data, size * count);
  return size * count;
}

// curl calls this during a transfer and aborts when it returns non-zero, which is how a stop
// request ends a post already under way. With no flag, as in QueryLog, the time-outs alone bound
// the request.
int AbortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::atomic<bool>*>(user);
  return stop != nullptr && stop->load() ? 1 : 0;
}

std::string FormField(CURL* curl, const char* name, const std::string& value) {
  // Escaping keeps characters of a line from being read as form syntax: "a&b" travels as "a%26b"
  // and stays one field.
  char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
  std::string out = std::string(name) + "=" + (escaped ? escaped : "");
  curl_free(escaped);
  return out;
}

enum class PostResult { kDelivered, kRefused, kTransportError };

// One form POST to the log service on the loopback host. A status other than 200 or 201 is a refusal.
PostResult PostForm(CURL* curl, int port, const char* path, const std::string& body, std::string& answer,
                    const LogServiceTimeouts& timeouts, const std::atomic<bool>* stop) {
  // Clears the options of the previous post but keeps open connections, so one handle can serve a
  // whole drain.
  curl_easy_reset(curl);
  const std::string url = "http://localhost:" + std::to_string(port) + path;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // The lines travel in plain text: they never leave the machine, whatever the name resolves to elsewhere.
  struct curl_slist* loopback = curl_slist_append(nullptr, ("localhost:" + std::to_string(port) + ":127.0.0.1").c_str());
  answer.clear();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, loopback);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // A redirect is therefore not followed: a 302 comes back as the status and counts as a refusal.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps this pointer without copying the text, so body must live until the transfer has
  // ended.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
  // Keeps curl from using signals for its time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortOnStop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  // Without this curl would not call AbortOnStop at all.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(curl);
  // The handle outlives this call, so it must let go of the list before the list is freed.
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(loopback);
  if (rc != CURLE_OK) return PostResult::kTransportError;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status == 200 || status == 201 ? PostResult::kDelivered : PostResult::kRefused;
}

// Refusals of the line currently first in the queue (only the sender thread touches it).
struct RefusalTrack {
  // Queue numbers start at 1, so 0 matches no queued line.
  std::uint64_t seq = 0;
  int count = 0;
};

}  // namespace

bool AppendToTcpLog(const std::string& appName, int port, cLOGQUEUE& queue, const std::atomic<bool>* stop,
                    const LogServiceTimeouts& timeouts) {
  if (appName.empty() || port <= 0) {
    queue.Clear();
    // Lines lost earlier are forgotten with the rest; otherwise a later drain would report them.
    queue.TakeDropped();
    return true;
  }
  const std::size_t dropped = queue.TakeDropped();
  if (dropped > 0) {
    // One notice for the whole loss, in the file and, like any line, queued for the service.
    WriteLog("Log service queue full: " + std::to_string(dropped) + " oldest lines dropped");
  }
  EnsureCurlGlobal();
  CurlHandle curl(curl_easy_init());
  if (!curl) return false;
  // Kept between calls because a refusal ends the drain, so the refusals of one line are spread
  // over several drains.
  static thread_local RefusalTrack refusals;
  std::string answer;
  cLOGQUEUE::Entry entry;
  while (queue.Front(entry)) {
    if (stop != nullptr && stop->load()) return true;
    const std::string body = FormField(curl.get(), "app", appName) + "&" + FormField(curl.get(), "txt", entry.line);
    switch (PostForm(curl.get(), port, "/msg/AddLog", body, answer, timeouts, stop)) {
      case PostResult::kDelivered:
        queue.PopIf(entry.seq);
        refusals = RefusalTrack{};
        break;
      case PostResult::kRefused:
        // A different front line starts its own count. With a limit of 5, refusals 1 to 4 leave
        // the line queued and the fifth gives it up.
        if (refusals.seq != entry.seq) refusals = RefusalTrack{entry.seq, 0};
        if (++refusals.count < kLogServiceRefusalLimit) return false;
        // A line the service keeps refusing would hold back every later line: give it up, note it
        // in the file only (queueing the note could be refused the same way).
        queue.PopIf(entry.seq);
        refusals = RefusalTrack{};
        WriteLogLocal("Log service refused a line " + std::to_string(kLogServiceRefusalLimit) +
                      " times, given up: " + entry.line);
        // False although the line is gone, so the sender takes its longer pause before trying the
        // next one.
        return false;
      case PostResult::kTransportError:
        // The refusal count is not touched, so an outage does not bring a line nearer to being
        // given up.
        return false;
    }
  }
  return true;
}

bool QueryLog(const std::string& appName, int port, long lastSeq, std::vector<std::string>* list,
              const LogServiceTimeouts& timeouts) {
  if (appName.empty() || port <= 0 || list == nullptr) return false;
  EnsureCurlGlobal();
  CurlHandle curl(curl_easy_init());
  if (!curl) return false;
  const std::string body = FormField(curl.get(), "app", appName) + "&lastseq=" + std::to_string(lastSeq);
  std::string answer;
  if (PostForm(curl.get(), port, "/msg/QueryLog", body, answer, timeouts, nullptr) != PostResult::kDelivered) {
    return false;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "3\r\nabc\n" gives "3" and "abc": the final line end adds no empty line, while a blank line in
  // the middle is kept as an empty string.
  while (start < answer.size()) {
    std::size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    std::string line = answer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  *list = std::move(lines);
  return true;
}

void cLOGSENDER::Start(cENVIRON* env) {
  // A second Start while the thread exists changes nothing. env is kept as a bare pointer and must
  // outlive the thread.
  if (thread_.joinable() || env == nullptr) return;
  env_ = env;
  stop_ = false;
  thread_ = std::thread([this] { LogServiceThread(); });
}

void cLOGSENDER::Stop() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps it from falling between the sender's test and its
    // sleep. The wake-up would then be missed and Stop could wait out the full pause.
    std::lock_guard<std::mutex> lock(waitMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void cLOGSENDER::LogServiceThread() {
  while (!stop_.load()) {
    // The name and port are read afresh for every drain: start-up sets them after the thread starts.
    const bool ok = AppendToTcpLog(env_->LogAppName(), env_->LogPort.load(), env_->LogQueue, &stop_);
    // Taken after the drain, so Stop can set the flag while a post is still running.
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ok ? 50 : 1000), [this] { return stop_.load(); });
  }
}

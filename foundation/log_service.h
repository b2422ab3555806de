#pragma once
// Client of the local log service: the bounded queue that the daily log fills, the sender thread that
// drains it with /msg/AddLog posts, and /msg/QueryLog for the live-log viewer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class cENVIRON;

// Finished log lines (prefix and text, no line end) waiting for the log service. Appending never waits
// for the sender: the lock is only held for queue operations, never across a post. When the queue is
// full the oldest line is dropped and counted.
class cLOGQUEUE {
 public:
  static constexpr std::size_t kDefaultCapacity = 20000;

  explicit cLOGQUEUE(std::size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}

  void Append(std::string line);
  void Clear();
  std::size_t Size() const;
  std::vector<std::string> Snapshot() const;

  struct Entry {
    std::uint64_t seq = 0;
    std::string line;
  };
  // The oldest line, when there is one.
  bool Front(Entry& out) const;
  // Removes the oldest line if it is still the one with that sequence number.
  void PopIf(std::uint64_t seq);
  // Lines dropped since the last call (and resets the count).
  std::size_t TakeDropped();

 private:
  mutable std::mutex mutex_;
  std::deque<Entry> lines_;
  std::size_t capacity_;
  std::size_t dropped_ = 0;
  std::uint64_t nextSeq_ = 1;
};

// Time-outs of one request to the log service, so a hung service never holds the sender long.
struct LogServiceTimeouts {
  long connectMs = 2000;
  long totalMs = 5000;
};

// A line that the service answers with a refusal this many times is given up and noted in the daily file.
inline constexpr int kLogServiceRefusalLimit = 5;

// Delivers queued lines in order, oldest first. True when the queue was found or left empty. An empty
// application name or a port of 0 or below discards the queue. Transport failures keep the line first
// for the next drain; a line refused kLogServiceRefusalLimit times in a row is dropped. stop, when set,
// ends the drain between lines.
bool AppendToTcpLog(const std::string& appName, int port, cLOGQUEUE& queue,
                    const std::atomic<bool>* stop = nullptr, const LogServiceTimeouts& timeouts = {});

// Asks for the lines after lastSeq and replaces list with the answer's lines; false (list unchanged)
// when the arguments are unusable or the request fails.
bool QueryLog(const std::string& appName, int port, long lastSeq, std::vector<std::string>* list,
              const LogServiceTimeouts& timeouts = {});

// The sender thread of one environment: drains its queue every 50 ms, every 1000 ms after a failure, until
// stopped. Stopping does not drain what is left.
class cLOGSENDER {
 public:
  cLOGSENDER() = default;
  ~cLOGSENDER() { Stop(); }
  cLOGSENDER(const cLOGSENDER&) = delete;
  cLOGSENDER& operator=(const cLOGSENDER&) = delete;

  void Start(cENVIRON* env);
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void LogServiceThread();
  cENVIRON* env_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex waitMutex_;
  std::condition_variable wake_;
};

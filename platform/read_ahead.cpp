#include "platform/read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/file_io.h"

namespace platform {

cREADAHEAD::cREADAHEAD(std::size_t maxBytes, std::size_t files, std::size_t bytes)
    : maxBytes_(maxBytes), files_(files), bytes_(bytes) {
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: every file is read when it is taken.
  }
}

cREADAHEAD::~cREADAHEAD() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void cREADAHEAD::Add(const std::vector<std::string>& paths) {
  if (!worker_.joinable() || paths.empty()) return;
  bool idle = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    idle = read_ == queue_.size();
    for (const std::string& path : paths) queue_.push_back({path, {}, false, false, {}});
  }
  // Woken once for many files, not for each.
  if (idle) changed_.notify_all();
}

void cREADAHEAD::Work() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || (read_ < queue_.size() && read_ < files_ && held_ < bytes_); });
    if (stop_) return;
    // Only this thread reads into the queue, and a file is taken only once it is read: the entry stays.
    sFILE& file = queue_[read_];
    const std::string path = file.path;
    guard.unlock();
    std::string data;
    sFILESTAMP stamp;
    const bool ok = ReadPlainFile(path, data, nullptr, maxBytes_, &stamp);
    guard.lock();
    file.ok = ok;
    file.stamp = stamp;
    file.done = true;
    held_ += data.size();
    file.data = std::move(data);
    ++read_;
    if (taking_) changed_.notify_all();
  }
}

bool cREADAHEAD::Read(const std::string& path, std::string& data, int* error, sFILESTAMP* stamp) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    // Files added before it and not taken are let go, so that the ones after them still come read.
    const bool added = std::any_of(queue_.begin(), queue_.end(), [&](const sFILE& f) { return f.path == path; });
    const auto takeFirst = [&] {
      taking_ = true;
      changed_.wait(guard, [this] { return queue_.front().done; });
      taking_ = false;
      // The reader waits for room only when the files read and not taken were at the most.
      const bool full = read_ >= files_ || held_ >= bytes_;
      sFILE file = std::move(queue_.front());
      queue_.pop_front();
      --read_;
      held_ -= file.data.size();
      if (full) changed_.notify_all();
      return file;
    };
    while (added && queue_.front().path != path) takeFirst();
    if (added) {
      sFILE file = takeFirst();
      guard.unlock();
      if (file.ok) {
        data = std::move(file.data);
        if (error) *error = 0;
        if (stamp) *stamp = file.stamp;
        return true;
      }
    }
  }
  return ReadPlainFile(path, data, error, maxBytes_, stamp);
}

}  // namespace platform

// The processor's own message loop.
#include "processor/message_loop.h"

// The lock is released before the notify, so the woken loop does not run straight into a held
// mutex.
void cMESSAGELOOP::Post(unsigned message, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({message, std::move(text)});
  }
  wake_.notify_one();
}

void cMESSAGELOOP::Quit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    exitCode_ = exitCode;
  }
  wake_.notify_one();
}

int cMESSAGELOOP::Run(std::chrono::milliseconds interval, const std::function<void()>& onTimer,
                      const std::function<bool(const sLOOPMESSAGE&)>& onMessage) {
  auto due = std::chrono::steady_clock::now() + interval;
  for (;;) {
    sLOOPMESSAGE message;
    bool haveMessage = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before waiting, so a Post made while a handler ran is not missed.
      wake_.wait_until(lock, due, [this] { return quit_ || !queue_.empty(); });
      // Quit goes before the queue: messages still waiting are dropped.
      if (quit_) return exitCode_;
      if (!queue_.empty()) {
        message = std::move(queue_.front());
        queue_.pop_front();
        haveMessage = true;
      }
    }
    if (haveMessage) {
      if (!onMessage(message)) return 0;
      // Queued messages go first; an overdue tick waits until the queue is empty.
      continue;
    }
    if (std::chrono::steady_clock::now() >= due) {
      if (onTimer) onTimer();
      due = std::chrono::steady_clock::now() + interval;
    }
  }
}

#pragma once
// The processor's own message loop: the form's timer and the messages that workers, the message
// socket and signals post to it, all handled on the main thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

struct sLOOPMESSAGE {
  unsigned message = 0;
  std::string text;  // the status text of WM_APP+1, copied so the sender need not wait
};

class cMESSAGELOOP {
 public:
  // Thread-safe; wakes the loop.
  void Post(unsigned message, std::string text = {});
  // Ends Run at its next turn with the given exit code.
  void Quit(int exitCode);

  // Runs until a message handler or a timer call asks to quit. onTimer runs every interval, measured
  // from the end of the previous call so a long tick does not queue up more; onMessage returns false to
  // leave the loop. Returns the exit code given to Quit, or 0.
  int Run(std::chrono::milliseconds interval, const std::function<void()>& onTimer,
          const std::function<bool(const sLOOPMESSAGE&)>& onMessage);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<sLOOPMESSAGE> queue_;
  bool quit_ = false;
  int exitCode_ = 0;
};

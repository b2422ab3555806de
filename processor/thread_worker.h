#pragma once
// A worker thread of the system as the form drives it.
#include <memory>

#include "platform/thread.h"
#include "processor/form_x.h"

template <class T>
class cTHREADWORKER : public iPROCWORKER {
 public:
  explicit cTHREADWORKER(std::unique_ptr<T> thread) : thread_(std::move(thread)) {}
  bool Resume() override { return thread_->Resume(); }
  void Terminate() override { thread_->Terminate(); }
  void WaitFor() override { thread_->WaitFor(); }
  T& Thread() { return *thread_; }

 private:
  std::unique_ptr<T> thread_;
};

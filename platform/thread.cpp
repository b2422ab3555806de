/*
 * Runs pthread workers and carries calls from them to the main thread. A worker puts a SyncCall on
 * g_queue and sleeps until RunQueued, reached on the main thread through CheckSynchronize or a
 * waiting WaitFor, has run it and set done. When Execute ends, Run stores any exception text, sets
 * finished_ and wakes both kinds of waiter: the main thread on g_syncArrived, other threads on
 * finishedCv_. WaitFor joins the pthread only after that.
 */
#include "platform/thread.h"

#include <limits.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <thread>

namespace platform {
namespace {

struct SyncCall {
  const std::function<void()>* call;
  bool done = false;
  std::exception_ptr error;
};

// Guards the queue, the main thread's id, the waker and each SyncCall's result; finished_ is also
// set under it.
std::mutex g_syncMutex;
std::condition_variable g_syncArrived;  // a call was queued or a thread finished
std::condition_variable g_syncDone;     // a queued call has run
std::deque<SyncCall*> g_queue;
std::thread::id g_mainThread = std::this_thread::get_id();  // static initialisation runs on the main thread
std::function<void()> g_waker;

// Runs every queued call; true when any ran.
bool RunQueued() {
  bool any = false;
  for (;;) {
    SyncCall* item = nullptr;
    {
      // Held only to take the item. The call may itself use Synchronize, and IsMainThread locks
      // this same non-recursive mutex.
      std::lock_guard<std::mutex> lock(g_syncMutex);
      if (g_queue.empty()) break;
      item = g_queue.front();
      g_queue.pop_front();
    }
    std::exception_ptr error;
    try {
      (*item->call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      // The item lives on the waiting caller's stack and may vanish once done is seen, so nothing
      // touches it after this block.
      std::lock_guard<std::mutex> lock(g_syncMutex);
      item->error = error;
      item->done = true;
    }
    g_syncDone.notify_all();
    any = true;
  }
  return any;
}

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // hardware_concurrency may answer 0 when it does not know, hence the lower bound of 1.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return std::max(1, CPU_COUNT(&set));
}

void SetMainThread() {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  g_mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  return g_mainThread == std::this_thread::get_id();
}

void SetSynchronizeWaker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(g_syncMutex);
  g_waker = std::move(waker);
}

bool CheckSynchronize(int waitMs) {
  if (!IsMainThread()) return false;
  if (waitMs > 0) {
    std::unique_lock<std::mutex> lock(g_syncMutex);
    // A finishing thread also signals this condition, but with the queue still empty the wait goes
    // on.
    g_syncArrived.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return !g_queue.empty(); });
  }
  return RunQueued();
}

void RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  // May live on this stack because the function does not return before done is set. There is no
  // time limit: the caller stays blocked until the main thread serves its queue.
  SyncCall item{&call, false, nullptr};
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> lock(g_syncMutex);
    g_queue.push_back(&item);
    // Copied so that it runs without the lock and may call functions here that take it.
    waker = g_waker;
  }
  g_syncArrived.notify_all();
  if (waker) waker();
  std::unique_lock<std::mutex> lock(g_syncMutex);
  g_syncDone.wait(lock, [&item] { return item.done; });
  if (item.error) std::rethrow_exception(item.error);
}

// With the floor at 262144, a request for 4096 becomes 262144. 0 passes through, and Resume then
// leaves the attribute's default size alone.
std::size_t EffectiveStackSize(std::size_t requested) {
  if (requested == 0) return 0;
  std::size_t floor = kMinThreadStack;
  if (floor < static_cast<std::size_t>(PTHREAD_STACK_MIN)) floor = PTHREAD_STACK_MIN;
  return requested < floor ? floor : requested;
}

Thread::Thread(std::size_t stackSize) : stackSize_(EffectiveStackSize(stackSize)) {}

Thread::~Thread() {
  if (started_ && !joined_) {
    Terminate();
    WaitFor();
  }
}

bool Thread::Resume() {
  if (started_) return true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize_ > 0) pthread_attr_setstacksize(&attr, stackSize_);
  const int rc = pthread_create(&thread_, &attr, &Thread::Start, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error number. started_ stays false, so Resume may be tried again.
    startError_ = rc;
    return false;
  }
  started_ = true;
  return true;
}

void* Thread::Start(void* self) {
  static_cast<Thread*>(self)->Run();
  return nullptr;
}

void Thread::Run() {
  std::string fatal;
  try {
    Execute();
  } catch (const std::exception& e) {
    fatal = e.what();
    // Keeps an empty FatalException meaning that nothing escaped.
    if (fatal.empty()) fatal = "exception";
  } catch (...) {
    fatal = "unknown exception";
  }
  // Read before finished_ is set, because from then on a waiting owner may go ahead and delete the
  // object.
  const bool freeSelf = freeOnTerminate_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fatal_ = fatal;
  }
  {
    // The main thread tests finished_ under this mutex before it sleeps, so setting it here cannot
    // slip between its test and its sleep.
    std::lock_guard<std::mutex> lock(g_syncMutex);
    finished_ = true;
  }
  g_syncArrived.notify_all();
  {
    // The empty locked block does the same for waiters on finishedCv_: one that has just seen
    // finished_ false is asleep before the notify comes.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  finishedCv_.notify_all();
  if (freeSelf) {
    pthread_detach(pthread_self());
    // Makes ~Thread skip WaitFor, which would have this thread join itself.
    joined_ = true;
    delete this;
  }
}

std::string Thread::FatalException() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatal_;
}

// A negative ms means no limit.
bool Thread::WaitUntilFinished(int ms) {
  const bool limited = ms >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limited ? ms : 0);
  if (IsMainThread()) {
    // Keep serving Synchronize while waiting, or a worker that synchronizes would wait for us forever.
    for (;;) {
      RunQueued();
      std::unique_lock<std::mutex> lock(g_syncMutex);
      if (finished_) break;
      // Sleeps in slices of at most 100 ms: a limit of 250 ms gives slices ending near 100, 200
      // and 250.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      if (limited) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (deadline < until) until = deadline;
      }
      g_syncArrived.wait_until(lock, until, [this] { return finished_.load() || !g_queue.empty(); });
    }
    // Serves calls other workers queued since the last round.
    RunQueued();
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!limited) {
    finishedCv_.wait(lock, [this] { return finished_.load(); });
    return true;
  }
  return finishedCv_.wait_until(lock, deadline, [this] { return finished_.load(); });
}

void Thread::Join() {
  if (started_ && !joined_) {
    pthread_join(thread_, nullptr);
    joined_ = true;
  }
}

int Thread::WaitFor() {
  if (!started_) return ReturnValue;
  WaitUntilFinished(-1);
  // finished_ is set while Run is still executing; the join makes sure the thread no longer uses
  // the object.
  Join();
  return ReturnValue;
}

bool Thread::WaitFor(int ms) {
  if (!started_) return true;
  // Clamped because a negative value would wait without limit.
  if (!WaitUntilFinished(ms < 0 ? 0 : ms)) return false;
  Join();
  return true;
}

}  // namespace platform

#pragma once
// Worker threads in the manner the programs expect of them: made suspended, started by Resume, asked to
// stop by Terminate (Execute polls Terminated), waited for by WaitFor, and able to run a call on the main
// thread with Synchronize. The main thread serves those calls from its loop (CheckSynchronize, or the GUI
// event loop woken through SetSynchronizeWaker); WaitFor on the main thread keeps serving them meanwhile,
// so a worker that synchronizes while the main thread waits for it cannot deadlock the two.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The thread that serves Synchronize: the one that ran the program's static initialisation, unless a
// program names another one by calling SetMainThread from it.
void SetMainThread();
bool IsMainThread();

// The processors this process may run on (its affinity), at least 1: work split among threads beside a busy
// one gains nothing from more threads than that.
int UsableProcessors();

// Runs the calls queued by Synchronize; with waitMs > 0 waits that long for one to arrive first.
// True when at least one ran. Only the main thread may call it; elsewhere it does nothing.
bool CheckSynchronize(int waitMs = 0);

// Called, from the queuing thread, each time a call is queued (a GUI posts itself an event with it).
void SetSynchronizeWaker(std::function<void()> waker);

// Runs call on the main thread and waits until it has run; on the main thread it runs at once. An
// exception thrown by call is raised again in the caller.
void RunOnMainThread(const std::function<void()>& call);

// The stack a thread really gets for a requested size: 0 keeps the system's default; any other size is
// raised to kMinThreadStack, since the system refuses smaller stacks and the C library and libcurl need more.
inline constexpr std::size_t kMinThreadStack = 256 * 1024;
std::size_t EffectiveStackSize(std::size_t requested);

class Thread {
 public:
  // Always made suspended; Resume starts it.
  explicit Thread(std::size_t stackSize = 0);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still running is asked to terminate and waited for. By then the derived part is gone, so
  // owners end a running thread (Terminate, WaitFor) before they delete it.
  virtual ~Thread();

  // Starts the thread (once); false with errno in StartError() when the system refused.
  bool Resume();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Started() const { return started_; }
  bool Finished() const { return finished_; }
  // Waits until Execute has returned and gives ReturnValue. On the main thread synchronized calls go on
  // being served while waiting. A thread that was never started returns at once.
  int WaitFor();
  // The same with a limit; false when the thread is still running after ms milliseconds.
  bool WaitFor(int ms);
  // The object deletes itself after Execute when set before Resume (it must then be made with new).
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  int StartError() const { return startError_; }
  // The message of an exception that escaped Execute, empty when none did.
  std::string FatalException() const;

  int ReturnValue = 0;

 protected:
  virtual void Execute() = 0;
  // Runs call on the main thread and waits for it (from the main thread itself: at once).
  void Synchronize(const std::function<void()>& call) { RunOnMainThread(call); }

 private:
  static void* Start(void* self);
  void Run();
  bool WaitUntilFinished(int ms);
  void Join();

  std::size_t stackSize_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
  int startError_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool freeOnTerminate_ = false;
  mutable std::mutex mutex_;
  std::condition_variable finishedCv_;
  std::string fatal_;
};

}  // namespace platform

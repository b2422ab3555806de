/*
 * Exercises the thread class with real threads: start and stop, calls served on the main thread,
 * escaping exceptions, stack sizes, self-deletion and processor affinity. Most tests hand a lambda
 * to LambdaThread, whose Execute runs it on the worker. The test body itself acts as the main
 * thread, so queued calls run only while it is inside WaitFor or CheckSynchronize. Values shared
 * while both sides run are atomic, and the polling loops have an upper bound so that a failure
 * ends the test rather than hanging it.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

class LambdaThread : public Thread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body, std::size_t stack = 0)
      : Thread(stack), body_(std::move(body)) {}
  // Waits here because body_ is destroyed before ~Thread runs, and the worker may still be
  // executing it.
  ~LambdaThread() override { WaitFor(); }
  using Thread::Synchronize;
  using Thread::Terminated;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

TEST(Thread, MadeSuspendedAndStartedByResume) {
  std::atomic<bool> ran{false};
  LambdaThread t([&](LambdaThread& self) {
    ran = true;
    self.ReturnValue = 7;
  });
  // Gives a thread wrongly started by the constructor time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(t.Started());
  ASSERT_TRUE(t.Resume());
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.Finished());
}

TEST(Thread, TerminateIsSeenByTheLoop) {
  std::atomic<int> rounds{0};
  LambdaThread t([&](LambdaThread& self) {
    while (!self.Terminated()) {
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  t.Resume();
  // Terminate only once the loop has turned: on a loaded machine the thread may not have run yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rounds.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(rounds.load(), 0);
  // A wait that times out does not join, so the same thread can be waited for again below.
  EXPECT_FALSE(t.WaitFor(30));  // still running
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(5000));
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileItWaitsInWaitFor) {
  // From any other thread WaitFor would not serve the queue and the test would hang.
  ASSERT_TRUE(IsMainThread());
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  // Plain variables suffice: the synchronized calls write them on this thread, which reads them
  // after WaitFor.
  int calls = 0;
  LambdaThread t([&](LambdaThread& self) {
    for (int i = 0; i < 3; ++i) {
      self.Synchronize([&] {
        ranOn = std::this_thread::get_id();
        ++calls;
      });
    }
  });
  t.Resume();
  t.WaitFor();  // would deadlock if WaitFor did not serve the calls
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ranOn, mainId);
}

TEST(Thread, SynchronizeIsServedByTheMainLoopAndRaisesItsExceptions) {
  std::atomic<bool> caught{false};
  LambdaThread t([&](LambdaThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "from main";
    }
  });
  t.Resume();
  // At most 500 rounds of up to 10 ms, about 5 seconds; a queued call ends a round early.
  for (int i = 0; i < 500 && !t.Finished(); ++i) CheckSynchronize(10);
  t.WaitFor();
  EXPECT_TRUE(caught);
}

TEST(Thread, AWakerHearsOfEveryQueuedCall) {
  std::atomic<int> wakes{0};
  // Runs on the worker that queues the call, hence the atomic counter.
  SetSynchronizeWaker([&] { ++wakes; });
  LambdaThread t([](LambdaThread& self) { self.Synchronize([] {}); });
  t.Resume();
  t.WaitFor();
  // The waker refers to the local wakes, so it must be removed before that goes out of scope.
  SetSynchronizeWaker(nullptr);
  EXPECT_EQ(wakes.load(), 1);
}

TEST(Thread, ExceptionsEscapingExecuteAreKept) {
  LambdaThread t([](LambdaThread&) { throw std::runtime_error("bad"); });
  t.Resume();
  t.WaitFor();
  EXPECT_EQ(t.FatalException(), "bad");
}

TEST(Thread, TinyStacksAreRaisedToAWorkableSize) {
  EXPECT_EQ(EffectiveStackSize(0), 0u);
  EXPECT_EQ(EffectiveStackSize(4096), kMinThreadStack);
  EXPECT_EQ(EffectiveStackSize(8 * 1024 * 1024), 8u * 1024 * 1024);
  // A thread asked for 4096 bytes starts and can use a fair amount of stack.
  std::atomic<int> sum{0};
  LambdaThread t(
      [&](LambdaThread&) {
        // 64 KiB is sixteen times the 4096 bytes asked for, yet fits in the 256 KiB floor.
        volatile char buf[64 * 1024];
        // volatile keeps the writes from being optimised away. Index 512 is the second one
        // written, so sum becomes 1.
        for (std::size_t i = 0; i < sizeof buf; i += 512) buf[i] = 1;
        sum = buf[512];
      },
      4096);
  ASSERT_TRUE(t.Resume()) << t.StartError();
  t.WaitFor();
  EXPECT_EQ(sum.load(), 1);
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  // Static because a member function of a local class cannot use the test's automatic variables.
  static std::atomic<bool> destroyed{false};
  class SelfFreeing : public Thread {
   public:
    ~SelfFreeing() override { destroyed = true; }

   protected:
    void Execute() override {}
  };
  // Made with new since Run ends with delete this; after Resume the pointer must not be used any
  // more.
  auto* t = new SelfFreeing;
  t->SetFreeOnTerminate(true);
  t->Resume();
  for (int i = 0; i < 500 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(destroyed);
}

TEST(Thread, WorkersCannotServeSynchronize) {
  // Starts as true so that only the call's own answer can make it false.
  bool served = true;
  std::thread([&] { served = CheckSynchronize(0); }).join();
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace platform

// The processors counted are the ones the process may run on, not the machine's.
TEST(Thread, UsableProcessorsFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::UsableProcessors(), CPU_COUNT(&all));
  // The lowest processor allowed here, which need not be 0: with 2 and 3 allowed it is 2. Pinning
  // the child to one outside the mask could be refused.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  // In a child of its own, so that the test's process keeps every processor.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ::_exit(::sched_setaffinity(0, sizeof one, &one) == 0 && platform::UsableProcessors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails too, as WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

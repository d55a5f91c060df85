// Worker threads from a pool: the stack asked for, Join waiting for the entry, a parked thread
// taking the next entry of its own pool, the starter's signal mask, a start that fails, and the
// parked threads ending with their pool.
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"
#include "support/test_scheduler.h"

namespace platform {
namespace {

constexpr std::size_t kSmallStack = 32768;
constexpr std::size_t kLargeStack = std::size_t{1} << 20;

// What an entry saw of the thread it ran on.
struct Seen {
  pid_t thread = 0;
  std::size_t stack_size = 0;
  bool usr1_blocked = false;
};

Seen LookAround() {
  Seen seen;
  seen.thread = ::gettid();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack_size);
    pthread_attr_destroy(&attributes);
  }
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  seen.usr1_blocked = sigismember(&mask, SIGUSR1) == 1;
  return seen;
}

Seen RunAndJoin(Scheduler& pool, std::size_t stack_size) {
  Seen seen;
  Result<Thread> thread = pool.Start(stack_size, [&seen] { seen = LookAround(); });
  EXPECT_TRUE(thread.ok());
  if (thread) thread->Join();
  return seen;
}

TEST(Thread, AThreadWhoseEntryReturnedTakesTheNextOfItsStackSize) {
  ThreadPool pool;
  const Seen first = RunAndJoin(pool, kSmallStack);
  const Seen second = RunAndJoin(pool, kSmallStack);
  const Seen large = RunAndJoin(pool, kLargeStack);
  const Seen small_again = RunAndJoin(pool, kSmallStack);
  EXPECT_EQ(second.thread, first.thread);
  EXPECT_EQ(small_again.thread, first.thread);
  EXPECT_NE(large.thread, first.thread);
  // Each entry had the stack it asked for, whichever thread ran it.
  for (const Seen& small : {first, second, small_again}) {
    EXPECT_GE(small.stack_size, kSmallStack);
    EXPECT_LT(small.stack_size, kLargeStack);
  }
  EXPECT_GE(large.stack_size, kLargeStack);
}

TEST(Thread, JoinWaitsForTheEntryAndWhatItCaptured) {
  ThreadPool pool;
  for (int round = 0; round < 3; ++round) {  // a new thread, then parked ones
    SCOPED_TRACE(round);
    std::promise<void> go;
    int written = 0;  // plain ints: the sanitizer sees a Join that does not order them
    int captured_gone = 0;
    struct Capture {
      int* gone;
      explicit Capture(int* g) : gone(g) {}
      Capture(const Capture& other) = default;
      ~Capture() { *gone += 1; }
    };
    Thread thread;
    {
      Capture capture(&captured_gone);
      Result<Thread> started =
          pool.Start(kSmallStack, [&written, capture, ready = go.get_future().share()] {
            ready.wait();
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
            written = 42;
          });
      ASSERT_TRUE(started.ok());
      thread = std::move(*started);
    }
    const int copies_gone_before = captured_gone;
    go.set_value();
    thread.Join();
    EXPECT_EQ(written, 42);
    EXPECT_EQ(captured_gone, copies_gone_before + 1);  // the entry's own copy
    thread.Join();                                     // a second Join waits for nothing
  }
}

TEST(Thread, AThreadStillRunningIsNotHandedAnotherEntry) {
  ThreadPool pool;
  std::promise<void> release_first;
  auto first =
      pool.Start(kSmallStack, [held = release_first.get_future().share()] { held.wait(); });
  ASSERT_TRUE(first.ok());
  std::promise<void> second_ran;
  auto second = pool.Start(kSmallStack, [&second_ran] { second_ran.set_value(); });
  ASSERT_TRUE(second.ok());
  // Handed to the busy thread, it would wait for the first, which waits for this.
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  release_first.set_value();
  first->Join();
  second->Join();
}

TEST(Thread, EntriesRunWithTheStartersSignalMask) {
  ThreadPool pool;
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_UNBLOCK, &usr1, &saved);
  const Seen unblocked = RunAndJoin(pool, kSmallStack);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  const Seen blocked = RunAndJoin(pool, kSmallStack);
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  const Seen unblocked_again = RunAndJoin(pool, kSmallStack);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(blocked.thread, unblocked.thread);  // the same thread, parked in between
  EXPECT_FALSE(unblocked.usr1_blocked);
  EXPECT_TRUE(blocked.usr1_blocked);
  EXPECT_FALSE(unblocked_again.usr1_blocked);
}

TEST(Thread, AChildOfForkStartsThreadsOfItsOwn) {
  ThreadPool pool;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not follow threads started after fork";
#endif
  const Seen parent = RunAndJoin(pool, kSmallStack);  // one is parked now
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // a hand-over to a thread that the child does not have would never end
    bool ran = false;
    Result<Thread> thread = pool.Start(kSmallStack, [&ran] { ran = true; });
    if (thread) thread->Join();
    ::_exit(ran && LookAround().thread != parent.thread ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The double of a scheduler that has no thread to give, as the window's tests use it, and a
// start that the system refuses.
TEST(Thread, AFailedStartIsReportedAndRunsNothing) {
  testing_support::TestScheduler pool;
  bool ran = false;
  pool.FailNextStart(EAGAIN);
  Result<Thread> refused = pool.Start(kSmallStack, [&ran] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().error, EAGAIN);
  // No system has room for this stack.
  Result<Thread> too_large = pool.Start(std::size_t{1} << 62, [&ran] { ran = true; });
  ASSERT_FALSE(too_large.ok());
  EXPECT_NE(too_large.failure().error, 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pool.Start(kSmallStack, [&ran] { ran = true; }).ok());  // joined as it goes
  EXPECT_TRUE(ran);
}

// Parked threads belong to their pool: another pool never takes one, and they end when it goes.
TEST(Thread, ParkedThreadsEndWithTheirPool) {
  const auto alive = [](pid_t thread) {
    return ::access(("/proc/self/task/" + std::to_string(thread)).c_str(), F_OK) == 0;
  };
  pid_t parked = 0;
  {
    ThreadPool pool;
    parked = RunAndJoin(pool, kSmallStack).thread;
    ThreadPool other;
    EXPECT_NE(RunAndJoin(other, kSmallStack).thread, parked);
    EXPECT_EQ(RunAndJoin(pool, kSmallStack).thread, parked);
    EXPECT_TRUE(alive(parked));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (alive(parked) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(alive(parked)) << "a parked thread outlived its pool";
}

}  // namespace
}  // namespace platform

// Worker threads: the stack asked for, Join waiting for the entry, a parked thread taking the
// next entry, the starter's signal mask, and a start that fails.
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

Seen RunAndJoin(std::size_t stack_size) {
  Seen seen;
  Result<Thread> thread = Thread::Start(stack_size, [&seen] { seen = LookAround(); });
  EXPECT_TRUE(thread.ok());
  if (thread) thread->Join();
  return seen;
}

TEST(Thread, AThreadWhoseEntryReturnedTakesTheNextOfItsStackSize) {
  const Seen first = RunAndJoin(kSmallStack);
  const Seen second = RunAndJoin(kSmallStack);
  const Seen large = RunAndJoin(kLargeStack);
  const Seen small_again = RunAndJoin(kSmallStack);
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
          Thread::Start(kSmallStack, [&written, capture, ready = go.get_future().share()] {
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
  std::promise<void> release_first;
  auto first =
      Thread::Start(kSmallStack, [held = release_first.get_future().share()] { held.wait(); });
  ASSERT_TRUE(first.ok());
  std::promise<void> second_ran;
  auto second = Thread::Start(kSmallStack, [&second_ran] { second_ran.set_value(); });
  ASSERT_TRUE(second.ok());
  // Handed to the busy thread, it would wait for the first, which waits for this.
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  release_first.set_value();
  first->Join();
  second->Join();
}

TEST(Thread, EntriesRunWithTheStartersSignalMask) {
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_UNBLOCK, &usr1, &saved);
  const Seen unblocked = RunAndJoin(kSmallStack);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  const Seen blocked = RunAndJoin(kSmallStack);
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  const Seen unblocked_again = RunAndJoin(kSmallStack);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(blocked.thread, unblocked.thread);  // the same thread, parked in between
  EXPECT_FALSE(unblocked.usr1_blocked);
  EXPECT_TRUE(blocked.usr1_blocked);
  EXPECT_FALSE(unblocked_again.usr1_blocked);
}

TEST(Thread, AChildOfForkStartsThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not follow threads started after fork";
#endif
  const Seen parent = RunAndJoin(kSmallStack);  // one is parked now
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // a hand-over to a thread that the child does not have would never end
    bool ran = false;
    Result<Thread> thread = Thread::Start(kSmallStack, [&ran] { ran = true; });
    if (thread) thread->Join();
    ::_exit(ran && LookAround().thread != parent.thread ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Thread, AFailedStartIsReportedAndRunsNothing) {
  bool ran = false;
  Thread::FailNextStart(EAGAIN);
  Result<Thread> refused = Thread::Start(kSmallStack, [&ran] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().error, EAGAIN);
  // No system has room for this stack.
  Result<Thread> too_large = Thread::Start(std::size_t{1} << 62, [&ran] { ran = true; });
  ASSERT_FALSE(too_large.ok());
  EXPECT_NE(too_large.failure().error, 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Thread::Start(kSmallStack, [&ran] { ran = true; }).ok());  // joined as it goes
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform

#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/thread_pool.h"

namespace platform {

struct Thread::Carrier {
  Carrier(std::size_t size, std::shared_ptr<ThreadPool::Parked> pool)
      : stack_size(size), home(std::move(pool)) {}

  const std::size_t stack_size;
  // Where it waits for its next entry. It may outlive the ThreadPool, which then closes it.
  const std::shared_ptr<ThreadPool::Parked> home;
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> entry;  // handed over and not yet taken
  sigset_t signal_mask{};       // the starter's, for the entry
  bool retired = false;         // its pool has gone: it ends once it has no entry
  // Changed with mutex held; read without it while a waiter spins.
  std::atomic<std::uint64_t> handed{0};    // entries handed to this carrier so far
  std::atomic<std::uint64_t> finished{0};  // of them, those that have returned
};

// The threads of a pool that wait for an entry.
struct ThreadPool::Parked {
  // A child of fork has none of its parent's threads, and may find the mutex held by one that
  // it does not have: a pool in another process than the one that made it parks nothing and
  // takes no parked thread, without touching the mutex.
  const pid_t owner = ::getpid();
  std::mutex mutex;
  std::vector<std::shared_ptr<Thread::Carrier>> carriers;
  bool closed = false;  // its pool has gone
};

namespace {

using Carrier = Thread::Carrier;
using Parked = ThreadPool::Parked;

// At most this many threads wait for an entry in a pool; one that finds no room ends.
constexpr std::size_t kMostParked = 16;

bool InOwner(const Parked& parked) {
  return ::getpid() == parked.owner;
}

std::shared_ptr<Carrier> TakeParked(Parked& parked, std::size_t stack_size) {
  if (!InOwner(parked)) return nullptr;
  std::lock_guard lock(parked.mutex);
  // The stack size must match: a test of a small stack is no test on a large one. The one
  // parked last is taken first; its stack is the likeliest to be in the cache.
  const auto found =
      std::find_if(parked.carriers.rbegin(), parked.carriers.rend(),
                   [&](const std::shared_ptr<Carrier>& c) { return c->stack_size == stack_size; });
  if (found == parked.carriers.rend()) return nullptr;
  std::shared_ptr<Carrier> carrier = std::move(*found);
  parked.carriers.erase(std::next(found).base());
  return carrier;
}

bool Park(const std::shared_ptr<Carrier>& carrier) {
  Parked& parked = *carrier->home;
  if (!InOwner(parked)) return false;
  std::lock_guard lock(parked.mutex);
  if (parked.closed || parked.carriers.size() >= kMostParked) return false;
  parked.carriers.push_back(carrier);
  return true;
}

// How long a waiter watches before it sleeps: a worker's next entry comes within microseconds
// when a caller runs many short ones, and a short entry ends within a few hundred.
constexpr auto kWatchForEntry = std::chrono::microseconds(50);
constexpr auto kWatchForEnd = std::chrono::microseconds(200);

// Waits for done by watching it, for at most limit: when the wait is short, cheaper than
// sleeping and being woken, which costs the waker a system call and the sleeper a trip through
// the scheduler. The waiter gives its processor up at every look, so that on a single
// processor the thread it waits for runs. True when done holds.
template <class Done>
bool WatchUntil(const Done& done, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    sched_yield();
  }
  return true;
}

void RunEntry(const std::function<void()>& entry) {
  try {
    entry();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker thread ended by an exception: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "worker thread ended by an exception\n");
    std::abort();
  }
}

sigset_t CurrentSignalMask() {
  sigset_t mask;
  // Zeroed whole (sigemptyset clears only a part), so that the bytes that the system does not
  // fill compare equal.
  memset(&mask, 0, sizeof mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

void* RunCarrier(void* argument) {
  const std::shared_ptr<Carrier> carrier = std::move(
      *std::unique_ptr<std::shared_ptr<Carrier>>(static_cast<std::shared_ptr<Carrier>*>(argument)));
  sigset_t own_mask = CurrentSignalMask();
  for (;;) {
    std::function<void()> entry;
    sigset_t mask;
    {
      std::unique_lock lock(carrier->mutex);
      const auto handed_over = [&] { return carrier->handed > carrier->finished; };
      if (!handed_over()) {
        lock.unlock();
        WatchUntil(handed_over, kWatchForEntry);
        lock.lock();
      }
      carrier->changed.wait(lock, [&] { return handed_over() || carrier->retired; });
      if (!handed_over()) return nullptr;  // retired
      entry = std::move(carrier->entry);
      carrier->entry = nullptr;
      mask = carrier->signal_mask;
    }
    if (memcmp(&mask, &own_mask, sizeof mask) != 0) {
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
      own_mask = mask;
    }
    RunEntry(entry);
    entry = nullptr;  // what it captured goes before Join returns, as with a thread that ended
    // Parked before the entry counts as finished, so that a Start right after Join finds this
    // thread; an entry handed over meanwhile waits in the slot.
    const bool parked = Park(carrier);
    {
      std::lock_guard lock(carrier->mutex);
      ++carrier->finished;
    }
    carrier->changed.notify_all();
    if (!parked) return nullptr;
  }
}

std::size_t UsableStackSize(std::size_t requested) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
  return (size + page - 1) / page * page;
}

// Starts a thread that runs the carrier's first entry and then those handed to it.
int StartCarrier(const std::shared_ptr<Carrier>& carrier) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return error;
  int error = pthread_attr_setstacksize(&attributes, carrier->stack_size);
  // Nobody joins it: Join waits for the entry, and the thread may stay for the next.
  if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto argument = std::make_unique<std::shared_ptr<Carrier>>(carrier);
  pthread_t handle{};
  if (error == 0) error = pthread_create(&handle, &attributes, RunCarrier, argument.get());
  pthread_attr_destroy(&attributes);
  if (error == 0) argument.release();  // the thread owns it now
  return error;
}

}  // namespace

ThreadPool::ThreadPool() : parked_(std::make_shared<Parked>()) {}

ThreadPool::~ThreadPool() {
  if (!InOwner(*parked_)) {
    // Its mutex may be held by a thread that this process does not have: left as it is.
    static_cast<void>(std::make_unique<std::shared_ptr<Parked>>(std::move(parked_)).release());
    return;
  }
  std::vector<std::shared_ptr<Carrier>> carriers;
  {
    std::lock_guard lock(parked_->mutex);
    parked_->closed = true;
    carriers.swap(parked_->carriers);
  }
  for (const std::shared_ptr<Carrier>& carrier : carriers) {
    {
      std::lock_guard lock(carrier->mutex);
      carrier->retired = true;
    }
    carrier->changed.notify_all();
  }
}

Result<Thread> ThreadPool::Start(std::size_t stack_size, std::function<void()> entry) {
  const std::size_t size = UsableStackSize(stack_size);
  const sigset_t mask = CurrentSignalMask();
  if (std::shared_ptr<Carrier> carrier = TakeParked(*parked_, size)) {
    std::uint64_t ticket;
    {
      std::lock_guard lock(carrier->mutex);
      carrier->entry = std::move(entry);
      carrier->signal_mask = mask;
      ticket = ++carrier->handed;
    }
    carrier->changed.notify_all();
    return Thread(std::move(carrier), ticket);
  }
  auto carrier = std::make_shared<Carrier>(size, parked_);
  carrier->entry = std::move(entry);
  carrier->signal_mask = mask;
  carrier->handed = 1;
  if (const int error = StartCarrier(carrier); error != 0)
    return Failure{error, "cannot start a thread"};
  return Thread(std::move(carrier), 1);
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    carrier_ = std::move(other.carrier_);
    ticket_ = other.ticket_;
  }
  return *this;
}

void Thread::Join() {
  if (!carrier_) return;
  {
    const auto finished = [&] { return carrier_->finished >= ticket_; };
    WatchUntil(finished, kWatchForEnd);
    std::unique_lock lock(carrier_->mutex);
    carrier_->changed.wait(lock, finished);
  }
  carrier_.reset();
}

}  // namespace platform

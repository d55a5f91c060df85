// The scheduler of runs in tests: a pool of threads as production has, with the switches that
// tests turn. The next start can be made to fail, as when the system has no thread to give, and
// files can be cut into chunks of a given size, so that small files reach chunk boundaries.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "platform/thread_pool.h"

namespace testing_support {

class TestScheduler final : public platform::Scheduler {
 public:
  // Makes the next Start fail with error.
  void FailNextStart(int error) { next_failure_.store(error); }

  // The size of every chunk (a multiple of 8); 0: as in production.
  std::atomic<std::size_t> chunk_size{0};

  platform::Result<platform::Thread> Start(std::size_t stack_size,
                                           std::function<void()> entry) override {
    if (const int error = next_failure_.exchange(0); error != 0)
      return platform::Failure{error, "cannot start a thread"};
    return pool_.Start(stack_size, std::move(entry));
  }
  std::size_t ChunkSize() override { return chunk_size.load(); }

 private:
  platform::ThreadPool pool_;
  std::atomic<int> next_failure_{0};
};

}  // namespace testing_support

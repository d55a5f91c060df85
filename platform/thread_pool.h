// The production scheduler: threads from a pool of parked ones. A thread whose entry has
// returned waits in its pool (a few of them at most) for the next Start that asks for the same
// stack size. The pool is an object its owner hands to the runs that share it; parked threads
// end when it goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/scheduler.h"

namespace platform {

class ThreadPool final : public Scheduler {
 public:
  ThreadPool();
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  Result<Thread> Start(std::size_t stack_size, std::function<void()> entry) override;
  // The run cuts its files.
  std::size_t ChunkSize() override { return 0; }

  // The threads parked; opaque outside thread.cpp.
  struct Parked;

 private:
  std::shared_ptr<Parked> parked_;
};

}  // namespace platform

// What gives a run its threads: it starts them, and it may decide how large a piece of a file
// one thread takes at a time. Production has one implementation, ThreadPool; tests wrap it to
// make a start fail or to cut files into small chunks.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.h"
#include "platform/thread.h"

namespace platform {

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Runs entry on a thread whose stack holds stack_size bytes (rounded up to whole pages, and at
  // least the system's least), with the caller's signal mask. An exception that escapes entry
  // ends the process.
  virtual Result<Thread> Start(std::size_t stack_size, std::function<void()> entry) = 0;

  // The size of every chunk that a file is cut into for the threads of its run; 0 leaves it to
  // the run, which cuts a file so that every thread gets some.
  virtual std::size_t ChunkSize() = 0;
};

}  // namespace platform

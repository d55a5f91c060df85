// Worker threads with a given stack size; the thread is joined when its owner goes.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/result.h"

namespace platform {

class Thread {
 public:
  // Runs entry on a new thread whose stack holds at least stack_size bytes. An exception that
  // escapes entry ends the process.
  static Result<Thread> Start(std::size_t stack_size, std::function<void()> entry);

  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }

  // Waits until the thread has ended; nothing when there is none.
  void Join();

  // Makes the next Start fail with error, as when the system has no thread to give. For tests.
  static void FailNextStart(int error);

 private:
  explicit Thread(pthread_t handle) : handle_(handle) {}
  std::optional<pthread_t> handle_;
};

}  // namespace platform

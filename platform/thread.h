// Worker threads with a given stack size. A thread whose entry has returned stays parked, and
// the next Start that asks for the same stack size hands its entry to it: a run of many small
// files pays for one thread, not for one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/result.h"

namespace platform {

class Thread {
 public:
  // Runs entry on a thread whose stack holds stack_size bytes (rounded up to whole pages, and at
  // least the system's least), with the caller's signal mask. An exception that escapes entry
  // ends the process.
  static Result<Thread> Start(std::size_t stack_size, std::function<void()> entry);

  Thread() = default;
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }

  // Waits until the entry has returned and what it captured is gone; nothing when there is none.
  void Join();

  // Makes the next Start fail with error, as when the system has no thread to give. For tests.
  static void FailNextStart(int error);

  // The thread that runs entries one after another; opaque outside thread.cpp.
  struct Carrier;

 private:
  Thread(std::shared_ptr<Carrier> carrier, std::uint64_t ticket)
      : carrier_(std::move(carrier)), ticket_(ticket) {}
  std::shared_ptr<Carrier> carrier_;
  std::uint64_t ticket_ = 0;  // which of the carrier's entries is this thread's
};

}  // namespace platform

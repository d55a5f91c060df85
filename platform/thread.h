// Worker threads with a given stack size, from a pool that the caller owns and hands to the runs
// that share it. A thread whose entry has returned stays parked in its pool, and the next Start
// there that asks for the same stack size hands its entry to it: a run of many small files pays
// for one thread, not for one each.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/result.h"

namespace platform {

class ThreadPool;

// A thread running an entry, joined when it goes.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }

  // Waits until the entry has returned and what it captured is gone; nothing when there is none.
  void Join();

  // The thread that runs entries one after another; opaque outside thread.cpp.
  struct Carrier;

 private:
  friend class ThreadPool;
  Thread(std::shared_ptr<Carrier> carrier, std::uint64_t ticket)
      : carrier_(std::move(carrier)), ticket_(ticket) {}
  std::shared_ptr<Carrier> carrier_;
  std::uint64_t ticket_ = 0;  // which of the carrier's entries is this thread's
};

}  // namespace platform

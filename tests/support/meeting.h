// Threads in tests that each come to a point and wait there until all have come, or until the
// time is up: a test that fails then rather than one that hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

class Meeting {
 public:
  explicit Meeting(int threads) : expected_(threads) {}
  // False when the others did not come in time.
  bool Arrive() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == expected_) all_.notify_all();
    return all_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int arrived_ = 0;
  const int expected_;
};

}  // namespace testing_support

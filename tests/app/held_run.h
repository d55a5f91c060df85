// A run of the window held on its own thread at a status text, for tests that must see it
// still going.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "window_system_double.h"

namespace testing_support {

// Holds a run on its own thread at the first status text that begins with prefix, until
// released: the run is then surely still going, however fast the machine.
class HeldRun {
 public:
  explicit HeldRun(std::string prefix) : state_(std::make_shared<State>()) {
    TheWindowSystem().OnHandingOver(
        [state = state_, prefix = std::move(prefix)](std::string_view text) {
          std::unique_lock lock(state->mutex);
          if (state->reached || !text.starts_with(prefix)) return;
          state->reached = true;
          state->changed.notify_all();
          state->changed.wait(lock, [&] { return state->released; });
        });
  }
  ~HeldRun() { Release(); }  // the fixture takes the hook away once no worker runs
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // True once the run waits at its text.
  bool Reached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kPatience, [&] { return state_->reached; });
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  static constexpr auto kPatience = std::chrono::minutes(2);
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace testing_support

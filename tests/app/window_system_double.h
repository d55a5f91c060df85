// The window system as the window's tests hand it to the window layer: Qt's, but with a clock, a
// suggested position and a platform name of the test's choosing; and a watch on the status lines
// that lets a test follow a run's texts or hold its worker at one of them.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/qt/status_watch.h"
#include "platform/qt/window_system.h"

namespace testing_support {

class WindowSystemDouble final : public pm::WindowSystem, public pm::StatusWatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using HandingOverHook = std::function<void(std::string_view text)>;
  using ShownHook = std::function<void(pm::HWND dialog, std::string_view text)>;

  // The clock that the layer reads from now on; null: the steady clock.
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // The position the desktop suggests from now on.
  void SuggestPosition(pm::LONG x, pm::LONG y) { suggested_ = std::pair{x, y}; }
  // The platform's name the layer is told from now on; empty: Qt's own.
  void SetPlatformName(std::string name) { platform_name_ = std::move(name); }
  // Called on a worker's own thread with each text it hands to a dialog; null: nothing is.
  void OnHandingOver(HandingOverHook hook) {
    std::lock_guard lock(mutex_);
    handing_over_ = std::move(hook);
  }
  // Called on the GUI thread with the dialog and each text once its status line shows it; null:
  // nothing is.
  void OnShown(ShownHook hook) { shown_ = std::move(hook); }

  std::chrono::steady_clock::time_point Now() override { return clock_ ? clock_() : qt_.Now(); }
  std::string PlatformName() override {
    return platform_name_.empty() ? qt_.PlatformName() : platform_name_;
  }
  pm::SWP SuggestedPosition() override {
    if (!suggested_) return qt_.SuggestedPosition();
    pm::SWP position;
    position.x = suggested_->first;
    position.y = suggested_->second;
    return position;
  }
  void HandingOver(std::string_view text) override {
    HandingOverHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = handing_over_;
    }
    // Outside the lock: the hook may hold this worker while another hands over its texts.
    if (hook) hook(text);
  }
  void Shown(pm::HWND dialog, std::string_view text) override {
    if (shown_) shown_(dialog, text);
  }

 private:
  pm::QtWindowSystem qt_;
  Clock clock_;  // these three: the GUI thread's alone
  std::optional<std::pair<pm::LONG, pm::LONG>> suggested_;
  std::string platform_name_;
  std::mutex mutex_;  // workers read the hook while a test may set another
  HandingOverHook handing_over_;
  ShownHook shown_;  // the GUI thread's
};

// The one that the tests' main hands to the window layer.
inline WindowSystemDouble& TheWindowSystem() {
  static WindowSystemDouble window_system;
  return window_system;
}

}  // namespace testing_support

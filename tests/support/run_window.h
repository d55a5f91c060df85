// A window of one run's own in tests, which records what the run told it, in order; unlike
// RecordingDesktop it installs nothing, so that several runs can each have one.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace testing_support {

class RunWindow final : public platform::Window {
 public:
  void SetStatusText(std::string_view text) override {
    std::lock_guard lock(mutex_);
    statuses_.emplace_back(text);
  }
  void ShowMessage(std::string_view text) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(text);
  }
  std::vector<std::string> Statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_, messages_;
};

}  // namespace testing_support

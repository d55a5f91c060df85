// A run's window in tests that records every status text and message box, in order. It installs
// nothing: a run reaches it only through its request.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace testing_support {

class RecordingWindow : public platform::Window {
 public:
  enum class Kind { kThreadStarted, kStatus, kMessage, kThreadEnded };
  struct Event {
    Kind kind;
    std::string text;
  };

  void ShowMessage(std::string_view text) override { Record(Kind::kMessage, text); }
  void SetStatusText(std::string_view text) override { Record(Kind::kStatus, text); }

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Texts(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const Event& event : events_)
      if (event.kind == kind) texts.push_back(event.text);
    return texts;
  }
  std::vector<std::string> Statuses() const { return Texts(Kind::kStatus); }
  std::vector<std::string> Messages() const { return Texts(Kind::kMessage); }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 protected:
  void Record(Kind kind, std::string_view text) {
    std::lock_guard lock(mutex_);
    events_.push_back({kind, std::string(text)});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace testing_support

// A back end that records every status text, message box and thread set-up, in order, and
// installs itself for its lifetime.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace testing_support {

// Calls made through either interface end in Record, which appends to one list under one mutex, so
// events from several threads share a single order across kinds.
class RecordingDesktop final : public platform::Desktop, public platform::Window {
 public:
  enum class Kind { kThreadStarted, kStatus, kMessage, kThreadEnded };
  struct Event {
    Kind kind;
    std::string text;
  };

  RecordingDesktop() { platform::SetDesktop(this); }
  // Passes null rather than an earlier desktop, which this class does not remember.
  ~RecordingDesktop() override { platform::SetDesktop(nullptr); }

  void ShowMessage(std::string_view text) override { Record(Kind::kMessage, text); }
  void SetStatusText(std::string_view text) override { Record(Kind::kStatus, text); }
  void ThreadStarted() override { Record(Kind::kThreadStarted, {}); }
  void ThreadEnded() override { Record(Kind::kThreadEnded, {}); }

  // Returns a copy made under the lock, so a caller can iterate while other threads still record.
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Keeps recording order: status "a", message "b", status "c" gives {"a", "c"} for kStatus.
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

 private:
  void Record(Kind kind, std::string_view text) {
    std::lock_guard lock(mutex_);
    // Copies the text, since the view may not outlive the call.
    events_.push_back({kind, std::string(text)});
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace testing_support

// The window's shell in tests: a desktop that records every thread set-up beside the status
// texts and boxes of the window it also is, in order, and installs itself for its lifetime.
#pragma once

#include <string_view>

#include "platform/desktop.h"
#include "support/recording_window.h"

namespace testing_support {

class RecordingDesktop final : public platform::Desktop, public RecordingWindow {
 public:
  RecordingDesktop() { platform::SetDesktop(this); }
  // Passes null rather than an earlier desktop, which this class does not remember.
  ~RecordingDesktop() override { platform::SetDesktop(nullptr); }

  void ShowMessage(std::string_view text) override { Record(Kind::kMessage, text); }
  void ThreadStarted() override { Record(Kind::kThreadStarted, {}); }
  void ThreadEnded() override { Record(Kind::kThreadEnded, {}); }
};

}  // namespace testing_support

// The console's window: the status line and the message box on a terminal's error stream.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace platform {

class Console final : public Window {
 public:
  // Messages go to stream as "program: label: text" lines; status texts only when
  // show_status is set (a terminal), redrawn in place on one line.
  Console(std::FILE* stream, std::string program, bool show_status);

  void ShowMessage(std::string_view text) override;
  void SetStatusText(std::string_view text) override;

  // Names the file that the following status texts and messages belong to.
  void SetLabel(std::string label);
  // Ends the status line, so that later output starts on a line of its own.
  void EndStatusLine();

  // Shows text as a message about label, whatever the label of the status texts.
  void ShowMessageAbout(std::string_view label, std::string_view text);
  // From now on a message takes the status line's place and the status line is drawn again
  // below it, instead of staying above it: for one status line about many files.
  void KeepStatusBelowMessages();

 private:
  void ShowMessageLocked(std::string_view label, std::string_view text);
  void EndStatusLineLocked();

  std::mutex mutex_;
  std::FILE* stream_;
  std::string program_;
  std::string label_;
  bool show_status_;
  bool status_line_open_ = false;
  bool status_below_ = false;
  std::string status_line_;  // what the open status line shows
};

}  // namespace platform

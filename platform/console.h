// The console back end: the status line and the message box on a terminal's error stream.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace platform {

class Console final : public Desktop, public Window {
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

 private:
  void EndStatusLineLocked();

  std::mutex mutex_;
  std::FILE* stream_;
  std::string program_;
  std::string label_;
  bool show_status_;
  bool status_line_open_ = false;
};

}  // namespace platform

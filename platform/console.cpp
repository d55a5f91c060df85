#include "platform/console.h"

namespace platform {

Console::Console(std::FILE* stream, std::string program, bool show_status)
    : stream_(stream), program_(std::move(program)), show_status_(show_status) {}

void Console::ShowMessage(std::string_view text) {
  // A box shows no final line feed; the line gets one of its own.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::lock_guard lock(mutex_);
  EndStatusLineLocked();
  std::fprintf(stream_, "%s: %s%s%.*s\n", program_.c_str(), label_.c_str(),
               label_.empty() ? "" : ": ", static_cast<int>(text.size()), text.data());
  std::fflush(stream_);
}

void Console::SetStatusText(std::string_view text) {
  if (!show_status_) return;
  std::lock_guard lock(mutex_);
  // Carriage return and erase-line keep one line per file on the terminal.
  std::fprintf(stream_, "\r\033[K%s%s%.*s", label_.c_str(), label_.empty() ? "" : ": ",
               static_cast<int>(text.size()), text.data());
  std::fflush(stream_);
  status_line_open_ = true;
}

void Console::SetLabel(std::string label) {
  std::lock_guard lock(mutex_);
  EndStatusLineLocked();
  label_ = std::move(label);
}

void Console::EndStatusLine() {
  std::lock_guard lock(mutex_);
  EndStatusLineLocked();
}

void Console::EndStatusLineLocked() {
  if (!status_line_open_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  status_line_open_ = false;
}

}  // namespace platform

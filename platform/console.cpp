/*
 * Writes messages and a status line that is redrawn in place to one stream shared by threads.
 * Methods that touch the changing state lock the mutex, and the Locked helpers expect it to be
 * held already, as it cannot be locked twice by one thread. An open status line has no line feed
 * yet, so a message must first either end it or erase it and draw it again from the stored copy.
 */
#include "platform/console.h"

namespace platform {
namespace {

// Carriage return and erase-line: the status line is drawn over in place.
constexpr char kOverLine[] = "\r\033[K";

}  // namespace

Console::Console(std::FILE* stream, std::string program, bool show_status)
    : stream_(stream), program_(std::move(program)), show_status_(show_status) {}

void Console::ShowMessage(std::string_view text) {
  std::lock_guard lock(mutex_);
  ShowMessageLocked(label_, text);
}

void Console::ShowMessageAbout(std::string_view label, std::string_view text) {
  std::lock_guard lock(mutex_);
  ShowMessageLocked(label, text);
}

void Console::ShowMessageLocked(std::string_view label, std::string_view text) {
  // A box shows no final line feed; the line gets one of its own.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const bool redraw = status_below_ && status_line_open_;
  if (redraw)
    std::fputs(kOverLine, stream_);
  else
    EndStatusLineLocked();
  // The views need not end in a null byte, hence the explicit lengths. An empty label drops its
  // separator too: "prog: text" instead of "prog: label: text".
  std::fprintf(stream_, "%s: %.*s%s%.*s\n", program_.c_str(), static_cast<int>(label.size()),
               label.data(), label.empty() ? "" : ": ", static_cast<int>(text.size()), text.data());
  if (redraw) std::fputs(status_line_.c_str(), stream_);
  std::fflush(stream_);
}

void Console::SetStatusText(std::string_view text) {
  // Read without the lock because it never changes after construction.
  if (!show_status_) return;
  std::lock_guard lock(mutex_);
  status_line_ = label_;
  if (!label_.empty()) status_line_ += ": ";
  status_line_ += text;
  std::fprintf(stream_, "%s%s", kOverLine, status_line_.c_str());
  std::fflush(stream_);
  status_line_open_ = true;
}

void Console::SetLabel(std::string label) {
  std::lock_guard lock(mutex_);
  // Leaves the last status of the previous label on screen instead of letting the next one
  // overwrite it.
  EndStatusLineLocked();
  label_ = std::move(label);
}

void Console::EndStatusLine() {
  std::lock_guard lock(mutex_);
  EndStatusLineLocked();
}

void Console::KeepStatusBelowMessages() {
  std::lock_guard lock(mutex_);
  status_below_ = true;
}

void Console::EndStatusLineLocked() {
  if (!status_line_open_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  status_line_open_ = false;
}

}  // namespace platform

// Where a run's texts go: a window's status line and its message box. A run is handed its
// window in its request and reaches no other; the console and the Qt window each provide one.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace platform {

// A window with a status line, where a run shows how far it has come and what it has to say.
class Window {
 public:
  virtual ~Window() = default;
  // Replaces the status line's text at once; callable from any thread.
  virtual void SetStatusText(std::string_view text) = 0;
  // Shows a message box about the run whose status line this is and returns once the user has
  // dismissed it; callable from any thread.
  virtual void ShowMessage(std::string_view text) = 0;
};

// Sets the status text of window; nothing when window is null.
void SetStatusText(Window* window, std::string_view text);

// Shows text in window's message box; a run without a window (null) says it on standard error.
void ShowMessageIn(Window* window, std::string_view text);

// Formats like printf into a 1,024-byte buffer (at most 1,023 characters) and shows the text
// in window's message box, as ShowMessageIn does; returns once it has been dismissed.
void MsgFor(Window* window, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text of a message box formatted as MsgFor formats it; false when there is no buffer for
// it, and then nothing is shown.
bool FormatMessageText(std::string& text, const char* format, va_list arguments);

}  // namespace platform

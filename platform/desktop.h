// What the runs and the worker threads that carry them take from the user interface in use:
// a window's status line and message box, the desktop's message box, and the set-up of a
// thread that uses them. The console and the Qt window each provide one back end; the runs do
// not know which one is in use.
#pragma once

#include <string_view>

namespace platform {

// A window with a status line, where a run shows how far it has come and what it has to say.
class Window {
 public:
  virtual ~Window() = default;
  // Replaces the status line's text at once; callable from any thread.
  virtual void SetStatusText(std::string_view text) = 0;
  // Shows a message box about the run whose status line this is and returns once the user has
  // dismissed it; callable from any thread. The desktop's box unless the window has its own.
  virtual void ShowMessage(std::string_view text);
};

// The process-wide services of the user interface.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows a message box and returns once the user has dismissed it; callable from any thread.
  virtual void ShowMessage(std::string_view text) = 0;
  // Called on a worker thread before it uses the status line or the message box.
  virtual void ThreadStarted() {}
  // Called on a worker thread once it no longer uses them.
  virtual void ThreadEnded() {}
};

// Installs the back end; the caller keeps it alive while workers may run. Null restores the
// default, which writes messages to standard error.
void SetDesktop(Desktop* desktop);
Desktop& CurrentDesktop();

// Sets the status text of window; nothing when window is null.
void SetStatusText(Window* window, std::string_view text);

// Formats like printf into a 1,024-byte buffer (at most 1,023 characters) and shows the text
// in a message box; returns once it has been dismissed.
void Msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Msg in the box of window, a run's (the desktop's when window is null).
void MsgFor(Window* window, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The per-thread set-up and tear-down of a worker, as a scope.
class WorkerThreadScope {
 public:
  WorkerThreadScope() { CurrentDesktop().ThreadStarted(); }
  ~WorkerThreadScope() { CurrentDesktop().ThreadEnded(); }
  WorkerThreadScope(const WorkerThreadScope&) = delete;
  WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;
};

}  // namespace platform

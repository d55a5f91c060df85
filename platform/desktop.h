// The desktop of the window's shell: the process-wide message box of Msg, and the set-up of a
// worker thread that uses the window. The window's back end installs it; the runs never reach
// it (they are handed their window), and the command line has none.
#pragma once

#include <string_view>

#include "platform/window.h"

namespace platform {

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

// Formats like printf into a 1,024-byte buffer (at most 1,023 characters) and shows the text
// in the desktop's message box; returns once it has been dismissed.
void Msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The per-thread set-up and tear-down of a worker, as a scope.
class WorkerThreadScope {
 public:
  WorkerThreadScope() { CurrentDesktop().ThreadStarted(); }
  ~WorkerThreadScope() { CurrentDesktop().ThreadEnded(); }
  WorkerThreadScope(const WorkerThreadScope&) = delete;
  WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;
};

}  // namespace platform

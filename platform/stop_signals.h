// SIGINT, SIGTERM and SIGHUP, the signals that ask a program to stop: blocked in every thread
// and taken by one thread of their own, so that a run in progress can put its file back first.
#pragma once

#include <functional>

namespace platform {

// Blocks the three signals in this thread and in every thread started after it, and starts the
// thread that calls on_signal with each one received. Call before any other thread starts.
void WatchStopSignals(void (*on_signal)(int signal_number));

// Ends the process as the signal would have, so that its parent sees how it ended. It waits
// while a StopsHeldOff lives, and first undoes what the last one named.
[[noreturn]] void EndBySignal(int signal_number);

// Holds off EndBySignal for a few calls that must not be cut apart (a new file given its
// name), and names what EndBySignal is to undo if it ends the process later (a new file's
// passing name, say).
class StopsHeldOff {
 public:
  StopsHeldOff();
  ~StopsHeldOff();
  StopsHeldOff(const StopsHeldOff&) = delete;
  StopsHeldOff& operator=(const StopsHeldOff&) = delete;

  // What EndBySignal undoes from now on, in place of what was named before; empty for nothing.
  void SetUndo(std::function<void()> undo);
};

}  // namespace platform

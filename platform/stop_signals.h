// SIGINT, SIGTERM and SIGHUP, the signals that ask a program to stop: blocked in every thread
// and taken by one thread of their own, so that a run in progress can put its file back first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace platform {

// Blocks the three signals in this thread and in every thread started after it, and starts the
// thread that calls on_signal with each one received. Call before any other thread starts.
void WatchStopSignals(void (*on_signal)(int signal_number));

class StopCleanups;

// Ends the process as the signal would have, so that its parent sees how it ended. It waits
// while a StopsHeldOff of cleanups lives, and first runs every clean-up named there (none when
// cleanups is null).
[[noreturn]] void EndBySignal(int signal_number, StopCleanups* cleanups);

// What a stop signal undoes before it ends the process (a new file's passing name, say), one
// clean-up for each run that named one, and the moments it may not cut apart. A program owns
// one, hands it to the runs that make new files (RunServices) and to EndBySignal.
class StopCleanups {
 public:
  StopCleanups() = default;
  StopCleanups(const StopCleanups&) = delete;
  StopCleanups& operator=(const StopCleanups&) = delete;

 private:
  friend class StopsHeldOff;
  friend void EndBySignal(int signal_number, StopCleanups* cleanups);
  std::mutex mutex_;  // held by a StopsHeldOff, and by EndBySignal while it ends the process
  std::map<std::uint64_t, std::function<void()>> undos_;
  std::uint64_t last_ = 0;
};

// Holds off EndBySignal for a few calls that must not be cut apart (a new file given its
// name), and names what EndBySignal is to undo if it ends the process later.
class StopsHeldOff {
 public:
  explicit StopsHeldOff(StopCleanups& cleanups);
  ~StopsHeldOff();
  StopsHeldOff(const StopsHeldOff&) = delete;
  StopsHeldOff& operator=(const StopsHeldOff&) = delete;

  // Names undo beside what others named; the number to forget it by, never 0.
  std::uint64_t AddUndo(std::function<void()> undo);
  // What was named under number (0: nothing) is no longer undone.
  void Forget(std::uint64_t number);

 private:
  StopCleanups& cleanups_;
};

}  // namespace platform

// SIGINT, SIGTERM and SIGHUP, the signals that ask a program to stop: blocked in every thread
// and taken by one thread of their own, so that a run in progress can put its file back first.
#pragma once

namespace platform {

// Blocks the three signals in this thread and in every thread started after it, and starts the
// thread that calls on_signal with each one received. Call before any other thread starts.
void WatchStopSignals(void (*on_signal)(int signal_number));

// Ends the process as the signal would have, so that its parent sees how it ended.
[[noreturn]] void EndBySignal(int signal_number);

}  // namespace platform

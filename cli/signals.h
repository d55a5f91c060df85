// SIGINT, SIGTERM and SIGHUP: during a DES run they ask it to stop and put the file back; at
// any other time they end the program at once, the terminal restored.
#pragma once

#include <termios.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace cli {

// Blocks the signals in every thread and starts the thread that waits for them. Call before
// any other thread starts.
void InstallSignalHandling();

// While set, a signal asks the DES runs to stop (StopRequested) instead of ending the program.
void SetDesRunInProgress(bool in_progress);

// The stop flag of the DES runs: set once a signal has asked them to stop.
const std::atomic<bool>& StopRequested();

// The settings to restore to the terminal open as fd when a signal ends the program, kept here
// as long as the signal handling is; ForgetTerminalToRestore once the terminal is as it was,
// before fd is closed.
void SetTerminalToRestore(int fd, const termios& settings);
void ForgetTerminalToRestore();

// The clean-ups of the program's runs that a signal runs before it ends the program, kept here
// as long as the signal handling is; null before they go.
void SetStopCleanups(platform::StopCleanups* cleanups);

// The signal that asked to stop, or 0.
int ReceivedSignal();

// Ends the program as the signal would have, so that the caller sees how it ended.
[[noreturn]] void EndBySignal(int signal_number);

}  // namespace cli

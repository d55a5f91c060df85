// SIGINT, SIGTERM and SIGHUP: during a DES run they ask the worker to stop and put the file
// back; at any other time they end the program at once, the terminal restored.
#pragma once

#include <termios.h>

namespace cli {

// Blocks the signals in every thread and starts the thread that waits for them. Call before
// any other thread starts.
void InstallSignalHandling();

// While set, a signal asks the running DES worker to stop instead of ending the program.
void SetDesRunInProgress(bool in_progress);

// The terminal settings to restore when a signal ends the program, kept here as long as the
// signal handling is; ForgetTerminalToRestore once the terminal is as it was.
void SetTerminalToRestore(const termios& settings);
void ForgetTerminalToRestore();

// The signal that asked to stop, or 0.
int ReceivedSignal();

// Ends the program as the signal would have, so that the caller sees how it ended.
[[noreturn]] void EndBySignal(int signal_number);

}  // namespace cli

#include "cli/signals.h"

#include <unistd.h>

#include <atomic>

#include "filecrypt/des_workers.h"
#include "platform/stop_signals.h"

namespace cli {
namespace {

std::atomic<bool> des_run_in_progress{false};
std::atomic<int> received_signal{0};
std::atomic<const termios*> terminal_to_restore{nullptr};

void OnStopSignal(int signal_number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
  if (des_run_in_progress.load()) {
    filecrypt::bCancelRequested.store(true);
    return;
  }
  EndBySignal(signal_number);
}

}  // namespace

void InstallSignalHandling() {
  platform::WatchStopSignals(OnStopSignal);
}

void SetDesRunInProgress(bool in_progress) {
  des_run_in_progress.store(in_progress);
}

void SetTerminalToRestore(const termios* settings) {
  terminal_to_restore.store(settings);
}

int ReceivedSignal() {
  return received_signal.load();
}

void EndBySignal(int signal_number) {
  if (const termios* settings = terminal_to_restore.load()) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, settings);
    const char newline = '\n';
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, &newline, 1);
  }
  platform::EndBySignal(signal_number);
}

}  // namespace cli

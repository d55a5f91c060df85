#include "cli/signals.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/stop_signals.h"

namespace cli {
namespace {

std::atomic<bool> des_run_in_progress{false};
std::atomic<bool> stop_requested{false};
std::atomic<int> received_signal{0};
// The settings, and whether there are any; read by the signal thread while it ends the program.
struct TerminalToRestore {
  std::mutex mutex;
  bool set = false;
  int fd = -1;
  termios settings{};
};

TerminalToRestore& Terminal() {
  static TerminalToRestore terminal;
  return terminal;
}

void OnStopSignal(int signal_number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
  if (des_run_in_progress.load()) {
    stop_requested.store(true);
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

const std::atomic<bool>& StopRequested() {
  return stop_requested;
}

void SetTerminalToRestore(int fd, const termios& settings) {
  TerminalToRestore& terminal = Terminal();
  std::lock_guard lock(terminal.mutex);
  terminal.fd = fd;
  terminal.settings = settings;
  terminal.set = true;
}

void ForgetTerminalToRestore() {
  TerminalToRestore& terminal = Terminal();
  std::lock_guard lock(terminal.mutex);
  terminal.set = false;
}

int ReceivedSignal() {
  return received_signal.load();
}

void EndBySignal(int signal_number) {
  TerminalToRestore& terminal = Terminal();
  // Never released: the program ends here.
  terminal.mutex.lock();
  if (terminal.set) {
    tcsetattr(terminal.fd, TCSAFLUSH, &terminal.settings);
    const char newline = '\n';
    [[maybe_unused]] ssize_t ignored = write(terminal.fd, &newline, 1);
  }
  platform::EndBySignal(signal_number);
}

}  // namespace cli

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
// The settings, and whether there are any, and the clean-ups of the runs; read by the signal
// thread while it ends the program.
struct AtTheEnd {
  std::mutex mutex;
  bool set = false;
  int fd = -1;
  termios settings{};
  platform::StopCleanups* cleanups = nullptr;
};

AtTheEnd& AtEnd() {
  static AtTheEnd end;
  return end;
}

void OnStopSignal(int signal_number) {
  int expected = 0;
  // Keeps the first signal: the exchange fails once the value is no longer 0.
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
  AtTheEnd& end = AtEnd();
  std::lock_guard lock(end.mutex);
  end.fd = fd;
  end.settings = settings;
  end.set = true;
}

void ForgetTerminalToRestore() {
  AtTheEnd& end = AtEnd();
  std::lock_guard lock(end.mutex);
  end.set = false;
}

void SetStopCleanups(platform::StopCleanups* cleanups) {
  AtTheEnd& end = AtEnd();
  std::lock_guard lock(end.mutex);
  end.cleanups = cleanups;
}

int ReceivedSignal() {
  return received_signal.load();
}

void EndBySignal(int signal_number) {
  AtTheEnd& end = AtEnd();
  // Never released: the program ends here.
  end.mutex.lock();
  if (end.set) {
    tcsetattr(end.fd, TCSAFLUSH, &end.settings);
    const char newline = '\n';
    [[maybe_unused]] ssize_t ignored = write(end.fd, &newline, 1);
  }
  platform::EndBySignal(signal_number, end.cleanups);
}

}  // namespace cli

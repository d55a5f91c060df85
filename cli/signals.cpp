#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "filecrypt/des_workers.h"

namespace cli {
namespace {

std::atomic<bool> des_run_in_progress{false};
std::atomic<int> received_signal{0};
std::atomic<const termios*> terminal_to_restore{nullptr};

sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void* WaitForSignals(void*) {
  const sigset_t signals = HandledSignals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    int expected = 0;
    received_signal.compare_exchange_strong(expected, signal_number);
    if (des_run_in_progress.load()) {
      filecrypt::bCancelRequested.store(true);
      continue;
    }
    EndBySignal(signal_number);
  }
}

}  // namespace

void InstallSignalHandling() {
  const sigset_t signals = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, WaitForSignals, nullptr) == 0) pthread_detach(watcher);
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
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // The signal is blocked in every thread; raising it on this one and unblocking it here ends
  // the process with it.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace cli

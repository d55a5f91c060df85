#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// The handler of the signal thread: a signal reaches nothing but what is process-wide.
std::atomic<void (*)(int)> stop_signal_handler{nullptr};

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void* WaitForSignals(void*) {
  const sigset_t signals = StopSignals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    stop_signal_handler.load()(signal_number);
  }
}

}  // namespace

void WatchStopSignals(void (*on_signal)(int signal_number)) {
  stop_signal_handler.store(on_signal);
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, WaitForSignals, nullptr) == 0) pthread_detach(watcher);
}

StopsHeldOff::StopsHeldOff(StopCleanups& cleanups) : cleanups_(cleanups) {
  cleanups_.mutex_.lock();
}

StopsHeldOff::~StopsHeldOff() {
  cleanups_.mutex_.unlock();
}

std::uint64_t StopsHeldOff::AddUndo(std::function<void()> undo) {
  const std::uint64_t number = ++cleanups_.last_;
  cleanups_.undos_.emplace(number, std::move(undo));
  return number;
}

void StopsHeldOff::Forget(std::uint64_t number) {
  cleanups_.undos_.erase(number);
}

void EndBySignal(int signal_number, StopCleanups* cleanups) {
  if (cleanups != nullptr) {
    // Never released: the process ends here.
    cleanups->mutex_.lock();
    for (const auto& [number, undo] : cleanups->undos_) undo();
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

}  // namespace platform

#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<void (*)(int)> stop_signal_handler{nullptr};

// Held by a StopsHeldOff, and by EndBySignal while it ends the process.
std::mutex& StopMutex() {
  static std::mutex mutex;
  return mutex;
}

// Under StopMutex.
std::function<void()>& UndoAtStop() {
  static std::function<void()> undo;
  return undo;
}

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

StopsHeldOff::StopsHeldOff() {
  StopMutex().lock();
}

StopsHeldOff::~StopsHeldOff() {
  StopMutex().unlock();
}

void StopsHeldOff::SetUndo(std::function<void()> undo) {
  UndoAtStop() = std::move(undo);
}

void EndBySignal(int signal_number) {
  // Never released: the process ends here.
  StopMutex().lock();
  if (UndoAtStop()) UndoAtStop()();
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

#include "platform/thread.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace platform {
namespace {

std::atomic<int> next_start_failure{0};

void* RunEntry(void* argument) {
  std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(argument));
  try {
    (*entry)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker thread ended by an exception: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "worker thread ended by an exception\n");
    std::abort();
  }
  return nullptr;
}

std::size_t UsableStackSize(std::size_t requested) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
  return (size + page - 1) / page * page;
}

}  // namespace

Result<Thread> Thread::Start(std::size_t stack_size, std::function<void()> entry) {
  if (const int injected = next_start_failure.exchange(0); injected != 0)
    return Failure{injected, "cannot start a thread"};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return Failure{error, "cannot start a thread"};
  int error = pthread_attr_setstacksize(&attributes, UsableStackSize(stack_size));
  auto owned_entry = std::make_unique<std::function<void()>>(std::move(entry));
  pthread_t handle{};
  if (error == 0) error = pthread_create(&handle, &attributes, RunEntry, owned_entry.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return Failure{error, "cannot start a thread"};
  owned_entry.release();  // the thread owns it now
  return Thread(handle);
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

void Thread::FailNextStart(int error) {
  next_start_failure.store(error);
}

void Thread::Join() {
  if (handle_) pthread_join(*std::exchange(handle_, std::nullopt), nullptr);
}

}  // namespace platform

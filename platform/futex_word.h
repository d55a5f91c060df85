// An atomic word that threads sleep on until it changes (a futex, private to the process): the
// waits of many threads at once without a lock to queue for as they wake.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace platform {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
              std::atomic<std::int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while word holds value (returns at once when it does not, and may return early).
template <typename Word>
void SleepWhile(std::atomic<Word>& word, Word value) {
  static_assert(sizeof(Word) == 4);
  ::syscall(SYS_futex, reinterpret_cast<Word*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
            0);
}

// Wakes up to count of the threads that sleep on word.
template <typename Word>
void Wake(std::atomic<Word>& word, int count) {
  static_assert(sizeof(Word) == 4);
  ::syscall(SYS_futex, reinterpret_cast<Word*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
            0);
}

template <typename Word>
void WakeAll(std::atomic<Word>& word) {
  Wake(word, INT_MAX);
}

}  // namespace platform

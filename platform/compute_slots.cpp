#include "platform/compute_slots.h"

#include "platform/futex_word.h"

namespace platform {

void ComputeSlots::Take(unsigned slots) {
  const int wanted = static_cast<int>(slots);
  bool counted_many = false;
  for (;;) {
    int free = free_.load();
    // Those who wait for many come first.
    if (free >= wanted && (wanted > 1 || waiting_many_.load() == 0)) {
      if (free_.compare_exchange_weak(free, free - wanted)) break;
      continue;
    }
    if (wanted > 1 && !counted_many) {
      counted_many = true;
      waiting_many_.fetch_add(1);
    }
    // Counted before the word is read again: a Give that comes after sees the sleeper, and one
    // that came before changed the word, so that the sleep returns at once.
    sleeping_.fetch_add(1);
    if (free_.load() == free) SleepWhile(free_, free);
    sleeping_.fetch_sub(1);
  }
  // Those for one slot that slept while this one waited may take theirs now.
  if (counted_many && waiting_many_.fetch_sub(1) == 1 && sleeping_.load() > 0) WakeAll(free_);
}

void ComputeSlots::Give(unsigned slots) {
  free_.fetch_add(static_cast<int>(slots));
  if (sleeping_.load() == 0) return;
  if (waiting_many_.load() > 0)
    WakeAll(free_);
  else
    Wake(free_, static_cast<int>(slots));
}

SlotsHeld::SlotsHeld(ComputeSlots& slots, unsigned count) : slots_(slots), count_(count) {
  slots_.Take(count_);
}

SlotsHeld::~SlotsHeld() {
  slots_.Give(count_);
}

void SlotsHeld::Change(unsigned count) {
  if (count > count_)
    slots_.Take(count - count_);
  else if (count < count_)
    slots_.Give(count_ - count);
  count_ = count;
}

void SlotsHeld::WaitBegins() {
  if (waits_++ == 0) slots_.Give(count_);
}

void SlotsHeld::WaitEnds() {
  if (--waits_ == 0) slots_.Take(count_);
}

}  // namespace platform

#include "platform/compute_slots.h"

#include <algorithm>

namespace platform {

void ComputeSlots::Take(unsigned slots) {
  std::unique_lock lock(mutex_);
  // Those who wait come first.
  if (free_ >= slots && waiting_one_ == 0 && waiting_many_ == 0) {
    free_ -= slots;
    return;
  }
  unsigned& waiting = slots > 1 ? waiting_many_ : waiting_one_;
  ++waiting;
  (slots > 1 ? freed_many_ : freed_one_).wait(lock, [&] { return free_ >= slots; });
  --waiting;
  free_ -= slots;
}

void ComputeSlots::Give(unsigned slots) {
  std::lock_guard lock(mutex_);
  free_ += slots;
  if (waiting_many_ > 0) freed_many_.notify_all();
  for (unsigned woken = 0; woken < std::min(slots, waiting_one_); ++woken) freed_one_.notify_one();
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

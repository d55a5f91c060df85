/*
 * Counts free slots under one mutex and puts a thread to sleep until its request fits. The newest
 * SlotsHeld of a thread sits in a thread-local pointer, through which Waiting finds the slots to
 * give back during a pause and take again after it. These scopes must end on the thread that made
 * them, innermost first.
 */
#include "platform/compute_slots.h"

#include <algorithm>

namespace platform {
namespace {

thread_local SlotsHeld* held_by_this_thread = nullptr;

}  // namespace

void ComputeSlots::Take(unsigned slots) {
  std::unique_lock lock(mutex_);
  // Those who wait come first.
  if (free_ >= slots && waiting_one_ == 0 && waiting_many_ == 0) {
    free_ -= slots;
    return;
  }
  unsigned& waiting = slots > 1 ? waiting_many_ : waiting_one_;
  // Counted before sleeping, so that later callers see the queue and join it.
  ++waiting;
  (slots > 1 ? freed_many_ : freed_one_).wait(lock, [&] { return free_ >= slots; });
  --waiting;
  free_ -= slots;
}

void ComputeSlots::Give(unsigned slots) {
  std::lock_guard lock(mutex_);
  free_ += slots;
  // Waiters for several slots may need different numbers, so each checks for itself whether its
  // own fits.
  if (waiting_many_ > 0) freed_many_.notify_all();
  for (unsigned woken = 0; woken < std::min(slots, waiting_one_); ++woken) freed_one_.notify_one();
}

SlotsHeld::SlotsHeld(ComputeSlots& slots, unsigned count)
    : slots_(slots), count_(count), outer_(held_by_this_thread) {
  slots_.Take(count_);
  held_by_this_thread = this;
}

SlotsHeld::~SlotsHeld() {
  slots_.Give(count_);
  held_by_this_thread = outer_;
}

void SlotsHeld::Change(unsigned count) {
  if (count > count_)
    slots_.Take(count - count_);
  else if (count < count_)
    slots_.Give(count_ - count);
  count_ = count;
}

SlotsHeld* SlotsHeld::OfThisThread() {
  return held_by_this_thread;
}

Waiting::Waiting() : held_(held_by_this_thread) {
  // With held_ null the destructor takes nothing, so only the outermost wait takes the slots back.
  if (held_ == nullptr || held_->given_up) {
    held_ = nullptr;
    return;
  }
  held_->slots_.Give(held_->count_);
  held_->given_up = true;
}

Waiting::~Waiting() {
  if (held_ == nullptr) return;
  held_->slots_.Take(held_->count_);
  held_->given_up = false;
}

}  // namespace platform

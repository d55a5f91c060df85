// Threads that work and threads that wait: runs on many files at once keep at most a given
// number of threads at work, while any number of others wait for the disk. A thread holds slots
// while it works; a wait of it that needs no processor (a sync, a pause) gives them up until it
// ends, so that the syncs of many files can be on their way at once while only that many
// threads compute.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class ComputeSlots {
 public:
  explicit ComputeSlots(unsigned count) : count_(count), free_(count) {}
  ComputeSlots(const ComputeSlots&) = delete;
  ComputeSlots& operator=(const ComputeSlots&) = delete;

  unsigned count() const { return count_; }

 private:
  friend class SlotsHeld;
  friend class Waiting;
  void Take(unsigned slots);
  void Give(unsigned slots);

  const unsigned count_;
  std::mutex mutex_;
  // Waiters for one slot are woken one at a time, those for more all at once.
  std::condition_variable freed_one_, freed_many_;
  unsigned free_;
  unsigned waiting_one_ = 0, waiting_many_ = 0;
};

// Slots of a ComputeSlots held by the calling thread while this lives, taken when it is made
// (waiting until they are free) and given back when it goes. One at a time on a thread.
class SlotsHeld {
 public:
  SlotsHeld(ComputeSlots& slots, unsigned count);
  ~SlotsHeld();
  SlotsHeld(const SlotsHeld&) = delete;
  SlotsHeld& operator=(const SlotsHeld&) = delete;

  // Holds count slots from now on: takes the ones it lacks (waiting until they are free) or
  // gives the ones it has too many back.
  void Change(unsigned count);

  // What the calling thread holds, or null.
  static SlotsHeld* OfThisThread();

 private:
  friend class Waiting;
  ComputeSlots& slots_;
  unsigned count_;
  bool given_up = false;  // by a Waiting that lives now
  SlotsHeld* outer_;      // what the thread held before, restored when this goes
};

// A wait of the calling thread that needs no processor: its slots, if it holds any, are free
// for other threads until the wait ends, when it takes them again. A wait within a wait gives
// nothing more up.
class Waiting {
 public:
  Waiting();
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  SlotsHeld* held_;
};

}  // namespace platform

// Threads that work and threads that wait: runs on many files at once keep at most a given
// number of threads at work, while any number of others wait for the disk. A thread holds slots
// while it works; a wait of it that needs no processor (a sync, a pause) gives them up until it
// ends, so that the syncs of many files can be on their way at once while only that many
// threads compute. The file layer knows nothing of slots: it tells each wait to the Waits that
// the run is handed (RunServices::waits), which the scheduler of many files makes the run's
// slots.
#pragma once

#include <atomic>

namespace platform {

// What a run's thread gives up while it waits for something that needs no processor, handed to
// the run by whoever gave it its processor. Told of the waits of one thread only.
class Waits {
 public:
  virtual ~Waits() = default;
  virtual void WaitBegins() = 0;
  virtual void WaitEnds() = 0;
};

// A wait of the calling thread, as a scope: told to waits as it begins and ends; nothing when
// waits is null.
class Waiting {
 public:
  explicit Waiting(Waits* waits) : waits_(waits) {
    if (waits_ != nullptr) waits_->WaitBegins();
  }
  ~Waiting() {
    if (waits_ != nullptr) waits_->WaitEnds();
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  Waits* waits_;
};

class ComputeSlots {
 public:
  explicit ComputeSlots(unsigned count) : count_(count), free_(static_cast<int>(count)) {}
  ComputeSlots(const ComputeSlots&) = delete;
  ComputeSlots& operator=(const ComputeSlots&) = delete;

  unsigned count() const { return count_; }

 private:
  friend class SlotsHeld;
  void Take(unsigned slots);
  void Give(unsigned slots);

  const unsigned count_;
  // The slots free, and the word that waiters sleep on (a futex): no lock, so that the threads
  // of many files that take and give slots around each wait never queue for one.
  std::atomic<int> free_;
  std::atomic<int> sleeping_{0};
  // Waiters for more than one slot (a large file's run taking all): those for one wait for them.
  std::atomic<int> waiting_many_{0};
};

// Slots of a ComputeSlots held by one thread while this lives, taken when it is made (waiting
// until they are free) and given back when it goes. As the Waits of that thread's run, a wait
// gives them up until it ends, when it takes them again; a wait within a wait gives nothing
// more up.
class SlotsHeld final : public Waits {
 public:
  SlotsHeld(ComputeSlots& slots, unsigned count);
  ~SlotsHeld() override;
  SlotsHeld(const SlotsHeld&) = delete;
  SlotsHeld& operator=(const SlotsHeld&) = delete;

  // Holds count slots from now on: takes the ones it lacks (waiting until they are free) or
  // gives the ones it has too many back. Not within a wait.
  void Change(unsigned count);
  unsigned count() const { return count_; }

  void WaitBegins() override;
  void WaitEnds() override;

 private:
  ComputeSlots& slots_;
  unsigned count_;
  unsigned waits_ = 0;  // the waits of its thread that live now, one within another
};

}  // namespace platform

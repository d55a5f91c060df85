// Threads that work hold a slot, at most as many as there are; a wait told to the slots held
// gives them up.
#include "platform/compute_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/meeting.h"

namespace platform {
namespace {

using testing_support::Meeting;

// The threads that hold a slot now, and the most there ever were.
struct Working {
  std::atomic<int> now{0};
  std::atomic<int> most{0};

  void Enter() {
    const int count = ++now;
    int seen = most.load();
    while (count > seen && !most.compare_exchange_weak(seen, count)) {
    }
  }
  void Leave() { --now; }
};

TEST(ComputeSlots, AtMostTheirNumberWorkAndEveryOneThatWaitsGivesItsSlotUp) {
  constexpr int kSlots = 2;
  constexpr int kThreads = 8;
  ComputeSlots slots(kSlots);
  Working working;
  Meeting all_waiting(kThreads);
  std::atomic<int> met{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      SlotsHeld held(slots, 1);
      working.Enter();
      std::this_thread::yield();
      working.Leave();
      {
        // Every thread waits here at the same moment: only if each gave its slot up.
        const Waiting waiting(&held);
        const Waiting within(&held);  // gives nothing more up
        if (all_waiting.Arrive()) ++met;
      }
      for (int round = 0; round < 100; ++round) {
        working.Enter();
        std::this_thread::yield();
        working.Leave();
        const Waiting waiting(&held);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(met.load(), kThreads) << "a thread that waited kept its slot";
  EXPECT_LE(working.most.load(), kSlots);
}

TEST(ComputeSlots, AThreadTakesMoreSlotsOnlyOnceTheyAreFree) {
  ComputeSlots slots(3);
  std::atomic<bool> released{false};
  std::atomic<bool> seen_released{false};
  auto held = std::make_unique<SlotsHeld>(slots, 1);
  std::thread all_of_them([&] {
    SlotsHeld mine(slots, 1);
    mine.Change(3);
    seen_released.store(released.load());
    mine.Change(1);
  });
  released.store(true);
  held.reset();
  all_of_them.join();
  EXPECT_TRUE(seen_released.load()) << "all three slots were taken while another thread held one";
  // All given back: three threads may hold one each at once.
  Meeting three(3);
  std::atomic<int> met{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      const SlotsHeld one(slots, 1);
      if (three.Arrive()) ++met;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(met.load(), 3);
}

}  // namespace
}  // namespace platform

// The rule that keeps a shared directory sync crash-safe: a thread that changed a directory's
// names is told that they are durable only after an fsync of the directory that began after
// the change, not one that was already under way.
#include "platform/durable_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/shared_syncs.h"
#include "platform/working_copy.h"
#include "support/files.h"
#include "support/sync_observer.h"
#include "support/test_services.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing_support::BytesOf;
using testing_support::SyncObserver;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr auto kPatience = std::chrono::seconds(20);

// Two threads remove a name each from one directory, durably. The first one's directory sync is
// held until the second has removed its name: that sync is under way when the second asks, and
// covers nothing of the second's, which must wait for one of its own.
TEST(DurableSync, AThreadWaitsForADirectorySyncThatBeganAfterItsNameChanged) {
  TempDir dir("/var/tmp");  // syncs on tmpfs are not shared: they return at once
  {
    const Directory probe = OpenDirectory(dir.path());
    if (InMemory(probe.fd.get())) GTEST_SKIP() << "/var/tmp is in memory here";
  }
  WriteFile(dir / "a", BytesOf("a"));
  WriteFile(dir / "b", BytesOf("b"));
  SyncObserver observer;
  testing_support::TestServices services;
  const RunServices runs = services.ForRuns(observer);

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, first_sync_under_way = false, second_removed = false;
  std::thread::id second;
  observer.on_call = [&](const SyncObserver::Event& event) {
    std::unique_lock lock(mutex);
    if (event.call == SyncObserver::Call::kSyncBegins && event.directory && !held) {
      held = first_sync_under_way = true;
      changed.notify_all();
      changed.wait_for(lock, kPatience, [&] { return second_removed; });
    } else if (event.call == SyncObserver::Call::kName && event.thread == second) {
      second_removed = true;
      changed.notify_all();
    }
  };
  std::thread first_thread([&] {
    const Directory directory = OpenDirectory(dir.path());
    EXPECT_TRUE(RemoveDurably(runs, directory, "a", dir / "a").ok());
  });
  std::thread second_thread([&] {
    {
      std::unique_lock lock(mutex);
      second = std::this_thread::get_id();
      ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return first_sync_under_way; }));
    }
    const Directory directory = OpenDirectory(dir.path());
    EXPECT_TRUE(RemoveDurably(runs, directory, "b", dir / "b").ok());
  });
  first_thread.join();
  second_thread.join();
  EXPECT_TRUE(second_removed);
  EXPECT_THAT(observer.UncoveredNameChanges(), ElementsAre());
  EXPECT_THAT(testing_support::DirectoryNames(dir.path()), ElementsAre());
}

}  // namespace
}  // namespace platform

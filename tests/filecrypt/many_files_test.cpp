// DES runs on several files at once: each file ends as a run on it alone would leave it, small
// files go side by side while a large one works alone, and a failure or a stop in one run
// leaves every file where it should be.
#include "filecrypt/many_files.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "platform/compute_slots.h"
#include "platform/files.h"
#include "support/des_request.h"
#include "support/files.h"
#include "support/hooked_window.h"
#include "support/meeting.h"
#include "support/read_only.h"
#include "support/run_lock.h"
#include "support/run_window.h"
#include "support/sync_observer.h"

namespace filecrypt {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::DirectoryNames;
using testing_support::HookedWindow;
using testing_support::Meeting;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunWindow;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kPassword[] = "many at once";
constexpr auto kPatience = std::chrono::seconds(20);

// The bytes of a regular file; none for anything else.
Bytes BytesOf(const std::string& path) {
  return std::filesystem::is_regular_file(path) ? ReadFile(path) : Bytes{};
}

// What a run left: its texts, how it ended, and the file's bytes afterwards.
struct Seen {
  std::vector<std::string> statuses, messages;
  std::optional<RunOutcome> outcome;
  Bytes bytes;
};

// The windows and outcomes of one call of RunDesOnFiles, file by file; a hook on a window acts
// in the middle of a run. The runs write through files where given, else through the services'.
class Runs {
 public:
  Runs(std::size_t count, testing_support::TestServices& services,
       platform::FileServices* files = nullptr)
      : services_(services), files_(files), windows_(count), outcomes_(count) {
    for (RunWindow& window : windows_) hooked_.push_back(std::make_unique<HookedWindow>(window));
  }

  HookedWindow& Window(std::size_t index) { return *hooked_[index]; }

  void Run(const std::vector<std::string>& files, DesDirection direction, unsigned threads,
           unsigned runs_at_once = 0, const std::atomic<bool>* stop = nullptr) {
    DesFilesRequest request;
    request.files = files;
    request.direction = direction;
    request.password = kPassword;
    request.threads = threads;
    request.runs_at_once = runs_at_once;
    request.stop = stop;
    request.window_for = [this](std::size_t index) -> platform::Window* {
      std::lock_guard lock(mutex_);
      begun_.insert(index);
      changed_.notify_all();
      return hooked_[index].get();
    };
    request.ended = [this](std::size_t index, const RunOutcome& outcome) {
      if (on_ended) on_ended();
      std::lock_guard lock(mutex_);
      outcomes_[index] = outcome;
      changed_.notify_all();
    };
    RunDesOnFiles(files_ != nullptr ? services_.ForRuns(*files_) : services_.ForRuns(), request);
  }

  // Called on a run's thread once its run has ended.
  std::function<void()> on_ended;

  Seen SeenOf(std::size_t index, const std::string& path) {
    std::lock_guard lock(mutex_);
    return {windows_[index].Statuses(), windows_[index].Messages(), outcomes_[index],
            BytesOf(path)};
  }
  std::set<std::size_t> Begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  // Waits until what holds; false when it did not come in time.
  template <class What>
  bool WaitUntil(const What& what) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return what(begun_, outcomes_); });
  }

 private:
  testing_support::TestServices& services_;
  platform::FileServices* files_;
  std::vector<RunWindow> windows_;
  std::vector<std::unique_ptr<HookedWindow>> hooked_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::size_t> begun_;
  std::vector<std::optional<RunOutcome>> outcomes_;
};

// The threads that compute now, as the file services see them: a thread computes from a write or
// a name it makes until it waits (a sync, a copy's wait for its pieces) or its run has ended.
// Every thread that computes is held there until bound of them compute at once, and then until
// one more comes or until no call has come for a while, as none may come then. A thread gives
// its slot up as its wait begins, a moment before the call that shows the wait: one more that
// took that slot at once is one too many only when none of the others is seen leaving soon.
class ComputingThreads {
 public:
  explicit ComputingThreads(unsigned bound) : bound_(bound) {}

  void Saw(const testing_support::SyncObserver::Event& event) {
    using Call = testing_support::SyncObserver::Call;
    std::unique_lock lock(mutex_);
    last_call_ = std::chrono::steady_clock::now();
    switch (event.call) {
      case Call::kWrite:
      case Call::kName:
        computing_.insert(event.thread);
        if (computing_.size() > bound_ && !too_many_ &&
            !changed_.wait_for(lock, kSettle, [&] { return computing_.size() <= bound_; })) {
          too_many_ = true;
          phase_ = Phase::kFree;
        }
        most_ = std::max(most_, computing_.size());
        if (phase_ == Phase::kFree) break;
        if (computing_.size() == bound_) phase_ = Phase::kFull;
        changed_.notify_all();
        while (phase_ != Phase::kFree) {
          const bool full = phase_ == Phase::kFull;
          changed_.wait_for(lock, full ? kQuiet : kPatience);
          const auto quiet = std::chrono::steady_clock::now() - last_call_;
          if (quiet >= (full ? kQuiet : kPatience)) phase_ = Phase::kFree;
        }
        break;
      case Call::kSyncBegins:
      case Call::kDirectorySyncAsked:
      case Call::kWaitForPiecesBegins:
      case Call::kSharedSyncAsked:
        computing_.erase(event.thread);
        break;
      default:
        return;
    }
    changed_.notify_all();
  }
  // The calling thread's run has ended.
  void Ended() {
    std::lock_guard lock(mutex_);
    computing_.erase(std::this_thread::get_id());
    changed_.notify_all();
  }
  // The most threads seen computing at once for longer than a moment.
  std::size_t most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  // Held until bound of them are, then until one more comes or nothing has come for a while.
  enum class Phase { kGathering, kFull, kFree };
  static constexpr auto kQuiet = std::chrono::milliseconds(300);
  static constexpr auto kSettle = std::chrono::seconds(5);
  const std::size_t bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> computing_;
  std::size_t most_ = 0;
  bool too_many_ = false;  // seen once: no need to look again
  Phase phase_ = Phase::kGathering;
  std::chrono::steady_clock::time_point last_call_ = std::chrono::steady_clock::now();
};

bool IsWorkingCopyOf(const std::string& name, const std::string& file) {
  return name.starts_with(file + ".vexlan-");
}

class ManyFiles : public testing::Test {
 protected:
  // The container that a run alone makes of plain.
  Bytes ContainerOf(const Bytes& plain) {
    WriteFile(dir / "made alone", plain);
    EXPECT_EQ(testing_support::RunDesOn(services.ForRuns(), dir / "made alone",
                                        DesDirection::kEncode, kPassword, nullptr, nullptr)
                  .result,
              RunResult::kDone);
    Bytes container = ReadFile(dir / "made alone");
    std::filesystem::remove(dir / "made alone");
    return container;
  }

  std::vector<std::string> Paths(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(dir / name);
    return paths;
  }

  testing_support::TestServices services;
  TempDir dir;
};

// A file named more than once in one request, by its name again, another spelling, a hard
// link or a symbolic link, is worked on once, by the run of its first name; each later name is
// told so and changes nothing. Whatever the size (a file larger than a chunk goes alone) and
// the threads.
TEST_F(ManyFiles, AFileNamedMoreThanOnceIsWorkedOnOnce) {
  services.scheduler.chunk_size = 2048;
  std::filesystem::create_directory(dir / "sub");
  const std::vector<std::string> names = {"f", "other", "f", "sub/../f", "hard", "soft", "other"};
  const std::vector<std::size_t> first_of = {0, 1, 0, 0, 0, 0, 1};
  for (const std::size_t size : {0u, 4096u, 20000u}) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      for (const auto& name : DirectoryNames(dir.path()))
        if (name != "sub") std::filesystem::remove(dir / name);
      const Bytes plain = RandomBytes(size, static_cast<std::uint32_t>(size + threads));
      WriteFile(dir / "f", plain);
      WriteFile(dir / "other", plain);
      std::filesystem::create_hard_link(dir / "f", dir / "hard");
      std::filesystem::create_symlink(dir / "f", dir / "soft");
      const std::vector<std::string> paths = Paths(names);
      for (const DesDirection direction : {DesDirection::kEncode, DesDirection::kDecode}) {
        Runs runs(paths.size(), services);
        runs.Run(paths, direction, threads);
        for (std::size_t i = 0; i < paths.size(); ++i) {
          SCOPED_TRACE(names[i]);
          const Seen seen = runs.SeenOf(i, paths[i]);
          ASSERT_TRUE(seen.outcome);
          if (first_of[i] == i) {
            EXPECT_EQ(seen.outcome->result, RunResult::kDone);
            EXPECT_THAT(seen.messages, ElementsAre());
          } else {
            EXPECT_EQ(seen.outcome->result, RunResult::kSameFile);
            EXPECT_THAT(seen.messages, ElementsAre("the same file as " + paths[first_of[i]] +
                                                   ", named before it: it is worked on once"));
          }
        }
        // Once each: one encoding, one decoding.
        const Bytes expected = direction == DesDirection::kEncode ? ContainerOf(plain) : plain;
        EXPECT_TRUE(ReadFile(dir / "f") == expected);
        EXPECT_TRUE(ReadFile(dir / "other") == expected);
        EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f", "hard", "other", "soft", "sub"));
      }
    }
  }
}

// Every file of a mix, with a file refused, one that another run holds and a wrong password
// among them, is left as a run on it alone leaves it, with the same texts and outcome.
TEST_F(ManyFiles, EachFileEndsAsARunOnItAloneWouldLeaveIt) {
  services.scheduler.chunk_size = 2048;  // larger files go alone, on all threads, chunk by chunk
  std::filesystem::create_directory(dir / "folder");
  const struct {
    const char* name;
    Bytes plain;  // encoded first; empty for what is not a file
    bool file = true;
  } files[] = {
      {"empty", {}},
      {"small", RandomBytes(100, 1)},
      {"199 passes", RandomBytes(1591, 2)},
      {"one chunk", RandomBytes(2048, 3)},
      {"several chunks", RandomBytes(10000, 4)},
      {"folder", {}, false},
      {"missing", {}, false},
      {"held", RandomBytes(500, 5)},
      {"read-only", RandomBytes(700, 6)},
      {"last", RandomBytes(3000, 7)},
  };
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  const std::vector<std::string> paths = Paths(names);
  const auto write_originals = [&](DesDirection direction) {
    for (const auto& f : files) {
      if (!f.file) continue;
      WriteFile(dir / f.name, direction == DesDirection::kEncode ? f.plain : ContainerOf(f.plain));
    }
    // Decoding: a file that is no container, and a container of another password.
    if (direction == DesDirection::kDecode) {
      WriteFile(dir / "small", RandomBytes(100, 8));
      WriteFile(dir / "last", RandomBytes(3000, 7));
      EXPECT_EQ(testing_support::RunDesOn(services.ForRuns(), dir / "last", DesDirection::kEncode,
                                          "another password", nullptr, nullptr)
                    .result,
                RunResult::kDone);
    }
  };
  for (const DesDirection direction : {DesDirection::kEncode, DesDirection::kDecode}) {
    SCOPED_TRACE(direction == DesDirection::kEncode ? "encode" : "decode");
    write_originals(direction);
    std::map<std::string, Bytes> originals;
    for (const auto& f : files)
      if (f.file) originals[f.name] = ReadFile(dir / f.name);
    const platform::FileLock held = testing_support::HoldAsAnotherRun(dir / "held");
    ASSERT_TRUE(held.held());
    testing_support::ReadOnlyFile read_only(dir / "read-only");

    std::vector<Seen> alone;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      RunWindow window;
      const RunOutcome outcome = testing_support::RunDesOn(
          services.ForRuns(), paths[i], direction, kPassword, &window, nullptr, /*threads=*/4);
      alone.push_back({window.Statuses(), window.Messages(), outcome, BytesOf(paths[i])});
    }
    const std::vector<std::string> names_after_alone = DirectoryNames(dir.path());
    for (const auto& [name, bytes] : originals)
      if (name != "read-only") WriteFile(dir / name, bytes);

    Runs runs(paths.size(), services);
    runs.Run(paths, direction, /*threads=*/4);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const Seen at_once = runs.SeenOf(i, paths[i]);
      ASSERT_TRUE(at_once.outcome.has_value());
      EXPECT_EQ(at_once.outcome->result, alone[i].outcome->result);
      EXPECT_EQ(at_once.outcome->text, alone[i].outcome->text);
      EXPECT_EQ(at_once.outcome->bytes, alone[i].outcome->bytes);
      EXPECT_EQ(at_once.statuses, alone[i].statuses);
      EXPECT_EQ(at_once.messages, alone[i].messages);
      EXPECT_TRUE(at_once.bytes == alone[i].bytes);
    }
    EXPECT_EQ(DirectoryNames(dir.path()), names_after_alone) << "no working copy is left";
    // The mix holds every kind of ending.
    const auto result_of = [&](const char* name) {
      return runs.SeenOf(std::find(names.begin(), names.end(), name) - names.begin(), dir / name)
          .outcome->result;
    };
    EXPECT_EQ(result_of("several chunks"), RunResult::kDone);
    EXPECT_EQ(result_of("held"), RunResult::kFailed);
    EXPECT_EQ(result_of("folder"), RunResult::kFailed);
    if (direction == DesDirection::kDecode) {
      EXPECT_EQ(result_of("small"), RunResult::kFailed);  // no container
      EXPECT_EQ(result_of("last"), RunResult::kFailed);   // another password
    }
    if (read_only.ok()) {
      EXPECT_EQ(result_of("read-only"), RunResult::kFailed);
    }
  }
}

// Small files go side by side: a run waits, at its first text, until the run of the file after
// it has ended. A file larger than a chunk works alone: while it is rewritten, no other file
// has a working copy.
TEST_F(ManyFiles, SmallFilesGoSideBySideAndALargeOneAlone) {
  services.scheduler.chunk_size = 2048;
  const std::vector<std::string> names = {"s0", "s1", "large", "s3", "s4", "s5"};
  const std::vector<std::string> paths = Paths(names);
  for (const std::string& name : names)
    WriteFile(dir / name, RandomBytes(name == "large" ? 40000 : 1000, 9));
  Runs runs(paths.size(), services);
  bool side_by_side = false;
  runs.Window(0).hook = [&](std::string_view text) {
    if (text != "preparing") return;
    side_by_side =
        runs.WaitUntil([](const auto&, const auto& outcomes) { return outcomes[1].has_value(); });
  };
  std::vector<std::string> names_while_large;
  runs.Window(2).hook = [&](std::string_view text) {
    if (text.ends_with(" % done") && names_while_large.empty())
      names_while_large = DirectoryNames(dir.path());
  };
  // Two at once: the large file is not begun before the second small one is under way, which
  // would make that one wait for the large one's turn while the first waits for it.
  runs.Run(paths, DesDirection::kEncode, /*threads=*/3, /*runs_at_once=*/2);
  EXPECT_TRUE(side_by_side);
  ASSERT_FALSE(names_while_large.empty());
  std::vector<std::string> copies;
  for (const std::string& name : names_while_large)
    if (name.find(".vexlan") != std::string::npos) copies.push_back(name);
  ASSERT_EQ(copies.size(), 1u) << testing::PrintToString(names_while_large);
  EXPECT_TRUE(IsWorkingCopyOf(copies[0], "large"));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(runs.SeenOf(i, paths[i]).outcome->result, RunResult::kDone);
  }
}

// A run that waits for the disk lets the files after it begin, even with one thread that
// computes: threads are started as runs wait.
TEST_F(ManyFiles, ARunThatWaitsForTheDiskLetsTheNextBegin) {
  const std::vector<std::string> names = {"f0", "f1", "f2", "f3"};
  const std::vector<std::string> paths = Paths(names);
  for (const std::string& name : names) WriteFile(dir / name, RandomBytes(1000, 31));
  Runs runs(paths.size(), services);
  bool next_ended = false, third_begun = false;
  // The first file's copy, in pieces, waits for the disk until the next file has ended. Only the
  // first file's: the thread that takes the slot it gives up may come to its own copy's wait
  // before the first comes to the hook.
  services.files.copy_piece = 256;
  std::atomic<std::thread::id> first_file_thread{};
  runs.Window(0).hook = [&](std::string_view) {
    first_file_thread.store(std::this_thread::get_id());
  };
  std::atomic<bool> waited{false};
  services.files.in_copy_wait = [&] {
    if (first_file_thread.load() != std::this_thread::get_id() || waited.exchange(true)) return;
    next_ended =
        runs.WaitUntil([](const auto&, const auto& outcomes) { return outcomes[1].has_value(); });
    third_begun = runs.WaitUntil([](const auto& begun, const auto&) { return begun.size() > 2; });
  };
  runs.Run(paths, DesDirection::kEncode, /*threads=*/1);
  EXPECT_TRUE(next_ended);
  EXPECT_TRUE(third_begun);
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(runs.SeenOf(i, paths[i]).outcome->result, RunResult::kDone);
}

// --jobs N is the number of threads that compute across all the files, however many runs are in
// flight: between their waits for the disk, at most N threads write or name files at once. The
// first N that do are held there, so that one more would be seen.
TEST_F(ManyFiles, AtMostTheThreadsAskedForComputeAtOnce) {
  constexpr unsigned kThreads = 2;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i));
  const std::vector<std::string> paths = Paths(names);
  std::vector<Bytes> plains;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    plains.push_back(RandomBytes(3000, static_cast<std::uint32_t>(40 + i)));
    WriteFile(paths[i], plains[i]);
  }
  testing_support::SyncObserver observer;
  ComputingThreads computing(kThreads);
  observer.on_call = [&](const testing_support::SyncObserver::Event& event) {
    computing.Saw(event);
  };
  Runs runs(paths.size(), services, &observer);
  runs.on_ended = [&] { computing.Ended(); };
  runs.Run(paths, DesDirection::kEncode, kThreads);
  EXPECT_EQ(computing.most(), kThreads);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(runs.SeenOf(i, paths[i]).outcome->result, RunResult::kDone);
    EXPECT_EQ(ReadFile(paths[i]).size(), 20 + WholeBlocks(plains[i].size()));
  }
}

// Small files in flight share their syncs in groups, one sync of the file system for each step
// of them all, and each file keeps its own order: its working copy's bytes and name durable
// before the file is first written, the file rewritten durable before its copy is removed, and
// the removal durable before its run ends. Each thread told that a shared sync served it was
// served by one that began after it asked. Where the shared syncs fail, each file's are its
// own, in the same order.
TEST_F(ManyFiles, SmallFilesShareTheirSyncsAndEachKeepsItsOrder) {
  using Call = testing_support::SyncObserver::Call;
  using Event = testing_support::SyncObserver::Event;
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("f" + std::to_string(i));
  const std::vector<std::string> paths = Paths(names);
  std::vector<Bytes> plains;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    plains.push_back(RandomBytes(3000 + i, static_cast<std::uint32_t>(70 + i)));
    WriteFile(paths[i], plains[i]);
  }
  const platform::FileId directory = *platform::IdOfPath(dir.path());
  const struct {
    const char* label;
    int shared_sync_error;
    DesDirection direction;
  } cases[] = {
      {"encode", 0, DesDirection::kEncode},
      {"decode", 0, DesDirection::kDecode},
      {"encode, the shared syncs failing", EIO, DesDirection::kEncode},
      {"decode, the shared syncs failing", EIO, DesDirection::kDecode},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    const DesDirection direction = row.direction;
    testing_support::SyncObserver observer;
    observer.file_system_syncs_anywhere = true;  // wherever the test's directory is
    observer.file_system_sync_error = row.shared_sync_error;
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::uint64_t>> ends;
    Runs runs(paths.size(), services, &observer);
    runs.on_ended = [&] {
      std::lock_guard lock(mutex);
      ends.emplace_back(std::this_thread::get_id(), observer.LastOrder());
    };
    runs.Run(paths, direction, /*threads=*/2, /*runs_at_once=*/16);
    const std::vector<Event> events = observer.Events();
    EXPECT_THAT(observer.UnservedSharedSyncs(), ElementsAre());
    const auto file_system_syncs = std::count_if(events.begin(), events.end(), [](const Event& e) {
      return e.call == Call::kFileSystemSyncBegins;
    });
    EXPECT_GT(file_system_syncs, 0);
    const auto shared = std::count_if(events.begin(), events.end(), [](const Event& e) {
      return e.call == Call::kSharedSyncReturned && e.shared;
    });
    // Each sync of the file system serves two members or more; where they fail, none.
    if (row.shared_sync_error == 0)
      EXPECT_GE(shared, 2 * file_system_syncs);
    else
      EXPECT_EQ(shared, 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(runs.SeenOf(i, paths[i]).outcome->result, RunResult::kDone);
      const platform::FileId file = *platform::IdOfPath(paths[i]);
      // The copy named (and, later, the same name removed) in the directory.
      std::vector<const Event*> named;
      for (const Event& event : events)
        if (event.call == Call::kName && event.file == directory &&
            IsWorkingCopyOf(event.name, names[i]))
          named.push_back(&event);
      ASSERT_EQ(named.size(), 2u);
      const Event& link = *named[0];
      const std::uint64_t unlink = named[1]->order;
      const Event* copy_written = nullptr;
      std::uint64_t first_write = 0, last_write = 0;
      for (const Event& event : events) {
        if (event.call != Call::kWrite || event.thread != link.thread) continue;
        if (event.order < link.order && event.file != file) copy_written = &event;
        if (event.order > link.order && event.order < unlink && event.file == file) {
          if (first_write == 0) first_write = event.order;
          last_write = event.order;
        }
      }
      ASSERT_NE(copy_written, nullptr);
      ASSERT_NE(first_write, 0u);
      std::uint64_t ended = 0;
      for (const auto& [thread, order] : ends)
        if (thread == link.thread && order > unlink && (ended == 0 || order < ended)) ended = order;
      ASSERT_NE(ended, 0u);
      EXPECT_TRUE(observer.DurableBetween(copy_written->file, copy_written->order, first_write))
          << "the copy's bytes";
      EXPECT_TRUE(observer.DurableBetween(directory, link.order, first_write)) << "the copy's name";
      EXPECT_TRUE(observer.DurableBetween(file, last_write, unlink)) << "the file rewritten";
      EXPECT_TRUE(observer.DurableBetween(directory, unlink, ended)) << "the copy's removal";
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(ReadFile(paths[i]) == plains[i]);
}

// A write that fails in one of several files in flight: that file is put back and its working
// copy kept; the others are done.
TEST_F(ManyFiles, AFailedWriteInOneFileOfSeveralPutsThatOneBack) {
  constexpr std::size_t kFiles = 6, kFailing = 2;
  std::vector<std::string> names;
  std::vector<Bytes> plains;
  for (std::size_t i = 0; i < kFiles; ++i) {
    names.push_back(std::to_string(i).insert(0, 1, 'f'));
    plains.push_back(RandomBytes(1000, static_cast<std::uint32_t>(10 + i)));
  }
  std::vector<Bytes> containers;
  for (const Bytes& plain : plains) containers.push_back(ContainerOf(plain));
  const std::vector<std::string> paths = Paths(names);
  for (std::size_t i = 0; i < kFiles; ++i) WriteFile(paths[i], plains[i]);
  // The first write into it is the header, the second its blocks.
  ASSERT_TRUE(services.files.FailWriteInto(paths[kFailing], 2, ENOSPC));
  Runs runs(kFiles, services);
  bool all_in_flight = false;
  runs.Window(kFailing).hook = [&](std::string_view text) {
    if (text != "preparing") return;
    all_in_flight = runs.WaitUntil(
        [](const std::set<std::size_t>& begun, const auto&) { return begun.size() == kFiles; });
  };
  runs.Run(paths, DesDirection::kEncode, /*threads=*/kFiles, /*runs_at_once=*/kFiles);
  EXPECT_TRUE(all_in_flight);
  std::vector<std::string> copies;
  for (const std::string& name : DirectoryNames(dir.path()))
    if (name.find(".vexlan") != std::string::npos) copies.push_back(name);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(IsWorkingCopyOf(copies[0], names[kFailing]));
  EXPECT_TRUE(ReadFile(dir / copies[0]) == plains[kFailing]);
  for (std::size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(names[i]);
    const Seen seen = runs.SeenOf(i, paths[i]);
    if (i == kFailing) {
      EXPECT_EQ(seen.outcome->result, RunResult::kFailed);
      EXPECT_TRUE(seen.bytes == plains[i]);
      ASSERT_EQ(seen.messages.size(), 1u);
      EXPECT_THAT(seen.messages[0], HasSubstr("No space left on device"));
      EXPECT_THAT(seen.messages[0], HasSubstr("put back as it was"));
      EXPECT_THAT(seen.messages[0], HasSubstr(dir / copies[0]));
    } else {
      EXPECT_EQ(seen.outcome->result, RunResult::kDone);
      EXPECT_TRUE(seen.bytes == containers[i]);
      EXPECT_TRUE(seen.messages.empty());
    }
  }
}

// A stop while two files are in flight puts both back, each whole as it was and told so, and no
// other file is begun: whether the stop comes once both are written, or as both begin, before
// either has a working copy.
TEST_F(ManyFiles, AStopPutsBackEveryFileInFlightAndBeginsNoOther) {
  constexpr std::size_t kFiles = 8;
  std::vector<std::string> names;
  std::vector<Bytes> plains;
  for (std::size_t i = 0; i < kFiles; ++i) {
    names.push_back(std::to_string(i).insert(0, 1, 'f'));
    plains.push_back(RandomBytes(2000, static_cast<std::uint32_t>(20 + i)));  // 250 passes
  }
  const std::vector<std::string> paths = Paths(names);
  const struct {
    const char* label;
    bool (*moment)(std::string_view text);
  } moments[] = {
      // Once the file is written, before it is cut to length and synced.
      {"written", [](std::string_view text) { return text.ends_with(" % done"); }},
      {"beginning", [](std::string_view text) { return text == "preparing"; }},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.label);
    for (std::size_t i = 0; i < kFiles; ++i) WriteFile(paths[i], plains[i]);
    std::atomic<bool> stop{false};
    Meeting both_there(2);
    std::atomic<bool> met{true};
    Runs runs(kFiles, services);
    for (std::size_t i = 0; i < 2; ++i) {
      runs.Window(i).hook = [&](std::string_view text) {
        if (!m.moment(text)) return;
        if (!both_there.Arrive()) met.store(false);
        stop.store(true);
      };
    }
    runs.Run(paths, DesDirection::kEncode, /*threads=*/2, /*runs_at_once=*/2, &stop);
    EXPECT_TRUE(met) << "the two runs were not in flight together";
    EXPECT_THAT(runs.Begun(), ElementsAre(0u, 1u));
    EXPECT_EQ(DirectoryNames(dir.path()), names) << "no working copy is left";
    for (std::size_t i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(names[i]);
      const Seen seen = runs.SeenOf(i, paths[i]);
      EXPECT_TRUE(seen.bytes == plains[i]);
      if (i < 2) {
        ASSERT_TRUE(seen.outcome.has_value());
        EXPECT_EQ(seen.outcome->result, RunResult::kCancelled);
        EXPECT_THAT(seen.messages, ElementsAre("Encoding of " + paths[i] +
                                               " was stopped. The file is unchanged."));
      } else {
        EXPECT_FALSE(seen.outcome.has_value());
        EXPECT_TRUE(seen.statuses.empty());
      }
    }
  }
}

}  // namespace
}  // namespace filecrypt

// File services in tests that record every call a run makes through them, in the order they
// were made and with the thread that made each: every write, every name given or removed, and
// every sync with what it covered. A write or a name is recorded once it is done, a sync as it
// begins and as it ends, so that "a sync that began after a name changed" reads off the record.
// A test may act at each call (on_call), to hold a thread there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_id.h"
#include "support/test_files.h"

namespace testing_support {

class SyncObserver final : public TestFiles {
 public:
  enum class Call {
    kWrite,                  // bytes written into file, or copied into it
    kName,                   // name given or removed in the directory file
    kSyncBegins,             // an fsync of file (a directory's among them) begins
    kSyncEnds,               //   and ends
    kDirectorySyncAsked,     // a thread asks that the names of the directory file be durable
    kDirectorySyncReturned,  //   and has its answer
    kWaitForPiecesBegins,    // a copy waits for its pieces in file to reach the disk
    kWaitForPiecesEnds,      //   and the wait ends
    kFileSystemSyncBegins,   // a sync of the whole file system that holds file begins
    kFileSystemSyncEnds,     //   and ends
    kSharedSyncAsked,        // a thread waits for a sync of file shared with others
    kSharedSyncReturned,     //   and has its answer: served (shared) or to sync on its own
  };
  struct Event {
    std::uint64_t order = 0;  // from 1, over every call
    Call call = Call::kWrite;
    std::thread::id thread;
    platform::FileId file;
    bool directory = false;  // file is a directory
    std::string name;        // kName: the name
    bool shared = false;     // kSharedSyncReturned: the shared sync served it
    bool failed = false;     // kSyncEnds, kFileSystemSyncEnds: the sync failed
  };

  // Called on the calling thread with each event as it is recorded (before the call returns),
  // outside every lock here; set before the runs begin.
  std::function<void(const Event&)> on_call;

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The order of the last event recorded: what happens next on a thread comes after it.
  std::uint64_t LastOrder() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

  // True when what changed in file (a write into it, a name in it) at order changed was made
  // durable before order before: by a sync of file (fsync) or of its whole file system that
  // began after the change and ended, without failing, before.
  bool DurableBetween(const platform::FileId& file, std::uint64_t changed,
                      std::uint64_t before) const {
    const std::vector<Event> events = Events();
    return std::any_of(events.begin(), events.end(), [&](const Event& begins) {
      const bool own = begins.call == Call::kSyncBegins && begins.file == file;
      const bool whole =
          begins.call == Call::kFileSystemSyncBegins && begins.file.device == file.device;
      return (own || whole) && begins.order > changed && EndOf(events, begins) < before;
    });
  }

  // The shared syncs that a thread was told had served it without a sync of the file system
  // that began after it asked and ended before the answer: each as "asked at ORDER"; empty when
  // every one was.
  std::vector<std::string> UnservedSharedSyncs() const {
    const std::vector<Event> events = Events();
    std::vector<std::string> unserved;
    for (const Event& asked : events) {
      if (asked.call != Call::kSharedSyncAsked) continue;
      const auto answer = std::find_if(events.begin(), events.end(), [&](const Event& event) {
        return event.call == Call::kSharedSyncReturned && event.thread == asked.thread &&
               event.order > asked.order;
      });
      if (answer == events.end() || !answer->shared) continue;
      const bool served = std::any_of(events.begin(), events.end(), [&](const Event& begins) {
        return begins.call == Call::kFileSystemSyncBegins &&
               begins.file.device == asked.file.device && begins.order > asked.order &&
               EndOf(events, begins) < answer->order;
      });
      if (!served) unserved.push_back("asked at " + std::to_string(asked.order));
    }
    return unserved;
  }

  // The names changed in a directory whose thread was then told that the directory was durable
  // without an fsync of it that began after the change and ended before the answer: each as
  // "NAME in the directory's sync at ORDER". Empty when every change was covered.
  std::vector<std::string> UncoveredNameChanges() const {
    const std::vector<Event> events = Events();
    struct Sync {
      std::uint64_t began, ended;
      platform::FileId file;
    };
    std::vector<Sync> syncs;
    for (const Event& begins : events) {
      if (begins.call != Call::kSyncBegins) continue;
      for (const Event& ends : events)
        if (ends.call == Call::kSyncEnds && ends.thread == begins.thread &&
            ends.order > begins.order && ends.file == begins.file) {
          syncs.push_back({begins.order, ends.order, begins.file});
          break;
        }
    }
    std::vector<std::string> uncovered;
    for (const Event& changed : events) {
      if (changed.call != Call::kName) continue;
      for (const Event& answer : events) {
        if (answer.call != Call::kDirectorySyncReturned || answer.thread != changed.thread ||
            answer.file != changed.file || answer.order < changed.order)
          continue;
        const bool covered = std::any_of(syncs.begin(), syncs.end(), [&](const Sync& sync) {
          return sync.file == changed.file && sync.began > changed.order &&
                 sync.ended < answer.order;
        });
        if (!covered)
          uncovered.push_back(changed.name + " in the directory's sync at " +
                              std::to_string(answer.order));
        break;
      }
    }
    return uncovered;
  }

  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override {
    const ssize_t written = TestFiles::WriteAt(fd, data, size, offset);
    Record(Call::kWrite, fd);
    return written;
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    const ssize_t written = TestFiles::Write(fd, data, size);
    Record(Call::kWrite, fd);
    return written;
  }
  ssize_t CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                    std::size_t size) override {
    const ssize_t copied = TestFiles::CopyRange(from, from_offset, to, to_offset, size);
    Record(Call::kWrite, to);
    return copied;
  }
  int Sync(int fd) override {
    Record(Call::kSyncBegins, fd);
    const int result = TestFiles::Sync(fd);
    Record(Call::kSyncEnds, fd, "", false, result != 0);
    return result;
  }
  int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) override {
    const bool waits = (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
    if (waits) Record(Call::kWaitForPiecesBegins, fd);
    const int result = TestFiles::SyncRange(fd, offset, size, flags);
    if (waits) Record(Call::kWaitForPiecesEnds, fd);
    return result;
  }
  int SyncDirectory(int fd) override {
    Record(Call::kDirectorySyncAsked, fd);
    const int result = TestFiles::SyncDirectory(fd);
    Record(Call::kDirectorySyncReturned, fd);
    return result;
  }
  int SyncFileSystem(int fd) override {
    Record(Call::kFileSystemSyncBegins, fd);
    const int result = TestFiles::SyncFileSystem(fd);
    Record(Call::kFileSystemSyncEnds, fd, "", false, result != 0);
    return result;
  }
  bool WaitForSharedSync(int fd, const std::function<bool()>& wait) override {
    Record(Call::kSharedSyncAsked, fd);
    const bool shared = TestFiles::WaitForSharedSync(fd, wait);
    Record(Call::kSharedSyncReturned, fd, "", shared);
    return shared;
  }
  int Link(int from_directory, const char* from, int to_directory, const char* to,
           int flags) override {
    const int result = TestFiles::Link(from_directory, from, to_directory, to, flags);
    Record(Call::kName, to_directory, to);
    return result;
  }
  int Rename(int from_directory, const char* from, int to_directory, const char* to,
             unsigned flags) override {
    const int result = TestFiles::Rename(from_directory, from, to_directory, to, flags);
    Record(Call::kName, to_directory, to);
    return result;
  }
  int Unlink(int directory, const char* name) override {
    const int result = TestFiles::Unlink(directory, name);
    Record(Call::kName, directory, name);
    return result;
  }

 private:
  void Record(Call call, int fd, const char* name = "", bool shared = false, bool failed = false) {
    Event event;
    event.shared = shared;
    event.failed = failed;
    event.call = call;
    event.thread = std::this_thread::get_id();
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
      event.file = {status.st_dev, status.st_ino};
      event.directory = S_ISDIR(status.st_mode);
    }
    event.name = name;
    {
      std::lock_guard lock(mutex_);
      event.order = ++last_;
      events_.push_back(event);
    }
    if (on_call) on_call(event);
  }

  // The order at which the sync that begins ended, on its thread; past every order when it did
  // not, or failed.
  static std::uint64_t EndOf(const std::vector<Event>& events, const Event& begins) {
    const Call ends_call =
        begins.call == Call::kSyncBegins ? Call::kSyncEnds : Call::kFileSystemSyncEnds;
    for (const Event& ends : events)
      if (ends.call == ends_call && ends.thread == begins.thread && ends.order > begins.order &&
          ends.file == begins.file)
        return ends.failed ? UINT64_MAX : ends.order;
    return UINT64_MAX;
  }

  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::vector<Event> events_;
};

}  // namespace testing_support

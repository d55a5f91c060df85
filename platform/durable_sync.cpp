#include "platform/durable_sync.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/compute_slots.h"

namespace platform {
namespace {

// True when the file open as fd lives in memory only, where a sync returns at once.
bool InMemory(int fd) {
  struct statfs status {};
  return ::fstatfs(fd, &status) == 0 &&
         (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

// The syncs of one file (a directory, above all, where the runs of many files name and remove
// their working copies) that threads ask for at once: one sync that begins after a thread asked
// covers what it changed before, so a thread that finds one under way waits for the next, and
// that one serves every thread that waits. Each would otherwise write the directory again.
class SharedSyncs {
 public:
  // Syncs the file open as fd, together with the other threads that sync it now; false with
  // errno set when the sync that served this thread (or a later one) failed.
  bool Sync(int fd) {
    struct stat status {};
    // In memory a sync returns at once: nothing to share.
    if (InMemory(fd)) return ::fsync(fd) == 0;
    if (::fstat(fd, &status) != 0) return SyncToDisk(fd);
    Syncs& syncs = For(status.st_dev, status.st_ino);
    // All of it a wait, taken up again only once the lock below is released.
    const Waiting waiting;
    std::unique_lock lock(syncs.mutex);
    const std::uint64_t needed = syncs.begun + 1;  // the first to begin from now on
    while (syncs.ended < needed) {
      if (syncs.under_way) {
        syncs.changed.wait(lock);
        continue;
      }
      syncs.under_way = true;
      const std::uint64_t number = ++syncs.begun;
      lock.unlock();
      const bool synced = SyncToDisk(fd);
      const int error = errno;
      lock.lock();
      syncs.under_way = false;
      syncs.ended = number;
      if (!synced) {
        syncs.last_failed = number;
        syncs.error = error;
      }
      syncs.changed.notify_all();
    }
    if (syncs.last_failed < needed) return true;
    errno = syncs.error;
    return false;
  }

 private:
  struct Syncs {
    std::mutex mutex;
    std::condition_variable changed;
    bool under_way = false;
    std::uint64_t begun = 0, ended = 0;  // syncs numbered from 1
    std::uint64_t last_failed = 0;
    int error = 0;
  };

  Syncs& For(dev_t device, ino_t inode) {
    std::lock_guard lock(mutex_);
    // Kept for the process's life: few directories are worked in.
    std::unique_ptr<Syncs>& syncs = files_[{device, inode}];
    if (!syncs) syncs = std::make_unique<Syncs>();
    return *syncs;
  }

  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Syncs>> files_;
};

// Never destroyed: a worker may sync while the process ends.
bool SyncTogether(int fd) {
  static SharedSyncs& shared = *std::make_unique<SharedSyncs>().release();
  return shared.Sync(fd);
}

// Fsync of a directory where the file system cannot sync one is no failure.
bool SyncUnsupported(int error) {
  return error == EINVAL || error == EROFS || error == EOPNOTSUPP;
}

}  // namespace

bool SyncToDisk(int fd) {
  if (InMemory(fd)) return ::fsync(fd) == 0;
  int error = 0;
  {
    const Waiting waiting;
    if (::fsync(fd) != 0) error = errno;
  }
  errno = error;
  return error == 0;
}

Status SyncDirectory(const Directory& directory, const std::string& path) {
  if (!directory.syncable) return Ok();
  if (!SyncTogether(directory.fd.get()) && !SyncUnsupported(errno))
    return FailureFromErrno("cannot sync the directory " + path);
  return Ok();
}

}  // namespace platform

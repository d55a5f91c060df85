#include "platform/shared_syncs.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "platform/file_services.h"

namespace platform {

bool InMemory(int fd) {
  struct statfs status {};
  return ::fstatfs(fd, &status) == 0 &&
         (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

bool SharedSyncs::Sync(FileServices& files, int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return files.Sync(fd) == 0;
  Syncs& syncs = For(status.st_dev, status.st_ino);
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
    const bool synced = files.Sync(fd) == 0;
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

SharedSyncs::Syncs& SharedSyncs::For(dev_t device, ino_t inode) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Syncs>& syncs = files_[{device, inode}];
  if (!syncs) syncs = std::make_unique<Syncs>();
  return *syncs;
}

}  // namespace platform

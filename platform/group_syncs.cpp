#include "platform/group_syncs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/futex_word.h"

namespace platform {

void SyncGroups::Coming() {
  std::lock_guard lock(mutex_);
  ++coming_;
}

void SyncGroups::NotComing() {
  std::lock_guard lock(mutex_);
  --coming_;
  // The group being formed may have waited for this run alone.
  if (open_ && ReadyLocked(*open_)) open_->changed.notify_all();
}

std::shared_ptr<SyncGroups::Group> SyncGroups::Join(bool was_coming) {
  std::lock_guard lock(mutex_);
  if (was_coming) --coming_;
  if (!open_) open_ = std::make_shared<Group>();
  std::shared_ptr<Group> group = open_;
  if (++group->members >= size_) {
    group->closed = true;
    open_.reset();
  }
  return group;
}

void SyncGroups::Leave(Group& group) {
  std::lock_guard lock(mutex_);
  --group.members;
  if (ReadyLocked(group)) group.changed.notify_all();
}

bool SyncGroups::ReadyLocked(const Group& group) const {
  return !group.under_way && group.arrived > 0 && group.arrived == group.members &&
         (group.closed || coming_ == 0);
}

bool SyncGroups::Arrive(Group& group, const Request& request) {
  std::unique_lock lock(mutex_);
  group.waiting.push_back(request);
  const bool first = ++group.arrived == 1;
  const std::uint32_t phase = group.ended.load();
  if (first) {
    while (group.ended.load() == phase) {
      if (ReadyLocked(group))
        SyncPhaseLocked(lock, group);
      else
        group.changed.wait(lock);
    }
  } else if (ReadyLocked(group)) {
    SyncPhaseLocked(lock, group);
  } else {
    lock.unlock();
    while (group.ended.load() == phase) SleepWhile(group.ended, phase);
  }
  // The next phase ends only once this member has come to it.
  if (group.alone) return false;
  return std::find(group.failed.begin(), group.failed.end(), request.device) == group.failed.end();
}

void SyncGroups::SyncPhaseLocked(std::unique_lock<std::mutex>& lock, Group& group) {
  group.under_way = true;
  if (open_.get() == &group) {
    group.closed = true;
    open_.reset();
  }
  std::vector<Request> requests;
  requests.swap(group.waiting);
  group.arrived = 0;
  lock.unlock();
  std::vector<dev_t> synced, failed;
  // One member's sync is its own fsync: a sync of the whole file system would cost more.
  const bool alone = requests.size() == 1;
  if (!alone) {
    for (const Request& request : requests) {
      if (std::find(synced.begin(), synced.end(), request.device) != synced.end()) continue;
      synced.push_back(request.device);
      if (files_.SyncFileSystem(request.fd) != 0) failed.push_back(request.device);
    }
  }
  lock.lock();
  group.alone = alone;
  group.failed = std::move(failed);
  group.under_way = false;
  group.ended.fetch_add(1);
  WakeAll(group.ended);
  group.changed.notify_all();
}

GroupedFiles::GroupedFiles(SyncGroups& groups, FileServices& own, Waits* waits)
    : ForwardingFiles(own), groups_(groups), waits_(waits) {}

GroupedFiles::~GroupedFiles() {
  Pass();
  Leave();
}

void GroupedFiles::Join() {
  if (!groups_.enabled() || group_) return;
  group_ = groups_.Join(coming_);
  coming_ = false;
}

void GroupedFiles::Pass() {
  if (!coming_) return;
  coming_ = false;
  groups_.NotComing();
}

void GroupedFiles::Leave() {
  if (!group_) return;
  groups_.Leave(*group_);
  group_.reset();
}

bool GroupedFiles::SyncedInGroup(int fd) {
  if (!group_) return false;
  if (!checked_) {
    checked_ = true;
    struct stat status {};
    if (!inner().SharesFileSystemSyncs(fd) || ::fstat(fd, &status) != 0) {
      Leave();
      return false;
    }
    device_ = status.st_dev;
  }
  // Whatever the caller gave up already, the thread gives up its slots while it waits.
  const Waiting waiting(waits_);
  return inner().WaitForSharedSync(fd, [&] { return groups_.Arrive(*group_, {fd, device_}); });
}

int GroupedFiles::Sync(int fd) {
  return SyncedInGroup(fd) ? 0 : inner().Sync(fd);
}

int GroupedFiles::SyncDirectory(int fd) {
  return SyncedInGroup(fd) ? 0 : inner().SyncDirectory(fd);
}

int GroupedFiles::SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) {
  // A run that waits for the disk on its own would hold its group meanwhile.
  if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0) Leave();
  return inner().SyncRange(fd, offset, size, flags);
}

}  // namespace platform

// Syncs shared by a group of runs on small files, so that a disk flushes its cache once for many
// files in place of once for each. The runs of a group go through their syncs in step: each sync
// a member asks for (its working copy's bytes, the copy's name, the file rewritten, the copy's
// removal, or a file put back) waits until every member still in the group has asked for one
// too or has left it, and one sync of each file system the members are on (syncfs) then serves
// them all. That sync begins after every member asked, so it covers all that each wrote before:
// each file's own order of durable steps is kept, only served by a sync it shares. A group's
// members are fixed once its first sync begins; a run that ends, fails or is refused leaves it,
// and so does one that waits for the disk on its own (a copy in pieces) or whose file system
// shares no syncs. A sync that fails, or one that only one member waits for, is each member's
// own (fsync), so that each file learns its own truth.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/compute_slots.h"
#include "platform/file_services.h"

namespace platform {

// The groups of the runs of one request on many files. The threads on their way to a file are
// counted (from Coming until NotComing, or until their run joins a group or passes), so that a
// group does not begin its first sync while more members are about to join it; a thread that
// waits for anything but a processor is not on its way meanwhile.
class SyncGroups {
 public:
  // Groups of up to size members, whose shared syncs go through files; below 2, no groups:
  // every sync is the run's own.
  SyncGroups(FileServices& files, unsigned size) : files_(files), size_(size) {}
  SyncGroups(const SyncGroups&) = delete;
  SyncGroups& operator=(const SyncGroups&) = delete;

  bool enabled() const { return size_ >= 2; }

  void Coming();
  void NotComing();

 private:
  friend class GroupedFiles;
  struct Request {
    int fd;
    dev_t device;
  };
  struct Group {
    unsigned members = 0;
    unsigned arrived = 0;  // members that wait for the phase's sync
    bool closed = false;   // no member joins any more
    bool under_way = false;
    // The phases whose syncs have ended, a word that the members sleep on: they wake all at
    // once, each on its way without a lock to queue for.
    std::atomic<std::uint32_t> ended{0};
    // Of the phase that ended last, written before it is counted ended and read after: the
    // devices whose sync failed, and whether it served one member, who syncs on its own.
    std::vector<dev_t> failed;
    bool alone = false;
    std::vector<Request> waiting;
    // Where the first member to arrive at a phase waits for the others or for their leaving,
    // to begin the phase's sync.
    std::condition_variable changed;
  };

  std::shared_ptr<Group> Join(bool was_coming);
  void Leave(Group& group);
  // Waits until the phase's sync of the group has served request; true when that sync covered
  // it, false when the caller is to sync on its own.
  bool Arrive(Group& group, const Request& request);

  bool ReadyLocked(const Group& group) const;
  void SyncPhaseLocked(std::unique_lock<std::mutex>& lock, Group& group);

  FileServices& files_;
  const unsigned size_;
  std::mutex mutex_;
  unsigned coming_ = 0;
  std::shared_ptr<Group> open_;  // the group that runs join, until it is closed
};

// The file services of one run among many: the run's own, but its syncs go through its group
// from Join until Leave (or until it is seen that they cannot). Made on a thread counted as
// coming, which stays so until the run joins or passes.
class GroupedFiles final : public ForwardingFiles {
 public:
  // waits: what the run's thread gives up while it waits for its group.
  GroupedFiles(SyncGroups& groups, FileServices& own, Waits* waits);
  ~GroupedFiles() override;
  GroupedFiles(const GroupedFiles&) = delete;
  GroupedFiles& operator=(const GroupedFiles&) = delete;

  // The run's file is small: it joins the group being formed.
  void Join();
  // The run goes on without a group (a large file alone, or a wait for another's turn).
  void Pass();
  void Leave();

  // Through the group while the run is in one.
  int Sync(int fd) override;
  int SyncDirectory(int fd) override;
  // A run that waits for the disk on its own leaves its group first.
  int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) override;

 private:
  // Serves a sync through the group while in one: true, with the phase's sync done; false when
  // the run is to sync on its own.
  bool SyncedInGroup(int fd);

  SyncGroups& groups_;
  Waits* waits_;
  bool coming_ = true;
  std::shared_ptr<SyncGroups::Group> group_;
  bool checked_ = false;  // whether the file system shares syncs, seen at the first
  dev_t device_ = 0;
};

}  // namespace platform

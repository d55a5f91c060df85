// The rule that keeps a shared sync crash-safe: a thread that asks for a sync of a file (a
// directory, above all, where the runs of many files name and remove their working copies) is
// served only by an fsync that began after it asked, for that one covers what it changed
// before. A thread that finds one under way waits for the next, and that one serves every
// thread that waits; each would otherwise write the directory again.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

class FileServices;

// True when the file open as fd lives in memory only, where a sync returns at once: nothing to
// share, and no wait.
bool InMemory(int fd);

// The syncs of the files that the threads sharing this object ask for, on a disk.
class SharedSyncs {
 public:
  // Syncs the file open as fd through files, together with the other threads that sync it now;
  // false with errno set when the sync that served this thread (or a later one) failed.
  bool Sync(FileServices& files, int fd);

 private:
  struct Syncs {
    std::mutex mutex;
    std::condition_variable changed;
    bool under_way = false;
    std::uint64_t begun = 0, ended = 0;  // syncs numbered from 1
    std::uint64_t last_failed = 0;
    int error = 0;
  };

  Syncs& For(dev_t device, ino_t inode);

  std::mutex mutex_;
  // Kept while this lives: few directories are worked in.
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Syncs>> files_;
};

}  // namespace platform

// The names in a directory that pass a filter, read once and then kept current from the
// kernel's notices of names made and removed (inotify), so that asking again, run after run,
// does not read a directory of thousands of files each time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

using NameFilter = bool (*)(std::string_view name);

// Reads the names in the directory open as directory_fd that pass filter; path is for messages.
Result<std::vector<std::string>> ListNames(int directory_fd, NameFilter filter,
                                           const std::string& path);

class WatchedNames {
 public:
  explicit WatchedNames(NameFilter filter) : filter_(filter) {}
  ~WatchedNames();
  WatchedNames(const WatchedNames&) = delete;
  WatchedNames& operator=(const WatchedNames&) = delete;

  // The names in the directory open as directory_fd that pass the filter: every one that
  // existed when this was called and still does when it returns (of those made or removed
  // meanwhile, some may be missing, as with any read of a directory). A directory seen for the
  // first time is read whole; after that only the notices are. Where notices may miss a change
  // (a network file system, where another machine changes names unseen; notices lost because
  // too many came), the directory is read again instead.
  Result<std::vector<std::string>> Names(int directory_fd, const std::string& path);

  // How many times a directory was read whole so far. For tests.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Watched {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;       // the inotify watch descriptor
    bool listed = false;  // names holds the directory's names
    std::set<std::string> names;
    std::uint64_t last_use = 0;
  };

  // Applies the notices that have come; false when some were lost.
  bool TakeNotices();
  Result<std::vector<std::string>> Read(int directory_fd, const std::string& path);
  Watched* Find(dev_t device, ino_t inode);

  const NameFilter filter_;
  std::mutex mutex_;
  bool started_ = false;
  int notices_ = -1;  // the inotify descriptor, once made
  std::vector<Watched> watched_;
  std::vector<char> buffer_;
  std::uint64_t uses_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace platform

#include "platform/watched_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

// Directories watched at once; the one used longest ago makes room for a new one.
constexpr std::size_t kMostWatched = 8;

constexpr std::uint32_t kMade = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t kRemoved = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

// A notice as large as one can be: a read that leaves room for one more took all there were.
constexpr std::size_t kLargestNotice = sizeof(inotify_event) + NAME_MAX + 1;

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// File systems whose every change of a name passes through this machine's kernel, which then
// sends the notice. On a network file system another machine changes names unseen.
bool NoticesEveryChange(int directory_fd) {
  struct statfs status {};
  if (::fstatfs(directory_fd, &status) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::vector<std::string>> ListNames(int directory_fd, NameFilter filter,
                                           const std::string& path) {
  // An open of its own: reading moves the position of the descriptor it reads.
  FileDescriptor own(::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, DirectoryCloser> listing(own.valid() ? ::fdopendir(own.get()) : nullptr);
  if (!listing) return FailureFromErrno("cannot read the directory " + path);
  own.release();  // the listing owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (filter(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return FailureFromErrno("cannot read the directory " + path);
  return names;
}

WatchedNames::~WatchedNames() {
  if (notices_ >= 0) ::close(notices_);
}

Result<std::vector<std::string>> WatchedNames::Names(int directory_fd, const std::string& path) {
  std::lock_guard lock(mutex_);
  struct stat status {};
  if (::fstat(directory_fd, &status) != 0)
    return FailureFromErrno("cannot read the directory " + path);
  if (!started_) {
    started_ = true;
    notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices_ >= 0) buffer_.resize(std::size_t{64} << 10);
  }
  if (notices_ < 0) return Read(directory_fd, path);
  // Notices are taken before the directory is looked up: one that was removed, and a new one
  // that got its inode number, are never taken for each other.
  TakeNotices();
  Watched* watched = Find(status.st_dev, status.st_ino);
  if (watched == nullptr) {
    if (!NoticesEveryChange(directory_fd)) return Read(directory_fd, path);
    // The watch is set before the directory is read: a name made meanwhile is in a notice.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(directory_fd);
    const int watch = ::inotify_add_watch(notices_, by_descriptor.c_str(),
                                          kMade | kRemoved | IN_DELETE_SELF | IN_ONLYDIR);
    if (watch < 0) return Read(directory_fd, path);
    if (watched_.size() >= kMostWatched) {
      const auto oldest = std::min_element(
          watched_.begin(), watched_.end(),
          [](const Watched& a, const Watched& b) { return a.last_use < b.last_use; });
      ::inotify_rm_watch(notices_, oldest->watch);
      watched_.erase(oldest);
    }
    watched_.push_back({status.st_dev, status.st_ino, watch, false, {}, 0});
    watched = &watched_.back();
  }
  if (!watched->listed) {
    Result<std::vector<std::string>> names = Read(directory_fd, path);
    if (!names) return names.failure();
    watched->names = std::set<std::string>(names->begin(), names->end());
    watched->listed = true;
    // What changed while it was read. Lost notices, or the directory gone meanwhile: what was
    // read is the answer, and the next call reads again.
    if (!TakeNotices() || (watched = Find(status.st_dev, status.st_ino)) == nullptr) return names;
  }
  watched->last_use = ++uses_;
  return std::vector<std::string>(watched->names.begin(), watched->names.end());
}

bool WatchedNames::TakeNotices() {
  bool complete = true;
  for (;;) {
    const ssize_t got = ::read(notices_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) complete = false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* notice = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
      if (notice->mask & IN_Q_OVERFLOW) {
        complete = false;
        continue;
      }
      const auto watched = std::find_if(watched_.begin(), watched_.end(),
                                        [&](const Watched& w) { return w.watch == notice->wd; });
      if (watched == watched_.end()) continue;
      if (notice->mask & kGone) {
        if (!(notice->mask & IN_IGNORED)) ::inotify_rm_watch(notices_, watched->watch);
        watched_.erase(watched);
        continue;
      }
      const std::string_view name = notice->len > 0 ? notice->name : "";
      if (!filter_(name)) continue;
      if (notice->mask & kMade) watched->names.emplace(name);
      if (notice->mask & kRemoved) watched->names.erase(std::string(name));
    }
    if (static_cast<std::size_t>(got) + kLargestNotice <= buffer_.size()) break;
  }
  if (!complete) {
    for (Watched& watched : watched_) {
      watched.listed = false;
      watched.names.clear();
    }
  }
  return complete;
}

Result<std::vector<std::string>> WatchedNames::Read(int directory_fd, const std::string& path) {
  ++reads_;
  return ListNames(directory_fd, filter_, path);
}

WatchedNames::Watched* WatchedNames::Find(dev_t device, ino_t inode) {
  const auto found = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) {
    return w.device == device && w.inode == inode;
  });
  return found == watched_.end() ? nullptr : &*found;
}

}  // namespace platform

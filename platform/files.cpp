#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/compute_slots.h"
#include "platform/file_lock.h"
#include "platform/marked_names.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"

namespace platform {
namespace {

// A copy of a file this large or larger on tmpfs is made on several threads, in pieces of this
// size, by threads with this stack.
constexpr std::uint64_t kCopyInParallelFrom = std::uint64_t{8} << 20;
constexpr std::uint64_t kCopyPiece = std::uint64_t{4} << 20;
constexpr std::size_t kCopyStackSize = 65536;
// What the pieces being filled may map at once, and so the threads that fill them: past six,
// more threads make the pages no faster here.
constexpr std::uint64_t kCopyMapped = std::uint64_t{24} << 20;

// See CopyPiece.
constexpr std::uint64_t kProgressPiece = std::uint64_t{8} << 20;
std::atomic<std::uint64_t> copy_piece_for_tests{0};

std::atomic<std::uint64_t> writes_until_failure{0};
std::atomic<int> injected_error{0};

// The file whose writes InjectWriteFailureInto counts, while one is armed.
struct FileWriteFailure {
  std::atomic<bool> armed{false};
  std::mutex mutex;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t writes_until_failure = 0;
  int error = 0;
};

FileWriteFailure& FileFailure() {
  static FileWriteFailure failure;
  return failure;
}

// True (with errno set) when the write into fd is the one that InjectWriteFailureInto chose.
bool FileWriteIsToFail(int fd) {
  FileWriteFailure& failure = FileFailure();
  if (!failure.armed.load()) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  std::lock_guard lock(failure.mutex);
  if (!failure.armed.load() || status.st_dev != failure.device || status.st_ino != failure.inode ||
      --failure.writes_until_failure != 0)
    return false;
  failure.armed.store(false);
  errno = failure.error;
  return true;
}

// Every write of the file services asks here first, so that a test can make one fail; true
// (with errno set) when this one, into fd, is to fail.
bool WriteIsToFail(int fd) {
  if (FileWriteIsToFail(fd)) return true;
  std::uint64_t remaining = writes_until_failure.load();
  while (remaining > 0 && !writes_until_failure.compare_exchange_weak(remaining, remaining - 1)) {
  }
  if (remaining != 1) return false;
  errno = injected_error.load();
  return true;
}

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    if (WriteIsToFail(fd)) return false;
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// True when the file open as fd lives in memory only, where a sync returns at once.
bool InMemory(int fd) {
  struct statfs status {};
  return ::fstatfs(fd, &status) == 0 &&
         (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

// Syncs the file open as fd to disk, as fsync does (false with errno set), as a wait: while the
// disk works, the calling thread's compute slots are free for the threads of other runs.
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

// Copies by read and write where the kernel cannot copy between the two files itself.
std::int64_t CopyByReadAndWrite(int from, int to, std::int64_t offset, std::uint64_t size) {
  // On the heap: workers run on small stacks.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(std::uint64_t{1} << 20, size));
  for (;;) {
    const auto wanted =
        std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(offset));
    if (wanted == 0) return offset;
    ssize_t count;
    do count = ::pread(from, buffer.data(), wanted, offset);
    while (count < 0 && errno == EINTR);
    if (count < 0) return -1;
    if (count == 0) return offset;
    if (!WriteAllAt(to, buffer.data(), static_cast<std::size_t>(count),
                    static_cast<std::uint64_t>(offset)))
      return -1;
    offset += count;
  }
}

// Copies the bytes from offset to end of from (fewer if it ends sooner) to the same offsets of
// to; the offset reached, or -1. The kernel copies (or shares the blocks, on a file system with
// reflinks) without passing the bytes through this process; by_kernel is cleared where it
// cannot copy between the two.
std::int64_t CopyRange(int from, int to, std::uint64_t offset, std::uint64_t end, bool& by_kernel) {
  auto in_offset = static_cast<loff_t>(offset), out_offset = static_cast<loff_t>(offset);
  while (by_kernel && static_cast<std::uint64_t>(in_offset) < end) {
    if (WriteIsToFail(to)) return -1;
    const ssize_t count = ::copy_file_range(from, &in_offset, to, &out_offset,
                                            end - static_cast<std::uint64_t>(in_offset), 0);
    if (count > 0) continue;
    if (count == 0) return in_offset;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    by_kernel = false;
  }
  if (static_cast<std::uint64_t>(in_offset) >= end) return in_offset;
  return CopyByReadAndWrite(from, to, in_offset, end);
}

// The piece after which a copy tells its progress and sends its pages to disk: small enough
// that the progress moves within a second even on a slow disk.
std::uint64_t CopyPiece() {
  const std::uint64_t forced = copy_piece_for_tests.load();
  return forced != 0 ? forced : kProgressPiece;
}

// Copies the first size bytes of from (fewer if it ends sooner) to offset 0 of to; the byte
// count, or -1. Each piece's pages start for the disk once it is copied, and the piece before
// it is waited for, so that the final sync finds little left and the progress tells what is
// on its way to the disk.
std::int64_t CopyContents(int from, int to, std::uint64_t size, const CopyProgress& progress = {}) {
  const std::uint64_t piece = CopyPiece();
  bool by_kernel = true;
  std::uint64_t done = 0, previous = 0;
  while (done < size) {
    const std::int64_t reached = CopyRange(from, to, done, std::min(size, done + piece), by_kernel);
    if (reached < 0) return -1;
    const auto end = static_cast<std::uint64_t>(reached);
    if (end == done) break;  // from ended
    ::sync_file_range(to, static_cast<off_t>(done), static_cast<off_t>(end - done),
                      SYNC_FILE_RANGE_WRITE);
    if (done > previous) {
      const Waiting waiting;
      ::sync_file_range(
          to, static_cast<off_t>(previous), static_cast<off_t>(done - previous),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    previous = done;
    done = end;
    if (progress) progress(done, size);
  }
  return static_cast<std::int64_t>(done);
}

// Opens the directory for reading, which syncing it needs; one whose mode allows only to pass
// through is held for its names alone.
Directory OpenDirectory(const std::string& path) {
  Directory directory;
  directory.fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  directory.syncable = directory.fd.valid();
  if (!directory.fd.valid() && errno == EACCES)
    directory.fd = FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return directory;
}

struct Free {
  void operator()(char* text) const { ::free(text); }
};

// path made absolute against the working directory, without "." names and doubled slashes;
// empty when only a resolution of the whole path makes sense of it (a ".." name, which may
// lead out of a symbolic link) or the working directory is gone.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return "";
  std::string whole;  // grows name by name
  if (!path.starts_with('/')) {
    // Buffers from the heap, here and below: workers run on small stacks.
    const std::unique_ptr<char, Free> here(::getcwd(nullptr, 0));
    if (!here) return "";
    whole = here.get();
  }
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part(path.data() + at, end - at);
    if (part == "..") return "";
    if (!part.empty() && part != ".") (whole += '/') += part;
    at = end + 1;
  }
  return whole.empty() ? "/" : whole;
}

std::atomic<bool> unnamed_files_allowed{true};

// Linking an unnamed file into a directory goes through its name under /proc.
bool ProcessFilesVisible() {
  static const bool visible = ::access("/proc/self/fd", F_OK) == 0;
  return visible;
}

// A file being made in a directory, open for reading and writing, readable by the owner only
// and locked from the start. It has no name until it is whole (O_TMPFILE) or, where the file
// system has no unnamed files, a passing name.
struct NewFile {
  FileDescriptor fd;
  std::string passing_name;  // empty: unnamed
};

// A new file in directory, for the file called for_name there; path names the directory in
// messages.
Result<NewFile> CreateNewFile(const Directory& directory, const std::string& for_name,
                              const std::string& path, mode_t mode = 0600) {
  NewFile made;
  const int at = directory.fd.get();
  if (unnamed_files_allowed.load() && ProcessFilesVisible())
    made.fd = FileDescriptor(::openat(at, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  // Created exclusively (never over anything, links included), under a name that no file has;
  // another try when one has.
  for (int attempt = 0; attempt < 100 && !made.fd.valid(); ++attempt) {
    made.passing_name = UniqueMarkedName(for_name, kPassingMark);
    made.fd = FileDescriptor(::openat(at, made.passing_name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!made.fd.valid() && errno != EEXIST) break;
  }
  if (!made.fd.valid()) return FailureFromErrno("cannot create a file in " + path);
  // No one else can hold a file just made; a file system without locks leaves it unlocked.
  [[maybe_unused]] const Status locked = LockOpenFile(made.fd.get(), LockKind::kExclusive);
  return made;
}

// Gives the new file the name in directory, never over another file: false with errno set
// (EEXIST where the name is taken).
bool LinkNewFile(const Directory& directory, NewFile& made, const std::string& name) {
  const int at = directory.fd.get();
  if (made.passing_name.empty()) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(made.fd.get());
    return ::linkat(AT_FDCWD, by_descriptor.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  const char* passing = made.passing_name.c_str();
  bool renamed = ::renameat2(at, passing, at, name.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && errno == EINVAL) {
    // A file system that renames only over what is there: a link where it has links, else a
    // rename once sure that nothing has the name.
    if (::linkat(at, passing, at, name.c_str(), 0) == 0) {
      ::unlinkat(at, passing, 0);
      renamed = true;
    } else if (errno != EEXIST) {
      struct stat status;
      if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
      }
      renamed = ::renameat(at, passing, at, name.c_str()) == 0;
    }
  }
  if (renamed) made.passing_name.clear();
  return renamed;
}

// Removes the passing name of a new file that is not kept.
void DiscardNewFile(const Directory& directory, NewFile& made) {
  if (!made.passing_name.empty()) ::unlinkat(directory.fd.get(), made.passing_name.c_str(), 0);
  made.passing_name.clear();
}

// The processors this thread may run on; many when the system does not say.
unsigned ProcessorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return ~0u;
  return static_cast<unsigned>(CPU_COUNT(&allowed));
}

bool IsTmpfs(int fd) {
  struct statfs status {};
  return ::fstatfs(fd, &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// A copy of the file with no name yet, filled on several threads. On tmpfs a copy's cost is
// that of making its pages, one at a time where one thread writes the file; here each thread
// reads its pieces of the file into a shared mapping of each piece in the copy, so that the
// kernel makes a piece's pages on that piece's thread. Only the kernel touches the mapping, so
// a page that cannot be made fails the read rather than raising a signal. Nameless, it never
// looks like an interrupted run's copy while it is incomplete. No descriptor where any of it
// fails: the ordinary way then makes the copy, and says what failed.
FileDescriptor CopiedUnnamed(const RegularFile& file, unsigned threads,
                             const CopyProgress& progress) {
  FileDescriptor fd(::openat(file.directory.fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) return {};
  [[maybe_unused]] const Status locked = LockOpenFile(fd.get(), LockKind::kExclusive);
  // Each piece is mapped only while it is filled: the pages of a mapping count as the
  // process's memory, which stays bounded whatever the file's size.
  threads = static_cast<unsigned>(std::clamp<std::uint64_t>(std::min(threads, ProcessorsAllowed()),
                                                            1, kCopyMapped / kCopyPiece));
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> copied{0};
  std::atomic<bool> failed{false};
  // The calling thread tells the progress after each of its pieces.
  const auto work = [&](bool tells) {
    for (std::uint64_t at; !failed.load() && (at = next.fetch_add(kCopyPiece)) < file.size;) {
      const std::uint64_t size = std::min(kCopyPiece, file.size - at);
      void* piece = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                           static_cast<off_t>(at));
      if (piece == MAP_FAILED ||
          !ReadWhole(file.fd.get(), {static_cast<std::uint8_t*>(piece), size}, at))
        failed.store(true);
      if (piece != MAP_FAILED) ::munmap(piece, size);
      const std::uint64_t done = copied.fetch_add(size) + size;
      if (tells && progress && !failed.load()) progress(done, file.size);
    }
  };
  {
    std::vector<Thread> helpers;
    const auto pieces = (file.size + kCopyPiece - 1) / kCopyPiece;
    for (std::uint64_t i = 1; i < std::min<std::uint64_t>(threads, pieces); ++i) {
      Result<Thread> helper = Thread::Start(kCopyStackSize, [&work] { work(false); });
      if (!helper) break;  // fewer threads do the same
      helpers.push_back(std::move(*helper));
    }
    work(true);
  }  // the helpers are joined
  if (failed.load()) return {};
  return fd;
}

// Fsync of a directory where the file system cannot sync one is no failure.
bool SyncUnsupported(int error) {
  return error == EINVAL || error == EROFS || error == EOPNOTSUPP;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What the file open in file.fd is: a regular file, its device, inode and size; path for
// messages.
Status TakeStatus(RegularFile& file, const std::string& path) {
  struct stat status;
  if (::fstat(file.fd.get(), &status) != 0) return FailureFromErrno("cannot open " + path);
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.size = static_cast<std::uint64_t>(status.st_size);
  return Ok();
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> OpenRegularFile(const std::string& path, FileAccess access) {
  std::string absolute = AbsolutePath(path);
  const std::string name = BaseNameOf(absolute);
  if (absolute.empty() || name.empty()) {
    const std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return FailureFromErrno("cannot find " + path);
    absolute = resolved.get();
    if (absolute == "/") return Failure{0, path + " is a directory"};
  }
  RegularFile file;
  file.path = absolute;
  file.name = BaseNameOf(absolute);
  file.directory = OpenDirectory(DirectoryOf(absolute));
  struct stat status;
  if (!file.directory.fd.valid() ||
      ::fstatat(file.directory.fd.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return FailureFromErrno("cannot find " + path);
  if (S_ISLNK(status.st_mode)) {
    // The file the link leads to, in its own directory: the copy goes beside it.
    const std::unique_ptr<char, Free> resolved(::realpath(absolute.c_str(), nullptr));
    if (!resolved) return FailureFromErrno("cannot find " + path);
    file.path = resolved.get();
    file.name = BaseNameOf(file.path);
    file.directory = OpenDirectory(DirectoryOf(file.path));
    if (!file.directory.fd.valid() ||
        ::fstatat(file.directory.fd.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return FailureFromErrno("cannot find " + path);
  }
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  // Non-blocking, so that a FIFO put there meanwhile cannot hold the open up.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int directory = file.directory.fd.get();
  if (access == FileAccess::kRewrite) {
    file.fd = FileDescriptor(::openat(directory, file.name.c_str(), O_RDWR | kFlags));
    file.writable = file.fd.valid();
  }
  // A file that may not be written is opened for reading all the same: the run is refused
  // when it comes to write, as it would be without this first try.
  if (!file.fd.valid())
    file.fd = FileDescriptor(::openat(directory, file.name.c_str(), O_RDONLY | kFlags));
  if (!file.fd.valid()) return FailureFromErrno("cannot open " + path);
  if (Status taken = TakeStatus(file, path); !taken) return taken.failure();
  return file;
}

Status Refresh(RegularFile& file) {
  if (Status taken = TakeStatus(file, file.path); !taken) return taken;
  struct stat named;
  if (::fstatat(file.directory.fd.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.device || named.st_ino != file.inode)
    return Failure{kNameReplaced, file.path + " was replaced by another file meanwhile"};
  return Ok();
}

Result<WorkingCopy> MakeWorkingCopy(const RegularFile& file, unsigned threads,
                                    const CopyProgress& progress) {
  const std::string directory_path = DirectoryOf(file.path);
  NewFile made;
  std::int64_t copied = -1;
  // Pages made through a mapping cost more each than the kernel's own copy: on fewer than
  // three processors the threads gain nothing.
  if (threads >= 3 && file.size >= kCopyInParallelFrom && ProcessorsAllowed() >= 3 &&
      unnamed_files_allowed.load() && ProcessFilesVisible() && IsTmpfs(file.directory.fd.get())) {
    made.fd = CopiedUnnamed(file, threads, progress);
    if (made.fd.valid()) copied = static_cast<std::int64_t>(file.size);
  }
  if (copied < 0) {
    Result<NewFile> created = CreateNewFile(file.directory, file.name, directory_path);
    if (!created)
      return Failure{created.failure().error, "cannot create a working copy in " + directory_path};
    made = std::move(*created);
    copied = CopyContents(file.fd.get(), made.fd.get(), file.size, progress);
  }
  if (copied < 0 || !SyncToDisk(made.fd.get())) {
    Failure failure = FailureFromErrno("cannot make a working copy of " + file.path);
    DiscardNewFile(file.directory, made);
    return failure;
  }
  // Named only now that it is whole and synced: a working copy is always all of the file's
  // bytes as they were.
  WorkingCopy copy;
  bool named = false;
  for (int attempt = 0; attempt < 100 && !named; ++attempt) {
    copy.name = UniqueMarkedName(file.name, kWorkingCopyMark);
    named = LinkNewFile(file.directory, made, copy.name);
    if (!named && errno != EEXIST) break;
  }
  if (!named) {
    Failure failure = FailureFromErrno("cannot name the working copy in " + directory_path);
    DiscardNewFile(file.directory, made);
    return failure;
  }
  copy.path = PathIn(directory_path, copy.name);
  copy.fd = std::move(made.fd);
  // The new name made durable before the file is touched.
  if (Status synced = SyncDirectory(file.directory, directory_path); !synced) {
    ::unlinkat(file.directory.fd.get(), copy.name.c_str(), 0);
    return synced.failure();
  }
  copy.size = static_cast<std::uint64_t>(copied);
  return copy;
}

Status RemoveWorkingCopy(const RegularFile& file, const WorkingCopy& copy) {
  return RemoveDurably(file.directory, copy.name, copy.path);
}

Status RemoveDurably(const Directory& directory, const std::string& name, const std::string& path) {
  if (::unlinkat(directory.fd.get(), name.c_str(), 0) != 0)
    return FailureFromErrno("cannot remove the working copy " + path);
  return SyncDirectory(directory, DirectoryOf(path));
}

Status SyncDirectory(const Directory& directory, const std::string& path) {
  if (!directory.syncable) return Ok();
  if (!SyncTogether(directory.fd.get()) && !SyncUnsupported(errno))
    return FailureFromErrno("cannot sync the directory " + path);
  return Ok();
}

Result<int> OpenForRewrite(RegularFile& file) {
  const int directory = file.directory.fd.get();
  if (!file.writable && !file.rewrite_fd.valid()) {
    FileDescriptor fd(::openat(directory, file.name.c_str(),
                               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return FailureFromErrno("cannot open " + file.path + " for writing");
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return FailureFromErrno("cannot open " + file.path);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != file.device || opened.st_ino != file.inode)
      return Failure{0, file.path + " was replaced by another file meanwhile"};
    // Beside fd, which stays open: a lock on the file belongs to fd's open file description.
    file.rewrite_fd = std::move(fd);
  }
  // The name must still lead to the file that was copied: what is written goes there.
  struct stat named;
  if (::fstatat(directory, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return FailureFromErrno("cannot open " + file.path + " for writing");
  if (!S_ISREG(named.st_mode) || named.st_dev != file.device || named.st_ino != file.inode)
    return Failure{0, file.path + " was replaced by another file meanwhile"};
  return file.writable ? file.fd.get() : file.rewrite_fd.get();
}

Status FinishRewrite(int fd, std::uint64_t length, const std::string& path) {
  struct stat status;
  if (::fstat(fd, &status) != 0 ||
      (static_cast<std::uint64_t>(status.st_size) != length &&
       ::ftruncate(fd, static_cast<off_t>(length)) != 0) ||
      !SyncToDisk(fd))
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

Status RestoreFromWorkingCopy(RegularFile& file, const WorkingCopy& copy,
                              const CopyProgress& progress) {
  Result<int> fd = OpenForRewrite(file);
  if (!fd) return fd.failure();
  const std::int64_t copied = CopyContents(copy.fd.get(), *fd, copy.size, progress);
  if (copied < 0 || ::ftruncate(*fd, copied) != 0 || !SyncToDisk(*fd))
    return FailureFromErrno("cannot write the original bytes back into " + file.path);
  return Ok();
}

Result<Replacement> Replacement::Begin(const std::string& path) {
  Replacement replacement;
  replacement.path_ = path;
  replacement.name_ = BaseNameOf(path);
  const std::string directory_path = DirectoryOf(path);
  replacement.directory_ = OpenDirectory(directory_path);
  if (!replacement.directory_.fd.valid() || replacement.name_.empty())
    return FailureFromErrno("cannot open " + path);
  // Readable by whom the umask lets, as a file that open creates; else as the file it replaces.
  Result<NewFile> created =
      CreateNewFile(replacement.directory_, replacement.name_, directory_path, 0666);
  if (!created) return created.failure();
  replacement.fd_ = std::move(created->fd);
  replacement.passing_name_ = std::move(created->passing_name);
  if (!replacement.passing_name_.empty()) {
    StopsHeldOff held;
    held.SetUndo([directory = replacement.directory_.fd.get(), name = replacement.passing_name_] {
      ::unlinkat(directory, name.c_str(), 0);
    });
  }
  struct stat old {};
  if (::fstatat(replacement.directory_.fd.get(), replacement.name_.c_str(), &old,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode))
    ::fchmod(replacement.fd_.get(), old.st_mode & 07777);
  return replacement;
}

Replacement::~Replacement() {
  Discard();
}

void Replacement::Discard() {
  if (passing_name_.empty()) return;
  StopsHeldOff held;
  ::unlinkat(directory_.fd.get(), passing_name_.c_str(), 0);
  passing_name_.clear();
  held.SetUndo({});
}

Status Replacement::Commit() {
  if (!SyncToDisk(fd_.get())) return FailureFromErrno("cannot write " + path_);
  const int at = directory_.fd.get();
  {
    // The two steps of an unnamed file's naming are not cut apart by a stop signal.
    StopsHeldOff held;
    if (passing_name_.empty()) {
      NewFile made{FileDescriptor(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)), {}};
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        passing_name_ = UniqueMarkedName(name_, kPassingMark);
        linked = LinkNewFile(directory_, made, passing_name_);
        if (!linked && errno != EEXIST) break;
      }
      if (!linked) {
        passing_name_.clear();
        return FailureFromErrno("cannot write " + path_);
      }
    }
    if (::renameat(at, passing_name_.c_str(), at, name_.c_str()) != 0) {
      Failure failure = FailureFromErrno("cannot write " + path_);
      ::unlinkat(at, passing_name_.c_str(), 0);
      passing_name_.clear();
      held.SetUndo({});
      return failure;
    }
    passing_name_.clear();
    held.SetUndo({});
  }
  return SyncDirectory(directory_, DirectoryOf(path_));
}

std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> IdOfOpenFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

bool NamesFile(const std::string& path, int fd) {
  const std::optional<FileId> named = IdOfPath(path);
  return named && named == IdOfOpenFile(fd);
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> first = IdOfPath(a);
  return first && first == IdOfPath(b);
}

Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailureFromErrno("cannot read " + path);
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

bool ReadWhole(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  const Result<std::size_t> read = ReadAt(fd, bytes, offset, {});
  return read.ok() && read.value() == bytes.size();
}

Status WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               const std::string& path) {
  if (!WriteAllAt(fd, bytes.data(), bytes.size(), offset))
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

Status Write(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    if (WriteIsToFail(fd)) return FailureFromErrno("cannot write " + path);
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return FailureFromErrno("cannot write " + path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return Ok();
}

void UseUnnamedFilesForTests(bool allowed) {
  unnamed_files_allowed.store(allowed);
}

void SetCopyPieceForTests(std::uint64_t bytes) {
  copy_piece_for_tests.store(bytes);
}

void InjectWriteFailure(std::uint64_t nth_write, int error) {
  injected_error.store(error);
  writes_until_failure.store(nth_write);
}

Status InjectWriteFailureInto(const std::string& path, std::uint64_t nth_write, int error) {
  FileWriteFailure& failure = FileFailure();
  std::lock_guard lock(failure.mutex);
  failure.armed.store(false);
  if (nth_write == 0) return Ok();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return FailureFromErrno("cannot find " + path);
  failure.device = status.st_dev;
  failure.inode = status.st_ino;
  failure.writes_until_failure = nth_write;
  failure.error = error;
  failure.armed.store(true);
  return Ok();
}

}  // namespace platform

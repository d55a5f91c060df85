#include "platform/tmpfs_copy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace platform {
namespace {

// The pieces of a copy on several threads, and the stack of its threads.
constexpr std::uint64_t kCopyPiece = std::uint64_t{2} << 20;
constexpr std::size_t kCopyStackSize = 65536;
// What the pieces being filled may map at once, and so the threads that fill them: past six,
// more threads make the pages no faster here (they wait for each other to add their pages to
// the one file).
constexpr std::uint64_t kCopyMapped = std::uint64_t{12} << 20;
// A thread reads the file through a buffer that stays in the processor's cache and copies it
// into the mapped piece, so that the piece's pages are made by its own stores: on tmpfs this
// takes about an eighth less time than reading the file straight into the mapping.
constexpr std::size_t kCopyBuffer = std::size_t{256} << 10;

// A thread's buffer, wiped when it goes: it held the file's bytes.
class CopyBuffer {
 public:
  CopyBuffer() : bytes_(kCopyBuffer) {}
  ~CopyBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;

  // Copies the size bytes of from at offset into to; false where they could not all be read.
  bool Copy(int from, std::uint64_t offset, std::uint8_t* to, std::uint64_t size) {
    for (std::uint64_t done = 0; done < size;) {
      const auto part =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), size - done));
      if (!ReadWhole(from, {bytes_.data(), part}, offset + done)) return false;
      ::memcpy(to + done, bytes_.data(), part);
      done += part;
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A page of the mapping that a store cannot make (the file system full) raises a signal, not
// an error: the copy is made this way only where the file system has room for it twice over
// (or no limit of its size), so that only another program that filled it by more than the
// file's size meanwhile could.
bool HasRoomTwice(int directory_fd, std::uint64_t size) {
  struct statfs status {};
  if (::fstatfs(directory_fd, &status) != 0) return false;
  return status.f_blocks == 0 || static_cast<std::uint64_t>(status.f_bavail) / 2 >=
                                     (size + static_cast<std::uint64_t>(status.f_bsize) - 1) /
                                         static_cast<std::uint64_t>(status.f_bsize);
}

}  // namespace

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
// copies its pieces of the file into a shared mapping of each piece in the copy, so that a
// piece's pages are made on that piece's thread. The file is read, not mapped: one cut short
// meanwhile fails the copy rather than raising a signal. Nameless, the copy never looks like
// an interrupted run's copy while it is incomplete. No descriptor where the file system has
// too little room or any of it fails: the ordinary way then makes the copy, and says what
// failed.
FileDescriptor CopiedUnnamed(const RunServices& services, const RegularFile& file, unsigned threads,
                             const CopyProgress& progress) {
  if (!HasRoomTwice(file.directory.fd.get(), file.size)) return {};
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
    CopyBuffer buffer;
    for (std::uint64_t at; !failed.load() && (at = next.fetch_add(kCopyPiece)) < file.size;) {
      const std::uint64_t size = std::min(kCopyPiece, file.size - at);
      void* piece = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                           static_cast<off_t>(at));
      if (piece == MAP_FAILED ||
          !buffer.Copy(file.fd.get(), at, static_cast<std::uint8_t*>(piece), size))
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
      Result<Thread> helper = services.scheduler.Start(kCopyStackSize, [&work] { work(false); });
      if (!helper) break;  // fewer threads do the same
      helpers.push_back(std::move(*helper));
    }
    work(true);
  }  // the helpers are joined
  if (failed.load()) return {};
  return fd;
}

}  // namespace platform

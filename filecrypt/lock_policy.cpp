#include "filecrypt/lock_policy.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "platform/compute_slots.h"

namespace filecrypt {
namespace {

// The longest that a look at a file's locks holds one; a run waits this long for it to end.
constexpr auto kLookHoldsTheLockAtMost = std::chrono::milliseconds(100);

using platform::Failure;
using platform::FileLock;
using platform::LockKind;

// A file system without locks keeps the runs unguarded, as they were before locks came,
// rather than refusing every run on it. NFS makes flock a byte-range lock, whose exclusive
// form wants a descriptor open for writing (EBADF).
bool LocksUnsupported(const Failure& failure) {
  return failure.error == ENOLCK || failure.error == EOPNOTSUPP || failure.error == ENOSYS ||
         failure.error == EBADF;
}

// A lock on file that could not be taken: refused, with a text that names the file, when
// another run holds one that conflicts; no refusal where the file system has no locks.
platform::Status Refusal(const platform::RegularFile& file, const Failure& failure) {
  if (platform::IsLockHeld(failure)) return Failure{0, BusyText(file.path)};
  if (LocksUnsupported(failure)) return platform::Ok();
  return Failure{failure.error, "cannot lock " + file.path};
}

// Takes a run's lock on file, held while file stays open. Refused, with a text that names the
// file, when another run works on it.
platform::Status LockForRun(const platform::RunServices& services,
                            const platform::RegularFile& file) {
  // On the file's own descriptor, which the run keeps open to its end: no duplicate to make,
  // and none to unlock. A look at whether a run works on the file (FindWorkingCopies,
  // RunIsWorkingOn) holds the lock only while it looks, and a run for its whole length, so a
  // held lock is tried again for a moment before the run is refused.
  const auto give_up = std::chrono::steady_clock::now() + kLookHoldsTheLockAtMost;
  platform::Status lock = platform::LockOpenFile(file.fd.get(), LockKind::kExclusive);
  while (!lock && platform::IsLockHeld(lock.failure()) &&
         std::chrono::steady_clock::now() < give_up) {
    {
      const platform::Waiting waiting(services.waits);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock = platform::LockOpenFile(file.fd.get(), LockKind::kExclusive);
  }
  if (lock) return lock;
  return Refusal(file, lock.failure());
}

// Opens the file at path with access and takes a lock on it with lock(file); what is known of
// the file (its inode, size and kind) is read once the lock is held. A name that came to lead
// to another file while the lock was waited for is opened again.
template <class Lock>
platform::Result<platform::RegularFile> OpenLocked(const std::string& path,
                                                   platform::FileAccess access, Lock lock) {
  for (int attempt = 0;; ++attempt) {
    platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path, access);
    if (!file) return file;
    if (platform::Status locked = lock(*file); !locked) return locked.failure();
    platform::Status refreshed = platform::Refresh(*file);
    if (refreshed) return file;
    if (refreshed.failure().error != platform::kNameReplaced || attempt == 2)
      return refreshed.failure();
  }
}

}  // namespace

platform::Result<FileLock> LockForStream(const std::string& path, LockKind kind) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return FileLock();
  platform::Result<FileLock> taken = FileLock::TryLock(fd.get(), kind);
  if (!taken && platform::IsLockHeld(taken.failure())) return Failure{0, BusyText(path)};
  return taken ? std::move(*taken) : FileLock();
}

bool HeldElsewhere(int fd, LockKind kind) {
  platform::Result<FileLock> probe = FileLock::TryLock(fd, kind);
  return !probe && platform::IsLockHeld(probe.failure());
}

bool RunIsWorkingOn(const std::string& path) {
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
  return file && HeldElsewhere(file->fd.get(), LockKind::kShared);
}

platform::Result<platform::RegularFile> OpenForRun(const platform::RunServices& services,
                                                   const std::string& path) {
  return OpenLocked(path, platform::FileAccess::kRewrite,
                    [&services](const platform::RegularFile& file) {
                      if (platform::Status refused = RefuseRunsOwnFile(file); !refused)
                        return refused;
                      return LockForRun(services, file);
                    });
}

platform::Result<ReadableFile> OpenForReading(const std::string& path) {
  FileLock held;
  // Only runs hold a file exclusively, each for its whole length: a lock held is not waited for.
  platform::Result<platform::RegularFile> file =
      OpenLocked(path, platform::FileAccess::kRead, [&held](const platform::RegularFile& opened) {
        platform::Result<FileLock> taken = FileLock::TryLock(opened.fd.get(), LockKind::kShared);
        held = taken ? std::move(*taken) : FileLock();
        return taken ? platform::Ok() : Refusal(opened, taken.failure());
      });
  if (!file) return file.failure();
  return ReadableFile{std::move(*file), std::move(held)};
}

}  // namespace filecrypt

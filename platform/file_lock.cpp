#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

Status LockOpenFile(int fd, LockKind kind) {
  // flock rather than a byte-range lock: it takes an exclusive lock on a file opened for
  // reading only, and belongs to the open file description, not to the process.
  const int operation = (kind == LockKind::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  if (result != 0) return FailureFromErrno("cannot lock a file");
  return Ok();
}

Result<FileLock> FileLock::TryLock(int fd, LockKind kind) {
  FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return FailureFromErrno("cannot lock a file");
  if (Status locked = LockOpenFile(own.get(), kind); !locked) return locked.failure();
  return FileLock(std::move(own));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void FileLock::Unlock() {
  // The descriptor is a duplicate: closing it alone would leave the lock with the others.
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
  fd_ = FileDescriptor();
}

}  // namespace platform

// Advisory locks on whole files, so that two runs never work on one file at once. A lock
// belongs to an open file description: a second open of the same file, in this process or in
// another, through any of its names, conflicts with it.
#pragma once

#include <cerrno>

#include "platform/files.h"
#include "platform/result.h"

namespace platform {

enum class LockKind {
  kShared,     // a run that only reads the file
  kExclusive,  // a run that writes it, or makes and removes its working copy
};

// Locks the open file description of fd (flock) without waiting; the lock goes when the last
// descriptor of that description is closed. Fails with kLockHeld as the error when another
// open of the file holds a lock that conflicts.
Status LockOpenFile(int fd, LockKind kind);

// A lock held on an open file, through a descriptor of its own; released when it goes.
class FileLock {
 public:
  // Locks the file open as fd as LockOpenFile does.
  static Result<FileLock> TryLock(int fd, LockKind kind);

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { Unlock(); }

  // Releases the lock; nothing when none is held.
  void Unlock();
  bool held() const { return fd_.valid(); }

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;  // shares the open file description of the locked descriptor
};

// The error of a lock that another open of the file holds.
inline constexpr int kLockHeld = EWOULDBLOCK;

// True when the failure is that of a lock held elsewhere.
inline bool IsLockHeld(const Failure& failure) {
  return failure.error == kLockHeld;
}

}  // namespace platform

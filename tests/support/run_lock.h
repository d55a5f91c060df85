// Another run's hold on a file in tests: the lock a run takes, on a second open of the file.
#pragma once

#include <string>

#include "platform/file_lock.h"

namespace testing_support {

// Locks path as a running run would, from an open of its own; no lock when that fails.
inline platform::FileLock HoldAsAnotherRun(const std::string& path) {
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
  if (!file) return {};
  platform::Result<platform::FileLock> lock =
      platform::FileLock::TryLock(file->fd.get(), platform::LockKind::kExclusive);
  return lock ? std::move(*lock) : platform::FileLock();
}

}  // namespace testing_support

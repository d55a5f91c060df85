// One run per file: how a run that rewrites a file and a reader that takes it whole take their
// locks on it, and how to see that a run holds one. Everything a run knows of the file is read
// once its lock is held.
#pragma once

#include <string>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace filecrypt {

// Opens the file at path for a run that rewrites it (or puts it back) and takes the run's lock
// on it, held while the file stays open; what the run knows of the file (its inode, size and
// kind) is read once the lock is held. Refused, with a text that names the file, when another
// run works on it. A lock that a look holds for a moment is waited for, a wait told to
// services.
platform::Result<platform::RegularFile> OpenForRun(const platform::RunServices& services,
                                                   const std::string& path);

// A file open for a reader that takes it whole (vexlan-cli cat), with the reader's lock held:
// shared with other readers, it keeps runs that rewrite the file away until it goes.
struct ReadableFile {
  platform::RegularFile file;
  platform::FileLock lock;
};

// Opens the file at path for reading and takes the reader's lock on it; what is known of the
// file is read once the lock is held. Refused, with a text that names the file, when a run works
// on it.
platform::Result<ReadableFile> OpenForReading(const std::string& path);

// The lock of an IDEA run on a file that it reads (kShared) or writes whole (kExclusive), so that
// no run rewrites what it reads or writes meanwhile; held while the result lives. No lock where
// the file cannot be opened (the run says so itself, and an output that is not there yet is
// made only once whole) or the file system has none. Refused, with a text that names the file,
// when a run holds one that conflicts.
platform::Result<platform::FileLock> LockForStream(const std::string& path,
                                                   platform::LockKind kind);

// True when another open of the file open as fd holds a lock that conflicts with one of kind.
bool HeldElsewhere(int fd, platform::LockKind kind);

// True when a run that writes the file at path (or puts it back) holds it now.
bool RunIsWorkingOn(const std::string& path);

}  // namespace filecrypt

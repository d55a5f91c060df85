// The working-copy protocol of a run that rewrites a file in place: the file's bytes copied
// into a working copy beside it, synced, named and the name synced; the file rewritten through
// its own inode and synced; the copy removed and the removal synced. A failed or stopped
// rewrite puts the copy's bytes back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_copy.h"
#include "platform/file_descriptor.h"
#include "platform/regular_file.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace platform {

// A copy of the file's bytes in a file of its own beside it.
struct WorkingCopy {
  std::string path;
  std::string name;  // its name in the file's directory
  // Open for reading and writing, and locked (flock) while it is open: a copy that no run holds
  // is the mark of an interrupted run.
  FileDescriptor fd;
  std::uint64_t size = 0;  // the bytes copied
};

// Copies the file's bytes (its size when it was opened) into a new working copy in the same
// directory, readable by the owner only and locked from the start. The copy gets its name, a
// unique one derived from the file's, only once it is whole and synced, and the name is synced
// with the directory: until then it has no name (O_TMPFILE) or, where the file system has no
// unnamed files, a passing name (NAME.vexlan~XXXXXX) that no run takes for a working copy. The
// copy shares the file's blocks where the file system can (a reflink); a large file on tmpfs is
// copied on up to threads threads where three or more processors are there for them.
//
// progress, where given, is told the bytes copied so far and the bytes to copy, on the calling
// thread, after each piece of the copy (a few MiB).
//
// Every write, sync and name goes through services, and so do the others below.
Result<WorkingCopy> MakeWorkingCopy(const RunServices& services, const RegularFile& file,
                                    unsigned threads = 1, const CopyProgress& progress = {});

// Removes the working copy beside file, durably.
Status RemoveWorkingCopy(const RunServices& services, const RegularFile& file,
                         const WorkingCopy& copy);

// Removes name from directory, durably; path is the whole name, for messages.
Status RemoveDurably(const RunServices& services, const Directory& directory,
                     const std::string& name, const std::string& path);

// The descriptor to write file through (file's own, or one opened for writing when it was
// opened for reading only), once sure that its name still names the same file; it stays file's. Its
// bytes stay until they are written over, so the rewrite reuses the file's pages; FinishRewrite
// cuts it to its new length. The file keeps its inode, so its owner, mode and other names stay.
Result<int> OpenForRewrite(RegularFile& file);

// Cuts the file rewritten through fd at length (where it is not that long already) and syncs it
// to disk; the first failure is returned.
Status FinishRewrite(const RunServices& services, int fd, std::uint64_t length,
                     const std::string& path);

// Puts the working copy's bytes back into the file and syncs it; progress, where given, is told
// the bytes put back so far as MakeWorkingCopy tells its own.
Status RestoreFromWorkingCopy(const RunServices& services, RegularFile& file,
                              const WorkingCopy& copy, const CopyProgress& progress = {});

}  // namespace platform

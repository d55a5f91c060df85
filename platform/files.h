// The file services of the workers: the file itself, its working copy beside it, and reads and
// writes at given offsets. Everything that writes goes through one place, where tests can make
// the N-th write fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/result.h"

namespace platform {

// Owns a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A regular file opened for reading, found by following symbolic links.
struct RegularFile {
  std::string path;  // the file itself, symbolic links resolved
  FileDescriptor fd;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // at the time it was opened
};

// Opens path for reading when it names a regular file. Directories, FIFOs, devices and
// missing paths are refused before anything is opened.
Result<RegularFile> OpenRegularFile(const std::string& path);

// A copy of the file's bytes in a file of its own beside it.
struct WorkingCopy {
  std::string path;
  FileDescriptor fd;         // open for reading and writing
  std::uint64_t size = 0;    // the bytes copied
  FileDescriptor directory;  // the directory it is in, for syncing it
};

// Copies the file's bytes (its size when it was opened) into a new working copy in the same
// directory, under a unique name derived from the file's, created exclusively and readable by the
// owner only, and synced to disk with its directory. The copy shares the file's blocks where the
// file system can (a reflink).
Result<WorkingCopy> MakeWorkingCopy(const RegularFile& file);

// Removes the working copy, durably.
Status RemoveWorkingCopy(const WorkingCopy& copy);

// Opens file for writing, once sure that its path still names the same file. Its bytes stay
// until they are written over, so the rewrite reuses the file's pages; FinishRewrite cuts it to
// its new length. The file keeps its inode, so its owner, mode and other names stay.
Result<FileDescriptor> OpenForRewrite(const RegularFile& file);

// Cuts the rewritten file at length, syncs it to disk and closes it; the first failure is
// returned.
Status FinishRewrite(FileDescriptor fd, std::uint64_t length, const std::string& path);

// Puts the working copy's bytes back into the file and syncs it.
Status RestoreFromWorkingCopy(const RegularFile& file, const WorkingCopy& copy);

// Reads into bytes from offset on until they are full or the file ends; the count read.
Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path);

// Writes all of bytes at offset.
Status WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               const std::string& path);

// Makes the write with the given number (counted from 1 from now on, over every write the file
// services make) fail with error; 0 turns it off. For tests.
void InjectWriteFailure(std::uint64_t nth_write, int error);

}  // namespace platform

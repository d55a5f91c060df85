// The file services of runs in tests: the kernel's calls, as production makes them, with the
// switches that tests turn. A write can be made to fail (the N-th of all, or the N-th into one
// file), copies can tell their progress after small pieces, new files can be made under a
// passing name, as on a file system without unnamed files, and a test can act while a copy
// waits for the disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/file_services.h"

namespace testing_support {

class TestFiles : public platform::SystemFiles {
 public:
  // Makes the write with the given number (counted from 1 from now on, over every write these
  // services make) fail with error; 0 turns it off.
  void FailWrite(std::uint64_t nth_write, int error) {
    error_.store(error);
    writes_until_failure_.store(nth_write);
  }

  // The same for the writes into the file at path alone (its symbolic links followed), whatever
  // other files are written meanwhile; false when path names no file. 0 turns it off.
  bool FailWriteInto(const std::string& path, std::uint64_t nth_write, int error) {
    std::lock_guard lock(file_mutex_);
    file_armed_.store(false);
    if (nth_write == 0) return true;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    file_device_ = status.st_dev;
    file_inode_ = status.st_ino;
    file_writes_until_failure_ = nth_write;
    file_error_ = error;
    file_armed_.store(true);
    return true;
  }

  // The bytes after which a copy tells its progress; 0: as in production.
  std::atomic<std::uint64_t> copy_piece{0};
  // False: every new file is made under a passing name.
  std::atomic<bool> unnamed_files{true};
  // Called in each wait of a copy for its pieces to reach the disk, a wait on any file system;
  // set before the runs begin.
  std::function<void()> in_copy_wait;
  // True: runs share the syncs of any file system, as of a local disk's, wherever the tests'
  // files are (tmpfs, say).
  std::atomic<bool> file_system_syncs_anywhere{false};
  // Not 0: every sync of a whole file system fails with this error.
  std::atomic<int> file_system_sync_error{0};

  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override {
    return IsToFail(fd) ? -1 : SystemFiles::WriteAt(fd, data, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return IsToFail(fd) ? -1 : SystemFiles::Write(fd, data, size);
  }
  ssize_t CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                    std::size_t size) override {
    return IsToFail(to) ? -1 : SystemFiles::CopyRange(from, from_offset, to, to_offset, size);
  }
  int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) override {
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 && in_copy_wait) in_copy_wait();
    return SystemFiles::SyncRange(fd, offset, size, flags);
  }
  int SyncFileSystem(int fd) override {
    if (const int error = file_system_sync_error.load(); error != 0) {
      errno = error;
      return -1;
    }
    return SystemFiles::SyncFileSystem(fd);
  }
  bool SharesFileSystemSyncs(int fd) override {
    return file_system_syncs_anywhere.load() || SystemFiles::SharesFileSystemSyncs(fd);
  }
  bool MayMakeUnnamedFiles() override {
    return unnamed_files.load() && SystemFiles::MayMakeUnnamedFiles();
  }
  std::uint64_t CopyPiece() override {
    const std::uint64_t piece = copy_piece.load();
    return piece != 0 ? piece : SystemFiles::CopyPiece();
  }

 private:
  // True (with errno set) when this write, into fd, is the one to fail.
  bool IsToFail(int fd) {
    if (FileWriteIsToFail(fd)) return true;
    std::uint64_t remaining = writes_until_failure_.load();
    while (remaining > 0 &&
           !writes_until_failure_.compare_exchange_weak(remaining, remaining - 1)) {
    }
    if (remaining != 1) return false;
    errno = error_.load();
    return true;
  }

  bool FileWriteIsToFail(int fd) {
    if (!file_armed_.load()) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    std::lock_guard lock(file_mutex_);
    if (!file_armed_.load() || status.st_dev != file_device_ || status.st_ino != file_inode_ ||
        --file_writes_until_failure_ != 0)
      return false;
    file_armed_.store(false);
    errno = file_error_;
    return true;
  }

  std::atomic<std::uint64_t> writes_until_failure_{0};
  std::atomic<int> error_{0};
  std::atomic<bool> file_armed_{false};
  std::mutex file_mutex_;
  dev_t file_device_ = 0;
  ino_t file_inode_ = 0;
  std::uint64_t file_writes_until_failure_ = 0;
  int file_error_ = 0;
};

}  // namespace testing_support

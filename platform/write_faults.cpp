#include "platform/write_faults.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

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

}  // namespace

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

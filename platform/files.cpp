#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<std::uint64_t> writes_until_failure{0};
std::atomic<int> injected_error{0};

// Every write of the file services asks here first, so that a test can make one fail; true
// (with errno set) when this one is to fail.
bool WriteIsToFail() {
  std::uint64_t remaining = writes_until_failure.load();
  while (remaining > 0 && !writes_until_failure.compare_exchange_weak(remaining, remaining - 1)) {
  }
  if (remaining != 1) return false;
  errno = injected_error.load();
  return true;
}

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    if (WriteIsToFail()) return false;
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Copies by read and write where the kernel cannot copy between the two files itself.
std::int64_t CopyByReadAndWrite(int from, int to, std::int64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(1 << 20);  // on the heap: workers run on small stacks
  for (;;) {
    const auto wanted =
        std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(offset));
    if (wanted == 0) return offset;
    ssize_t count;
    do count = ::pread(from, buffer.data(), wanted, offset);
    while (count < 0 && errno == EINTR);
    if (count < 0) return -1;
    if (count == 0) return offset;
    if (!WriteAllAt(to, buffer.data(), static_cast<std::size_t>(count),
                    static_cast<std::uint64_t>(offset)))
      return -1;
    offset += count;
  }
}

// Copies the first size bytes of from (fewer if it ends sooner) to offset 0 of to; the byte
// count, or -1. The kernel copies (or shares the blocks, on a file system with reflinks)
// without passing the bytes through this process.
std::int64_t CopyContents(int from, int to, std::uint64_t size) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  loff_t in_offset = 0, out_offset = 0;
  while (static_cast<std::uint64_t>(in_offset) < size) {
    if (WriteIsToFail()) return -1;
    const ssize_t count =
        ::copy_file_range(from, &in_offset, to, &out_offset,
                          std::min(kPiece, size - static_cast<std::uint64_t>(in_offset)), 0);
    if (count > 0) continue;
    if (count == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return CopyByReadAndWrite(from, to, in_offset, size);
    return -1;
  }
  return in_offset;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

FileDescriptor OpenDirectory(const std::string& directory) {
  return FileDescriptor(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> OpenRegularFile(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return FailureFromErrno("cannot find " + path);
  struct stat status;
  if (::stat(resolved, &status) != 0) return FailureFromErrno("cannot find " + path);
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  // Non-blocking, so that a FIFO put there meanwhile cannot hold the open up.
  FileDescriptor fd(::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return FailureFromErrno("cannot open " + path);
  if (::fstat(fd.get(), &status) != 0) return FailureFromErrno("cannot open " + path);
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  RegularFile file;
  file.path = resolved;
  file.fd = std::move(fd);
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

Result<WorkingCopy> MakeWorkingCopy(const RegularFile& file) {
  constexpr std::string_view kSuffix = ".vexlan-XXXXXX";
  std::string base = BaseNameOf(file.path);
  if (base.size() + kSuffix.size() > NAME_MAX) base.resize(NAME_MAX - kSuffix.size());
  std::string name = DirectoryOf(file.path) + "/" + base + std::string(kSuffix);
  // mkostemp creates exclusively (never over anything, links included) with mode 0600.
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid())
    return FailureFromErrno("cannot create a working copy in " + DirectoryOf(file.path));
  WorkingCopy copy;
  copy.path = name;
  const std::int64_t copied = CopyContents(file.fd.get(), fd.get(), file.size);
  if (copied < 0 || ::fsync(fd.get()) != 0) {
    Failure failure = FailureFromErrno("cannot make the working copy " + name);
    ::unlink(name.c_str());
    return failure;
  }
  // The new name made durable; the directory stays open to make its removal durable too.
  copy.directory = OpenDirectory(DirectoryOf(name));
  if (copy.directory.valid()) ::fsync(copy.directory.get());
  copy.fd = std::move(fd);
  copy.size = static_cast<std::uint64_t>(copied);
  return copy;
}

Status RemoveWorkingCopy(const WorkingCopy& copy) {
  if (::unlink(copy.path.c_str()) != 0)
    return FailureFromErrno("cannot remove the working copy " + copy.path);
  if (copy.directory.valid()) ::fsync(copy.directory.get());
  return Ok();
}

Result<FileDescriptor> OpenForRewrite(const RegularFile& file) {
  FileDescriptor fd(
      ::open(file.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return FailureFromErrno("cannot open " + file.path + " for writing");
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return FailureFromErrno("cannot open " + file.path);
  if (!S_ISREG(status.st_mode) || status.st_dev != file.device || status.st_ino != file.inode)
    return Failure{0, file.path + " was replaced by another file meanwhile"};
  return fd;
}

Status FinishRewrite(FileDescriptor fd, std::uint64_t length, const std::string& path) {
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0 || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0)
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

Status RestoreFromWorkingCopy(const RegularFile& file, const WorkingCopy& copy) {
  Result<FileDescriptor> fd = OpenForRewrite(file);
  if (!fd) return fd.failure();
  const std::int64_t copied = CopyContents(copy.fd.get(), fd->get(), copy.size);
  if (copied < 0 || ::ftruncate(fd->get(), copied) != 0 || ::fsync(fd->get()) != 0 ||
      ::close(fd->release()) != 0)
    return FailureFromErrno("cannot write the original bytes back into " + file.path);
  return Ok();
}

Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailureFromErrno("cannot read " + path);
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

Status WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               const std::string& path) {
  if (!WriteAllAt(fd, bytes.data(), bytes.size(), offset))
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

void InjectWriteFailure(std::uint64_t nth_write, int error) {
  injected_error.store(error);
  writes_until_failure.store(nth_write);
}

}  // namespace platform

#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<std::uint64_t> writes_until_failure{0};
std::atomic<int> injected_error{0};

// Every write of the file services passes here, so a test can make one fail.
ssize_t WriteSome(int fd, const void* data, std::size_t size) {
  std::uint64_t remaining = writes_until_failure.load();
  while (remaining > 0 && !writes_until_failure.compare_exchange_weak(remaining, remaining - 1)) {
  }
  if (remaining == 1) {
    errno = injected_error.load();
    return -1;
  }
  return ::write(fd, data, size);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = WriteSome(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

ssize_t ReadSome(int fd, char* data, std::size_t size) {
  ssize_t count;
  do count = ::read(fd, data, size);
  while (count < 0 && errno == EINTR);
  return count;
}

// Copies everything from offset 0 of from to offset 0 of to; the byte count, or -1.
std::int64_t CopyContents(int from, int to) {
  std::vector<char> buffer(1 << 16);  // on the heap: workers run on small stacks
  std::int64_t total = 0;
  if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0) return -1;
  for (;;) {
    const ssize_t count = ReadSome(from, buffer.data(), buffer.size());
    if (count < 0) return -1;
    if (count == 0) return total;
    if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(count))) return -1;
    total += count;
  }
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Makes a newly created name in directory durable.
void SyncDirectory(const std::string& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

struct StreamState {
  int fd;
  bool writing;
  int first_error = 0;
};

ssize_t StreamRead(void* cookie, char* data, std::size_t size) {
  auto* state = static_cast<StreamState*>(cookie);
  const ssize_t count = ReadSome(state->fd, data, size);
  if (count < 0 && state->first_error == 0) state->first_error = errno;
  return count;
}

ssize_t StreamWrite(void* cookie, const char* data, std::size_t size) {
  auto* state = static_cast<StreamState*>(cookie);
  if (!WriteAll(state->fd, data, size)) {
    if (state->first_error == 0) state->first_error = errno;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int StreamSeek(void* cookie, off64_t* position, int whence) {
  const off_t result = ::lseek(static_cast<StreamState*>(cookie)->fd, *position, whence);
  if (result < 0) return -1;
  *position = result;
  return 0;
}

// Closing a written stream syncs it first, and reports the first failure of its life.
int StreamClose(void* cookie) {
  std::unique_ptr<StreamState> state(static_cast<StreamState*>(cookie));
  if (state->writing && state->first_error == 0 && ::fsync(state->fd) != 0)
    state->first_error = errno;
  if (::close(state->fd) != 0 && state->first_error == 0 && state->writing)
    state->first_error = errno;
  if (state->first_error == 0) return 0;
  errno = state->first_error;
  return -1;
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
  const std::int64_t copied = CopyContents(file.fd.get(), fd.get());
  if (copied < 0 || ::fsync(fd.get()) != 0) {
    Failure failure = FailureFromErrno("cannot make the working copy " + name);
    ::unlink(name.c_str());
    return failure;
  }
  SyncDirectory(DirectoryOf(name));
  copy.fd = std::move(fd);
  copy.size = static_cast<std::uint64_t>(copied);
  return copy;
}

Status RemoveWorkingCopy(const std::string& path) {
  if (::unlink(path.c_str()) != 0)
    return FailureFromErrno("cannot remove the working copy " + path);
  SyncDirectory(DirectoryOf(path));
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
  if (::ftruncate(fd.get(), 0) != 0) return FailureFromErrno("cannot empty " + file.path);
  return fd;
}

Status RestoreFromWorkingCopy(const RegularFile& file, const WorkingCopy& copy) {
  Result<FileDescriptor> fd = OpenForRewrite(file);
  if (!fd) return fd.failure();
  if (CopyContents(copy.fd.get(), fd->get()) < 0 || ::fsync(fd->get()) != 0)
    return FailureFromErrno("cannot write the original bytes back into " + file.path);
  if (::close(fd->release()) != 0)
    return FailureFromErrno("cannot write the original bytes back into " + file.path);
  return Ok();
}

Result<Stream> OpenStream(FileDescriptor fd, const char* mode) {
  const bool writing = mode[0] == 'w';
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return FailureFromErrno("cannot rewind a file");
  auto state = std::make_unique<StreamState>(StreamState{fd.get(), writing});
  const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
  std::FILE* stream = ::fopencookie(state.get(), mode, functions);
  if (stream == nullptr) return FailureFromErrno("cannot open a stream");
  state.release();  // the stream owns it now and closes fd
  fd.release();
  return Stream(stream);
}

Status FinishWriting(Stream stream, const std::string& path) {
  const bool flushed = std::fflush(stream.get()) == 0;
  const int flush_error = errno;
  const bool closed = std::fclose(stream.release()) == 0;
  if (!closed) return FailureFromErrno("cannot write " + path);
  if (!flushed) return Failure{flush_error, "cannot write " + path};
  return Ok();
}

void InjectWriteFailure(std::uint64_t nth_write, int error) {
  injected_error.store(error);
  writes_until_failure.store(nth_write);
}

}  // namespace platform

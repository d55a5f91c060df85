#include "platform/regular_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "platform/marked_names.h"
#include "platform/paths.h"

namespace platform {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What the file open in file.fd is: a regular file, its device, inode and size; path for
// messages.
Status TakeStatus(RegularFile& file, const std::string& path) {
  struct stat status;
  if (::fstat(file.fd.get(), &status) != 0) return FailureFromErrno("cannot open " + path);
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.size = static_cast<std::uint64_t>(status.st_size);
  return Ok();
}

}  // namespace

Directory OpenDirectory(const std::string& path) {
  Directory directory;
  directory.fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  directory.syncable = directory.fd.valid();
  if (!directory.fd.valid() && errno == EACCES)
    directory.fd = FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return directory;
}

Result<RegularFile> OpenRegularFile(const std::string& path, FileAccess access) {
  std::string absolute = AbsolutePath(path);
  const std::string name = BaseNameOf(absolute);
  if (absolute.empty() || name.empty()) {
    const std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return FailureFromErrno("cannot find " + path);
    absolute = resolved.get();
    if (absolute == "/") return Failure{0, path + " is a directory"};
  }
  RegularFile file;
  file.path = absolute;
  file.name = BaseNameOf(absolute);
  file.directory = OpenDirectory(DirectoryOf(absolute));
  struct stat status;
  if (!file.directory.fd.valid() ||
      ::fstatat(file.directory.fd.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return FailureFromErrno("cannot find " + path);
  if (S_ISLNK(status.st_mode)) {
    // The file the link leads to, in its own directory: the copy goes beside it.
    const std::unique_ptr<char, Free> resolved(::realpath(absolute.c_str(), nullptr));
    if (!resolved) return FailureFromErrno("cannot find " + path);
    file.path = resolved.get();
    file.name = BaseNameOf(file.path);
    file.directory = OpenDirectory(DirectoryOf(file.path));
    if (!file.directory.fd.valid() ||
        ::fstatat(file.directory.fd.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return FailureFromErrno("cannot find " + path);
  }
  if (!S_ISREG(status.st_mode)) return Failure{0, path + " is " + KindOf(status.st_mode)};
  // Non-blocking, so that a FIFO put there meanwhile cannot hold the open up.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int directory = file.directory.fd.get();
  if (access == FileAccess::kRewrite) {
    file.fd = FileDescriptor(::openat(directory, file.name.c_str(), O_RDWR | kFlags));
    file.writable = file.fd.valid();
  }
  // A file that may not be written is opened for reading all the same: the run is refused
  // when it comes to write, as it would be without this first try.
  if (!file.fd.valid())
    file.fd = FileDescriptor(::openat(directory, file.name.c_str(), O_RDONLY | kFlags));
  if (!file.fd.valid()) return FailureFromErrno("cannot open " + path);
  if (Status taken = TakeStatus(file, path); !taken) return taken.failure();
  return file;
}

Status Refresh(RegularFile& file) {
  if (Status taken = TakeStatus(file, file.path); !taken) return taken;
  struct stat named;
  if (::fstatat(file.directory.fd.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.device || named.st_ino != file.inode)
    return Failure{kNameReplaced, file.path + " was replaced by another file meanwhile"};
  return Ok();
}

}  // namespace platform

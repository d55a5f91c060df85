#include "platform/working_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_sync.h"
#include "platform/file_copy.h"
#include "platform/marked_names.h"
#include "platform/new_files.h"
#include "platform/tmpfs_copy.h"

namespace platform {

Result<WorkingCopy> MakeWorkingCopy(const RunServices& services, const RegularFile& file,
                                    unsigned threads, const CopyProgress& progress) {
  FileServices& files = services.files;
  const std::string directory_path = DirectoryOf(file.path);
  NewFile made;
  std::int64_t copied = -1;
  // Pages made through a mapping cost more each than the kernel's own copy: on fewer than
  // three processors the threads gain nothing.
  if (threads >= 3 && file.size >= kCopyInParallelFrom && ProcessorsAllowed() >= 3 &&
      files.MayMakeUnnamedFiles() && IsTmpfs(file.directory.fd.get())) {
    made.fd = CopiedUnnamed(services, file, threads, progress);
    if (made.fd.valid()) copied = static_cast<std::int64_t>(file.size);
  }
  if (copied < 0) {
    Result<NewFile> created = CreateNewFile(files, file.directory, file.name, directory_path);
    if (!created)
      return Failure{created.failure().error, "cannot create a working copy in " + directory_path};
    made = std::move(*created);
    copied = CopyContents(services, file.fd.get(), made.fd.get(), file.size, progress);
  }
  if (copied < 0 || !SyncToDisk(services, made.fd.get())) {
    Failure failure = FailureFromErrno("cannot make a working copy of " + file.path);
    DiscardNewFile(files, file.directory, made);
    return failure;
  }
  // Named only now that it is whole and synced: a working copy is always all of the file's
  // bytes as they were.
  WorkingCopy copy;
  bool named = false;
  for (int attempt = 0; attempt < 100 && !named; ++attempt) {
    copy.name = UniqueMarkedName(file.name, kWorkingCopyMark);
    named = LinkNewFile(files, file.directory, made, copy.name);
    if (!named && errno != EEXIST) break;
  }
  if (!named) {
    Failure failure = FailureFromErrno("cannot name the working copy in " + directory_path);
    DiscardNewFile(files, file.directory, made);
    return failure;
  }
  copy.path = PathIn(directory_path, copy.name);
  copy.fd = std::move(made.fd);
  // The new name made durable before the file is touched.
  if (Status synced = SyncDirectory(services, file.directory, directory_path); !synced) {
    files.Unlink(file.directory.fd.get(), copy.name.c_str());
    return synced.failure();
  }
  copy.size = static_cast<std::uint64_t>(copied);
  return copy;
}

Status RemoveWorkingCopy(const RunServices& services, const RegularFile& file,
                         const WorkingCopy& copy) {
  return RemoveDurably(services, file.directory, copy.name, copy.path);
}

Status RemoveDurably(const RunServices& services, const Directory& directory,
                     const std::string& name, const std::string& path) {
  if (services.files.Unlink(directory.fd.get(), name.c_str()) != 0)
    return FailureFromErrno("cannot remove the working copy " + path);
  return SyncDirectory(services, directory, DirectoryOf(path));
}

Result<int> OpenForRewrite(RegularFile& file) {
  const int directory = file.directory.fd.get();
  if (!file.writable && !file.rewrite_fd.valid()) {
    FileDescriptor fd(::openat(directory, file.name.c_str(),
                               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return FailureFromErrno("cannot open " + file.path + " for writing");
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return FailureFromErrno("cannot open " + file.path);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != file.device || opened.st_ino != file.inode)
      return Failure{0, file.path + " was replaced by another file meanwhile"};
    // Beside fd, which stays open: a lock on the file belongs to fd's open file description.
    file.rewrite_fd = std::move(fd);
  }
  // The name must still lead to the file that was copied: what is written goes there.
  struct stat named;
  if (::fstatat(directory, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return FailureFromErrno("cannot open " + file.path + " for writing");
  if (!S_ISREG(named.st_mode) || named.st_dev != file.device || named.st_ino != file.inode)
    return Failure{0, file.path + " was replaced by another file meanwhile"};
  return file.writable ? file.fd.get() : file.rewrite_fd.get();
}

Status FinishRewrite(const RunServices& services, int fd, std::uint64_t length,
                     const std::string& path) {
  struct stat status;
  if (::fstat(fd, &status) != 0 ||
      (static_cast<std::uint64_t>(status.st_size) != length &&
       ::ftruncate(fd, static_cast<off_t>(length)) != 0) ||
      !SyncToDisk(services, fd))
    return FailureFromErrno("cannot write " + path);
  return Ok();
}

Status RestoreFromWorkingCopy(const RunServices& services, RegularFile& file,
                              const WorkingCopy& copy, const CopyProgress& progress) {
  Result<int> fd = OpenForRewrite(file);
  if (!fd) return fd.failure();
  const std::int64_t copied = CopyContents(services, copy.fd.get(), *fd, copy.size, progress);
  if (copied < 0 || ::ftruncate(*fd, copied) != 0 || !SyncToDisk(services, *fd))
    return FailureFromErrno("cannot write the original bytes back into " + file.path);
  return Ok();
}

}  // namespace platform

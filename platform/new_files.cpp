#include "platform/new_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/marked_names.h"

namespace platform {

Result<NewFile> CreateNewFile(FileServices& files, const Directory& directory,
                              const std::string& for_name, const std::string& path, mode_t mode) {
  NewFile made;
  const int at = directory.fd.get();
  if (files.MayMakeUnnamedFiles())
    made.fd = FileDescriptor(::openat(at, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  // Created exclusively (never over anything, links included), under a name that no file has;
  // another try when one has.
  for (int attempt = 0; attempt < 100 && !made.fd.valid(); ++attempt) {
    made.passing_name = UniqueMarkedName(for_name, kPassingMark);
    made.fd = FileDescriptor(::openat(at, made.passing_name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!made.fd.valid() && errno != EEXIST) break;
  }
  if (!made.fd.valid()) return FailureFromErrno("cannot create a file in " + path);
  // No one else can hold a file just made; a file system without locks leaves it unlocked.
  [[maybe_unused]] const Status locked = LockOpenFile(made.fd.get(), LockKind::kExclusive);
  return made;
}

bool LinkNewFile(FileServices& files, const Directory& directory, NewFile& made,
                 const std::string& name) {
  const int at = directory.fd.get();
  if (made.passing_name.empty()) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(made.fd.get());
    return files.Link(AT_FDCWD, by_descriptor.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  const char* passing = made.passing_name.c_str();
  bool renamed = files.Rename(at, passing, at, name.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && errno == EINVAL) {
    // A file system that renames only over what is there: a link where it has links, else a
    // rename once sure that nothing has the name.
    if (files.Link(at, passing, at, name.c_str(), 0) == 0) {
      files.Unlink(at, passing);
      renamed = true;
    } else if (errno != EEXIST) {
      struct stat status;
      if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
      }
      renamed = files.Rename(at, passing, at, name.c_str(), 0) == 0;
    }
  }
  if (renamed) made.passing_name.clear();
  return renamed;
}

void DiscardNewFile(FileServices& files, const Directory& directory, NewFile& made) {
  if (!made.passing_name.empty()) files.Unlink(directory.fd.get(), made.passing_name.c_str());
  made.passing_name.clear();
}

}  // namespace platform

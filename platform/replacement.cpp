#include "platform/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_sync.h"
#include "platform/marked_names.h"
#include "platform/new_files.h"
#include "platform/stop_signals.h"

namespace platform {

Result<Replacement> Replacement::Begin(const RunServices& services, const std::string& path) {
  Replacement replacement(services);
  replacement.path_ = path;
  replacement.name_ = BaseNameOf(path);
  const std::string directory_path = DirectoryOf(path);
  replacement.directory_ = OpenDirectory(directory_path);
  if (!replacement.directory_.fd.valid() || replacement.name_.empty())
    return FailureFromErrno("cannot open " + path);
  // Readable by whom the umask lets, as a file that open creates; else as the file it replaces.
  Result<NewFile> created = CreateNewFile(services.files, replacement.directory_, replacement.name_,
                                          directory_path, 0666);
  if (!created) return created.failure();
  replacement.fd_ = std::move(created->fd);
  replacement.passing_name_ = std::move(created->passing_name);
  if (!replacement.passing_name_.empty()) {
    StopsHeldOff held(services.stop_cleanups);
    replacement.undo_ = held.AddUndo(
        [directory = replacement.directory_.fd.get(), name = replacement.passing_name_] {
          ::unlinkat(directory, name.c_str(), 0);
        });
  }
  struct stat old {};
  if (::fstatat(replacement.directory_.fd.get(), replacement.name_.c_str(), &old,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode))
    ::fchmod(replacement.fd_.get(), old.st_mode & 07777);
  return replacement;
}

Replacement::~Replacement() {
  Discard();
}

void Replacement::Discard() {
  if (passing_name_.empty()) return;
  StopsHeldOff held(services_.stop_cleanups);
  services_.files.Unlink(directory_.fd.get(), passing_name_.c_str());
  passing_name_.clear();
  held.Forget(std::exchange(undo_, 0));
}

Status Replacement::Commit() {
  FileServices& files = services_.files;
  if (!SyncToDisk(services_, fd_.get())) return FailureFromErrno("cannot write " + path_);
  const int at = directory_.fd.get();
  {
    // The two steps of an unnamed file's naming are not cut apart by a stop signal.
    StopsHeldOff held(services_.stop_cleanups);
    if (passing_name_.empty()) {
      NewFile made{FileDescriptor(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)), {}};
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        passing_name_ = UniqueMarkedName(name_, kPassingMark);
        linked = LinkNewFile(files, directory_, made, passing_name_);
        if (!linked && errno != EEXIST) break;
      }
      if (!linked) {
        passing_name_.clear();
        return FailureFromErrno("cannot write " + path_);
      }
    }
    if (files.Rename(at, passing_name_.c_str(), at, name_.c_str(), 0) != 0) {
      Failure failure = FailureFromErrno("cannot write " + path_);
      files.Unlink(at, passing_name_.c_str());
      passing_name_.clear();
      held.Forget(std::exchange(undo_, 0));
      return failure;
    }
    passing_name_.clear();
    held.Forget(std::exchange(undo_, 0));
  }
  return SyncDirectory(services_, directory_, DirectoryOf(path_));
}

}  // namespace platform

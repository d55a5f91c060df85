#include "platform/durable_sync.h"

#include <cerrno>

#include "platform/compute_slots.h"

namespace platform {
namespace {

// Fsync of a directory where the file system cannot sync one is no failure.
bool SyncUnsupported(int error) {
  return error == EINVAL || error == EROFS || error == EOPNOTSUPP;
}

// Runs sync(in_memory) (an fsync, or the wait for a shared one) on the file open as fd, as a
// wait: while the disk works, the calling thread's compute slots are free for the threads of
// other runs. In memory a sync returns at once, and is no wait. False with errno set when it
// failed.
template <class Sync>
bool SyncAsWait(const RunServices& services, int fd, const Sync& sync) {
  if (InMemory(fd)) return sync(true) == 0;
  int error = 0;
  {
    const Waiting waiting(services.waits);
    if (sync(false) != 0) error = errno;
  }
  errno = error;
  return error == 0;
}

}  // namespace

bool SyncToDisk(const RunServices& services, int fd) {
  return SyncAsWait(services, fd, [&](bool) { return services.files.Sync(fd); });
}

Status SyncDirectory(const RunServices& services, const Directory& directory,
                     const std::string& path) {
  if (!directory.syncable) return Ok();
  const int fd = directory.fd.get();
  // In memory the directory's own fsync, at once; on a disk the one shared with the others.
  if (!SyncAsWait(services, fd,
                  [&](bool in_memory) {
                    return in_memory ? services.files.Sync(fd) : services.files.SyncDirectory(fd);
                  }) &&
      !SyncUnsupported(errno))
    return FailureFromErrno("cannot sync the directory " + path);
  return Ok();
}

}  // namespace platform

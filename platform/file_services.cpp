#include "platform/file_services.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint64_t kCopyPiece = std::uint64_t{8} << 20;

}  // namespace

ssize_t SystemFiles::WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

ssize_t SystemFiles::Write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

ssize_t SystemFiles::CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                               std::size_t size) {
  return ::copy_file_range(from, from_offset, to, to_offset, size, 0);
}

int SystemFiles::Sync(int fd) {
  return ::fsync(fd);
}

int SystemFiles::SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) {
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), flags);
}

int SystemFiles::SyncDirectory(int fd) {
  return directory_syncs_.Sync(*this, fd) ? 0 : -1;
}

int SystemFiles::SyncFileSystem(int fd) {
  return ::syncfs(fd);
}

bool SystemFiles::SharesFileSystemSyncs(int fd) {
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) return false;
  switch (status.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool SystemFiles::WaitForSharedSync(int, const std::function<bool()>& wait) {
  return wait();
}

int SystemFiles::Link(int from_directory, const char* from, int to_directory, const char* to,
                      int flags) {
  return ::linkat(from_directory, from, to_directory, to, flags);
}

int SystemFiles::Rename(int from_directory, const char* from, int to_directory, const char* to,
                        unsigned flags) {
  return ::renameat2(from_directory, from, to_directory, to, flags);
}

int SystemFiles::Unlink(int directory, const char* name) {
  return ::unlinkat(directory, name, 0);
}

bool SystemFiles::MayMakeUnnamedFiles() {
  static const bool visible = ::access("/proc/self/fd", F_OK) == 0;
  return visible;
}

std::uint64_t SystemFiles::CopyPiece() {
  return kCopyPiece;
}

}  // namespace platform

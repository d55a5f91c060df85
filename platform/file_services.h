// The calls through which the runs change files: every write, every sync, every name given and
// every name removed, and the two choices of how new files are made and copied. Production has
// one implementation, SystemFiles, the kernel's own calls, and wrappers over it (ForwardingFiles)
// that serve some calls otherwise; tests derive from it to make a call fail or to watch the
// syncs and what they covered.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/shared_syncs.h"

namespace platform {

class FileServices {
 public:
  virtual ~FileServices() = default;

  // As pwrite, write and copy_file_range: the bytes written, or -1 with errno set.
  virtual ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  virtual ssize_t CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                            std::size_t size) = 0;

  // As fsync and sync_file_range: 0, or -1 with errno set.
  virtual int Sync(int fd) = 0;
  virtual int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) = 0;
  // Makes what changed in the names of the directory open as fd durable: an fsync of it that
  // began after this call, shared with the threads that ask for one at the same time. 0, or -1
  // with errno set.
  virtual int SyncDirectory(int fd) = 0;
  // As syncfs: every file of the file system that holds fd made durable, and a write-back error
  // of any of them since fd was opened reported. 0, or -1 with errno set.
  virtual int SyncFileSystem(int fd) = 0;
  // True when one sync of the whole file system that holds fd costs about one file's: a local
  // disk's journal, flushed once for all. Not in memory (nothing to sync) and not on a network
  // (a sync of all there goes to every file the system holds).
  virtual bool SharesFileSystemSyncs(int fd) = 0;
  // The wait of a run's thread for a sync of the file open as fd that it shares with other runs
  // (a file system's sync): returns what wait returns. Through the services, so that they see
  // where a thread waits and what served it.
  virtual bool WaitForSharedSync(int fd, const std::function<bool()>& wait) = 0;

  // As linkat, renameat2 and unlinkat (of a file, not a directory): 0, or -1 with errno set.
  virtual int Link(int from_directory, const char* from, int to_directory, const char* to,
                   int flags) = 0;
  virtual int Rename(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned flags) = 0;
  virtual int Unlink(int directory, const char* name) = 0;

  // True when a new file may be made without a name (O_TMPFILE) and named later.
  virtual bool MayMakeUnnamedFiles() = 0;
  // The bytes after which a copy tells its progress and sends its pages to disk.
  virtual std::uint64_t CopyPiece() = 0;
};

// File services that pass every call on to others: the base of a wrapper that changes some of
// them.
class ForwardingFiles : public FileServices {
 public:
  explicit ForwardingFiles(FileServices& inner) : inner_(inner) {}

  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override {
    return inner_.WriteAt(fd, data, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return inner_.Write(fd, data, size);
  }
  ssize_t CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                    std::size_t size) override {
    return inner_.CopyRange(from, from_offset, to, to_offset, size);
  }
  int Sync(int fd) override { return inner_.Sync(fd); }
  int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) override {
    return inner_.SyncRange(fd, offset, size, flags);
  }
  int SyncDirectory(int fd) override { return inner_.SyncDirectory(fd); }
  int SyncFileSystem(int fd) override { return inner_.SyncFileSystem(fd); }
  bool SharesFileSystemSyncs(int fd) override { return inner_.SharesFileSystemSyncs(fd); }
  bool WaitForSharedSync(int fd, const std::function<bool()>& wait) override {
    return inner_.WaitForSharedSync(fd, wait);
  }
  int Link(int from_directory, const char* from, int to_directory, const char* to,
           int flags) override {
    return inner_.Link(from_directory, from, to_directory, to, flags);
  }
  int Rename(int from_directory, const char* from, int to_directory, const char* to,
             unsigned flags) override {
    return inner_.Rename(from_directory, from, to_directory, to, flags);
  }
  int Unlink(int directory, const char* name) override { return inner_.Unlink(directory, name); }
  bool MayMakeUnnamedFiles() override { return inner_.MayMakeUnnamedFiles(); }
  std::uint64_t CopyPiece() override { return inner_.CopyPiece(); }

 protected:
  FileServices& inner() { return inner_; }

 private:
  FileServices& inner_;
};

// The kernel's calls. The directory syncs asked for at once through one SystemFiles share an
// fsync: the runs that share a directory's syncs share this object.
class SystemFiles : public FileServices {
 public:
  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  ssize_t CopyRange(int from, loff_t* from_offset, int to, loff_t* to_offset,
                    std::size_t size) override;
  int Sync(int fd) override;
  int SyncRange(int fd, std::uint64_t offset, std::uint64_t size, unsigned flags) override;
  int SyncDirectory(int fd) override;
  int SyncFileSystem(int fd) override;
  // ext2/3/4, XFS, Btrfs and F2FS.
  bool SharesFileSystemSyncs(int fd) override;
  bool WaitForSharedSync(int fd, const std::function<bool()>& wait) override;
  int Link(int from_directory, const char* from, int to_directory, const char* to,
           int flags) override;
  int Rename(int from_directory, const char* from, int to_directory, const char* to,
             unsigned flags) override;
  int Unlink(int directory, const char* name) override;
  // Where the process sees its own descriptors under /proc, through which an unnamed file is
  // named.
  bool MayMakeUnnamedFiles() override;
  // Small enough that the progress moves within a second even on a slow disk.
  std::uint64_t CopyPiece() override;

 private:
  SharedSyncs directory_syncs_;
};

}  // namespace platform

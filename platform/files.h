// The file services of the runs: the file itself, its working copy beside it, and reads and
// writes at given offsets. Everything that writes goes through one place, where tests can make
// the N-th write fail.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace platform {

// Owns a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A directory held open, so that names in it are reached without walking the path again.
struct Directory {
  FileDescriptor fd;
  bool syncable = false;  // open for reading (its mode allows that), so fsync works on it
};

// A regular file opened for reading (and for writing, for a run that rewrites it), found by
// following symbolic links.
struct RegularFile {
  std::string path;  // absolute; where a symbolic link was given, the file it leads to
  FileDescriptor fd;
  bool writable = false;      // fd is open for writing too
  FileDescriptor rewrite_fd;  // where it is not, the file opened for writing by OpenForRewrite
  Directory directory;        // the directory that holds it
  std::string name;           // its name there
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // when it was opened, or last refreshed
};

enum class FileAccess {
  kRead,
  kRewrite,  // a run that rewrites the file: open it for writing too where its mode allows
};

// Opens path when it names a regular file. Directories, FIFOs, devices and missing paths are
// refused before anything of them is opened.
Result<RegularFile> OpenRegularFile(const std::string& path, FileAccess access = FileAccess::kRead);

// The error of Refresh when the file's name has come to name another file.
inline constexpr int kNameReplaced = ESTALE;

// Reads what the file is (its kind, device, inode and size) afresh from its descriptor, and
// checks that its name still names it; for a run that has waited for its lock since the open.
// Fails with kNameReplaced as the error when the name now leads elsewhere or nowhere.
Status Refresh(RegularFile& file);

// A copy of the file's bytes in a file of its own beside it.
struct WorkingCopy {
  std::string path;
  std::string name;  // its name in the file's directory
  // Open for reading and writing, and locked (flock) while it is open: a copy that no run holds
  // is the mark of an interrupted run.
  FileDescriptor fd;
  std::uint64_t size = 0;  // the bytes copied
};

// Copies the file's bytes (its size when it was opened) into a new working copy in the same
// directory, readable by the owner only and locked from the start. The copy gets its name, a
// unique one derived from the file's, only once it is whole and synced, and the name is synced
// with the directory: until then it has no name (O_TMPFILE) or, where the file system has no
// unnamed files, a passing name (NAME.vexlan~XXXXXX) that no run takes for a working copy. The
// copy shares the file's blocks where the file system can (a reflink); a large file on tmpfs is
// copied on up to threads threads where three or more processors are there for them.
//
// progress, where given, is told the bytes copied so far and the bytes to copy, on the calling
// thread, after each piece of the copy (a few MiB).
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t size)>;
Result<WorkingCopy> MakeWorkingCopy(const RegularFile& file, unsigned threads = 1,
                                    const CopyProgress& progress = {});

// false makes new files be made under a passing name, as on a file system without unnamed
// files; true restores the usual way. For tests.
void UseUnnamedFilesForTests(bool allowed);

// Makes copies tell their progress (and go to disk) after every bytes; 0 restores the usual
// pieces. For tests, so that a small file's copy has many pieces.
void SetCopyPieceForTests(std::uint64_t bytes);

// Removes the working copy beside file, durably.
Status RemoveWorkingCopy(const RegularFile& file, const WorkingCopy& copy);

// Removes name from directory, durably; path is the whole name, for messages.
Status RemoveDurably(const Directory& directory, const std::string& name, const std::string& path);

// Makes what changed in the directory's names durable. A directory that cannot be opened for
// reading cannot be synced; that is no failure.
Status SyncDirectory(const Directory& directory, const std::string& path);

// The descriptor to write file through (file's own, or one opened for writing when it was
// opened for reading only), once sure that its name still names the same file; it stays file's. Its
// bytes stay until they are written over, so the rewrite reuses the file's pages; FinishRewrite
// cuts it to its new length. The file keeps its inode, so its owner, mode and other names stay.
Result<int> OpenForRewrite(RegularFile& file);

// Cuts the file rewritten through fd at length (where it is not that long already) and syncs it
// to disk; the first failure is returned.
Status FinishRewrite(int fd, std::uint64_t length, const std::string& path);

// Puts the working copy's bytes back into the file and syncs it; progress, where given, is told
// the bytes put back so far as MakeWorkingCopy tells its own.
Status RestoreFromWorkingCopy(RegularFile& file, const WorkingCopy& copy,
                              const CopyProgress& progress = {});

// A new file that is to replace the file named path once it is whole. Until Commit it has no
// name (or a passing name, NAME.vexlan~XXXXXX, where the file system has no unnamed files), so
// whatever ends the run meanwhile (a failed write, a stop signal, a kill) leaves the file at
// path as it was and nothing beside it; a passing name goes when this does, or when a stop
// signal ends the process. The name itself is replaced: a symbolic link there is not followed.
class Replacement {
 public:
  // A new file beside path, with the permissions of the regular file there, if any.
  static Result<Replacement> Begin(const std::string& path);

  Replacement(Replacement&& other) noexcept
      : path_(std::move(other.path_)),
        name_(std::move(other.name_)),
        directory_(std::move(other.directory_)),
        fd_(std::move(other.fd_)),
        passing_name_(std::exchange(other.passing_name_, {})) {}
  Replacement& operator=(Replacement&& other) noexcept = delete;
  ~Replacement();

  int fd() const { return fd_.get(); }

  // Syncs the new file and gives it the name, over whatever had it, and syncs the directory.
  Status Commit();

 private:
  Replacement() = default;
  void Discard();

  std::string path_;
  std::string name_;
  Directory directory_;
  FileDescriptor fd_;
  std::string passing_name_;  // empty: unnamed
};

// What makes two names one file: the device and the inode they lead to. The one rule for "the
// same file", whatever the names, links and spellings.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
  auto operator<=>(const FileId&) const = default;
};

// The file that path leads to, its symbolic links followed; none when it leads nowhere.
std::optional<FileId> IdOfPath(const std::string& path);

// The file open as fd; none when fd is not open.
std::optional<FileId> IdOfOpenFile(int fd);

// True when path (its symbolic links followed) names the file open as fd.
bool NamesFile(const std::string& path, int fd);

// True when both paths name one file, through whatever links.
bool SameFile(const std::string& a, const std::string& b);

// Reads into bytes from offset on until they are full or the file ends; the count read.
Result<std::size_t> ReadAt(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                           const std::string& path);

// True when all of bytes could be read from offset on.
bool ReadWhole(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset);

// Writes all of bytes at offset.
Status WriteAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               const std::string& path);

// Writes all of bytes at the stream's position (a pipe, a terminal): for output that has no
// offsets. A stream that does not take bytes now (O_NONBLOCK) is waited for.
Status Write(int fd, std::span<const std::uint8_t> bytes, const std::string& path);

// Makes the write with the given number (counted from 1 from now on, over every write the file
// services make) fail with error; 0 turns it off. For tests.
void InjectWriteFailure(std::uint64_t nth_write, int error);

// The same for the writes into the file at path alone (its symbolic links followed), whatever
// other files are written meanwhile: for tests of runs on several files at once.
Status InjectWriteFailureInto(const std::string& path, std::uint64_t nth_write, int error);

}  // namespace platform

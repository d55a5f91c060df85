// The file a run works on: a regular file, found by following symbolic links, with the
// directory that holds it, and what it is (device, inode, size) read afresh when asked.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/result.h"

namespace platform {

// A directory held open, so that names in it are reached without walking the path again.
struct Directory {
  FileDescriptor fd;
  bool syncable = false;  // open for reading (its mode allows that), so fsync works on it
};

// Opens the directory for reading, which syncing it needs; one whose mode allows only to pass
// through is held for its names alone.
Directory OpenDirectory(const std::string& path);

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

}  // namespace platform

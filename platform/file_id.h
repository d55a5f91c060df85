// What makes two names one file: the device and the inode they lead to.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

namespace platform {

// The one rule for "the same file", whatever the names, links and spellings.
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

}  // namespace platform

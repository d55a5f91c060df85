#include "platform/file_id.h"

#include <sys/stat.h>

namespace platform {

std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> IdOfOpenFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

bool NamesFile(const std::string& path, int fd) {
  const std::optional<FileId> named = IdOfPath(path);
  return named && named == IdOfOpenFile(fd);
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> first = IdOfPath(a);
  return first && first == IdOfPath(b);
}

}  // namespace platform

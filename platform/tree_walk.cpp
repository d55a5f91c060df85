#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The path of name in the directory spelt as the user spelt it.
std::string Below(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// The names in the directory open as fd (which this takes), sorted; path for messages.
Result<std::vector<std::string>> SortedNames(FileDescriptor fd, const std::string& path) {
  std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(fd.get()));
  if (!listing) return FailureFromErrno("cannot read the directory " + path);
  fd.release();  // the listing owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return FailureFromErrno("cannot read the directory " + path);
  std::sort(names.begin(), names.end());
  return names;
}

// Adds the files below the directory open as fd, at path, on the device of its tree.
void WalkDirectory(FileDescriptor fd, const std::string& path, dev_t device, TreeFiles& found) {
  const int at = fd.get();
  // Held open while its names are looked at: a directory renamed meanwhile is still this one.
  FileDescriptor held(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  Result<std::vector<std::string>> names = SortedNames(std::move(fd), path);
  if (!names) {
    found.failures.push_back(names.failure());
    return;
  }
  for (const std::string& name : *names) {
    const std::string below = Below(path, name);
    struct stat status {};
    if (::fstatat(held.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.failures.push_back(FailureFromErrno("cannot find " + below));
      continue;  // gone meanwhile
    }
    if (S_ISREG(status.st_mode)) {
      found.files.push_back(below);
    } else if (S_ISLNK(status.st_mode)) {
      ++found.symbolic_links;
    } else if (!S_ISDIR(status.st_mode)) {
      ++found.other_kinds;
    } else if (status.st_dev != device) {
      ++found.other_file_systems;
    } else {
      FileDescriptor sub(
          ::openat(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) {
        found.failures.push_back(FailureFromErrno("cannot read the directory " + below));
        continue;
      }
      WalkDirectory(std::move(sub), below, device, found);
    }
  }
}

}  // namespace

void WalkTree(const std::string& path, TreeFiles& found) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    // A directory that cannot be read says so; anything else is the name itself, which the
    // command then takes or refuses as a name given alone.
    const Failure failure = FailureFromErrno("cannot read the directory " + path);
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      found.failures.push_back(failure);
    else
      found.files.push_back(path);
    return;
  }
  WalkDirectory(std::move(fd), path, status.st_dev, found);
}

}  // namespace platform

// Makes a file read-only for this process: by its mode for an ordinary user, and by a
// read-only bind mount over it for root, whom modes do not stop.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(path_.c_str(), 0444) == 0;
      return;
    }
    mounted_ = ::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ok_ = mounted_ &&
          ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFile() {
    if (mounted_) ::umount(path_.c_str());
    if (::geteuid() != 0) ::chmod(path_.c_str(), 0644);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False when the file could not be made read-only here.
  bool ok() const { return ok_; }
  // The cause a write is refused with.
  const char* cause() const {
    return ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
  }

 private:
  std::string path_;
  bool mounted_ = false;
  bool ok_ = false;
};

}  // namespace testing_support

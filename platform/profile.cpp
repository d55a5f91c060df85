/*
 * Keeps small binary values as files under the user's configuration directory, which is looked up
 * afresh on each call. A read accepts only a regular file of exactly the expected size. A write
 * fills a temporary file in the target's own directory and renames it into place, so readers find
 * the old value or the new one.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {
namespace {

std::string ConfigurationDirectory() {
  // A relative XDG_CONFIG_HOME is not to be used, as freedesktop.org lays it down.
  if (const char* config = ::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return config;
  const char* home = ::getenv("HOME");
  // An unset or relative HOME gives way to the home directory in the user database, which must
  // pass the same test below. An empty result tells callers that there is no place for the
  // profile.
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.config";
}

Status MakeDirectory(const std::string& path) {
  // An existing directory counts as success, so repeated writes and two processes creating it at
  // once both go on.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return Ok();
  return FailureFromErrno("cannot create " + path);
}

Status WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  // A write may take only part of the bytes; the span shrinks to what is left. An empty value
  // writes nothing and succeeds.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return FailureFromErrno("cannot write " + path);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return Ok();
}

}  // namespace

std::string ProfilePath(std::string_view application, std::string_view key) {
  const std::string base = ConfigurationDirectory();
  if (base.empty()) return {};
  return base + "/" + std::string(application) + "/" + std::string(key);
}

bool PrfQueryProfileData(std::string_view application, std::string_view key,
                         std::span<std::uint8_t> value) {
  const std::string path = ProfilePath(application, key);
  if (path.empty()) return false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  // The size is compared before reading, so a value stored with another length leaves the caller's
  // buffer untouched.
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != value.size())
    return false;
  std::size_t done = 0;
  while (done < value.size()) {
    const ssize_t got = ::read(fd.get(), value.data() + done, value.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // The file ended early or failed: value may already be partly overwritten, so callers must not
    // use it after false.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

Status PrfWriteProfileData(std::string_view application, std::string_view key,
                           std::span<const std::uint8_t> value) {
  const std::string base = ConfigurationDirectory();
  if (base.empty()) return Failure{0, "no configuration directory: HOME is not set"};
  const std::string directory = base + "/" + std::string(application);
  const std::string path = directory + "/" + std::string(key);
  // Parent first, since mkdir makes one level only; what lies above base must already exist.
  for (const std::string& needed : {base, directory})
    if (Status made = MakeDirectory(needed); !made) return made;
  std::string new_path = path + ".XXXXXX";
  // mkostemp writes the chosen name into new_path itself, so the later messages, rename and unlink
  // use the real one. The file is made for its owner only.
  FileDescriptor fd(::mkostemp(new_path.data(), O_CLOEXEC));
  if (!fd.valid()) return FailureFromErrno("cannot create " + new_path);
  Status status = WriteAll(fd.get(), value, new_path);
  if (status && ::fsync(fd.get()) != 0) status = FailureFromErrno("cannot sync " + new_path);
  // Each step runs only if those before it succeeded, so the first error is kept. release() gives
  // up ownership before the close, so the destructor does not close the number again.
  if (status && ::close(fd.release()) != 0) status = FailureFromErrno("cannot write " + new_path);
  if (status && ::rename(new_path.c_str(), path.c_str()) != 0)
    status = FailureFromErrno("cannot replace " + path);
  if (!status) {
    ::unlink(new_path.c_str());
    return status;
  }
  // The rename lasts only once the directory that records it is on disk.
  FileDescriptor directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_fd.valid()) ::fsync(directory_fd.get());
  return Ok();
}

}  // namespace platform

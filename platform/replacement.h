// A new file that replaces another one whole, under its name, only once it is whole and synced.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/regular_file.h"
#include "platform/result.h"
#include "platform/run_services.h"

namespace platform {

// A new file that is to replace the file named path once it is whole. Until Commit it has no
// name (or a passing name, NAME.vexlan~XXXXXX, where the file system has no unnamed files), so
// whatever ends the run meanwhile (a failed write, a stop signal, a kill) leaves the file at
// path as it was and nothing beside it; a passing name goes when this does, or when a stop
// signal ends the process. The name itself is replaced: a symbolic link there is not followed.
class Replacement {
 public:
  // A new file beside path, with the permissions of the regular file there, if any, made,
  // synced and named through services, which outlive it.
  static Result<Replacement> Begin(const RunServices& services, const std::string& path);

  Replacement(Replacement&& other) noexcept
      : services_(other.services_),
        path_(std::move(other.path_)),
        name_(std::move(other.name_)),
        directory_(std::move(other.directory_)),
        fd_(std::move(other.fd_)),
        passing_name_(std::exchange(other.passing_name_, {})),
        undo_(std::exchange(other.undo_, 0)) {}
  Replacement& operator=(Replacement&& other) noexcept = delete;
  ~Replacement();

  int fd() const { return fd_.get(); }

  // Syncs the new file and gives it the name, over whatever had it, and syncs the directory.
  Status Commit();

 private:
  explicit Replacement(const RunServices& services) : services_(services) {}
  void Discard();

  const RunServices services_;
  std::string path_;
  std::string name_;
  Directory directory_;
  FileDescriptor fd_;
  std::string passing_name_;  // empty: unnamed
  std::uint64_t undo_ = 0;    // what a stop signal undoes of it, in services_.stop_cleanups
};

}  // namespace platform

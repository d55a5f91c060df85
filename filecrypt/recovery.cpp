#include "filecrypt/recovery.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "filecrypt/des_container.h"
#include "filecrypt/lock_policy.h"
#include "filecrypt/texts.h"
#include "platform/file_lock.h"
#include "platform/marked_names.h"
#include "platform/watched_names.h"

namespace filecrypt {
namespace {

using platform::Failure;
using platform::FileDescriptor;
using platform::FileLock;
using platform::LockKind;

using platform::DirectoryOf;
using platform::IsAnyMarkedName;
using platform::IsMarkedName;
using platform::kPassingMark;
using platform::kWorkingCopyMark;

bool IsAnyCopyName(std::string_view name) {
  return IsAnyMarkedName(name, kWorkingCopyMark);
}

bool IsAnyPassingName(std::string_view name) {
  return IsAnyMarkedName(name, kPassingMark);
}

// A working copy found by its name, open for reading.
struct Candidate {
  std::string path;
  std::string name;
  FileDescriptor fd;
  struct stat status {};
};

// The files made with mark beside the file called file_name in the directory open as
// directory_fd (its path is directory), sorted by name: of the names that watched keeps, or of
// the directory read now where watched is null.
platform::Result<std::vector<Candidate>> Scan(int directory_fd, const std::string& directory,
                                              const std::string& file_name, std::string_view mark,
                                              platform::WatchedNames* watched) {
  platform::Result<std::vector<std::string>> names =
      watched != nullptr
          ? watched->Names(directory_fd, directory)
          : platform::ListNames(directory_fd,
                                mark == kPassingMark ? IsAnyPassingName : IsAnyCopyName, directory);
  if (!names) return names.failure();
  const std::string prefix = platform::MarkedNamePrefix(file_name, mark);
  std::vector<Candidate> found;
  for (const std::string& name : *names) {
    if (!IsMarkedName(name, prefix)) continue;
    // Only this user's own regular files, never through a link, and nothing else is even
    // opened: what someone else put there is not a copy of this file's bytes.
    const auto is_copy = [](const struct stat& status) {
      return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    };
    Candidate candidate;
    if (::fstatat(directory_fd, name.c_str(), &candidate.status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_copy(candidate.status))
      continue;
    candidate.fd = FileDescriptor(::openat(
        directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!candidate.fd.valid() || ::fstat(candidate.fd.get(), &candidate.status) != 0 ||
        !is_copy(candidate.status))
      continue;
    candidate.path = platform::PathIn(directory, name);
    candidate.name = name;
    found.push_back(std::move(candidate));
  }
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return found;
}

// The working copies beside file, sorted by name.
platform::Result<std::vector<Candidate>> ScanCopies(const platform::RegularFile& file,
                                                    platform::WatchedNames* watched = nullptr) {
  return Scan(file.directory.fd.get(), DirectoryOf(file.path), file.name, kWorkingCopyMark,
              watched);
}

// True when the container's header, at the start of file, records length as the plain length.
bool RecordsLength(int file, std::uint64_t length) {
  std::array<std::uint8_t, kDesHeaderSize> stored;
  if (!platform::ReadWhole(file, stored, 0)) return false;
  return IsDesContainer(stored) && ParseDesHeader(stored).length == length;
}

// True when the copy is stale, a copy of bytes the file still holds: the file holds exactly
// them (the run never changed it, or put them back). A copy is named only once it is whole, so
// any other copy holds the original. Copies that earlier versions named while they were made
// may be shorter than the file and its beginning, cut short by a kill (stale too), unless the
// file is a container that records the copy's length: the finished rewrite of a file short
// enough to begin its own container (an empty one, or "DES "), whose copy is the original.
// False also when either cannot be read.
bool CopyIsStale(int copy, int file) {
  struct stat copy_status {
  }, file_status{};
  if (::fstat(copy, &copy_status) != 0 || ::fstat(file, &file_status) != 0) return false;
  if (copy_status.st_size > file_status.st_size) return false;
  constexpr std::size_t kChunk = 1 << 16;
  // On the heap: small worker stacks.
  std::vector<std::uint8_t> copy_bytes(kChunk), file_bytes(kChunk);
  for (off_t offset = 0; offset < copy_status.st_size; offset += kChunk) {
    const auto count =
        static_cast<std::size_t>(std::min<off_t>(kChunk, copy_status.st_size - offset));
    const auto at = static_cast<std::uint64_t>(offset);
    if (!platform::ReadWhole(copy, std::span(copy_bytes).first(count), at) ||
        !platform::ReadWhole(file, std::span(file_bytes).first(count), at))
      return false;
    if (!std::equal(copy_bytes.begin(), copy_bytes.begin() + static_cast<std::ptrdiff_t>(count),
                    file_bytes.begin()))
      return false;
  }
  return copy_status.st_size == file_status.st_size ||
         !RecordsLength(file, static_cast<std::uint64_t>(copy_status.st_size));
}

// Removes a file found in directory whose lock is held here, once sure that its name still
// names it.
platform::Status RemoveFound(const platform::RunServices& services,
                             const platform::Directory& directory, const Candidate& found) {
  struct stat now {};
  if (::fstatat(directory.fd.get(), found.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != found.status.st_dev || now.st_ino != found.status.st_ino)
    return Failure{0, found.path + " was replaced meanwhile; it was left as it is"};
  return platform::RemoveDurably(services, directory, found.name, found.path);
}

// Removes the new files made for the file called file_name that kept their passing name (their
// run was killed before it named them), where no process holds them.
void RemoveAbandoned(const platform::RunServices& services, const platform::Directory& directory,
                     const std::string& directory_path, const std::string& file_name,
                     platform::WatchedNames* watched = nullptr) {
  platform::Result<std::vector<Candidate>> found =
      Scan(directory.fd.get(), directory_path, file_name, kPassingMark, watched);
  if (!found) return;
  for (const Candidate& candidate : *found) {
    platform::Result<FileLock> lock = FileLock::TryLock(candidate.fd.get(), LockKind::kExclusive);
    if (lock) [[maybe_unused]]
      const platform::Status removed = RemoveFound(services, directory, candidate);
  }
}

}  // namespace

platform::Result<std::vector<FoundWorkingCopy>> FindWorkingCopies(const std::string& path) {
  platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
  if (!file) return file.failure();
  // A run that writes the file holds it exclusively; a reader does not make a working copy.
  // Held here while the copies are looked at, so that no run starts or ends on the file
  // meanwhile: a copy found free is then one that no run will remove.
  platform::Result<FileLock> look = FileLock::TryLock(file->fd.get(), LockKind::kShared);
  const bool file_held = !look && platform::IsLockHeld(look.failure());
  platform::Result<std::vector<Candidate>> candidates = ScanCopies(*file);
  if (!candidates) return candidates.failure();
  std::vector<FoundWorkingCopy> found;
  for (const Candidate& candidate : *candidates)
    found.push_back(
        {candidate.path, file_held || HeldElsewhere(candidate.fd.get(), LockKind::kExclusive)});
  return found;
}

platform::Result<RecoveryChoice> ChooseRecovery(const std::string& path) {
  platform::Result<std::vector<FoundWorkingCopy>> found = FindWorkingCopies(path);
  if (!found) return found.failure();
  RecoveryChoice choice;
  for (const FoundWorkingCopy& copy : *found)
    if (!copy.held) choice.copies.push_back(copy.path);
  if (choice.copies.empty()) {
    choice.busy = !found->empty() || RunIsWorkingOn(path);
    return choice;
  }
  choice.kind =
      choice.copies.size() == 1 ? RecoveryChoice::Kind::kOne : RecoveryChoice::Kind::kSeveral;
  return choice;
}

platform::Result<Recovered> RecoverFile(const platform::RunServices& services,
                                        const std::string& path, const std::string& copy_path,
                                        const platform::CopyProgress& progress) {
  platform::Result<platform::RegularFile> file = OpenForRun(services, path);
  if (!file) return file.failure();
  platform::Result<std::vector<Candidate>> candidates = ScanCopies(*file);
  if (!candidates) return candidates.failure();
  struct stat named {};
  const bool exists = ::lstat(copy_path.c_str(), &named) == 0;
  const auto copy = std::find_if(candidates->begin(), candidates->end(), [&](const Candidate& c) {
    return exists && c.status.st_dev == named.st_dev && c.status.st_ino == named.st_ino;
  });
  if (copy == candidates->end())
    return Failure{0, copy_path + " is not a working copy of " + file->path};
  platform::Result<FileLock> copy_lock = FileLock::TryLock(copy->fd.get(), LockKind::kExclusive);
  if (!copy_lock) {
    if (platform::IsLockHeld(copy_lock.failure()))
      return Failure{0, "a running run holds " + copy->path};
    return copy_lock.failure();
  }
  platform::WorkingCopy working_copy;
  working_copy.path = copy->path;
  working_copy.fd = FileDescriptor(::fcntl(copy->fd.get(), F_DUPFD_CLOEXEC, 0));
  working_copy.size = static_cast<std::uint64_t>(copy->status.st_size);
  if (!working_copy.fd.valid()) return platform::FailureFromErrno("cannot read " + copy->path);
  const bool whole = CopyIsStale(copy->fd.get(), file->fd.get());
  if (!whole) {
    if (platform::Status restored =
            platform::RestoreFromWorkingCopy(services, *file, working_copy, progress);
        !restored)
      return restored.failure();
  }
  if (platform::Status removed = RemoveFound(services, file->directory, *copy); !removed)
    return removed.failure();
  return whole ? Recovered::kFileWasWhole : Recovered::kPutBack;
}

void RemoveAbandonedNewFiles(const platform::RunServices& services, const std::string& path) {
  const std::string directory_path = DirectoryOf(path);
  platform::Directory directory;
  directory.fd = FileDescriptor(::open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  directory.syncable = directory.fd.valid();
  if (!directory.fd.valid()) return;
  RemoveAbandoned(services, directory, directory_path, platform::BaseNameOf(path));
}

std::string InterruptedRunText(const std::string& path, const std::vector<std::string>& copies) {
  if (copies.size() == 1)
    return "an earlier run on " + path + " did not finish, and its working copy " + copies[0] +
           " holds the bytes the file had before it; put them back with: vexlan-cli recover " +
           ShellWord(path);
  std::string list;
  for (const std::string& copy : copies) list += (list.empty() ? "" : ", ") + copy;
  return "earlier runs on " + path + " did not finish, and their working copies " + list +
         " hold the bytes the file had before each; put one back with: vexlan-cli recover " +
         "--from COPY " + ShellWord(path);
}

std::string RecoverCommand(const std::string& path, const std::string& copy_path) {
  return "vexlan-cli recover --from " + ShellWord(copy_path) + " " + ShellWord(path);
}

namespace {

// The files beside which the working copy called copy_name may have been made, in the
// directory open as directory_fd (at directory): read back by the rule that made the name, so
// that a name cut short to fit finds its file too.
std::vector<std::string> FilesOfCopy(int directory_fd, const std::string& directory,
                                     const std::string& copy_name) {
  const std::string_view before = platform::NameBeforeMark(copy_name, kWorkingCopyMark);
  const auto is_file = [&](const std::string& name) {
    struct stat status {};
    return !platform::IsAnyRunsName(name) &&
           platform::IsMarkedNameOf(copy_name, name, kWorkingCopyMark) &&
           ::fstatat(directory_fd, name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
  };
  std::vector<std::string> files;
  if (before.size() < platform::MarkedNameRoom(kWorkingCopyMark)) {
    if (is_file(std::string(before)))
      files.push_back(platform::PathIn(directory, std::string(before)));
    return files;
  }
  // Only a name at least as long as the beginning kept can have been cut to it.
  platform::Result<std::vector<std::string>> names = platform::ListNames(
      directory_fd,
      [](std::string_view name) {
        return name.size() >= platform::MarkedNameRoom(kWorkingCopyMark);
      },
      directory);
  if (!names) return files;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names)
    if (is_file(name)) files.push_back(platform::PathIn(directory, name));
  return files;
}

}  // namespace

platform::Status RefuseRunsOwnFile(const platform::RegularFile& file) {
  if (IsAnyPassingName(file.name))
    return Failure{0,
                   file.path + " is a file that a run did not finish making, not one to work on"};
  if (!IsAnyCopyName(file.name)) return platform::Ok();
  const std::vector<std::string> of =
      FilesOfCopy(file.directory.fd.get(), DirectoryOf(file.path), file.name);
  std::string files;
  for (const std::string& path : of) files += (files.empty() ? "" : " or ") + path;
  // A copy that a run holds is that run's, which is still working: there is nothing to put back.
  if (HeldElsewhere(file.fd.get(), LockKind::kShared))
    return Failure{0, file.path + " is the working copy of a run that is working on " +
                          (of.empty() ? "its file" : files) + " now, not a file to work on"};
  if (of.empty())
    return Failure{0, file.path + " is the working copy of an earlier run that did not finish, " +
                          "not a file to work on"};
  const std::string recover = of.size() == 1
                                  ? "vexlan-cli recover " + ShellWord(of[0])
                                  : "vexlan-cli recover --from " + ShellWord(file.path) + " FILE";
  return Failure{0,
                 file.path + " is the working copy of an earlier run on " + files +
                     " that did not finish, not a file to work on; put it back with: " + recover};
}

platform::Status SettleInterruptedRuns(const platform::RunServices& services,
                                       const platform::RegularFile& file) {
  // From the names kept since the directory was last read: runs on many files in one directory
  // do not read it again for each.
  RemoveAbandoned(services, file.directory, DirectoryOf(file.path), file.name,
                  &services.names_seen);
  platform::Result<std::vector<Candidate>> candidates = ScanCopies(file, &services.names_seen);
  if (!candidates) return candidates.failure();
  std::vector<std::string> left;
  for (const Candidate& candidate : *candidates) {
    platform::Result<FileLock> lock = FileLock::TryLock(candidate.fd.get(), LockKind::kExclusive);
    // Held: the copy of a running run on another file whose long name begins alike.
    if (!lock && platform::IsLockHeld(lock.failure())) continue;
    if (lock && CopyIsStale(candidate.fd.get(), file.fd.get()) &&
        RemoveFound(services, file.directory, candidate))
      continue;
    left.push_back(candidate.path);
  }
  if (left.empty()) return platform::Ok();
  return Failure{0, InterruptedRunText(file.path, left)};
}

}  // namespace filecrypt

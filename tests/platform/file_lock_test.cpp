// File locks: which opens of one file conflict, and that a lock goes with its owner.
#include "platform/file_lock.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace platform {
namespace {

using testing_support::TempDir;

// Each call makes an open file description of its own. The tests rely on that: both locks are
// taken within one process and still have to conflict.
FileDescriptor OpenForReading(const std::string& path) {
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Each row locks "f" through one descriptor and then tries a second lock through another. The hard
// and symbolic links lead to the same file, so those rows show that a conflict follows the file
// and not the name it was opened by.
TEST(FileLock, ConflictsWithEveryOtherOpenOfTheSameFile) {
  TempDir dir;
  testing_support::WriteFile(dir / "f", testing_support::BytesOf("bytes"));
  testing_support::WriteFile(dir / "g", testing_support::BytesOf("other"));
  std::filesystem::create_hard_link(dir / "f", dir / "hard");
  std::filesystem::create_symlink(dir / "f", dir / "soft");
  const struct {
    const char* label;
    LockKind first;
    LockKind second;
    std::string second_name;
    bool conflicts;
  } cases[] = {
      {"two writers, one name", LockKind::kExclusive, LockKind::kExclusive, "f", true},
      {"writer, then reader by a hard link", LockKind::kExclusive, LockKind::kShared, "hard", true},
      {"reader, then writer by a symbolic link", LockKind::kShared, LockKind::kExclusive, "soft",
       true},
      {"two readers", LockKind::kShared, LockKind::kShared, "hard", false},
      {"another file in the same directory", LockKind::kExclusive, LockKind::kExclusive, "g",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Read-only opens, as a run opens the file it locks.
    FileDescriptor first_fd = OpenForReading(dir / "f");
    FileDescriptor second_fd = OpenForReading(dir / c.second_name);
    Result<FileLock> first = FileLock::TryLock(first_fd.get(), c.first);
    ASSERT_TRUE(first.ok()) << Describe(first.failure());
    Result<FileLock> second = FileLock::TryLock(second_fd.get(), c.second);
    EXPECT_EQ(!second.ok(), c.conflicts);
    // A refusal has to be reported as a lock held elsewhere; a failure of another kind does not
    // pass as a conflict.
    EXPECT_TRUE(second.ok() || IsLockHeld(second.failure()));
    // Any second lock goes first, so that the final check depends on the release of the first one
    // alone.
    second = Failure{};
    // Released with its owner, although the descriptor it was taken on stays open.
    first = Failure{};
    // Exclusive is the kind to ask for here, since it would be refused by a remaining lock of
    // either kind.
    EXPECT_TRUE(FileLock::TryLock(second_fd.get(), LockKind::kExclusive).ok());
  }
}

TEST(FileLock, UnlockAndMoveHandTheLockOn) {
  TempDir dir;
  testing_support::WriteFile(dir / "f", testing_support::BytesOf("bytes"));
  FileDescriptor owner_fd = OpenForReading(dir / "f");
  FileDescriptor other_fd = OpenForReading(dir / "f");
  Result<FileLock> taken = FileLock::TryLock(owner_fd.get(), LockKind::kExclusive);
  ASSERT_TRUE(taken.ok());
  // The emptied lock in taken lives on to the end of the test, so it must no longer count as an
  // owner.
  FileLock moved = std::move(*taken);
  EXPECT_TRUE(moved.held());
  // Even a shared request is refused, which shows that the exclusive lock survived the move.
  EXPECT_FALSE(FileLock::TryLock(other_fd.get(), LockKind::kShared).ok());
  moved.Unlock();
  EXPECT_FALSE(moved.held());
  // Succeeds while moved and owner_fd are both still alive, so it was Unlock that released the
  // lock, not a destructor or a close.
  EXPECT_TRUE(FileLock::TryLock(other_fd.get(), LockKind::kShared).ok());
}

}  // namespace
}  // namespace platform

// Names kept current from the kernel's notices: what is made, linked, renamed and removed after
// the first read, by this process or another, is in the answer without another read; where
// notices are lost or may be missing, the directory is read again.
#include "platform/watched_names.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "support/files.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;

bool EndsInMark(std::string_view name) {
  return name.ends_with(".mark");
}

void Touch(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid()) << path;
}

FileDescriptor OpenDirectory(const std::string& path) {
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> NamesNow(WatchedNames& names, const FileDescriptor& directory) {
  Result<std::vector<std::string>> got = names.Names(directory.get(), "the directory");
  EXPECT_TRUE(got.ok()) << (got ? "" : Describe(got.failure()));
  return got ? *got : std::vector<std::string>{};
}

// True when the file system of path sends notices of every change: asked twice, it is read
// once.
bool KeptByNotices(const std::filesystem::path& path) {
  const FileDescriptor directory = OpenDirectory(path);
  WatchedNames probe(EndsInMark);
  NamesNow(probe, directory);
  NamesNow(probe, directory);
  return probe.reads() == 1;
}

TEST(WatchedNames, WhatChangesAfterTheFirstReadIsSeenWithoutAnother) {
  TempDir dir, outside;
  if (!KeptByNotices(dir.path())) GTEST_SKIP() << "no notices on this file system";
  for (int i = 0; i < 1000; ++i) Touch(dir / ("file" + std::to_string(i)));
  Touch(dir / "old.mark");
  Touch(dir / "going.mark");
  const FileDescriptor directory = OpenDirectory(dir.path());
  WatchedNames names(EndsInMark);
  EXPECT_THAT(NamesNow(names, directory), ElementsAre("going.mark", "old.mark"));
  EXPECT_EQ(names.reads(), 1u);

  Touch(dir / "new.mark");
  Touch(dir / "unmarked");
  std::filesystem::create_hard_link(dir / "old.mark", dir / "linked.mark");
  std::filesystem::rename(dir / "unmarked", dir / "renamed.mark");
  std::filesystem::rename(dir / "file0", outside / "moved");
  std::filesystem::rename(dir / "old.mark", dir / "file0");
  std::filesystem::remove(dir / "going.mark");
  // Another process's names too.
  const pid_t child = ::fork();
  if (child == 0) {
    const int made = ::open((dir / "child.mark").c_str(), O_WRONLY | O_CREAT, 0600);
    ::_exit(made >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  std::filesystem::rename(outside / "moved", dir / "back.mark");

  EXPECT_THAT(NamesNow(names, directory),
              ElementsAre("back.mark", "child.mark", "linked.mark", "new.mark", "renamed.mark"));
  EXPECT_EQ(names.reads(), 1u);
}

TEST(WatchedNames, EachDirectoryIsReadOnceAndAGoneOneNeverAnswersForANewOne) {
  TempDir dir;
  if (!KeptByNotices(dir.path())) GTEST_SKIP() << "no notices on this file system";
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  Touch(dir / "a/in-a.mark");
  Touch(dir / "b/in-b.mark");
  WatchedNames names(EndsInMark);
  {
    const FileDescriptor a = OpenDirectory(dir / "a");
    const FileDescriptor b = OpenDirectory(dir / "b");
    EXPECT_THAT(NamesNow(names, a), ElementsAre("in-a.mark"));
    EXPECT_THAT(NamesNow(names, b), ElementsAre("in-b.mark"));
    EXPECT_THAT(NamesNow(names, a), ElementsAre("in-a.mark"));
    EXPECT_EQ(names.reads(), 2u);
  }
  // A directory removed and made again under the same name, perhaps with the same inode number.
  std::filesystem::remove_all(dir / "a");
  std::filesystem::create_directory(dir / "a");
  Touch(dir / "a/new.mark");
  const FileDescriptor again = OpenDirectory(dir / "a");
  EXPECT_THAT(NamesNow(names, again), ElementsAre("new.mark"));
  EXPECT_EQ(names.reads(), 3u);
}

TEST(WatchedNames, LostNoticesMeanAnotherRead) {
  int most_queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> most_queued;
  if (most_queued <= 0 || most_queued > 20000)
    GTEST_SKIP() << "the notice queue holds " << most_queued << " here";
  TempDir dir;
  if (!KeptByNotices(dir.path())) GTEST_SKIP() << "no notices on this file system";
  const FileDescriptor directory = OpenDirectory(dir.path());
  WatchedNames names(EndsInMark);
  EXPECT_THAT(NamesNow(names, directory), IsEmpty());
  // More notices than the queue holds: each rename sends two.
  Touch(dir / "p");
  const std::string p = dir / "p", q = dir / "q";
  for (int i = 0; i <= most_queued / 4; ++i) {
    ASSERT_EQ(::rename(p.c_str(), q.c_str()), 0);
    ASSERT_EQ(::rename(q.c_str(), p.c_str()), 0);
  }
  Touch(dir / "last.mark");
  EXPECT_THAT(NamesNow(names, directory), ElementsAre("last.mark"));
  EXPECT_EQ(names.reads(), 2u);
  EXPECT_THAT(NamesNow(names, directory), ElementsAre("last.mark"));
  EXPECT_EQ(names.reads(), 2u);
}

TEST(WatchedNames, AFileSystemThatMayChangeUnseenIsReadEveryTime) {
  // The kernel's own process listing sends no notices when processes come and go.
  const FileDescriptor proc = OpenDirectory("/proc");
  if (!proc.valid()) GTEST_SKIP() << "no /proc";
  WatchedNames names([](std::string_view name) { return name == "self"; });
  EXPECT_THAT(NamesNow(names, proc), ElementsAre("self"));
  EXPECT_THAT(NamesNow(names, proc), ElementsAre("self"));
  EXPECT_EQ(names.reads(), 2u);
}

}  // namespace
}  // namespace platform

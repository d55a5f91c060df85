// The files of a directory tree: every regular file, in byte order, with symbolic links, other
// kinds of files and other file systems passed by and counted.
#include "platform/tree_walk.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing_support::BytesOf;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(TreeWalk, RegularFilesInByteOrderWithoutFollowingLinks) {
  TempDir dir;
  const std::string tree = dir / "tree";
  std::filesystem::create_directories(tree + "/b dir/deeper");
  std::filesystem::create_directories(dir / "elsewhere");
  for (const char* name : {"a", "B", "b dir/x", "b dir/deeper/y", "c", "b dir/deeper/.hidden"})
    WriteFile(tree + "/" + name, BytesOf(name));
  WriteFile(dir / "elsewhere/outside", BytesOf("not in the tree"));
  std::filesystem::create_symlink(dir / "elsewhere", tree + "/link to a directory");
  std::filesystem::create_symlink(tree + "/a", tree + "/link to a file");
  ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0600), 0);

  TreeFiles found;
  WalkTree(tree, found);
  EXPECT_THAT(found.files, ElementsAre(tree + "/B", tree + "/a", tree + "/b dir/deeper/.hidden",
                                       tree + "/b dir/deeper/y", tree + "/b dir/x", tree + "/c"));
  EXPECT_EQ(found.symbolic_links, 2u);
  EXPECT_EQ(found.other_kinds, 1u);
  EXPECT_EQ(found.other_file_systems, 0u);
  EXPECT_THAT(found.failures, ElementsAre());

  // A name that is no directory is taken as it is, for the command to take or refuse; a
  // symbolic link named is followed; found files add up across calls, in their order.
  TreeFiles more;
  WalkTree(tree + "/c", more);
  WalkTree(dir / "missing", more);
  WalkTree(tree + "/link to a directory/", more);
  EXPECT_THAT(more.files,
              ElementsAre(tree + "/c", dir / "missing", tree + "/link to a directory/outside"));
}

TEST(TreeWalk, AnotherFileSystemIsNotEntered) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree/mounted");
  WriteFile(dir / "tree/here", BytesOf("here"));
  if (::mount("vexlan-test", (dir / "tree/mounted").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  WriteFile(dir / "tree/mounted/there", BytesOf("there"));
  TreeFiles found;
  WalkTree(dir / "tree", found);
  TreeFiles inside;
  WalkTree(dir / "tree/mounted", inside);  // named itself, it is its own tree
  ::umount((dir / "tree/mounted").c_str());
  EXPECT_THAT(found.files, ElementsAre(dir / "tree/here"));
  EXPECT_EQ(found.other_file_systems, 1u);
  EXPECT_THAT(inside.files, ElementsAre(dir / "tree/mounted/there"));
}

}  // namespace
}  // namespace platform

// A file that replaces another once whole: until then a stop signal leaves nothing beside it,
// for every replacement alive at the moment, not only the last one begun.
#include "platform/replacement.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/files.h"
#include "support/test_services.h"

namespace platform {
namespace {

using testing::ElementsAre;
using testing_support::BytesOf;
using testing_support::DirectoryNames;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Where new files have passing names, a stop signal that ends the process removes them: of two
// replacements alive at once, and of one begun after another that was given up meanwhile.
TEST(Replacement, AStopSignalRemovesThePassingNameOfEveryReplacementAlive) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) WriteFile(dir / name, BytesOf(name));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_support::TestServices services;
    services.files.unnamed_files = false;
    Result<Replacement> a = Replacement::Begin(services.ForRuns(), dir / "a");
    std::optional<Result<Replacement>> b(Replacement::Begin(services.ForRuns(), dir / "b"));
    Result<Replacement> c = Replacement::Begin(services.ForRuns(), dir / "c");
    if (!a || !*b || !c || DirectoryNames(dir.path()).size() != 6) ::_exit(1);
    b.reset();  // given up: its passing name goes, the others stay named for the signal
    if (DirectoryNames(dir.path()).size() != 5) ::_exit(2);
    EndBySignal(SIGTERM, &services.stop_cleanups);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("a", "b", "c"));
  EXPECT_EQ(ReadFile(dir / "a"), BytesOf("a"));
}

}  // namespace
}  // namespace platform

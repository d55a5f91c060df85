// A DES run over one file in place: status texts, messages, and where the original bytes are
// after every kind of run.
#include "filecrypt/des_run.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "des/des.h"
#include "des/des_bulk.h"
#include "filecrypt/chunked_file.h"
#include "filecrypt/des_container.h"
#include "filecrypt/recovery.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/secret_memory.h"
#include "support/des_request.h"
#include "support/files.h"
#include "support/hooked_window.h"
#include "support/read_only.h"
#include "support/recording_window.h"
#include "support/reference_container.h"
#include "support/run_lock.h"
#include "support/run_window.h"
#include "support/test_services.h"
#include "support/watch.h"

namespace filecrypt {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::DirectoryNames;
using testing_support::HookedWindow;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RecordingWindow;
using testing_support::TempDir;
using testing_support::WriteFile;

// The default of Run and EncodeCopy. Tests of a wrong password use "another one", which differs
// within the first eight characters.
constexpr char kPassword[] = "open sesame";

// A text of the block loop's progress ("%d %% done"), shown once the file is being rewritten.
bool IsShareDone(std::string_view text) {
  // The texts of the copying stage, such as "copying 10 %", end without "done" and so do not
  // match.
  return text.ends_with(" % done");
}

class DesRun : public testing::Test {
 protected:
  // Small chunks on several threads, so that a run of a small file has many chunks.
  void UseSmallChunks() {
    services.scheduler.chunk_size = 2048;
    threads = 3;
  }

  // Runs direction over path with the test's stop flag and threads; its texts go to window.
  RunResult Run(DesDirection direction, const std::string& path,
                std::string_view password = kPassword, platform::Window* window = nullptr) {
    const std::size_t statuses_before = recorder.Statuses().size();
    const RunOutcome outcome = testing_support::RunDesOn(
        services.ForRuns(), path, direction, password, window != nullptr ? window : &recorder,
        &stop, threads, already_done);
    const std::vector<std::string> statuses = recorder.Statuses();
    if (statuses.size() > statuses_before) {  // the texts came here
      EXPECT_EQ(outcome.text, statuses.back()) << "the outcome's text is the run's last";
    }
    return outcome.result;
  }

  // The file's bytes as a container, made by a run.
  Bytes EncodeCopy(const Bytes& plain, std::string_view password = kPassword) {
    // Leaves the file "copy" in the directory and its texts in desktop. Callers that compare the
    // full list of names or texts must remove the one and clear the other first.
    WriteFile(dir / "copy", plain);
    EXPECT_EQ(Run(DesDirection::kEncode, dir / "copy", password), RunResult::kDone);
    return ReadFile(dir / "copy");
  }

  testing_support::TestServices services;
  RecordingWindow recorder;
  TempDir dir;
  std::atomic<bool> stop{false};
  unsigned threads = 0;
  AlreadyDone already_done = AlreadyDone::kRefuse;
};

TEST_F(DesRun, EncodeAndDecodeInPlaceWithProgress) {
  const Bytes plain = RandomBytes(16000, 1);
  WriteFile(dir / "notes.txt", plain);
  ASSERT_EQ(::chmod((dir / "notes.txt").c_str(), 0640), 0);
  struct stat before {};
  ::stat((dir / "notes.txt").c_str(), &before);

  EXPECT_EQ(Run(DesDirection::kEncode, dir / "notes.txt"), RunResult::kDone);
  EXPECT_THAT(recorder.Statuses(),
              ElementsAre("preparing", "10 % done", "20 % done", "30 % done", "40 % done",
                          "50 % done", "60 % done", "70 % done", "80 % done", "90 % done",
                          "100 % done", "finished encoding"));
  const Bytes container = ReadFile(dir / "notes.txt");
  EXPECT_EQ(container.size(), 16020u);
  EXPECT_TRUE(IsDesContainer(container));
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("notes.txt"));

  recorder.Clear();
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "notes.txt"), RunResult::kDone);
  EXPECT_EQ(recorder.Statuses().back(), "finished decoding");
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_EQ(ReadFile(dir / "notes.txt"), plain);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("notes.txt"));
  // Rewritten in place: the same inode, owner and mode.
  struct stat after {};
  ::stat((dir / "notes.txt").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST_F(DesRun, FewerThanTwoHundredPassesShowNoShareDone) {
  WriteFile(dir / "small", RandomBytes(1591, 2));
  Run(DesDirection::kEncode, dir / "small");
  EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", "finished encoding"));
  recorder.Clear();
  Run(DesDirection::kDecode, dir / "small");  // 199 blocks and the empty pass
  EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", "100 % done", "finished decoding"));
}

// A run says at once that it has begun, before it touches the file, and while it makes its
// working copy the status line moves with the copy, until the first share done.
TEST_F(DesRun, ARunShowsAtOnceThatItHasBegunAndThenHowFarItsCopyHasCome) {
  constexpr std::size_t kPiece = 4096;
  const Bytes plain = RandomBytes(10 * kPiece - 960, 22);
  WriteFile(dir / "f", plain);
  services.files.copy_piece = kPiece;
  HookedWindow window(recorder);
  std::vector<std::string> names_at_first_text;
  bool free_at_first_text = false;
  window.hook = [&](std::string_view text) {
    if (text != "preparing") return;
    names_at_first_text = DirectoryNames(dir.path());
    free_at_first_text = testing_support::HoldAsAnotherRun(dir / "f").held();
  };
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f", kPassword, &window), RunResult::kDone);
  EXPECT_THAT(names_at_first_text, ElementsAre("f"));
  EXPECT_TRUE(free_at_first_text) << "the first text came once the run had locked the file";
  std::vector<std::string> expected = {"preparing"};
  for (std::size_t piece = 1; piece < 10; ++piece)
    expected.push_back("copying " + std::to_string(piece * kPiece * 100 / plain.size()) + " %");
  const std::vector<std::string> statuses = recorder.Statuses();
  ASSERT_GT(statuses.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 10), expected);
  EXPECT_EQ(statuses[10], "4 % done");  // 200 passes of 8 bytes
  EXPECT_EQ(statuses.back(), "finished encoding");
}

TEST_F(DesRun, WrongPasswordLeavesTheFileAsItWas) {
  const Bytes container = EncodeCopy(RandomBytes(5000, 3));
  WriteFile(dir / "secret", container);
  recorder.Clear();
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "secret", "another one"), RunResult::kFailed);
  EXPECT_THAT(recorder.Messages(), ElementsAre("DES wrong password"));
  EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", "decoding failed"));
  EXPECT_EQ(ReadFile(dir / "secret"), container);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("copy", "secret"));
}

// A wrong password is refused from the container's header before a working copy is begun:
// at once, and also where the copy would not fit. A write made to fail at the first write
// shows that none was begun.
TEST_F(DesRun, WrongPasswordIsRefusedBeforeAWorkingCopyIsBegun) {
  const Bytes container = EncodeCopy(RandomBytes(40000, 24));
  std::filesystem::remove(dir / "copy");
  WriteFile(dir / "secret", container);
  recorder.Clear();
  services.files.FailWrite(1, ENOSPC);
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "secret", "another one"), RunResult::kFailed);
  services.files.FailWrite(0, 0);
  EXPECT_THAT(recorder.Messages(), ElementsAre("DES wrong password"));
  EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", "decoding failed"));
  EXPECT_EQ(ReadFile(dir / "secret"), container);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("secret"));

  // A file system whose free room is smaller than the container.
  const std::string mount_point = dir / "disk";
  std::filesystem::create_directory(mount_point);
  if (::mount("vexlan-test", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  WriteFile(mount_point + "/secret", container);
  recorder.Clear();
  const RunResult outcome = Run(DesDirection::kDecode, mount_point + "/secret", "another one");
  const auto names = DirectoryNames(mount_point);
  const Bytes after = ReadFile(mount_point + "/secret");
  ::umount(mount_point.c_str());
  EXPECT_EQ(outcome, RunResult::kFailed);
  EXPECT_THAT(recorder.Messages(), ElementsAre("DES wrong password"));
  EXPECT_EQ(after, container);
  EXPECT_THAT(names, ElementsAre("secret"));
}

// Encoding a container, or decoding a file that is none, is refused by default (and never with
// "DES wrong password" for a plain file), passed by without a word for a file found in a tree,
// and a container is wrapped in a second one only when that is asked for.
TEST_F(DesRun, AFileAlreadyAsItsDirectionLeavesItIsRefusedPassedByOrWrappedOnPurpose) {
  const Bytes plain = RandomBytes(3000, 31);
  ASSERT_FALSE(IsDesContainer(plain));
  const Bytes container = EncodeCopy(plain);
  std::filesystem::remove(dir / "copy");
  const std::string f = dir / "f";
  const struct {
    const char* label;
    DesDirection direction;
    AlreadyDone already_done;
    RunResult result;
    std::vector<std::string> messages;
    const char* last_status;
  } cases[] = {
      {"encode a container",
       DesDirection::kEncode,
       AlreadyDone::kRefuse,
       RunResult::kFailed,
       {"Encoding failed: " + f +
        " is a container already: encoding it again would wrap it in a second one (to do that "
        "on purpose: vexlan-cli encode --force " +
        f + "). The file is unchanged."},
       "encoding failed"},
      {"encode a container found in a tree",
       DesDirection::kEncode,
       AlreadyDone::kSkip,
       RunResult::kAlreadyDone,
       {},
       "a container already"},
      {"decode a plain file",
       DesDirection::kDecode,
       AlreadyDone::kRefuse,
       RunResult::kFailed,
       {"Decoding failed: " + f + " is not a container. The file is unchanged."},
       "decoding failed"},
      {"decode a plain file found in a tree",
       DesDirection::kDecode,
       AlreadyDone::kSkip,
       RunResult::kAlreadyDone,
       {},
       "not a container"},
      {"decode a plain file, encoding again asked for",
       DesDirection::kDecode,
       AlreadyDone::kEncodeAgain,
       RunResult::kFailed,
       {"Decoding failed: " + f + " is not a container. The file is unchanged."},
       "decoding failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes& original = c.direction == DesDirection::kEncode ? container : plain;
    WriteFile(f, original);
    already_done = c.already_done;
    recorder.Clear();
    EXPECT_EQ(Run(c.direction, f), c.result);
    EXPECT_EQ(recorder.Messages(), c.messages);
    EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", c.last_status));
    EXPECT_EQ(ReadFile(f), original);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
  }

  // Asked for, a container is wrapped once: one decoding gives it back.
  WriteFile(f, container);
  already_done = AlreadyDone::kEncodeAgain;
  EXPECT_EQ(Run(DesDirection::kEncode, f), RunResult::kDone);
  EXPECT_EQ(ReadFile(f).size(), 20 + WholeBlocks(container.size()));
  already_done = AlreadyDone::kRefuse;
  EXPECT_EQ(Run(DesDirection::kDecode, f), RunResult::kDone);
  EXPECT_EQ(ReadFile(f), container);
  EXPECT_EQ(Run(DesDirection::kDecode, f), RunResult::kDone);
  EXPECT_EQ(ReadFile(f), plain);
}

// Another program that cuts, grows or replaces the file while a run rewrites it (the locks are
// advisory): the run says what changed and where the earlier bytes are, and removes nothing.
// The change comes while the blocks are written, from the run's own progress, on small chunks
// that one thread writes in order: the rest of them, the last among them, come after it, so a
// file cut to nothing is made its whole length again.
TEST_F(DesRun, AFileChangedByAnotherProgramDuringTheRewriteKeepsItsWorkingCopy) {
  services.scheduler.chunk_size = 2048;
  threads = 1;
  const Bytes plain = RandomBytes(16000, 32);
  const Bytes container = EncodeCopy(plain);
  std::filesystem::remove(dir / "copy");
  const std::string f = dir / "f";
  const auto append = [&](std::size_t count) {
    std::ofstream(f, std::ios::binary | std::ios::app) << std::string(count, 'x');
  };
  const struct {
    const char* label;
    DesDirection direction;
    std::function<void()> change;
    std::string says;
  } cases[] = {
      {"encode, cut to nothing", DesDirection::kEncode, [&] { std::filesystem::resize_file(f, 0); },
       "was cut"},
      {"encode, ten bytes appended", DesDirection::kEncode, [&] { append(10); },
       "grew to 16030 bytes meanwhile: another program wrote to it"},
      {"encode, saved by rename", DesDirection::kEncode,
       [&] {
         WriteFile(dir / "saved", BytesOf("the editor's text"));
         std::filesystem::rename(dir / "saved", f);
       },
       f + " was replaced by another file meanwhile"},
      {"decode, cut to nothing", DesDirection::kDecode, [&] { std::filesystem::resize_file(f, 0); },
       "was cut to"},
      {"decode, a byte appended", DesDirection::kDecode, [&] { append(1); },
       "grew to 16021 bytes meanwhile"},
      {"decode, saved by rename", DesDirection::kDecode,
       [&] {
         WriteFile(dir / "saved", BytesOf("the editor's text"));
         std::filesystem::rename(dir / "saved", f);
       },
       f + " was replaced by another file meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
    const Bytes& original = c.direction == DesDirection::kEncode ? plain : container;
    WriteFile(f, original);
    HookedWindow window(recorder);
    window.hook = [&](std::string_view text) {
      if (text == "50 % done") c.change();
    };
    recorder.Clear();
    EXPECT_EQ(Run(c.direction, f, kPassword, &window), RunResult::kFailed);
    const auto names = DirectoryNames(dir.path());
    EXPECT_EQ(names.size(), 2u) << "the working copy is kept";
    if (names.size() != 2) continue;
    const std::string copy = dir / names[1];
    EXPECT_THAT(recorder.Messages(),
                ElementsAre(AllOf(HasSubstr(c.says),
                                  HasSubstr("Nothing was removed: the bytes the file had before "
                                            "the run are kept in " +
                                            copy + "."))));
    EXPECT_EQ(ReadFile(copy), original);
    if (std::string(c.label).ends_with("rename")) {
      EXPECT_EQ(ReadFile(f), BytesOf("the editor's text"));
    }
  }
}

TEST_F(DesRun, PasswordsSharingTheirFirstEightCharactersGiveTheSameContainer) {
  const Bytes plain = RandomBytes(3000, 4);
  const Bytes nine = EncodeCopy(plain, "12345678X");
  // Fifty characters, alike in the first eight and different after them. The next password already
  // differs at the eighth.
  EXPECT_EQ(EncodeCopy(plain, "12345678" + std::string(42, 'y')), nine);
  EXPECT_NE(EncodeCopy(plain, "1234567Xabc"), nine);
}

TEST_F(DesRun, ReadOnlyFileIsUnchangedAndTheFailureReported) {
  const Bytes plain = RandomBytes(2000, 5);
  const Bytes container = EncodeCopy(plain);
  std::filesystem::remove(dir / "copy");
  const struct {
    DesDirection direction;
    Bytes original;
    const char* message;
    const char* status;
  } cases[] = {{DesDirection::kEncode, plain, "Encoding failed", "encoding failed"},
               {DesDirection::kDecode, container, "Decoding failed", "decoding failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    WriteFile(dir / "readonly", c.original);
    testing_support::ReadOnlyFile read_only(dir / "readonly");
    if (!read_only.ok()) GTEST_SKIP() << "cannot make a file read-only here";
    recorder.Clear();
    EXPECT_EQ(Run(c.direction, dir / "readonly"), RunResult::kFailed);
    EXPECT_THAT(recorder.Messages(),
                ElementsAre(std::string(c.message) + ": cannot open " + dir / "readonly" +
                            " for writing: " + read_only.cause() + ". The file is unchanged."));
    EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", c.status));
    EXPECT_EQ(ReadFile(dir / "readonly"), c.original);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("readonly"));
  }
}

TEST_F(DesRun, OnlyRegularFilesAreWorkedOn) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::string path;
    const char* cause;
  } cases[] = {
      {dir / "fifo", "is a FIFO"},
      {dir / "folder", "is a directory"},
      {"/dev/null", "is a device"},
      {dir / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    recorder.Clear();
    EXPECT_EQ(Run(DesDirection::kEncode, c.path), RunResult::kFailed);
    const auto messages = recorder.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr(c.cause));
    EXPECT_THAT(messages[0], HasSubstr(c.path));
    EXPECT_THAT(recorder.Statuses(), ElementsAre("preparing", "encoding failed"));
  }
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("fifo", "folder"));
}

TEST_F(DesRun, SymbolicLinksAreFollowedAndHardLinksShareTheResult) {
  std::filesystem::create_directory(dir / "real");
  const Bytes plain = RandomBytes(900, 6);
  WriteFile(dir / "real/file", plain);
  std::filesystem::create_symlink(dir / "real/file", dir / "link");
  // A second name for the same inode. It shows the container only because the run rewrites that
  // inode; replacing the file by a rename would leave this name with the old bytes.
  std::filesystem::create_hard_link(dir / "real/file", dir / "real/other-name");
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "link"), RunResult::kDone);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  const Bytes container = ReadFile(dir / "real/file");
  // 900 bytes fill 113 blocks, 904 bytes, and the header adds 20.
  EXPECT_EQ(container.size(), 924u);
  EXPECT_EQ(ReadFile(dir / "real/other-name"), container);
  EXPECT_THAT(DirectoryNames(dir / "real"), ElementsAre("file", "other-name"));
}

// Relative names and names with "." or ".." in them reach the file; what the run says names it
// whole, as a path that works from any directory.
TEST_F(DesRun, EverySpellingOfANameReachesTheFileAndMessagesNameItWhole) {
  std::filesystem::create_directory(dir / "sub");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Bytes plain = RandomBytes(3000, 16);
  const Bytes written = RandomBytes(2000, 17);  // what the interrupted run had written
  for (const std::string& spelling : {std::string("f"), std::string("./f"), std::string("sub/../f"),
                                      std::string("sub/./..//f"), dir.path().string() + "//./f"}) {
    SCOPED_TRACE(spelling);
    WriteFile(dir / "f", plain);
    // An interrupted run's copy makes the run say where the file and the copy are.
    std::string copy_path;
    {
      auto file = platform::OpenRegularFile(dir / "f");
      auto copy = platform::MakeWorkingCopy(services.ForRuns(), *file);
      ASSERT_TRUE(copy.ok());
      copy_path = copy->path;
    }  // its lock goes with it
    WriteFile(dir / "f", written);
    recorder.Clear();
    EXPECT_EQ(Run(DesDirection::kEncode, spelling), RunResult::kFailed);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_THAT(recorder.Messages()[0], HasSubstr(" its working copy " + copy_path + " "));
    EXPECT_THAT(recorder.Messages()[0], HasSubstr("vexlan-cli recover " + dir / "f"));
    EXPECT_THAT(copy_path, testing::StartsWith(dir / "f.vexlan-"));
    std::filesystem::remove(copy_path);

    EXPECT_EQ(Run(DesDirection::kEncode, spelling), RunResult::kDone);
    EXPECT_EQ(Run(DesDirection::kDecode, spelling), RunResult::kDone);
    EXPECT_EQ(ReadFile(dir / "f"), written);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f", "sub"));
  }
  std::filesystem::current_path(before);
}

TEST_F(DesRun, WorkingCopyLivesBesideTheFileAndLeavesOtherFilesAlone) {
  WriteFile(dir / "temp.tmp", testing_support::BytesOf("the user's own file"));
  const Bytes plain = RandomBytes(20000, 7);
  WriteFile(dir / "data", plain);
  std::vector<std::string> seen_during_run;
  HookedWindow window(recorder);
  window.hook = [&](std::string_view text) {
    if (IsShareDone(text) && seen_during_run.empty()) seen_during_run = DirectoryNames(dir.path());
  };
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "data", kPassword, &window), RunResult::kDone);
  ASSERT_EQ(seen_during_run.size(), 3u);
  EXPECT_THAT(seen_during_run[1], testing::StartsWith("data.vexlan-"));
  ASSERT_NE(seen_during_run[1], "temp.tmp");
  EXPECT_EQ(ReadFile(dir / "temp.tmp"), testing_support::BytesOf("the user's own file"));
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("data", "temp.tmp"));
}

// On tmpfs a large file's copy is made on several threads. Its name appears only once it is
// whole: a run killed while it copies leaves nothing that looks like an interrupted run's copy.
TEST_F(DesRun, LargeFileOnTmpfsIsCopiedOnSeveralThreadsAndNamedWhenWhole) {
  struct statfs status {};
  if (::statfs("/dev/shm", &status) != 0 || status.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3)
    GTEST_SKIP() << "fewer than three processors: the copy is made on one thread";
  std::string folder = "/dev/shm/vexlan-test-XXXXXX";
  // mkdtemp replaces the X characters inside the string itself, so folder holds the real path from
  // here on.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/large";
  // 9 MiB and 13 bytes. The odd end makes a short last piece and needs 3 bytes of padding.
  const Bytes plain = RandomBytes((9 << 20) + 13, 17);
  WriteFile(file, plain);
  threads = 4;
  bool whole_when_named = false;
  {
    // Set up before the run starts, so that the copy's name cannot appear unnoticed. It is
    // declared before the thread and outlives it, since the join comes inside this block.
    testing_support::DirectoryWatch watch(folder, IN_CREATE);
    // Looks at the copy as soon as its name turns up, while the run goes on. Size and content must
    // already be those of the original file.
    std::thread watcher([&] {
      std::string copy;
      if (watch.WaitFor([&](std::uint32_t, const std::string& name) {
            copy = name;
            return name.starts_with("large.vexlan-");
          }))
        whole_when_named = std::filesystem::file_size(folder + "/" + copy) == plain.size() &&
                           ReadFile(folder + "/" + copy) == plain;
    });
    EXPECT_EQ(Run(DesDirection::kEncode, file), RunResult::kDone);
    // The thread writes whole_when_named. It may be read only after this join.
    watcher.join();
  }
  EXPECT_TRUE(whole_when_named);
  // Header 20, padding 3.
  EXPECT_EQ(ReadFile(file).size(), plain.size() + 20 + 3);
  EXPECT_EQ(Run(DesDirection::kDecode, file), RunResult::kDone);
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(ReadFile(file) == plain);
  EXPECT_THAT(DirectoryNames(folder), ElementsAre("large"));
  std::filesystem::remove_all(folder);
}

// A large file on a tmpfs that lacks room for its copy twice over is copied the ordinary way,
// one write at a time, so that a full file system is an error and not a signal: with room for
// the copy once the run goes through, with none it is refused and the file stays as it was.
TEST_F(DesRun, LargeFileOnATmpfsWithLittleRoomIsCopiedTheOrdinaryWay) {
  constexpr std::size_t kSize = (9 << 20) + 13;
  const Bytes plain = RandomBytes(kSize, 29);
  struct Case {
    const char* label;
    const char* size;  // of the tmpfs
    bool done;
  };
  for (const Case& c : {Case{"room for the copy once", "size=24m", true},
                        Case{"no room for the copy", "size=16m", false}}) {
    SCOPED_TRACE(c.label);
    const std::string mount_point = dir / "memory";
    std::filesystem::create_directory(mount_point);
    if (::mount("vexlan-test", mount_point.c_str(), "tmpfs", 0, c.size) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string file = mount_point + "/large";
    WriteFile(file, plain);
    threads = 4;
    recorder.Clear();
    const RunResult encoded = Run(DesDirection::kEncode, file);
    const Bytes after_encode = ReadFile(file);
    const RunResult decoded = c.done ? Run(DesDirection::kDecode, file) : RunResult::kFailed;
    const auto names = DirectoryNames(mount_point);
    const Bytes after = ReadFile(file);
    const std::vector<std::string> messages = recorder.Messages();
    ::umount(mount_point.c_str());
    std::filesystem::remove(mount_point);

    EXPECT_THAT(names, ElementsAre("large"));
    EXPECT_TRUE(after == plain);
    if (c.done) {
      EXPECT_EQ(encoded, RunResult::kDone);
      EXPECT_EQ(after_encode.size(), kSize + 20 + 3);
      EXPECT_EQ(decoded, RunResult::kDone);
    } else {
      EXPECT_NE(encoded, RunResult::kDone);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_THAT(messages[0], HasSubstr("No space left on device"));
    }
  }
}

// A working copy has its name only once it is whole: at no moment of its making is there
// anything beside the file that reads as an interrupted run's copy. Where the file system has
// no unnamed files, it is made under a passing name and renamed when whole.
TEST_F(DesRun, AWorkingCopyIsNamedOnlyOnceItIsWhole) {
  constexpr std::size_t kPiece = 4096;
  const Bytes plain = RandomBytes(8 * kPiece, 23);
  services.files.copy_piece = kPiece;
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed until whole" : "under a passing name until whole");
    services.files.unnamed_files = unnamed;
    WriteFile(dir / "f", plain);
    HookedWindow window(recorder);
    int pieces_seen = 0;
    std::vector<std::string> found_while_copying;
    std::optional<Bytes> named_copy;
    window.hook = [&](std::string_view text) {
      if (text.starts_with("copying ")) {
        ++pieces_seen;
        auto found = FindWorkingCopies(dir / "f");
        ASSERT_TRUE(found.ok());
        for (const FoundWorkingCopy& copy : *found) found_while_copying.push_back(copy.path);
      } else if (IsShareDone(text) && !named_copy) {
        auto found = FindWorkingCopies(dir / "f");
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        named_copy = ReadFile(found->front().path);
      }
    };
    EXPECT_EQ(Run(DesDirection::kEncode, dir / "f", kPassword, &window), RunResult::kDone);
    services.files.unnamed_files = true;
    EXPECT_EQ(pieces_seen, 7);
    EXPECT_THAT(found_while_copying, ElementsAre());
    EXPECT_TRUE(named_copy == plain);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
    EXPECT_EQ(Run(DesDirection::kDecode, dir / "f"), RunResult::kDone);
    EXPECT_TRUE(ReadFile(dir / "f") == plain);
  }
}

TEST_F(DesRun, DamagedContainerIsReportedAndKept) {
  Bytes container = EncodeCopy(RandomBytes(4000, 10));
  container.resize(20 + 1000);
  WriteFile(dir / "cut", container);
  recorder.Clear();
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "cut"), RunResult::kFailed);
  const auto messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], HasSubstr("damaged: it holds 1000 of the 4000 bytes"));
  EXPECT_THAT(recorder.Statuses().back(), "decoding failed");
  const auto names = DirectoryNames(dir.path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_THAT(messages[0], HasSubstr(dir / names[2]));
  EXPECT_EQ(ReadFile(dir / names[2]), container);
  EXPECT_EQ(ReadFile(dir / "cut").size(), 1000u);
}

TEST_F(DesRun, CancelledRunPutsTheFileBack) {
  const Bytes plain = RandomBytes(20000, 11);
  for (bool small_chunks : {false, true}) {
    SCOPED_TRACE(small_chunks ? "small chunks" : "one chunk");
    if (small_chunks) UseSmallChunks();
    for (DesDirection direction : {DesDirection::kEncode, DesDirection::kDecode}) {
      const Bytes original = direction == DesDirection::kEncode ? plain : EncodeCopy(plain);
      std::filesystem::remove(dir / "copy");
      WriteFile(dir / "big", original);
      HookedWindow window(recorder);
      window.hook = [this](std::string_view text) {
        if (IsShareDone(text)) stop.store(true);
      };
      recorder.Clear();
      EXPECT_EQ(Run(direction, dir / "big", kPassword, &window), RunResult::kCancelled);
      stop.store(false);
      EXPECT_EQ(ReadFile(dir / "big"), original);
      EXPECT_THAT(recorder.Statuses().back(), testing::EndsWith("coding cancelled"));
      EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("big"));
    }
  }
}

// A stop that comes once the last chunk is written, before the result is cut to length and
// synced, still puts the file back: whether the last text comes with the last chunk, or after
// it, with the block loop's empty last pass (1592 plain bytes, 1591 in a container).
TEST_F(DesRun, AStopAfterTheLastChunkStillPutsTheFileBack) {
  const Bytes plain = RandomBytes(16000, 26);
  const struct {
    const char* label;
    DesDirection direction;
    Bytes original;
  } cases[] = {
      {"encode", DesDirection::kEncode, plain},
      {"decode", DesDirection::kDecode, EncodeCopy(plain)},
      {"encode, last text after the chunks", DesDirection::kEncode, RandomBytes(1592, 29)},
      {"decode, last text after the chunks", DesDirection::kDecode,
       EncodeCopy(RandomBytes(1591, 30))},
  };
  std::filesystem::remove(dir / "copy");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "f", c.original);
    HookedWindow window(recorder);
    window.hook = [this](std::string_view text) {
      if (text == "100 % done") stop.store(true);
    };
    recorder.Clear();
    EXPECT_EQ(Run(c.direction, dir / "f", kPassword, &window), RunResult::kCancelled);
    stop.store(false);
    EXPECT_THAT(recorder.Statuses(), testing::Contains("100 % done"));
    EXPECT_EQ(ReadFile(dir / "f"), c.original);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
  }
}

// A name that comes to name another file while the run makes its copy: the run writes nothing,
// and the file now under the name is left as it is.
TEST_F(DesRun, AFileNameReplacedBeforeTheRewriteIsLeftAlone) {
  constexpr std::size_t kPiece = 4096;
  services.files.copy_piece = kPiece;
  const Bytes replacement = RandomBytes(500, 28);
  WriteFile(dir / "f", RandomBytes(4 * kPiece, 27));
  WriteFile(dir / "other", replacement);
  HookedWindow window(recorder);
  window.hook = [&](std::string_view text) {
    if (text.starts_with("copying ") && std::filesystem::exists(dir / "other"))
      std::filesystem::rename(dir / "other", dir / "f");
  };
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f", kPassword, &window), RunResult::kFailed);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_THAT(recorder.Messages()[0], HasSubstr("was replaced by another file meanwhile"));
  EXPECT_THAT(recorder.Messages()[0], HasSubstr("The file is unchanged."));
  EXPECT_EQ(ReadFile(dir / "f"), replacement);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
}

TEST_F(DesRun, FileOfFourGigabytesIsRefusedBeforeAnythingIsWritten) {
  const std::string path = dir / "huge";
  {
    platform::FileDescriptor fd(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    if (::ftruncate(fd.get(), off_t{1} << 32) != 0) GTEST_SKIP() << "no sparse files here";
  }
  EXPECT_EQ(Run(DesDirection::kEncode, path), RunResult::kFailed);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_THAT(recorder.Messages()[0], HasSubstr("4 GiB or larger"));
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{1} << 32);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("huge"));
}

// After a write that fails at any point of a run, the original bytes are in the file or in the
// working copy that the message names.
TEST_F(DesRun, FailedWriteAtAnyPointLosesNothing) {
  const Bytes plain = RandomBytes(12000, 12);
  const Bytes container = EncodeCopy(plain);
  std::filesystem::remove(dir / "copy");
  for (bool small_chunks : {false, true}) {
    SCOPED_TRACE(small_chunks ? "small chunks" : "one chunk");
    if (small_chunks) UseSmallChunks();
    for (DesDirection direction : {DesDirection::kEncode, DesDirection::kDecode}) {
      const Bytes& original = direction == DesDirection::kEncode ? plain : container;
      const Bytes& result = direction == DesDirection::kEncode ? container : plain;
      for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
        WriteFile(dir / "file", original);
        recorder.Clear();
        services.files.FailWrite(nth, ENOSPC);
        const RunResult outcome = Run(direction, dir / "file");
        services.files.FailWrite(0, 0);
        if (outcome == RunResult::kDone) {
          EXPECT_EQ(ReadFile(dir / "file"), result);
          EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("file"));
          // Each of them could fail: the copy, the encoder's header and every chunk.
          const std::uint64_t chunks = small_chunks ? 6 : 1;
          EXPECT_GT(nth, 1 + (direction == DesDirection::kEncode ? 1 : 0) + chunks);
          break;
        }
        ASSERT_EQ(outcome, RunResult::kFailed);
        const auto messages = recorder.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_THAT(messages[0], HasSubstr("No space left on device"));
        const auto names = DirectoryNames(dir.path());
        if (names.size() == 1) {  // nothing had been written yet
          EXPECT_THAT(messages[0], HasSubstr("The file is unchanged"));
          EXPECT_EQ(ReadFile(dir / "file"), original);
          continue;
        }
        ASSERT_EQ(names.size(), 2u);
        EXPECT_THAT(messages[0], HasSubstr(dir / names[1]));
        EXPECT_EQ(ReadFile(dir / names[1]), original);
        if (messages[0].find("put back as it was") != std::string::npos) {
          EXPECT_EQ(ReadFile(dir / "file"), original);
        }
      }
    }
  }
}

// A disk that really fills up: a small tmpfs of our own, where the container cannot fit
// beside the working copy.
TEST_F(DesRun, FullDiskKeepsTheWorkingCopy) {
  const std::string mount_point = dir / "disk";
  std::filesystem::create_directory(mount_point);
  if (::mount("vexlan-test", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const Bytes plain = RandomBytes(8 * 4096 - 8, 13);
  WriteFile(mount_point + "/file", plain);
  const RunResult outcome = Run(DesDirection::kEncode, mount_point + "/file");
  const auto names = DirectoryNames(mount_point);
  const Bytes file_after = ReadFile(mount_point + "/file");
  Bytes kept;
  if (names.size() == 2) kept = ReadFile(mount_point + "/" + names[1]);
  ::umount(mount_point.c_str());

  EXPECT_EQ(outcome, RunResult::kFailed);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(kept, plain);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_THAT(recorder.Messages()[0], HasSubstr("No space left on device"));
  EXPECT_THAT(recorder.Messages()[0], HasSubstr(names[1]));
  EXPECT_EQ(file_after, plain);  // there was room to put it back
}

TEST_F(DesRun, ConsoleShowsMessagesWithTheFileTheyBelongTo) {
  testing_support::UniqueFile stream(std::tmpfile());
  platform::Console console(stream.get(), "vexlan-cli", /*show_status=*/true);
  const Bytes container = EncodeCopy(RandomBytes(100, 14));
  WriteFile(dir / "x", container);
  console.SetLabel("x");
  Run(DesDirection::kDecode, dir / "x", "wrong password", &console);
  console.EndStatusLine();
  const Bytes output = testing_support::ContentsOf(stream.get());
  EXPECT_EQ(
      std::string(output.begin(), output.end()),
      "\r\033[Kx: preparing\nvexlan-cli: x: DES wrong password\n\r\033[Kx: decoding failed\n");
}

// The status texts of the block-by-block reference's progress calls, each only once in a row.
std::vector<std::string> ReferenceStatuses(DesDirection direction, const Bytes& input) {
  std::vector<std::string> texts;
  const testing_support::ReferenceProgress record = [&](std::uint64_t passes,
                                                        std::uint32_t length) {
    const std::string text = std::to_string(ProgressPercent(passes, length)) + " % done";
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  };
  if (direction == DesDirection::kEncode)
    testing_support::ReferenceEncode(input, kPassword, record);
  else
    testing_support::ReferenceDecode(input, kPassword, record);
  return texts;
}

// The texts of a run are those of a block loop that shows the share done every 200 passes,
// each set once: a run never floods the status line.
TEST_F(DesRun, StatusTextsAreThoseOfTheBlockLoopOnceEach) {
  const Bytes plain = RandomBytes(16000, 15);
  const Bytes container = EncodeCopy(RandomBytes(4000, 16));
  const auto with_length = [&](std::uint32_t length) {
    Bytes changed = container;
    for (int i = 0; i < 4; ++i) changed[20 - 4 + i] = (length >> (8 * i)) & 0xFF;
    return changed;
  };
  struct Case {
    const char* label;
    DesDirection direction;
    Bytes input;
    std::vector<std::string> loop_statuses;
  };
  std::vector<Case> cases = {
      {"16000 bytes", DesDirection::kEncode, plain, {}},
      {"1592 bytes: the empty last pass is the 200th", DesDirection::kEncode, Bytes(1592, 2), {}},
      {"their container", DesDirection::kDecode, container, {}},
      {"recording 100 bytes", DesDirection::kDecode, with_length(100), {}},
      {"recording twice the bytes", DesDirection::kDecode, with_length(8000), {}},
      {"cut short", DesDirection::kDecode, Bytes(container.begin(), container.begin() + 2403), {}},
  };
  for (Case& c : cases) c.loop_statuses = ReferenceStatuses(c.direction, c.input);
  for (bool small_chunks : {false, true}) {
    if (small_chunks) UseSmallChunks();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (small_chunks ? ", small chunks" : ""));
      // A damaged container's run keeps its working copy, which would stop the next run.
      for (const std::string& name : DirectoryNames(dir.path()))
        std::filesystem::remove(dir / name);
      WriteFile(dir / "file", c.input);
      recorder.Clear();
      Run(c.direction, dir / "file");
      std::vector<std::string> statuses = recorder.Statuses();
      ASSERT_GE(statuses.size(), 2u);
      EXPECT_EQ(statuses.front(), "preparing");
      // Between the first text and the final one, the block loop's.
      EXPECT_EQ(std::vector<std::string>(statuses.begin() + 1, statuses.end() - 1),
                c.loop_statuses);
    }
  }
}

// Runs share nothing: two runs on two files at once, each with its own password, window and
// threads, give each file what a run alone gives it, and each window only its own run's texts.
TEST_F(DesRun, RunsOnTwoFilesGoAtOnceEachWithItsOwnWindowAndKey) {
  UseSmallChunks();
  const struct {
    std::string name;
    Bytes plain;
    const char* password;
  } files[] = {{"a", RandomBytes(50000, 31), "password one"},
               {"b", RandomBytes(70000, 32), "password two"}};
  Bytes alone[2];
  for (int i = 0; i < 2; ++i) alone[i] = EncodeCopy(files[i].plain, files[i].password);
  for (int i = 0; i < 2; ++i) WriteFile(dir / files[i].name, files[i].plain);
  for (const DesDirection direction : {DesDirection::kEncode, DesDirection::kDecode}) {
    const bool encoding = direction == DesDirection::kEncode;
    SCOPED_TRACE(encoding ? "encode" : "decode");
    testing_support::RunWindow windows[2];
    RunResult results[2] = {RunResult::kFailed, RunResult::kFailed};
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i)
      runs.emplace_back([&, i] {
        results[i] = testing_support::RunDesOn(services.ForRuns(), dir / files[i].name, direction,
                                               files[i].password, &windows[i], &stop, 2)
                         .result;
      });
    for (std::thread& run : runs) run.join();
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(files[i].name);
      EXPECT_EQ(results[i], RunResult::kDone);
      EXPECT_TRUE(windows[i].Messages().empty());
      const std::vector<std::string> statuses = windows[i].Statuses();
      ASSERT_GE(statuses.size(), 3u) << "the share done of a file this large";
      EXPECT_EQ(statuses.front(), "preparing");
      EXPECT_EQ(statuses.back(), encoding ? "finished encoding" : "finished decoding");
      EXPECT_TRUE(ReadFile(dir / files[i].name) == (encoding ? alone[i] : files[i].plain));
    }
  }
}

// The run's key lives in locked pages of its own that are wiped when the run ends, whatever its
// end; the process-wide schedule plays no part.
TEST_F(DesRun, TheRunsKeyIsWipedWhenARunEnds) {
  const Bytes container = EncodeCopy(RandomBytes(3000, 25));
  WriteFile(dir / "secret", container);
  const auto process_wide = [] {
    std::vector<Bytes> regions;
    for (std::span<const std::uint8_t> region : des::keymemory())
      regions.emplace_back(region.begin(), region.end());
    return regions;
  };
  testing_support::ReferenceKey("not a run's key");
  const std::vector<Bytes> schedule_before = process_wide();
  struct Released {
    std::size_t size;
    bool wiped;
  };
  std::mutex mutex;
  std::vector<Released> released;
  services.secret_pages.Watch([&](std::span<const std::uint8_t> pages) {
    std::lock_guard lock(mutex);
    released.push_back({pages.size(), std::all_of(pages.begin(), pages.end(),
                                                  [](std::uint8_t b) { return b == 0; })});
  });
  const struct {
    const char* label;
    DesDirection direction;
    const char* password;
    RunResult result;
  } cases[] = {{"wrong password", DesDirection::kDecode, "another one", RunResult::kFailed},
               {"decoded", DesDirection::kDecode, kPassword, RunResult::kDone},
               {"encoded", DesDirection::kEncode, kPassword, RunResult::kDone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    released.clear();
    EXPECT_EQ(Run(c.direction, dir / "secret", c.password), c.result);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::any_of(released.begin(), released.end(), [](const Released& r) {
      return r.size >= sizeof(des::BulkKey);
    })) << "the key was not made in pages of its own";
    EXPECT_TRUE(
        std::all_of(released.begin(), released.end(), [](const Released& r) { return r.wiped; }));
    EXPECT_EQ(process_wide(), schedule_before);
  }
  services.secret_pages.Watch({});
}

// The share is passes * 8 * 100 / length, rounded down and never above 100. 201 passes of 16000
// bytes are 10.05 and give 10, and a length of zero counts as done instead of dividing by zero.
TEST(DesProgress, PercentRule) {
  EXPECT_EQ(ProgressPercent(200, 16000), 10);
  EXPECT_EQ(ProgressPercent(200, 1591), 100);
  EXPECT_EQ(ProgressPercent(201, 16000), 10);
  EXPECT_EQ(ProgressPercent(200, 0), 100);
  // 2^28 passes are 2^31 bytes, half of the largest length. Times 100 that no longer fits in 32
  // bits, so the product has to be taken in 64.
  EXPECT_EQ(ProgressPercent(1u << 28, 0xFFFFFFFFu), 50);  // no overflow in the product
}

}  // namespace
}  // namespace filecrypt

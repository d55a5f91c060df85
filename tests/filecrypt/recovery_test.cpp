// One run per file, and interrupted runs: their working copies found, no run over them, the
// file put back from them; the locks gone after every kind of end.
#include "filecrypt/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "filecrypt/des_container.h"
#include "filecrypt/des_run.h"
#include "filecrypt/many_files.h"
#include "platform/file_lock.h"
#include "support/des_request.h"
#include "support/files.h"
#include "support/hooked_window.h"
#include "support/recording_window.h"
#include "support/run_lock.h"
#include "support/run_window.h"
#include "support/test_services.h"
#include "support/watch.h"

namespace filecrypt {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::DirectoryNames;
using testing_support::HoldAsAnotherRun;
using testing_support::InodeOf;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kPassword[] = "open sesame";

bool IsFree(const std::string& path) {
  return HoldAsAnotherRun(path).held();
}

class Recovery : public testing::Test {
 protected:
  RunResult Run(DesDirection direction, const std::string& path, platform::Window* window = nullptr,
                std::string_view password = kPassword) {
    return testing_support::RunDesOn(services.ForRuns(), path, direction, password,
                                     window != nullptr ? window : &recorder, &stop)
        .result;
  }

  // What a run that was killed while writing leaves: a working copy beside path that holds
  // original, and path holding what the run had written by then.
  std::string Interrupt(const std::string& path, const Bytes& original, const Bytes& written) {
    WriteFile(path, original);
    platform::Result<platform::RegularFile> file = platform::OpenRegularFile(path);
    platform::Result<platform::WorkingCopy> copy =
        platform::MakeWorkingCopy(services.ForRuns(), *file);
    if (!copy) return "";
    WriteFile(path, written);
    return copy->path;
  }

  std::vector<std::string> CopiesOf(const std::string& path, bool held) {
    std::vector<std::string> paths;
    auto found = FindWorkingCopies(path);
    EXPECT_TRUE(found.ok());
    if (found)
      for (const FoundWorkingCopy& copy : *found)
        if (copy.held == held) paths.push_back(copy.path);
    return paths;
  }

  testing_support::TestServices services;
  testing_support::RecordingWindow recorder;
  TempDir dir;
  std::atomic<bool> stop{false};
};

TEST_F(Recovery, FindsTheCopiesThatRunsMakeAndNothingElse) {
  const std::string long_name(250, 'n');  // its copies' names cut it short
  const std::string f = dir / "f";
  const std::string a = Interrupt(f, BytesOf("first"), BytesOf("x"));
  const std::string b = Interrupt(f, BytesOf("second"), BytesOf("y"));
  const std::string long_copy = Interrupt(dir / long_name, BytesOf("long"), BytesOf("z"));
  for (const char* decoy : {"f.vexlan-abc", "f.vexlan-abc12!", "f.vexlan-ABCDEFG",
                            "ff.vexlan-ABCDEF", "f.vexlan-ABCDEF.bak"})
    WriteFile(dir / decoy, BytesOf("not a copy"));
  std::filesystem::create_directory(dir / "f.vexlan-DIR123");
  std::filesystem::create_symlink(f, dir / "f.vexlan-LINK12");
  if (::geteuid() == 0) {  // someone else's file by the right name is not this user's copy
    WriteFile(dir / "f.vexlan-OTHER1", BytesOf("planted"));
    ASSERT_EQ(::chown((dir / "f.vexlan-OTHER1").c_str(), 65534, 65534), 0);
  }
  std::filesystem::create_symlink(f, dir / "alias");

  std::vector<std::string> expected = {a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(CopiesOf(f, /*held=*/false), expected);
  EXPECT_EQ(CopiesOf(dir / "alias", false), expected);
  EXPECT_THAT(CopiesOf(dir / long_name, false), ElementsAre(long_copy));
  EXPECT_THAT(CopiesOf(dir / "ff.vexlan-ABCDEF", false), ElementsAre());
}

// What can be put back, as both programs are told it: nothing (and whether a run holds the file
// or its copies now), the one copy that no run holds, or several, sorted by name.
TEST_F(Recovery, ChoosesNothingOneCopyOrSeveral) {
  const std::string f = dir / "f";
  const auto choose = [&] {
    platform::Result<RecoveryChoice> choice = ChooseRecovery(f);
    EXPECT_TRUE(choice.ok());
    return choice ? *choice : RecoveryChoice{};
  };
  WriteFile(f, BytesOf("plain"));
  RecoveryChoice choice = choose();
  EXPECT_EQ(choice.kind, RecoveryChoice::Kind::kNothing);
  EXPECT_FALSE(choice.busy);
  {
    const platform::FileLock running = testing_support::HoldAsAnotherRun(f);
    choice = choose();
    EXPECT_EQ(choice.kind, RecoveryChoice::Kind::kNothing);
    EXPECT_TRUE(choice.busy) << "a run works on the file";
  }
  const std::string first = Interrupt(f, BytesOf("first"), BytesOf("x"));
  {
    const platform::FileLock copy_held = testing_support::HoldAsAnotherRun(first);
    choice = choose();
    EXPECT_EQ(choice.kind, RecoveryChoice::Kind::kNothing);
    EXPECT_TRUE(choice.busy) << "a run holds its copy";
  }
  choice = choose();
  EXPECT_EQ(choice.kind, RecoveryChoice::Kind::kOne);
  EXPECT_THAT(choice.copies, ElementsAre(first));
  const std::string second = Interrupt(f, BytesOf("second"), BytesOf("y"));
  choice = choose();
  EXPECT_EQ(choice.kind, RecoveryChoice::Kind::kSeveral);
  EXPECT_THAT(choice.copies, ElementsAre(std::min(first, second), std::max(first, second)));
  EXPECT_FALSE(ChooseRecovery(dir / "missing").ok());
}

TEST_F(Recovery, PutsTheOriginalBytesBackIntoTheSameInode) {
  const Bytes original = RandomBytes(200000, 1);
  const Bytes copied_so_far(original.begin(), original.begin() + 70000);
  const struct {
    const char* label;
    Bytes copy;
    Bytes file;  // as the interrupted run left it
    Recovered outcome;
  } cases[] = {
      {"killed while it rewrote the file", original, RandomBytes(5000, 2), Recovered::kPutBack},
      {"killed while it put the bytes back", original,
       Bytes(original.begin(), original.begin() + 9000), Recovered::kPutBack},
      // The file was never changed; the copy holds only its beginning.
      {"killed while it copied", copied_so_far, original, Recovered::kFileWasWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
    const std::string copy = Interrupt(dir / "f", c.copy, c.file);
    std::filesystem::create_hard_link(dir / "f", dir / "other-name");
    const ino_t inode = InodeOf(dir / "f");

    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;  // put back so far, of all
    services.files.copy_piece = 16384;
    const platform::Result<Recovered> recovered =
        RecoverFile(services.ForRuns(), dir / "f", copy,
                    [&](std::uint64_t done, std::uint64_t size) { told.emplace_back(done, size); });
    services.files.copy_piece = 0;
    ASSERT_TRUE(recovered.ok()) << platform::Describe(recovered.failure());
    EXPECT_EQ(recovered.value(), c.outcome);
    EXPECT_EQ(ReadFile(dir / "f"), original);
    // Progress as the bytes go back, up to all of them; none where nothing had to go back.
    if (c.outcome == Recovered::kPutBack) {
      ASSERT_GT(told.size(), 1u);
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_EQ(told.back(),
                std::pair(std::uint64_t{original.size()}, std::uint64_t{original.size()}));
    } else {
      EXPECT_TRUE(told.empty());
    }
    EXPECT_EQ(InodeOf(dir / "f"), inode);
    EXPECT_EQ(ReadFile(dir / "other-name"), original);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f", "other-name"));
  }
}

// An empty file, or a short one such as "DES ", is the beginning of the container its run
// wrote. A run killed once it had written the container, before it removed its working copy,
// left the original in the copy: no run goes over it, and recover puts it back.
TEST_F(Recovery, ACopyWithWhichItsOwnContainerBeginsIsTheOriginal) {
  for (const Bytes& original : {Bytes{}, BytesOf("DES ")}) {
    SCOPED_TRACE(original.size());
    for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
    WriteFile(dir / "made", original);
    // "DES " may look like a container: encoded on purpose all the same.
    ASSERT_EQ(testing_support::RunDesOn(services.ForRuns(), dir / "made", DesDirection::kEncode,
                                        kPassword, &recorder, &stop, 0, AlreadyDone::kEncodeAgain)
                  .result,
              RunResult::kDone);
    const Bytes container = ReadFile(dir / "made");
    std::filesystem::remove(dir / "made");
    const std::string copy = Interrupt(dir / "f", original, container);
    recorder.Clear();

    EXPECT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kFailed);
    EXPECT_THAT(recorder.Messages(), ElementsAre(HasSubstr("its working copy " + copy)));
    EXPECT_EQ(ReadFile(dir / "f"), container);
    const platform::Result<Recovered> recovered = RecoverFile(services.ForRuns(), dir / "f", copy);
    ASSERT_TRUE(recovered.ok()) << platform::Describe(recovered.failure());
    EXPECT_EQ(recovered.value(), Recovered::kPutBack);
    EXPECT_EQ(ReadFile(dir / "f"), original);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
  }
}

TEST_F(Recovery, RefusesWhatARunHoldsAndWhatIsNoCopyOfTheFile) {
  const Bytes original = BytesOf("the original bytes");
  const Bytes written = BytesOf("half writ");
  const std::string copy = Interrupt(dir / "f", original, written);
  WriteFile(dir / "unrelated", BytesOf("someone's notes"));
  const struct {
    const char* label;
    std::string hold;  // a running run holds this, or nothing
    std::string copy;
    std::string refusal;
  } cases[] = {
      {"a run works on the file", dir / "f", copy, "another run is working on " + dir / "f"},
      {"a run holds the copy", copy, copy, "a running run holds " + copy},
      {"another file", "", dir / "unrelated", "is not a working copy of " + dir / "f"},
      {"the file itself", "", dir / "f", "is not a working copy of"},
      {"a missing copy", "", dir / "f.vexlan-GONE12", "is not a working copy of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::FileLock held = c.hold.empty() ? platform::FileLock() : HoldAsAnotherRun(c.hold);
    const platform::Result<Recovered> recovered =
        RecoverFile(services.ForRuns(), dir / "f", c.copy);
    ASSERT_FALSE(recovered.ok());
    EXPECT_THAT(platform::Describe(recovered.failure()), HasSubstr(c.refusal));
    EXPECT_EQ(ReadFile(dir / "f"), written);
    EXPECT_EQ(ReadFile(copy), original);
    EXPECT_EQ(ReadFile(dir / "unrelated"), BytesOf("someone's notes"));
  }
}

TEST_F(Recovery, RunsRefuseToWorkOverAnInterruptedRun) {
  const Bytes written = RandomBytes(3000, 3);
  const struct {
    const char* label;
    DesDirection direction;
    std::vector<Bytes> originals;  // one working copy for each
    bool held = false;             // the copy belongs to a run that still works
    RunResult result;
  } cases[] = {
      {"encode over one copy",
       DesDirection::kEncode,
       {RandomBytes(4000, 4)},
       false,
       RunResult::kFailed},
      {"decode over one copy",
       DesDirection::kDecode,
       {RandomBytes(4000, 4)},
       false,
       RunResult::kFailed},
      {"encode over two copies",
       DesDirection::kEncode,
       {RandomBytes(4000, 4), RandomBytes(10, 5)},
       false,
       RunResult::kFailed},
      // A failed run that put the original bytes back left a copy of what the file holds.
      {"a copy of what the file holds", DesDirection::kEncode, {written}, false, RunResult::kDone},
      // A run stopped while it copied never changed the file.
      {"a copy of the file's beginning",
       DesDirection::kEncode,
       {Bytes(written.begin(), written.begin() + 100)},
       false,
       RunResult::kDone},
      {"a copy a running run holds",
       DesDirection::kEncode,
       {RandomBytes(4000, 6)},
       true,
       RunResult::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
    std::vector<std::string> copies;
    for (const Bytes& original : c.originals)
      copies.push_back(Interrupt(dir / "f", original, written));
    platform::FileLock other_run = c.held ? HoldAsAnotherRun(copies[0]) : platform::FileLock();
    recorder.Clear();

    EXPECT_EQ(Run(c.direction, dir / "f"), c.result);
    if (c.result == RunResult::kFailed) {
      const auto messages = recorder.Messages();
      ASSERT_EQ(messages.size(), 1u);
      std::vector<std::string> sorted = copies;
      std::sort(sorted.begin(), sorted.end());
      std::string listed;  // in the order of their names
      for (const std::string& copy : sorted) listed += (listed.empty() ? "" : ", ") + copy;
      EXPECT_THAT(messages[0], HasSubstr(listed));
      EXPECT_THAT(messages[0],
                  HasSubstr(copies.size() == 1 ? "vexlan-cli recover " + dir / "f"
                                               : "vexlan-cli recover --from COPY " + dir / "f"));
      EXPECT_THAT(messages[0], HasSubstr("The file is unchanged."));
      EXPECT_EQ(ReadFile(dir / "f"), written);
      for (std::size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(ReadFile(copies[i]), c.originals[i]);
      EXPECT_EQ(DirectoryNames(dir.path()).size(), 1 + copies.size());
    } else {
      EXPECT_TRUE(IsDesContainer(ReadFile(dir / "f")));
      EXPECT_EQ(std::filesystem::exists(copies[0]), c.held);
      EXPECT_EQ(DirectoryNames(dir.path()).size(), c.held ? 2u : 1u);
    }
  }
}

// A working copy named among the files, as a glob names it beside its file, is refused, and
// left holding the bytes that its file is to be put back from; whether it comes before its
// file or after, one at a time or together with it. Its file is found by the rule that named
// the copy, also where a long name was cut short to fit.
TEST_F(Recovery, ARunOnAWorkingCopyItselfIsRefused) {
  const Bytes original = RandomBytes(4000, 7), written = RandomBytes(3000, 8);
  for (const std::string& name : {std::string("f"), std::string(250, 'n')}) {
    const std::string file = dir / name;
    for (const bool file_is_there : {true, false}) {
      for (const bool together : {false, true}) {
        SCOPED_TRACE(std::to_string(name.size()) + "-character name, " +
                     (file_is_there ? "its file there" : "its file gone") +
                     (together ? ", together" : ", alone"));
        for (const auto& entry : DirectoryNames(dir.path())) std::filesystem::remove(dir / entry);
        const std::string copy = Interrupt(file, original, written);
        ASSERT_FALSE(copy.empty());
        if (!file_is_there) std::filesystem::remove(file);
        recorder.Clear();
        if (together) {
          const std::vector<std::string> files = {copy, file};
          DesFilesRequest request;
          request.files = files;
          request.password = kPassword;
          request.window_for = [this](std::size_t) { return &recorder; };
          RunDesOnFiles(services.ForRuns(), request);
        } else {
          EXPECT_EQ(Run(DesDirection::kEncode, copy), RunResult::kFailed);
        }
        EXPECT_EQ(ReadFile(copy), original);
        // Together, the file's message may come first.
        if (file_is_there) {
          EXPECT_THAT(
              recorder.Messages(),
              Contains(HasSubstr(copy + " is the working copy of an earlier run on " + file +
                                 " that did not finish, not a file to work on; "
                                 "put it back with: vexlan-cli recover " +
                                 file + ".")));
          EXPECT_EQ(ReadFile(file), written);
        } else {
          EXPECT_THAT(recorder.Messages(),
                      Contains(AllOf(HasSubstr(copy + " is the working copy of an earlier run "
                                                      "that did not finish"),
                                     testing::Not(HasSubstr("recover")))));
        }
      }
    }
  }
  // Two long names that begin alike may each be the file of a copy cut to their beginning.
  const std::string alike = dir / (std::string(245, 'n') + "other");
  WriteFile(dir / std::string(250, 'n'), written);  // the last case removed it
  WriteFile(alike, written);
  recorder.Clear();
  for (const auto& entry : DirectoryNames(dir.path()))
    if (entry.find(".vexlan-") != std::string::npos) Run(DesDirection::kEncode, dir / entry);
  EXPECT_THAT(recorder.Messages(),
              ElementsAre(AllOf(
                  HasSubstr(dir / std::string(250, 'n') + " or " + alike + " that did not finish"),
                  HasSubstr("vexlan-cli recover --from "))));
}

// A new file that a run was killed while it made it, under its passing name, holds nothing
// that is not elsewhere: it is never taken for a working copy, and the next run on its file
// removes it, unless a process holds it (a run makes it now).
TEST_F(Recovery, ANewFileThatARunNeverNamedIsRemovedByTheNextRun) {
  const Bytes plain = RandomBytes(3000, 14);
  WriteFile(dir / "f", plain);
  WriteFile(dir / "f.vexlan~Abc123", Bytes(plain.begin(), plain.begin() + 1000));
  WriteFile(dir / "f.vexlan~Held12", Bytes(plain.begin(), plain.begin() + 2000));
  platform::FileLock making = HoldAsAnotherRun(dir / "f.vexlan~Held12");
  ASSERT_TRUE(making.held());
  EXPECT_THAT(CopiesOf(dir / "f", /*held=*/false), ElementsAre());
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kDone);
  EXPECT_THAT(recorder.Messages(), ElementsAre());
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f", "f.vexlan~Held12"));
}

// Runs one after another in a directory of thousands of files: the copy that another process's
// interrupted run left after this process last looked is found all the same.
TEST_F(Recovery, AnInterruptedRunIsFoundInALargeDirectoryAfterEarlierRuns) {
  for (int i = 0; i < 3000; ++i)
    ::close(::open((dir / ("other" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0600));
  const Bytes plain = RandomBytes(5000, 9);
  const Bytes written = RandomBytes(3000, 10);
  for (const char* name : {"a", "b", "c"}) WriteFile(dir / name, plain);
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "a"), RunResult::kDone);

  const pid_t child = ::fork();
  if (child == 0) _exit(Interrupt(dir / "b", plain, written).empty() ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  recorder.Clear();
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "b"), RunResult::kFailed);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_THAT(recorder.Messages()[0], HasSubstr("its working copy " + dir / "b.vexlan-"));
  EXPECT_EQ(ReadFile(dir / "b"), written);

  EXPECT_EQ(Run(DesDirection::kEncode, dir / "c"), RunResult::kDone);
  EXPECT_EQ(Run(DesDirection::kDecode, dir / "a"), RunResult::kDone);
  EXPECT_EQ(ReadFile(dir / "a"), plain);
  const std::vector<std::string> copies = CopiesOf(dir / "b", /*held=*/false);
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_TRUE(RecoverFile(services.ForRuns(), dir / "b", copies[0]).ok());
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "b"), RunResult::kDone);
  EXPECT_EQ(DirectoryNames(dir.path()).size(), 3003u);
}

// Copies are found beside the name that the run was given, its symbolic links resolved; the
// lock holds for every name.
TEST_F(Recovery, ARunningRunHoldsItsFileAndItsWorkingCopy) {
  WriteFile(dir / "f", RandomBytes(20000, 7));
  std::filesystem::create_hard_link(dir / "f", dir / "hard");
  std::filesystem::create_symlink(dir / "f", dir / "alias");
  testing_support::HookedWindow window(recorder);
  std::vector<std::string> held, free;
  std::string refusal;
  bool file_free = true, copy_free = true;
  testing_support::RunWindow run_on_the_copy;
  window.hook = [&](std::string_view) {
    if (!held.empty()) return;
    held = CopiesOf(dir / "alias", /*held=*/true);
    free = CopiesOf(dir / "alias", false);
    file_free = IsFree(dir / "hard");
    if (!held.empty()) {
      copy_free = IsFree(held[0]);
      const platform::Result<Recovered> recovered =
          RecoverFile(services.ForRuns(), dir / "alias", held[0]);
      refusal = recovered ? "" : platform::Describe(recovered.failure());
      // Named among the files, as a glob names it: its run is working, not interrupted.
      Run(DesDirection::kEncode, held[0], &run_on_the_copy);
    }
  };
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f", &window), RunResult::kDone);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_THAT(held[0], testing::StartsWith(dir / "f.vexlan-"));
  EXPECT_THAT(free, ElementsAre());
  EXPECT_FALSE(file_free);
  EXPECT_FALSE(copy_free);
  EXPECT_EQ(refusal, "another run is working on " + dir / "f");
  EXPECT_THAT(run_on_the_copy.Messages(),
              ElementsAre("Encoding failed: " + held[0] +
                          " is the working copy of a run that is working on " + dir / "f" +
                          " now, not a file to work on. The file is unchanged."));
  EXPECT_TRUE(IsDesContainer(ReadFile(dir / "f")));
  EXPECT_TRUE(IsFree(dir / "hard"));
}

// A look at whether a run works on the file (the window's, on a selection) holds its lock for
// an instant; a run that starts then waits it out instead of being refused.
TEST_F(Recovery, ARunWaitsOutAMomentaryLookAtItsFile) {
  const Bytes plain = RandomBytes(4000, 3);
  WriteFile(dir / "f", plain);
  platform::FileLock look = HoldAsAnotherRun(dir / "f");
  ASSERT_TRUE(look.held());
  std::thread end_of_look([&look] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    look.Unlock();
  });
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kDone);
  end_of_look.join();
  EXPECT_THAT(recorder.Messages(), ElementsAre());
  EXPECT_TRUE(IsDesContainer(ReadFile(dir / "f")));
}

// A run that waits out another's hold on its file works on the file as it is once it holds
// the lock: a file that grew or shrank meanwhile is encoded whole, at its new length.
TEST_F(Recovery, ARunThatWaitedForTheLockWorksOnTheFileAsItIsThen) {
  const Bytes before = RandomBytes(40000, 11);
  const struct {
    const char* label;
    Bytes then;
  } cases[] = {{"grown", RandomBytes(90000, 12)}, {"shrunk", RandomBytes(7000, 13)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "f", before);
    platform::FileLock hold = HoldAsAnotherRun(dir / "f");
    ASSERT_TRUE(hold.held());
    testing_support::DirectoryWatch watch(dir.path(), IN_OPEN);
    std::thread other([&] {
      // Once the run has opened the file, the file changes, and then the hold ends.
      watch.WaitFor([](std::uint32_t, const std::string& name) { return name == "f"; });
      WriteFile(dir / "f", c.then);
      hold.Unlock();
    });
    EXPECT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kDone);
    other.join();
    const Bytes container = ReadFile(dir / "f");
    ASSERT_GE(container.size(), 20u);
    EXPECT_EQ(ParseDesHeader(std::span<const std::uint8_t, 20>(container.data(), 20)).length,
              c.then.size());
    EXPECT_EQ(Run(DesDirection::kDecode, dir / "f"), RunResult::kDone);
    EXPECT_TRUE(ReadFile(dir / "f") == c.then);
    EXPECT_THAT(recorder.Messages(), ElementsAre());
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
  }
}

// A second run that waits out another's lock and takes it just as that one ended reads the
// file as that one left it: a container made meanwhile is not encoded again, a file decoded
// meanwhile is not decoded again, and neither is changed.
TEST_F(Recovery, ARunThatTookTheLockJustAfterAnotherEndedSeesWhatThatOneLeft) {
  const Bytes plain = RandomBytes(5000, 15);
  WriteFile(dir / "made", plain);
  ASSERT_EQ(Run(DesDirection::kEncode, dir / "made"), RunResult::kDone);
  const Bytes container = ReadFile(dir / "made");
  std::filesystem::remove(dir / "made");
  const struct {
    const char* label;
    DesDirection direction;
    Bytes before, after;  // as the first run found the file, and as it left it
    std::string message;
  } cases[] = {
      {"encode", DesDirection::kEncode, plain, container, dir / "f" + " is a container already"},
      {"decode", DesDirection::kDecode, container, plain, dir / "f" + " is not a container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> messages;
    // A run waits a moment for a held lock; where the first's end came later than that on a
    // busy machine, the second was refused as busy instead, and the case is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      WriteFile(dir / "f", c.before);
      platform::FileLock first = HoldAsAnotherRun(dir / "f");
      ASSERT_TRUE(first.held());
      testing_support::DirectoryWatch watch(dir.path(), IN_OPEN);
      std::thread end_of_first([&] {
        watch.WaitFor([](std::uint32_t, const std::string& name) { return name == "f"; });
        WriteFile(dir / "f", c.after);
        first.Unlock();
      });
      recorder.Clear();
      EXPECT_EQ(Run(c.direction, dir / "f"), RunResult::kFailed);
      end_of_first.join();
      messages = recorder.Messages();
      if (messages.size() != 1 ||
          messages[0].find("another run is working on") == std::string::npos)
        break;
    }
    EXPECT_THAT(messages, ElementsAre(HasSubstr(c.message)));
    EXPECT_EQ(ReadFile(dir / "f"), c.after);
    EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
  }
}

TEST_F(Recovery, LocksAreGoneAfterEveryKindOfEnd) {
  const Bytes plain = RandomBytes(30000, 8);
  testing_support::HookedWindow cancelling(recorder);
  cancelling.hook = [this](std::string_view) { stop.store(true); };
  const struct {
    const char* label;
    DesDirection direction;
    std::string password;
    std::uint64_t failing_write;  // 0: none
    platform::Window* window;
    RunResult result;
    std::size_t copies_left;
  } cases[] = {
      {"done", DesDirection::kEncode, kPassword, 0, nullptr, RunResult::kDone, 0},
      {"failed: wrong password", DesDirection::kDecode, "not the password", 0, nullptr,
       RunResult::kFailed, 0},
      {"failed: a write, the file put back", DesDirection::kEncode, kPassword, 3, nullptr,
       RunResult::kFailed, 1},
      {"cancelled", DesDirection::kEncode, kPassword, 0, &cancelling, RunResult::kCancelled, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : DirectoryNames(dir.path())) std::filesystem::remove(dir / name);
    WriteFile(dir / "f", plain);
    if (c.direction == DesDirection::kDecode) {
      ASSERT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kDone);
    }
    services.files.FailWrite(c.failing_write, ENOSPC);
    EXPECT_EQ(Run(c.direction, dir / "f", c.window, c.password), c.result);
    services.files.FailWrite(0, 0);
    stop.store(false);
    EXPECT_TRUE(IsFree(dir / "f"));
    EXPECT_THAT(CopiesOf(dir / "f", /*held=*/true), ElementsAre());
    EXPECT_EQ(CopiesOf(dir / "f", false).size(), c.copies_left);
  }
  // The copy that the failed write kept holds what the file holds again: the next run goes on.
  EXPECT_EQ(Run(DesDirection::kEncode, dir / "f"), RunResult::kDone);
  EXPECT_THAT(DirectoryNames(dir.path()), ElementsAre("f"));
}

}  // namespace
}  // namespace filecrypt

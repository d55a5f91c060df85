// One file, one run, for vexlan-cli processes: a second run meets the first at every moment of
// it and is refused; a killed run's file is refused until recover puts its bytes back.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/files.h"
#include "support/files.h"
#include "support/process.h"
#include "support/test_services.h"
#include "support/watch.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::ChildProcess;
using testing_support::DirectoryNames;
using testing_support::InodeOf;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kCli = VEXLAN_CLI;
constexpr char kPlantedCopy[] = "f.vexlan-STALE1";

// The moments of a run that a second run may meet.
enum class Moment {
  kBeforeItsCopy,  // the file locked; the stale copy of an earlier run being compared
  kDuringItsCopy,  // its working copy just named, whole, before the file is written
  kRewriting,      // the file being written
};

// 64-bit FNV-1a: files compared by hash, as a user would.
std::uint64_t Fingerprint(const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211u;
  return hash;
}

// The same of a file's bytes, read in large pieces: these files are megabytes long.
std::uint64_t FingerprintOf(const std::string& path) {
  std::uint64_t hash = 14695981039346656037u;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 16);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      hash =
          (hash ^ static_cast<std::uint8_t>(piece[static_cast<std::size_t>(i)])) * 1099511628211u;
  }
  return hash;
}

class OneRunEndToEnd : public testing::Test {
 protected:
  OneRunEndToEnd() {
    // Large enough that the copy takes a while; one random block repeated keeps it cheap.
    const Bytes block = RandomBytes(1 << 16, 20);
    for (int i = 0; i < 64; ++i) plain.insert(plain.end(), block.begin(), block.end());
    plain_fingerprint = Fingerprint(plain);
    WriteFile(dir / "pw", BytesOf("one at a time\n"));
    WriteFile(dir / "key", BytesOf("idea-key\n"));
  }

  ProcessResult Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kCli);
    return testing_support::RunProcess(arguments);
  }

  // Starts encoding f (holding plain) and stops the process at the moment; null when it ended
  // before it could be stopped there.
  std::unique_ptr<ChildProcess> StartAndStopAt(Moment moment) {
    WriteFile(dir / "f", plain);
    if (moment == Moment::kBeforeItsCopy) WriteFile(dir / kPlantedCopy, plain);
    testing_support::DirectoryWatch watch(dir.path(), IN_CREATE | IN_OPEN | IN_MODIFY);
    auto run = std::make_unique<ChildProcess>(
        // One thread: the run's moments last long enough to be met on a loaded machine.
        std::vector<std::string>{kCli, "encode", "--jobs", "1", "--password-file", dir / "pw",
                                 dir / "f"},
        testing_support::ProcessOptions{}, false);
    const bool met = watch.WaitFor([&](std::uint32_t mask, const std::string& name) {
      switch (moment) {
        case Moment::kBeforeItsCopy:
          return (mask & IN_OPEN) != 0 && name == kPlantedCopy;
        case Moment::kDuringItsCopy:
          return (mask & IN_CREATE) != 0 && name.starts_with("f.vexlan-");
        case Moment::kRewriting:
          return (mask & IN_MODIFY) != 0 && name == "f";
      }
      return false;
    });
    if (!met || !run->Stop()) return nullptr;
    return run;
  }

  // Lets the stopped run go on and interrupts it; the file is whole afterwards, as it was or
  // encoded, and no working copy is left.
  void InterruptAndCheck(ChildProcess& run) {
    ::kill(run.pid(), SIGINT);
    run.Continue();
    const ProcessResult ended = run.Finish();
    if (ended.exit_code != 0) {
      EXPECT_EQ(ended.signal, SIGINT) << ended.errors;
    }
    // The run may have completed before the signal was seen (it ends by the signal all the
    // same): then the file is all of it encoded.
    if (FingerprintOf(dir / "f") != plain_fingerprint) {
      EXPECT_EQ(Cli({"decode", "--password-file", dir / "pw", dir / "f"}).exit_code, 0);
    }
    EXPECT_EQ(FingerprintOf(dir / "f"), plain_fingerprint);
    for (const std::string& name : DirectoryNames(dir.path()))
      EXPECT_THAT(name, testing::Not(testing::StartsWith("f.vexlan-")));
  }

  // Kills a run on f at the moment; the working copy it leaves, or "". A run that ends before
  // it is met there starts again.
  std::string KillAt(Moment moment) {
    std::unique_ptr<ChildProcess> run;
    for (int attempt = 0; attempt < 3 && !run; ++attempt) run = StartAndStopAt(moment);
    if (!run) return "";
    ::kill(run->pid(), SIGKILL);
    EXPECT_EQ(run->Finish().signal, SIGKILL);
    return WorkingCopyBeside();
  }

  std::string WorkingCopyBeside() {
    for (const std::string& name : DirectoryNames(dir.path()))
      if (name.starts_with("f.vexlan-") && name != kPlantedCopy) return dir / name;
    return "";
  }

  TempDir dir;
  Bytes plain;
  std::uint64_t plain_fingerprint = 0;
};

TEST_F(OneRunEndToEnd, SecondRunIsRefusedAtEveryMomentOfTheFirst) {
  WriteFile(dir / "f", plain);
  std::filesystem::create_hard_link(dir / "f", dir / "hard");
  std::filesystem::create_symlink(dir / "f", dir / "soft");
  WriteFile(dir / "g", RandomBytes(1000, 21));
  WriteFile(dir / "stream", RandomBytes(24, 22));
  const std::string busy = "another run is working on ";
  const struct {
    const char* label;
    Moment moment;
    std::vector<std::string> second;  // "COPY" stands for the first run's working copy
    int exit_code;
    std::string message;
  } cases[] = {
      {"encode, same name, before its copy",
       Moment::kBeforeItsCopy,
       {"encode", "--password-file", dir / "pw", dir / "f"},
       1,
       busy + dir / "f"},
      {"encode, hard link, during its copy",
       Moment::kDuringItsCopy,
       {"encode", "--password-file", dir / "pw", dir / "hard"},
       1,
       busy + dir / "hard"},
      {"decode, symbolic link, while rewriting",
       Moment::kRewriting,
       {"decode", "--password-file", dir / "pw", dir / "soft"},
       1,
       busy + dir / "f"},
      {"recover, before its copy",
       Moment::kBeforeItsCopy,
       {"recover", dir / "f"},
       1,
       dir / "f" + ": another run is working on " + dir / "f" + "; nothing was put back"},
      {"recover from its copy, while rewriting",
       Moment::kRewriting,
       {"recover", "--from", "COPY", dir / "f"},
       1,
       busy + dir / "f"},
      {"cat, while rewriting",
       Moment::kRewriting,
       {"cat", "--password-file", dir / "pw", dir / "soft"},
       1,
       busy + dir / "f" + "; nothing was written"},
      {"idea-encode reading it, during its copy",
       Moment::kDuringItsCopy,
       {"idea-encode", "--key-file", dir / "key", dir / "f", dir / "out"},
       1,
       busy + dir / "f"},
      {"idea-decode writing it, while rewriting",
       Moment::kRewriting,
       {"idea-decode", "--key-file", dir / "key", dir / "stream", dir / "hard"},
       1,
       busy + dir / "hard" + "; nothing was written"},
      {"encode of another file beside it",
       Moment::kRewriting,
       {"encode", "--password-file", dir / "pw", dir / "g"},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<ChildProcess> first;
    for (int attempt = 0; attempt < 3 && !first; ++attempt) first = StartAndStopAt(c.moment);
    ASSERT_TRUE(first) << "the first run ended before it could be stopped";
    const std::uint64_t at_the_moment = FingerprintOf(dir / "f");
    std::vector<std::string> second = c.second;
    std::replace(second.begin(), second.end(), std::string("COPY"), WorkingCopyBeside());

    const ProcessResult result = Cli(second);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
    EXPECT_THAT(result.errors, HasSubstr(c.message));
    EXPECT_EQ(FingerprintOf(dir / "f"), at_the_moment);
    InterruptAndCheck(*first);
  }
  EXPECT_EQ(ReadFile(dir / "g").size(), 1020u);  // done beside the first run
}

TEST_F(OneRunEndToEnd, KilledRunIsRefusedUntilRecoverPutsTheBytesBack) {
  const std::string copy = KillAt(Moment::kRewriting);
  ASSERT_NE(copy, "");
  const std::uint64_t written = FingerprintOf(dir / "f");
  const ino_t inode = InodeOf(dir / "f");

  for (const char* command : {"encode", "decode"}) {
    SCOPED_TRACE(command);
    const ProcessResult refused = Cli({command, "--password-file", dir / "pw", dir / "f"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.errors, HasSubstr("its working copy " + copy));
    EXPECT_THAT(refused.errors, HasSubstr("vexlan-cli recover " + dir / "f"));
    EXPECT_EQ(FingerprintOf(dir / "f"), written);
    EXPECT_EQ(FingerprintOf(copy), plain_fingerprint);
  }

  const ProcessResult recovered = Cli({"recover", dir / "f"});
  EXPECT_EQ(recovered.exit_code, 0) << recovered.errors;
  EXPECT_EQ(recovered.output, dir / "f" + ": put back from " + copy + "\n");
  EXPECT_EQ(FingerprintOf(dir / "f"), plain_fingerprint);
  EXPECT_EQ(InodeOf(dir / "f"), inode);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// Killed once its copy was named, before it wrote the file, a run has not changed the file:
// recover only removes the copy.
TEST_F(OneRunEndToEnd, RunKilledBeforeItWroteTheFileLeftItWhole) {
  const std::string copy = KillAt(Moment::kDuringItsCopy);
  ASSERT_NE(copy, "");
  const ProcessResult recovered = Cli({"recover", dir / "f"});
  EXPECT_EQ(recovered.exit_code, 0) << recovered.errors;
  EXPECT_EQ(recovered.output,
            dir / "f" + ": was whole (it begins with all of " + copy + "); removed the copy\n");
  EXPECT_EQ(FingerprintOf(dir / "f"), plain_fingerprint);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(OneRunEndToEnd, RecoverPutsBackOnlyFromACopyThatIsCertain) {
  // Two interrupted runs, each leaving its copy.
  std::map<std::string, Bytes> originals;
  std::vector<std::string> copies;
  for (const char* original : {"first original", "second original"}) {
    WriteFile(dir / "f", BytesOf(original));
    auto file = platform::OpenRegularFile(dir / "f");
    auto copy = platform::MakeWorkingCopy(testing_support::DefaultServices().ForRuns(), *file);
    ASSERT_TRUE(copy.ok());
    copies.push_back(copy->path);
    originals[copy->path] = BytesOf(original);
  }
  WriteFile(dir / "f", BytesOf("half-written"));
  std::sort(copies.begin(), copies.end());
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
    std::string errors;
  } cases[] = {
      {"no copy",
       {"recover", dir / "g"},
       1,
       "vexlan-cli: " + dir / "g" + ": no working copy beside it; nothing to put back\n"},
      {"two copies",
       {"recover", dir / "f"},
       1,
       "vexlan-cli: " + dir / "f" +
           ": 2 working copies beside it; nothing was put back. Choose one with --from COPY:\n  " +
           copies[0] + "\n  " + copies[1] + "\n"},
      {"a file that is no copy",
       {"recover", "--from", dir / "pw", dir / "f"},
       1,
       "vexlan-cli: " + dir / "f" + ": " + dir / "pw" + " is not a working copy of " + dir / "f" +
           "\n"},
      {"--from with two files",
       {"recover", "--from", copies[0], dir / "f", dir / "g"},
       2,
       "vexlan-cli: --from goes with one file only\nTry 'vexlan-cli --help'.\n"},
  };
  WriteFile(dir / "g", BytesOf("never interrupted"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessResult result = Cli(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(ReadFile(dir / "f"), BytesOf("half-written"));
    EXPECT_EQ(DirectoryNames(dir.path()).size(), 6u);  // f, g, key, pw and the two copies
  }

  const ProcessResult chosen = Cli({"recover", "--from", copies[1], dir / "f"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.errors;
  EXPECT_EQ(ReadFile(dir / "f"), originals[copies[1]]);
  EXPECT_FALSE(std::filesystem::exists(copies[1]));
  EXPECT_EQ(ReadFile(copies[0]), originals[copies[0]]);
}

}  // namespace

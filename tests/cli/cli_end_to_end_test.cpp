// vexlan-cli as a user or a script runs it: exit statuses, messages, the terminal, signals.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "filecrypt/des_container.h"
#include "support/files.h"
#include "support/process.h"
#include "support/read_only.h"
#include "support/reference_container.h"
#include "support/run_lock.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::ChildProcess;
using testing_support::DirectoryNames;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Starts the built binary as a child process and judges it from outside, by how it ended, what it
// wrote and what is left in a temporary directory. Plain runs go through the fixture's Cli, while
// tests that type at a terminal or send signals hold a ChildProcess and call Finish for the
// result. To hit a run midway, StopWhen freezes and thaws the child until a condition on the
// directory or on /proc holds; the test then sends its signal and thaws the child. The password
// file pw is shared state: writing a new password changes what a path handed out earlier opens.
const std::string kCli = VEXLAN_CLI;

// True when the run writes the file: its working copy is there and the file begins with a
// container's header (the file's own bytes do not).
bool Writing(const TempDir& dir, const std::string& name) {
  // The count stands for f, pw and the working copy, so this works just in a directory that holds
  // nothing else. A leftover file would make the test miss the moment or see it too early.
  if (DirectoryNames(dir.path()).size() != 3) return false;
  std::ifstream file(dir / name, std::ios::binary);
  char magic[4] = {};
  // A file still shorter than four bytes fails the read and counts as not being written yet.
  return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "DES ";
}

// Lets the child run in short slices, stopped in between, until caught holds, however fast it
// is; leaves it stopped then. False when it ended first.
bool StopWhen(pid_t pid, const std::function<bool()>& caught) {
  // The bound keeps a condition that is never met from hanging the test: 100000 slices of at least
  // 200 microseconds give the child 20 seconds or more of running time.
  for (int slice = 0; slice < 100000; ++slice) {
    siginfo_t info{};
    // kill also succeeds on a child that has ended but is not yet reaped, so waitid has to tell a
    // stop from an exit. WNOWAIT leaves the status in place; without it an exit would be consumed
    // here and Finish could no longer collect it.
    if (::kill(pid, SIGSTOP) != 0 ||
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED)
      return false;
    // The condition is looked at while the child stands still, so what it saw is still true when
    // the caller sends its signal. The caller must send SIGCONT afterwards, or Finish would wait
    // for a stopped process.
    if (caught()) return true;
    ::kill(pid, SIGCONT);
    // This pause is the slice in which the child runs; a longer one could let a quick run pass the
    // wanted moment between two stops.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // When the slices run out the child has been continued and is still running, unlike after an
  // exit, so callers send SIGCONT and call Finish in both cases.
  return false;
}

// Stops the child once it is caught writing the file.
bool StopWhileWriting(pid_t pid, const TempDir& dir, const std::string& name) {
  return StopWhen(pid, [&] { return Writing(dir, name); });
}

// The reads of a file, as the kernel tells them (inotify): what anyone who may read the file sees,
// whoever the reader runs as. /proc/PID/io is not: vexlan-cli makes itself non-dumpable, which
// keeps it from other users.
class ReadsOf {
 public:
  explicit ReadsOf(const std::string& path) : notices_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (notices_ < 0 || ::inotify_add_watch(notices_, path.c_str(), IN_ACCESS) < 0) std::abort();
  }
  ~ReadsOf() { ::close(notices_); }
  ReadsOf(const ReadsOf&) = delete;
  ReadsOf& operator=(const ReadsOf&) = delete;

  // True when the file was read since the last look.
  bool ReadSinceLastLook() {
    bool read = false;
    alignas(inotify_event) char buffer[4096];
    while (::read(notices_, buffer, sizeof buffer) > 0) read = true;
    return read;
  }

 private:
  int notices_;
};

// Stops the child once it has been seen reading the file in two of its slices: it has written
// what it read in the first, one piece at a time, and reads on.
bool StopOnceReadTwice(pid_t pid, ReadsOf& reads) {
  int slices_with_reads = 0;
  return StopWhen(pid, [&] { return reads.ReadSinceLastLook() && ++slices_with_reads == 2; });
}

// The test framework builds a new fixture for each test, so each starts with an empty directory of
// its own and no password file until PasswordFile writes one.
class CliEndToEnd : public testing::Test {
 protected:
  // Runs vexlan-cli with arguments, the password file pw holding password.
  ProcessResult Cli(std::vector<std::string> arguments, const ProcessOptions& options = {}) {
    // The program's path goes in front as the first argument, so callers list just the command and
    // its operands.
    arguments.insert(arguments.begin(), kCli);
    return RunProcess(arguments, {}, options);
  }
  std::string PasswordFile(const std::string& password) {
    // The same file is overwritten on each call and the same path returned. As an argument of Cli
    // it is written before the child starts, which lets two calls in a row use different
    // passwords.
    WriteFile(dir / "pw", BytesOf(password + "\n"));
    return dir / "pw";
  }
  // Starts encoding plain as the file f and sends signal_number while the file is being written.
  // A run that ends before it is caught starts again.
  ProcessResult SignalWhileEncoding(const Bytes& plain, int signal_number) {
    ProcessResult result;
    for (int attempt = 0; attempt < 3 && result.signal != signal_number; ++attempt) {
      // Clears what the attempt before left, a finished container or a working copy. Writing
      // counts directory entries, so a leftover would spoil its test.
      for (const auto& name : Names(dir.path())) std::filesystem::remove(dir / name);
      WriteFile(dir / "f", plain);
      const std::string pw = PasswordFile("interrupted");
      // One thread, so that the run lasts long enough to be caught while it writes.
      ChildProcess child({kCli, "encode", "--jobs", "1", "--password-file", pw, dir / "f"}, {},
                         false);
      // SIGINT or SIGTERM sent to a stopped process stays pending until the SIGCONT below, so it
      // arrives at the very point where the file was caught half written. SIGKILL acts without
      // waiting for that.
      if (StopWhileWriting(child.pid(), dir, "f")) ::kill(child.pid(), signal_number);
      ::kill(child.pid(), SIGCONT);
      result = child.Finish();
    }
    // After three attempts that were not caught this is the result of an ordinary run, so callers
    // have to check the signal before they judge the files.
    return result;
  }

  // Names in the directory besides the password file.
  std::vector<std::string> Names(const std::filesystem::path& directory) {
    auto names = DirectoryNames(directory);
    std::erase(names, "pw");
    return names;
  }

  TempDir dir;
};

TEST_F(CliEndToEnd, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"scramble"},
                                                       {"encode"},
                                                       {"decode", "--password-file"},
                                                       {"detect", "--bogus", "x"},
                                                       {"encode", "--jobs", "0", "x"},
                                                       {"idea-encode", "--jobs=many"}};
  for (const auto& arguments : cases) {
    const ProcessResult result = Cli(arguments);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(arguments);
    EXPECT_THAT(result.errors, HasSubstr("Try 'vexlan-cli --help'."));
  }
  const ProcessResult help = Cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.output, HasSubstr("Usage: vexlan-cli encode [-p F] [-j N] [-f] [-r] FILE..."));
  EXPECT_THAT(help.output, HasSubstr("-j, --jobs N"));
  EXPECT_THAT(Cli({"--version"}).output, HasSubstr("1.0"));
}

TEST_F(CliEndToEnd, EncodeDetectDecodeRoundTrip) {
  const Bytes plain = RandomBytes(5000, 1);
  WriteFile(dir / "-odd name", plain);
  WriteFile(dir / "other", BytesOf("DESCRIPTION: a text that looks like a container"));
  const std::string pw = PasswordFile("round trip");

  ProcessResult result =
      Cli({"encode", "--jobs", "3", "--password-file", pw, "--", dir / "-odd name"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.errors, "");  // not a terminal: no progress
  EXPECT_EQ(ReadFile(dir / "-odd name").size(), 5020u);

  result = Cli({"detect", "--", dir / "-odd name"});
  EXPECT_EQ(result.output, "encrypted\n");
  result = Cli({"detect", dir / "other", dir / "pw", dir / "missing"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, dir / "other" + ": plain\n" + dir / "pw" + ": plain\n");
  EXPECT_THAT(result.errors, HasSubstr("No such file or directory"));

  result = Cli({"decode", "--password-file=" + pw, "--", dir / "-odd name"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(ReadFile(dir / "-odd name"), plain);
  EXPECT_THAT(Names(dir.path()), testing::ElementsAre("-odd name", "other"));
}

TEST_F(CliEndToEnd, FailedFileMakesTheExitStatusOneButTheOthersAreDone) {
  WriteFile(dir / "good", BytesOf("some plain text"));
  // The missing file comes first, so good is encoded only if the run goes on after a failure.
  const ProcessResult result = Cli(
      {"encode", "--password-file", PasswordFile("fine password"), dir / "missing", dir / "good"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr(dir / "missing"));
  EXPECT_THAT(result.errors, HasSubstr("No such file or directory"));
  // The 15 bytes of text are padded to two blocks, 16 bytes, and the header adds 20.
  EXPECT_EQ(ReadFile(dir / "good").size(), 36u);
}

// One vexlan-cli on several files leaves each as one vexlan-cli on it alone does, with the same
// messages in the order of the files and the same exit status: a mix of sizes (a file larger
// than a chunk goes alone, on all threads), with a refused file, a file another run holds and a
// wrong password among them.
TEST_F(CliEndToEnd, ManyFilesInOneRunEndAsOneRunForEachLeavesThem) {
  std::filesystem::create_directory(dir / "folder");
  const std::vector<std::pair<std::string, Bytes>> plain_files = {
      {"empty", {}},
      {"small", RandomBytes(100, 40)},
      {"share done", RandomBytes(16000, 41)},
      {"large", RandomBytes(5 << 20, 42)},
      {"held", RandomBytes(300, 43)},
      {"last", RandomBytes(2000, 44)}};
  std::vector<std::string> paths;
  for (const auto& [name, plain] : plain_files) paths.push_back(dir / name);
  // The order becomes empty, small, share done, folder, large, missing, held, last. Failures thus
  // fall between files that succeed, and messages printed in order of completion would not match
  // those of the single runs.
  paths.insert(paths.begin() + 3, dir / "folder");
  paths.insert(paths.begin() + 5, dir / "missing");
  const std::string pw = PasswordFile("one or many");
  for (const auto& [name, plain] : plain_files) WriteFile(dir / name, plain);
  // The lock lives to the end of the test, so held is refused in both rounds and keeps its plain
  // bytes throughout.
  const platform::FileLock held = testing_support::HoldAsAnotherRun(dir / "held");
  ASSERT_TRUE(held.held());
  for (const char* command : {"encode", "decode"}) {
    SCOPED_TRACE(command);
    std::map<std::string, Bytes> before;
    // The single runs change the files, so their bytes are kept here and written back before the
    // joint run; both ways then start from the same state. The decode round starts from what the
    // joint encode left.
    for (const auto& [name, plain] : plain_files) before[name] = ReadFile(dir / name);
    if (std::string(command) == "decode") {
      // A container of another password among the containers.
      WriteFile(dir / "last", RandomBytes(2000, 44));
      // PasswordFile overwrites the file that pw names, so the usual password has to be put back
      // before the runs that are compared. The saved bytes of last are renewed too, or the restore
      // below would bring back the wrong container.
      ASSERT_EQ(Cli({"encode", "--password-file", PasswordFile("another password"), dir / "last"})
                    .exit_code,
                0);
      PasswordFile("one or many");
      before["last"] = ReadFile(dir / "last");
    }
    std::string errors_alone;
    int status_alone = 0;
    std::map<std::string, Bytes> alone;
    for (const std::string& path : paths) {
      const ProcessResult result = Cli({command, "--password-file", pw, path});
      // Joined in the order of the paths, the messages of the single runs are what the joint run
      // must print, and the highest status is what it must return.
      errors_alone += result.errors;
      status_alone = std::max(status_alone, result.exit_code);
    }
    for (const auto& [name, plain] : plain_files) alone[name] = ReadFile(dir / name);
    for (const auto& [name, bytes] : before) WriteFile(dir / name, bytes);

    std::vector<std::string> arguments = {command, "--password-file", pw};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const ProcessResult at_once = Cli(arguments);
    EXPECT_EQ(at_once.exit_code, status_alone);
    // Fixes the value as well, since the comparison above would also hold if both ways wrongly
    // reported success.
    EXPECT_EQ(at_once.exit_code, 1);
    EXPECT_EQ(at_once.errors, errors_alone);
    EXPECT_THAT(at_once.errors, HasSubstr("another run is working on " + dir / "held"));
    for (const auto& [name, plain] : plain_files) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(ReadFile(dir / name) == alone[name]);
    }
    // Six files and the folder make seven; missing does not exist and Names leaves out pw.
    EXPECT_EQ(Names(dir.path()).size(), plain_files.size() + 1) << "no working copy is left";
  }
  EXPECT_EQ(ReadFile(dir / "large").size(), 5u << 20);  // decoded again
}

// A stop signal while many small files are worked on puts each file in flight back: every file
// is whole afterwards, as it was or encoded, and no working copy is left.
TEST_F(CliEndToEnd, InterruptWithManyFilesInFlightLeavesEachWhole) {
  constexpr int kFiles = 200;
  std::vector<Bytes> plains;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    plains.push_back(RandomBytes(64 << 10, static_cast<std::uint32_t>(100 + i)));
    // Gives f1000 to f1199. The equal length makes alphabetical order the order of the files and
    // lets one path length serve for cutting paths out of the messages below.
    paths.push_back(dir / std::to_string(1000 + i).insert(0, 1, 'f'));
  }
  const std::string pw = PasswordFile("stopped midway");
  ProcessResult result;
  for (int attempt = 0; attempt < 3 && result.signal != SIGINT; ++attempt) {
    // An attempt that ended too early has encoded the files, so the plain bytes are written again
    // before the next one.
    for (int i = 0; i < kFiles; ++i) WriteFile(paths[i], plains[i]);
    std::vector<std::string> arguments = {kCli, "encode", "--jobs", "2", "--password-file", pw};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    ChildProcess child(arguments, {}, false);
    // A name with ".vexlan-" in it is a working copy, so at this moment at least one file is in
    // flight.
    const bool caught = StopWhen(child.pid(), [&] {
      const auto names = Names(dir.path());
      return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find(".vexlan-") != std::string::npos;
      });
    });
    if (caught) ::kill(child.pid(), SIGINT);
    ::kill(child.pid(), SIGCONT);
    result = child.Finish();
  }
  ASSERT_EQ(result.signal, SIGINT) << "every run ended before the signal could come";
  EXPECT_EQ(Names(dir.path()).size(), static_cast<std::size_t>(kFiles));
  std::vector<std::string> encoded;
  for (int i = 0; i < kFiles; ++i) {
    const Bytes after = ReadFile(paths[i]);
    if (after == plains[i]) continue;
    // 64 KiB is a whole number of blocks, so a finished container is exactly 20 bytes longer;
    // another size would mean a file cut off midway.
    EXPECT_EQ(after.size(), plains[i].size() + 20) << paths[i] << " is neither as it was nor whole";
    encoded.push_back(paths[i]);
  }
  EXPECT_LT(encoded.size(), static_cast<std::size_t>(kFiles));
  // The messages of the files put back come in the order of the files.
  std::string last_stopped;
  for (std::size_t at = result.errors.find("Encoding of "); at != std::string::npos;
       at = result.errors.find("Encoding of ", at + 1)) {
    // "Encoding of " is 12 characters long and the path follows it. The comparison is strict, so a
    // path reported twice fails as well as one out of order; the empty start value sorts before
    // them.
    const std::string path = result.errors.substr(at + 12, paths[0].size());
    EXPECT_LT(last_stopped, path);
    last_stopped = path;
  }
  // decode without a file is a usage error with status 2, so it is left out when the signal came
  // before the first file was finished.
  if (!encoded.empty()) {
    std::vector<std::string> arguments = {"decode", "--password-file", pw};
    arguments.insert(arguments.end(), encoded.begin(), encoded.end());
    ASSERT_EQ(Cli(arguments).exit_code, 0);
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(ReadFile(paths[i]) == plains[i]) << paths[i];
  }
}

TEST_F(CliEndToEnd, WrongPasswordLeavesTheFileAndNoWorkingCopy) {
  WriteFile(dir / "f", RandomBytes(3000, 2));
  ASSERT_EQ(Cli({"encode", "--password-file", PasswordFile("right one"), dir / "f"}).exit_code, 0);
  const Bytes container = ReadFile(dir / "f");
  // The new password replaces the right one in the same file. The container must come through byte
  // for byte, since a failed decode that had begun to rewrite it would lose the text.
  const ProcessResult result =
      Cli({"decode", "--password-file", PasswordFile("wrong one"), dir / "f"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.errors, "vexlan-cli: " + dir / "f" + ": DES wrong password\n");
  EXPECT_EQ(ReadFile(dir / "f"), container);
  EXPECT_THAT(Names(dir.path()), testing::ElementsAre("f"));
}

TEST_F(CliEndToEnd, PasswordRules) {
  WriteFile(dir / "f", BytesOf("untouched"));
  // The passwords sit on the limits: four characters are one too few, 51 one too many, and an
  // empty line counts as too short. The euro sign has no place in code page 850, so no key can be
  // made from it.
  const struct {
    std::string password;
    std::string message;
  } cases[] = {
      {"four", "Passwords must be more than 4 characters!"},
      {"", "Passwords must be more than 4 characters!"},
      {std::string(51, 'x'), "Passwords must be at most 50 characters."},
      {"price in \u20ac", "code page 850 does not have"},
  };
  for (const auto& c : cases) {
    const ProcessResult result =
        Cli({"encode", "--password-file", PasswordFile(c.password), dir / "f"});
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_THAT(result.errors, HasSubstr(c.message));
  }
  EXPECT_EQ(ReadFile(dir / "f"), BytesOf("untouched"));
}

// The key is made from the password's code page 850 bytes, one per character.
TEST_F(CliEndToEnd, NonAsciiPasswordUsesCodePage850) {
  const Bytes plain = BytesOf("Umlaute und Eszett");
  WriteFile(dir / "f", plain);
  const std::string pw = PasswordFile("Gr\u00fc\u00dfe 123");
  ASSERT_EQ(Cli({"encode", "--password-file", pw, dir / "f"}).exit_code, 0);
  const Bytes container = ReadFile(dir / "f");

  EXPECT_TRUE(testing_support::ReferenceDecode(container,
                                               "Gr\x81\xE1"
                                               "e 123"));
  // The UTF-8 bytes make another key.
  EXPECT_FALSE(testing_support::ReferenceDecode(container,
                                                "Gr\xC3\xBC\xC3\x9F"
                                                "e 123"));

  ASSERT_EQ(Cli({"decode", "--password-file", pw, dir / "f"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "f"), plain);
}

TEST_F(CliEndToEnd, PasswordsSharingTheirFirstEightCharactersGiveIdenticalContainers) {
  const Bytes plain = RandomBytes(777, 3);
  std::vector<Bytes> containers;
  // The second password has 8 + 42 = 50 characters, the longest accepted. Equal containers show
  // that characters past the eighth do not reach the key, and that the container holds nothing
  // that varies from run to run.
  for (const std::string& password :
       {std::string("abcdefgh1"), "abcdefgh" + std::string(42, '2')}) {
    WriteFile(dir / "f", plain);
    ASSERT_EQ(Cli({"encode", "--password-file", PasswordFile(password), dir / "f"}).exit_code, 0);
    containers.push_back(ReadFile(dir / "f"));
  }
  EXPECT_EQ(containers[0], containers[1]);
}

TEST_F(CliEndToEnd, ReadOnlyFileIsReportedAndUnchanged) {
  const Bytes plain = RandomBytes(100, 4);
  WriteFile(dir / "ro", plain);
  testing_support::ReadOnlyFile read_only(dir / "ro");
  if (!read_only.ok()) GTEST_SKIP() << "cannot make a file read-only here";
  const ProcessResult result =
      Cli({"encode", "--password-file", PasswordFile("read only"), dir / "ro"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.errors, "vexlan-cli: " + dir / "ro" + ": Encoding failed: cannot open " +
                               dir / "ro" + " for writing: " + read_only.cause() +
                               ". The file is unchanged.\n");
  EXPECT_EQ(ReadFile(dir / "ro"), plain);
  EXPECT_THAT(Names(dir.path()), testing::ElementsAre("ro"));
}

TEST_F(CliEndToEnd, TempTmpInTheCurrentDirectorySurvives) {
  std::filesystem::create_directory(dir / "cwd");
  WriteFile(dir / "cwd/temp.tmp", BytesOf("mine"));
  WriteFile(dir / "f", RandomBytes(4000, 5));
  ProcessOptions options;
  // The run starts in cwd while f lies one directory up, so a working file with a fixed relative
  // name would overwrite temp.tmp or show up beside it.
  options.working_directory = dir / "cwd";
  ASSERT_EQ(
      Cli({"encode", "--password-file", PasswordFile("elsewhere"), dir / "f"}, options).exit_code,
      0);
  EXPECT_EQ(ReadFile(dir / "cwd/temp.tmp"), BytesOf("mine"));
  EXPECT_THAT(DirectoryNames(dir / "cwd"), testing::ElementsAre("temp.tmp"));
}

TEST_F(CliEndToEnd, TerminalAsksTwiceWithoutEchoAndShowsProgress) {
  WriteFile(dir / "big", RandomBytes(16000, 6));
  ChildProcess child({kCli, "encode", dir / "big"}, {}, /*on_terminal=*/true);
  // Waiting for the prompt before typing matters: text sent while the terminal still echoes would
  // appear in the output and fail the check for the secret.
  ASSERT_TRUE(child.WaitForOutput("Password: "));
  child.Write("typed secret\n");
  ASSERT_TRUE(child.WaitForOutput("Password again: "));
  child.Write("typed secret\n");
  const ProcessResult result = child.Finish();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("typed secret")));
  // Carriage return and ESC [K go back to the start of the line and clear it, so each state
  // replaces the one before. The last line feed arrives as \r\n because the terminal translates
  // it.
  std::string expected = "\r\033[K" + dir / "big" + ": preparing";
  for (int percent = 10; percent <= 100; percent += 10)
    expected += "\r\033[K" + dir / "big" + ": " + std::to_string(percent) + " % done";
  expected += "\r\033[K" + dir / "big" + ": finished encoding\r\n";
  EXPECT_THAT(result.output, testing::EndsWith(expected));

  // The terminal's password opens what it made.
  ASSERT_EQ(Cli({"decode", "--password-file", PasswordFile("typed secret"), dir / "big"}).exit_code,
            0);
  // The same size and seed give the same bytes again, so the original need not be kept.
  EXPECT_EQ(ReadFile(dir / "big"), RandomBytes(16000, 6));
}

// Several files share one status line, which counts the files done and their bytes; a message
// takes its place, and the line comes again below it.
TEST_F(CliEndToEnd, TerminalShowsOneStatusLineForSeveralFiles) {
  WriteFile(dir / "small", RandomBytes(1591, 7));
  ChildProcess child({kCli, "encode", "--password-file", PasswordFile("typed secret"),
                      dir / "missing", dir / "small"},
                     {}, /*on_terminal=*/true);
  const ProcessResult result = child.Finish();
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_THAT(result.output, HasSubstr("\r\033[Kvexlan-cli: " + dir / "missing" +
                                       ": Encoding failed: cannot find " + dir / "missing"));
  // The two go at once: the first line names the one that told its first text first.
  const std::string first_line = "\r\033[K0 of 2 files, 0 bytes: ";
  EXPECT_THAT(result.output,
              testing::AnyOf(testing::StartsWith(first_line + dir / "missing" + ": preparing"),
                             testing::StartsWith(first_line + dir / "small" + ": preparing")));
  // Only small counts as done, and its 1591 bytes are 1.55 KiB, shown rounded as 1.6. The closing
  // words tell of the failure although one file succeeded.
  EXPECT_THAT(result.output,
              testing::EndsWith("\r\033[K1 of 2 files, 1.6 KiB: encoding failed\r\n"));
  // 1591 bytes need one byte of padding to fill 199 blocks of 8; the other 20 are the header.
  EXPECT_EQ(ReadFile(dir / "small").size(), 1591u + 20 + 1);
}

TEST_F(CliEndToEnd, TerminalPasswordsThatDifferAreRefused) {
  WriteFile(dir / "f", BytesOf("stays"));
  ChildProcess child({kCli, "encode", dir / "f"}, {}, /*on_terminal=*/true);
  ASSERT_TRUE(child.WaitForOutput("Password: "));
  child.Write("first try\n");
  ASSERT_TRUE(child.WaitForOutput("Password again: "));
  // Just the case of the first letter differs, so the comparison has to be exact.
  child.Write("First try\n");
  const ProcessResult result = child.Finish();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.output, HasSubstr("Passwords do not match !"));
  EXPECT_EQ(ReadFile(dir / "f"), BytesOf("stays"));
}

// The password is asked for on the controlling terminal, so that standard input can carry
// data: standard input from /dev/null or a pipe, or the container itself for cat -. Only a
// program without a terminal needs a password file, and is told so.
TEST_F(CliEndToEnd, ThePasswordIsAskedOnTheTerminalWhateverStandardInputIs) {
  const Bytes plain = BytesOf("the letter's text\n");
  WriteFile(dir / "f", plain);
  ASSERT_EQ(Cli({"encode", "-p", PasswordFile("typed secret"), dir / "f"}).exit_code, 0);
  const Bytes container = ReadFile(dir / "f");
  const struct {
    const char* label;
    std::string line;  // for sh, $0 is vexlan-cli and $1 the container
    int prompts;
    std::string shows;
  } cases[] = {
      {"cat, standard input from /dev/null", "exec \"$0\" cat \"$1\" </dev/null", 1,
       "the letter's text"},
      {"cat, standard input from a pipe", "echo data | exec \"$0\" cat \"$1\"", 1,
       "the letter's text"},
      {"cat -, the container on standard input", "exec \"$0\" cat - <\"$1\"", 1,
       "the letter's text"},
      {"decode and encode again, standard input from /dev/null",
       "\"$0\" decode \"$1\" </dev/null && exec \"$0\" encode \"$1\" </dev/null", 3,
       "Password again: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "f", container);
    ChildProcess child({"/bin/sh", "-c", c.line, kCli, dir / "f"}, {}, /*on_terminal=*/true);
    for (int prompt = 1; prompt <= c.prompts; ++prompt) {
      ASSERT_TRUE(child.WaitForOutput("Password", std::chrono::seconds(30),
                                      static_cast<std::size_t>(prompt)));
      child.Write("typed secret\n");
    }
    const ProcessResult result = child.Finish();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.shows));
    EXPECT_THAT(result.output, Not(HasSubstr("typed secret")));
    EXPECT_EQ(ReadFile(dir / "f"), container);
  }
  // Without a terminal (the tests' children have none), cat needs the password in a file.
  const ProcessResult alone = Cli({"cat", dir / "f"});
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_EQ(alone.errors,
            "vexlan-cli: no terminal to ask for the password on: give it with --password-file F\n");
  EXPECT_EQ(alone.output, "");
}

// Tab in bash, with bash-completion loaded as a desktop's bash loads it: a name with a blank, a
// quote or a directory completes whole, as for any other command.
TEST_F(CliEndToEnd, TabCompletesNamesWithBlanksAndQuotes) {
  const std::string completions = "/usr/share/bash-completion/bash_completion";
  if (!std::filesystem::exists(completions))
    GTEST_FAIL() << "bash-completion is not installed (scripts/install-deps installs it)";
  WriteFile(dir / "my notes.txt", BytesOf("a"));
  WriteFile(dir / "it's.txt", BytesOf("b"));
  std::filesystem::create_directory(dir / "subfolder");
  WriteFile(dir / "rc",
            BytesOf(". " + completions + "\n. " + std::string(VEXLAN_COMPLETION) + "\nPS1='$ '\n"));
  ProcessOptions options;
  options.working_directory = dir.path();
  options.environment = {"TERM=dumb", "INPUTRC=/dev/null", "HOME=" + dir.path().string()};
  ChildProcess bash({"/bin/bash", "--noprofile", "--rcfile", dir / "rc", "-i"}, options,
                    /*on_terminal=*/true);
  ASSERT_TRUE(bash.WaitForOutput("$ ")) << "bash is ready for a line";
  const struct {
    const char* typed;
    const char* completed;
  } cases[] = {
      {"vexlan-cli encode my", "vexlan-cli encode my\\ notes.txt "},
      {"vexlan-cli decode -r it", "vexlan-cli decode -r it\\'s.txt "},
      {"vexlan-cli cat sub", "vexlan-cli cat subfolder/"},
      {"vexlan-cli encode --password-file my", "--password-file my\\ notes.txt "},
      {"vexlan-cli encode --rec", "vexlan-cli encode --recursive "},
      {"vexlan-cli veri", "vexlan-cli verify "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    bash.Write(std::string("\x15") + c.typed + "\t");  // the line emptied, then the words
    EXPECT_TRUE(bash.WaitForOutput(c.completed, std::chrono::seconds(10)));
  }
  bash.Write(
      "\x15"
      "exit\n");
  bash.Finish();
}

TEST_F(CliEndToEnd, InterruptAtThePasswordPromptRestoresTheTerminal) {
  WriteFile(dir / "f", BytesOf("stays"));
  ChildProcess child({kCli, "decode", dir / "f"}, {}, /*on_terminal=*/true);
  ASSERT_TRUE(child.WaitForOutput("Password: "));
  EXPECT_EQ(child.TerminalSettings().c_lflag & ECHO, 0u);
  // The terminal turns this byte into SIGINT, which works only while the prompt leaves signal keys
  // switched on as it turns echo off.
  child.Write("half typ\x03");  // Ctrl-C
  const ProcessResult result = child.Finish();
  // The child has to die of the signal and not exit with a status, so that a calling shell sees
  // the interrupt, and it has to switch echo back on before that.
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_NE(child.TerminalSettings().c_lflag & ECHO, 0u);
  EXPECT_EQ(ReadFile(dir / "f"), BytesOf("stays"));
}

// Raises the core file size limit to its hard limit for this process and its children.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    // A process may raise its soft limit up to the hard one without privileges, and children
    // started afterwards inherit it. Where the hard limit is zero this changes nothing, and the
    // test below finds that out by its control process.
    const rlimit largest{saved_.rlim_max, saved_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &largest);
  }
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  // A copy would restore the saved limit a second time, perhaps while another object still needs
  // the raised one.
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;

 private:
  rlimit saved_{};
};

// A crash while the password is in memory leaves no core file to read it from.
TEST_F(CliEndToEnd, CrashWithAPasswordInMemoryLeavesNoCoreDump) {
  CoreFilesAllowed allowed;
  ProcessOptions in_dir;
  in_dir.working_directory = dir.path();
  // What a program that holds no secret leaves here, for comparison.
  ChildProcess control({"/bin/sh", "-c", "echo ready; exec sleep 60"}, in_dir, false);
  ASSERT_TRUE(control.WaitForOutput("ready"));
  ::kill(control.pid(), SIGABRT);
  // Without a core dump from the control, its absence after the real crash would prove nothing, so
  // the test is skipped instead of passing.
  if (!control.Finish().core_dumped) GTEST_SKIP() << "this machine writes no core dumps";

  WriteFile(dir / "f", BytesOf("stays"));
  ChildProcess child({kCli, "encode", dir / "f"}, in_dir, /*on_terminal=*/true);
  ASSERT_TRUE(child.WaitForOutput("Password: "));
  child.Write("in memory now\n");
  // The second prompt shows that the first password has been read, so the abort comes while it is
  // in memory.
  ASSERT_TRUE(child.WaitForOutput("Password again: "));
  ::kill(child.pid(), SIGABRT);
  const ProcessResult result = child.Finish();
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_FALSE(result.core_dumped);
  EXPECT_EQ(ReadFile(dir / "f"), BytesOf("stays"));
}

TEST_F(CliEndToEnd, InterruptLeavesTheFileWholeOrAsItWas) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    const Bytes plain = RandomBytes(3 << 20, 8);
    const ProcessResult result = SignalWhileEncoding(plain, signal_number);
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_THAT(Names(dir.path()), testing::ElementsAre("f"));
    const Bytes after = ReadFile(dir / "f");
    // The signal may come too late to stop the encoding, so both ends are allowed. The size tells
    // them apart: 3 MiB is a whole number of blocks and a finished container has exactly 20 bytes
    // more.
    if (after.size() != plain.size() + 20) {
      EXPECT_EQ(after, plain);
      EXPECT_THAT(result.errors, HasSubstr("was stopped. The file is unchanged."));
    }
  }
}

TEST_F(CliEndToEnd, KillLeavesTheOriginalBytesInTheWorkingCopy) {
  const Bytes plain = RandomBytes(3 << 20, 9);
  EXPECT_EQ(SignalWhileEncoding(plain, SIGKILL).signal, SIGKILL);
  const auto names = Names(dir.path());
  // SIGKILL cannot be caught, so nothing is tidied up: the half written f and its working copy
  // both remain, and the original can be had from the copy.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_THAT(names[1], testing::StartsWith("f.vexlan-"));
  EXPECT_EQ(ReadFile(dir / names[1]), plain);
}

TEST_F(CliEndToEnd, IdeaStreamWithDefaultNames) {
  const Bytes plain = RandomBytes(10000, 10);
  WriteFile(dir / "jokes.tx1", plain);
  WriteFile(dir / "key", BytesOf("my key string\n"));
  ProcessOptions in_dir;
  in_dir.working_directory = dir.path();
  ProcessResult result = Cli({"idea-encode", "--key-file", "key"}, in_dir);
  EXPECT_EQ(result.exit_code, 1);  // the blank is not allowed in a key string
  EXPECT_THAT(result.errors, HasSubstr("error 32 in idea: wrong character in key string"));

  WriteFile(dir / "key", BytesOf("my-key-string\n"));
  result = Cli({"idea-encode", "--key-file", "key"}, in_dir);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  // The stream is eight bytes longer than the 10000 bytes of plain text.
  EXPECT_EQ(ReadFile(dir / "jokes.tx2").size(), 10008u);
  // The key comes from standard input here, which Cli leaves empty, so RunProcess is called
  // directly. Without file names decoding reads jokes.tx2 and writes jokes.tx3, so the original
  // stays for comparison.
  result = RunProcess({kCli, "idea-decode", "--key-file", "-"}, "my-key-string\n", in_dir);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(ReadFile(dir / "jokes.tx3"), plain);
  EXPECT_EQ(ReadFile(dir / "jokes.tx1"), plain);
}

// A stop signal ends an IDEA run at once, and the output keeps what it held, or is not there
// when it was not before: the stream goes to a new file that replaces it only once whole.
TEST_F(CliEndToEnd, IdeaRunStoppedMidwayLeavesTheOutputAsItWas) {
  const Bytes plain = RandomBytes(24 << 20, 11);
  const Bytes before = RandomBytes(1 << 20, 12);
  WriteFile(dir / "in", plain);
  WriteFile(dir / "key", BytesOf("stopped-key\n"));
  for (bool output_there : {true, false}) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (output_there ? "" : ", no output"));
      ProcessResult result;
      // On a loaded machine the run may end within the slice it would be caught in, or complete
      // before the signal comes (its output is then the whole stream, rightly): it starts again.
      bool caught = false;
      for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove(dir / "out");
        if (output_there) WriteFile(dir / "out", before);
        ReadsOf reads(dir / "in");
        ChildProcess child({kCli, "idea-encode", "--jobs", "1", "--key-file", dir / "key",
                            dir / "in", dir / "out"},
                           {}, false);
        caught = StopOnceReadTwice(child.pid(), reads);
        if (caught) ::kill(child.pid(), signal_number);
        ::kill(child.pid(), SIGCONT);
        result = child.Finish();
        const bool completed = std::filesystem::exists(dir / "out") &&
                               std::filesystem::file_size(dir / "out") == plain.size() + 8;
        if (caught && !completed) break;
      }
      ASSERT_TRUE(caught) << "the run ended before it could be stopped";
      EXPECT_EQ(result.signal, signal_number) << result.errors;
      if (output_there) {
        EXPECT_TRUE(ReadFile(dir / "out") == before);
        EXPECT_THAT(Names(dir.path()), testing::ElementsAre("in", "key", "out"));
      } else {
        EXPECT_THAT(Names(dir.path()), testing::ElementsAre("in", "key"));
      }
    }
  }
}

TEST_F(CliEndToEnd, IdeaReportsAreLinesAndTheExitStatus) {
  WriteFile(dir / "five", BytesOf("12345"));
  WriteFile(dir / "key", BytesOf("k\n"));
  ProcessResult result = Cli({"idea-decode", "--key-file", dir / "key", dir / "five", dir / "out"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr(": error 2 in idea: input is not a valid cryptogram\n"));
  // The output exists but is empty: the five bytes are refused and nothing is decoded from them.
  EXPECT_EQ(ReadFile(dir / "out"), Bytes{});

  result = Cli({"idea-encode", "--key-file", dir / "key", dir / "missing", dir / "out"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr(": infile not open\n"));

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Nothing writes to the FIFO, so a plain open for reading would block for good; the run has to
  // refuse it without waiting for a writer.
  result = Cli({"idea-encode", "--key-file", dir / "key", dir / "fifo", dir / "out"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr("fifo is not a regular file; nothing was written"));

  // What the run reads would be gone.
  std::filesystem::create_symlink(dir / "five", dir / "alias");
  // The two paths differ as text and lead to one file through the link, so comparing names would
  // not notice it.
  result = Cli({"idea-encode", "--key-file", dir / "key", dir / "five", dir / "alias"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr("is the same file as"));
  EXPECT_EQ(ReadFile(dir / "five"), BytesOf("12345"));
}

}  // namespace

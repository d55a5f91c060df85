// vexlan-cli cat as a user or a script runs it: the plain bytes on standard output, the
// messages and the exit status, a pipe closed early, the lock against runs, and the way out to
// gpg with no plain byte on the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "filecrypt/des_container.h"
#include "support/files.h"
#include "support/process.h"
#include "support/reference_container.h"
#include "support/run_lock.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::ChildProcess;
using testing_support::DirectoryNames;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kCli = VEXLAN_CLI;
constexpr char kPassword[] = "cat password";

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the block-by-block reference decodes the container to under kPassword; nothing when its
// header does not open.
Bytes DecodedByReference(const Bytes& container) {
  return testing_support::ReferenceDecode(container, kPassword).value_or(Bytes{});
}

class CatEndToEnd : public testing::Test {
 protected:
  CatEndToEnd() {
    WriteFile(dir / "pw", BytesOf(std::string(kPassword) + "\n"));
    WriteFile(dir / "other-pw", BytesOf("another password\n"));
  }

  // Makes each named file hold its plain bytes, encoded under the password in password_file
  // by one run of encode.
  void Containers(const std::vector<std::pair<std::string, Bytes>>& files,
                  const std::string& password_file = "pw") {
    std::vector<std::string> arguments = {kCli, "encode", "--password-file", dir / password_file};
    for (const auto& [name, plain] : files) {
      WriteFile(dir / name, plain);
      arguments.push_back(dir / name);
    }
    const ProcessResult encoded = RunProcess(arguments);
    EXPECT_EQ(encoded.exit_code, 0) << encoded.errors;
  }
  Bytes Container(const std::string& name, const Bytes& plain) {
    Containers({{name, plain}});
    return ReadFile(dir / name);
  }

  // Runs a bash command line with pipefail, $CLI naming vexlan-cli and $DIR the directory.
  ProcessResult Bash(const std::string& line) {
    testing_support::ProcessOptions options;
    options.environment.push_back("CLI=" + kCli);
    options.environment.push_back("DIR=" + dir.path().string());
    return RunProcess({"/bin/bash", "-c", "set -o pipefail; " + line}, {}, options);
  }

  TempDir dir;
};

TEST_F(CatEndToEnd, WritesEachContainerOrSaysWhyNot) {
  const Bytes small = BytesOf("thirteen byte");
  // Five chunks of 128 KiB, the chunk of 64 threads.
  const Bytes large = RandomBytes((std::size_t{512} << 10) + 5, 1);
  const Bytes held_plain = RandomBytes(100, 3);
  Containers({{"empty", {}},
              {"small", small},
              {"large", large},
              {"damaged", RandomBytes(5000, 2)},
              {"held", held_plain}});
  Containers({{"foreign", BytesOf("another password's text")}}, "other-pw");
  Bytes damaged = ReadFile(dir / "damaged");
  damaged.resize(20 + 3001);  // cut short, within a block
  WriteFile(dir / "damaged", damaged);
  WriteFile(dir / "plain", BytesOf("just a plain letter"));
  const std::string pw = dir / "pw";
  const std::string not_a_container = " is not a container; nothing was written\n";

  const struct {
    const char* label;
    std::vector<std::string> names;
    bool password = true;  // given as --password-file; otherwise not at all
    Bytes output;
    std::string errors;
    int exit_code;
  } cases[] = {
      {"an empty container", {"empty"}, true, {}, "", 0},
      {"a small one", {"small"}, true, small, "", 0},
      {"several chunks", {"large"}, true, large, "", 0},
      {"in order",
       {"small", "empty", "large", "small"},
       true,
       [&] {
         Bytes all = small;
         all.insert(all.end(), large.begin(), large.end());
         all.insert(all.end(), small.begin(), small.end());
         return all;
       }(),
       "",
       0},
      {"damaged",
       {"damaged"},
       true,
       DecodedByReference(damaged),
       "vexlan-cli: " + dir / "damaged" +
           ": the container is damaged: it holds 3008 of the 5000 bytes it records; the bytes "
           "found were written\n",
       1},
      {"a wrong password, then the next file",
       {"foreign", "small"},
       true,
       small,
       "vexlan-cli: " + dir / "foreign" + ": DES wrong password\n",
       1},
      {"a plain file, then a container",
       {"plain", "small"},
       true,
       small,
       "vexlan-cli: " + dir / "plain" + not_a_container,
       1},
      // Refused before the password would be asked for: there is no terminal to ask on.
      {"plain files only",
       {"plain", "pw"},
       false,
       {},
       "vexlan-cli: " + dir / "plain" + not_a_container + "vexlan-cli: " + dir / "pw" +
           not_a_container,
       1},
      {"a missing file",
       {"missing", "small"},
       true,
       small,
       "vexlan-cli: " + dir / "missing" + ": cannot find " + dir / "missing" +
           ": No such file or directory; nothing was written\n",
       1},
      {"a file a run works on",
       {"held", "small"},
       true,
       small,
       "vexlan-cli: " + dir / "held" + ": another run is working on " + dir / "held" +
           "; nothing was written\n",
       1},
  };
  // Held by another open of it, as a running run holds it.
  const platform::FileLock run = testing_support::HoldAsAnotherRun(dir / "held");
  ASSERT_TRUE(run.held());
  const auto names_before = DirectoryNames(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments = {kCli, "cat", "--jobs", "64"};
    if (c.password) arguments.insert(arguments.end(), {"--password-file", pw});
    for (const std::string& name : c.names) arguments.push_back(dir / name);
    const ProcessResult result = RunProcess(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_TRUE(result.output == Text(c.output))
        << result.output.size() << " bytes instead of " << c.output.size();
  }
  // Nothing was made or changed on the disk.
  EXPECT_EQ(DirectoryNames(dir.path()), names_before);
  EXPECT_EQ(ReadFile(dir / "damaged"), damaged);
  EXPECT_EQ(DecodedByReference(ReadFile(dir / "held")), held_plain);
}

TEST_F(CatEndToEnd, ReaderThatStopsEndsItQuietly) {
  // Far more than a pipe holds.
  const Bytes plain = RandomBytes(std::size_t{4} << 20, 4);
  Container("f", plain);
  const ProcessResult result =
      Bash("\"$CLI\" cat --password-file \"$DIR/pw\" \"$DIR/f\" | head -c 1");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, Text(Bytes(plain.begin(), plain.begin() + 1)));
}

// The password as decode asks for it: once, on the terminal, without echo.
TEST_F(CatEndToEnd, AsksForThePasswordOnTheTerminalOnce) {
  Container("f", BytesOf("a line to read\n"));
  ChildProcess child({kCli, "cat", dir / "f"}, {}, /*on_terminal=*/true);
  ASSERT_TRUE(child.WaitForOutput("Password: "));
  child.Write(std::string(kPassword) + "\n");
  const ProcessResult result = child.Finish();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr(kPassword)));
  EXPECT_THAT(result.output, Not(HasSubstr("again")));
  EXPECT_THAT(result.output, testing::EndsWith("a line to read\r\n"));
}

// While cat reads a container, a run that would rewrite it is refused; cat goes on to the end.
TEST_F(CatEndToEnd, RunIsRefusedWhileCatReads) {
  const Bytes plain = RandomBytes(std::size_t{4} << 20, 5);
  const Bytes container = Container("f", plain);
  ChildProcess cat({kCli, "cat", "--password-file", dir / "pw", dir / "f"}, {}, false);
  // Its first bytes are out, and what a pipe holds is far less than the rest: it waits, with
  // the file locked, until the pipe is read.
  ASSERT_TRUE(cat.WaitForOutput(Text(Bytes(plain.begin(), plain.begin() + 64))));
  const ProcessResult decode =
      RunProcess({kCli, "decode", "--password-file", dir / "pw", dir / "f"});
  EXPECT_EQ(decode.exit_code, 1);
  EXPECT_THAT(decode.errors, HasSubstr("another run is working on " + dir / "f"));
  const ProcessResult result = cat.Finish();
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_TRUE(result.output == Text(plain));
  EXPECT_EQ(ReadFile(dir / "f"), container);
}

// Standard output that is the container itself, opened on it for reading and writing or for
// appending, under its name or another: refused before anything is written.
TEST_F(CatEndToEnd, StandardOutputOnItsOwnContainerIsRefused) {
  const Bytes container = Container("f", RandomBytes(5000, 8));
  std::filesystem::create_hard_link(dir / "f", dir / "other name");
  for (const char* line : {"\"$CLI\" cat -p \"$DIR/pw\" \"$DIR/f\" 1<>\"$DIR/f\"",
                           "\"$CLI\" cat -p \"$DIR/pw\" \"$DIR/f\" >>\"$DIR/other name\"",
                           "\"$CLI\" cat -p \"$DIR/pw\" - <\"$DIR/f\" >>\"$DIR/f\""}) {
    SCOPED_TRACE(line);
    const ProcessResult result = Bash(line);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.errors, HasSubstr(": standard output is this file itself; nothing was "
                                         "written\n"));
    EXPECT_EQ(ReadFile(dir / "f"), container);
  }
}

// cat - reads a container from standard input, as from a file, every refusal alike.
TEST_F(CatEndToEnd, ReadsAContainerFromStandardInput) {
  const Bytes plain = RandomBytes(3 << 20, 9);
  const Bytes container = Container("f", plain);
  Containers({{"foreign", BytesOf("another password's text")}}, "other-pw");
  WriteFile(dir / "plain", BytesOf("just a plain letter"));
  const struct {
    const char* label;
    std::string line;
    Bytes output;
    std::string errors;
    int exit_code;
  } cases[] = {
      {"from a file", "\"$CLI\" cat -p \"$DIR/pw\" - <\"$DIR/f\"", plain, "", 0},
      {"from a pipe, among files", "cat \"$DIR/f\" | \"$CLI\" cat -p \"$DIR/pw\" \"$DIR/f\" -",
       [&] {
         Bytes twice = plain;
         twice.insert(twice.end(), plain.begin(), plain.end());
         return twice;
       }(),
       "", 0},
      {"a plain stream",
       "\"$CLI\" cat -p \"$DIR/pw\" - <\"$DIR/plain\"",
       {},
       "vexlan-cli: standard input is not a container; nothing was written\n",
       1},
      {"another password",
       "\"$CLI\" cat -p \"$DIR/pw\" - <\"$DIR/foreign\"",
       {},
       "vexlan-cli: standard input: DES wrong password\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessResult result = Bash(c.line);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_TRUE(result.output == Text(c.output)) << result.output.size() << " bytes";
  }
}

// verify accepts a stream only when it is exactly the container's plain bytes, and otherwise
// says in one line which way it is off.
TEST_F(CatEndToEnd, VerifyAcceptsExactlyThePlainBytes) {
  const Bytes plain = RandomBytes(100000, 10);
  Container("f", plain);
  Bytes changed = plain;
  changed[54321] ^= 0x20;
  WriteFile(dir / "changed", changed);
  WriteFile(dir / "plain", BytesOf("just a plain letter"));
  Bytes damaged = Container("damaged", RandomBytes(5000, 11));
  damaged.resize(20 + 2000);
  WriteFile(dir / "damaged", damaged);
  const std::string f = dir / "f";
  const std::string of = " plain bytes of " + f + "\n";
  const std::string cat = "\"$CLI\" cat -p \"$DIR/pw\" \"$DIR/f\"";
  const struct {
    const char* label;
    std::string line;
    std::string errors;  // empty: accepted
  } cases[] = {
      {"equal", cat + " | \"$CLI\" verify -p \"$DIR/pw\" \"$DIR/f\"", ""},
      {"shorter", cat + " | head -c 99999 | \"$CLI\" verify -p \"$DIR/pw\" \"$DIR/f\"",
       "standard input ends after 99999 bytes, short of the 100000" + of},
      {"longer", "{ " + cat + "; echo; } | \"$CLI\" verify -p \"$DIR/pw\" \"$DIR/f\"",
       "standard input goes on after the 100000" + of},
      {"changed", "\"$CLI\" verify -p \"$DIR/pw\" \"$DIR/f\" <\"$DIR/changed\"",
       "standard input differs from the" + of.substr(0, of.size() - 1) + " at byte 54322\n"},
      {"empty", "\"$CLI\" verify -p \"$DIR/pw\" \"$DIR/f\" </dev/null",
       "standard input ends after 0 bytes, short of the 100000" + of},
      {"the wrong password", cat + " | \"$CLI\" verify -p \"$DIR/other-pw\" \"$DIR/f\"",
       f + ": DES wrong password\n"},
      {"a damaged container", "\"$CLI\" verify -p \"$DIR/pw\" \"$DIR/damaged\" </dev/null",
       dir / "damaged" + ": the container is damaged: it holds 2000 of the 5000 bytes it "
                         "records\n"},
      {"not a container", "\"$CLI\" verify -p \"$DIR/pw\" \"$DIR/plain\" </dev/null",
       dir / "plain" + " is not a container\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessResult result = Bash(c.line);
    EXPECT_EQ(result.exit_code, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : "vexlan-cli: " + c.errors);
    EXPECT_EQ(result.output, "");
  }
}

// The way out to a modern format: the plain bytes go through a pipe into gpg, and gpg gives
// them back.
TEST_F(CatEndToEnd, PipeIntoGpgKeepsTheBytes) {
  if (Bash("command -v gpg").exit_code != 0) GTEST_SKIP() << "gpg is not installed";
  const Bytes plain = RandomBytes(300000, 6);
  Container("old.txt", plain);
  WriteFile(dir / "passphrase", BytesOf("a modern passphrase\n"));
  std::filesystem::create_directory(dir / "gnupg");
  std::filesystem::permissions(dir / "gnupg", std::filesystem::perms::owner_all);
  const std::string gpg =
      "GNUPGHOME=\"$DIR/gnupg\" gpg --batch --pinentry-mode loopback --passphrase-file "
      "\"$DIR/passphrase\" ";
  const ProcessResult moved =
      Bash("\"$CLI\" cat --password-file \"$DIR/pw\" \"$DIR/old.txt\" | " + gpg +
           "--symmetric --cipher-algo AES256 -o \"$DIR/old.txt.gpg\"");
  ASSERT_EQ(moved.exit_code, 0) << moved.errors;
  const ProcessResult back = Bash(gpg + "--quiet -d \"$DIR/old.txt.gpg\"");
  ASSERT_EQ(back.exit_code, 0) << back.errors;
  EXPECT_TRUE(back.output == Text(plain));
  EXPECT_NE(ReadFile(dir / "old.txt.gpg"), plain);
  auto names = DirectoryNames(dir.path());
  EXPECT_THAT(names, testing::ElementsAre("gnupg", "old.txt", "old.txt.gpg", "other-pw",
                                          "passphrase", "pw"));
}

}  // namespace

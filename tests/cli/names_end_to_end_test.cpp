// What vexlan-cli does with the names it is given, as a user types them: a container named for
// encode, a plain file for decode, one file under several names, directory trees with -r, and
// a reader of its messages that goes away while it works on many files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "filecrypt/chunked_file.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::DirectoryNames;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kCli = VEXLAN_CLI;

class NamesEndToEnd : public testing::Test {
 protected:
  NamesEndToEnd() {
    WriteFile(dir / "pw", BytesOf("named twice\n"));
    in_dir.working_directory = dir.path();
  }

  ProcessResult Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {kCli});
    return RunProcess(arguments, {}, in_dir);
  }
  // The file's container, made by one encoding of it (on purpose, where it is one already).
  Bytes ContainerOf(const std::string& name, const Bytes& plain) {
    WriteFile(dir / name, plain);
    EXPECT_EQ(Cli({"encode", "--force", "-p", dir / "pw", name}).exit_code, 0);
    return ReadFile(dir / name);
  }
  // Names in the directory besides the password file.
  std::vector<std::string> Names() {
    auto names = DirectoryNames(dir.path());
    std::erase(names, "pw");
    return names;
  }

  TempDir dir;
  ProcessOptions in_dir;
};

// Each slip, at 0 bytes, 4 KiB and a size of several chunks, on one thread and on many: a
// container named for encode is refused and unchanged, or, forced, wrapped once; a plain file
// named for decode is said to be no container; a file named twice, as ./f, through a hard link
// or a symbolic link is encoded once, each later name told so.
TEST_F(NamesEndToEnd, SlipsWithTheNamesLoseNothingAndDoNothingTwice) {
  const std::string pw = dir / "pw";
  const struct {
    const char* label;
    bool container_first;  // f holds its container before the command
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> says;  // lines of standard error, in order
    int encodings;                  // that f holds afterwards, from its plain bytes
  } cases[] = {
      {"encode a container",
       true,
       {"encode", "-p", pw, "f"},
       1,
       {"f: Encoding failed: " + dir / "f" + " is a container already",
        "vexlan-cli encode --force " + dir / "f"},
       1},
      {"encode a container, forced", true, {"encode", "-f", "-p", pw, "f"}, 0, {}, 2},
      {"decode a plain file",
       false,
       {"decode", "-p", pw, "f"},
       1,
       {"f: Decoding failed: " + dir / "f" + " is not a container. The file is unchanged."},
       0},
      {"the same name twice",
       false,
       {"encode", "-p", pw, "f", "f"},
       0,
       {"f: the same file as f, named before it: it is worked on once"},
       1},
      {"./f",
       false,
       {"encode", "-p", pw, "f", "./f"},
       0,
       {"./f: the same file as f, named before it"},
       1},
      {"a hard link",
       false,
       {"encode", "-p", pw, "hard", "f"},
       0,
       {"f: the same file as hard, named before it"},
       1},
      {"a symbolic link",
       false,
       {"decode", "-p", pw, "f", "soft"},
       1,
       {"f: Decoding failed", "soft: the same file as f, named before it"},
       0},
      {"a symbolic link, encoded",
       false,
       {"encode", "-p", pw, "soft", "./hard", "f"},
       0,
       {"./hard: the same file as soft", "f: the same file as soft"},
       1},
  };
  const std::size_t several_chunks = 2 * filecrypt::kLargestChunk + 1000;
  for (const std::size_t size : {std::size_t{0}, std::size_t{4096}, several_chunks}) {
    const Bytes plain = RandomBytes(size, static_cast<std::uint32_t>(size));
    const Bytes once = ContainerOf("made", plain);
    const Bytes twice = ContainerOf("made", once);
    std::filesystem::remove(dir / "made");
    const Bytes* encoded[] = {&plain, &once, &twice};
    for (const char* jobs : {"1", "8"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(size) + " bytes, -j " + jobs);
        for (const std::string& name : Names()) std::filesystem::remove(dir / name);
        WriteFile(dir / "f", c.container_first ? once : plain);
        std::filesystem::create_hard_link(dir / "f", dir / "hard");
        std::filesystem::create_symlink("f", dir / "soft");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin() + 1, {"-j", jobs});
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.errors;
        std::size_t at = 0;
        for (const std::string& line : c.says) {
          at = result.errors.find(line, at);
          EXPECT_NE(at, std::string::npos) << "no '" << line << "' in order in " << result.errors;
        }
        if (c.says.empty()) {
          EXPECT_EQ(result.errors, "");
        }
        EXPECT_THAT(result.errors, Not(HasSubstr("DES wrong password")));
        EXPECT_TRUE(ReadFile(dir / "f") == *encoded[c.encodings]);
        EXPECT_THAT(Names(), testing::ElementsAre("f", "hard", "soft")) << "no working copy";
      }
    }
  }
}

// -r: a tree's files in byte order, its containers passed by for encode (even forced) and
// counted, links not followed, and the files under a link left alone; back again with decode;
// detect and cat over the tree; and without -r a directory is refused with its name.
TEST_F(NamesEndToEnd, TreesWithRecursiveTakeTheirFilesOnce) {
  std::filesystem::create_directories(dir / "tree/sub dir");
  std::filesystem::create_directories(dir / "elsewhere");
  const std::vector<std::string> plain_names = {"tree/a", "tree/sub dir/b", "tree/z"};
  std::map<std::string, Bytes> plains;
  for (const std::string& name : plain_names) {
    plains[name] = RandomBytes(1000 + name.size(), static_cast<std::uint32_t>(name.size()));
    WriteFile(dir / name, plains[name]);
  }
  const Bytes outside = BytesOf("under a link, not in the tree");
  WriteFile(dir / "elsewhere/outside", outside);
  const Bytes container = ContainerOf("tree/already", BytesOf("a container before"));
  std::filesystem::create_symlink("../elsewhere", dir / "tree/link to elsewhere");
  std::filesystem::create_symlink("a", dir / "tree/link to a");

  ProcessResult result = Cli({"encode", "-rf", "-p", dir / "pw", "tree"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "vexlan-cli: passed by in the trees: 1 container already and 2 symbolic links (not "
            "followed)\n");
  EXPECT_EQ(ReadFile(dir / "tree/already"), container);
  EXPECT_EQ(ReadFile(dir / "elsewhere/outside"), outside);

  result = Cli({"detect", "-r", "tree", "elsewhere/outside"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output,
            "tree/a: encrypted\ntree/already: encrypted\ntree/sub dir/b: encrypted\n"
            "tree/z: encrypted\nelsewhere/outside: plain\n");

  result = Cli({"cat", "-r", "-p", dir / "pw", "tree/sub dir", "tree/z"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_TRUE(BytesOf(result.output) == [&] {
    Bytes both = plains["tree/sub dir/b"];
    both.insert(both.end(), plains["tree/z"].begin(), plains["tree/z"].end());
    return both;
  }());

  result = Cli({"decode", "--recursive", "-p", dir / "pw", "tree"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  for (const std::string& name : plain_names) EXPECT_TRUE(ReadFile(dir / name) == plains[name]);
  EXPECT_EQ(ReadFile(dir / "tree/already"), BytesOf("a container before"));

  result = Cli({"decode", "-r", "-p", dir / "pw", "tree"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.errors, HasSubstr("passed by in the trees: 4 files that are not containers"));

  result = Cli({"encode", "-p", dir / "pw", "tree"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.errors, HasSubstr("tree is a directory"));
}

// Messages about many files (some missing, so that they keep coming) into a reader that goes
// away after the first line: the run goes on to its end, every file whole and encoded, no
// working copy left, and the exit status tells of the missing ones.
TEST_F(NamesEndToEnd, AReaderOfTheMessagesThatGoesAwayEndsNoRunMidway) {
  std::filesystem::create_directory(dir / "many");
  std::vector<std::string> arguments = {"encode", "-p", dir / "pw"};
  // Far more messages than a pipe and the reader's first read hold.
  const std::string missing_name(150, 'm');
  for (int i = 0; i < 300; ++i) {
    const std::string name = "many/f" + std::to_string(1000 + i);
    WriteFile(dir / name, BytesOf(name));
    arguments.push_back(name);
    arguments.push_back("many/" + missing_name + std::to_string(i));
    arguments.push_back("many/" + missing_name + "-" + std::to_string(i));
  }
  std::string command = "\"$0\"";
  for (std::size_t i = 0; i < arguments.size(); ++i)
    command += " \"${" + std::to_string(i + 1) + "}\"";
  std::vector<std::string> shell = {"/bin/bash", "-c",
                                    command + " 2>&1 | head -n 1; echo \"${PIPESTATUS[0]}\"", kCli};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  const ProcessResult result = RunProcess(shell, {}, in_dir);
  EXPECT_THAT(result.output, HasSubstr("Encoding failed: cannot find"));
  EXPECT_TRUE(result.output.ends_with("\n1\n")) << result.output;
  for (const std::string& name : DirectoryNames(dir / "many")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(dir / ("many/" + name)).size(), 20u + 16) << "encoded whole";
  }
  EXPECT_EQ(DirectoryNames(dir / "many").size(), 300u) << "no working copy";
  const ProcessResult decoded = Cli({"decode", "-r", "-p", dir / "pw", "many"});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.errors;
  EXPECT_EQ(ReadFile(dir / "many/f1000"), BytesOf("many/f1000"));
}

}  // namespace

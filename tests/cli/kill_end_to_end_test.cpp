// vexlan-cli killed (SIGKILL, as by a power cut) at a step of many small files in flight, each
// step's call of the kernel in turn: every file is left whole or recoverable. Each file is its
// plain bytes, its container, or has a working copy beside it that recover puts back; what is
// encrypted then decodes to the original bytes. The kill is made by strace at the first such
// call of any thread; skipped where strace cannot trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::BytesOf;
using testing_support::DirectoryNames;
using testing_support::ProcessResult;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kCli = VEXLAN_CLI;
const std::string kStrace = "/usr/bin/strace";
constexpr int kFiles = 40;

bool StraceTraces() {
  return std::filesystem::exists(kStrace) &&
         RunProcess({kStrace, "-qq", "-o", "/dev/null", "/bin/true"}).exit_code == 0;
}

bool IsContainer(const Bytes& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'D' && bytes[1] == 'E' && bytes[2] == 'S' &&
         bytes[3] == ' ';
}

TEST(KillEndToEnd, AKillAtAnyStepOfManyFilesLeavesEachWholeOrRecoverable) {
  if (!StraceTraces()) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    const char* command;
    const char* call;  // killed at its first call, on any thread
    bool always;       // made on every file system (syncfs only where the disk shares syncs)
  } cases[] = {
      {"encode", "linkat", true},   {"encode", "syncfs", false},  {"encode", "pwrite64", true},
      {"encode", "unlinkat", true}, {"decode", "pwrite64", true}, {"decode", "ftruncate", true},
      {"decode", "unlinkat", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.command) + ", killed at " + row.call);
    TempDir dir;
    const std::string pw = dir / "pw";
    WriteFile(pw, BytesOf("killed midway\n"));
    std::vector<std::string> files;
    std::vector<Bytes> plains;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(dir / ("f" + std::to_string(i)));
      plains.push_back(RandomBytes(i % 5 == 0 ? 100 + i : 4096, static_cast<std::uint32_t>(i)));
      WriteFile(files.back(), plains.back());
    }
    std::vector<std::string> arguments = {kCli, row.command, "-p", pw};
    arguments.insert(arguments.end(), files.begin(), files.end());
    if (std::string(row.command) == "decode") {
      std::vector<std::string> encode = arguments;
      encode[1] = "encode";
      ASSERT_EQ(RunProcess(encode).exit_code, 0);
    }
    arguments.insert(arguments.begin(),
                     {kStrace, "-f", "-qq", "-o", "/dev/null", "-e",
                      std::string("inject=") + row.call + ":signal=KILL:when=1"});
    const ProcessResult run = RunProcess(arguments);
    if (row.always) {
      EXPECT_TRUE(run.signal == SIGKILL || run.exit_code == 128 + SIGKILL) << run.errors;
    }
    // What an interrupted run left beside each file, put back.
    std::vector<std::string> with_copy;
    for (int i = 0; i < kFiles; ++i)
      for (const std::string& name : DirectoryNames(dir.path()))
        if (name.starts_with("f" + std::to_string(i) + ".vexlan-")) with_copy.push_back(files[i]);
    if (!with_copy.empty()) {
      std::vector<std::string> recover = {kCli, "recover"};
      recover.insert(recover.end(), with_copy.begin(), with_copy.end());
      const ProcessResult recovered = RunProcess(recover);
      EXPECT_EQ(recovered.exit_code, 0) << recovered.errors;
    }
    std::vector<std::string> encrypted;
    for (int i = 0; i < kFiles; ++i)
      if (IsContainer(ReadFile(files[i]))) encrypted.push_back(files[i]);
    if (!encrypted.empty()) {
      std::vector<std::string> detect = {kCli, "detect"};
      detect.insert(detect.end(), encrypted.begin(), encrypted.end());
      const ProcessResult detected = RunProcess(detect);
      EXPECT_THAT(detected.output, Not(HasSubstr("plain")));
      std::vector<std::string> decode = {kCli, "decode", "-p", pw};
      decode.insert(decode.end(), encrypted.begin(), encrypted.end());
      EXPECT_EQ(RunProcess(decode).exit_code, 0);
    }
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(files[i]);
      EXPECT_TRUE(ReadFile(files[i]) == plains[i]);
    }
    std::vector<std::string> names = DirectoryNames(dir.path());
    std::erase_if(names, [](const std::string& name) { return name.find(".vexlan") == name.npos; });
    EXPECT_THAT(names, ElementsAre());
  }
}

}  // namespace

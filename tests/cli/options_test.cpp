// The command line: commands, options, the end of options and the usage errors.
#include "cli/options.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Feeds tables of argument lists to the command-line parser and checks which side of the returned
// variant it fills: a Command, compared field by field, or a UsageError, compared by its whole
// message. The lists start at the command, with no program name before it. Both tests go through
// this wrapper, whose vector parameter lets a table row be passed as it stands.
std::variant<Command, UsageError> Parse(std::vector<std::string_view> arguments) {
  return ParseCommandLine(arguments);
}

TEST(Options, CommandsAndTheirArguments) {
  const struct {
    std::vector<std::string_view> arguments;
    CommandKind kind;
    std::vector<std::string> files;
    std::optional<std::string> secret_file;
    std::optional<unsigned> jobs = {};
    std::optional<std::string> recover_from = {};
    bool force = false;
    bool recursive = false;
  } cases[] = {
      {{"--help"}, CommandKind::kHelp, {}, {}},
      {{"encode", "a", "--help"}, CommandKind::kHelp, {}, {}},
      {{"--version"}, CommandKind::kVersion, {}, {}},
      {{"encode", "a", "b"}, CommandKind::kEncode, {"a", "b"}, {}},
      {{"decode", "--password-file", "pw", "a"}, CommandKind::kDecode, {"a"}, "pw"},
      {{"decode", "a", "--password-file=-"}, CommandKind::kDecode, {"a"}, "-"},
      {{"encode", "--", "-x", "--password-file"},
       CommandKind::kEncode,
       {"-x", "--password-file"},
       {}},
      {{"encode", "-"}, CommandKind::kEncode, {"-"}, {}},
      {{"cat", "--password-file", "pw", "--jobs", "2", "a", "b"},
       CommandKind::kCat,
       {"a", "b"},
       "pw",
       2u},
      {{"detect", "a"}, CommandKind::kDetect, {"a"}, {}},
      {{"idea-encode"}, CommandKind::kIdeaEncode, {}, {}},
      {{"idea-decode", "--key-file", "k", "in", "out"},
       CommandKind::kIdeaDecode,
       {"in", "out"},
       "k"},
      {{"encode", "--jobs", "1", "a"}, CommandKind::kEncode, {"a"}, {}, 1u},
      {{"decode", "a", "--jobs=1024"}, CommandKind::kDecode, {"a"}, {}, 1024u},
      {{"idea-encode", "--jobs", "3", "in"}, CommandKind::kIdeaEncode, {"in"}, {}, 3u},
      {{"encode", "--", "--jobs", "2"}, CommandKind::kEncode, {"--jobs", "2"}, {}},
      {{"recover", "a", "b"}, CommandKind::kRecover, {"a", "b"}, {}},
      {{"recover", "--from", "a.vexlan-x", "a"},
       CommandKind::kRecover,
       {"a"},
       {},
       {},
       "a.vexlan-x"},
      {{"recover", "a", "--from=c"}, CommandKind::kRecover, {"a"}, {}, {}, "c"},
      // Short forms, bundled or not, their values attached or next.
      {{"encode", "-p", "pw", "-j4", "a"}, CommandKind::kEncode, {"a"}, "pw", 4u},
      {{"encode", "-fr", "dir", "-ppw"}, CommandKind::kEncode, {"dir"}, "pw", {}, {}, true, true},
      {{"encode", "-rfj", "2", "a"}, CommandKind::kEncode, {"a"}, {}, 2u, {}, true, true},
      {{"encode", "a", "--force", "--recursive"},
       CommandKind::kEncode,
       {"a"},
       {},
       {},
       {},
       true,
       true},
      {{"decode", "-r", "--", "-f"}, CommandKind::kDecode, {"-f"}, {}, {}, {}, false, true},
      {{"detect", "-r", "a", "b"}, CommandKind::kDetect, {"a", "b"}, {}, {}, {}, false, true},
      {{"cat", "-r", "-p", "pw", "-", "a"},
       CommandKind::kCat,
       {"-", "a"},
       "pw",
       {},
       {},
       false,
       true},
      {{"verify", "-p", "pw", "a"}, CommandKind::kVerify, {"a"}, "pw"},
      {{"verify", "a", "--password-file=pw", "--jobs=3"}, CommandKind::kVerify, {"a"}, "pw", 3u},
      {{"idea-encode", "-k", "k", "-j", "2", "in"}, CommandKind::kIdeaEncode, {"in"}, "k", 2u},
      // Help and the version after any command, whatever else is given.
      {{"decode", "-h"}, CommandKind::kHelp, {}, {}},
      {{"recover", "a", "-V"}, CommandKind::kVersion, {}, {}},
      {{"cat", "-p", "pw", "--version", "a"}, CommandKind::kVersion, {}, {}},
      {{"-V"}, CommandKind::kVersion, {}, {}},
      {{"-h"}, CommandKind::kHelp, {}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (auto argument : c.arguments) label += std::string(argument) + " ";
    SCOPED_TRACE(label);
    const auto parsed = Parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << std::get<UsageError>(parsed).message;
    const Command& command = std::get<Command>(parsed);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.files, c.files);
    EXPECT_EQ(command.secret_file, c.secret_file);
    EXPECT_EQ(command.jobs, c.jobs);
    EXPECT_EQ(command.recover_from, c.recover_from);
    EXPECT_EQ(command.force, c.force);
    EXPECT_EQ(command.recursive, c.recursive);
  }
}

TEST(Options, UsageErrors) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"scramble", "a"}, "unknown command 'scramble'"},
      {{"encode"}, "encode needs at least one file"},
      {{"cat", "--jobs", "2"}, "cat needs at least one file"},
      {{"cat", "--key-file", "k", "a"}, "unknown option '--key-file' for cat"},
      {{"detect", "--password-file", "pw", "a"}, "unknown option '--password-file' for detect"},
      {{"encode", "--key-file", "k", "a"}, "unknown option '--key-file' for encode"},
      {{"encode", "a", "--password-file"}, "--password-file needs a file name"},
      {{"encode", "--password-file=", "a"}, "--password-file needs a file name"},
      {{"idea-encode", "a", "b", "c"}, "idea-encode takes at most an input and an output file"},
      {{"decode", "-v", "a"}, "unknown option '-v' for decode"},
      {{"encode", "--jobs", "0", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "--jobs=1025", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "--jobs", "-2", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "--jobs=4x", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "--jobs=", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "a", "--jobs"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"detect", "--jobs", "2", "a"}, "unknown option '--jobs' for detect"},
      {{"recover"}, "recover needs at least one file"},
      {{"recover", "--from", "c", "a", "b"}, "--from goes with one file only"},
      {{"recover", "a", "--from"}, "--from needs a file name"},
      {{"recover", "--password-file", "pw", "a"}, "unknown option '--password-file' for recover"},
      {{"encode", "--from", "c", "a"}, "unknown option '--from' for encode"},
      {{"recover", "--jobs", "2", "a"}, "unknown option '--jobs' for recover"},
      {{"decode", "-f", "a"}, "unknown option '-f' for decode"},
      {{"decode", "--force", "a"}, "unknown option '--force' for decode"},
      {{"cat", "-rf", "a"}, "unknown option '-f' for cat"},
      {{"detect", "-p", "pw", "a"}, "unknown option '-p' for detect"},
      {{"recover", "-F", "c", "a"}, "unknown option '-F' for recover"},
      {{"encode", "--force=yes", "a"}, "--force takes no value"},
      {{"encode", "a", "-p"}, "--password-file needs a file name"},
      {{"idea-encode", "-k"}, "--key-file needs a file name"},
      {{"encode", "-j", "0", "a"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"encode", "a", "-j"}, "--jobs needs a number of threads from 1 to 1024"},
      {{"verify"}, "verify needs the container FILE"},
      {{"verify", "a", "b"}, "verify takes one container FILE"},
      {{"verify", "-p", "-", "a"},
       "verify reads the stream to check from standard input: the password cannot come from it "
       "too"},
      {{"cat", "-", "a", "-"}, "cat reads standard input (-) once only"},
      {{"cat", "--password-file=-", "-"},
       "cat - reads the container from standard input: the password cannot come from it too"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.message;
    EXPECT_EQ(std::get<UsageError>(parsed).message, c.message);
  }
}

}  // namespace
}  // namespace cli

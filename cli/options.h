// The command line of vexlan-cli.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

enum class CommandKind {
  kHelp,
  kVersion,
  kEncode,
  kDecode,
  kCat,
  kVerify,
  kDetect,
  kIdeaEncode,
  kIdeaDecode,
  kRecover,
};

struct Command {
  CommandKind kind = CommandKind::kHelp;
  std::vector<std::string> files;           // FILE... or IN [OUT]; for cat, "-" is standard input
  std::optional<std::string> secret_file;   // --password-file or --key-file; "-" is stdin
  std::optional<unsigned> jobs;             // --jobs: the threads that compute, in all
  std::optional<std::string> recover_from;  // recover --from: the working copy to put back
  bool force = false;      // encode --force: a container named is encoded once more
  bool recursive = false;  // --recursive: a directory named stands for the files in its tree
};

// The most threads that --jobs takes.
inline constexpr unsigned kMaxJobs = 1024;

// The name by which cat reads a container from standard input.
inline constexpr std::string_view kStandardInput = "-";

struct UsageError {
  std::string message;
};

// Parses the arguments after the program name, as getopt_long does: options anywhere after the
// command, short ones bundled (-rf), values as --option=value or the next argument, "--" ending
// the options.
std::variant<Command, UsageError> ParseCommandLine(std::span<const std::string_view> arguments);

// The text of --help.
std::string_view UsageText();

}  // namespace cli

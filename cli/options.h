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
  kDetect,
  kIdeaEncode,
  kIdeaDecode,
  kRecover,
};

struct Command {
  CommandKind kind = CommandKind::kHelp;
  std::vector<std::string> files;           // FILE... or IN [OUT]
  std::optional<std::string> secret_file;   // --password-file or --key-file; "-" is stdin
  std::optional<unsigned> jobs;             // --jobs: the threads that compute, in all
  std::optional<std::string> recover_from;  // recover --from: the working copy to put back
};

// The most threads that --jobs takes.
inline constexpr unsigned kMaxJobs = 1024;

struct UsageError {
  std::string message;
};

// Parses the arguments after the program name.
std::variant<Command, UsageError> ParseCommandLine(std::span<const std::string_view> arguments);

// The text of --help.
std::string_view UsageText();

}  // namespace cli

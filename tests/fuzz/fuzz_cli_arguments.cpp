// The command line of vexlan-cli: arguments are the input cut at zero bytes. What parses must
// keep to its command's rules and parse the same again when written out plainly, in long
// options. getopt_long keeps its state between calls: each parse must start afresh.
#include <algorithm>
#include <array>

#include "cli/options.h"
#include "fuzz_support.h"

namespace {

using cli::Command;
using cli::CommandKind;

struct Spelling {
  CommandKind kind;
  const char* name;
  // Null for a command that takes no secret; the rules below then fail if its parse yields a
  // secret file.
  const char* secret_option;  // or null
};
constexpr std::array<Spelling, 8> kSpellings = {{
    {CommandKind::kEncode, "encode", "--password-file"},
    {CommandKind::kDecode, "decode", "--password-file"},
    {CommandKind::kCat, "cat", "--password-file"},
    {CommandKind::kVerify, "verify", "--password-file"},
    {CommandKind::kDetect, "detect", nullptr},
    {CommandKind::kIdeaEncode, "idea-encode", "--key-file"},
    {CommandKind::kIdeaDecode, "idea-decode", "--key-file"},
    {CommandKind::kRecover, "recover", nullptr},
}};

bool SameCommand(const Command& a, const Command& b) {
  return a.kind == b.kind && a.files == b.files && a.secret_file == b.secret_file &&
         a.recover_from == b.recover_from && a.jobs == b.jobs && a.force == b.force &&
         a.recursive == b.recursive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start <= input.size() && arguments.size() < 64;) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto parsed = cli::ParseCommandLine(arguments);
  if (const auto* error = std::get_if<cli::UsageError>(&parsed)) {
    FUZZ_CHECK(!error->message.empty());
    return 0;
  }
  const Command& command = std::get<Command>(parsed);
  if (command.kind == CommandKind::kHelp || command.kind == CommandKind::kVersion) {
    FUZZ_CHECK(command.files.empty() && !command.secret_file && !command.recover_from &&
               !command.jobs && !command.force && !command.recursive);
    return 0;
  }
  const auto spelling = std::find_if(kSpellings.begin(), kSpellings.end(),
                                     [&](const Spelling& s) { return s.kind == command.kind; });
  FUZZ_CHECK(spelling != kSpellings.end());
  FUZZ_CHECK(arguments[0] == spelling->name);

  // Each command's rules.
  const bool idea =
      command.kind == CommandKind::kIdeaEncode || command.kind == CommandKind::kIdeaDecode;
  FUZZ_CHECK(idea ? command.files.size() <= 2 : !command.files.empty());
  FUZZ_CHECK(!command.secret_file || (spelling->secret_option && !command.secret_file->empty()));
  FUZZ_CHECK(!command.recover_from ||
             (command.kind == CommandKind::kRecover && !command.recover_from->empty() &&
              command.files.size() == 1));
  FUZZ_CHECK(command.kind != CommandKind::kVerify || command.files.size() == 1);
  FUZZ_CHECK(!command.force || command.kind == CommandKind::kEncode);
  FUZZ_CHECK(!command.jobs || (*command.jobs >= 1 && *command.jobs <= cli::kMaxJobs));
  FUZZ_CHECK(!command.recursive || (command.kind != CommandKind::kVerify &&
                                    command.kind != CommandKind::kRecover && !idea));
  // Standard input carries one thing: a container for cat -, or the password.
  const auto from_input = std::count(command.files.begin(), command.files.end(), "-");
  FUZZ_CHECK(command.kind != CommandKind::kCat ||
             (from_input <= 1 && (from_input == 0 || command.secret_file != "-")));
  FUZZ_CHECK(command.kind != CommandKind::kVerify || command.secret_file != "-");
  for (const std::string& file : command.files)
    FUZZ_CHECK(std::find(arguments.begin() + 1, arguments.end(), file) != arguments.end());

  // Written out plainly, it parses the same.
  std::vector<std::string> plainly = {spelling->name};
  if (command.secret_file) {
    plainly.push_back(spelling->secret_option);
    plainly.push_back(*command.secret_file);
  }
  if (command.recover_from) {
    plainly.push_back("--from");
    plainly.push_back(*command.recover_from);
  }
  if (command.jobs) plainly.push_back("--jobs=" + std::to_string(*command.jobs));
  if (command.force) plainly.push_back("--force");
  if (command.recursive) plainly.push_back("--recursive");
  plainly.push_back("--");
  plainly.insert(plainly.end(), command.files.begin(), command.files.end());
  const std::vector<std::string_view> views(plainly.begin(), plainly.end());
  const auto again = cli::ParseCommandLine(views);
  FUZZ_CHECK(std::holds_alternative<Command>(again));
  FUZZ_CHECK(SameCommand(std::get<Command>(again), command));
  return 0;
}

/*
 * Turns the argument list into a Command that says what to run, or into a UsageError whose message
 * names what was wrong. Parsing is driven by a table: the first argument picks a row, and the row
 * decides which options are accepted and how many names may follow. Options and names may be mixed
 * until "--". Checks that need the whole line, such as the number of names, run after the loop,
 * and no file is opened or looked for here.
 */
#include "cli/options.h"

#include <array>
#include <charconv>

namespace cli {
namespace {

struct CommandName {
  std::string_view name;
  CommandKind kind;
  // Empty for a command without such an option; the parser then skips the option match, except
  // that recover takes --from in its place.
  std::string_view secret_option;  // the option naming the file with the secret
  std::size_t min_files;
  std::size_t max_files;
  bool takes_jobs;  // works on whole files, by threads
};

// The largest size_t, so the test against max_files cannot fail for a command without an upper
// limit.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);
constexpr std::array<CommandName, 7> kCommands = {{
    {"encode", CommandKind::kEncode, "--password-file", 1, kAny, true},
    {"decode", CommandKind::kDecode, "--password-file", 1, kAny, true},
    {"cat", CommandKind::kCat, "--password-file", 1, kAny, true},
    {"detect", CommandKind::kDetect, "", 1, kAny, false},
    {"idea-encode", CommandKind::kIdeaEncode, "--key-file", 0, 2, true},
    {"idea-decode", CommandKind::kIdeaDecode, "--key-file", 0, 2, true},
    {"recover", CommandKind::kRecover, "", 1, kAny, false},
}};
constexpr std::string_view kFromOption = "--from";

constexpr std::string_view kUsage =
    "Usage: vexlan-cli encode [--password-file F] [--jobs N] FILE...\n"
    "       vexlan-cli decode [--password-file F] [--jobs N] FILE...\n"
    "       vexlan-cli cat [--password-file F] [--jobs N] FILE...\n"
    "       vexlan-cli detect FILE...\n"
    "       vexlan-cli idea-encode [--key-file F] [--jobs N] [IN [OUT]]\n"
    "       vexlan-cli idea-decode [--key-file F] [--jobs N] [IN [OUT]]\n"
    "       vexlan-cli recover [--from COPY] FILE...\n"
    "\n"
    "Encrypts or decrypts each FILE in place under a password, as a DES container.\n"
    "cat writes the plain bytes of each container FILE to standard output, in order,\n"
    "and changes nothing on the disk.\n"
    "detect prints \"encrypted\" or \"plain\" for each FILE.\n"
    "idea-encode and idea-decode write an IDEA stream from IN into OUT (by default\n"
    "jokes.tx1 into jokes.tx2, and jokes.tx2 into jokes.tx3) under a key string.\n"
    "recover puts back the original bytes of each FILE from the working copy\n"
    "(FILE.vexlan-XXXXXX) that an interrupted run left beside it, and removes the copy.\n"
    "\n"
    "  --password-file F  take the password from the first line of F (- is standard input);\n"
    "                     otherwise it is asked for on the terminal: 5 to 50 characters\n"
    "  --key-file F       take the key string from the first line of F likewise\n"
    "  --jobs N           work with N threads in all (1 to 1024; by default one for\n"
    "                     each processor): small files several at a time, a large\n"
    "                     file with all of them on its pieces\n"
    "  --from COPY        recover from this working copy, when there are several\n"
    "                     (with one FILE only)\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "  --                 end of options: the arguments after it are names\n"
    "\n"
    "Exit status: 0 when every file was done, 1 when any was not, 2 for a usage error.\n"
    "A file is not done when another run is working on it, or when an interrupted\n"
    "run's working copy waits beside it. recover: 0 when every FILE was put back, 1\n"
    "when any was not (no working copy, several and no --from, a run working on it).\n"
    "cat: 1 also for a file that is not a container, and for a damaged one (the bytes\n"
    "found are written); a reader that stops reading (| head) ends it with 0.\n";

// The value of --jobs: a whole number from 1 to kMaxJobs.
std::optional<unsigned> ParseJobs(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // from_chars takes no plus sign or space and stops at the first character that is not a digit,
  // so the end must be checked too: "8x" gives 8 but leaves the x, and is refused. Empty text and
  // a number too large for unsigned come back as errors; 0 and 1025 fail the range.
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMaxJobs)
    return std::nullopt;
  return jobs;
}

}  // namespace

std::string_view UsageText() {
  return kUsage;
}

std::variant<Command, UsageError> ParseCommandLine(std::span<const std::string_view> arguments) {
  Command command;
  if (arguments.empty()) return UsageError{"no command given"};
  const std::string_view first = arguments[0];
  // A new Command already has the kind kHelp, so it goes back as it is; whatever follows is not
  // looked at.
  if (first == "--help" || first == "-h") return command;
  if (first == "--version") {
    command.kind = CommandKind::kVersion;
    return command;
  }
  const CommandName* entry = nullptr;
  for (const CommandName& candidate : kCommands)
    if (candidate.name == first) entry = &candidate;
  if (entry == nullptr) return UsageError{"unknown command '" + std::string(first) + "'"};
  command.kind = entry->kind;

  bool options_ended = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" counts as a name, and so does an empty argument. After "--" even "--jobs" lands
    // here.
    if (options_ended || argument == "-" || !argument.starts_with("-")) {
      command.files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // A fresh Command drops the kind and the names gathered so far. Arguments are taken from left
    // to right, so an unknown option before --help still gives an error.
    if (argument == "--help" || argument == "-h") return Command{};
    const std::string_view option =
        entry->kind == CommandKind::kRecover ? kFromOption : entry->secret_option;
    std::optional<std::string>& value =
        entry->kind == CommandKind::kRecover ? command.recover_from : command.secret_file;
    if (!option.empty() && argument == option) {
      if (i + 1 == arguments.size()) return UsageError{std::string(option) + " needs a file name"};
      // The next argument is taken whatever it looks like: in "--password-file --jobs" the file
      // name is "--jobs". The increment keeps the loop from reading it a second time.
      value = std::string(arguments[++i]);
      continue;
    }
    // The "=" is part of the match, so a longer word that merely begins like the option stays
    // unknown. A repeated option overwrites the earlier value.
    if (!option.empty() && argument.starts_with(std::string(option) + "=")) {
      value = std::string(argument.substr(option.size() + 1));
      continue;
    }
    if (entry->takes_jobs && (argument == "--jobs" || argument.starts_with("--jobs="))) {
      // Stays empty when --jobs is the last argument; ParseJobs refuses empty text, so that case
      // needs no check of its own.
      std::string_view jobs_text;
      if (argument != "--jobs")
        jobs_text = argument.substr(7);
      else if (i + 1 < arguments.size())
        jobs_text = arguments[++i];
      command.jobs = ParseJobs(jobs_text);
      if (!command.jobs)
        return UsageError{"--jobs needs a number of threads from 1 to " + std::to_string(kMaxJobs)};
      continue;
    }
    return UsageError{"unknown option '" + std::string(argument) + "' for " +
                      std::string(entry->name)};
  }
  // Reached by "--key-file=" or an empty argument after the option. secret_file is set only for a
  // command with a secret_option, so the message has a name to show.
  if (command.secret_file && command.secret_file->empty())
    return UsageError{std::string(entry->secret_option) + " needs a file name"};
  if (command.recover_from && command.recover_from->empty())
    return UsageError{std::string(kFromOption) + " needs a file name"};
  if (command.recover_from && command.files.size() > 1)
    return UsageError{std::string(kFromOption) + " goes with one file only"};
  if (command.files.size() < entry->min_files)
    return UsageError{std::string(entry->name) + " needs at least one file"};
  // Only the two idea commands have a limit, 2, hence the wording.
  if (command.files.size() > entry->max_files)
    return UsageError{std::string(entry->name) + " takes at most an input and an output file"};
  return command;
}

}  // namespace cli

#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace cli {
namespace {

// The options, each known by its short letter; --from has none of its own on the command line.
constexpr char kFromOption = 'F';

struct CommandName {
  std::string_view name;
  CommandKind kind;
  std::string_view takes;  // the letters of the options it takes
  std::size_t min_files;
  std::size_t max_files;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);
constexpr std::array<CommandName, 8> kCommands = {{
    {"encode", CommandKind::kEncode, "pjfr", 1, kAny},
    {"decode", CommandKind::kDecode, "pjr", 1, kAny},
    {"cat", CommandKind::kCat, "pjr", 1, kAny},
    {"verify", CommandKind::kVerify, "pj", 1, 1},
    {"detect", CommandKind::kDetect, "r", 1, kAny},
    {"idea-encode", CommandKind::kIdeaEncode, "kj", 0, 2},
    {"idea-decode", CommandKind::kIdeaDecode, "kj", 0, 2},
    {"recover", CommandKind::kRecover, "F", 1, kAny},
}};

// Every option, as getopt_long takes it; a command takes those whose letter it names, and
// --help and --version.
constexpr std::array<option, 8> kOptions = {{
    {"password-file", required_argument, nullptr, 'p'},
    {"key-file", required_argument, nullptr, 'k'},
    {"jobs", required_argument, nullptr, 'j'},
    {"force", no_argument, nullptr, 'f'},
    {"recursive", no_argument, nullptr, 'r'},
    {"from", required_argument, nullptr, kFromOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
}};

constexpr std::string_view kUsage =
    "Usage: vexlan-cli encode [-p F] [-j N] [-f] [-r] FILE...\n"
    "       vexlan-cli decode [-p F] [-j N] [-r] FILE...\n"
    "       vexlan-cli cat [-p F] [-j N] [-r] FILE...\n"
    "       vexlan-cli verify [-p F] [-j N] FILE\n"
    "       vexlan-cli detect [-r] FILE...\n"
    "       vexlan-cli idea-encode [-k F] [-j N] [IN [OUT]]\n"
    "       vexlan-cli idea-decode [-k F] [-j N] [IN [OUT]]\n"
    "       vexlan-cli recover [--from COPY] FILE...\n"
    "\n"
    "Encrypts or decrypts each FILE in place under a password, as a DES container.\n"
    "cat writes the plain bytes of each container FILE to standard output, in order,\n"
    "and changes nothing on the disk; - reads a container from standard input.\n"
    "verify reads standard input and succeeds only when it holds exactly the plain\n"
    "bytes of the container FILE: the check before a container is removed.\n"
    "detect prints \"encrypted\" or \"plain\" for each FILE.\n"
    "idea-encode and idea-decode write an IDEA stream from IN into OUT (by default\n"
    "jokes.tx1 into jokes.tx2, and jokes.tx2 into jokes.tx3) under a key string.\n"
    "recover puts back the original bytes of each FILE from the working copy\n"
    "(FILE.vexlan-XXXXXX) that an interrupted run left beside it, and removes the copy.\n"
    "\n"
    "  -p, --password-file F  take the password from the first line of F (- is\n"
    "                         standard input); otherwise it is asked for on the\n"
    "                         terminal: 5 to 50 characters\n"
    "  -k, --key-file F       take the key string from the first line of F likewise\n"
    "  -j, --jobs N           work with N threads in all (1 to 1024; by default one for\n"
    "                         each processor): small files several at a time, a large\n"
    "                         file with all of them on its pieces\n"
    "  -f, --force            encode a FILE that is a container already once more,\n"
    "                         into a second container\n"
    "  -r, --recursive        a directory FILE stands for the files in its tree (links\n"
    "                         not followed, other file systems not entered); there,\n"
    "                         files already as the command leaves them are skipped\n"
    "      --from COPY        recover from this working copy, when there are several\n"
    "                         (with one FILE only)\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "  --                     end of options: the arguments after it are names\n"
    "\n"
    "Exit status: 0 when every file was done, 1 when any was not, 2 for a usage error.\n"
    "A file is not done when another run is working on it, or when an interrupted\n"
    "run's working copy waits beside it. recover: 0 when every FILE was put back, 1\n"
    "when any was not (no working copy, several and no --from, a run working on it).\n"
    "cat: 1 also for a file that is not a container, and for a damaged one (the bytes\n"
    "found are written); a reader that stops reading (| head) ends it with 0.\n"
    "verify: 1 for a wrong password, a damaged container, or a stream that differs.\n";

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

const option& OptionOf(int letter) {
  return *std::find_if(kOptions.begin(), kOptions.end(),
                       [&](const option& o) { return o.val == letter; });
}

// What an option that needs a value says when it has none.
std::string NeedsAValue(int letter) {
  if (letter == 'j')
    return "--jobs needs a number of threads from 1 to " + std::to_string(kMaxJobs);
  return "--" + std::string(OptionOf(letter).name) + " needs a file name";
}

// The arguments as getopt_long takes them: zero-terminated copies, the command as argv[0].
class Arguments {
 public:
  explicit Arguments(std::span<const std::string_view> arguments)
      : texts_(arguments.begin(), arguments.end()) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace

std::string_view UsageText() {
  return kUsage;
}

std::variant<Command, UsageError> ParseCommandLine(std::span<const std::string_view> arguments) {
  Command command;
  if (arguments.empty()) return UsageError{"no command given"};
  const std::string_view first = arguments[0];
  if (first == "--help" || first == "-h") return command;
  if (first == "--version" || first == "-V") {
    command.kind = CommandKind::kVersion;
    return command;
  }
  const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const CommandName& c) { return c.name == first; });
  if (entry == kCommands.end()) return UsageError{"unknown command '" + std::string(first) + "'"};
  command.kind = entry->kind;
  const std::string command_name(entry->name);

  // "-" first: the names come back in their places, whatever POSIXLY_CORRECT says; ":" next:
  // a missing value is told apart from an unknown option.
  std::string short_options = "-:hV";
  std::vector<option> long_options;
  for (const option& o : kOptions) {
    const bool taken = o.val == 'h' || o.val == 'V' ||
                       entry->takes.find(static_cast<char>(o.val)) != std::string_view::npos;
    if (!taken) continue;
    long_options.push_back(o);
    if (o.val != kFromOption && o.val != 'h' && o.val != 'V') {
      short_options += static_cast<char>(o.val);
      if (o.has_arg == required_argument) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  Arguments parsed(arguments);
  ::optind = 0;  // getopt starts afresh
  ::opterr = 0;  // its messages are this program's own
  bool help = false, version = false;
  for (;;) {
    const int letter = ::getopt_long(parsed.count(), parsed.argv(), short_options.c_str(),
                                     long_options.data(), nullptr);
    if (letter == -1) break;
    switch (letter) {
      case 1:  // a name
        command.files.emplace_back(::optarg);
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'p':
      case 'k':
        command.secret_file = ::optarg;
        break;
      case kFromOption:
        command.recover_from = ::optarg;
        break;
      case 'j':
        command.jobs = ParseJobs(::optarg);
        if (!command.jobs) return UsageError{NeedsAValue('j')};
        break;
      case 'f':
        command.force = true;
        break;
      case 'r':
        command.recursive = true;
        break;
      case ':':
        return UsageError{NeedsAValue(::optopt)};
      default: {
        // An option this command takes, given a value: a long one that takes none.
        const bool given_a_value =
            std::any_of(long_options.begin(), long_options.end(), [](const option& o) {
              return o.name != nullptr && o.val == ::optopt && o.has_arg == no_argument;
            });
        if (::optopt != 0 && given_a_value)
          return UsageError{"--" + std::string(OptionOf(::optopt).name) + " takes no value"};
        std::string given = ::optopt != 0 ? std::string("-") + static_cast<char>(::optopt)
                                          : std::string(parsed.argv()[::optind - 1]);
        given = given.substr(0, given.find('='));
        return UsageError{"unknown option '" + given + "' for " + command_name};
      }
    }
  }
  if (help) return Command{};
  if (version) {
    Command shown;
    shown.kind = CommandKind::kVersion;
    return shown;
  }
  for (int i = ::optind; i < parsed.count(); ++i) command.files.emplace_back(parsed.argv()[i]);

  if (command.secret_file && command.secret_file->empty())
    return UsageError{NeedsAValue(entry->takes.find('k') != std::string_view::npos ? 'k' : 'p')};
  if (command.recover_from && command.recover_from->empty())
    return UsageError{NeedsAValue(kFromOption)};
  if (command.recover_from && command.files.size() > 1)
    return UsageError{"--from goes with one file only"};
  if (command.files.size() < entry->min_files)
    return UsageError{command_name + (entry->max_files == 1 ? " needs the container FILE"
                                                            : " needs at least one file")};
  if (command.files.size() > entry->max_files)
    return UsageError{command_name + (entry->max_files == 1
                                          ? " takes one container FILE"
                                          : " takes at most an input and an output file")};
  if (command.kind == CommandKind::kCat) {
    const auto from_input = std::count(command.files.begin(), command.files.end(), kStandardInput);
    if (from_input > 1) return UsageError{"cat reads standard input (-) once only"};
    if (from_input == 1 && command.secret_file == kStandardInput)
      return UsageError{
          "cat - reads the container from standard input: the password cannot come from it too"};
  }
  if (command.kind == CommandKind::kVerify && command.secret_file == kStandardInput)
    return UsageError{
        "verify reads the stream to check from standard input: the password cannot come from it "
        "too"};
  return command;
}

}  // namespace cli

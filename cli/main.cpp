// vexlan-cli: encrypts or decrypts files in place from a terminal or a script, by the same
// engine that the window's workers run.
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cat.h"
#include "cli/options.h"
#include "cli/run_report.h"
#include "cli/secret_input.h"
#include "cli/signals.h"
#include "cli/trees.h"
#include "filecrypt/des_container.h"
#include "filecrypt/idea_run.h"
#include "filecrypt/many_files.h"
#include "filecrypt/recovery.h"
#include "filecrypt/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/password_rules.h"
#include "platform/run_services.h"
#include "vexlan_version.h"

namespace cli {
namespace {

constexpr char kProgram[] = "vexlan-cli";

// kUsage is kept for a command line that could not be parsed; kFailure covers a run in which
// something went wrong, even if other files succeeded.
enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2 };

void Complain(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Says why a secret could not be had; without a terminal, how to give it instead.
void ComplainOfSecret(const platform::Failure& failure, const char* what, const char* option) {
  if (failure.error == kNoTerminal)
    Complain(std::string("no terminal to ask for the ") + what + " on: give it with " + option +
             " F");
  else
    Complain(platform::Describe(failure));
}

// The password of a DES run, in code page 850, checked as the window checks it.
bool GetPassword(const Command& command, Secret& password) {
  Secret first, second;
  if (command.secret_file) {
    if (platform::Status read = ReadSecretFile(*command.secret_file, first); !read) {
      Complain(platform::Describe(read.failure()));
      return false;
    }
    second.Assign(first.view());
  } else {
    platform::Status read = AskOnTerminal("Password: ", first);
    if (read && command.kind == CommandKind::kEncode)
      read = AskOnTerminal("Password again: ", second);
    else if (read)
      second.Assign(first.view());
    if (!read) {
      ComplainOfSecret(read.failure(), "password", "--password-file");
      return false;
    }
  }
  Secret converted_second;
  for (auto [typed, converted] :
       {std::pair{&first, &password}, std::pair{&second, &converted_second}}) {
    if (platform::Status status =
            platform::ToCodePage850(typed->view(), platform::LocaleEncoding(), *converted);
        !status) {
      Complain(platform::Describe(status.failure()));
      return false;
    }
  }
  if (const auto refusal = platform::PasswordRefusal(password.view(), converted_second.view())) {
    Complain(std::string(*refusal));
    return false;
  }
  return true;
}

// Many files in flight hold several descriptors each: the soft limit of open files (1,024 on
// many systems) goes up to the hard one, which this program may do; it never uses select().
void AllowAllOpenFiles() {
  rlimit open_files{};
  // A failed query, or a soft limit already at the hard one, leaves nothing to raise.
  if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur >= open_files.rlim_max)
    return;
  open_files.rlim_cur = open_files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &open_files);  // the soft limit stays when it cannot
}

// The names of the command, its trees walked; false when a directory could not be read (told).
bool WalkTrees(const Command& command, Names& names) {
  names = NamesOf(command);
  for (const platform::Failure& failure : names.trees.failures)
    Complain(platform::Describe(failure));
  return names.trees.failures.empty();
}

// What the commands pass by in a tree as done already: containers for encode, and files that
// are not containers for decode and cat.
constexpr DoneAlready kContainers{0, "container already", "containers already"};
constexpr DoneAlready kNoContainers{0, "file that is not a container",
                                    "files that are not containers"};

void TellPassedBy(const Names& names, DoneAlready done_already, std::size_t count) {
  done_already.count = count;
  if (std::optional<std::string> text = PassedByText(names.trees, done_already)) Complain(*text);
}

int RunDes(const platform::RunServices& services, const Command& command,
           platform::Console& console) {
  const bool encoding = command.kind == CommandKind::kEncode;
  const DoneAlready& done_already = encoding ? kContainers : kNoContainers;
  Names names;
  const bool walked = WalkTrees(command, names);
  if (names.files.empty()) {
    TellPassedBy(names, done_already, 0);
    return walked ? kSuccess : kFailure;
  }
  Secret password;
  if (!GetPassword(command, password)) return kFailure;
  RunReport report(console, names.files);
  filecrypt::DesFilesRequest request;
  request.files = names.files;
  request.direction =
      encoding ? filecrypt::DesDirection::kEncode : filecrypt::DesDirection::kDecode;
  request.password = password.view();
  request.window_for = [&report](std::size_t index) { return report.WindowFor(index); };
  request.ended = [&report](std::size_t index, const filecrypt::RunOutcome& outcome) {
    report.Ended(index, outcome);
  };
  // A tree's files already as the command leaves them are passed by, even with --force: it
  // is for the containers named.
  request.already_done = [&names, &command](std::size_t index) {
    if (names.in_tree[index]) return filecrypt::AlreadyDone::kSkip;
    return command.force ? filecrypt::AlreadyDone::kEncodeAgain : filecrypt::AlreadyDone::kRefuse;
  };
  request.stop = &StopRequested();
  request.threads = command.jobs.value_or(0);
  if (names.files.size() > 1) AllowAllOpenFiles();
  SetDesRunInProgress(true);
  // A signal that came before the runs could stop them would have ended the program.
  if (ReceivedSignal() == 0) filecrypt::RunDesOnFiles(services, request);
  SetDesRunInProgress(false);
  const int signal_number = ReceivedSignal();
  report.Finish(signal_number != 0);
  if (signal_number != 0) EndBySignal(signal_number);
  TellPassedBy(names, done_already, report.DoneAlready());
  return walked && report.AllDone() ? kSuccess : kFailure;
}

int RunDetect(const Command& command) {
  Names names;
  int status = WalkTrees(command, names) ? kSuccess : kFailure;
  // A file's verdict alone only where it is the one file named.
  const bool with_names = names.files.size() > 1 || command.recursive;
  for (const std::string& file : names.files) {
    platform::Result<bool> encrypted = filecrypt::IsDesContainerFile(file);
    if (!encrypted) {
      Complain(platform::Describe(encrypted.failure()));
      status = kFailure;
      continue;
    }
    const char* verdict = *encrypted ? "encrypted" : "plain";
    if (with_names)
      std::printf("%s: %s\n", file.c_str(), verdict);
    else
      std::printf("%s\n", verdict);
  }
  TellPassedBy(names, {}, 0);
  return std::fflush(stdout) == 0 ? status : kFailure;
}

int RunCatCommand(const platform::RunServices& services, const Command& command) {
  Names names;
  const bool walked = WalkTrees(command, names);
  std::size_t passed_by = 0;
  const int status = RunCat(
      services, names.files, names.in_tree, command.jobs.value_or(0),
      [&command](Secret& password) { return GetPassword(command, password); }, passed_by);
  TellPassedBy(names, kNoContainers, passed_by);
  return walked ? status : kFailure;
}

int RunIdea(const platform::RunServices& services, const Command& command,
            platform::Console& console) {
  const bool encode = command.kind == CommandKind::kIdeaEncode;
  const std::string in = command.files.size() > 0 ? command.files[0]
                         : encode                 ? "jokes.tx1"
                                                  : "jokes.tx2";
  const std::string out = command.files.size() > 1 ? command.files[1]
                          : encode                 ? "jokes.tx2"
                                                   : "jokes.tx3";
  // Refused before the key is asked for; the run would refuse it too.
  if (std::optional<std::string> refusal = filecrypt::IdeaRefusal(in, out)) {
    Complain(*refusal);
    return kFailure;
  }
  filecrypt::IdeaRequest request;
  request.input = in;
  request.output = out;
  request.direction =
      encode ? filecrypt::IdeaDirection::kEncode : filecrypt::IdeaDirection::kDecode;
  request.window = &console;
  request.threads = command.jobs.value_or(0);
  platform::Status read = command.secret_file
                              ? ReadSecretFile(*command.secret_file, request.key_string)
                              : AskOnTerminal("Key string: ", request.key_string);
  if (!read) {
    ComplainOfSecret(read.failure(), "key string", "--key-file");
    return kFailure;
  }
  console.SetLabel(in);
  const filecrypt::IdeaOutcome outcome = filecrypt::RunIdea(services, request);
  console.EndStatusLine();
  return outcome.succeeded ? kSuccess : kFailure;
}

// Puts file back from the one working copy that no run holds, or from the one chosen.
bool RecoverOne(const platform::RunServices& services, const std::string& file,
                const std::optional<std::string>& chosen) {
  std::string copy;
  if (chosen) {
    copy = *chosen;
  } else {
    platform::Result<filecrypt::RecoveryChoice> choice = filecrypt::ChooseRecovery(file);
    if (!choice) {
      Complain(platform::Describe(choice.failure()));
      return false;
    }
    switch (choice->kind) {
      case filecrypt::RecoveryChoice::Kind::kNothing:
        Complain(file + (choice->busy ? ": " + filecrypt::BusyText(file) + "; nothing was put back"
                                      : ": no working copy beside it; nothing to put back"));
        return false;
      case filecrypt::RecoveryChoice::Kind::kSeveral:
        Complain(file + ": " + std::to_string(choice->copies.size()) +
                 " working copies beside it; nothing was put back. Choose one with --from COPY:");
        for (const std::string& path : choice->copies) std::fprintf(stderr, "  %s\n", path.c_str());
        return false;
      case filecrypt::RecoveryChoice::Kind::kOne:
        copy = choice->copies.front();
        break;
    }
  }
  platform::Result<filecrypt::Recovered> recovered = filecrypt::RecoverFile(services, file, copy);
  if (!recovered) {
    Complain(file + ": " + platform::Describe(recovered.failure()));
    return false;
  }
  if (*recovered == filecrypt::Recovered::kPutBack)
    std::printf("%s: put back from %s\n", file.c_str(), copy.c_str());
  else
    std::printf("%s: was whole (it begins with all of %s); removed the copy\n", file.c_str(),
                copy.c_str());
  return true;
}

int RunRecover(const platform::RunServices& services, const Command& command) {
  int status = kSuccess;
  for (const std::string& file : command.files)
    if (!RecoverOne(services, file, command.recover_from)) status = kFailure;
  return std::fflush(stdout) == 0 ? status : kFailure;
}

int Main(int argc, char** argv) {
  ::setlocale(LC_ALL, "");
  // A reader of the messages or of the output that goes away (| head) must never end a run
  // midway: a write to it fails with EPIPE instead, and the run goes on.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = ParseCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    Complain(error->message);
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return kUsage;
  }
  const Command& command = std::get<Command>(parsed);
  // What every run of this process is handed, and what they share.
  platform::SystemServices system;
  const platform::RunServices services = system.ForRuns();
  switch (command.kind) {
    case CommandKind::kHelp:
      std::fputs(UsageText().data(), stdout);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    case CommandKind::kVersion:
      std::printf("%s (Vexlan %s)\n", kProgram, VEXLAN_VERSION);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    case CommandKind::kDetect:
      return RunDetect(command);
    case CommandKind::kRecover:
      return RunRecover(services, command);
    default:
      break;
  }
  InstallSignalHandling();
  // A stop signal during a run undoes what the runs named for it; the services outlive this.
  struct CleanupsAtStop {
    explicit CleanupsAtStop(platform::StopCleanups& cleanups) { SetStopCleanups(&cleanups); }
    ~CleanupsAtStop() { SetStopCleanups(nullptr); }
  } const cleanups_at_stop(system.stop_cleanups);
  if (command.kind == CommandKind::kCat) return RunCatCommand(services, command);
  if (command.kind == CommandKind::kVerify)
    return RunVerify(services, command.files[0], command.jobs.value_or(0),
                     [&command](Secret& password) { return GetPassword(command, password); });
  platform::Console console(stderr, kProgram, ::isatty(STDERR_FILENO) != 0);
  return command.kind == CommandKind::kEncode || command.kind == CommandKind::kDecode
             ? RunDes(services, command, console)
             : RunIdea(services, command, console);
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
  return cli::Main(argc, argv);
}

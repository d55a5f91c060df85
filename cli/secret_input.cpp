#include "cli/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/signals.h"
#include "platform/files.h"

namespace cli {
namespace {

// Reads up to the first line feed; a carriage return before it is dropped too.
platform::Status ReadLine(int fd, Secret& secret, const std::string& source) {
  secret.Clear();
  for (;;) {
    char c;
    const ssize_t count = ::read(fd, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return platform::FailureFromErrno("cannot read " + source);
    if (count == 0 || c == '\n') break;
    if (!secret.Append(c)) {
      secret.Clear();
      return platform::Failure{0, "the line in " + source + " is too long"};
    }
  }
  if (secret.view().ends_with('\r')) secret.Truncate(secret.size() - 1);
  return platform::Ok();
}

}  // namespace

platform::Status ReadSecretFile(const std::string& path, Secret& secret) {
  if (path == "-") return ReadLine(STDIN_FILENO, secret, "standard input");
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return platform::FailureFromErrno("cannot open " + path);
  return ReadLine(fd.get(), secret, path);
}

platform::Status AskOnTerminal(std::string_view prompt, Secret& secret) {
  platform::FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios saved;
  if (!terminal.valid() || ::tcgetattr(terminal.get(), &saved) != 0)
    return platform::Failure{kNoTerminal, "no terminal to ask on"};
  termios silent = saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ECHONL;
  SetTerminalToRestore(terminal.get(), saved);
  // The prompt only once echo is off: TCSAFLUSH discards what was typed before it, and what is
  // typed in answer to the prompt must not be lost that way.
  ::tcsetattr(terminal.get(), TCSAFLUSH, &silent);
  // A prompt that cannot be shown changes nothing: the line is read all the same.
  [[maybe_unused]] const ssize_t shown = ::write(terminal.get(), prompt.data(), prompt.size());
  platform::Status status = ReadLine(terminal.get(), secret, "the terminal");
  ::tcsetattr(terminal.get(), TCSAFLUSH, &saved);
  ForgetTerminalToRestore();
  return status;
}

}  // namespace cli

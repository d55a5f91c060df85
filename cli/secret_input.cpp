#include "cli/secret_input.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/signals.h"
#include "platform/files.h"
#include "platform/secret_memory.h"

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

// The locale's encoding; a plain C locale is taken as UTF-8, which Linux terminals send.
const char* InputEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
  return codeset;
}

}  // namespace

platform::Status ReadSecretFile(const std::string& path, Secret& secret) {
  if (path == "-") return ReadLine(STDIN_FILENO, secret, "standard input");
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return platform::FailureFromErrno("cannot open " + path);
  return ReadLine(fd.get(), secret, path);
}

platform::Status AskOnTerminal(std::string_view prompt, Secret& secret) {
  termios saved;
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved) != 0)
    return platform::Failure{0, "no terminal to ask on: give the secret in a file instead"};
  termios silent = saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ECHONL;
  SetTerminalToRestore(&saved);
  // The prompt only once echo is off: TCSAFLUSH discards what was typed before it, and what is
  // typed in answer to the prompt must not be lost that way.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  ::write(STDERR_FILENO, prompt.data(), prompt.size());
  platform::Status status = ReadLine(STDIN_FILENO, secret, "the terminal");
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  SetTerminalToRestore(nullptr);
  return status;
}

platform::Status ToCodePage850(std::string_view text, Secret& converted) {
  converted.Clear();
  iconv_t conversion = ::iconv_open("CP850", InputEncoding());
  if (conversion == reinterpret_cast<iconv_t>(-1))
    return platform::FailureFromErrno("cannot convert the password into code page 850");
  Secret input(text);
  Secret output;
  char buffer[256];
  platform::ProtectSecretMemory(buffer, sizeof buffer);
  char* in = const_cast<char*>(input.c_str());
  std::size_t in_left = input.size();
  char* out = buffer;
  std::size_t out_left = sizeof buffer - 1;
  const std::size_t result = ::iconv(conversion, &in, &in_left, &out, &out_left);
  const int error = errno;
  ::iconv_close(conversion);
  output.Assign(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
  explicit_bzero(buffer, sizeof buffer);
  platform::ReleaseSecretMemory(buffer, sizeof buffer);
  if (result == static_cast<std::size_t>(-1)) {
    if (error == E2BIG) return platform::Failure{0, "the password is too long"};
    return platform::Failure{
        0,
        "the password holds a character that code page 850 does not have, or that is not "
        "valid in this locale's encoding (" +
            std::string(InputEncoding()) + ")"};
  }
  converted.Assign(output.view());
  return platform::Ok();
}

}  // namespace cli

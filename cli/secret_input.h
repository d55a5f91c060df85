// Passwords and key strings: from a file's first line or typed on the terminal without echo.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/codepage850.h"
#include "platform/result.h"

namespace cli {

using Secret = platform::PasswordBuffer;

// The first line of the file at path ("-" is standard input), without its line ending.
platform::Status ReadSecretFile(const std::string& path, Secret& secret);

// Asks for a line on the controlling terminal (/dev/tty), without echo, as gpg, age and ssh do:
// standard input stays free for data. Fails with kNoTerminal as the error where the process
// has no controlling terminal.
platform::Status AskOnTerminal(std::string_view prompt, Secret& secret);

// The error of AskOnTerminal without a controlling terminal.
inline constexpr int kNoTerminal = ENXIO;

}  // namespace cli

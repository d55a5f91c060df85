// Passwords and key strings: from a file's first line or typed on the terminal without echo.
#pragma once

#include <string>
#include <string_view>

#include "platform/codepage850.h"
#include "platform/result.h"

namespace cli {

using Secret = platform::PasswordBuffer;

// The first line of the file at path ("-" is standard input), without its line ending.
platform::Status ReadSecretFile(const std::string& path, Secret& secret);

// Asks for a line on the terminal of standard input, without echo.
platform::Status AskOnTerminal(std::string_view prompt, Secret& secret);

}  // namespace cli

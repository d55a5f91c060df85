// Passwords and key strings: from a file's first line or typed on the terminal without echo,
// and the password's conversion into code page 850.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/secret.h"

namespace cli {

using Secret = platform::SecretBuffer<256>;

// The first line of the file at path ("-" is standard input), without its line ending.
platform::Status ReadSecretFile(const std::string& path, Secret& secret);

// Asks for a line on the terminal of standard input, without echo.
platform::Status AskOnTerminal(std::string_view prompt, Secret& secret);

// Converts text from the locale's encoding into code page 850, one byte per character, as the
// original program's users typed it. A character that code page 850 lacks is refused.
platform::Status ToCodePage850(std::string_view text, Secret& converted);

}  // namespace cli

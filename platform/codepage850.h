// Passwords in code page 850, one byte per character: the bytes that the keys of existing
// containers were made of, whatever the encoding of the terminal or the window. Both the window
// and the command-line tool convert through here.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "platform/secret.h"

namespace platform {

using PasswordBuffer = SecretBuffer<256>;

// The encoding of this process's locale; a plain C locale counts as UTF-8, which Linux
// terminals send.
const char* LocaleEncoding();

// Converts text from encoding into code page 850. A character that code page 850 lacks, or
// bytes that are not valid in encoding, are refused and leave converted empty.
Status ToCodePage850(std::string_view text, const char* encoding, PasswordBuffer& converted);

}  // namespace platform

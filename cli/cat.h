// vexlan-cli cat: the plain bytes of containers to standard output, in order, with nothing
// written to the disk and the containers left as they are.
#pragma once

#include <functional>

#include "cli/options.h"
#include "cli/secret_input.h"

namespace cli {

// Gets the password as decode gets it (asked for, read and checked); false, the cause already
// told, when there is none to use.
using PasswordSource = std::function<bool(Secret& password)>;

// Writes out the plain bytes of each FILE of command; the exit status. Every FILE is checked
// to be a container before the password is asked for, and none is asked for when none is.
int RunCat(const Command& command, const PasswordSource& get_password);

}  // namespace cli

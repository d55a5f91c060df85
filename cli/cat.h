// vexlan-cli cat and verify: the plain bytes of containers to standard output, in order, or
// compared with standard input, with nothing written to the disk and the containers left as
// they are. The engine decides (filecrypt/container_read.h); this routes and tells.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "cli/secret_input.h"
#include "platform/run_services.h"

namespace cli {

// Gets the password as decode gets it (asked for, read and checked); false, the cause already
// told, when there is none to use.
using PasswordSource = std::function<bool(Secret& password)>;

// Writes out the plain bytes of each of files ("-" is standard input); the exit status. Each is
// checked to be a container before the password is asked for, and none is asked for when none
// is; one found in a tree (in_tree) that is not is passed by without a word and counted in
// passed_by.
int RunCat(const platform::RunServices& services, std::span<const std::string> files,
           const std::vector<bool>& in_tree, unsigned threads, const PasswordSource& get_password,
           std::size_t& passed_by);

// Checks that standard input holds exactly the plain bytes of the container file; the exit
// status, 0 only when it does, and otherwise one line that says what differs.
int RunVerify(const platform::RunServices& services, const std::string& file, unsigned threads,
              const PasswordSource& get_password);

}  // namespace cli

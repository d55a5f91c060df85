// Writes made to fail, for tests: every write of the file services asks here first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace platform {

// True (with errno set) when this write, into fd, is to fail.
bool WriteIsToFail(int fd);

// Makes the write with the given number (counted from 1 from now on, over every write the file
// services make) fail with error; 0 turns it off. For tests.
void InjectWriteFailure(std::uint64_t nth_write, int error);

// The same for the writes into the file at path alone (its symbolic links followed), whatever
// other files are written meanwhile: for tests of runs on several files at once.
Status InjectWriteFailureInto(const std::string& path, std::uint64_t nth_write, int error);

}  // namespace platform

// Path names made absolute by their spelling alone, without asking the file system.
#pragma once

#include <stdlib.h>

#include <string>

namespace platform {

// Frees what the C library allocated (getcwd, realpath).
struct Free {
  void operator()(char* text) const { ::free(text); }
};

// path made absolute against the working directory, without "." names and doubled slashes;
// empty when only a resolution of the whole path makes sense of it (a ".." name, which may
// lead out of a symbolic link) or the working directory is gone.
std::string AbsolutePath(const std::string& path);

}  // namespace platform

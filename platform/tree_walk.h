// The files of directory trees, for a command that works on whole trees (vexlan-cli -r): the
// regular files in a stable order, found without following symbolic links and without leaving
// the file system of each tree, and a count of what was passed by.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct TreeFiles {
  std::vector<std::string> files;      // the regular files, each tree's in the order of WalkTree
  std::size_t symbolic_links = 0;      // found in a tree: not followed
  std::size_t other_kinds = 0;         // FIFOs, devices and sockets found in a tree
  std::size_t other_file_systems = 0;  // directories in a tree on another file system
  std::vector<Failure> failures;       // directories that could not be read
};

// Adds what path names to found: where it is a directory (a symbolic link named here is
// followed), every regular file in it and in the directories below it, each directory's names
// in byte order with a directory's files where its name sorts; anything else, path itself, for
// the command to take or refuse as it takes a name given alone.
void WalkTree(const std::string& path, TreeFiles& found);

}  // namespace platform

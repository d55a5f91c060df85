// The names a command works on: those given, and with -r a directory's tree in its place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "platform/tree_walk.h"

namespace cli {

struct Names {
  std::vector<std::string> files;
  std::vector<bool> in_tree;  // by file: found in a directory tree, not named itself
  platform::TreeFiles trees;  // what the walks passed by, and the directories they could not read
};

// The files of the command: its names, each directory's files in its place with -r.
Names NamesOf(const Command& command);

// What a command passes by in the trees, besides what the walks did: the files already as it
// leaves them ("container already", "containers already").
struct DoneAlready {
  std::size_t count = 0;
  std::string_view one, many;
};

// One line about what the trees' walks and the command passed by; nothing when nothing was.
std::optional<std::string> PassedByText(const platform::TreeFiles& trees,
                                        const DoneAlready& done_already);

}  // namespace cli

#include "cli/trees.h"

namespace cli {
namespace {

// "1 symbolic link", "2 symbolic links": a count and what it counts.
std::string Count(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

Names NamesOf(const Command& command) {
  Names names;
  for (const std::string& name : command.files) {
    if (!command.recursive) {
      names.files.push_back(name);
      names.in_tree.push_back(false);
      continue;
    }
    const std::size_t before = names.trees.files.size();
    platform::WalkTree(name, names.trees);
    for (std::size_t i = before; i < names.trees.files.size(); ++i) {
      // A name that is no directory comes back as it was given.
      names.in_tree.push_back(names.trees.files[i] != name);
      names.files.push_back(std::move(names.trees.files[i]));
    }
  }
  names.trees.files.clear();
  return names;
}

std::optional<std::string> PassedByText(const platform::TreeFiles& trees,
                                        const DoneAlready& done_already) {
  std::vector<std::string> parts;
  if (done_already.count > 0)
    parts.push_back(Count(done_already.count, done_already.one, done_already.many));
  if (trees.symbolic_links > 0)
    parts.push_back(Count(trees.symbolic_links, "symbolic link", "symbolic links") +
                    " (not followed)");
  if (trees.other_kinds > 0)
    parts.push_back(
        Count(trees.other_kinds, "FIFO, device or socket", "FIFOs, devices or sockets"));
  if (trees.other_file_systems > 0)
    parts.push_back(Count(trees.other_file_systems, "directory on another file system",
                          "directories on other file systems"));
  if (parts.empty()) return std::nullopt;
  std::string text = "passed by in the trees: ";
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace cli
